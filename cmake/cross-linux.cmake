# The part every Linux cross toolchain shares: Debian's cross compiler for
# ZARN_CROSS_TRIPLET, its libraries under /usr/<triplet>, and the programs of
# the build (tests, test discovery) run by qemu's user-mode emulator through
# the target's dynamic loader from there, started by name with that library
# directory. (qemu 7.2's -L sysroot instead redirects the program's own
# absolute paths into the sysroot, and a forked child hangs or crashes.)
#   set(ZARN_CROSS_TRIPLET aarch64-linux-gnu) set(ZARN_CROSS_LOADER ld-linux-aarch64.so.1)
#   set(ZARN_QEMU_NAME qemu-aarch64-static)
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZARN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZARN_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZARN_QEMU ${ZARN_QEMU_NAME})
if(ZARN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARN_QEMU} /usr/${ZARN_CROSS_TRIPLET}/lib/${ZARN_CROSS_LOADER}
      --library-path /usr/${ZARN_CROSS_TRIPLET}/lib)
endif()
