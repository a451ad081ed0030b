// Settings: INI values with registry references and variables, the settings
// folder, the catalogue's per-brand INI file and the debug log.
#include "toolkit/settings.h"

#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "toolkit/debug_log.h"
#include "toolkit/text.h"

namespace {

// The private-profile read buffer: 254 bytes of value and the NUL.
constexpr std::size_t kProfileBufferSize = kIniValueCapacity + 1;
constexpr std::size_t kVariableNameCapacity = 63;
constexpr std::size_t kRegistryTextCapacity = 255;
constexpr std::size_t kRevisionCapacity = 11;
constexpr std::uint64_t kDebugLogLimit = 9999999;

constexpr const char* kVariableSection = "VARIABLE";
constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";

void CutTo(std::string& text, std::size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
}

// ---------------------------------------------------------------------------
// Variable expansion.
//
// A definition that refers back to itself (directly, through other variables,
// INIMAIN or NEXTINI) would expand for ever. Every definition being expanded is
// therefore recorded by (file, section, key); meeting one again fails the read.
// Text inserted into a value is rescanned, so each inserted stretch remembers
// which definition it came from: a reference found wholly inside it is part of that
// definition's expansion too.

struct DefinitionKey {
  std::string file;     // "" for a special folder
  std::string section;  // "" for a special folder
  std::string key;

  bool operator==(const DefinitionKey& other) const {
    return file == other.file && EqualNoCase(section, other.section) && EqualNoCase(key, other.key);
  }
};
using ExpansionChain = std::vector<DefinitionKey>;

// kMissing: nothing usable was found (the caller may try elsewhere);
// kLoop: a definition refers back to itself (the whole read fails).
enum class ReadStatus { kFound, kMissing, kLoop };

bool InChain(const ExpansionChain& chain, const DefinitionKey& key) {
  for (const DefinitionKey& entry : chain) {
    if (entry == key) return true;
  }
  return false;
}

// A stretch [start, end) of the value that came from one definition.
struct InsertedText {
  std::size_t start;
  std::size_t end;
  DefinitionKey from;
};

ReadStatus ReadValue(const std::string& section, const std::string& key, std::string& value,
                     const std::string& file, IniReaderForm form, const ExpansionChain& chain);

// The definitions that the reference value[first, last] is part of: those
// whose inserted text holds it whole. A reference that only begins inside an
// inserted text takes its name or closing "%" from the text around it, so it
// is no reference of that definition to itself (and consumes text that was
// there before, which cannot go on for ever).
ExpansionChain ChainAt(const ExpansionChain& outer, const std::vector<InsertedText>& inserted, std::size_t first,
                       std::size_t last) {
  ExpansionChain chain = outer;
  for (const InsertedText& stretch : inserted) {
    if (stretch.start <= first && last < stretch.end) chain.push_back(stretch.from);
  }
  return chain;
}

// Replaces value[a, b) by text and moves the recorded stretches with it. A
// stretch that holds position a also holds the new text.
void ReplaceSpan(std::string& value, std::vector<InsertedText>& inserted, std::size_t a, std::size_t b,
                 const std::string& text) {
  value.replace(a, b - a, text);
  const std::size_t new_end = a + text.size();
  std::vector<InsertedText> moved;
  for (InsertedText stretch : inserted) {
    const std::size_t shifted_end = stretch.end >= b ? stretch.end - b + new_end : new_end;
    if (stretch.end <= a) {
      // Entirely before the change.
    } else if (stretch.start >= b) {
      stretch.start = stretch.start - b + new_end;
      stretch.end = stretch.end - b + new_end;
    } else if (stretch.start <= a) {
      stretch.end = shifted_end;
    } else {
      stretch.start = new_end;
      stretch.end = shifted_end;
    }
    if (stretch.start < stretch.end) moved.push_back(stretch);
  }
  inserted = std::move(moved);
}

void CutValue(std::string& value, std::vector<InsertedText>& inserted) {
  if (value.size() <= kIniValueCapacity) return;
  value.resize(kIniValueCapacity);
  for (InsertedText& stretch : inserted) {
    if (stretch.end > value.size()) stretch.end = value.size();
    if (stretch.start > stretch.end) stretch.start = stretch.end;
  }
}

struct SpecialFolderName {
  const char* name;
  platform::SpecialFolder folder;
};
constexpr SpecialFolderName kSpecialFolders[] = {
    {"LOCALAPPDATA", platform::SpecialFolder::LocalAppData},
    {"PROGRAMDATA", platform::SpecialFolder::ProgramData},
    {"PROGRAMFILES(x86)", platform::SpecialFolder::ProgramFilesX86},
    {"PROGRAMFILES", platform::SpecialFolder::ProgramFiles},
};

const SpecialFolderName* FindSpecialFolder(const std::string& name) {
  for (const SpecialFolderName& entry : kSpecialFolders) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// The file in whose [VARIABLE] section a variable missing here is looked up:
// INIMAIN (full form only), else NEXTINI.
ReadStatus ReadChainedFile(const std::string& file, IniReaderForm form, const ExpansionChain& chain,
                           std::string& chained) {
  if (form == IniReaderForm::Full) {
    ReadStatus status = ReadValue(kVariableSection, "INIMAIN", chained, file, form, chain);
    if (status != ReadStatus::kMissing) return status;
  }
  return ReadValue(kVariableSection, "NEXTINI", chained, file, form, chain);
}

// The text of variable `name` referred to in `file`, and where it came from.
ReadStatus LookUpVariable(const std::string& name, const std::string& file, IniReaderForm form,
                          const ExpansionChain& chain, std::string& text, DefinitionKey& from) {
  ReadStatus status = ReadValue(kVariableSection, name, text, file, form, chain);
  if (status != ReadStatus::kMissing) {
    from = {file, kVariableSection, name};
    return status;
  }
  if (form == IniReaderForm::Full) {
    if (const SpecialFolderName* special = FindSpecialFolder(name)) {
      from = {"", "", name};
      if (InChain(chain, from)) return ReadStatus::kLoop;
      if (platform::GetSpecialFolder(special->folder, text) && !text.empty()) return ReadStatus::kFound;
    }
  }
  std::string chained;
  status = ReadChainedFile(file, form, chain, chained);
  if (status != ReadStatus::kFound) return status;
  from = {chained, kVariableSection, name};
  return ReadValue(kVariableSection, name, text, chained, form, chain);
}

// Expands the variables of a value read from `file`; the scan goes on at the
// start of each inserted text, so references inside it are expanded as well.
ReadStatus ExpandVariables(std::string& value, const std::string& file, IniReaderForm form,
                           const ExpansionChain& chain) {
  std::vector<InsertedText> inserted;
  std::size_t scan = 0;
  for (;;) {
    const std::size_t first = value.find('%', scan);
    if (first == std::string::npos) return ReadStatus::kFound;
    const std::size_t second = value.find('%', first + 1);
    if (second == std::string::npos) return ReadStatus::kFound;
    if (second == first + 1) {
      // "%%" is one "%"; the character after the pair is taken literally.
      ReplaceSpan(value, inserted, first, second + 1, "%");
      scan = first + 2;
      continue;
    }
    std::string name = value.substr(first + 1, second - first - 1);
    CutTo(name, kVariableNameCapacity);
    std::string text;
    DefinitionKey from;
    const ReadStatus status = LookUpVariable(name, file, form, ChainAt(chain, inserted, first, second), text, from);
    if (status != ReadStatus::kFound) {
      value.resize(first);
      return status;
    }
    ReplaceSpan(value, inserted, first, second + 1, text);
    inserted.push_back({first, first + text.size(), from});
    CutValue(value, inserted);
    scan = first;
  }
}

bool IsRegistryReference(const std::string& value) {
  return value.size() >= 6 && value.compare(0, 6, "~~HKEY") == 0;
}

ReadStatus ReadValue(const std::string& section, const std::string& key, std::string& value,
                     const std::string& file, IniReaderForm form, const ExpansionChain& chain) {
  value.clear();
  DefinitionKey self{file, section, key};
  if (InChain(chain, self)) return ReadStatus::kLoop;
  value = platform::ReadProfileString(section, key, file, kProfileBufferSize);
  CutTo(value, kIniValueCapacity);
  if (value.empty()) return ReadStatus::kMissing;
  if (form == IniReaderForm::Full && IsRegistryReference(value)) {
    std::string text;
    if (!ReadRegistryReference(value, text)) {
      value.clear();
      return ReadStatus::kMissing;
    }
    value = text;
    CutTo(value, kIniValueCapacity);
    return ReadStatus::kFound;
  }
  ExpansionChain inner = chain;
  inner.push_back(std::move(self));
  return ExpandVariables(value, file, form, inner);
}

// ---------------------------------------------------------------------------
// Registry references and registry values.

constexpr const char* kRootKeyNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                         "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

bool IsRootKeyName(const std::string& name) {
  for (const char* root : kRootKeyNames) {
    if (name == root) return true;
  }
  return false;
}

bool ReadRegistryValue(const std::string& root, const std::string& key_path, const std::string& value_name,
                       std::string& value) {
  std::string text;
  if (!platform::ReadRegistryText(root, key_path, value_name, text)) return false;
  CutTo(text, kRegistryTextCapacity);
  value = text;
  return true;
}

// ---------------------------------------------------------------------------
// The catalogue installation.

long long RevisionNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

std::string ReadRevisionText(const platform::IniSnapshot& ini, const std::string& section, const std::string& key) {
  return ini.ReadString(section, key, kRevisionCapacity + 1);
}

// The version folder of the installed release with the highest revision; "" when none.
// The release list is read once: every section of it lies in the one file.
std::string ChooseRelease(const std::string& program_ini) {
  const platform::IniSnapshot ini(program_ini);
  std::string chosen;
  long long best = 0;
  for (int n = 1;; ++n) {
    const std::string section = "RELEASE" + std::to_string(n);
    const std::string version = ini.ReadString(section, "version", kProfileBufferSize);
    if (version.empty()) break;
    const std::string main_part = ReadRevisionText(ini, section, "revisionMainNr");
    const std::string minor_part = ReadRevisionText(ini, section, "revisionNr");
    if (main_part.empty() || minor_part.empty()) continue;
    const long long number = RevisionNumber(main_part + minor_part);
    if (number > best) {
      best = number;
      chosen = version;
    }
    if (n >= 20) break;
  }
  return chosen;
}

long long ProgramFolderRevision(const std::string& folder) {
  const platform::IniSnapshot ini(platform::JoinPath(folder, "Revision.ini"));
  const std::string revision = ReadRevisionText(ini, "Revision", "revisionNr");
  return RevisionNumber(revision);
}

std::string ConvertLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

ServiceSettings& ProcessSettings() {
  static ServiceSettings settings;
  return settings;
}

}  // namespace

bool ReadIniValue(const std::string& section, const std::string& key, std::string& value, const std::string& file,
                  IniReaderForm form) {
  return ReadValue(section, key, value, file, form, {}) == ReadStatus::kFound;
}

bool ReadRegistryReference(const std::string& reference, std::string& value) {
  if (reference.compare(0, 2, "~~") != 0) return false;
  const std::size_t root_end = reference.find('~', 2);
  if (root_end == std::string::npos) return false;
  const std::string root = reference.substr(2, root_end - 2);
  if (!IsRootKeyName(root)) return false;

  std::vector<std::string> segments;
  std::size_t start = root_end + 1;
  for (;;) {
    const std::size_t end = reference.find('~', start);
    segments.push_back(reference.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string key_path;
  std::string value_name = segments.back();
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].empty()) {
      // An empty segment ends the path; the key's default value is meant.
      value_name.clear();
      break;
    }
    if (!key_path.empty()) key_path += '\\';
    key_path += segments[i];
  }
  if (key_path.empty()) return false;
  return ReadRegistryValue(root, key_path, value_name, value);
}

bool WriteIniValue(const std::string& section, const std::string& key, const std::string* value,
                   const std::string& file) {
  const bool written = value != nullptr ? platform::WriteProfileString(section, key, *value, file)
                                        : platform::DeleteProfileKey(section, key, file);
  platform::FlushProfile(file);
  return written;
}

bool FindSettingsFolder(std::string& folder, SettingsFolderForm form) {
  std::string found;
  if (form == SettingsFolderForm::CommonAppData) {
    if (!platform::GetSpecialFolder(platform::SpecialFolder::ProgramData, found) || found.empty()) return false;
    found += "/Brenlo/ZUVA TROSK Services/CONFIG";
  } else {
    // An empty IniPath names no folder: the service stays in its own.
    if (!ReadRegistryValue(kLocalMachine, "SOFTWARE\\Brenlo\\KOVUS", "IniPath", found) || found.empty()) return false;
  }
  folder = found;
  return true;
}

bool FindCatalogueIni(const std::string& brand_code, std::string& path) {
  path.clear();
  const std::string key = EqualNoCase(brand_code, "PO") ? "SOFTWARE\\Brenlo\\OLMA" : "SOFTWARE\\Brenlo\\ZUVA";
  std::string installation;
  if (!ReadRegistryValue(kLocalMachine, key, "InstallationPath", installation)) return false;

  const std::string program = platform::JoinPath(installation, "PROGRAM");
  const std::string version = ChooseRelease(platform::JoinPath(program, "Program.ini"));
  if (version.empty()) return false;

  const std::string release = platform::JoinPath(program, version);
  const std::string prog1 = platform::JoinPath(release, "PROG1");
  const std::string prog2 = platform::JoinPath(release, "PROG2");
  const std::string& chosen = ProgramFolderRevision(prog2) > ProgramFolderRevision(prog1) ? prog2 : prog1;
  path = platform::JoinPath(chosen, "zuva_" + brand_code + ".ini");
  return true;
}

const ServiceSettings& InitServiceSettings(SettingsFolderForm form, const std::string& settings_name,
                                           const std::string& debug_name, IniReaderForm reader) {
  ServiceSettings settings;
  settings.folder = platform::ProgramFolder();
  FindSettingsFolder(settings.folder, form);
  settings.settingsFile = platform::JoinPath(settings.folder, settings_name);
  settings.debugFile = platform::JoinPath(settings.folder, debug_name);
  settings.debug = ReadDebugFlag(settings.settingsFile, reader);
  InstallServiceSettings(settings);
  return CurrentSettings();
}

int ReadDebugFlag(const std::string& settings_file, IniReaderForm reader) {
  std::string value;
  if (!ReadIniValue("Settings", "Debug", value, settings_file, reader) || value.empty()) return 0;
  return static_cast<unsigned char>(value[0]) - '0';
}

void InstallServiceSettings(const ServiceSettings& settings) { ProcessSettings() = settings; }

const ServiceSettings& CurrentSettings() { return ProcessSettings(); }

std::string StagingFolderFor(const std::string& shared_folder) {
  const std::string& settings_folder = CurrentSettings().folder;
  if (platform::OnOneFileSystem(settings_folder, shared_folder)) return settings_folder;
  DebugLogLine("Staging in " + shared_folder + ": the settings folder is on another file system");
  return "";
}

void WriteDebugLog(const std::string& text) {
  if (!CurrentSettings().stampEntries) {
    WriteDebugLogTo(CurrentSettings().debugFile, text);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::string stamp = std::asctime(std::localtime(&now));
  if (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  WriteDebugLogTo(CurrentSettings().debugFile, text + "\nLog started at : " + stamp);
}

void WriteDebugLogTo(const std::string& debug_file, const std::string& text) {
  if (debug_file.empty()) return;
  std::uint64_t size = 0;
  if (platform::GetFileSize(debug_file, size) && size > kDebugLogLimit) {
    if (!platform::ReplaceFileContent(debug_file, "")) return;
  }
  // One append per record, so that concurrent processes do not interleave lines.
  platform::AppendToFile(debug_file, ConvertLineBreaks(text) + "\r\n");
}
