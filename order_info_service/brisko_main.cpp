// Brisko, the order-information service: one CGI request per process.
// Takes delivered orders into the ordering system, keeps the dealers' order
// lists and forwards subscriptions (document type "OrderServiceParts").
#include <cstdlib>
#include <ctime>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_info_request.h"
#include "platform/ini.h"
#include "toolkit/backbone_client.h"
#include "toolkit/cgi.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"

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

int Run() {
  // The random number goes into the file stamps of delivered orders.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  ZuvaCgi cgi;
  InstallOrderInfoService(cgi);
  std::string body;
  OrderInfoSettings& settings = CurrentOrderInfoSettings();
  {
    // The start-up settings come from one read of Brisko.ini.
    platform::ProfileReadOnce start_up_settings;
    if (!StartServiceRequest(cgi, OrderInfoServiceStart(), body)) return 0;
    ReadOrderInfoSettings(CurrentSettings().settings_file, settings);
    InstallBackboneTls(ReadBackboneTls(CurrentSettings().settings_file, "Settings", IniReaderForm::Full));
  }
  OrderInfoRequest request;
  const OrderInfoCommand command = ReadOrderInfoRequest(body, request, settings);
  Dispatch(command, request);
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
