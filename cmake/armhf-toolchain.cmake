# Cross build for a 32-bit ARM Linux host (armhf: hard-float, unsigned char) with Debian's
# g++-arm-linux-gnueabihf, against the multiarch armhf libraries (libyuv, GoogleTest, Google
# Benchmark) under /usr/lib/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Libraries and package configurations are looked up under lib/arm-linux-gnueabihf only, never
# in the host's own lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Tests (and their discovery) run under qemu-user. No -L: the emulator runs against the
# multiarch root as it is, whose armhf loader and libraries are under /lib; pointed at the cross
# sysroot /usr/arm-linux-gnueabihf instead, threaded programs crash at start-up.
find_program(QUELLAR_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLAR_QEMU_ARM})
