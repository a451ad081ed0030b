// Brisko, the order-information service: one CGI request per process.
// Takes delivered orders into the ordering system, keeps the dealers' order
// lists and forwards subscriptions (document type "OrderServiceParts").
#include <cstdlib>
#include <ctime>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_info_request.h"
#include "partner_lookup.h"
#include "toolkit/backbone_client.h"
#include "toolkit/program_frame.h"

namespace {

void Dispatch(OrderInfoCommand command, const OrderInfoRequest& request) {
  switch (command) {
    case OrderInfoCommand::AliveTest: SendOrderInfoAliveTest(request.id); break;
    case OrderInfoCommand::UpdateOrder: HandleUpdateOrder(request); break;
    case OrderInfoCommand::TestUpdateOrder: SendTestUpdateOrder(); break;
    case OrderInfoCommand::ListOrder: HandleListOrder(request); break;
    case OrderInfoCommand::BussinessOrders: HandleBussinessOrders(request); break;
    case OrderInfoCommand::SubscriptionData: HandleSubscriptionData(request); break;
    case OrderInfoCommand::Subscription: HandleSubscription(request); break;
    case OrderInfoCommand::Reconstruction: HandleReconstruction(request); break;
    case OrderInfoCommand::RekoRunning: HandleRekoRunning(request); break;
    case OrderInfoCommand::Unknown: SendOrderInfoException(request.id, brisko_error::kNotReadable.code, brisko_error::kNotReadable.text); break;
  }
}

const ServiceStart& OrderInfoServiceStart() {
  static const ServiceStart start = {SettingsFolderForm::CommonAppData, "Brisko.ini", "Debug.log",
                                     brisko_error::kNotReadable.code, brisko_error::kNotReadable.text,
                                     brisko_error::kNoEnvironment.code, brisko_error::kNoEnvironment.text};
  return start;
}

// Brisko's own settings and the backbone's TLS settings and answer limit, from Brisko.ini.
void ReadBriskoSettings(const ServiceSettings& service) {
  ReadOrderInfoSettings(service.settingsFile, CurrentOrderInfoSettings());
  InstallBackboneTls(ReadBackboneTls(service.settingsFile, "Settings", IniReaderForm::Full));
  InstallBackboneLimits(ReadBackboneLimits(service.settingsFile, "Settings", IniReaderForm::Full));
}

void HandleOrderInfoRequest(ServiceRequest& service_request) {
  // A reconstruction sets the brand letter while it runs; no request starts
  // with the letter of the one before.
  CurrentBrandLetter().clear();
  OrderInfoRequest request;
  const OrderInfoCommand command =
      ReadOrderInfoRequest(service_request.body, request, CurrentOrderInfoSettings());
  Dispatch(command, request);
}

}  // namespace

int main() {
  // The random number goes into the file stamps of delivered orders; seeded
  // once per process, so that requests served in a row draw different numbers.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return RunService({OrderInfoServiceStart, InstallOrderInfoService, ReadBriskoSettings, HandleOrderInfoRequest});
}
