// Files and folders. Paths are byte strings with "/" as the separator.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct FileEntry {
  std::string name;        // the name inside its folder, no path
  std::uint64_t size = 0;
  std::time_t lastWriteUtc = 0;
};

// True when a regular file of exactly this name exists.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
bool GetFileSize(const std::string& path, std::uint64_t& size);
bool GetLastWriteTimeUtc(const std::string& path, std::time_t& utc);

// Regular files of a folder whose name matches a "*.ext" or "*" pattern
// (the extension compared without regard to case, as on Windows), in name order.
std::vector<FileEntry> FindFiles(const std::string& folder, const std::string& pattern);

// True when text can stand in a file name inside a folder without naming
// another folder or breaking a line: no "/", "\", "..", NUL or other control
// character. Request values pass this test before they reach a path.
bool IsPlainNamePart(const std::string& text);

// Whole-file helpers; bytes are written unchanged.
bool ReadWholeFile(const std::string& path, std::string& bytes);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The first max_bytes bytes of a file (fewer when it is shorter); false when
// it cannot be opened or read.
bool ReadFileStart(const std::string& path, std::size_t max_bytes, std::string& bytes);
// Creates the file only when no file of that name exists. The file appears
// with all its bytes at once; false, with nothing left behind, when the name
// exists or the file cannot be written whole. No other name appears in the
// folder meanwhile (a staging name only where the file system has no unnamed files).
bool CreateNewFile(const std::string& path, const std::string& bytes);
bool AppendToFile(const std::string& path, const std::string& bytes);

// copy: overwrites unless fail_if_exists; keeps the source's last-write time
// as on Windows; fails, leaving the file intact, when the target is the source
// itself (any spelling, a hard link). rename: replaces an existing target
// atomically when both lie on one file system.
bool CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists);
bool RenameFile(const std::string& from, const std::string& to);
bool DeleteFileAt(const std::string& path);
bool CreateFolders(const std::string& path);  // like mkdir -p

// An exclusive advisory lock on a file or a folder, released with the object.
// Blocks until the lock is free. A folder lock serialises commands that work
// on the files inside it. The path is never created: held() is false when it
// cannot be opened. Two locks on one path exclude each other even inside one
// process, so never nest them: the inner one would wait for ever.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
