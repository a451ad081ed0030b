// The registry-file reader: the input is the registry file (ZUVA_REGISTRY).
// The keys and value names the input mentions are looked up, directly and as
// "~~HKEY..." references of the settings reader, besides the service's own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry.h"
#include "toolkit/settings.h"

namespace {

constexpr std::size_t kRegistryTextCapacity = 255;
// Bounds the lookups per input (every lookup reads the whole file).
constexpr std::size_t kMaxNames = 4;

struct Names {
  std::vector<std::string> keyPaths;    // "HKEY_...\\Key\\Path", as the section lines give them
  std::vector<std::string> valueNames;  // "" stands for the default value
};

// The text after an opening character up to the closing one (or the line end).
std::string Enclosed(const std::string& line, char close) {
  const std::size_t end = line.find(close, 1);
  return line.substr(1, (end == std::string::npos ? line.size() : end) - 1);
}

// Section and value names as they stand in the file, the first few of each.
Names NamesIn(const std::string& text) {
  Names names{{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenlo\\KOVUS"}, {"", "IniPath"}};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[' && names.keyPaths.size() < kMaxNames) names.keyPaths.push_back(Enclosed(line, ']'));
    if (line[0] == '"' && names.valueNames.size() < kMaxNames) names.valueNames.push_back(Enclosed(line, '"'));
  }
  return names;
}

// "~~ROOT~Key~Path~Name" for the settings reader.
std::string ReferenceTo(const std::string& root, const std::string& key_path, const std::string& value_name) {
  std::string reference = "~~" + root + "~" + key_path + "~" + value_name;
  for (std::size_t i = 2; i < reference.size(); ++i) {
    if (reference[i] == '\\') reference[i] = '~';
  }
  return reference;
}

void LookUp(const std::string& full_path, const std::string& value_name) {
  const std::size_t cut = full_path.find('\\');
  const std::string root = full_path.substr(0, cut);
  const std::string key_path = cut == std::string::npos ? "" : full_path.substr(cut + 1);

  std::string text;
  const bool found = platform::ReadRegistryText(root, key_path, value_name, text);
  const std::string where = full_path + " '" + value_name + "'";
  FUZZ_CHECK(text.size() <= kRegistryTextCapacity, "text beyond its capacity: " + where);
  FUZZ_CHECK(found || text.empty(), "a missing value reads as text: " + where);

  std::string referenced;
  ReadRegistryReference(ReferenceTo(root, key_path, value_name), referenced);
  FUZZ_CHECK(referenced.size() <= kRegistryTextCapacity, "reference text beyond its capacity: " + where);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetEnvironment("ZUVA_REGISTRY", fuzz::ScratchPath("registry.reg"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::AsText(data, size);
  fuzz::WriteFile(fuzz::ScratchPath("registry.reg"), text);
  const Names names = NamesIn(text);
  for (const std::string& key_path : names.keyPaths) {
    for (const std::string& value_name : names.valueNames) LookUp(key_path, value_name);
  }
  return 0;
}
