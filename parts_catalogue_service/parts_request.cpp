// The request reader of Dravo.
#include <string>
#include <vector>

#include "parts_request.h"
#include "platform/files.h"
#include "toolkit/command_table.h"

namespace {

// The search order decides: a name found earlier in this list wins, wherever
// it stands in the REQUEST attribute text.
constexpr Command<PartsCommand> kCommands[] = {
    {"AliveTest", PartsCommand::AliveTest},   {"GetEntry", PartsCommand::GetEntry},
    {"Scrutinize", PartsCommand::Scrutinize}, {"GetResult", PartsCommand::GetResult},
    {"SetMessage", PartsCommand::SetMessage}, {"GetOrder", PartsCommand::GetOrder},
    {"CloseOrder", PartsCommand::CloseOrder}, {"ListOrder", PartsCommand::ListOrder},
    {"DeleteOrder", PartsCommand::DeleteOrder}};

// A value that does not fit its field is refused, never cut: a cut order
// number would name another order.
void KeepWithinCapacity(std::string& value, std::size_t capacity) {
  if (value.size() > capacity) value.clear();
}

// Order numbers and dealer identifiers become parts of file names in the
// order folder and of station messages; a value that could name another
// folder or a pattern, or break a line, is refused.
bool IsSafeFileNamePart(const std::string& value) {
  return platform::IsPlainNamePart(value) && value.find_first_of("*?") == std::string::npos;
}

void KeepSafeForFileName(std::string& value) {
  if (!IsSafeFileNamePart(value)) value.clear();
}

// An order's result file is "<order>_r.xml", so an order number ending in
// "_r" (in either case, as the folder may ignore case) would store its order
// over another order's result.
void KeepOffOtherOrdersResult(std::string& order_no) {
  const std::size_t size = order_no.size();
  if (size >= 2 && order_no[size - 2] == '_' && (order_no[size - 1] == 'r' || order_no[size - 1] == 'R')) {
    order_no.clear();
  }
}

// Files are named "Yarlo_<dealer>_<order>" and the order list takes the dealer
// up to the first "_": a dealer identifier holding "_" would name (and
// overwrite or delete) another dealer's order files.
void KeepDealerApartFromOrder(std::string& dealer_id) {
  if (dealer_id.find('_') != std::string::npos) dealer_id.clear();
}

void ReadCommandParams(const CNode& request_node, PartsCommand command, PartsRequest& request) {
  if (command == PartsCommand::SetMessage) {
    ReadParams(request_node, {{"CLIENT", &request.client}, {"MESSAGE", &request.message}});
    KeepWithinCapacity(request.client, PartsRequest::kClientCapacity);
    KeepWithinCapacity(request.message, PartsRequest::kMessageCapacity);
    return;
  }
  if (command == PartsCommand::ListOrder) {
    ReadParams(request_node, {{"DEALER_ID", &request.dealerId}});
  } else {
    ReadParams(request_node, {{"ORDER_NO", &request.orderNo}, {"DEALER_ID", &request.dealerId}});
  }
  KeepWithinCapacity(request.orderNo, PartsRequest::kOrderNoCapacity);
  KeepWithinCapacity(request.dealerId, PartsRequest::kDealerIdCapacity);
  KeepSafeForFileName(request.orderNo);
  KeepSafeForFileName(request.dealerId);
  KeepOffOtherOrdersResult(request.orderNo);
  KeepDealerApartFromOrder(request.dealerId);
}

}  // namespace

PartsCommand ReadPartsRequest(const std::string& text, PartsRequest& request, XmlRequest& parsed) {
  request = PartsRequest{};
  const std::optional<PartsCommand> command = ReadCommandRequest(text, kCommands, parsed);
  request.id = parsed.id;
  request.version = parsed.version;
  KeepWithinCapacity(request.id, PartsRequest::kIdCapacity);
  KeepWithinCapacity(request.version, PartsRequest::kVersionCapacity);
  if (!command) return PartsCommand::NoCommand;
  if (*command != PartsCommand::AliveTest) ReadCommandParams(*parsed.request, *command, request);
  return *command;
}

PartsCommand ReadPartsRequest(const std::string& text, PartsRequest& request) {
  XmlRequest parsed;
  return ReadPartsRequest(text, request, parsed);
}
