// Brisko: ListOrder, BussinessOrders and SubscriptionData, answered from the order list files.
#include <cstdio>
#include <string>
#include <vector>

#include "order_info_commands.h"
#include "order_info_replies.h"
#include "order_list.h"
#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"

namespace {

// Lines of a customer's orders longer than this (LF included) are sent cut.
constexpr std::size_t kCustomerLineLimit = 300;
constexpr std::size_t kCustomerLineCut = 290;

// The text of a dealer's section: from "[INFO_<region><dealer><suffix>" to the
// next "[INFO" or the end of the file; "" when the section is not there.
std::string ListSectionText(const std::string& text, const std::string& region, const std::string& dealer,
                            const std::string& suffix) {
  const std::string header = "[INFO_" + region + dealer + suffix;
  const std::size_t start = text.find(header);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("[INFO", start + header.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The section's header line and its lines whose customer reference (field 4)
// is `customer`; "" when no line matches.
std::string CustomerLines(const std::string& section, const std::string& customer) {
  const std::size_t header_end = section.find('\n');
  if (header_end == std::string::npos) return "";
  std::string matched;
  for (std::size_t start = header_end + 1;;) {
    const std::size_t end = section.find('\n', start);
    if (end == std::string::npos) break;  // a last line without LF is not examined
    std::string line = section.substr(start, end + 1 - start);
    if (line.size() > kCustomerLineLimit) line = line.substr(0, kCustomerLineCut) + "\n";
    std::string reference;
    if (GetTabField(4, line, reference) && reference == customer) matched += line;
    start = end + 1;
  }
  return matched.empty() ? "" : section.substr(0, header_end + 1) + matched;
}

std::string BackboneBaseUrl() {
  std::string url;
  ReadIniValue("Settings", "TroskNet", url, CurrentSettings().settings_file);
  return url.empty() ? kDefaultBackboneUrl : url;
}

}  // namespace

bool GetTabField(int index, const std::string& line, std::string& text) {
  std::size_t start = 0;
  for (int field = 0; field < index; ++field) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return false;
    start = tab + 1;
  }
  const std::size_t tab = line.find('\t', start);
  if (tab == std::string::npos) return false;
  text = line.substr(start, tab - start);
  return true;
}

void SendOrderListSections(const std::string& list_file, const std::string& id, const std::string& region,
                           const std::string& dealer) {
  std::string text;
  if (!list_file.empty()) platform::ReadWholeFile(list_file, text);
  const std::string sections =
      ListSectionText(text, region, dealer, "_WSO") + ListSectionText(text, region, dealer, "_SPO");
  if (sections.empty()) {
    SendOrderInfoException(id, "ZUV9999E", "No information");
    return;
  }
  SendReplyText(sections);
}

bool SendCustomerOrders(const std::string& list_file, const std::string&, const std::string& region,
                        const std::string& dealer, const std::string& customer) {
  std::string bytes;
  if (list_file.empty() || !platform::ReadWholeFile(list_file, bytes)) return false;
  const std::string text = WithoutCarriageReturns(bytes);
  const std::string reply = CustomerLines(ListSectionText(text, region, dealer, "_WSO"), customer) +
                            CustomerLines(ListSectionText(text, region, dealer, "_SPO"), customer);
  if (reply.empty()) return false;
  SendReplyText(reply);
  return true;
}

void SendSubscriptionDataReply(int code, const std::string& id) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", OrderInfoEnvelope().message_attributes);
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
  const int stored = StoreSubscriptionOrder(request, request.backboneUrl, message_file);
  // The backbone gets its answer before any further list work.
  SendSubscriptionDataReply(stored == 9999 ? 0 : stored, request.id);
  std::fflush(stdout);
  if (DeleteListFileIfEmpty(OrderListPath(request.region, request.dealer))) return;
  if (stored != 0) return;
  UpdateOrderListEntry(message_file.path(), request.backboneUrl, request.region, request.dealer, request.orderNo,
                       request.listAction, request.isSparePart());
}
