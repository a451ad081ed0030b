// What an OpenFile and an ExclusiveLock hold on Linux (platform/files.h):
// the open file's descriptor, which carries the flock.
#pragma once

namespace platform {

struct OpenFileState {
  int fd = -1;
  bool ok() const { return fd >= 0; }
};

struct ExclusiveLockState {
  int fd = -1;
  bool held() const { return fd >= 0; }
};

}  // namespace platform
