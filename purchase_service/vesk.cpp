// Vesk, the purchase-order service: a CGI program that the web server starts
// once per request. It answers AliveTest, GetStatus, NewOrder and
// DeleteOrder of the document type "PartsPurchase" and keeps its orders as
// ".vz" files in the catalogue's order folder.
#include "platform/folders.h"
#include "purchase_commands.h"
#include "purchase_request.h"
#include "toolkit/cgi.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "vesk_replies.h"

namespace {

void Dispatch(const std::string& request_text) {
  PurchaseRequest request;
  switch (ReadPurchaseRequest(request_text, request)) {
    case kAliveTest:
      SendAliveTest(request.id);
      break;
    case kGetStatus:
      GetStatus(request);
      break;
    case kNewOrder:
      NewOrder(request, request_text);
      break;
    case kDeleteOrder:
      DeleteOrder(request);
      break;
    default:
      SendException(request.id, "ZUV1003E", "Methode not implemented");
      break;
  }
}

int RunVesk() {
  ZuvaCgi cgi;
  InstallEnvelope(VeskEnvelope(), cgi);
  cgi.ReadEnvironment();
  if (cgi.request_kind == ZuvaCgi::kGet) {
    SendException("0", "ZUV0202E", "Request : message not readable");
    return 0;
  }
  if (platform::ProgramFolder().empty()) {
    SendException("0", "ZUV0199E", "Error getting environment");
    return 0;
  }
  InitServiceSettings(SettingsFolderForm::KovusIniPath, "Vesk.ini", "Vesk.dbg");
  // A body that cannot be read gets no reply at all.
  if (cgi.ReadBody() != ZuvaCgi::kBodyRead) return 0;
  const std::string request_text = cgi.BodyText();
  LogRequest(request_text);
  Dispatch(request_text);
  return 0;
}

}  // namespace

int main() {
  try {
    return RunVesk();
  } catch (...) {
    // Out of memory: the web server reports a reply that never came.
    return 0;
  }
}
