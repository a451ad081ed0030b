#include "order_info_replies.h"

#include "platform/folders.h"
#include "toolkit/xml.h"

namespace {

ZuvaCgi* g_cgi = nullptr;

// Brisko logs the request between plain START and END markers and logs no reply.
EnvelopeSlots MakeOrderInfoEnvelope(const char* message_attributes) {
  EnvelopeSlots slots = {
      message_attributes,
      " IDREFS=\"%s\"",
      " HOSTNAME=\"%s\" NAME=\"ZUVA\" VERSION=\"7.5\" VENDOR=\"Brenlo\"",
      " NAME=\"OrderServiceParts\" DTD=\"OrderServiceParts\" VERSION=\"1.1.2.0\"",
      " VERSION=\"1.0.0.1\"",
      {"AliveTest", "SubscriptionData"},
  };
  slots.requestLogStart = kDebugStart;
  slots.requestLogEnd = kDebugEnd;
  slots.logReplies = false;
  return slots;
}

// The AliveTest answer is the one reply with an older envelope version.
const EnvelopeSlots& AliveTestEnvelope() {
  static const EnvelopeSlots slots = MakeOrderInfoEnvelope(" DTD=\"XMLMSG\" VERSION=\"1.1.2.0\"");
  return slots;
}

}  // namespace

const EnvelopeSlots& OrderInfoEnvelope() {
  static const EnvelopeSlots slots = MakeOrderInfoEnvelope(" DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"");
  return slots;
}

void InstallOrderInfoService(ZuvaCgi& cgi) {
  g_cgi = &cgi;
  InstallEnvelope(OrderInfoEnvelope(), cgi);
}

void SendOrderInfoException(const std::string& idrefs, const std::string& code, const std::string& text) {
  SendException(idrefs, code, text);
}

void SendOrderInfoAliveTest(const std::string& id) {
  if (g_cgi == nullptr) return;
  InstallEnvelope(AliveTestEnvelope(), *g_cgi);
  SendAliveTest(id);
  InstallEnvelope(OrderInfoEnvelope(), *g_cgi);
}

void SendTestUpdateOrder() {
  OwnCZuvaXml document;
  if (!document.LoadFile(platform::JoinPath(platform::DriveRoot(), "test1.xml"))) {
    SendOrderInfoException("E1", brisko_error::kServiceNotAvailable.code, brisko_error::kServiceNotAvailable.text);
    return;
  }
  std::string text;
  document.GetText(text);
  AnsiToUtf8(text);
  SendReplyText(text);
}
