// The parts data of one catalogue, read from the plain text file that the
// catalogue's INI file names (format in README.md).
#pragma once
#include <string>
#include <vector>

namespace zuva_parts_data {

// One line "P|..." or "B|...": the number it answers and the texts of one
// matching spare part, in list order: part number, invoice text, price,
// group, stock unit, category, remark. Fields missing at the end of the line
// are missing from `fields`, so the caller's lists stay shorter.
struct PartRecord {
  char kind = 'P';  // 'P' part number, 'B' base number
  std::string number;
  std::vector<std::string> fields;
};

struct PartsCatalogue {
  std::vector<std::string> vehiclePrefixes;  // VINs that begin with one are served
  std::vector<PartRecord> records;
};

// [PARTSDATA] DataFile of the catalogue's INI file, relative to the INI
// file's folder unless absolute. Empty when missing.
std::string DataFileOf(const std::string& catalogue_ini);

// Reads the data file. False, with a message in error, when the file cannot
// be read or a line has no known form.
bool LoadPartsCatalogue(const std::string& data_file, PartsCatalogue& catalogue, std::string& error);

// The prefix that serves the VIN, or nullptr.
const std::string* ServingPrefix(const PartsCatalogue& catalogue, const std::string& vin);

// The records that answer a part number (kind 'P') or a base number (kind 'B'),
// in file order. An empty number matches nothing.
std::vector<const PartRecord*> FindParts(const PartsCatalogue& catalogue, const std::string& base_number,
                                         const std::string& part_number);

}  // namespace zuva_parts_data
