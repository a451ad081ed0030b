#include "platform/dynlib.h"

#include <dlfcn.h>

#include "../common/ascii_text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace platform {

namespace {

bool EndsWithDll(const std::string& name) {
  return name.size() >= 4 && SameName(std::string_view(name).substr(name.size() - 4), ".dll");
}

}  // namespace

std::string SharedLibraryFileName(const std::string& windows_name) {
  if (!EndsWithDll(windows_name)) return windows_name;
  std::size_t slash = windows_name.rfind('/');
  std::size_t base = (slash == std::string::npos) ? 0 : slash + 1;
  std::string stem = windows_name.substr(base, windows_name.size() - 4 - base);
  return windows_name.substr(0, base) + "lib" + stem + ".so";
}

std::vector<std::string> SharedLibraryCandidates(const std::string& windows_name) {
  std::string file_name = SharedLibraryFileName(windows_name);
  if (file_name.find('/') != std::string::npos) return {file_name};
  std::string program_folder = ProgramFolder();
  return {JoinPath(program_folder, file_name), JoinPath(program_folder, "../lib/" + file_name), file_name};
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& windows_name) {
  Unload();
  error_.clear();
  std::vector<std::string> candidates = SharedLibraryCandidates(windows_name);
  for (std::size_t i = 0; i < candidates.size() && handle_ == nullptr; ++i) {
    bool system_search = i + 1 == candidates.size() && candidates.size() > 1;
    // A path that is not there is skipped quietly; one that is there but
    // does not load is not hidden by a same-named library elsewhere.
    if (!system_search && !FileExists(candidates[i])) continue;
    handle_ = dlopen(candidates[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* reason = dlerror();
      error_ = reason != nullptr ? reason : candidates[i];
    }
    if (!system_search && handle_ == nullptr) return false;
  }
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Unload() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
