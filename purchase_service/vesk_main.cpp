// Vesk, the purchase-order service: a CGI program that the web server starts
// once per request. It answers AliveTest, GetStatus, NewOrder and
// DeleteOrder of the document type "PartsPurchase" and keeps its orders as
// ".vz" files in the catalogue's order folder.
#include "purchase_commands.h"
#include "purchase_request.h"
#include "toolkit/program_frame.h"
#include "vesk_replies.h"

namespace {

void InstallVeskEnvelope(ZuvaCgi& cgi) { InstallEnvelope(VeskEnvelope(), cgi); }

void HandleVeskRequest(ServiceRequest& service_request) {
  const std::string& request_text = service_request.body;
  PurchaseRequest request;
  switch (ReadPurchaseRequest(request_text, request)) {
    case PurchaseCommand::AliveTest: SendAliveTest(request.id); break;
    case PurchaseCommand::GetStatus: GetStatus(request); break;
    case PurchaseCommand::NewOrder: NewOrder(request, request_text); break;
    case PurchaseCommand::DeleteOrder: DeleteOrder(request); break;
    case PurchaseCommand::NoCommand: SendException(request.id, vesk_error::kNotImplemented.code, vesk_error::kNotImplemented.text); break;
  }
}

const ServiceStart& VeskStart() {
  static const ServiceStart start = {SettingsFolderForm::KovusIniPath, "Vesk.ini", "Vesk.dbg",
                                     vesk_error::kNotReadable.code, vesk_error::kNotReadable.text,
                                     vesk_error::kNoEnvironment.code, vesk_error::kNoEnvironment.text};
  return start;
}

}  // namespace

int main() { return RunService({VeskStart, InstallVeskEnvelope, nullptr, HandleVeskRequest}); }
