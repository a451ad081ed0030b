// INI files with the semantics of the Windows private-profile functions.
//
// Reading follows Windows, since files written by Windows programs and
// installers rely on it: lines end at CR LF, LF or a lone CR; blanks (space,
// TAB, VT, FF, CR, Ctrl-Z) around names and values are trimmed; a header's
// name ends at the line's last "]" ("[a]b]" is the section "a]b"); keys before
// the first header belong to the section ""; a line without "=" is a key
// without a value that hides later keys of its name. Section and key names
// compare without regard to letter case; when a section or key appears twice,
// the first one counts. One pair of enclosing quotes (double or single) is
// stripped from a value. Lines starting with ";" are comments. A missing
// file reads as empty.
//
// Where Windows is unsafe or lossy, we differ on purpose: names passed by the
// caller are always trimmed; a written section, key or value ends at its
// first CR or LF, so a text can never add lines of its own; a key name that
// would not read back (holding "=", starting with ";" or "[") is refused;
// lists name a section once and keep a key named "" (Windows' NUL-separated
// list ends there); a quoted value that exactly fits the buffer is not cut.
//
// Writing keeps the file's other lines byte for byte (Windows rewrites the
// whole file), writes every line end as CR LF, appends a new section at the
// end of the file and a new key after the last entry of its section. Texts
// are bytes in the ANSI code page; a file that starts with a UTF-8 byte
// order mark holds UTF-8, so the names and values read or written there are
// converted, and the mark is kept.
//
// Every change replaces the whole file at once (ReplaceFileContent): after a
// kill or an I/O error the file holds its old or its new lines, and a change
// reported as done is on the disk. A hard link to an INI file is therefore
// split by a write: the written name gets the new file.
//
// Locking: every read holds a shared lock and every read-modify-write an
// exclusive lock on the INI file itself (OpenFile), so concurrent processes
// never lose each other's writes; a replacement hands the lock on to the new
// file. A caller that reads before it writes (station lists, order lists)
// holds an IniFileLock for the file; operations on that file from the same
// process then run under it without locking again. A change of several
// entries that must be one step is one ApplyProfileEdits.
//
// Cost: a file is read and indexed (its sections and keys) in one pass, so a
// lookup in a text read once costs no search of the file, and a batch of N
// edits (ApplyProfileEdits) costs one read and one write of the file and
// O(N) besides.
//
// The engine is the same on every platform: it only uses files.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The value of [section] key, cut to buffer_size - 1 bytes as the Windows
// function does with a buffer of buffer_size bytes. Missing key or file: "".
std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& file, std::size_t buffer_size = 255);

// One INI file read once (under its shared lock, like every read), for
// several lookups in it: each answers as ReadProfileString would have at the
// moment of the read, at the cost of one read of the file in all. Inside a
// ProfileReadOnce scope it shares the kept text of the file.
struct IniText;
class IniSnapshot {
 public:
  explicit IniSnapshot(const std::string& file);
  ~IniSnapshot();
  IniSnapshot(const IniSnapshot&) = delete;
  IniSnapshot& operator=(const IniSnapshot&) = delete;
  std::string ReadString(const std::string& section, const std::string& key, std::size_t buffer_size = 255) const;

 private:
  std::shared_ptr<const IniText> text_;
};

// While an object of this class lives, a file once read is not read again:
// the next reads of it answer from what was read, until this process writes
// an INI file. For the start-up of a process that serves one request, which
// reads several settings of one file and needs no edit made in the middle of
// it, and for reading a list key by key (STATION_1, STATION_2, ...) with the
// files its values' variables name. Objects may nest; the kept texts are
// dropped with the last one.
class ProfileReadOnce {
 public:
  ProfileReadOnce();
  ~ProfileReadOnce();
  ProfileReadOnce(const ProfileReadOnce&) = delete;
  ProfileReadOnce& operator=(const ProfileReadOnce&) = delete;
};

// True when [section] key exists in the file with "=" (its value may be empty).
bool ProfileKeyExists(const std::string& section, const std::string& key, const std::string& file);

// The key names of a section in file order (lines with "=" only), and the
// section names of a file (each once, "[]" left out).
std::vector<std::string> ReadProfileKeys(const std::string& section, const std::string& file);
std::vector<std::string> ReadProfileSectionNames(const std::string& file);

// Sets [section] key = value, creating the file, section or key as needed.
// False when the file cannot be written, the section or key is empty or the
// key could not be read back.
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file);

// Deletes one key / a whole section. Deleting what is not there succeeds.
bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file);
bool DeleteProfileSection(const std::string& section, const std::string& file);

// Writes are never cached, so this only exists to keep the Windows call order.
void FlushProfile(const std::string& file);

// Edits of one file that are made as one replacement: the file gets all of
// them or, on any failure, keeps its old lines. Applied in the order given.
class IniEdits {
 public:
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void DeleteKey(const std::string& section, const std::string& key);
  void DeleteSection(const std::string& section);
  bool empty() const { return edits_.empty(); }

  enum class Kind { kWrite, kDeleteKey, kDeleteSection };
  struct Edit {
    Kind kind;
    std::string section;
    std::string key;
    std::string value;
  };
  const std::vector<Edit>& edits() const { return edits_; }

 private:
  std::vector<Edit> edits_;
};

// Applies the edits under the file's lock in one replacement, creating the
// file when an edit writes. True when there was nothing to change; false,
// with the file unchanged, when a write would be refused by
// WriteProfileString or the file cannot be replaced.
bool ApplyProfileEdits(const std::string& file, const IniEdits& edits);

// How many times this process has read an INI file: lets tests check that an
// operation reads a file once, however many entries it looks at.
std::uint64_t IniFileReadCount();

// Holds the exclusive lock of one INI file for the life of the object; a
// missing file is created (empty) to carry it. Nested locks on the same file
// in one process are counted, not re-taken. A write made under it replaces
// the file and the lock moves to the new file, so the holder keeps excluding
// other processes across its writes. held() is false when the file cannot
// be opened; the operations then lock on their own as usual. The lock is for
// reading before a write: each write is a replacement of its own, so a
// change of several entries is one ApplyProfileEdits under the lock.
struct HeldIniLock;
class IniFileLock {
 public:
  explicit IniFileLock(const std::string& file);
  ~IniFileLock();
  IniFileLock(const IniFileLock&) = delete;
  IniFileLock& operator=(const IniFileLock&) = delete;
  bool held() const { return held_ != nullptr; }

 private:
  std::shared_ptr<HeldIniLock> held_;
};

}  // namespace platform
