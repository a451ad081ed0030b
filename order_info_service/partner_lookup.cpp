// Brisko: business-partner and vehicle lookups for the order list.
#include "partner_lookup.h"

#include <cstdint>
#include <string>

#include "order_info_request.h"
#include "platform/files.h"
#include "toolkit/backbone_client.h"
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

constexpr std::size_t kColumnsCapacity = 255;
constexpr std::size_t kNameCapacity = 48;        // a name buffer of 50: 48 characters and the blank
constexpr std::size_t kErrorCodeCapacity = 199;
constexpr std::size_t kParamValueCapacity = 200;  // keeps each PARAM attribute text within 255 bytes
constexpr std::uint64_t kPartnerAnswerLimit = 200000;

// A PARAM attribute text; the value is escaped, so that a reference with a
// quote or an ampersand cannot change the request's structure.
std::string ParamAttributes(const std::string& name, const std::string& value) {
  std::string escaped = value;
  EscapeXmlText(escaped);
  CutEscapedText(escaped, kParamValueCapacity);
  return " NAME=\"" + name + "\" VALUE=\"" + escaped + "\"";
}

std::string GetEntryRequest(const std::string& region, const std::string& dealer, const std::string& value,
                            LookupKind kind) {
  OwnCZuvaXml document;
  CNode& message = document.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"");
  CNode& command = message.AddChild("COMMAND", "", "");
  CNode& request = command.AddChild(
      "REQUEST", "",
      kind == LookupKind::Vehicle
          ? " NAME=\"GetEntry\" DTD=\"CustomerVehicleData\" VERSION=\"1.1.1.0\" ID=\"OSP\""
          : " NAME=\"GetEntry\" DTD=\"BusinessPartnerData\" VERSION=\"1.2.1.0\" ID=\"OSP\"");
  request.AddChild("PARAM", "", ParamAttributes("COUNTRY_CODE", CurrentOrderInfoSettings().countryCode));
  request.AddChild("PARAM", "", ParamAttributes("REGION", region));
  request.AddChild("PARAM", "", ParamAttributes("DEALER", dealer));
  if (!CurrentBrandLetter().empty()) request.AddChild("PARAM", "", ParamAttributes("BRAND_ID", CurrentBrandLetter()));
  request.AddChild("PARAM", "", ParamAttributes(kind == LookupKind::Vehicle ? "VIN" : "ACCOUNT_NO", value));
  std::string text;
  document.GetText(text);
  return text;
}


// An EXCEPTION whose code ends in I (information) or W (warning) does not stop
// the lookup.
bool IsHarmlessException(CNode& exception) {
  std::string text;
  CNode* error = exception.GetChild("ERROR", text);
  if (error == nullptr) return false;
  std::string code;
  if (error->GetChild("CODE", code) == nullptr) return false;
  code = AsciiUpper(code.substr(0, kErrorCodeCapacity));
  return !code.empty() && (code.back() == 'I' || code.back() == 'W');
}

int CheckAnswer(const std::string& answer_file) {
  OwnCZuvaXml answer;
  if (!answer.LoadFile(answer_file)) return kAnswerNotLoadable;
  const ResultPath path = FindResultPath(answer.root);
  if (path.message == nullptr) return kAnswerWithoutMessage;
  if (CNode* exception = path.message->FindChild("EXCEPTION")) {
    if (!IsHarmlessException(*exception)) return kAnswerIsException;
  }
  if (path.result == nullptr) return kAnswerWithoutResult;
  if (path.response == nullptr) return kAnswerWithoutResponse;
  DebugLogLine("Load Ok");
  return kLookupOk;
}

// The text of the named child, or "" when there is none.
std::string ChildText(CNode& parent, const std::string& name) {
  std::string text;
  parent.GetChild(name, text);
  return ListFieldText(text);
}

// A name as its 50-character buffer holds it: at most 48 characters and a blank.
std::string NameColumnPart(const std::string& text) {
  std::string name = ListFieldText(text.substr(0, kNameCapacity)) + " ";
  DecodeUmlautEntities(name);
  return name;
}

std::string PartnerColumn(CNode* partner) {
  std::string first;
  std::string last;
  if (partner != nullptr) {
    DebugLogLine("BUSINESS_PARTNER1");
    std::string text;
    for (int i = 0; CNode* name = partner->GetChild("NAME", text, i); ++i) {
      if (name->attributes.find("FIRST") != std::string::npos) {
        DebugLogLine("BUSINESS_PARTNER11");
        DebugLogLine("BUSINESS_PARTNER12");
        first = NameColumnPart(text);
        DebugLogLine("BUSINESS_PARTNER13");
      }
      if (name->attributes.find("LAST") != std::string::npos) {
        DebugLogLine("BUSINESS_PARTNER14");
        DebugLogLine("BUSINESS_PARTNER15");
        last = NameColumnPart(text);
        DebugLogLine("BUSINESS_PARTNER16");
      }
    }
    DebugLogLine("BUSINESS_PARTNER2");
  }
  return last + first + "\t";
}

// Two columns from a group element such as ENGINE (code, description); two
// empty columns when the group is missing.
std::string GroupColumns(CNode& vehicle, const std::string& group, const std::string& first,
                         const std::string& second, bool decode_first) {
  std::string text;
  CNode* node = vehicle.GetChild(group, text);
  if (node == nullptr) return "\t\t";
  std::string head = ChildText(*node, first);
  if (decode_first) {
    head += " ";
    DecodeUmlautEntities(head);
  }
  return head + "\t" + ChildText(*node, second) + "\t";
}

std::string VehicleColumns(CNode& vehicle) {
  DebugLogLine("VEHICLE1");
  std::string columns = ChildText(vehicle, "VEHICLE_TYPE") + "\t" + ChildText(vehicle, "MY") + "\t";
  columns += GroupColumns(vehicle, "ENGINE", "ENGINE_CODE", "DESCRIPTION", false);
  columns += GroupColumns(vehicle, "TRANSMISSION", "TRANSMISSION_CODE", "DESCRIPTION", false);
  columns += GroupColumns(vehicle, "REGISTRATION", "LICENSE_TAGS", "LICENSE_DATE", true);
  std::string text;
  if (CNode* history = vehicle.GetChild("HISTORY", text)) {
    columns += ChildText(*history, "HU") + "\t" + ChildText(*history, "AU") + "\t" +
               ChildText(*history, "ODOMETER") + "\t";
  } else {
    columns += "\t\t\t";
  }
  DebugLogLine("VEHICLE2");
  return columns;
}

}  // namespace

std::string& CurrentBrandLetter() {
  static std::string letter;
  return letter;
}

int PostGetEntry(const std::string& service_url, const std::string& answer_file, const std::string& region,
                 const std::string& dealer, const std::string& value, LookupKind kind) {
  const int posted = PostToBackbone(kBriskoAgent, service_url, GetEntryRequest(region, dealer, value, kind),
                                    answer_file);
  if (posted != kPostOk) return posted;
  if (kind == LookupKind::BusinessPartner) TrimPartnerAnswer(answer_file);
  return CheckAnswer(answer_file);
}

bool LookupCustomerData(const std::string& answer_file, const std::string& backbone_url, std::string& columns,
                        const std::string& region, const std::string& dealer, const std::string& value,
                        LookupKind kind) {
  const std::string service_url =
      backbone_url + (kind == LookupKind::Vehicle ? "/CustomerVehicleData.bb" : "/BusinessPartnerData.bb");
  if (PostGetEntry(service_url, answer_file, region, dealer, value, kind) != kLookupOk) return false;

  OwnCZuvaXml answer;
  if (!answer.LoadFile(answer_file)) return false;
  std::string text;
  CNode* response = FindResultPath(answer.root).response;
  CNode* data = response != nullptr ? response->GetChild("DATA", text) : nullptr;
  if (data == nullptr) return false;

  std::string found;
  if (kind == LookupKind::BusinessPartner) {
    found = PartnerColumn(data->GetChild("BUSINESS_PARTNER", text));
  } else {
    CNode* vehicle = data->GetChild("VEHICLE", text);
    if (vehicle == nullptr) return false;
    found = VehicleColumns(*vehicle);
  }
  columns += found.substr(0, kColumnsCapacity);
  return true;
}

void TrimPartnerAnswer(const std::string& answer_file) {
  std::uint64_t size = 0;
  if (!platform::GetFileSize(answer_file, size) || size <= kPartnerAnswerLimit) return;
  std::string text;
  if (!platform::ReadWholeFile(answer_file, text)) return;
  text.resize(kPartnerAnswerLimit);
  const std::size_t vehicles = text.find("<VEHICLE_REF>");
  if (vehicles == std::string::npos) return;
  text.resize(vehicles);
  text += "</BUSINESS_PARTNER></DATA></RESPONSE></RESULT></MESSAGE>";
  DebugLogLine(text);
  platform::ReplaceFileContent(answer_file, text);
}

void DecodeUmlautEntities(std::string& text) {
  static const struct {
    const char* reference;
    char character;
  } kEntities[] = {
      {"&#220;", '\xDC'}, {"&#214;", '\xD6'}, {"&#196;", '\xC4'}, {"&#228;", '\xE4'},
      {"&#246;", '\xF6'}, {"&#252;", '\xFC'}, {"&#223;", '\xDF'}, {"&#38;", '&'},
  };
  for (const auto& entity : kEntities) {
    const std::string reference = entity.reference;
    // From the start each time: "&#38;#38;" becomes "&", as it always has.
    for (std::size_t at = text.find(reference); at != std::string::npos; at = text.find(reference)) {
      text.replace(at, reference.size(), 1, entity.character);
    }
  }
}

std::string ListFieldText(const std::string& text) {
  std::string clean = text;
  for (char& c : clean) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return clean;
}
