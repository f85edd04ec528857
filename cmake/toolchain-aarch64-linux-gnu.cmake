# Cross build for 64-bit ARM (arm64: Raspberry Pi 3, 4 and 5 with a 64-bit system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZARN_CROSS_TRIPLET aarch64-linux-gnu)
set(ZARN_CROSS_LOADER ld-linux-aarch64.so.1)
set(ZARN_QEMU_NAME qemu-aarch64-static)
set(ZARN_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
