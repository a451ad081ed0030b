# 64-bit Windows with mingw-w64:
#   cmake -S . -B build-win --toolchain cmake/toolchains/mingw-x86_64.cmake
set(ZUVA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
