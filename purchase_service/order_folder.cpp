#include "order_folder.h"

#include "platform/files.h"
#include "toolkit/settings.h"

namespace {

struct Brand {
  const char* letter;
  const char* catalogueCode;  // for FindCatalogueIni
  const char* settingsKey;    // [Settings] key in Vesk.ini
};

// The brand letter is compared exactly: "v" is no brand.
const Brand kBrands[] = {
    {"V", "VW", "VW"},     {"A", "AU", "AUDI"},   {"S", "SE", "SEAT"},
    {"C", "SK", "SKODA"},  {"P", "PO", "PORSCHE"},
};

const Brand* FindBrand(const std::string& letter) {
  const std::string wanted = letter.empty() ? "V" : letter;
  for (const Brand& brand : kBrands) {
    if (wanted == brand.letter) return &brand;
  }
  return nullptr;
}

std::string BrandIniFile(const Brand& brand) {
  std::string path;
  if (FindCatalogueIni(brand.catalogueCode, path)) return path;
  if (!ReadIniValue("Settings", brand.settingsKey, path, CurrentSettings().settingsFile)) return "";
  return path;
}

}  // namespace

bool FindOrderFolder(const std::string& brand_letter, std::string& folder) {
  folder.clear();
  const Brand* brand = FindBrand(brand_letter);
  if (brand == nullptr) return false;
  const std::string brand_ini = BrandIniFile(*brand);
  if (brand_ini.empty()) return false;
  return ReadIniValue("VARIABLE", "VZ_PATH", folder, brand_ini);
}

bool IsUsableOrderName(const std::string& name, std::size_t max_length) {
  return name.size() <= max_length && platform::IsPlainNamePart(name);
}
