#include "platform/dynlib.h"

#include <dlfcn.h>

#include "../common/ascii_text.h"
#include "../common/library_loader.h"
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

void* OpenLibrary(const std::string& path, LibrarySearch, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : path;
  }
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace platform
