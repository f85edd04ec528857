# Cross build for 32-bit ARM with hardware floating point (armhf: Raspberry Pi 2 and later with a 32-bit system).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZARN_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZARN_CROSS_LOADER ld-linux-armhf.so.3)
set(ZARN_QEMU_NAME qemu-arm-static)
set(ZARN_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
