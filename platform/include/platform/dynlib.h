// Loading a dynamic library by its Windows name and looking up functions.
//
// "X.dll" names libX.so, looked up in the program's folder first, then by the
// system's library search. The library is released with the object.
#pragma once
#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool Load(const std::string& windows_name);
  void* Symbol(const char* name) const;  // nullptr when missing or not loaded
  void Unload();
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// "X.dll" -> "libX.so"; any other name unchanged.
std::string SharedLibraryFileName(const std::string& windows_name);

}  // namespace platform
