#include "gateway_request.h"

#include "toolkit/command_table.h"
#include "toolkit/envelope.h"
#include "toolkit/text.h"
#include "toolkit/xml.h"

namespace {

// In search order: a name found earlier wins, wherever it stands in the REQUEST attribute text.
constexpr Command<GatewayKind> kKinds[] = {{"AliveTest", GatewayKind::AliveTest},
                                           {"GetStockInformation", GatewayKind::GetStockInformation},
                                           {"UpdateOrder", GatewayKind::UpdateOrder},
                                           {"ListOrder", GatewayKind::ListOrder},
                                           {"GetEntry", GatewayKind::GetEntry},
                                           {"ListEntries", GatewayKind::ListEntries},
                                           {"GetOrder", GatewayKind::GetOrder},
                                           {"BussinessOrders", GatewayKind::BussinessOrders}};

void ReadPartNumbers(const CNode& element, std::vector<std::string>& part_numbers) {
  for (const CNode& param : element.children) {
    if (param.name != "PARAM") continue;
    std::string name;
    OwnCZuvaXml::FindAttributeValue("NAME", param.attributes, name);
    AsciiUpperInPlace(name);
    if (name != "SPAREPART_NO") continue;
    std::string value;
    OwnCZuvaXml::FindAttributeValue("VALUE", param.attributes, value);
    part_numbers.emplace_back(Trimmed(value, " \t\r\n"));
  }
}

// The PARAMs each kind reads, besides the part numbers of GetStockInformation.
std::vector<ParamSlot> ParamSlots(GatewayKind kind, GatewayRequest& r) {
  constexpr std::size_t cap = GatewayRequest::kCapacity;
  std::vector<ParamSlot> slots;
  if (kind == GatewayKind::AliveTest || kind == GatewayKind::None) return slots;
  slots.push_back({"REGION", &r.region, nullptr, cap});
  slots.push_back({"DEALER", &r.dealer, nullptr, cap});
  switch (kind) {
    case GatewayKind::UpdateOrder:
    case GatewayKind::GetOrder: slots.push_back({"ORDER_NO", &r.orderNo, nullptr, cap}); break;
    case GatewayKind::GetEntry:
      slots.push_back({"VIN", &r.searchItem, nullptr, cap});
      slots.push_back({"ACCOUNT_NO", &r.searchItem, nullptr, cap});
      slots.push_back({"NAME", &r.searchItem, nullptr, cap});
      break;
    case GatewayKind::ListEntries: slots.push_back({"SUBJECT", &r.searchItem, nullptr, cap}); break;
    case GatewayKind::BussinessOrders:
      slots.push_back({"CUSTOMER", &r.customer, nullptr, GatewayRequest::kCustomerCapacity});
      break;
    default: break;
  }
  return slots;
}

}  // namespace

GatewayKind ReadGatewayRequest(const std::string& text, GatewayRequest& request) {
  request = GatewayRequest{};
  XmlRequest parsed;
  const std::optional<GatewayKind> match = ReadCommandRequest(text, kKinds, parsed);
  request.id = parsed.id;
  request.version = parsed.version;
  CutEscapedText(request.id, GatewayRequest::kCapacity);
  CutEscapedText(request.version, GatewayRequest::kCapacity);
  if (!match) return GatewayKind::None;

  const GatewayKind kind = *match;
  request.workshop = parsed.attributes.find("WorkshopOrder") != std::string::npos;
  request.businessPartner = parsed.attributes.find("BusinessPartnerData") != std::string::npos;
  ReadParams(*parsed.request, ParamSlots(kind, request));
  if (kind == GatewayKind::GetStockInformation) ReadPartNumbers(*parsed.request, request.partNumbers);
  return kind;
}

std::string MissingParameter(GatewayKind kind, const GatewayRequest& request) {
  if (kind == GatewayKind::AliveTest || kind == GatewayKind::None) return "";
  if (request.region.empty()) return "Region missing";
  if (request.dealer.empty()) return "Dealer missing";
  switch (kind) {
    case GatewayKind::GetStockInformation:
      return request.partNumbers.empty() ? "Partnumber missing" : "";
    case GatewayKind::UpdateOrder:
    case GatewayKind::GetOrder: return request.orderNo.empty() ? "Order missing" : "";
    case GatewayKind::GetEntry:
    case GatewayKind::ListEntries: return request.searchItem.empty() ? "SearchItem missing" : "";
    default: return "";
  }
}

std::string ServiceUrl(GatewayKind kind, const GatewayRequest& request, const std::string& base) {
  switch (kind) {
    case GatewayKind::GetStockInformation: return base + "/ShopData.bb";
    case GatewayKind::UpdateOrder:
    case GatewayKind::GetOrder: return base + (request.workshop ? "/WorkshopOrder.bb" : "/SparepartOrder.bb");
    case GatewayKind::GetEntry:
    case GatewayKind::ListEntries:
      return base + (request.businessPartner ? "/BusinessPartnerData.bb" : "/CustomerVehicleData.bb");
    default: return "";
  }
}
