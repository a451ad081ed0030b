#include "purchase_request.h"

#include <vector>

#include "toolkit/envelope.h"

namespace {

// Search order of the command names; AliveTest wins over every other name.
constexpr std::string_view kCommandNames[] = {"AliveTest", "GetStatus", "DeleteOrder", "NewOrder"};
const PurchaseCommand kCommandResults[] = {kAliveTest, kGetStatus, kDeleteOrder, kNewOrder};

void ReadOrderParams(const CNode& request_node, PurchaseRequest& request) {
  std::string brand_value;
  ReadParams(request_node, {{"ORDER_REF", &request.order_ref},
                            {"BRAND_ID", &brand_value},
                            {"ORDER_NO", &request.order_no}});
  request.brand = brand_value.substr(0, 1);
}

// A NewOrder names its order number in DATA; without DATA the PARAM stays.
void ReadNewOrderNumber(CNode& request_node, PurchaseRequest& request) {
  CNode* data = request_node.FindChild("DATA");
  if (data == nullptr) return;
  std::string number;
  if (data->GetChild("ORDER_REF", number) == nullptr) number.clear();
  request.order_no = number;
}

}  // namespace

int ReadPurchaseRequest(const std::string& request_text, PurchaseRequest& request) {
  XmlRequest xml;
  const bool found = ReadXmlRequest(request_text, kCommandNames, xml);
  request.id = xml.id;
  CutEscapedText(request.id, kRequestIdCapacity);
  if (!found || xml.command < 0 || xml.request == nullptr) return kNoCommand;

  const PurchaseCommand command = kCommandResults[xml.command];
  if (command == kAliveTest) return kAliveTest;
  ReadOrderParams(*xml.request, request);
  if (command == kNewOrder) ReadNewOrderNumber(*xml.request, request);
  return command;
}
