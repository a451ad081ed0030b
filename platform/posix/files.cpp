#include "platform/files.h"
#include "../common/ascii_text.h"
#include "../common/staging_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace platform {

namespace {

bool StatPath(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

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

std::vector<FileEntry> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> entries;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return entries;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (!MatchesFilePattern(name, pattern)) continue;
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

namespace {

enum class ReadFrom { kPosition, kStart };

// Every byte from the descriptor's position (or the file's start) to the end
// of the file, straight into the string; false on a read error, with bytes
// empty. The first piece is the file's size and one byte more, so that the read that
// finds the end needs no second piece: no memory is touched beyond the file's
// bytes (each fresh heap page is a page fault). A read of a regular file that
// brings fewer bytes than asked has met the end, so once the file's size has
// come in that way no read is spent to see the end again. A file that has
// grown, or one without a size (a pipe), doubles the piece as it goes. From the
// start, the descriptor's position is neither used nor moved.
bool ReadAll(int fd, std::string& bytes, ReadFrom from = ReadFrom::kPosition) {
  constexpr std::size_t kPieceWithoutSize = 512;
  struct stat info;
  const bool sized = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  const std::size_t known_size = sized ? static_cast<std::size_t>(info.st_size) : 0;
  std::size_t piece = sized ? known_size + 1 : kPieceWithoutSize;
  std::size_t size = 0;
  bytes.clear();
  for (;;) {
    if (bytes.size() == size) {
      bytes.resize(size + piece);
      piece = bytes.size();
    }
    const std::size_t wanted = bytes.size() - size;
    ssize_t n = from == ReadFrom::kStart ? pread(fd, bytes.data() + size, wanted, static_cast<off_t>(size))
                                         : read(fd, bytes.data() + size, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    if (sized && size == known_size && static_cast<std::size_t>(n) < wanted) break;
  }
  bytes.resize(size);
  return true;
}

}  // namespace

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

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a folder's entries (a new name, a rename, a removal) to the disk.
bool FlushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = fsync(fd) == 0;
  close(fd);
  return flushed;
}

enum class Publication { kReplace, kCreate };

// A new file that gets the target's name only when it is complete and
// flushed. It is made in the staging folder, the target's own unless the
// caller names another on the same file system. It has no name meanwhile
// where the file system has unnamed files; elsewhere a staging name
// (StagingName), removed again whatever happens short of a kill. Staging
// names that a killed process left in the folder go before a new one is made.
class NewFileBeside {
 public:
  NewFileBeside(const std::string& target, Publication how, const std::string& staging_folder)
      : target_(target), folder_(staging_folder.empty() ? FolderOf(target) : staging_folder), how_(how) {
    fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    const bool unnamed = fd_ >= 0;
    const bool without_unnamed_files = !unnamed && (errno == EOPNOTSUPP || errno == EISDIR);
    if (how == Publication::kReplace || without_unnamed_files) {
      RemoveLeftoversOfEndedProcesses(folder_, "", kStagingSuffix);
    }
    if (!without_unnamed_files) return;
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
      staging_ = StagingName(folder_, target);
      fd_ = open(staging_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) staging_.clear();
  }
  ~NewFileBeside() {
    if (fd_ >= 0) close(fd_);
    if (!staging_.empty()) unlink(staging_.c_str());
  }
  NewFileBeside(const NewFileBeside&) = delete;
  NewFileBeside& operator=(const NewFileBeside&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Write(std::string_view bytes) { return ok() && WriteAll(fd_, bytes); }

  // Flushes the bytes and gives the file the target's name: over an existing
  // file, or only while the name is free. A replaced file's permissions are
  // kept. A created file whose folder cannot be flushed is removed again,
  // so a false answer always means no new file.
  bool Publish() {
    if (!ok()) return false;
    struct stat old_file;
    if (how_ == Publication::kReplace && stat(target_.c_str(), &old_file) == 0) {
      fchmod(fd_, old_file.st_mode & 07777);
    }
    if (fsync(fd_) != 0 || !GiveName()) return false;
    if (FlushFolder(FolderOf(target_))) return true;
    if (how_ == Publication::kCreate) unlink(target_.c_str());
    return false;
  }

  // The descriptor of the published file, kept open by the caller.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  // An unnamed file is linked to a staging name to be renamed over the
  // target (a link cannot replace), or straight to the target when it must
  // not exist.
  bool GiveName() {
    if (staging_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      const std::string name = how_ == Publication::kCreate ? target_ : StagingName(folder_, target_);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
      if (how_ == Publication::kCreate) return true;
      staging_ = name;
    }
    const bool named = how_ == Publication::kReplace ? rename(staging_.c_str(), target_.c_str()) == 0
                                                    : link(staging_.c_str(), target_.c_str()) == 0;
    if (named && how_ == Publication::kReplace) staging_.clear();  // the name is gone with the rename
    return named;
  }

  std::string target_;
  std::string folder_;   // where the file is made
  Publication how_;
  std::string staging_;  // the staging name while one exists
  int fd_ = -1;
};

bool WriteNewFile(const std::string& path, const std::string& bytes, Publication how,
                  const std::string& staging_folder) {
  NewFileBeside file(path, how, staging_folder);
  return file.Write(bytes) && file.Publish();
}

}  // namespace

bool ReplaceFileContent(const std::string& path, const std::string& bytes, const std::string& staging_folder) {
  return WriteNewFile(path, bytes, Publication::kReplace, staging_folder);
}

// Readers never see the file half-written, and a write that fails leaves
// nothing behind: the name appears with the last step, and only when free.
bool CreateNewFile(const std::string& path, const std::string& bytes, const std::string& staging_folder) {
  return WriteNewFile(path, bytes, Publication::kCreate, staging_folder);
}

bool OnOneFileSystem(const std::string& path, const std::string& other) {
  struct stat one, two;
  return StatPath(path, one) && StatPath(other, two) && one.st_dev == two.st_dev;
}

// The number of this boot and of this process's pid namespace: together with
// the pid they name one process among all hosts and containers that share a
// folder. Empty when /proc does not tell them.
const std::string& MachineAndBootTag() {
  static const std::string tag = [] {
    std::string boot;
    std::string pid_namespace(64, '\0');
    const ssize_t size = readlink("/proc/self/ns/pid", pid_namespace.data(), pid_namespace.size());
    pid_namespace.resize(size > 0 ? static_cast<std::size_t>(size) : 0);  // "pid:[4026531836]"
    if (!ReadWholeFile("/proc/sys/kernel/random/boot_id", boot)) return std::string();
    const auto not_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) == 0; };
    boot.erase(std::remove_if(boot.begin(), boot.end(), not_hex), boot.end());  // the dashes and line end
    std::string digits;
    for (char c : pid_namespace) {
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    return boot.size() == 32 && !digits.empty() ? boot + "-" + digits : std::string();
  }();
  return tag;
}

unsigned long CurrentProcessNumber() { return static_cast<unsigned long>(getpid()); }

bool ProcessHasEnded(unsigned long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

unsigned StagingRandom() {
  unsigned random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  return random;
}

void DeleteMatchingFiles(const std::string& folder, const std::function<bool(std::string_view name)>& doomed) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* item = readdir(dir)) {
    if (doomed(item->d_name)) unlinkat(dirfd(dir), item->d_name, 0);
  }
  closedir(dir);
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
  struct stat target;
  // The source itself under another name (spelling, hard link) is never
  // replaced by its copy.
  bool ok = fstat(in, &info) == 0 && S_ISREG(info.st_mode) &&
            !(stat(to.c_str(), &target) == 0 && target.st_dev == info.st_dev && target.st_ino == info.st_ino);
  NewFileBeside out(to, fail_if_exists ? Publication::kCreate : Publication::kReplace, "");
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = out.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  close(in);
  if (ok && out.ok()) {
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    futimens(out.fd(), times);
  }
  return ok && out.Publish();
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  const std::string from_folder = FolderOf(from);
  const std::string to_folder = FolderOf(to);
  const bool from_flushed = from_folder == to_folder || FlushFolder(from_folder);
  return FlushFolder(to_folder) && from_flushed;
}

bool DeleteFileAt(const std::string& path) {
  return FileExists(path) && unlink(path.c_str()) == 0 && FlushFolder(FolderOf(path));
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return FolderExists(path);
}

OpenFile::OpenFile(const std::string& path, Mode mode) : mode_(mode) {
  // A change opens for writing: a read-only file stays unchanged, and NFS
  // grants an exclusive lock only to a writer.
  const int access = mode == Mode::kRead ? O_RDONLY : O_RDWR;
  const int flags = access | O_CLOEXEC | (mode == Mode::kCreate ? O_CREAT : 0);
  state_.fd = open(path.c_str(), flags, 0666);
  missing_ = state_.fd < 0 && errno == ENOENT;
}

OpenFile::~OpenFile() {
  if (ok()) close(state_.fd);
}

OpenFile::OpenFile(OpenFile&& other) noexcept : state_(other.state_), mode_(other.mode_), missing_(other.missing_) {
  other.state_.fd = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (ok()) close(state_.fd);
    state_ = other.state_;
    mode_ = other.mode_;
    missing_ = other.missing_;
    other.state_.fd = -1;
  }
  return *this;
}

bool OpenFile::Lock() {
  if (!ok()) return false;
  int result;
  do {
    result = flock(state_.fd, mode_ == Mode::kRead ? LOCK_SH : LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool OpenFile::Identity(FileIdentity& identity) const {
  struct stat info;
  if (!ok() || fstat(state_.fd, &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool OpenFile::IsNamedBy(const std::string& path) const {
  struct stat named;
  FileIdentity open_identity;
  return Identity(open_identity) && stat(path.c_str(), &named) == 0 &&
         open_identity == FileIdentity{static_cast<std::uint64_t>(named.st_dev), static_cast<std::uint64_t>(named.st_ino)};
}

bool OpenFile::ReadAll(std::string& bytes) const {
  bytes.clear();
  return ok() && platform::ReadAll(state_.fd, bytes, ReadFrom::kStart);
}

// The new file is locked before it gets the name, so nobody who opens the
// name can lock it before us; flock on a file nobody else has open never waits.
bool OpenFile::Replace(const std::string& path, const std::string& bytes) {
  NewFileBeside file(path, Publication::kReplace, "");
  if (!file.Write(bytes) || flock(file.fd(), LOCK_EX) != 0 || !file.Publish()) return false;
  if (ok()) close(state_.fd);  // releases the old file: its waiters find it no longer named
  state_.fd = file.Release();
  mode_ = Mode::kChange;
  return true;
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
  state_.fd = fd;
}

ExclusiveLock::~ExclusiveLock() {
  if (held()) close(state_.fd);  // closing releases the lock
}

}  // namespace platform
