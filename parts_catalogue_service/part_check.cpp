// GetEntry: answers a list of part numbers for one vehicle from the
// catalogue's parts-data library, filling the request document in place.
#include "part_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "parts_request.h"
#include "platform/dynlib.h"
#include "toolkit/debug_log.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"
#include "zuva_parts_data.h"

namespace {

// Capacities of the values taken from the request, the catalogue and the
// library. Longer values are cut; paths are refused instead, since a cut path
// names another file.
constexpr std::size_t kVinCapacity = 17;
constexpr std::size_t kCatalogueCodeCapacity = 9;
constexpr std::size_t kItemIdCapacity = 76;
constexpr std::size_t kTypeCapacity = 49;
constexpr std::size_t kSearchTextCapacity = 19;
constexpr std::size_t kCatalogueValueCapacity = 19;
constexpr std::size_t kPathCapacity = 255;
constexpr std::size_t kPriceCapacity = 49;

const char kLibraryName[] = "ZuvaPartsData.dll";

struct Brand {
  const char* catalogueCode;  // as the request names it
  const char* brandCode;      // for the catalogue discovery
  const char* fallbackKey;    // [Settings] key of DravoInfo.ini
};
// Also the order in which they are tried when the request names none.
constexpr Brand kBrands[] = {
    {"VW", "VW", "VW"}, {"AUDI", "AU", "AUDI"}, {"SEAT", "SE", "SEAT"}, {"SKODA", "SK", "SKODA"}};

// ---------------------------------------------------------------- text helpers

std::string CutAt(std::string text, std::size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
  return text;
}

std::string Escaped(std::string text) {
  EscapeXmlText(text);
  return text;
}

// Attribute values as the request readers take them: raw, "" when absent.
std::string AttributeOf(const CNode& node, const char* name) {
  std::string value;
  OwnCZuvaXml::FindAttributeValue(name, node.attributes, value);
  return value;
}

// An INI value, or "" when it is missing or cannot be expanded.
std::string IniValue(const char* section, const char* key, const std::string& file) {
  std::string value;
  if (!ReadIniValue(section, key, value, file)) value.clear();
  return value;
}

// ---------------------------------------------------------- library boundary

// The vehicle as the library sees it: the VIN at the start of a zero-filled
// buffer, which the library may extend with data of its own.
class VehicleBuffer {
 public:
  void Fill(const std::string& vin) {
    bytes_.fill('\0');
    std::memcpy(bytes_.data(), vin.data(), std::min(vin.size(), kVinCapacity));
  }
  char* data() { return bytes_.data(); }

 private:
  std::array<char, ZUVA_VEHICLE_BUFFER_SIZE> bytes_{};
};

struct TextList : ZuvaTextList {
  TextList() : ZuvaTextList{&Add} {}
  static void Add(ZuvaTextList* self, const char* text) {
    static_cast<TextList*>(self)->texts.emplace_back(text != nullptr ? text : "");
  }
  // Entries the library left out read as empty.
  std::string At(std::size_t k) const { return k < texts.size() ? texts[k] : std::string(); }
  std::vector<std::string> texts;
};

struct ResultLists {
  TextList partNumbers, invoiceTexts, prices, groups, stocks, categories, remarks;
};

// The catalogue chosen for the request: its settings, its values and the
// loaded library.
struct Catalogue {
  std::string ini;       // catalogue settings file
  std::string userIni;  // where the VAT rate is looked up first
  std::string currency, vatName, vatRate, language;
  platform::DynamicLibrary library;
  InitDataBaseFunction initDataBase = nullptr;
  GetEpisTypeFunction getEpisType = nullptr;
  GetTnrInfoFunction getTnrInfo = nullptr;
};

template <typename Function>
bool LookUp(const platform::DynamicLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.Symbol(name));
  return function != nullptr;
}

// Sends the error of the first missing function.
bool LookUpFunctions(Catalogue& catalogue) {
  if (!LookUp(catalogue.library, "InitDataBase", catalogue.initDataBase)) {
    SendPartsError(PartsError::InitDataBaseMissing, "0");
    return false;
  }
  if (!LookUp(catalogue.library, "GetEpisType", catalogue.getEpisType)) {
    SendPartsError(PartsError::GetEpisTypeMissing, "0");
    return false;
  }
  if (!LookUp(catalogue.library, "GetTnrInfo", catalogue.getTnrInfo)) {
    SendPartsError(PartsError::GetTnrInfoMissing, "0");
    return false;
  }
  return true;
}

// ---------------------------------------------------------- catalogue choice

const Brand* BrandOf(const std::string& catalogue_code) {
  for (const Brand& brand : kBrands) {
    if (catalogue_code == brand.catalogueCode) return &brand;
  }
  return nullptr;
}

// The catalogue's own INI file, else the path in DravoInfo.ini; "" when neither.
std::string CatalogueIniOf(const Brand& brand) {
  std::string path;
  if (!FindCatalogueIni(brand.brandCode, path)) path.clear();
  if (path.empty()) path = IniValue("Settings", brand.fallbackKey, CurrentSettings().settingsFile);
  return path.size() > kPathCapacity ? "" : path;
}

std::string UserSettingsFile(const std::string& ini) {
  const std::string folder = IniValue("VARIABLE", "INI_PATH", ini);
  const std::string name = IniValue("VARIABLE", "INIUSER", ini);
  const std::string joined = folder + name;
  if (folder.empty() || name.empty() || joined.size() > kPathCapacity) return ini;
  return joined;
}

// Sends the error of the first missing value.
bool ReadCatalogueValues(Catalogue& catalogue) {
  catalogue.currency = CutAt(IniValue("KONFIGURATION", "waehrung", catalogue.ini), kCatalogueValueCapacity);
  if (catalogue.currency.empty()) {
    SendPartsError(PartsError::IniMissingCurrency, "0");
    return false;
  }
  catalogue.vatName = CutAt(IniValue("KONFIGURATION", "mwst_name", catalogue.ini), kCatalogueValueCapacity);
  if (catalogue.vatName.empty()) {
    SendPartsError(PartsError::IniMissingVatName, "0");
    return false;
  }
  std::string rate = IniValue("KONFIGURATION", "mwst_values", catalogue.userIni);
  if (rate.empty()) rate = IniValue("KONFIGURATION", "mwst_values", catalogue.ini);
  catalogue.vatRate = CutAt(rate, kCatalogueValueCapacity);
  if (catalogue.vatRate.empty()) {
    SendPartsError(PartsError::IniMissingVatRate, "0");
    return false;
  }
  catalogue.language = LanguageCode(IniValue("KONFIGURATION", "language", catalogue.ini));
  return true;
}

enum class Attempt { Identified, NotIdentified, Failed };  // Failed: an error reply went out

// Loads the library for one catalogue and asks it for the vehicle. The library
// stays loaded only when the vehicle was identified.
Attempt TryCatalogue(const std::string& ini, int last_attempt, VehicleBuffer& vehicle, Catalogue& catalogue) {
  catalogue.ini = ini;
  catalogue.userIni = UserSettingsFile(ini);
  DebugLogLine(catalogue.userIni);
  if (!catalogue.library.Load(kLibraryName)) {
    SendPartsError(PartsError::LibraryMissing, "0");
    return Attempt::Failed;
  }
  if (!LookUpFunctions(catalogue) || !ReadCatalogueValues(catalogue)) {
    catalogue.library.Unload();
    return Attempt::Failed;
  }
  const ServiceSettings& settings = CurrentSettings();
  const bool identified =
      catalogue.initDataBase(ini.c_str(), settings.debug, settings.debugFile.c_str()) != 0 &&
      catalogue.getEpisType(vehicle.data(), ini.c_str(), last_attempt) != 0;
  if (identified) return Attempt::Identified;
  catalogue.library.Unload();
  return Attempt::NotIdentified;
}

enum class Selection { Ready, NotFound, Failed };

Selection SelectNamedCatalogue(const std::string& catalogue_code, VehicleBuffer& vehicle, Catalogue& catalogue) {
  const Brand* brand = BrandOf(catalogue_code);
  const std::string ini = brand != nullptr ? CatalogueIniOf(*brand) : "";
  if (ini.empty()) {
    SendPartsError(PartsError::IniMissingInifile, "0");
    return Selection::Failed;
  }
  switch (TryCatalogue(ini, 1, vehicle, catalogue)) {
    case Attempt::Identified: return Selection::Ready;
    case Attempt::NotIdentified: return Selection::NotFound;
    case Attempt::Failed: break;
  }
  return Selection::Failed;
}

Selection SelectServingCatalogue(VehicleBuffer& vehicle, Catalogue& catalogue) {
  const std::size_t brand_count = std::size(kBrands);
  for (std::size_t b = 0; b < brand_count; ++b) {
    const std::string ini = CatalogueIniOf(kBrands[b]);
    if (ini.empty()) continue;
    const int last_attempt = b + 1 == brand_count ? 1 : 0;
    switch (TryCatalogue(ini, last_attempt, vehicle, catalogue)) {
      case Attempt::Identified: return Selection::Ready;
      case Attempt::NotIdentified: continue;
      case Attempt::Failed: return Selection::Failed;
    }
  }
  return Selection::NotFound;
}

Selection SelectCatalogue(const std::string& catalogue_code, VehicleBuffer& vehicle, Catalogue& catalogue) {
  if (!catalogue_code.empty()) return SelectNamedCatalogue(catalogue_code, vehicle, catalogue);
  return SelectServingCatalogue(vehicle, catalogue);
}

// ---------------------------------------------------------------- the answers

struct SearchNumbers {
  std::string baseNumber;
  std::string partNumber;
};

SearchNumbers DeriveNumbers(const std::string& search_text, const std::string& search_type) {
  SearchNumbers numbers;
  if (search_type == "PART_NUMBER") {
    numbers.partNumber = search_text;
  } else if (search_type == "BASE_NUMBER") {
    const std::size_t first = search_text.find_first_not_of(' ');
    numbers.baseNumber = first == std::string::npos ? "" : search_text.substr(first);
  }
  return numbers;
}

// True when the library answered; the lists then hold its matches.
bool FindParts(Catalogue* catalogue, VehicleBuffer& vehicle, const SearchNumbers& numbers, ResultLists& lists) {
  if (catalogue == nullptr) return false;
  return catalogue->getTnrInfo(vehicle.data(), numbers.baseNumber.c_str(), numbers.partNumber.c_str(),
                                 &lists.partNumbers, &lists.invoiceTexts, &lists.prices, &lists.groups,
                                 &lists.stocks, &lists.categories, &lists.remarks, catalogue->ini.c_str()) != 0;
}

bool HasRemark(const TextList& remarks, std::size_t k) {
  return k < remarks.texts.size() && !remarks.texts[k].empty() && remarks.texts[k][0] == '1';
}

void AppendSparePart(CNode& item, const ResultLists& lists, std::size_t k, const std::string& search_text,
                     const Catalogue& catalogue) {
  CNode& part = item.AddChild("SPAREPART", "", FormatAttributes(" SID=\"%s\"", Escaped(search_text)));
  part.AddChild("SPAREPART_NO", lists.partNumbers.At(k), "");
  part.AddChild("INVOICE_TEXT", lists.invoiceTexts.At(k), FormatAttributes(" LANG=\"%s\"", catalogue.language));
  part.AddChild("STOCKS", lists.stocks.At(k), " TYPE=\"ORDER\" UNIT=\"USAGE\"");
  part.AddChild("PRICE", FormatPrice(lists.prices.At(k)),
                FormatAttributes(" CURRENCY=\"%s\" TYPE=\"NET\"", Escaped(catalogue.currency)));
  part.AddChild("SPAREPART_CATEGORY", CategoryText(lists.categories.At(k)), "");
  part.AddChild("SPAREPART_GROUP", GroupText(lists.groups.At(k)), "");
  part.AddChild("TAXCODE", catalogue.vatName, FormatAttributes(" RATE=\"%s\"", Escaped(catalogue.vatRate)));
  if (HasRemark(lists.remarks, k)) part.AddChild("NOTE", "", " TYPE=\"remark\"");
  DebugLogLine("Teilenummer gefunden");
}

// Answers one PART_INFO of DATA when it is a QUERY with a SEARCH_ITEM;
// catalogue is nullptr when no catalogue serves the vehicle.
void AnswerItem(CNode& item, Catalogue* catalogue, VehicleBuffer& vehicle) {
  std::string item_type = CutAt(AttributeOf(item, "TYPE"), kTypeCapacity);
  AsciiUpperInPlace(item_type);
  if (item_type != "QUERY") return;
  std::string id = AttributeOf(item, "ID");
  CutEscapedText(id, kItemIdCapacity);
  std::string search_text;
  const CNode* search_item = item.GetChild("SEARCH_ITEM", search_text);
  if (search_item == nullptr) return;
  search_text = CutAt(search_text, kSearchTextCapacity);
  const SearchNumbers numbers = DeriveNumbers(search_text, CutAt(AttributeOf(*search_item, "TYPE"), kTypeCapacity));

  ResultLists lists;
  DebugLogLine(numbers.baseNumber);
  const bool answered = FindParts(catalogue, vehicle, numbers, lists);
  const std::size_t n = lists.partNumbers.texts.size();
  if (!answered || n == 0) {
    item.Set("PART_INFO", "", FormatAttributes(" ID=\"%s\" TYPE=\"unknown\"", id));
    return;
  }
  item.Set("PART_INFO", "",
           FormatAttributes(n == 1 ? " ID=\"%s\" TYPE=\"fixed\"" : " ID=\"%s\" TYPE=\"ambiguous\"", id));
  for (std::size_t k = 0; k < n; ++k) AppendSparePart(item, lists, k, search_text, *catalogue);
}

// ------------------------------------------------------------------ request

// The VIN of the request: PARAM VIN, else VEHICLE_REF, else VEHICLE/VIN.
std::string VinOf(CNode& request, const std::string& param_vin) {
  if (!param_vin.empty()) return param_vin;
  std::string vin;
  if (request.GetChild("VEHICLE_REF", vin) == nullptr) {
    if (CNode* vehicle = request.FindChild("VEHICLE")) vehicle->GetChild("VIN", vin);
  }
  return CutAt(vin, kVinCapacity);
}

}  // namespace

std::string FormatPrice(const std::string& field) {
  std::string price = CutAt(field, kPriceCapacity);
  const std::size_t field_end = std::min<std::size_t>(price.size(), ZUVA_PRICE_FIELD_SIZE);
  std::size_t kept = field_end;
  while (kept > 0 && price[kept - 1] == ' ') --kept;
  price.erase(kept, field_end - kept);
  const std::size_t comma = price.find(',');
  if (comma != std::string::npos) price[comma] = '.';
  if (price.find('.') == std::string::npos) price += ".00";
  const std::size_t last_blank = price.rfind(' ');
  return last_blank == std::string::npos ? price : price.substr(last_blank + 1);
}

std::string CategoryText(const std::string& category) {
  return category.empty() || category == "  " ? "VA" : category;
}

std::string GroupText(const std::string& group) {
  return group.size() >= 2 && group[1] == ' ' ? group.substr(0, 1) : group;
}

std::string LanguageCode(const std::string& language_value) {
  static const struct {
    char letter;
    const char* code;
  } kLanguages[] = {{'A', "hu"}, {'C', "zh"}, {'D', "de"}, {'E', "en"}, {'F', "fr"}, {'H', "nl"}, {'I', "it"},
                    {'J', "ja"}, {'K', "da"}, {'N', "no"}, {'O', "pl"}, {'S', "es"}, {'T', "cs"}, {'W', "sv"}};
  if (language_value.empty()) return "en";
  std::string first = language_value.substr(0, 1);
  AsciiUpperInPlace(first);
  for (const auto& language : kLanguages) {
    if (first[0] == language.letter) return language.code;
  }
  return "en";
}

void CheckPartEntries(XmlRequest& request, const PartsRequest& params) {
  OwnCZuvaXml& document = request.document;
  if (document.root.children.empty()) {
    SendPartsError(PartsError::EntryNotParsable, params.id);
    return;
  }
  const RequestPath found = FindRequestPath(document.root);
  if (found.request == nullptr) {
    SendPartsError(found.message == nullptr   ? PartsError::EntryMissingMessage
                   : found.command == nullptr ? PartsError::EntryMissingCommand
                                             : PartsError::EntryMissingRequest,
                   "0");
    return;
  }
  CNode* request_node = found.request;

  std::string param_vin, catalogue_code;
  ReadParams(*request_node, {{"VIN", &param_vin, nullptr, kVinCapacity},
                             {"CATALOG", &catalogue_code, nullptr, kCatalogueCodeCapacity}});
  CNode* data = request_node->FindChild("DATA");
  if (data == nullptr) {
    SendPartsError(PartsError::EntryMissingData, "0");
    return;
  }
  VehicleBuffer vehicle;
  vehicle.Fill(VinOf(*request_node, param_vin));
  AsciiUpperInPlace(catalogue_code);

  Catalogue catalogue;
  const Selection selection = SelectCatalogue(catalogue_code, vehicle, catalogue);
  if (selection == Selection::Failed) return;
  Catalogue* ready = selection == Selection::Ready ? &catalogue : nullptr;
  // The items in document order, visited in one pass: looking each one up by
  // its index would make a long item list cost quadratic time. Answering adds
  // children to the item only, never to DATA.
  for (CNode& item : data->children) {
    if (item.name == "PART_INFO") AnswerItem(item, ready, vehicle);
  }

  catalogue.library.Unload();
  found.command->SetName("RESULT");
  request_node->SetName("RESPONSE");
  SendConvertedReply(document);
}
