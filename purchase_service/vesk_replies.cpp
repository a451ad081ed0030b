#include "vesk_replies.h"

const char kGetStatusResponse[] = "  NAME=\"GetStatus\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"%s\"";
const char kNewOrderResponse[] = "  NAME=\"NewOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"%s\"";
const char kDeleteOrderResponse[] = "  NAME=\"DeleteOrder\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\" ID=\"%s\"";

const EnvelopeSlots& VeskEnvelope() {
  static const EnvelopeSlots slots = {
      " DTD=\"XMLMSG\" VERSION=\"1.4.0.0\"",
      " IDREFS=\"%s\" LEVEL=\"ERROR\"",
      " HOSTNAME=\"%s\" NAME=\"ZUVA\" VERSION=\"6.4\" VENDOR=\"Brenlo\"",
      " NAME=\"PartsPurchase\" DTD=\"PartsPurchase\" VERSION=\"1.4.0.0\"",
      " VERSION=\"1.4.0.0\"",
      {"AliveTest", "GetStatus", "NewOrder", "DeleteOrder"},
  };
  return slots;
}

namespace {

void SendResultValue(const char* response_format, const std::string& id, const std::string& element,
                     const std::string& value) {
  OwnCZuvaXml reply;
  CNode& data = BeginResult(reply, response_format, id);
  data.AddChild(element, value, "");
  SendReply(reply);
}

}  // namespace

void SendOrderStatus(const char* response_format, const std::string& id, const std::string& status) {
  SendResultValue(response_format, id, "ORDER_STATUS", status);
}

void SendOrderReference(const std::string& id, const std::string& order_ref) {
  SendResultValue(kNewOrderResponse, id, "ORDER_REF", order_ref);
}

void SendOrderFolderError(const std::string& id) {
  SendException(id, vesk_error::kOrderFolderUnreadable.code, vesk_error::kOrderFolderUnreadable.text);
}

void SendMissingElement(const std::string& id) {
  SendException(id, vesk_error::kMissingElement.code, vesk_error::kMissingElement.text);
}
