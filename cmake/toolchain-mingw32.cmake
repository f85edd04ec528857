# Cross build of zarn.exe for 32-bit Windows, run by 32-bit Wine in the tests.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZARN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-mingw.cmake)
