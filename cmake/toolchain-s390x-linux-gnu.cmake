# Cross build for big-endian 64-bit IBM Z, to run the tests in big-endian
# byte order; no package is made from it.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZARN_CROSS_TRIPLET s390x-linux-gnu)
set(ZARN_CROSS_LOADER ld64.so.1)
set(ZARN_QEMU_NAME qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
