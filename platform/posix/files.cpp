#include "platform/files.h"
#include "../common/ascii_text.h"
#include "read_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace platform {

namespace {

bool StatPath(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// "*" matches every name; "*.ext" every name ending in ".ext" (any case).
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.size() >= 2 && pattern[0] == '*' && pattern.find('*', 1) == std::string::npos) {
    return EndsWithIgnoringCase(name, pattern.substr(1));
  }
  return name == pattern;
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens with flags, writes the bytes and closes; false on any failure.
bool WriteWithFlags(const std::string& path, const std::string& bytes, int flags) {
  int fd = open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes);
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool GetFileSize(const std::string& path, std::uint64_t& size) {
  struct stat info;
  if (!StatPath(path, info) || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool GetLastWriteTimeUtc(const std::string& path, std::time_t& utc) {
  struct stat info;
  if (!StatPath(path, info)) return false;
  utc = info.st_mtime;
  return true;
}

std::vector<FileEntry> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> entries;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return entries;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (!MatchesPattern(name, pattern)) continue;
    struct stat info;
    if (!StatPath(folder + "/" + name, info) || !S_ISREG(info.st_mode)) continue;
    entries.push_back(FileEntry{name, static_cast<std::uint64_t>(info.st_size), info.st_mtime});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return entries;
}

bool IsPlainNamePart(const std::string& text) {
  const bool has_control = std::any_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  return !has_control && text.find_first_of("/\\") == std::string::npos && text.find("..") == std::string::npos;
}

// The first piece is the file's size and one byte more, so that the read that
// finds the end needs no second piece: no memory is touched beyond the file's
// bytes (each fresh heap page is a page fault). A file that has grown, or one
// without a size (a pipe), doubles the piece as it goes.
bool ReadAll(int fd, std::string& bytes) {
  constexpr std::size_t kPieceWithoutSize = 512;
  struct stat info;
  const bool sized = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  std::size_t piece = sized ? static_cast<std::size_t>(info.st_size) + 1 : kPieceWithoutSize;
  std::size_t size = 0;
  bytes.clear();
  for (;;) {
    if (bytes.size() == size) {
      bytes.resize(size + piece);
      piece = bytes.size();
    }
    ssize_t n = read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, bytes);
  close(fd);
  return ok;
}

bool ReadFileStart(const std::string& path, std::size_t max_bytes, std::string& bytes) {
  bytes.assign(max_bytes, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    bytes.clear();
    return false;
  }
  std::size_t size = 0;
  bool ok = true;
  while (size < max_bytes) {
    ssize_t n = read(fd, bytes.data() + size, max_bytes - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(ok ? size : 0);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  return WriteWithFlags(path, bytes, O_CREAT | O_TRUNC);
}

namespace {

enum class UnnamedResult { kCreated, kFailed, kUnsupported };

// The bytes go to an unnamed file in the target's folder, which gets its name
// only when complete: no other name ever appears in the folder, which another
// system may be watching.
UnnamedResult CreateThroughUnnamedFile(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR ? UnnamedResult::kUnsupported : UnnamedResult::kFailed;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  bool ok = WriteAll(fd, bytes) && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  close(fd);
  return ok ? UnnamedResult::kCreated : UnnamedResult::kFailed;
}

}  // namespace

// Linking fails when the name exists: readers never see the file
// half-written, and a write that fails leaves nothing behind. A file system
// without unnamed files gets a staging name beside the file instead.
bool CreateNewFile(const std::string& path, const std::string& bytes) {
  const UnnamedResult unnamed = CreateThroughUnnamedFile(path, bytes);
  if (unnamed != UnnamedResult::kUnsupported) return unnamed == UnnamedResult::kCreated;
  static std::atomic<unsigned> staging_count{0};
  const std::string staging =
      path + "." + std::to_string(getpid()) + "-" + std::to_string(staging_count++) + ".new";
  unlink(staging.c_str());  // left by an earlier process of the same number
  bool created = WriteWithFlags(staging, bytes, O_CREAT | O_EXCL) && link(staging.c_str(), path.c_str()) == 0;
  unlink(staging.c_str());
  return created;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  return WriteWithFlags(path, bytes, O_CREAT | O_APPEND);
}

// Copied in pieces, so a file of any size costs a fixed buffer. As on
// Windows, the copy keeps the source's last-write time.
bool CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  // Emptied only once it is known not to be the source itself (same name,
  // another spelling or a hard link), which would be lost.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0), 0666);
  struct stat target;
  bool ok = out >= 0 && fstat(out, &target) == 0 &&
            !(target.st_dev == info.st_dev && target.st_ino == info.st_ino) && ftruncate(out, 0) == 0;
  if (!ok) {
    close(in);
    if (out >= 0) close(out);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!ok) break;
  }
  close(in);
  if (ok) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0) ok = false;
  return ok;
}

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool DeleteFileAt(const std::string& path) { return FileExists(path) && unlink(path.c_str()) == 0; }

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return FolderExists(path);
}

ExclusiveLock::ExclusiveLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

ExclusiveLock::~ExclusiveLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace platform
