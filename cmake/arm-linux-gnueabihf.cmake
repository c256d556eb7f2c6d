# Cross build for the board: 32-bit ARMv7, hard-float glibc (Debian's armhf).
#
# Compiler: Debian's g++-arm-linux-gnueabihf. Libraries the build links come
# from the multiarch armhf packages installed beside the host's ones
# (libswresample-dev:armhf and the rest, under /usr/lib/arm-linux-gnueabihf),
# found through pkg-config for the target. Test programs run under qemu-user.
#
#   cmake --preset armv7            (or -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(KMX_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${KMX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KMX_CROSS_TRIPLET}-g++)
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

# pkg-config reads only the target's .pc files. There is no
# arm-linux-gnueabihf-pkg-config wrapper on Debian 12, so point the host's
# pkg-config at the armhf directory instead.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KMX_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

