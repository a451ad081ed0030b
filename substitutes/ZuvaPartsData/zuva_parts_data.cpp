// A stand-in for the catalogue's parts-data library: the three exports of
// zuva_parts_data.h, served from a plain text file per catalogue.
//
// Builds with ZPD_LEAVE_OUT_InitDataBase, ZPD_LEAVE_OUT_GetEpisType or
// ZPD_LEAVE_OUT_GetTnrInfo drop that export, so that the caller's handling of
// an incomplete library can be tested.
#include "zuva_parts_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "parts_data.h"
#include "platform/export.h"

namespace {

using zuva_parts_data::PartRecord;
using zuva_parts_data::PartsCatalogue;

// GetEpisType leaves this mark in the vehicle buffer; GetTnrInfo answers only
// for a buffer that carries it, as the vehicle data it relies on.
constexpr std::size_t kMarkOffset = 1024;
constexpr char kMark[] = "EPIS ";

struct OpenCatalogue {
  std::string ini;
  PartsCatalogue data;
};
std::unique_ptr<OpenCatalogue> open_catalogue;

// One line per event to the file named by ZUVA_PARTSDATA_TRACE, so that tests
// can see which catalogues a caller tried and when it released the library.
void Trace(const std::string& line) {
  const char* file = std::getenv("ZUVA_PARTSDATA_TRACE");
  if (file == nullptr || *file == '\0') return;
  if (FILE* out = std::fopen(file, "ab")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

struct LoadTrace {
  LoadTrace() { Trace("load"); }
  ~LoadTrace() { Trace("unload"); }
} load_trace;

std::string Text(const char* text) { return text == nullptr ? "" : text; }

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[maybe_unused]] void WriteDebug(int debug, const char* debug_file, const std::string& text) {
  if (debug == 0 || debug_file == nullptr || *debug_file == '\0') return;
  if (FILE* out = std::fopen(debug_file, "ab")) {
    std::fputs(("ZuvaPartsData: " + text + "\r\n").c_str(), out);
    std::fclose(out);
  }
}

// The VIN at the start of the buffer, read no further than the buffer.
[[maybe_unused]] std::string VinOf(const char* vehicle) {
  return std::string(vehicle, strnlen(vehicle, kMarkOffset));
}

const OpenCatalogue* CatalogueFor(const char* catalogue_ini) {
  if (!open_catalogue || open_catalogue->ini != Text(catalogue_ini)) return nullptr;
  return open_catalogue.get();
}

[[maybe_unused]] void AppendRecord(const PartRecord& record, ZuvaTextList* const lists[7]) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (lists[i] != nullptr) lists[i]->add(lists[i], record.fields[i].c_str());
  }
}

}  // namespace

#ifndef ZPD_LEAVE_OUT_InitDataBase
ZUVA_EXPORT int InitDataBase(const char* catalogue_ini, int debug, const char* debug_file) {
  const std::string ini = Text(catalogue_ini);
  Trace("InitDataBase " + FileName(ini));
  open_catalogue.reset();
  const std::string data_file = zuva_parts_data::DataFileOf(ini);
  if (data_file.empty()) {
    WriteDebug(debug, debug_file, ini + ": no [PARTSDATA] DataFile");
    return 0;
  }
  auto opened = std::make_unique<OpenCatalogue>();
  opened->ini = ini;
  std::string error;
  if (!zuva_parts_data::LoadPartsCatalogue(data_file, opened->data, error)) {
    WriteDebug(debug, debug_file, error);
    return 0;
  }
  WriteDebug(debug, debug_file, "opened " + data_file);
  open_catalogue = std::move(opened);
  return 1;
}
#endif

#ifndef ZPD_LEAVE_OUT_GetEpisType
ZUVA_EXPORT int GetEpisType(char* vehicle, const char* catalogue_ini, int last_attempt) {
  if (vehicle == nullptr) return 0;
  const std::string vin = VinOf(vehicle);
  Trace("GetEpisType " + FileName(Text(catalogue_ini)) + " " + vin + " " + std::to_string(last_attempt));
  const OpenCatalogue* catalogue = CatalogueFor(catalogue_ini);
  const std::string* prefix = catalogue ? zuva_parts_data::ServingPrefix(catalogue->data, vin) : nullptr;
  if (prefix == nullptr) return 0;
  std::snprintf(vehicle + kMarkOffset, ZUVA_VEHICLE_BUFFER_SIZE - kMarkOffset, "%s%s", kMark, prefix->c_str());
  return 1;
}
#endif

#ifndef ZPD_LEAVE_OUT_GetTnrInfo
ZUVA_EXPORT int GetTnrInfo(char* vehicle, const char* base_number, const char* part_number,
                           ZuvaTextList* part_numbers, ZuvaTextList* invoice_texts, ZuvaTextList* prices,
                           ZuvaTextList* groups, ZuvaTextList* stocks, ZuvaTextList* categories,
                           ZuvaTextList* remarks, const char* catalogue_ini) {
  Trace("GetTnrInfo " + Text(base_number) + "|" + Text(part_number));
  const OpenCatalogue* catalogue = CatalogueFor(catalogue_ini);
  if (vehicle == nullptr || catalogue == nullptr) return 0;
  if (std::strncmp(vehicle + kMarkOffset, kMark, std::strlen(kMark)) != 0) return 0;
  const auto found = zuva_parts_data::FindParts(catalogue->data, Text(base_number), Text(part_number));
  if (found.empty()) return 0;
  ZuvaTextList* const lists[7] = {part_numbers, invoice_texts, prices, groups, stocks, categories, remarks};
  for (const PartRecord* record : found) AppendRecord(*record, lists);
  return 1;
}
#endif
