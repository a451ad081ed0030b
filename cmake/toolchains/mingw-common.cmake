# Shared part of the mingw-w64 toolchain files: a Windows target built with the
# posix thread variant of the cross compilers (the win32 variant has no
# std::thread, std::mutex or std::future). ZUVA_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZUVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUVA_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs (python, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go inside every program and library:
# a Windows machine has none of mingw's DLLs, and a process must not hold two
# copies of the runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
