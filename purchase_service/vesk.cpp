// Vesk, the purchase-order service: a CGI program that the web server starts
// once per request. It answers AliveTest, GetStatus, NewOrder and
// DeleteOrder of the document type "PartsPurchase" and keeps its orders as
// ".vz" files in the catalogue's order folder.
#include "platform/registry.h"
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
  static const ServiceStart kVeskStart = {SettingsFolderForm::KovusIniPath, "Vesk.ini", "Vesk.dbg",
                                          "ZUV0202E", "Request : message not readable",
                                          "ZUV0199E", "Error getting environment"};
  // One request per process: the settings folder and the catalogue
  // installation come from one read of the registry.
  platform::RegistryReadOnce registry_read_once;
  ZuvaCgi cgi;
  InstallEnvelope(VeskEnvelope(), cgi);
  std::string request_text;
  // A body that cannot be read gets no reply at all.
  if (!StartServiceRequest(cgi, kVeskStart, request_text)) return 0;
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
