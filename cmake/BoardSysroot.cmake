# The board's own platform libraries, taken from a copy of its root file
# system (or the vendor's staging directory) instead of the host stand-in:
#
#   cmake --preset armv7 -DKMX_BOARD_SYSROOT=/path/to/board/rootfs
#
# Defines the imported targets board::mi_ao and board::mi_sys (required) and
# board::cam_os_wrapper (when the sysroot has it), and the interface target
# kmx_board_platform that links them all. Only libraries are taken from the
# sysroot: headers are our own declarations (platform/mi_ao/include), and the
# C library is still the cross compiler's. When the sysroot also holds
# FFmpeg's .pc files (a Buildroot or Yocto staging directory), the toolchain
# file points pkg-config there, so that libKMX takes the board's FFmpeg too.

if(KMX_BOARD_SYSROOT AND NOT TARGET kmx_board_platform)
    if(NOT IS_DIRECTORY ${KMX_BOARD_SYSROOT})
        message(FATAL_ERROR "KMX_BOARD_SYSROOT=${KMX_BOARD_SYSROOT} is not a directory")
    endif()
    set(kmx_board_lib_dirs ${KMX_BOARD_SYSROOT}/usr/lib ${KMX_BOARD_SYSROOT}/lib
                           ${KMX_BOARD_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
                           ${KMX_BOARD_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})

    add_library(kmx_board_platform INTERFACE)
    # Needed even where nothing of ours calls into them (the board's programs
    # list libmi_sys and libcam_os_wrapper): out of the linker's --as-needed.
    target_link_libraries(kmx_board_platform INTERFACE "-Wl,--push-state,--no-as-needed")
    foreach(lib mi_ao mi_sys cam_os_wrapper)
        find_library(KMX_BOARD_LIB_${lib} NAMES ${lib} PATHS ${kmx_board_lib_dirs}
                     NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(KMX_BOARD_LIB_${lib})
            add_library(board::${lib} SHARED IMPORTED)
            # Linked as -l<name>, so that our binaries need "lib<name>.so" (or its
            # soname) and never a path into this machine's copy of the sysroot.
            set_target_properties(board::${lib} PROPERTIES IMPORTED_LOCATION ${KMX_BOARD_LIB_${lib}}
                                                           IMPORTED_NO_SONAME TRUE)
            target_link_libraries(kmx_board_platform INTERFACE board::${lib})
            message(STATUS "Board library: ${KMX_BOARD_LIB_${lib}}")
        elseif(NOT lib STREQUAL cam_os_wrapper)
            message(FATAL_ERROR "No lib${lib}.so under ${KMX_BOARD_SYSROOT} (searched ${kmx_board_lib_dirs})")
        endif()
    endforeach()
    target_link_libraries(kmx_board_platform INTERFACE "-Wl,--pop-state")
    # The board's libraries may need others of the board's that the cross
    # toolchain does not have: let the linker look for them in the sysroot
    # without recording that directory in our binaries.
    foreach(dir ${kmx_board_lib_dirs})
        if(IS_DIRECTORY ${dir})
            target_link_options(kmx_board_platform INTERFACE "LINKER:-rpath-link,${dir}")
        endif()
    endforeach()

    # The tests run the host MI_AO stand-in (and the programs over it) here;
    # the board's libraries run only on the board.
    if(BUILD_TESTING)
        message(STATUS "KMX_BOARD_SYSROOT: tests are not built (they need the host MI_AO stand-in)")
        set(BUILD_TESTING OFF CACHE BOOL "Build the testing tree." FORCE)
    endif()
endif()
