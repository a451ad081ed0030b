#include "platform/ini.h"
#include "../common/ascii_text.h"
#include "platform/codepage.h"
#include "read_all.h"

#include <fcntl.h>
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
// Text of one INI file as lines (line ends removed), read as Windows reads it.

using Lines = std::vector<std::string>;

// Blanks that Windows trims around names and values: space, TAB, the other
// C control blanks (LF, VT, FF, CR) and Ctrl-Z, the old end-of-file mark that
// files copied from DOS tools still carry.
constexpr const char* kBlanks = " \t\n\v\f\r\x1a";

std::string TrimBlanks(const std::string& text) { return Trimmed(text, kBlanks); }

// Splits at CR LF, a lone LF or a lone CR: files written by old Mac tools end
// lines with CR only, and a doubled CR before LF must not stay in a value.
Lines SplitLines(const std::string& bytes) {
  Lines lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string JoinLinesCrLf(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

}  // namespace

// The lines of one file and the encoding of its texts. Callers pass and get
// ANSI texts; a file that starts with a UTF-8 byte order mark holds UTF-8, so
// names and values are converted at its edge, as Windows does. Only the texts
// looked up or written are converted: the other lines keep their bytes.
// Names are compared as the caller sees them (converted from the file), so a
// listed name is found again by that name even where the conversion cannot
// be undone: bytes that are no UTF-8 and letters ANSI lacks both read as "?".
struct IniText {
  Lines lines;
  bool utf8 = false;

  std::string ToFile(const std::string& ansi) const { return utf8 ? Converted(ansi, kAnsiCodePage, kUtf8CodePage) : ansi; }
  std::string FromFile(const std::string& text) const { return utf8 ? Converted(text, kUtf8CodePage, kAnsiCodePage) : text; }

 private:
  static std::string Converted(const std::string& text, unsigned from, unsigned to) {
    std::u16string wide;
    std::string out;
    if (!ToUtf16(text, from, wide) || !FromUtf16(wide, to, out)) return text;
    return out;
  }
};

namespace {

// "[name]" -> name. The name ends at the line's last "]", so "[a]b]" is the
// section "a]b", as Windows reads it. A "[" without any "]" is no header.
std::optional<std::string> SectionName(const std::string& line) {
  std::string text = TrimBlanks(line);
  if (text.empty() || text[0] != '[') return std::nullopt;
  std::size_t close = text.rfind(']');
  if (close == std::string::npos) return std::nullopt;
  return TrimBlanks(text.substr(1, close - 1));
}

struct KeyLine {
  std::string key;
  std::optional<std::string> value;  // trimmed, quotes still on; none for a line without "="
};

// "key = value" -> key and value. A line without "=" is a key without a
// value: it hides later lines of that name, as on Windows. Blank lines,
// headers and comment lines are none.
std::optional<KeyLine> ParseKeyLine(const std::string& line) {
  std::string text = TrimBlanks(line);
  if (text.empty() || text[0] == ';' || SectionName(text)) return std::nullopt;
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return KeyLine{text, std::nullopt};
  return KeyLine{TrimBlanks(text.substr(0, equals)), TrimBlanks(text.substr(equals + 1))};
}

// Lines that key lists show: a line without "=" is no entry of its own.
bool IsListedKey(const std::optional<KeyLine>& parsed) { return parsed && parsed->value; }

std::string WithoutEnclosingQuotes(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The lines of the first section of that name: [first, end) after its header,
// where end is the next header or the end of the file. The section "" is the
// part before the first header, where Windows keeps keys that have none.
struct SectionRange {
  static constexpr std::size_t kNone = std::string::npos;
  std::size_t header = kNone;  // kNone for the part before the first header
  std::size_t first = kNone;   // kNone when there is no such section
  std::size_t end = 0;
  bool found() const { return first != kNone; }
};

std::size_t NextHeader(const Lines& lines, std::size_t from) {
  while (from < lines.size() && !SectionName(lines[from])) ++from;
  return from;
}

// Names are looked up trimmed, as they are written, and in the caller's
// encoding: each name of the file is converted before it is compared.
SectionRange FindSection(const IniText& text, const std::string& untrimmed_section) {
  const Lines& lines = text.lines;
  const std::string section = TrimBlanks(untrimmed_section);
  SectionRange range;
  if (section.empty()) {
    range.first = 0;
    range.end = NextHeader(lines, 0);
    return range;
  }
  for (std::size_t i = NextHeader(lines, 0); i < lines.size(); i = NextHeader(lines, i + 1)) {
    if (SameName(text.FromFile(*SectionName(lines[i])), section)) {
      range.header = i;
      range.first = i + 1;
      range.end = NextHeader(lines, i + 1);
      return range;
    }
  }
  return range;
}

// Index of the key's first line inside the section, or npos.
std::size_t FindKeyLine(const IniText& text, const SectionRange& range, const std::string& untrimmed_key) {
  if (!range.found()) return std::string::npos;
  const std::string key = TrimBlanks(untrimmed_key);
  for (std::size_t i = range.first; i < range.end; ++i) {
    std::optional<KeyLine> parsed = ParseKeyLine(text.lines[i]);
    if (parsed && SameName(text.FromFile(parsed->key), key)) return i;
  }
  return std::string::npos;
}

// A line break inside a name or value would start a new line in the file: a
// written text ends where the file's reader would end it.
std::string UpToLineBreak(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// Whether "key=value" reads back as that key. A name the reader takes for
// something else is refused: empty, "a=b" (the key "a"), ";a" (a comment),
// "[a]" (a header), and "[a" with a value that holds "]" ("[a=b]" is the
// header "a=b"). Windows writes such names and then reads other keys or nothing in
// their place. "[a" with any other value is a key like others: it is listed,
// so it can be written.
bool ReadsBackAsKey(const std::string& key, const std::string& value) {
  if (key.empty()) return false;
  std::optional<KeyLine> parsed = ParseKeyLine(key + "=" + value);
  return parsed && parsed->key == key;
}

// ---------------------------------------------------------------------------
// Edits on the lines; each returns true when the lines changed.

// Names and values come in the caller's encoding; only new text is converted
// for the file.
bool SetKey(IniText& text, const std::string& section, const std::string& key, const std::string& value) {
  Lines& lines = text.lines;
  SectionRange range = FindSection(text, section);
  std::size_t at = FindKeyLine(text, range, key);
  if (at != std::string::npos) {
    // The key keeps its spelling (its bytes); only the value changes.
    lines[at] = ParseKeyLine(lines[at])->key + "=" + text.ToFile(value);
    return true;
  }
  std::string line = text.ToFile(key) + "=" + text.ToFile(value);
  if (!range.found()) {
    lines.push_back("[" + text.ToFile(section) + "]");
    lines.push_back(line);
    return true;
  }
  // After the section's last non-blank line, so blank separator lines stay below.
  std::size_t insert_at = range.end;
  while (insert_at > range.first && TrimBlanks(lines[insert_at - 1]).empty()) --insert_at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), line);
  return true;
}

bool RemoveKey(IniText& text, const std::string& section, const std::string& key) {
  std::size_t at = FindKeyLine(text, FindSection(text, section), key);
  if (at == std::string::npos) return false;
  text.lines.erase(text.lines.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool RemoveSection(IniText& text, const std::string& section) {
  Lines& lines = text.lines;
  SectionRange range = FindSection(text, section);
  if (!range.found()) return false;
  std::size_t from = range.header == SectionRange::kNone ? range.first : range.header;
  if (from == range.end) return false;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(range.end));
  return true;
}

// ---------------------------------------------------------------------------
// File access under flock. IniFileLock's held locks are known per process by
// the file's identity (device and inode), so operations inside one do not lock
// the file again (a second flock on a new descriptor would wait for ourselves).
// The identity comes from the open descriptor: no path has to be resolved, and
// another spelling or a hard link of the file is the same file.

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

bool IdentityOf(int fd, FileIdentity& identity) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  identity = {info.st_dev, info.st_ino};
  return true;
}

struct HeldLock {
  int fd = -1;
  int count = 0;
};

std::mutex& HeldLocksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FileIdentity, HeldLock>& HeldLocks() {
  static std::map<FileIdentity, HeldLock> locks;
  return locks;
}

// Most processes never hold an IniFileLock: they pay no fstat for the question.
bool HeldByThisProcess(int fd) {
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  if (HeldLocks().empty()) return false;
  FileIdentity identity;
  return IdentityOf(fd, identity) && HeldLocks().count(identity) != 0;
}

bool LockFd(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0;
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

// The mark is no part of the first line: its section would be lost.
IniText ParseText(std::string bytes) {
  IniText text;
  text.utf8 = StripUtf8ByteOrderMark(bytes);
  text.lines = SplitLines(bytes);
  return text;
}

// The file read last while a ProfileReadOnce lives.
struct KeptProfile {
  int scopes = 0;               // ProfileReadOnce objects alive
  std::uint64_t writes = 0;     // writes begun by this process
  std::string file;             // the file the text came from
  std::shared_ptr<const IniText> text;  // none while nothing is kept
};

std::mutex& KeptProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

KeptProfile& Kept() {
  static KeptProfile kept;
  return kept;
}

void ForgetKeptProfile() {
  std::lock_guard<std::mutex> guard(KeptProfileMutex());
  KeptProfile& kept = Kept();
  ++kept.writes;
  kept.text.reset();
}

// The file's text under a shared lock; a missing file is empty.
IniText ReadText(const std::string& file) {
  FileHandle handle(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!handle.ok()) return {};
  if (!HeldByThisProcess(handle.fd())) LockFd(handle.fd(), LOCK_SH);
  std::string bytes;
  if (!ReadAll(handle.fd(), bytes)) return {};
  return ParseText(std::move(bytes));
}

// The file is read without holding the mutex (a read may wait for a lock); a
// text is kept only when no write of this process began in the meantime.
IniText LoadText(const std::string& file) {
  std::uint64_t writes_before = 0;
  {
    std::lock_guard<std::mutex> guard(KeptProfileMutex());
    const KeptProfile& kept = Kept();
    if (kept.scopes > 0 && kept.text != nullptr && kept.file == file) return *kept.text;
    writes_before = kept.writes;
  }
  IniText text = ReadText(file);
  std::lock_guard<std::mutex> guard(KeptProfileMutex());
  KeptProfile& kept = Kept();
  if (kept.scopes > 0 && kept.writes == writes_before) {
    kept.text = std::make_shared<const IniText>(text);
    kept.file = file;
  }
  return text;
}

enum class Missing { Create, Skip };

// Read-modify-write under an exclusive lock. edit returns whether it changed
// the lines; unchanged files are not rewritten. When the file is missing and
// missing == Skip, nothing is created and the edit counts as done.
template <typename Edit>
bool ModifyText(const std::string& file, Missing missing, Edit edit) {
  ForgetKeptProfile();
  int flags = O_RDWR | O_CLOEXEC | (missing == Missing::Create ? O_CREAT : 0);
  FileHandle handle(open(file.c_str(), flags, 0666));
  if (!handle.ok()) return missing == Missing::Skip && errno == ENOENT;
  if (!HeldByThisProcess(handle.fd())) {
    if (!LockFd(handle.fd(), LOCK_EX)) return false;
    if (!StillNamed(handle.fd(), file)) return ModifyText(file, missing, edit);
  }
  std::string bytes;
  if (!ReadAll(handle.fd(), bytes)) return false;
  IniText text = ParseText(std::move(bytes));
  if (!edit(text)) return true;
  return RewriteFd(handle.fd(), (text.utf8 ? kUtf8ByteOrderMark : "") + JoinLinesCrLf(text.lines));
}

// The line of [section] key in the file, or npos.
std::size_t FindKey(const IniText& text, const std::string& section, const std::string& key) {
  return FindKeyLine(text, FindSection(text, section), key);
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key, const std::string& file,
                              std::size_t buffer_size) {
  if (buffer_size == 0) return "";
  return IniSnapshot(file).ReadString(section, key, buffer_size);
}

IniSnapshot::IniSnapshot(const std::string& file) : text_(std::make_unique<IniText>(LoadText(file))) {}

IniSnapshot::~IniSnapshot() = default;

ProfileReadOnce::ProfileReadOnce() {
  std::lock_guard<std::mutex> guard(KeptProfileMutex());
  ++Kept().scopes;
}

ProfileReadOnce::~ProfileReadOnce() {
  std::lock_guard<std::mutex> guard(KeptProfileMutex());
  KeptProfile& kept = Kept();
  if (--kept.scopes == 0) kept.text.reset();
}

std::string IniSnapshot::ReadString(const std::string& section, const std::string& key,
                                    std::size_t buffer_size) const {
  if (buffer_size == 0) return "";
  std::size_t at = FindKey(*text_, section, key);
  if (at == std::string::npos) return "";
  std::string value = text_->FromFile(WithoutEnclosingQuotes(ParseKeyLine(text_->lines[at])->value.value_or("")));
  // Quotes come off before the cut, so a quoted value that exactly fits is
  // whole (one Windows implementation loses its last character there).
  if (value.size() > buffer_size - 1) value.resize(buffer_size - 1);
  return value;
}

bool ProfileKeyExists(const std::string& section, const std::string& key, const std::string& file) {
  IniText text = LoadText(file);
  std::size_t at = FindKey(text, section, key);
  return at != std::string::npos && IsListedKey(ParseKeyLine(text.lines[at]));
}

bool HasName(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& earlier : names) {
    if (SameName(earlier, name)) return true;
  }
  return false;
}

// A key named "" ("=v") is listed like any other: it reads like one. (The
// Windows list, names ended by NUL, cannot carry it and ends there.) A key
// hidden by an earlier line of its name without "=" is left out: a lookup of
// that name stops at the bare line and finds nothing.
std::vector<std::string> ReadProfileKeys(const std::string& section, const std::string& file) {
  IniText text = LoadText(file);
  SectionRange range = FindSection(text, section);
  std::vector<std::string> keys;
  std::vector<std::string> bare_names;
  if (!range.found()) return keys;
  for (std::size_t i = range.first; i < range.end; ++i) {
    std::optional<KeyLine> parsed = ParseKeyLine(text.lines[i]);
    if (!parsed) continue;
    std::string name = text.FromFile(parsed->key);
    if (!IsListedKey(parsed)) {
      bare_names.push_back(name);
    } else if (!HasName(bare_names, name)) {
      keys.push_back(name);
    }
  }
  return keys;
}

// Every section once: a second header of the same name adds nothing a
// reader can reach (lookups stop at the first), so listing it again would
// only make callers handle the first section twice. "[]" is left out, as
// Windows does: the name "" reads the part before the first header.
std::vector<std::string> ReadProfileSectionNames(const std::string& file) {
  IniText text = LoadText(file);
  std::vector<std::string> names;
  for (const std::string& line : text.lines) {
    std::optional<std::string> raw_name = SectionName(line);
    if (!raw_name || raw_name->empty()) continue;
    const std::string name = text.FromFile(*raw_name);
    if (!HasName(names, name)) names.push_back(name);
  }
  return names;
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
  std::string clean_section = TrimBlanks(UpToLineBreak(section));
  std::string clean_key = TrimBlanks(UpToLineBreak(key));
  std::string clean_value = UpToLineBreak(value);
  if (clean_section.empty() || !ReadsBackAsKey(clean_key, clean_value)) return false;
  return ModifyText(file, Missing::Create, [&](IniText& text) {
    return SetKey(text, clean_section, clean_key, clean_value);
  });
}

bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file) {
  return ModifyText(file, Missing::Skip, [&](IniText& text) {
    return RemoveKey(text, section, key);
  });
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
  return ModifyText(file, Missing::Skip,
                    [&](IniText& text) { return RemoveSection(text, section); });
}

void FlushProfile(const std::string&) {}

IniFileLock::IniFileLock(const std::string& file) {
  // The file must exist to carry the lock; an empty file reads as a missing one.
  // A file deleted while we waited for its lock is opened again by its name.
  for (;;) {
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    FileIdentity identity;
    if (!IdentityOf(fd, identity)) {
      close(fd);
      return;
    }
    std::lock_guard<std::mutex> guard(HeldLocksMutex());
    HeldLock& held = HeldLocks()[identity];
    if (held.count > 0) {
      close(fd);  // already ours: count it
    } else if (!LockFd(fd, LOCK_EX)) {
      close(fd);
      HeldLocks().erase(identity);
      return;
    } else if (!StillNamed(fd, file)) {
      close(fd);
      HeldLocks().erase(identity);
      continue;
    } else {
      held.fd = fd;
    }
    ++held.count;
    device_ = identity.device;
    inode_ = identity.inode;
    held_ = true;
    return;
  }
}

IniFileLock::~IniFileLock() {
  if (!held_) return;
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  auto it = HeldLocks().find(FileIdentity{device_, inode_});
  if (it == HeldLocks().end()) return;
  if (--it->second.count == 0) {
    close(it->second.fd);
    HeldLocks().erase(it);
  }
}

}  // namespace platform
