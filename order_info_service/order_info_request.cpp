#include "order_info_request.h"

#include <vector>

#include "toolkit/command_table.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

// Searched in this order: "TestUpdateOrder" holds "UpdateOrder", and
// "SubscriptionData" holds "Subscription".
constexpr Command<OrderInfoCommand> kCommands[] = {
    {"RekoRunning", OrderInfoCommand::RekoRunning},
    {"AliveTest", OrderInfoCommand::AliveTest},
    {"TestUpdateOrder", OrderInfoCommand::TestUpdateOrder},
    {"UpdateOrder", OrderInfoCommand::UpdateOrder},
    {"SubscriptionData", OrderInfoCommand::SubscriptionData},
    {"Subscription", OrderInfoCommand::Subscription},
    {"ListOrder", OrderInfoCommand::ListOrder},
    {"BussinessOrders", OrderInfoCommand::BussinessOrders}};

void Cut(std::string& text, std::size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
}

// Takes the text of the first child of that name into value (cut at the
// capacity) and removes the child. False when there is none.
bool TakeChild(CNode& request, const char* name, std::string& value, std::size_t capacity) {
  if (request.GetChild(name, value) == nullptr) return false;
  Cut(value, capacity);
  request.RemoveChild(name);
  return true;
}

std::string Serialised(const OwnCZuvaXml& document) {
  std::string text;
  document.GetText(text);
  return text;
}

// DATA/BASKET_LINE/VEHICLE_REF of the first of each, upper-cased; "V" when
// one of them is missing.
std::string BrandRefOf(CNode& request) {
  std::string text;
  CNode* data = request.GetChild("DATA", text);
  CNode* line = data != nullptr ? data->GetChild("BASKET_LINE", text) : nullptr;
  if (line == nullptr || line->GetChild("VEHICLE_REF", text) == nullptr) return "V";
  Cut(text, OrderInfoRequest::kBrandRefCapacity);
  AsciiUpperInPlace(text);
  return text;
}

OrderInfoCommand ReadUpdateOrder(XmlRequest& parsed, OrderInfoRequest& request) {
  ReadParams(*parsed.request, {{"ORDER_NO", &request.orderNo, nullptr, OrderInfoRequest::kOrderNoCapacity}});
  request.brandRef = BrandRefOf(*parsed.request);
  return OrderInfoCommand::UpdateOrder;
}

OrderInfoCommand ReadSubscription(XmlRequest& parsed, OrderInfoRequest& request) {
  ReadParams(*parsed.request, {{"OPTION", &request.option, nullptr, OrderInfoRequest::kOptionCapacity},
                               {"REGION", &request.region, nullptr, OrderInfoRequest::kRegionCapacity},
                               {"DEALER", &request.dealer, nullptr, OrderInfoRequest::kDealerCapacity}});
  CNode& element = *parsed.request;
  if (!TakeChild(element, "SENDURL", request.backboneUrl, OrderInfoRequest::kBackboneUrlCapacity) ||
      !TakeChild(element, "SERVICE", request.service, OrderInfoRequest::kServiceCapacity)) {
    return OrderInfoCommand::Unknown;
  }
  request.body = Serialised(parsed.document);
  return OrderInfoCommand::Subscription;
}

// SUBJECT of SubscriptionData, PARAM by PARAM: a later known subject replaces
// an earlier one, an unknown one changes nothing.
void ReadListAction(const CNode& element, ListAction& action) {
  for (const CNode& param : element.children) {
    if (param.name != "PARAM") continue;
    std::string name;
    OwnCZuvaXml::FindAttributeValue("NAME", param.attributes, name);
    if (AsciiUpper(name) != "SUBJECT") continue;
    std::string subject;
    OwnCZuvaXml::FindAttributeValue("VALUE", param.attributes, subject);
    AsciiUpperInPlace(subject);
    if (subject == "NEW" || subject == "UPDATE") action = ListAction::Upsert;
    if (subject == "CLOSE" || subject == "DELETE" || subject == "LOCK") action = ListAction::Remove;
  }
}

// A ListOrder whose SUBJECT element reads "Rekonstruktion" asks for the
// dealer's list to be rebuilt from the backbone.
OrderInfoCommand ReadListOrderSubject(XmlRequest& parsed, OrderInfoRequest& request) {
  CNode& element = *parsed.request;
  std::string subject;
  if (element.GetChild("SUBJECT", subject) == nullptr) return OrderInfoCommand::ListOrder;
  if (AsciiUpper(subject) != "REKONSTRUKTION") return OrderInfoCommand::Unknown;
  element.RemoveChild("SUBJECT");
  if (!TakeChild(element, "SENDURL", request.backboneUrl, OrderInfoRequest::kBackboneUrlCapacity) ||
      !TakeChild(element, "SERVICE", request.service, OrderInfoRequest::kServiceCapacity)) {
    return OrderInfoCommand::Unknown;
  }
  TakeChild(element, "BRANDIDS", request.brandIds, OrderInfoRequest::kBrandIdsCapacity);
  request.body = Serialised(parsed.document);
  return OrderInfoCommand::Reconstruction;
}

OrderInfoCommand ReadListRequest(OrderInfoCommand command, XmlRequest& parsed, OrderInfoRequest& request,
                                 OrderInfoSettings& settings) {
  const bool subscription_data = command == OrderInfoCommand::SubscriptionData;
  request.listAction = ListAction::None;
  std::string country_code;
  bool country_code_found = false;
  std::vector<ParamSlot> slots = {
      {"REGION", &request.region, nullptr, OrderInfoRequest::kRegionCapacity},
      {"DEALER", &request.dealer, nullptr, OrderInfoRequest::kDealerCapacity},
      {"COUNTRY_CODE", &country_code, &country_code_found, OrderInfoSettings::kCountryCodeCapacity}};
  if (subscription_data) {
    slots.push_back({"SERVICE", &request.service, nullptr, OrderInfoRequest::kServiceCapacity});
    ReadListAction(*parsed.request, request.listAction);
  }
  ReadParams(*parsed.request, slots);
  if (country_code_found) settings.countryCode = country_code;
  if (subscription_data) return OrderInfoCommand::SubscriptionData;
  return ReadListOrderSubject(parsed, request);
}

OrderInfoCommand ReadBussinessOrders(XmlRequest& parsed, OrderInfoRequest& request) {
  ReadParams(*parsed.request, {{"REGION", &request.region, nullptr, OrderInfoRequest::kRegionCapacity},
                               {"DEALER", &request.dealer, nullptr, OrderInfoRequest::kDealerCapacity},
                               {"CUSTOMER", &request.customer, nullptr, OrderInfoRequest::kCustomerCapacity}});
  return OrderInfoCommand::BussinessOrders;
}

}  // namespace

OrderInfoSettings& CurrentOrderInfoSettings() {
  static OrderInfoSettings settings;
  return settings;
}

void ReadOrderInfoSettings(const std::string& settings_file, OrderInfoSettings& settings) {
  const auto flag = [&settings_file](const char* key) {
    std::string value;
    ReadIniValue("Settings", key, value, settings_file);
    return !value.empty() && value[0] != '0';
  };
  settings.noFullReko = flag("NoFullReko");
  settings.mandant = flag("Mandant");
  settings.countryCode = "DEU";
}

bool OrderInfoRequest::isSparePart() const { return AsciiUpper(service.substr(0, 9)) == "SPAREPART"; }

OrderInfoCommand ReadOrderInfoRequest(const std::string& body, OrderInfoRequest& request,
                                      OrderInfoSettings& settings) {
  request = OrderInfoRequest();
  request.body = body;
  XmlRequest parsed;
  const std::optional<OrderInfoCommand> command = ReadCommandRequest(body, kCommands, parsed);
  request.id = parsed.id;
  request.version = parsed.version;
  // Raw attribute texts that replies write back: never cut inside an entity reference.
  CutEscapedText(request.id, OrderInfoRequest::kIdCapacity);
  CutEscapedText(request.version, OrderInfoRequest::kVersionCapacity);
  if (!command) return OrderInfoCommand::Unknown;

  switch (*command) {
    case OrderInfoCommand::UpdateOrder: return ReadUpdateOrder(parsed, request);
    case OrderInfoCommand::Subscription: return ReadSubscription(parsed, request);
    case OrderInfoCommand::SubscriptionData:
    case OrderInfoCommand::ListOrder: return ReadListRequest(*command, parsed, request, settings);
    case OrderInfoCommand::BussinessOrders: return ReadBussinessOrders(parsed, request);
    default: return *command;  // nothing more to read
  }
}
