// Files and folders. Paths are byte strings with "/" as the separator.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os/files_state.h"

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

// Regular files of a folder whose name matches a "*.ext" or "*" pattern
// (the extension compared without regard to case, as on Windows), in name order.
std::vector<FileEntry> FindFiles(const std::string& folder, const std::string& pattern);

// True when text can stand in a file name inside a folder without naming
// another folder or breaking a line: no "/", "\", "..", NUL or other control
// character; on Windows also no ":", no device name (CON, NUL, COM1, ...) and
// no trailing dot or blank. Request values pass this test before they reach a path.
bool IsPlainNamePart(const std::string& text);

// Whole-file helpers; bytes are written unchanged.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// The first max_bytes bytes of a file (fewer when it is shorter); false when
// it cannot be opened or read.
bool ReadFileStart(const std::string& path, std::size_t max_bytes, std::string& bytes);
bool AppendToFile(const std::string& path, const std::string& bytes);

// ---------------------------------------------------------------------------
// Crash-safe changes. A file changed by these functions holds its old bytes
// or its new bytes after a kill, an I/O error or a power cut at any point,
// never a mix; when one returns true, the change is on the disk (the file
// and the folder entry that names it are flushed), so a reply may report it.
//
// The new bytes go to a file that has no name while it is written
// (O_TMPFILE), or, where the file system has no unnamed files (NFS), a
// staging name "<target name>.<count>-<random>-<process tag>.new" (see
// ProcessTag): never ending like the target, so a folder watcher that takes
// "*.xml" never takes it. A replacement also gives its unnamed file a staging
// name just before the rename (a link cannot replace a name). The file is made
// in the target's folder, or in staging_folder when one is given: a folder of
// the program's own on the same file system (OnOneFileSystem), for targets in
// a folder that another system reads, where no other name may appear even for
// an instant. After a failure no staging file is left; a kill can leave one,
// and the next change that stages in that folder removes it once its process
// has provably ended.
//
// Windows follows the same contract: a staging file (always a name: Windows
// has no unnamed files), FlushFileBuffers, closed, then
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which
// flushes the rename. Windows renames over no file that is open, so every
// handle of this layer shares delete access and is held only while it reads
// or writes, and a rename that a passing reader refuses is tried again for
// about a second.

// Replaces the whole content of the file at path, creating it when missing.
// False, with the old file unchanged, when any step fails.
bool ReplaceFileContent(const std::string& path, const std::string& bytes, const std::string& staging_folder = "");
// Creates the file only when no file of that name exists. The file appears
// with all its bytes at once and flushed; false, with nothing left behind,
// when the name exists or the file cannot be written whole.
bool CreateNewFile(const std::string& path, const std::string& bytes, const std::string& staging_folder = "");
// True when both paths exist on one file system, so that a rename from one
// folder to the other is atomic.
bool OnOneFileSystem(const std::string& path, const std::string& other);

// "<boot id>-<pid namespace>-<pid>": names this process among every host,
// boot and container that shares a folder, so that a later process can tell
// a file that a killed process left from one that a live process still uses.
// On Windows: "<computer name>-<boot time>-<pid>" by the same rule.
std::string ProcessTag();
// Removes each file of folder named prefix + ... + "-" + ProcessTag() of a
// process + suffix whose process is of this boot and pid namespace and has
// ended. Files of other hosts, boots or namespaces, of live processes and of
// other names are kept.
void RemoveLeftoversOfEndedProcesses(const std::string& folder, const std::string& prefix,
                                     const std::string& suffix);

// copy: overwrites unless fail_if_exists; keeps the source's last-write time
// as on Windows; fails, leaving the file intact, when the target is the source
// itself (any spelling, a hard link). The target is replaced as by
// ReplaceFileContent: old or new, flushed. rename: replaces an existing
// target atomically when both lie on one file system; the folders are flushed.
// delete: the folder is flushed, so a reported deletion stays done.
bool CopyFileTo(const std::string& from, const std::string& to, bool fail_if_exists);
bool RenameFile(const std::string& from, const std::string& to);
bool DeleteFileAt(const std::string& path);
bool CreateFolders(const std::string& path);  // like mkdir -p

// The identity of a file, not of a name: two names (spellings, hard links)
// of one file have the same identity; a replaced file has a new one.
// POSIX: device and inode; Windows: volume serial number and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : index < other.index;
  }
  bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// An open file for a locked read or a locked read-modify-write, closed (and
// its lock released) with the object. The lock is advisory and belongs to
// the file, not to the name, so a lock stays meaningful across replacements
// only because every changer follows this pattern:
//   open, Lock(), IsNamedBy(path) (else close and start again: the file was
//   replaced or deleted while we waited), read, Replace(path, bytes).
// Replace locks the new file before it gets the name and then holds it, so
// from the rename on, a changer that opens the path waits for us, and one
// that waited on the old file finds it no longer named and opens the new one.
// Windows: the lock is a mutex named after the folder's identity and the
// file's name (so it outlives the replacements that Windows could not make
// over a file held open), taken by readers as well; the file is opened only
// to read it; GetFileInformationByHandle gives the identity.
class OpenFile {
 public:
  enum class Mode {
    kRead,    // shared lock; the file must exist
    kChange,  // exclusive lock; the file must exist
    kCreate,  // exclusive lock; a missing file is created empty
  };
  OpenFile() = default;
  OpenFile(const std::string& path, Mode mode);
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return state_.ok(); }
  // After a failed open: true when the file or its folder was missing.
  bool missing() const { return missing_; }
  // Waits for the lock of the mode (shared or exclusive).
  bool Lock();
  bool Identity(FileIdentity& identity) const;
  // True when the path still names this open file.
  bool IsNamedBy(const std::string& path) const;
  // Every byte from the start of the file.
  bool ReadAll(std::string& bytes) const;
  // Replaces the file at path with a new one holding bytes, as
  // ReplaceFileContent does; the new file is locked (exclusively) before it
  // gets the name, and this object then holds it instead of the old one.
  // False, with this object and the file at path unchanged, on failure.
  bool Replace(const std::string& path, const std::string& bytes);

 private:
  OpenFileState state_;  // the platform's own (platform/os/files_state.h)
  Mode mode_ = Mode::kRead;
  bool missing_ = false;
};

// An exclusive advisory lock on a file or a folder, released with the object.
// Blocks until the lock is free. A folder lock serialises commands that work
// on the files inside it. The path is never created: held() is false when it
// cannot be opened. Two locks on one path exclude each other even inside one
// process, so never nest them: the inner one would wait for ever. Windows
// locks no folder: there the lock is a mutex named after the path's identity.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return state_.held(); }

 private:
  ExclusiveLockState state_;  // the platform's own (platform/os/files_state.h)
};

}  // namespace platform
