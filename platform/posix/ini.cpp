#include "platform/ini.h"
#include "ascii_text.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// Text of one INI file as lines (line ends removed).

using Lines = std::vector<std::string>;

// Splits at LF; a CR before the LF belongs to the line end.
Lines SplitLines(const std::string& bytes) {
  Lines lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    std::size_t end = (lf == std::string::npos) ? bytes.size() : lf;
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string JoinLinesCrLf(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// "[name]" (blanks allowed around the brackets and the name) -> name.
std::optional<std::string> SectionName(const std::string& line) {
  std::string text = Trimmed(line);
  if (text.empty() || text[0] != '[') return std::nullopt;
  std::size_t close = text.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trimmed(text.substr(1, close - 1));
}

struct KeyLine {
  std::string key;
  std::string value;  // trimmed, quotes still on
};

// "key = value" -> key and value; comment lines and lines without "=" are none.
std::optional<KeyLine> ParseKeyLine(const std::string& line) {
  std::string text = Trimmed(line);
  if (text.empty() || text[0] == ';' || text[0] == '[') return std::nullopt;
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return KeyLine{Trimmed(text.substr(0, equals)), Trimmed(text.substr(equals + 1))};
}

std::string WithoutEnclosingQuotes(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The lines of the first section of that name: [header, end) where end is the
// next header or the end of the file. header == npos when there is none.
struct SectionRange {
  std::size_t header = std::string::npos;
  std::size_t end = 0;
  bool found() const { return header != std::string::npos; }
};

// Names are looked up trimmed, as they are written.
SectionRange FindSection(const Lines& lines, const std::string& untrimmed_section) {
  const std::string section = Trimmed(untrimmed_section);
  SectionRange range;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> name = SectionName(lines[i]);
    if (!name) continue;
    if (range.found()) {
      range.end = i;
      return range;
    }
    if (SameName(*name, section)) range.header = i;
  }
  range.end = lines.size();
  return range;
}

// Index of the key's line inside the section, or npos.
std::size_t FindKeyLine(const Lines& lines, const SectionRange& range, const std::string& untrimmed_key) {
  if (!range.found()) return std::string::npos;
  const std::string key = Trimmed(untrimmed_key);
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    std::optional<KeyLine> parsed = ParseKeyLine(lines[i]);
    if (parsed && SameName(parsed->key, key)) return i;
  }
  return std::string::npos;
}

// A line break inside a name or value would start a new line in the file: a
// written text ends where the file's reader would end it.
std::string UpToLineBreak(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// ---------------------------------------------------------------------------
// Edits on the lines; each returns true when the lines changed.

bool SetKey(Lines& lines, const std::string& section, const std::string& key, const std::string& value) {
  SectionRange range = FindSection(lines, section);
  std::size_t at = FindKeyLine(lines, range, key);
  if (at != std::string::npos) {
    // The key keeps its spelling; only the value changes.
    lines[at] = ParseKeyLine(lines[at])->key + "=" + value;
    return true;
  }
  std::string line = key + "=" + value;
  if (!range.found()) {
    lines.push_back("[" + section + "]");
    lines.push_back(line);
    return true;
  }
  // After the section's last non-blank line, so blank separator lines stay below.
  std::size_t insert_at = range.end;
  while (insert_at > range.header + 1 && Trimmed(lines[insert_at - 1]).empty()) --insert_at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), line);
  return true;
}

bool RemoveKey(Lines& lines, const std::string& section, const std::string& key) {
  std::size_t at = FindKeyLine(lines, FindSection(lines, section), key);
  if (at == std::string::npos) return false;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool RemoveSection(Lines& lines, const std::string& section) {
  SectionRange range = FindSection(lines, section);
  if (!range.found()) return false;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range.header),
              lines.begin() + static_cast<std::ptrdiff_t>(range.end));
  return true;
}

// ---------------------------------------------------------------------------
// File access under flock. IniFileLock's held locks are known per process by
// canonical path, so operations inside one do not lock the file again (a
// second flock on a new descriptor would wait for ourselves).

struct HeldLock {
  int fd = -1;
  int count = 0;
};

std::mutex& HeldLocksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, HeldLock>& HeldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}

std::string CanonicalPath(const std::string& file) {
  char buffer[PATH_MAX];
  if (realpath(file.c_str(), buffer) == nullptr) return file;
  return buffer;
}

bool HeldByThisProcess(const std::string& file) {
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  return HeldLocks().count(CanonicalPath(file)) != 0;
}

bool LockFd(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool ReadFd(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Rewrites the content of the same file (same inode), so that a lock held on
// it by anyone stays meaningful. A file that grows gets its room first: a
// full disk or a size limit then fails the write before any byte changes,
// instead of leaving the new start glued to a cut-off end.
bool RewriteFd(int fd, const std::string& bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (static_cast<std::uint64_t>(info.st_size) < bytes.size()) {
    int error;
    do {
      error = posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    } while (error == EINTR);
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) {
      ftruncate(fd, info.st_size);  // a partly reserved tail would read as a line of NULs
      return false;
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// An open descriptor that closes itself (which also drops its flock).
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// True when the path still names the file open on fd. A file deleted (or
// replaced) while a writer waited for its lock must be opened again: a write
// into the old one would be lost.
bool StillNamed(int fd, const std::string& file) {
  struct stat open_info;
  struct stat named_info;
  return fstat(fd, &open_info) == 0 && stat(file.c_str(), &named_info) == 0 &&
         open_info.st_ino == named_info.st_ino && open_info.st_dev == named_info.st_dev;
}

// The file's lines under a shared lock; a missing file is empty.
Lines LoadLines(const std::string& file) {
  FileHandle handle(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!handle.ok()) return {};
  if (!HeldByThisProcess(file)) LockFd(handle.fd(), LOCK_SH);
  std::string bytes;
  if (!ReadFd(handle.fd(), bytes)) return {};
  StripUtf8ByteOrderMark(bytes);  // no part of the first line: its section would be lost
  return SplitLines(bytes);
}

enum class Missing { Create, Skip };

// Read-modify-write under an exclusive lock. edit returns whether it changed
// the lines; unchanged files are not rewritten. When the file is missing and
// missing == Skip, nothing is created and the edit counts as done.
template <typename Edit>
bool ModifyLines(const std::string& file, Missing missing, Edit edit) {
  int flags = O_RDWR | O_CLOEXEC | (missing == Missing::Create ? O_CREAT : 0);
  FileHandle handle(open(file.c_str(), flags, 0666));
  if (!handle.ok()) return missing == Missing::Skip && errno == ENOENT;
  if (!HeldByThisProcess(file)) {
    if (!LockFd(handle.fd(), LOCK_EX)) return false;
    if (!StillNamed(handle.fd(), file)) return ModifyLines(file, missing, edit);
  }
  std::string bytes;
  if (!ReadFd(handle.fd(), bytes)) return false;
  bool marked = StripUtf8ByteOrderMark(bytes);  // kept on rewrite
  Lines lines = SplitLines(bytes);
  if (!edit(lines)) return true;
  return RewriteFd(handle.fd(), (marked ? kUtf8ByteOrderMark : "") + JoinLinesCrLf(lines));
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key, const std::string& file,
                              std::size_t buffer_size) {
  if (buffer_size == 0) return "";
  Lines lines = LoadLines(file);
  std::size_t at = FindKeyLine(lines, FindSection(lines, section), key);
  if (at == std::string::npos) return "";
  std::string value = WithoutEnclosingQuotes(ParseKeyLine(lines[at])->value);
  if (value.size() > buffer_size - 1) value.resize(buffer_size - 1);
  return value;
}

bool ProfileKeyExists(const std::string& section, const std::string& key, const std::string& file) {
  Lines lines = LoadLines(file);
  return FindKeyLine(lines, FindSection(lines, section), key) != std::string::npos;
}

std::vector<std::string> ReadProfileKeys(const std::string& section, const std::string& file) {
  Lines lines = LoadLines(file);
  SectionRange range = FindSection(lines, section);
  std::vector<std::string> keys;
  if (!range.found()) return keys;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    if (std::optional<KeyLine> parsed = ParseKeyLine(lines[i])) keys.push_back(parsed->key);
  }
  return keys;
}

std::vector<std::string> ReadProfileSectionNames(const std::string& file) {
  std::vector<std::string> names;
  for (const std::string& line : LoadLines(file)) {
    std::optional<std::string> name = SectionName(line);
    if (!name) continue;
    bool seen = false;
    for (const std::string& earlier : names) seen = seen || SameName(earlier, *name);
    if (!seen) names.push_back(*name);
  }
  return names;
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
  std::string clean_section = UpToLineBreak(section);
  std::string clean_key = UpToLineBreak(key);
  if (Trimmed(clean_section).empty() || Trimmed(clean_key).empty()) return false;
  std::string clean_value = UpToLineBreak(value);
  return ModifyLines(file, Missing::Create,
                     [&](Lines& lines) { return SetKey(lines, Trimmed(clean_section), Trimmed(clean_key), clean_value); });
}

bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file) {
  return ModifyLines(file, Missing::Skip, [&](Lines& lines) { return RemoveKey(lines, section, key); });
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
  return ModifyLines(file, Missing::Skip, [&](Lines& lines) { return RemoveSection(lines, section); });
}

void FlushProfile(const std::string&) {}

IniFileLock::IniFileLock(const std::string& file) {
  // The file must exist to carry the lock; an empty file reads as a missing one.
  // A file deleted while we waited for its lock is opened again by its name.
  for (;;) {
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    key_ = CanonicalPath(file);
    std::lock_guard<std::mutex> guard(HeldLocksMutex());
    HeldLock& held = HeldLocks()[key_];
    if (held.count > 0) {
      close(fd);  // already ours: count it
    } else if (!LockFd(fd, LOCK_EX)) {
      close(fd);
      HeldLocks().erase(key_);
      return;
    } else if (!StillNamed(fd, file)) {
      close(fd);
      HeldLocks().erase(key_);
      continue;
    } else {
      held.fd = fd;
    }
    ++held.count;
    held_ = true;
    return;
  }
}

IniFileLock::~IniFileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  auto it = HeldLocks().find(key_);
  if (it == HeldLocks().end()) return;
  if (--it->second.count == 0) {
    close(it->second.fd);
    HeldLocks().erase(it);
  }
}

}  // namespace platform
