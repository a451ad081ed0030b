// Dravo, the parts-catalogue service: one CGI request per process.
#include <string>

#include "order_store.h"
#include "parts_request.h"
#include "station_list.h"
#include "toolkit/program_frame.h"

namespace {

// ReadPartsRequest fills both `request` and the parsed tree and picks the command. Each handler
// writes its own reply. NoCommand covers both unknown and unreadable requests, which are answered
// as not implemented, with whatever ID was read.
void HandlePartsRequest(ServiceRequest& service_request) {
  const std::string& text = service_request.body;
  PartsRequest request;
  XmlRequest parsed;
  switch (ReadPartsRequest(text, request, parsed)) {
    case PartsCommand::AliveTest: SendAliveTest(request.id); break;
    case PartsCommand::GetEntry: CheckPartEntries(parsed, request); break;
    case PartsCommand::Scrutinize: StoreOrder(text, request); break;
    case PartsCommand::GetResult: DeliverResult(request); break;
    case PartsCommand::SetMessage: HandleSetMessage(request); break;
    case PartsCommand::GetOrder: FetchOrder(request); break;
    case PartsCommand::CloseOrder: StoreResult(text, request); break;
    case PartsCommand::ListOrder: ListOrders(request); break;
    case PartsCommand::DeleteOrder: DeleteOrderFiles(request); break;
    case PartsCommand::NoCommand: SendPartsError(PartsError::NotImplemented, request.id); break;
  }
}

}  // namespace

// The request handler is the fourth entry; the third is left null.
int main() { return RunService({PartsServiceStart, InstallPartsService, nullptr, HandlePartsRequest}); }
