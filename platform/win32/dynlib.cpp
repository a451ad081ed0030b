#include "platform/dynlib.h"

#include <windows.h>

#include "../common/library_loader.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "wide_text.h"

namespace platform {

// Windows names libraries by their own names.
std::string SharedLibraryFileName(const std::string& windows_name) { return windows_name; }

// The program folder first, then the system's search, which leaves out the
// current folder (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): a library dropped
// there is never loaded by accident.
std::vector<std::string> SharedLibraryCandidates(const std::string& windows_name) {
  for (char c : windows_name) {
    if (IsPathSeparator(c)) return {windows_name};
  }
  return {JoinPath(ProgramFolder(), windows_name), windows_name};
}

void* OpenLibrary(const std::string& path, LibrarySearch search, std::string& error) {
  // A library given by its path finds its own dependencies beside it first.
  const DWORD flags = search == LibrarySearch::kSystem
                          ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                          : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a path with backslashes.
  std::wstring windows_path = Wide(path);
  for (wchar_t& c : windows_path) {
    if (c == L'/') c = L'\\';
  }
  HMODULE module = LoadLibraryExW(windows_path.c_str(), nullptr, flags);
  if (module == nullptr) error = SystemMessage(GetLastError()) + ": " + path;
  return reinterpret_cast<void*>(module);
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace platform
