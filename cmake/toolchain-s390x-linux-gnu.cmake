# Cross build for big-endian 64-bit IBM Z; built to run the tests in big-endian byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZARN_CROSS_TRIPLET s390x-linux-gnu)
set(ZARN_QEMU_NAME qemu-s390x-static)
set(ZARN_DEBIAN_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
