// Brisko: ListOrder, BussinessOrders and SubscriptionData, answered from the order list files.
#include <cstdio>
#include <string>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_list.h"
#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/order_list_text.h"
#include "toolkit/settings.h"

namespace {

std::string BackboneBaseUrl() {
  std::string url;
  ReadIniValue("Settings", "TroskNet", url, CurrentSettings().settingsFile);
  return url.empty() ? kDefaultBackboneUrl : url;
}

}  // namespace

void SendOrderListSections(const std::string& list_file, const std::string& id, const std::string& region,
                           const std::string& dealer) {
  std::string text;
  if (!list_file.empty()) platform::ReadWholeFile(list_file, text);
  const std::string sections =
      OrderListSectionText(text, region, dealer, "_WSO") + OrderListSectionText(text, region, dealer, "_SPO");
  if (sections.empty()) {
    SendOrderInfoException(id, brisko_error::kNoInformation.code, brisko_error::kNoInformation.text);
    return;
  }
  SendReplyText(sections);
}

bool SendCustomerOrders(const std::string& list_file, const std::string&, const std::string& region,
                        const std::string& dealer, const std::string& customer) {
  std::string bytes;
  if (list_file.empty() || !platform::ReadWholeFile(list_file, bytes)) return false;
  const std::string text = WithLineFeedEnds(bytes);
  const std::string reply = CustomerOrderLines(OrderListSectionText(text, region, dealer, "_WSO"), customer) +
                            CustomerOrderLines(OrderListSectionText(text, region, dealer, "_SPO"), customer);
  if (reply.empty()) return false;
  SendReplyText(reply);
  return true;
}

void SendSubscriptionDataReply(int code, const std::string& id) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", OrderInfoEnvelope().messageAttributes);
  message.AddChild("RESULT", "", "").AddChild(
      "RESPONSE", "",
      FormatAttributes(" NAME=\"SubscriptionData\" DTD=\"OrderServiceParts\" VERSION=\"1.0.0.1\" ID=\"%s\"", id));
  if (code != 0) {
    char code_text[32];
    std::snprintf(code_text, sizeof code_text, "ZUV%.3dE", code);
    CNode& error = message.AddChild("EXCEPTION", "", "").AddChild("ERROR", "", FormatAttributes(" IDREFS=\"%s\"", id));
    error.AddChild("CODE", "", std::string(" IDREFS=\"") + code_text + "\"");
    error.AddChild("TEXT", "Error receiving order", "");
  }
  SendReply(reply);
}

void HandleListOrder(const OrderInfoRequest& request) {
  SendOrderListSections(OrderListPath(request.region, request.dealer), request.id, request.region, request.dealer);
}

void HandleBussinessOrders(const OrderInfoRequest& request) {
  const std::string path = OrderListPath(request.region, request.dealer);
  if (!request.customer.empty() &&
      SendCustomerOrders(path, request.id, request.region, request.dealer, request.customer)) {
    return;
  }
  SendOrderListSections(path, request.id, request.region, request.dealer);
}

void HandleSubscriptionData(const OrderInfoRequest& received) {
  OrderInfoRequest request = received;
  request.backboneUrl = BackboneBaseUrl();
  if (request.listAction == ListAction::None) {
    SendSubscriptionDataReply(101, request.id);
    return;
  }
  RequestFile message_file("OrderSubListTemp");
  int stored = StoreSubscriptionOrder(request, request.backboneUrl, message_file);
  // The list work comes before the answer, so that a success is on the disk
  // when the backbone hears of it, and a list that cannot be written is
  // reported like a message that cannot be kept.
  if (!DeleteListFileIfEmpty(OrderListPath(request.region, request.dealer)) && stored == 0 &&
      !UpdateOrderListEntry(message_file.path(), request.backboneUrl, request.region, request.dealer,
                            request.orderNo, request.listAction, request.isSparePart())) {
    stored = kSubscriptionNotStored;
  }
  SendSubscriptionDataReply(stored == 9999 ? 0 : stored, request.id);
}
