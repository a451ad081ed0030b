// The INI reader: the private-profile reads of the platform layer and the
// settings reader on top of them (variables, NEXTINI / INIMAIN chains,
// special folders, registry references), in both reader forms; and, as a
// check against lost values, two writes.
//
// Input: the settings file "main.ini", optionally followed by a form feed and
// a second file "next.ini" that main.ini can chain to (NEXTINI=next.ini).
// Every section and key the main file lists is read; then one key is
// overwritten and one added, and every other value must read as before.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ini.h"
#include "toolkit/settings.h"

namespace {

// Bounds the reads per input (each one opens, locks and reads the file), so
// that one input stays fast.
constexpr std::size_t kMaxSections = 4;
constexpr std::size_t kMaxKeys = 4;

std::string MainFile() { return fuzz::ScratchPath("main.ini"); }
std::string NextFile() { return fuzz::ScratchPath("next.ini"); }

// A registry with one key for the "~~HKEY..." references of the seeds.
constexpr const char* kRegistry =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n"
    "@=\"default text\"\r\n"
    "\"Path\"=\"registry path\"\r\n";

void CheckValueRead(const std::string& section, const std::string& key, IniReaderForm form) {
  std::string value;
  const bool found = ReadIniValue(section, key, value, MainFile(), form);
  const std::string where = "[" + section + "] " + key + " = '" + value + "'";
  FUZZ_CHECK(value.size() <= kIniValueCapacity, "value beyond its capacity: " + where);
  FUZZ_CHECK(!found || !value.empty(), "found, but empty: " + where);
}

void CheckProfileReads(const std::string& section, const std::string& key) {
  const std::string where = "[" + section + "] " + key;
  FUZZ_CHECK(platform::ProfileKeyExists(section, key, MainFile()), "a listed key is missing: " + where);
  // A small buffer cuts the value as the Windows function does.
  const std::size_t buffer_size = 1 + key.size() % 8;
  const std::string cut = platform::ReadProfileString(section, key, MainFile(), buffer_size);
  FUZZ_CHECK(cut.size() < buffer_size, "value beyond the buffer: " + where);
}

struct Entry {
  std::string section;
  std::string key;
};

// A name the writer takes as it is: names end at their first CR or LF when
// written, so such names are left out.
bool WritableName(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
}

bool SameName(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void CheckWrite(const std::string& section, const std::string& key, const std::string& value,
                const std::vector<Entry>& entries) {
  if (!WritableName(section) || !WritableName(key)) return;
  std::vector<std::string> values_before;
  for (const Entry& entry : entries) {
    values_before.push_back(platform::ReadProfileString(entry.section, entry.key, MainFile()));
  }
  const std::string where = "[" + section + "] " + key;
  FUZZ_CHECK(platform::WriteProfileString(section, key, value, MainFile()), "write failed: " + where);
  FUZZ_CHECK(platform::ReadProfileString(section, key, MainFile()) == value, "written value not read back: " + where);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (SameName(entry.section, section) && SameName(entry.key, key)) continue;
    const bool kept = platform::ProfileKeyExists(entry.section, entry.key, MainFile()) &&
                      platform::ReadProfileString(entry.section, entry.key, MainFile()) == values_before[i];
    FUZZ_CHECK(kept, "writing " + where + " changed [" + entry.section + "] " + entry.key);
  }
}

// Relative file names (NEXTINI=next.ini) resolve inside the scratch folder.
// Done at the first input, after libFuzzer has read the files it was named
// (a crash file given by a relative path, for a replay).
void WorkInScratchFolder() {
  static const bool changed = [] {
    std::filesystem::current_path(fuzz::ScratchFolder());
    return true;
  }();
  (void)changed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Special folders resolve inside the scratch folder too.
  fuzz::SetEnvironment("PROGRAMDATA", fuzz::ScratchPath("ProgramData"));
  fuzz::SetEnvironment("LOCALAPPDATA", fuzz::ScratchPath("LocalAppData"));
  fuzz::SetEnvironment("PROGRAMFILES", fuzz::ScratchPath("ProgramFiles"));
  fuzz::SetEnvironment("PROGRAMFILES(X86)", fuzz::ScratchPath("ProgramFilesX86"));
  fuzz::SetEnvironment("ZUVA_REGISTRY", fuzz::ScratchPath("registry.reg"));
  fuzz::WriteFile(fuzz::ScratchPath("registry.reg"), kRegistry);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WorkInScratchFolder();
  const std::string input = fuzz::AsText(data, size);
  // A path in the input could chain to any file of the machine (a device
  // that never ends, a pipe that never answers); names without "/" stay in
  // the scratch folder.
  if (input.find('/') != std::string::npos) return -1;
  const std::vector<std::string_view> files = fuzz::SplitInput(input, '\f', 2);
  fuzz::WriteFile(MainFile(), files[0]);
  fuzz::WriteFile(NextFile(), files.size() > 1 ? files[1] : std::string_view());

  std::vector<Entry> entries;
  std::vector<std::string> sections = platform::ReadProfileSectionNames(MainFile());
  if (sections.size() > kMaxSections) sections.resize(kMaxSections);
  for (const std::string& section : sections) {
    std::vector<std::string> keys = platform::ReadProfileKeys(section, MainFile());
    if (keys.size() > kMaxKeys) keys.resize(kMaxKeys);
    for (const std::string& key : keys) {
      CheckProfileReads(section, key);
      CheckValueRead(section, key, IniReaderForm::Full);
      CheckValueRead(section, key, IniReaderForm::Reduced);
      entries.push_back({section, key});
    }
  }
  if (!entries.empty()) CheckWrite(entries.front().section, entries.front().key, "overwritten", entries);
  CheckWrite(sections.empty() ? "Fuzz" : sections.back(), "FuzzKey", "added", entries);
  return 0;
}
