#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <vector>

#include "../common/ascii_text.h"
#include "../common/staging_names.h"
#include "../common/windows_names.h"
#include "platform/folders.h"
#include "wide_text.h"

namespace platform {

namespace {

// Every handle of this layer lets others read, write, rename and delete the
// file: a reader must never stop a writer from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "\" throughout: some calls (renames by handle, library searches) take no "/".
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = Wide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(WindowsPath(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// Closes the handle with the object.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool Close() {
    if (!ok()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(WindowsPath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Seconds since 1970 <-> 100-nanosecond steps since 1601.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
constexpr std::uint64_t kFileTimeStepsPerSecond = 10000000ULL;

std::time_t ToTimeT(const FILETIME& time) {
  const std::uint64_t steps = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::time_t>((static_cast<std::int64_t>(steps) - static_cast<std::int64_t>(kUnixEpochInFileTime)) /
                                  static_cast<std::int64_t>(kFileTimeStepsPerSecond));
}

std::uint64_t SizeOf(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads from the handle's position until the end, at most max_bytes.
bool ReadUpTo(HANDLE file, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  while (bytes.size() < max_bytes) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, max_bytes - bytes.size()));
    DWORD read = 0;
    if (!ReadFile(file, buffer, wanted, &read, nullptr)) {
      bytes.clear();
      return false;
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return true;
}

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = {info.dwVolumeSerialNumber, SizeOf(info.nFileIndexHigh, info.nFileIndexLow)};
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
  Handle file(OpenHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  return file.ok() && IdentityOf(file.get(), identity);
}

std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  if (end == 0) return ".";
  return path.substr(0, end == 1 || (end == 3 && path[1] == ':') ? end : end - 1);
}

// The time Windows started, in 100-nanosecond steps since 1601 (as the
// kernel keeps it, so every process of a boot reads the same number).
std::uint64_t BootTime() {
  struct TimeOfDay {
    LARGE_INTEGER bootTime;
    LARGE_INTEGER currentTime;
    LARGE_INTEGER timeZoneBias;
    ULONG timeZoneId;
    ULONG reserved;
    ULONGLONG bootTimeBias;
    ULONGLONG sleepTimeBias;
  } time_of_day{};
  using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr int kSystemTimeOfDayInformation = 3;
  if (query == nullptr || query(kSystemTimeOfDayInformation, &time_of_day, sizeof time_of_day, nullptr) != 0) return 0;
  return static_cast<std::uint64_t>(time_of_day.bootTime.QuadPart);
}

}  // namespace

// "<computer name>-<boot time>": the same for every process of this boot of
// this machine.
const std::string& MachineAndBootTag() {
  static const std::string tag = [] {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    const std::string computer = GetComputerNameW(name, &size) ? Narrow(std::wstring(name, size)) : "0";
    return computer + "-" + std::to_string(BootTime());
  }();
  return tag;
}

unsigned long CurrentProcessNumber() { return GetCurrentProcessId(); }

bool ProcessHasEnded(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

unsigned StagingRandom() {
  return static_cast<unsigned>((GetTickCount64() ^ GetCurrentThreadId()) * 2654435761u);
}

void DeleteMatchingFiles(const std::string& folder, const std::function<bool(std::string_view name)>& doomed) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(WindowsPath(JoinPath(folder, "*")).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Narrow(found.cFileName);
    if (!IsFolder(found.dwFileAttributes) && doomed(name)) DeleteFileW(WindowsPath(JoinPath(folder, name)).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

namespace {

// Moves the file at from to the name to, over an existing file when replace
// is set. A reader that has the target open for a moment (without a lock:
// Halmo reading an order list, a virus scanner) makes Windows refuse the
// rename; it is tried again for about a second.
bool MoveOver(const std::string& from, const std::string& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(WindowsPath(from).c_str(), WindowsPath(to).c_str(), flags)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    Sleep(20);
  }
}

enum class Publication { kReplace, kCreate };

// A new file in the target's folder under a staging name, which gets the
// target's name only when it is complete and flushed; the staging name is
// removed again whatever happens short of a kill.
class NewFileBeside {
 public:
  NewFileBeside(const std::string& target, const std::string& staging_folder = "") : target_(target) {
    const std::string folder = staging_folder.empty() ? FolderOf(target) : staging_folder;
    RemoveLeftoversOfEndedProcesses(folder, "", kStagingSuffix);
    for (int attempt = 0; attempt < 8 && !file_.ok(); ++attempt) {
      staging_ = StagingName(folder, target);
      file_.Reset(OpenHandle(staging_, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW));
      if (!file_.ok() && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file_.ok()) staging_.clear();
  }
  ~NewFileBeside() {
    file_.Close();
    if (!staging_.empty()) DeleteFileW(WindowsPath(staging_).c_str());
  }
  NewFileBeside(const NewFileBeside&) = delete;
  NewFileBeside& operator=(const NewFileBeside&) = delete;

  bool ok() const { return file_.ok(); }
  HANDLE handle() const { return file_.get(); }
  bool Write(std::string_view bytes) { return ok() && WriteAll(file_.get(), bytes); }

  // Flushes the bytes, closes the file and gives it the target's name: over
  // an existing file, or only while the name is free.
  bool Publish(Publication how) {
    if (!ok() || !FlushFileBuffers(file_.get()) || !file_.Close()) return false;
    if (!MoveOver(staging_, target_, how == Publication::kReplace)) return false;
    staging_.clear();  // the name is gone with the move
    return true;
  }

 private:
  std::string target_;
  std::string staging_;
  Handle file_;
};

bool WriteNewFile(const std::string& path, const std::string& bytes, Publication how,
                  const std::string& staging_folder) {
  NewFileBeside file(path, staging_folder);
  return file.Write(bytes) && file.Publish(how);
}

}  // namespace

bool FileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) && !IsFolder(data.dwFileAttributes);
}

bool FolderExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, data) && IsFolder(data.dwFileAttributes);
}

bool GetFileSize(const std::string& path, std::uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data) || IsFolder(data.dwFileAttributes)) return false;
  size = SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

std::vector<FileEntry> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FileEntry> entries;
  WIN32_FIND_DATAW found;
  const std::string all = JoinPath(folder.empty() ? "." : folder, "*");
  HANDLE search =
      FindFirstFileExW(WindowsPath(all).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    if (IsFolder(found.dwFileAttributes)) continue;
    std::string name = Narrow(found.cFileName);
    if (!MatchesFilePattern(name, pattern)) continue;
    entries.push_back(FileEntry{name, SizeOf(found.nFileSizeHigh, found.nFileSizeLow), ToTimeT(found.ftLastWriteTime)});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return entries;
}

// Besides what names another folder or breaks a line, Windows refuses or
// misreads ":" (a drive or a stream), device names, and a trailing dot or
// blank (dropped from the name).
bool IsPlainNamePart(const std::string& text) {
  const bool has_control =
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (has_control || text.find_first_of("/\\:") != std::string::npos || text.find("..") != std::string::npos) {
    return false;
  }
  if (!text.empty() && (text.back() == '.' || text.back() == ' ')) return false;
  return !IsWindowsDeviceName(text);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  Handle file(OpenHandle(path, GENERIC_READ, OPEN_EXISTING));
  return file.ok() && ReadUpTo(file.get(), std::string::npos, bytes);
}

bool ReadFileStart(const std::string& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  Handle file(OpenHandle(path, GENERIC_READ, OPEN_EXISTING));
  return file.ok() && ReadUpTo(file.get(), max_bytes, bytes);
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes, const std::string& staging_folder) {
  return WriteNewFile(path, bytes, Publication::kReplace, staging_folder);
}

// The name appears with the last step, and only when free: MoveFileExW
// without MOVEFILE_REPLACE_EXISTING fails when it exists.
bool CreateNewFile(const std::string& path, const std::string& bytes, const std::string& staging_folder) {
  return WriteNewFile(path, bytes, Publication::kCreate, staging_folder);
}

bool OnOneFileSystem(const std::string& path, const std::string& other) {
  FileIdentity one;
  FileIdentity two;
  return IdentityOfPath(path, one) && IdentityOfPath(other, two) && one.volume == two.volume;
}

// Append access only: every write lands at the end of the file.
bool AppendToFile(const std::string& path, const std::string& bytes) {
  Handle file(OpenHandle(path, FILE_APPEND_DATA, OPEN_ALWAYS));
  const bool written = file.ok() && WriteAll(file.get(), bytes);
  return file.Close() && written;
}

// As on Windows, the copy keeps the source's last-write time.
bool CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists) {
  Handle in(OpenHandle(from, GENERIC_READ, OPEN_EXISTING));
  FileIdentity source;
  FileIdentity target;
  BY_HANDLE_FILE_INFORMATION info;
  // The source itself under another name (spelling, hard link) is never
  // replaced by its copy.
  bool ok = in.ok() && GetFileInformationByHandle(in.get(), &info) && !IsFolder(info.dwFileAttributes) &&
            IdentityOf(in.get(), source) && !(IdentityOfPath(to, target) && target == source);
  NewFileBeside out(to);
  char buffer[65536];
  while (ok) {
    DWORD read = 0;
    ok = ReadFile(in.get(), buffer, sizeof buffer, &read, nullptr) != 0;
    if (!ok || read == 0) break;
    ok = out.Write(std::string_view(buffer, read));
  }
  in.Close();
  if (ok && out.ok()) SetFileTime(out.handle(), nullptr, nullptr, &info.ftLastWriteTime);
  return ok && out.Publish(fail_if_exists ? Publication::kCreate : Publication::kReplace);
}

bool RenameFile(const std::string& from, const std::string& to) { return MoveOver(from, to, true); }

bool DeleteFileAt(const std::string& path) { return FileExists(path) && DeleteFileW(WindowsPath(path).c_str()); }

// Each prefix that ends before a separator is made in turn; a drive ("C:")
// or a server's share ("//host/share") is there or not, never made.
bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && !IsSeparator(path[at])) continue;
    const std::string prefix = path.substr(0, at);
    if (prefix.back() == ':' || IsSeparator(prefix.back())) continue;
    if (!CreateDirectoryW(WindowsPath(prefix).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        !FolderExists(prefix)) {
      if (at == path.size()) return false;
    }
  }
  return FolderExists(path);
}

// Windows cannot rename over a file that any process holds open (short of
// POSIX rename semantics, which not every Windows and no wine has). So an
// OpenFile keeps its file open only while it reads, and its lock is not on
// the file but on the file's name: a mutex named after the folder's identity
// and the name, which outlives the file's replacements. While a changer waits
// for the lock or holds it, nobody keeps the file open, and the replacement's
// rename goes through. The object's state (platform/os/files_state.h) is the
// path and the mutex.

namespace {

// Releases and closes what the state holds and leaves it empty.
void Clear(OpenFileState& state) {
  if (state.locked) ReleaseMutex(state.mutex);
  if (state.mutex != nullptr) CloseHandle(state.mutex);
  state = OpenFileState{};
}

std::uint64_t NameHash(const std::string& name) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ULL;
  return hash;
}

// The folder's identity and the name without regard to case: every spelling
// of the folder's path meets the same mutex.
HANDLE NameMutex(const std::string& path) {
  std::size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) --name_start;
  const std::string folder = name_start == 0 ? "." : path.substr(0, name_start);
  FileIdentity identity;
  if (!IdentityOfPath(folder, identity)) return nullptr;
  wchar_t name[96];
  std::swprintf(name, 96, L"Local\\zuva-file-%llx-%llx-%016llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index),
                static_cast<unsigned long long>(NameHash(path.substr(name_start))));
  return CreateMutexW(nullptr, FALSE, name);
}

bool WaitForMutex(HANDLE mutex) {
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;  // abandoned: its owner ended, it is ours
}

}  // namespace

OpenFile::OpenFile(const std::string& path, Mode mode) : mode_(mode) {
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  Handle file(OpenHandle(path, access, mode == Mode::kCreate ? OPEN_ALWAYS : OPEN_EXISTING));
  if (!file.ok()) {
    const DWORD error = GetLastError();
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return;
  }
  state_.path = path;
}

OpenFile::~OpenFile() { Clear(state_); }

OpenFile::OpenFile(OpenFile&& other) noexcept
    : state_(std::move(other.state_)), mode_(other.mode_), missing_(other.missing_) {
  other.state_ = OpenFileState{};
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    Clear(state_);
    state_ = std::move(other.state_);
    mode_ = other.mode_;
    missing_ = other.missing_;
    other.state_ = OpenFileState{};
  }
  return *this;
}

// Readers take the same mutex as changers: Windows has no shared form of it.
bool OpenFile::Lock() {
  if (!ok() || state_.locked) return ok();
  if (state_.mutex == nullptr) state_.mutex = NameMutex(state_.path);
  if (state_.mutex == nullptr || !WaitForMutex(state_.mutex)) return false;
  state_.locked = true;
  return true;
}

// The identity of the file the name holds now.
bool OpenFile::Identity(FileIdentity& identity) const { return ok() && IdentityOfPath(state_.path, identity); }

bool OpenFile::IsNamedBy(const std::string& path) const {
  FileIdentity open_identity;
  FileIdentity named_identity;
  return Identity(open_identity) && IdentityOfPath(path, named_identity) && open_identity == named_identity;
}

bool OpenFile::ReadAll(std::string& bytes) const {
  bytes.clear();
  return ok() && ReadWholeFile(state_.path, bytes);
}

bool OpenFile::Replace(const std::string& path, const std::string& bytes) {
  if (!ok() || !ReplaceFileContent(path, bytes)) return false;
  state_.path = path;
  mode_ = Mode::kChange;
  return true;
}

// Windows locks no folder, so the lock is a mutex named after the file's or
// folder's identity: every process that locks the same file or folder, under
// any of its names, waits on the same mutex. A mutex of a process that ends
// is released by the system (WAIT_ABANDONED: the lock is ours).
ExclusiveLock::ExclusiveLock(const std::string& path) {
  FileIdentity identity;
  if (!IdentityOfPath(path, identity)) return;
  wchar_t name[96];
  std::swprintf(name, 96, L"Local\\zuva-lock-%016llx-%016llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return;
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  state_.mutex = mutex;
}

ExclusiveLock::~ExclusiveLock() {
  if (!held()) return;
  ReleaseMutex(state_.mutex);
  CloseHandle(state_.mutex);
}

}  // namespace platform
