# Cross build for the board: 32-bit ARMv7, hard-float glibc (Debian's armhf).
#
# Compiler: Debian's g++-arm-linux-gnueabihf, unless -DCMAKE_C_COMPILER and
# -DCMAKE_CXX_COMPILER name another (a board SDK's). Libraries the build links
# come from the multiarch armhf packages installed beside the host's ones
# (libswresample-dev:armhf and the rest, under /usr/lib/arm-linux-gnueabihf),
# found through pkg-config for the target, or from a board's sysroot (below).
# Test programs run under qemu-user.
#
#   cmake --preset armv7            (or -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(KMX_CROSS_TRIPLET arm-linux-gnueabihf)
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${KMX_CROSS_TRIPLET}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${KMX_CROSS_TRIPLET}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${KMX_CROSS_TRIPLET})

# Debian's armhf baseline (ARMv7-A, Thumb-2, VFPv3-D16, hard float) runs on
# the board's Cortex-A7; tune the schedule for that core.
set(CMAKE_C_FLAGS_INIT "-mtune=cortex-a7")
set(CMAKE_CXX_FLAGS_INIT "-mtune=cortex-a7")

# Test programs run under user-mode qemu (cmake/qemu-arm-board: this
# machine's armhf libraries, the board's Cortex-A7 CPU model).
find_program(KMX_QEMU_ARM qemu-arm)
if(KMX_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-arm-board)
endif()

# pkg-config must read only the target's .pc files (FFmpeg's above all).
# Where they come from, first match wins:
#  1. PKG_CONFIG_LIBDIR in the environment: taken as it is, with
#     PKG_CONFIG_PATH and PKG_CONFIG_SYSROOT_DIR as given.
#  2. PKG_CONFIG_SYSROOT_DIR in the environment (a Yocto SDK's environment
#     script sets it): that sysroot's pkgconfig directories, with
#     PKG_CONFIG_PATH as given.
#  3. KMX_BOARD_SYSROOT, when it holds libswresample.pc (a Buildroot staging
#     directory, a Yocto recipe sysroot): its pkgconfig directories, with
#     that sysroot as PKG_CONFIG_SYSROOT_DIR.
#  4. Debian's armhf directory. There is no arm-linux-gnueabihf-pkg-config
#     wrapper on Debian 12, so the host's pkg-config is pointed there.
# CMAKE_PREFIX_PATH works on top of any of these: FindPkgConfig searches its
# pkgconfig directories first. libKMX's configure line names the FFmpeg
# that was found. Each is read at the first configure of a build directory;
# to change it, configure afresh (cmake --fresh).
function(kmx_sysroot_pkgconfig_dirs sysroot out)
    set(dirs "")
    foreach(dir usr/lib/${KMX_CROSS_TRIPLET}/pkgconfig usr/lib/pkgconfig usr/share/pkgconfig lib/pkgconfig)
        if(IS_DIRECTORY ${sysroot}/${dir})
            list(APPEND dirs ${sysroot}/${dir})
        endif()
    endforeach()
    string(REPLACE ";" ":" dirs "${dirs}")
    set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

function(kmx_choose_pkgconfig)
    if(NOT "$ENV{PKG_CONFIG_LIBDIR}" STREQUAL "")
        return()
    endif()
    if(NOT "$ENV{PKG_CONFIG_SYSROOT_DIR}" STREQUAL "")
        kmx_sysroot_pkgconfig_dirs("$ENV{PKG_CONFIG_SYSROOT_DIR}" dirs)
        set(ENV{PKG_CONFIG_LIBDIR} "${dirs}")
        return()
    endif()
    if(KMX_BOARD_SYSROOT)
        kmx_sysroot_pkgconfig_dirs("${KMX_BOARD_SYSROOT}" dirs)
        string(REPLACE ":" ";" dir_list "${dirs}")
        foreach(dir ${dir_list})
            if(EXISTS ${dir}/libswresample.pc)
                set(ENV{PKG_CONFIG_LIBDIR} "${dirs}")
                set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KMX_BOARD_SYSROOT}")
                set(ENV{PKG_CONFIG_PATH} "")
                return()
            endif()
        endforeach()
    endif()
    set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KMX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
endfunction()

kmx_choose_pkgconfig()

