# 32-bit Windows with mingw-w64 (the build a 32-bit catalogue application
# loads Kolvit from). Compiled and linked only: 32-bit programs cannot run
# on the build machines, so nothing of it runs under wine.
#   cmake -S . -B build-win32 --toolchain cmake/toolchains/mingw-i686.cmake
set(ZUVA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
