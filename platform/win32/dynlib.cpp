#include "platform/dynlib.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "wide_text.h"

namespace platform {

namespace {

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? Narrow(std::wstring(text, length)) : "error " + std::to_string(error);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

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

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& windows_name) {
  Unload();
  error_.clear();
  std::vector<std::string> candidates = SharedLibraryCandidates(windows_name);
  for (std::size_t i = 0; i < candidates.size() && handle_ == nullptr; ++i) {
    const bool system_search = i + 1 == candidates.size() && candidates.size() > 1;
    // A path that is not there is skipped quietly; one that is there but
    // does not load is not hidden by a same-named library elsewhere.
    if (!system_search && !FileExists(candidates[i])) continue;
    // A library given by its path finds its own dependencies beside it first.
    const DWORD flags = system_search ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                      : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a path with backslashes.
    std::wstring path = Wide(candidates[i]);
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
    if (module == nullptr) error_ = SystemMessage(GetLastError()) + ": " + candidates[i];
    handle_ = reinterpret_cast<void*>(module);
    if (!system_search && handle_ == nullptr) return false;
  }
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::Unload() {
  if (handle_ == nullptr) return;
  FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

}  // namespace platform
