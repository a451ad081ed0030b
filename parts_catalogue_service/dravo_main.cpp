// Dravo, the parts-catalogue service: one CGI request per process.
#include <string>

#include "order_store.h"
#include "parts_request.h"
#include "station_list.h"
#include "toolkit/cgi.h"
#include "toolkit/envelope.h"

namespace {

void Dispatch(PartsCommand command, const std::string& text, XmlRequest& parsed,
              const PartsRequest& request) {
  switch (command) {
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

int Run() {
  ZuvaCgi cgi;
  InstallPartsService(cgi);
  std::string text;
  if (!StartServiceRequest(cgi, PartsServiceStart(), text)) return 0;

  PartsRequest request;
  XmlRequest parsed;
  const PartsCommand command = ReadPartsRequest(text, request, parsed);
  Dispatch(command, text, parsed, request);
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (...) {
    // No exception crosses main; the web server reports the missing reply.
    return 0;
  }
}
