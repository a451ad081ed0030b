#include "platform/ini.h"
#include "ascii_text.h"
#include "platform/codepage.h"
#include "platform/files.h"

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

// The lines as the file holds them: CR LF line ends, the mark kept.
std::string FileBytes(const IniText& text) { return (text.utf8 ? kUtf8ByteOrderMark : "") + JoinLinesCrLf(text.lines); }

}  // namespace

// ---------------------------------------------------------------------------
// File access under the file's lock (OpenFile). IniFileLock's held locks are
// known per process by the file's identity, so operations inside one do not
// lock the file again (a second lock on a new handle would wait for
// ourselves). The identity comes from the open file: no path has to be
// resolved, and another spelling or a hard link of the file is the same file.

struct HeldIniLock {
  OpenFile file;
  FileIdentity identity;
  int count = 0;
};

namespace {

std::mutex& HeldLocksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FileIdentity, std::shared_ptr<HeldIniLock>>& HeldLocks() {
  static std::map<FileIdentity, std::shared_ptr<HeldIniLock>> locks;
  return locks;
}

// The lock this process holds on the open file, or none. Most processes
// never hold an IniFileLock: they pay no identity lookup for the question.
std::shared_ptr<HeldIniLock> HeldLockOf(const OpenFile& file) {
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  if (HeldLocks().empty()) return nullptr;
  FileIdentity identity;
  if (!file.Identity(identity)) return nullptr;
  auto it = HeldLocks().find(identity);
  return it == HeldLocks().end() ? nullptr : it->second;
}

// A held lock follows its file's replacement, which is already locked.
void MoveHeldLock(const std::shared_ptr<HeldIniLock>& held, OpenFile replacement) {
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  HeldLocks().erase(held->identity);
  replacement.Identity(held->identity);
  held->file = std::move(replacement);  // releases the old file
  HeldLocks()[held->identity] = held;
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
  OpenFile handle(file, OpenFile::Mode::kRead);
  if (!handle.ok()) return {};
  if (HeldLockOf(handle) == nullptr) handle.Lock();
  std::string bytes;
  if (!handle.ReadAll(bytes)) return {};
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

// Read-modify-write under an exclusive lock, written as one replacement.
// edit returns whether it changed the lines; unchanged files are not
// rewritten. When the file is missing and missing == Skip, nothing is
// created and the edit counts as done. A file replaced or deleted while we
// waited for its lock is opened again by its name: a write into the old one
// would be lost.
template <typename Edit>
bool ModifyText(const std::string& file, Missing missing, Edit edit) {
  ForgetKeptProfile();
  OpenFile handle(file, missing == Missing::Create ? OpenFile::Mode::kCreate : OpenFile::Mode::kChange);
  if (!handle.ok()) return missing == Missing::Skip && handle.missing();
  const std::shared_ptr<HeldIniLock> held = HeldLockOf(handle);
  if (held == nullptr) {
    if (!handle.Lock()) return false;
    if (!handle.IsNamedBy(file)) return ModifyText(file, missing, edit);
  }
  std::string bytes;
  if (!handle.ReadAll(bytes)) return false;
  IniText text = ParseText(std::move(bytes));
  if (!edit(text)) return true;
  if (!handle.Replace(file, FileBytes(text))) return false;
  if (held != nullptr) MoveHeldLock(held, std::move(handle));
  return true;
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

void IniEdits::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  edits_.push_back(Edit{Kind::kWrite, section, key, value});
}

void IniEdits::DeleteKey(const std::string& section, const std::string& key) {
  edits_.push_back(Edit{Kind::kDeleteKey, section, key, ""});
}

void IniEdits::DeleteSection(const std::string& section) {
  edits_.push_back(Edit{Kind::kDeleteSection, section, "", ""});
}

namespace {

// A write as the file will hold it: names trimmed, every text cut at its
// first line break. False for a write that would not read back.
bool CleanWrite(const IniEdits::Edit& edit, IniEdits::Edit& clean) {
  clean = {edit.kind, TrimBlanks(UpToLineBreak(edit.section)), TrimBlanks(UpToLineBreak(edit.key)),
           UpToLineBreak(edit.value)};
  return !clean.section.empty() && ReadsBackAsKey(clean.key, clean.value);
}

bool ApplyEdit(IniText& text, const IniEdits::Edit& edit) {
  switch (edit.kind) {
    case IniEdits::Kind::kWrite:
      return SetKey(text, edit.section, edit.key, edit.value);
    case IniEdits::Kind::kDeleteKey:
      return RemoveKey(text, edit.section, edit.key);
    case IniEdits::Kind::kDeleteSection:
      return RemoveSection(text, edit.section);
  }
  return false;
}

}  // namespace

bool ApplyProfileEdits(const std::string& file, const IniEdits& edits) {
  std::vector<IniEdits::Edit> clean = edits.edits();
  bool writes = false;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (clean[i].kind != IniEdits::Kind::kWrite) continue;
    if (!CleanWrite(edits.edits()[i], clean[i])) return false;
    writes = true;
  }
  if (clean.empty()) return true;
  return ModifyText(file, writes ? Missing::Create : Missing::Skip, [&](IniText& text) {
    bool changed = false;
    for (const IniEdits::Edit& edit : clean) changed = ApplyEdit(text, edit) || changed;
    return changed;
  });
}

bool WriteProfileString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
  IniEdits edits;
  edits.WriteString(section, key, value);
  return ApplyProfileEdits(file, edits);
}

bool DeleteProfileKey(const std::string& section, const std::string& key, const std::string& file) {
  IniEdits edits;
  edits.DeleteKey(section, key);
  return ApplyProfileEdits(file, edits);
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
  IniEdits edits;
  edits.DeleteSection(section);
  return ApplyProfileEdits(file, edits);
}

// Every write is on the disk when it returns.
void FlushProfile(const std::string&) {}

IniFileLock::IniFileLock(const std::string& file) {
  // The file must exist to carry the lock; an empty file reads as a missing one.
  for (;;) {
    OpenFile handle(file, OpenFile::Mode::kCreate);
    FileIdentity identity;
    if (!handle.ok() || !handle.Identity(identity)) return;
    std::lock_guard<std::mutex> guard(HeldLocksMutex());
    std::shared_ptr<HeldIniLock>& slot = HeldLocks()[identity];
    if (slot != nullptr) {  // already ours: count it
      ++slot->count;
      held_ = slot;
      return;
    }
    if (!handle.Lock()) {
      HeldLocks().erase(identity);
      return;
    }
    if (!handle.IsNamedBy(file)) {  // replaced or deleted while we waited
      HeldLocks().erase(identity);
      continue;
    }
    slot = std::make_shared<HeldIniLock>(HeldIniLock{std::move(handle), identity, 1});
    held_ = slot;
    return;
  }
}

IniFileLock::~IniFileLock() {
  if (held_ == nullptr) return;
  std::lock_guard<std::mutex> guard(HeldLocksMutex());
  if (--held_->count > 0) return;
  HeldLocks().erase(held_->identity);
  held_->file = OpenFile();  // closing releases the lock
}

}  // namespace platform
