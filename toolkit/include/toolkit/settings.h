// Settings: INI values with registry references and variables, the settings
// folder, the catalogue's per-brand INI file and the debug log.
#pragma once
#include <string>

// Values are at most 254 bytes (cut there, never longer).
constexpr std::size_t kIniValueCapacity = 254;

enum class IniReaderForm { Full, Reduced };

// 1 when a value was found and fully expanded, 0 otherwise.
// Full form: registry references, variables, special folders, INIMAIN and NEXTINI.
// Reduced form: variables and NEXTINI only.
int ReadIniValue(const std::string& section, const std::string& key, std::string& value,
                 const std::string& file, IniReaderForm form = IniReaderForm::Full);
// "~~HKEY_LOCAL_MACHINE~SOFTWARE~X~Name" -> the registry text. 1 on success.
int ReadRegistryReference(const std::string& reference, std::string& value);
// value == nullptr deletes the key. Non-zero on success.
int WriteIniValue(const std::string& section, const std::string& key, const std::string* value,
                  const std::string& file);

// Form A: PROGRAMDATA + "/Brenlo/ZUVA TROSK Services/CONFIG" (Brisko, Halmo).
// Form B: registry "IniPath" of SOFTWARE\Brenlo\KOVUS (Dravo, Vesk).
enum class SettingsFolderForm { CommonAppData, KovusIniPath };
// 1 when a folder other than the program's own was found; folder is unchanged otherwise.
int FindSettingsFolder(std::string& folder, SettingsFolderForm form);

// The catalogue's per-brand INI file ("zuva_VW.ini" in the chosen program folder).
int FindCatalogueIni(const std::string& brand_code, std::string& path);

// The process-wide settings of a service: settings folder, settings file,
// debug file and flag, set once at start.
struct ServiceSettings {
  std::string folder;         // without a trailing "/"
  std::string settings_file;  // folder + "/" + e.g. "Vesk.ini"
  std::string debug_file;     // folder + "/" + e.g. "Vesk.dbg"
  int debug = 0;              // first character of [Settings] Debug minus '0'
};
// Program folder, replaced by the folder the form finds; then the file names
// and the debug flag. Installs the result as the process's settings.
const ServiceSettings& InitServiceSettings(SettingsFolderForm form, const std::string& settings_name,
                                           const std::string& debug_name);
const ServiceSettings& CurrentSettings();

// Appends text and a line break (CR LF, also inside the text) to the debug
// file; empties the file first when it is longer than 9999999 bytes.
void WriteDebugLog(const std::string& text);
void WriteDebugLogTo(const std::string& debug_file, const std::string& text);
