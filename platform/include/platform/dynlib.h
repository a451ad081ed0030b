// Loading a dynamic library by its Windows name and looking up functions.
//
// "X.dll" names libX.so. It is looked up in this order:
//   1. the program's folder (ProgramFolder()),
//   2. the folder "lib" beside it (ProgramFolder() + "/../lib"), so that the
//      programs of a build tree (build/bin) find the build's libraries
//      (build/lib) without an installation,
//   3. the system's library search (dlopen with the bare file name:
//      LD_LIBRARY_PATH, the cache, the default folders).
// A name that holds a "/" is loaded from that path only. The library is
// released with the object (or by Unload).
//
// On Windows "X.dll" is its own file name; it is looked up in the program's
// folder, then by the system's search without the current folder
// (LoadLibraryExW); a library loaded by path finds its dependencies beside it.
#pragma once
#include <string>
#include <vector>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // False when no candidate could be loaded; a loaded library is released first.
  bool Load(const std::string& windows_name);
  // Loads a library of the system by its file name ("libfcgi.so.0") through
  // the system's search alone, never from the program's folder.
  bool LoadBySystemSearch(const std::string& file_name);
  void* Symbol(const char* name) const;  // nullptr when missing or not loaded
  void Unload();
  // Keeps the loaded library for the life of the process: the object forgets
  // it, so neither Unload nor the destructor releases it. For a library whose
  // threads or exit handlers may outlive any point at which it could be
  // released (an HTTP library with its resolver threads). Symbols looked up
  // before stay valid; loaded() is false afterwards.
  void KeepLoaded() { handle_ = nullptr; }
  bool loaded() const { return handle_ != nullptr; }
  // The system's text for the last failed Load ("" after a successful one).
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// "X.dll" -> "libX.so" (".dll" in any letter case); any other name unchanged.
// On Windows every name is unchanged.
std::string SharedLibraryFileName(const std::string& windows_name);

// The paths Load tries, in order; the last one is the bare file name handed
// to the system's search.
std::vector<std::string> SharedLibraryCandidates(const std::string& windows_name);

}  // namespace platform
