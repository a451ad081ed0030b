// Brisko, the order-information service: one CGI request per process.
// Takes delivered orders into the ordering system, keeps the dealers' order
// lists and forwards subscriptions (document type "OrderServiceParts").
#include <cstdlib>
#include <ctime>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_info_request.h"
#include "toolkit/backbone_client.h"
#include "toolkit/program_frame.h"

namespace {

void AnswerAliveTest(const OrderInfoRequest& request) { SendOrderInfoAliveTest(request.id); }

void AnswerTestUpdateOrder(const OrderInfoRequest&) { SendTestUpdateOrder(); }

void AnswerUnknown(const OrderInfoRequest& request) {
  SendOrderInfoException(request.id, "-1", "Request message not readable");
}

struct DispatchEntry {
  OrderInfoCommand command;
  OrderInfoHandler handler;
};

// One handler per command; a command missing here is answered as Unknown.
constexpr DispatchEntry kDispatch[] = {
    {OrderInfoCommand::AliveTest, AnswerAliveTest},
    {OrderInfoCommand::UpdateOrder, HandleUpdateOrder},
    {OrderInfoCommand::TestUpdateOrder, AnswerTestUpdateOrder},
    {OrderInfoCommand::ListOrder, HandleListOrder},
    {OrderInfoCommand::BussinessOrders, HandleBussinessOrders},
    {OrderInfoCommand::SubscriptionData, HandleSubscriptionData},
    {OrderInfoCommand::Subscription, HandleSubscription},
    {OrderInfoCommand::Reconstruction, HandleReconstruction},
    {OrderInfoCommand::RekoRunning, HandleRekoRunning},
    {OrderInfoCommand::Unknown, AnswerUnknown},
};

void Dispatch(OrderInfoCommand command, const OrderInfoRequest& request) {
  for (const DispatchEntry& entry : kDispatch) {
    if (entry.command == command) {
      entry.handler(request);
      return;
    }
  }
  AnswerUnknown(request);
}

const ServiceStart& OrderInfoServiceStart() {
  static const ServiceStart start = {SettingsFolderForm::CommonAppData, "Brisko.ini", "Debug.log",
                                     "-1", "Request message not readable",
                                     "-1", "Error getting evironment"};
  return start;
}

// Brisko's own settings and the backbone's TLS settings, from Brisko.ini.
void ReadBriskoSettings(const ServiceSettings& service) {
  ReadOrderInfoSettings(service.settings_file, CurrentOrderInfoSettings());
  InstallBackboneTls(ReadBackboneTls(service.settings_file, "Settings", IniReaderForm::Full));
}

void HandleOrderInfoRequest(ServiceRequest& service_request) {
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
