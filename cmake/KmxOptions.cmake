# The build's own options. A configure that sets none of them (a packager's:
# a toolchain file and BUILD_TESTING=OFF) builds what ships. The tests and the
# benchmarks are built when their packages are here, or when asked for (then
# a missing package stops the configure); the fuzzers only when asked for.
# Each says on a status line whether it is built, and why.

option(KMX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KMX_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(KMX_FUZZ "Build the libFuzzer targets in fuzz/ (clang; everything gets coverage instrumentation)" OFF)
option(KMX_WERROR "Warnings are errors in the targets that ship (common, platform/mi_ao, service, libkmx, tool)" OFF)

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
        set(kmx_gtest_source_dir ${KMX_GOOGLETEST_SOURCE_DIR})
        if(NOT kmx_gtest_source_dir)
            set(kmx_gtest_source_dir /usr/src/googletest)
        endif()
        if(EXISTS ${kmx_gtest_source_dir}/CMakeLists.txt)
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

if(KMX_FUZZ)
    message(STATUS "KMX_FUZZ=ON: the libFuzzer targets in fuzz/ are built")
else()
    message(STATUS "KMX_FUZZ=OFF: no fuzzers (preset fuzz builds them, with clang)")
endif()
