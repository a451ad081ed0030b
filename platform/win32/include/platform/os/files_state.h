// What an OpenFile and an ExclusiveLock hold on Windows (platform/files.h).
// Windows cannot rename over a file that any process holds open, so an
// OpenFile keeps its path, not an open handle, and its lock is a mutex named
// after the folder's identity and the file's name (win32/files.cpp). The
// handles are the system's HANDLEs, kept as void* so that no caller of
// files.h includes <windows.h>.
#pragma once
#include <string>

namespace platform {

struct OpenFileState {
  std::string path;        // "" when the open failed
  void* mutex = nullptr;   // the name's mutex, made at the first Lock
  bool locked = false;     // the mutex is ours
  bool ok() const { return !path.empty(); }
};

struct ExclusiveLockState {
  void* mutex = nullptr;  // owned while held
  bool held() const { return mutex != nullptr; }
};

}  // namespace platform
