#include "platform/ini.h"
#include "ascii_text.h"
#include "platform/codepage.h"
#include "platform/files.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// Lines of an INI file, read as Windows reads them.

// Blanks that Windows trims around names and values: space, TAB, the other
// C control blanks (LF, VT, FF, CR) and Ctrl-Z, the old end-of-file mark that
// files copied from DOS tools still carry.
constexpr const char* kBlanks = " \t\n\v\f\r\x1a";

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

bool IsBlankLine(std::string_view line) { return TrimBlanks(line).empty(); }

// Calls take(line) for each line of bytes, split at CR LF, a lone LF or a
// lone CR: files written by old Mac tools end lines with CR only, and a
// doubled CR before LF must not stay in a value.
template <typename Take>
void ForEachLine(std::string_view bytes, Take take) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      take(bytes.substr(start));
      return;
    }
    take(bytes.substr(start, end - start));
    start = end + ((bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1);
  }
}

// "[name]" -> name. The name ends at the line's last "]", so "[a]b]" is the
// section "a]b", as Windows reads it. A "[" without any "]" is no header.
std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  if (text.empty() || text[0] != '[') return std::nullopt;
  const std::size_t close = text.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimBlanks(text.substr(1, close - 1));
}

// Parts of the line it was parsed from.
struct KeyLine {
  std::string_view key;
  std::optional<std::string_view> value;  // trimmed, quotes still on; none for a line without "="
};

// "key = value" -> key and value. A line without "=" is a key without a
// value: it hides later lines of that name, as on Windows. Blank lines,
// headers and comment lines are none.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  if (text.empty() || text[0] == ';' || SectionName(text)) return std::nullopt;
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return KeyLine{text, std::nullopt};
  return KeyLine{TrimBlanks(text.substr(0, equals)), TrimBlanks(text.substr(equals + 1))};
}

// Lines that key lists show: a line without "=" is no entry of its own.
bool IsListedKey(const std::optional<KeyLine>& parsed) { return parsed && parsed->value; }

std::string_view WithoutEnclosingQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Where the entries of one name stand, in file order: a lookup takes the first.
struct Occurrences {
  std::size_t first = 0;
  std::vector<std::size_t> later;  // rarely any: a name seldom appears twice
};
using NameIndex = std::unordered_map<std::string, Occurrences>;

void AddOccurrence(NameIndex& index, std::string name, std::size_t at) {
  auto [entry, added] = index.try_emplace(std::move(name));
  if (added) {
    entry->second.first = at;
  } else {
    entry->second.later.push_back(at);
  }
}

// The first entry of the name is gone; the next one of that name, if any,
// is what lookups find from now on.
void DropFirstOccurrence(NameIndex& index, const std::string& name) {
  auto entry = index.find(name);
  if (entry == index.end()) return;
  Occurrences& occurrences = entry->second;
  if (occurrences.later.empty()) {
    index.erase(entry);
    return;
  }
  occurrences.first = occurrences.later.front();
  occurrences.later.erase(occurrences.later.begin());
}

std::optional<std::size_t> FirstOccurrence(const NameIndex& index, const std::string& name) {
  auto entry = index.find(name);
  if (entry == index.end()) return std::nullopt;
  return entry->second.first;
}

}  // namespace

// ---------------------------------------------------------------------------
// The text of one file: its sections as blocks of lines, with an index of
// section and key names built once, so that a lookup or an edit does not
// search the file. An edit keeps the index up to date, so a batch of N edits
// costs one pass over the file and O(N) besides.
//
// Callers pass and get ANSI texts; a file that starts with a UTF-8 byte
// order mark holds UTF-8, so names and values are converted at its edge, as
// Windows does. Only the texts looked up or written are converted: the other
// lines keep their bytes. Names are compared as the caller sees them
// (converted from the file), so a listed name is found again by that name
// even where the conversion cannot be undone: bytes that are no UTF-8 and
// letters ANSI lacks both read as "?".

struct IniLine {
  std::string text;      // without its line end
  bool removed = false;  // deleted by an edit: no longer written or found
};

// A header line and the lines below it up to the next header. The first
// block of a file has no header: it holds the lines before the first one,
// where Windows keeps keys that have none (the section "").
struct IniBlock {
  std::string header;
  bool removed = false;
  std::vector<IniLine> lines;
  NameIndex keys;  // key name (as callers spell it, upper case) -> line positions
};

struct IniText {
  bool utf8 = false;
  std::vector<IniBlock> blocks{IniBlock{}};
  NameIndex sections;  // section name (as callers spell it, upper case) -> block positions, the first block excluded

  std::string ToFile(std::string_view ansi) const {
    return utf8 ? Converted(ansi, kAnsiCodePage, kUtf8CodePage) : std::string(ansi);
  }
  std::string FromFile(std::string_view text) const {
    return utf8 ? Converted(text, kUtf8CodePage, kAnsiCodePage) : std::string(text);
  }
  // The form in which names are indexed and looked up: any letter case matches.
  std::string IndexName(std::string_view name_in_file) const { return AsciiUpper(FromFile(name_in_file)); }

 private:
  static std::string Converted(std::string_view text, unsigned from, unsigned to) {
    std::u16string wide;
    std::string out;
    if (!ToUtf16(std::string(text), from, wide) || !FromUtf16(wide, to, out)) return std::string(text);
    return out;
  }
};

namespace {

// Adds the block's header to the section index. "[]" names no section a
// caller can reach: the name "" means the lines before the first header.
void IndexSection(IniText& text, std::size_t block) {
  const std::string name = text.IndexName(*SectionName(text.blocks[block].header));
  if (!name.empty()) AddOccurrence(text.sections, name, block);
}

// Adds the line at position `at` of the block to its key index, if it is a key.
void IndexKeyLine(const IniText& text, IniBlock& block, std::size_t at) {
  const std::optional<KeyLine> parsed = ParseKeyLine(block.lines[at].text);
  if (parsed) AddOccurrence(block.keys, text.IndexName(parsed->key), at);
}

// The mark is no part of the first line: its section would be lost.
IniText ParseText(std::string bytes) {
  IniText text;
  text.utf8 = StripUtf8ByteOrderMark(bytes);
  ForEachLine(bytes, [&text](std::string_view line) {
    if (SectionName(line)) {
      text.blocks.push_back(IniBlock{std::string(line), false, {}, {}});
      IndexSection(text, text.blocks.size() - 1);
      return;
    }
    IniBlock& block = text.blocks.back();
    block.lines.push_back(IniLine{std::string(line)});
    IndexKeyLine(text, block, block.lines.size() - 1);
  });
  return text;
}

// Position of the block of the first section of that name, or none. Names
// are looked up trimmed, as they are written; "" is the part before the
// first header (block 0).
std::optional<std::size_t> FindBlock(const IniText& text, std::string_view untrimmed_section) {
  const std::string_view section = TrimBlanks(untrimmed_section);
  if (section.empty()) return 0;
  return FirstOccurrence(text.sections, AsciiUpper(section));
}

// Position of the key's first line in the block, or none.
std::optional<std::size_t> FindKeyLine(const IniBlock& block, std::string_view untrimmed_key) {
  return FirstOccurrence(block.keys, AsciiUpper(TrimBlanks(untrimmed_key)));
}

// The line of [section] key, or nullptr.
const IniLine* FindKey(const IniText& text, std::string_view section, std::string_view key) {
  const std::optional<std::size_t> block = FindBlock(text, section);
  if (!block) return nullptr;
  const std::optional<std::size_t> at = FindKeyLine(text.blocks[*block], key);
  return at ? &text.blocks[*block].lines[*at] : nullptr;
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
  const std::string line = key + "=" + value;
  std::optional<KeyLine> parsed = ParseKeyLine(line);
  return parsed && parsed->key == key;
}

// ---------------------------------------------------------------------------
// Edits on the text; each returns true when the file's lines changed. Each
// finds its place through the index, so it costs no search of the file.

// After the block's last non-blank line, so blank separator lines stay below.
// Only blank and removed lines lie behind that place, none of them indexed,
// so an insertion there moves no indexed position.
std::size_t NewKeyPosition(const IniBlock& block) {
  std::size_t at = block.lines.size();
  while (at > 0 && (block.lines[at - 1].removed || IsBlankLine(block.lines[at - 1].text))) --at;
  return at;
}

// Names and values come in the caller's encoding; only new text is converted
// for the file.
bool SetKey(IniText& text, const std::string& section, const std::string& key, const std::string& value) {
  std::optional<std::size_t> found = FindBlock(text, section);
  if (found) {
    IniBlock& block = text.blocks[*found];
    if (const std::optional<std::size_t> at = FindKeyLine(block, key)) {
      // The key keeps its spelling (its bytes); only the value changes.
      std::string& line = block.lines[*at].text;
      line = std::string(ParseKeyLine(line)->key) + "=" + text.ToFile(value);
      return true;
    }
  } else {
    // A new section goes at the end of the file.
    text.blocks.push_back(IniBlock{"[" + text.ToFile(section) + "]", false, {}, {}});
    found = text.blocks.size() - 1;
    IndexSection(text, *found);
  }
  IniBlock& block = text.blocks[*found];
  const std::size_t at = NewKeyPosition(block);
  block.lines.insert(block.lines.begin() + static_cast<std::ptrdiff_t>(at),
                     IniLine{text.ToFile(key) + "=" + text.ToFile(value)});
  IndexKeyLine(text, block, at);
  return true;
}

bool RemoveKey(IniText& text, const std::string& section, const std::string& key) {
  const std::optional<std::size_t> found = FindBlock(text, section);
  if (!found) return false;
  IniBlock& block = text.blocks[*found];
  const std::optional<std::size_t> at = FindKeyLine(block, key);
  if (!at) return false;
  block.lines[*at].removed = true;
  DropFirstOccurrence(block.keys, AsciiUpper(TrimBlanks(key)));
  return true;
}

bool HasLines(const IniBlock& block) {
  for (const IniLine& line : block.lines) {
    if (!line.removed) return true;
  }
  return false;
}

// A section goes with its header and every line up to the next header.
bool RemoveSection(IniText& text, const std::string& section) {
  const std::optional<std::size_t> found = FindBlock(text, section);
  if (!found) return false;
  IniBlock& block = text.blocks[*found];
  const bool had_lines = HasLines(block);
  block.lines.clear();
  block.keys.clear();
  if (*found == 0) return had_lines;  // the part before the first header has no header to go
  block.removed = true;
  DropFirstOccurrence(text.sections, AsciiUpper(TrimBlanks(section)));
  return true;
}

// The lines as the file holds them: CR LF line ends, the mark kept.
std::string FileBytes(const IniText& text) {
  std::string bytes = text.utf8 ? kUtf8ByteOrderMark : "";
  for (std::size_t i = 0; i < text.blocks.size(); ++i) {
    const IniBlock& block = text.blocks[i];
    if (block.removed) continue;
    if (i > 0) bytes.append(block.header).append("\r\n");
    for (const IniLine& line : block.lines) {
      if (!line.removed) bytes.append(line.text).append("\r\n");
    }
  }
  return bytes;
}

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

std::atomic<std::uint64_t> file_reads{0};

bool ReadWholeFile(const OpenFile& handle, std::string& bytes) {
  ++file_reads;
  return handle.ReadAll(bytes);
}

using SharedText = std::shared_ptr<const IniText>;

// The files read while a ProfileReadOnce lives, by the path they were read by.
struct KeptProfiles {
  int scopes = 0;               // ProfileReadOnce objects alive
  std::uint64_t writes = 0;     // writes begun by this process
  std::map<std::string, SharedText> texts;
};

std::mutex& KeptProfilesMutex() {
  static std::mutex mutex;
  return mutex;
}

KeptProfiles& Kept() {
  static KeptProfiles kept;
  return kept;
}

void ForgetKeptProfiles() {
  std::lock_guard<std::mutex> guard(KeptProfilesMutex());
  KeptProfiles& kept = Kept();
  ++kept.writes;
  kept.texts.clear();
}

// The file's text under a shared lock; a missing file is empty.
SharedText ReadText(const std::string& file) {
  OpenFile handle(file, OpenFile::Mode::kRead);
  if (!handle.ok()) return std::make_shared<const IniText>();
  if (HeldLockOf(handle) == nullptr) handle.Lock();
  std::string bytes;
  if (!ReadWholeFile(handle, bytes)) return std::make_shared<const IniText>();
  return std::make_shared<const IniText>(ParseText(std::move(bytes)));
}

// The file is read without holding the mutex (a read may wait for a lock); a
// text is kept only when no write of this process began in the meantime.
// A kept text is shared, never copied: its index serves every lookup.
SharedText LoadText(const std::string& file) {
  std::uint64_t writes_before = 0;
  {
    std::lock_guard<std::mutex> guard(KeptProfilesMutex());
    const KeptProfiles& kept = Kept();
    if (kept.scopes > 0) {
      auto it = kept.texts.find(file);
      if (it != kept.texts.end()) return it->second;
    }
    writes_before = kept.writes;
  }
  SharedText text = ReadText(file);
  std::lock_guard<std::mutex> guard(KeptProfilesMutex());
  KeptProfiles& kept = Kept();
  if (kept.scopes > 0 && kept.writes == writes_before) kept.texts[file] = text;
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
  ForgetKeptProfiles();
  OpenFile handle(file, missing == Missing::Create ? OpenFile::Mode::kCreate : OpenFile::Mode::kChange);
  if (!handle.ok()) return missing == Missing::Skip && handle.missing();
  const std::shared_ptr<HeldIniLock> held = HeldLockOf(handle);
  if (held == nullptr) {
    if (!handle.Lock()) return false;
    if (!handle.IsNamedBy(file)) return ModifyText(file, missing, edit);
  }
  std::string bytes;
  if (!ReadWholeFile(handle, bytes)) return false;
  IniText text = ParseText(std::move(bytes));
  if (!edit(text)) return true;
  if (!handle.Replace(file, FileBytes(text))) return false;
  if (held != nullptr) MoveHeldLock(held, std::move(handle));
  return true;
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key, const std::string& file,
                              std::size_t buffer_size) {
  if (buffer_size == 0) return "";
  return IniSnapshot(file).ReadString(section, key, buffer_size);
}

IniSnapshot::IniSnapshot(const std::string& file) : text_(LoadText(file)) {}

IniSnapshot::~IniSnapshot() = default;

ProfileReadOnce::ProfileReadOnce() {
  std::lock_guard<std::mutex> guard(KeptProfilesMutex());
  ++Kept().scopes;
}

ProfileReadOnce::~ProfileReadOnce() {
  std::lock_guard<std::mutex> guard(KeptProfilesMutex());
  KeptProfiles& kept = Kept();
  if (--kept.scopes == 0) kept.texts.clear();
}

std::string IniSnapshot::ReadString(const std::string& section, const std::string& key,
                                    std::size_t buffer_size) const {
  if (buffer_size == 0) return "";
  const IniLine* line = FindKey(*text_, section, key);
  if (line == nullptr) return "";
  std::string value = text_->FromFile(WithoutEnclosingQuotes(ParseKeyLine(line->text)->value.value_or("")));
  // Quotes come off before the cut, so a quoted value that exactly fits is
  // whole (one Windows implementation loses its last character there).
  if (value.size() > buffer_size - 1) value.resize(buffer_size - 1);
  return value;
}

bool ProfileKeyExists(const std::string& section, const std::string& key, const std::string& file) {
  const SharedText text = LoadText(file);
  const IniLine* line = FindKey(*text, section, key);
  return line != nullptr && IsListedKey(ParseKeyLine(line->text));
}

// A key named "" ("=v") is listed like any other: it reads like one. (The
// Windows list, names ended by NUL, cannot carry it and ends there.) A key
// hidden by an earlier line of its name without "=" is left out: a lookup of
// that name stops at the bare line and finds nothing.
std::vector<std::string> ReadProfileKeys(const std::string& section, const std::string& file) {
  const SharedText text = LoadText(file);
  std::vector<std::string> keys;
  const std::optional<std::size_t> block = FindBlock(*text, section);
  if (!block) return keys;
  std::unordered_set<std::string> bare_names;
  for (const IniLine& line : text->blocks[*block].lines) {
    const std::optional<KeyLine> parsed = line.removed ? std::nullopt : ParseKeyLine(line.text);
    if (!parsed) continue;
    std::string name = text->FromFile(parsed->key);
    if (!IsListedKey(parsed)) {
      bare_names.insert(AsciiUpper(name));
    } else if (bare_names.count(AsciiUpper(name)) == 0) {
      keys.push_back(std::move(name));
    }
  }
  return keys;
}

// Every section once: a second header of the same name adds nothing a
// reader can reach (lookups stop at the first), so listing it again would
// only make callers handle the first section twice. "[]" is left out, as
// Windows does: the name "" reads the part before the first header.
std::vector<std::string> ReadProfileSectionNames(const std::string& file) {
  const SharedText text = LoadText(file);
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 1; i < text->blocks.size(); ++i) {
    const std::string_view raw_name = *SectionName(text->blocks[i].header);
    if (text->blocks[i].removed || raw_name.empty()) continue;
    std::string name = text->FromFile(raw_name);
    if (seen.insert(AsciiUpper(name)).second) names.push_back(std::move(name));
  }
  return names;
}

std::uint64_t IniFileReadCount() { return file_reads; }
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
std::string WrittenName(const std::string& name) { return std::string(TrimBlanks(UpToLineBreak(name))); }

bool CleanWrite(const IniEdits::Edit& edit, IniEdits::Edit& clean) {
  clean = {edit.kind, WrittenName(edit.section), WrittenName(edit.key), UpToLineBreak(edit.value)};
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
