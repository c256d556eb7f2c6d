# libKMX compiles against one FFmpeg's headers and links another's libraries
# as quietly as against a matching pair: nothing fails before a link of a
# program (missing symbols) or a run on the board (a wrong ABI). These checks
# stop the configure instead.
#
# kmx_check_ffmpeg_prefix_path(): before pkg_check_modules. With a sysroot
# (PKG_CONFIG_SYSROOT_DIR), pkg-config puts the sysroot in front of every path
# of every .pc file, those found through CMAKE_PREFIX_PATH too; so an FFmpeg
# named by CMAKE_PREFIX_PATH must lie inside the sysroot at the prefix that its
# .pc files name (SYSROOT/opt/ffmpeg for prefix=/opt/ffmpeg).
#
# kmx_check_ffmpeg(PREFIX MODULE...): after pkg_check_modules(PREFIX ...).
# A small probe is compiled with the flags libKMX gets; the version macros of
# the headers it read must equal the .pc files' versions, and their major
# versions the sonames of the libraries that will be linked. Prints what will
# be linked (path, soname) and which headers were read.

function(kmx_check_ffmpeg_prefix_path)
    set(sysroot "$ENV{PKG_CONFIG_SYSROOT_DIR}")
    if(sysroot STREQUAL "" OR NOT CMAKE_PREFIX_PATH)
        return()
    endif()
    file(REAL_PATH "${sysroot}" sysroot_real)
    foreach(entry ${CMAKE_PREFIX_PATH})
        foreach(dir lib/pkgconfig lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig share/pkgconfig)
            set(pc ${entry}/${dir}/libswresample.pc)
            if(NOT EXISTS ${pc})
                continue()
            endif()
            file(STRINGS ${pc} prefix_line REGEX "^prefix=" LIMIT_COUNT 1)
            string(REGEX REPLACE "^prefix=" "" pc_prefix "${prefix_line}")
            file(REAL_PATH "${entry}" entry_real)
            if(NOT "${sysroot_real}${pc_prefix}" STREQUAL "${entry_real}"
               AND NOT "${sysroot_real}${pc_prefix}/" STREQUAL "${entry_real}/")
                message(FATAL_ERROR
                    "CMAKE_PREFIX_PATH=${entry}: its ${dir}/libswresample.pc says prefix=${pc_prefix}, and "
                    "pkg-config puts the sysroot ${sysroot} (PKG_CONFIG_SYSROOT_DIR) in front of that: "
                    "${sysroot}${pc_prefix}, which is not ${entry}. With a sysroot, CMAKE_PREFIX_PATH may name "
                    "only an FFmpeg inside it at the prefix its .pc files name; an FFmpeg outside the sysroot "
                    "is named by PKG_CONFIG_LIBDIR or CMAKE_PREFIX_PATH alone, with no sysroot "
                    "(docs/board-build.md).")
            endif()
        endforeach()
    endforeach()
endfunction()

# The soname of a shared library, or "" (not an ELF file, or none).
function(kmx_elf_soname file out)
    set(readelf ${CMAKE_READELF})
    if(NOT readelf)
        find_program(KMX_READELF NAMES readelf ${CMAKE_LIBRARY_ARCHITECTURE}-readelf)
        set(readelf ${KMX_READELF})
    endif()
    execute_process(COMMAND ${readelf} -d ${file} OUTPUT_VARIABLE dynamic ERROR_QUIET RESULT_VARIABLE rc)
    set(soname "")
    if(rc EQUAL 0 AND dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
        set(soname ${CMAKE_MATCH_1})
    endif()
    set(${out} "${soname}" PARENT_SCOPE)
endfunction()

function(kmx_check_ffmpeg prefix)
    set(modules ${ARGN})
    # The probe stores the versions that the preprocessor saw as strings in
    # its object file; it is compiled, never linked or run (a cross build).
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/kmx_ffmpeg_probe)
    set(probe ${probe_dir}/ffmpeg_versions.c)
    set(text "#define KMX_STR_(x) #x\n#define KMX_STR(x) KMX_STR_(x)\n")
    foreach(module ${modules})
        string(REGEX REPLACE "^lib" "" short ${module})
        string(TOUPPER ${module} upper)
        string(APPEND text "#include <${module}/version.h>\n"
            "const char kmx_version_${short}[] = \"KMX_HEADER_VERSION ${module} \" "
            "KMX_STR(${upper}_VERSION_MAJOR) \".\" KMX_STR(${upper}_VERSION_MINOR) \".\" "
            "KMX_STR(${upper}_VERSION_MICRO);\n")
    endforeach()
    file(WRITE ${probe} "${text}")
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    # An LTO object holds no plain strings; -H names each header read.
    set(probe_options "")
    if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
        set(probe_options -fno-lto -H)
    endif()
    try_compile(probe_built ${probe_dir}/build ${probe}
                COMPILE_DEFINITIONS ${probe_options}
                LINK_LIBRARIES PkgConfig::${prefix}
                OUTPUT_VARIABLE probe_output
                COPY_FILE ${probe_dir}/ffmpeg_versions.a)
    if(NOT probe_built)
        message(FATAL_ERROR "FFmpeg's version headers do not compile with the flags pkg-config gave "
                            "(${${prefix}_CFLAGS}):\n${probe_output}")
    endif()
    file(STRINGS ${probe_dir}/ffmpeg_versions.a header_lines REGEX "KMX_HEADER_VERSION ")

    # Where the compiler found the headers: what a -I line gave, or its own
    # default directories.
    set(include_dirs ${${prefix}_INCLUDE_DIRS})
    if(NOT include_dirs)
        set(include_dirs "the compiler's default directories")
    endif()

    set(problems "")
    set(linked "")
    foreach(module ${modules})
        string(REGEX REPLACE "^lib" "" short ${module})
        set(header_version "")
        foreach(line ${header_lines})
            if(line MATCHES "KMX_HEADER_VERSION ${module} ([0-9]+)\\.([0-9]+)\\.([0-9]+)")
                set(header_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
                set(header_major ${CMAKE_MATCH_1})
            endif()
        endforeach()
        set(pc_version "${${prefix}_${module}_VERSION}")
        set(library "${pkgcfg_lib_${prefix}_${short}}")
        if(NOT header_version)
            list(APPEND problems "${module}'s headers give no version (${module}/version.h)")
            continue()
        endif()
        set(header_file "${include_dirs}")
        if(probe_output MATCHES "\n\\.+ ([^\n]*/${module}/version\\.h)")
            set(header_file ${CMAKE_MATCH_1})
        endif()
        set(headers "the headers are of version ${header_version} (${header_file})")
        if(NOT header_version STREQUAL pc_version)
            list(APPEND problems "${module}: ${headers}, but ${module}.pc says ${pc_version}")
        endif()
        if(NOT library OR NOT EXISTS "${library}")
            list(APPEND problems "pkg-config's -l${short} names no library that CMake finds (searched ${${prefix}_LIBRARY_DIRS} and the default directories)")
            continue()
        endif()
        file(REAL_PATH "${library}" library_file)
        if(library_file MATCHES "\\.a$")
            # A static FFmpeg, linked into libKMX: no soname to compare.
            string(APPEND linked " ${library_file} (static, headers ${header_version});")
            continue()
        endif()
        kmx_elf_soname("${library_file}" soname)
        if(NOT soname MATCHES "^${module}\\.so\\.([0-9]+)$")
            list(APPEND problems "${library} (${library_file}) has no soname of the form ${module}.so.N ('${soname}')")
            continue()
        endif()
        if(NOT header_major STREQUAL CMAKE_MATCH_1)
            list(APPEND problems "${module}: ${headers}, but the library that would be linked, ${library}, is ${soname}")
        endif()
        string(APPEND linked " ${library_file} (${soname}, headers ${header_version});")
    endforeach()
    if(problems)
        string(REPLACE ";" "\n  " problems "${problems}")
        message(FATAL_ERROR "libKMX would mix two FFmpegs:\n  ${problems}\n"
            "pkg-config read its .pc files from PKG_CONFIG_LIBDIR='$ENV{PKG_CONFIG_LIBDIR}' "
            "PKG_CONFIG_PATH='$ENV{PKG_CONFIG_PATH}' with PKG_CONFIG_SYSROOT_DIR='$ENV{PKG_CONFIG_SYSROOT_DIR}'"
            " (CMAKE_PREFIX_PATH='${CMAKE_PREFIX_PATH}'). Name the FFmpeg whose headers and libraries "
            "belong together (docs/board-build.md), then configure afresh (cmake --fresh).")
    endif()
    string(REGEX REPLACE ";$" "" linked "${linked}")
    message(STATUS "libKMX links${linked}; headers from ${include_dirs}")
endfunction()
