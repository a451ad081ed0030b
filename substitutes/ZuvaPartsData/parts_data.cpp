#include "parts_data.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/folders.h"

namespace zuva_parts_data {
namespace {

constexpr std::size_t kRecordFields = 7;  // part number ... remark

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

void StripLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The library reads only this one value, so a few lines of INI reading
// (sections and keys without regard to case, one pair of quotes stripped)
// serve better than a dependency on the services' own code.
std::string ReadIniText(const std::string& file, const std::string& section, const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool in_section = false;
  while (std::getline(in, line)) {
    StripLineEnd(line);
    const std::string trimmed = Trim(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const auto close = trimmed.find(']');
      in_section = close != std::string::npos && EqualsIgnoringCase(Trim(trimmed.substr(1, close - 1)), section);
      continue;
    }
    const auto equals = trimmed.find('=');
    if (!in_section || equals == std::string::npos || !EqualsIgnoringCase(Trim(trimmed.substr(0, equals)), key)) {
      continue;
    }
    std::string value = Trim(trimmed.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto bar = line.find('|', start);
    fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

bool ReadVehicles(const std::string& line, PartsCatalogue& catalogue) {
  std::istringstream words(line.substr(std::string("VEHICLES").size()));
  std::string prefix;
  while (words >> prefix) catalogue.vehiclePrefixes.push_back(prefix);
  return true;
}

bool ReadRecord(const std::string& line, PartsCatalogue& catalogue) {
  std::vector<std::string> fields = SplitFields(line);
  if (fields.size() < 2 || fields.size() > 2 + kRecordFields || fields[1].empty()) return false;
  PartRecord record;
  record.kind = fields[0][0];
  record.number = fields[1];
  record.fields.assign(fields.begin() + 2, fields.end());
  catalogue.records.push_back(std::move(record));
  return true;
}

bool ReadLine(const std::string& line, PartsCatalogue& catalogue) {
  if (Trim(line).empty() || line.front() == '#') return true;
  if (line.rfind("VEHICLES", 0) == 0) return ReadVehicles(line, catalogue);
  if (line.rfind("P|", 0) == 0 || line.rfind("B|", 0) == 0) return ReadRecord(line, catalogue);
  return false;
}

}  // namespace

std::string DataFileOf(const std::string& catalogue_ini) {
  const std::string name = ReadIniText(catalogue_ini, "PARTSDATA", "DataFile");
  if (name.empty() || platform::IsAbsolutePath(name)) return name;
  return FolderOf(catalogue_ini) + name;
}

bool LoadPartsCatalogue(const std::string& data_file, PartsCatalogue& catalogue, std::string& error) {
  std::ifstream in(data_file, std::ios::binary);
  if (!in) {
    error = "cannot read " + data_file;
    return false;
  }
  catalogue = PartsCatalogue();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    StripLineEnd(line);
    if (!ReadLine(line, catalogue)) {
      error = data_file + " line " + std::to_string(number) + ": unknown form";
      return false;
    }
  }
  return true;
}

const std::string* ServingPrefix(const PartsCatalogue& catalogue, const std::string& vin) {
  for (const std::string& prefix : catalogue.vehiclePrefixes) {
    if (vin.rfind(prefix, 0) == 0) return &prefix;
  }
  return nullptr;
}

std::vector<const PartRecord*> FindParts(const PartsCatalogue& catalogue, const std::string& base_number,
                                         const std::string& part_number) {
  const char kind = part_number.empty() ? 'B' : 'P';
  const std::string& number = part_number.empty() ? base_number : part_number;
  std::vector<const PartRecord*> found;
  if (number.empty()) return found;
  for (const PartRecord& record : catalogue.records) {
    if (record.kind == kind && record.number == number) found.push_back(&record);
  }
  return found;
}

}  // namespace zuva_parts_data
