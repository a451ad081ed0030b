// The candidate order of a library load, the same on every platform; the
// platform's files open, search and close one library (library_loader.h).
#include "platform/dynlib.h"

#include "library_loader.h"
#include "platform/files.h"

namespace platform {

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
    handle_ = OpenLibrary(candidates[i], system_search ? LibrarySearch::kSystem : LibrarySearch::kThisPath, error_);
    if (!system_search && handle_ == nullptr) return false;
  }
  return handle_ != nullptr;
}

bool DynamicLibrary::LoadBySystemSearch(const std::string& file_name) {
  Unload();
  error_.clear();
  handle_ = OpenLibrary(file_name, LibrarySearch::kSystem, error_);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return LibrarySymbol(handle_, name);
}

void DynamicLibrary::Unload() {
  if (handle_ == nullptr) return;
  CloseLibrary(handle_);
  handle_ = nullptr;
}

}  // namespace platform
