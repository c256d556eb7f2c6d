# The build's own options, all of them. A configure that sets none of
# them (a packager's: a toolchain file and BUILD_TESTING=OFF) builds what
# ships. The tests and the benchmarks are built when their packages are here,
# or when asked for (then a missing package stops the configure); the fuzzers
# only when asked for. Each says on a status line whether it is built, and why.

# What is built, and how.
option(KMX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KMX_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(KMX_FUZZ "Build the libFuzzer targets in fuzz/ (clang; everything gets coverage instrumentation)" OFF)
option(KMX_WERROR "Warnings are errors in the targets that ship (common, platform/mi_ao, service, libkmx, tool)" OFF)
option(KMX_FFMPEG4_API "Use FFmpeg 4's channel-layout API (swr_alloc_set_opts), as the board's FFmpeg 4 needs, also against FFmpeg 5 and 6" OFF)
set(KMX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for a cross build")

# The board's own platform libraries instead of the host stand-in
# (cmake/BoardSysroot.cmake); the toolchain file reads it too.
set(KMX_BOARD_SYSROOT "" CACHE PATH "Board root file system holding libmi_ao.so and libmi_sys.so; empty: the host stand-in")

# What `cmake --install` installs beyond the programs and libKMX
# (cmake/KmxInstall.cmake).
if(CMAKE_CROSSCOMPILING OR KMX_BOARD_SYSROOT)
    set(kmx_standin_default OFF)
else()
    set(kmx_standin_default ON)
endif()
option(KMX_INSTALL_STANDIN "Install the host MI_AO stand-in beside libKMX (off for a board build)" ${kmx_standin_default})
if(KMX_INSTALL_STANDIN AND KMX_BOARD_SYSROOT)
    message(FATAL_ERROR "KMX_INSTALL_STANDIN: a board build has no stand-in to install")
endif()
option(KMX_INSTALL_SYSV_INIT "Install the SysV/BusyBox init script as SYSCONFDIR/init.d/KMX_SYSV_INIT_NAME" OFF)
set(KMX_SYSV_INIT_NAME "KMXService" CACHE STRING "File name of the init script in SYSCONFDIR/init.d")
if(NOT KMX_SYSV_INIT_NAME MATCHES "^[A-Za-z0-9_.+-]+$")
    message(FATAL_ERROR "KMX_SYSV_INIT_NAME='${KMX_SYSV_INIT_NAME}' is not a plain file name")
endif()
option(KMX_INSTALL_SYSTEMD_UNIT "Install the systemd unit KMXService.service" OFF)
set(KMX_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd unit goes, relative to the prefix unless absolute")

# Preset armv7-board links the board's own libraries: without the board's
# root file system it would quietly build against the host stand-in instead.
if(KMX_BOARD_SYSROOT_REQUIRED AND "${KMX_BOARD_SYSROOT}" STREQUAL "")
    message(FATAL_ERROR "No board sysroot: set KMX_BOARD_SYSROOT in the environment (or -DKMX_BOARD_SYSROOT=) "
                        "to the board's root file system or staging directory, the one that holds "
                        "usr/lib/libmi_ao.so and usr/lib/libmi_sys.so. Preset armv7 builds against "
                        "the host MI_AO stand-in instead.")
endif()

# kmx_probed_option(VAR DOC FOUND WHAT HOW): a bool option whose first value,
# when nobody set it, is FOUND (whether WHAT is here); the status line tells
# which way it went. HOW says what provides WHAT.
function(kmx_probed_option var doc found what how)
    if(NOT DEFINED CACHE{${var}})
        if(found)
            set(found ON)
        else()
            set(found OFF)
        endif()
        set(${var} ${found} CACHE BOOL "${doc}")
        set(${var}_PROBED ON CACHE INTERNAL "")
    endif()
    if(${var} AND ${var}_PROBED)
        message(STATUS "${var}=ON: ${what} found")
    elseif(${var})
        message(STATUS "${var}=ON (asked for): ${what} is required")
    elseif(${var}_PROBED)
        message(STATUS "${var}=OFF: ${what} not found (${how}); -D${var}=ON to require it")
    else()
        message(STATUS "${var}=OFF (asked for)")
    endif()
endfunction()

# The tests need GoogleTest: the host's libraries, or for a cross build its
# sources, compiled with the target's compiler (cmake/GoogleTestFromSource.cmake).
if(NOT DEFINED CACHE{BUILD_TESTING})
    if(CMAKE_CROSSCOMPILING)
        if(EXISTS ${KMX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
            set(GTest_FOUND TRUE)
        endif()
    else()
        find_package(GTest QUIET)
    endif()
endif()
kmx_probed_option(BUILD_TESTING "Build the tests" "${GTest_FOUND}" "GoogleTest"
                  "packages googletest, libgtest-dev, libgmock-dev")

if(NOT DEFINED CACHE{KMX_BUILD_BENCHMARKS})
    find_package(benchmark QUIET)
endif()
kmx_probed_option(KMX_BUILD_BENCHMARKS "Build the benchmarks in bench/" "${benchmark_FOUND}" "Google Benchmark"
                  "package libbenchmark-dev")

# The host stand-in's alsa sink: built when pkg-config finds alsa-lib (a
# board sysroot may have none). A board build has no stand-in.
if(NOT KMX_BOARD_SYSROOT)
    if(NOT DEFINED CACHE{KMX_MI_AO_ALSA})
        pkg_check_modules(ALSA QUIET alsa)
    endif()
    kmx_probed_option(KMX_MI_AO_ALSA "Build the host MI_AO stand-in's alsa sink (needs alsa-lib)" "${ALSA_FOUND}"
                      "alsa-lib" "pkg-config alsa; without it MI_AO_SINK=alsa says the sink is missing")
endif()

if(KMX_FUZZ)
    message(STATUS "KMX_FUZZ=ON: the libFuzzer targets in fuzz/ are built")
else()
    message(STATUS "KMX_FUZZ=OFF: no fuzzers (preset fuzz builds them, with clang)")
endif()
