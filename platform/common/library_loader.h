// The operating system's own steps under DynamicLibrary: the candidate order
// (common/dynlib.cpp) is the same everywhere, only opening, looking up and
// closing one library differ (posix/dynlib.cpp, win32/dynlib.cpp).
#pragma once
#include <string>

namespace platform {

enum class LibrarySearch {
  kThisPath,  // the path only; the library finds its dependencies beside it first (Windows)
  kSystem,    // a bare file name handed to the system's library search
};

// The loaded library, or nullptr with error set to the system's text.
void* OpenLibrary(const std::string& path, LibrarySearch search, std::string& error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace platform
