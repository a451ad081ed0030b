// Settings: INI values with registry references and variables, the settings
// folder, the catalogue's per-brand INI file and the debug log.
//
// Texts are bytes in the ANSI code page; paths use "/". Nothing is cached:
// every read goes to the file (or the registry) again. Failures are reported
// by result (true = success), never by exceptions. (A service that
// serves one request per process may hold a platform::RegistryReadOnce, so
// that its registry lookups read the registry file once, and a
// platform::ProfileReadOnce, so that several settings of one file come from
// one read of it.)
#pragma once
#include <cstddef>
#include <string>

// INI values are at most 254 bytes, also after expansion (cut there, never longer).
constexpr std::size_t kIniValueCapacity = 254;

// Full: registry references, variables, special folders, INIMAIN then NEXTINI
// (Brisko, Dravo, Vesk). Reduced: variables and NEXTINI only (Halmo, Kolvit, Nudra).
enum class IniReaderForm { Full, Reduced };

// Reads [section] key of file into value. True when a non-empty value was found
// and fully expanded; false otherwise (missing or empty key, unresolvable
// variable, failed registry reference, a definition that refers back to
// itself). After a failed expansion value holds the text before the failing
// "%". Rules:
//  - "~~HKEY..." (full form): the value names a registry value (see
//    ReadRegistryReference); the registry text is taken without expansion.
//  - "%NAME%" is replaced by the variable's text: [VARIABLE] NAME of the same
//    file (itself expanded), else a special folder (full form: LOCALAPPDATA,
//    PROGRAMDATA, PROGRAMFILES(x86), PROGRAMFILES), else [VARIABLE] NAME in the
//    file named by [VARIABLE] INIMAIN (full form) or, without one, NEXTINI.
//    Names are cut at 63 bytes. The scan goes on at the start of the inserted
//    text, so references inside it are expanded too.
//  - "%%" is one "%" and the character after the pair is taken literally; a
//    lone "%" stays.
bool ReadIniValue(const std::string& section, const std::string& key, std::string& value,
                  const std::string& file, IniReaderForm form = IniReaderForm::Full);

// "~~ROOT~Key~Path~Name" -> the text of value Name of key "Key\Path" under the
// root key ROOT (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
// HKEY_USERS, HKEY_CURRENT_CONFIG; exact case). An empty segment ends the key
// path and names the default value, as does a trailing "~". True on success;
// false for an unknown root, an empty key path, a missing key or value. The text
// is cut at 255 bytes.
bool ReadRegistryReference(const std::string& reference, std::string& value);

// Sets [section] key = *value, or deletes the key when value is nullptr, then
// flushes. True on success.
bool WriteIniValue(const std::string& section, const std::string& key, const std::string* value,
                  const std::string& file);

// Form A: PROGRAMDATA + "/Brenlo/ZUVA TROSK Services/CONFIG" (Brisko, Halmo).
// Form B: registry "IniPath" of HKEY_LOCAL_MACHINE SOFTWARE\Brenlo\KOVUS (Dravo, Vesk).
enum class SettingsFolderForm { CommonAppData, KovusIniPath };
// True when a folder was found (it replaces folder); false leaves folder unchanged.
// Form B also fails for an empty IniPath. The folder is not tested for existence.
bool FindSettingsFolder(std::string& folder, SettingsFolderForm form);

// The catalogue's per-brand INI file: "<program folder>/zuva_<brand_code>.ini"
// in PROG1 or PROG2 (the higher [Revision] revisionNr) of the installed
// release with the highest revision in "<installation>/PROGRAM/Program.ini".
// The installation is the registry InstallationPath of SOFTWARE\Brenlo\OLMA
// for brand code "PO" (any case), else of SOFTWARE\Brenlo\ZUVA. True on success;
// false with path empty. The file itself is not tested for existence.
bool FindCatalogueIni(const std::string& brand_code, std::string& path);

// The process-wide settings of a service: settings folder, settings file,
// debug file and flag, set once at start.
struct ServiceSettings {
  std::string folder;         // without a trailing "/"
  std::string settingsFile;  // folder + "/" + e.g. "Vesk.ini"
  std::string debugFile;     // folder + "/" + e.g. "Vesk.dbg"; "" = no debug log
  int debug = 0;              // first character of [Settings] Debug minus '0'
  bool stampEntries = false; // each entry followed by "Log started at : <local time>" (Halmo)
};
// The program's folder, replaced by the folder the form finds; then the file
// names and the debug flag (read with the reader form given). Installs the
// result as the process's settings and returns them.
const ServiceSettings& InitServiceSettings(SettingsFolderForm form, const std::string& settings_name,
                                           const std::string& debug_name,
                                           IniReaderForm reader = IniReaderForm::Full);
// [Settings] Debug of the file: its first character minus '0'; 0 when missing or empty.
int ReadDebugFlag(const std::string& settings_file, IniReaderForm reader = IniReaderForm::Full);
// Installs settings found some other way (and test settings).
void InstallServiceSettings(const ServiceSettings& settings);
const ServiceSettings& CurrentSettings();

// Where new files for a folder that another system reads (the ordering
// system's order and import folders) are made before they get their names
// there: the settings folder, so that no staging name ever appears in that
// folder; "" (the folder itself, with a debug-log line) only when the
// settings folder lies on another file system.
std::string StagingFolderFor(const std::string& shared_folder);

// Appends text and a line break to the debug file, every line break (also
// inside the text) written as CR LF; the file is emptied first when it is
// longer than 9999999 bytes. Failures are never reported: the line is skipped.
// WriteDebugLog uses the process's debug file; nothing happens while it is "".
// With stampEntries set it adds the time line to the same record.
void WriteDebugLog(const std::string& text);
void WriteDebugLogTo(const std::string& debug_file, const std::string& text);
