#include "purchase_request.h"

#include <vector>

#include "toolkit/command_table.h"
#include "toolkit/envelope.h"

namespace {

// In search order: AliveTest wins over every other name.
constexpr Command<PurchaseCommand> kCommands[] = {{"AliveTest", PurchaseCommand::AliveTest},
                                                  {"GetStatus", PurchaseCommand::GetStatus},
                                                  {"DeleteOrder", PurchaseCommand::DeleteOrder},
                                                  {"NewOrder", PurchaseCommand::NewOrder}};

void ReadOrderParams(const CNode& request_node, PurchaseRequest& request) {
  std::string brand_value;
  ReadParams(request_node, {{"ORDER_REF", &request.orderRef},
                            {"BRAND_ID", &brand_value},
                            {"ORDER_NO", &request.orderNo}});
  request.brand = brand_value.substr(0, 1);
}

// A NewOrder names its order number in DATA; without DATA the PARAM stays.
void ReadNewOrderNumber(CNode& request_node, PurchaseRequest& request) {
  CNode* data = request_node.FindChild("DATA");
  if (data == nullptr) return;
  std::string number;
  if (data->GetChild("ORDER_REF", number) == nullptr) number.clear();
  request.orderNo = number;
}

}  // namespace

PurchaseCommand ReadPurchaseRequest(const std::string& request_text, PurchaseRequest& request) {
  XmlRequest xml;
  const std::optional<PurchaseCommand> command = ReadCommandRequest(request_text, kCommands, xml);
  request.id = xml.id;
  CutEscapedText(request.id, kRequestIdCapacity);
  if (!command) return PurchaseCommand::NoCommand;
  if (*command == PurchaseCommand::AliveTest) return *command;
  ReadOrderParams(*xml.request, request);
  if (*command == PurchaseCommand::NewOrder) ReadNewOrderNumber(*xml.request, request);
  return *command;
}
