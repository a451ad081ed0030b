// INI files with the semantics of the Windows private-profile functions.
//
// Section and key names compare without regard to letter case; blanks around
// sections, keys and values are trimmed (also in the names a caller passes); one pair of enclosing quotes (double or
// single) is stripped on reading. Lines starting with ";" are comments. When a
// section or key appears twice, the first one counts. A missing file reads as
// empty; files with LF-only line ends read the same as CR LF ones. Writing
// keeps the file's other lines, writes every line end as CR LF, appends a new
// section at the end of the file and a new key after the last entry of its
// section. A written section, key or value ends at its first CR or LF, so a
// text can never add lines of its own. Texts are bytes (ANSI code page). A
// UTF-8 byte order mark at the start of the file is skipped and kept. A write
// that grows the file reserves the room first, so a full disk fails it with
// the file unchanged.
//
// Locking: every read holds a shared lock and every read-modify-write an
// exclusive lock (flock) on the INI file itself, so concurrent processes never
// lose each other's writes. Files are rewritten in place (same inode), so the
// lock stays meaningful. A caller that needs several operations to be one step (station
// lists, order lists) holds an IniFileLock for the file; operations on that
// file from the same process then run under it without locking again.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The value of [section] key, cut to buffer_size - 1 bytes as the Windows
// function does with a buffer of buffer_size bytes. Missing key or file: "".
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& file, std::size_t buffer_size = 255);

// True when [section] key exists in the file (its value may be empty).
bool ProfileKeyExists(const std::string& section, const std::string& key, const std::string& file);

// The key names of a section in file order, and the section names of a file.
std::vector<std::string> ReadProfileKeys(const std::string& section, const std::string& file);
std::vector<std::string> ReadProfileSectionNames(const std::string& file);

// Sets [section] key = value, creating the file, section or key as needed.
// False when the file cannot be written or the section or key is empty.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

// Deletes one key / a whole section. Deleting what is not there succeeds.
bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file);
bool DeleteProfileSection(const std::string& section, const std::string& file);

// Writes are never cached, so this only exists to keep the Windows call order.
void FlushProfile(const std::string& file);

// Holds the exclusive lock of one INI file for the life of the object; a
// missing file is created (empty) to carry it. Nested locks on the same file
// in one process are counted, not re-taken. held() is false when the file
// cannot be opened; the operations then lock on their own as usual.
class IniFileLock {
 public:
  explicit IniFileLock(const std::string& file);
  ~IniFileLock();
  IniFileLock(const IniFileLock&) = delete;
  IniFileLock& operator=(const IniFileLock&) = delete;
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

}  // namespace platform
