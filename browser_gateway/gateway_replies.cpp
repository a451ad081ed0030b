#include "gateway_replies.h"

#include "convert.h"
#include "order_list_document.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "toolkit/backbone_client.h"
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"
#include "toolkit/settings.h"
#include "xslt_processor.h"

namespace {

constexpr const char* kAliveTestResponse = "  NAME=\"AliveTest\" DTD=\"Zuva\" VERSION=\"1.1.1.0\" ID=\"%s\"";
// A service URL longer than this is refused, never cut into another one.
constexpr std::size_t kUrlCapacity = 255;
// Header lines of every reply. A page uses nothing but its own style sheet and
// forms that post back here; no script may run in it (a service behind the
// backbone writes part of what it shows), no other site may frame it, and the
// browser takes the content type as sent, so a text answer stays text.
constexpr const char* kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; style-src 'self'; form-action 'self'; base-uri 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n";

// How a reply goes out: a page the style sheet rendered as HTML; an answer
// passed on as it came (not rendered, or no style sheet) as text, so that
// markup of a service's answer is shown, never run.
enum class PageForm { Rendered, AsItCame };

struct Gateway {
  GatewaySettings settings;
  ZuvaCgi* cgi = nullptr;
};

Gateway& ProcessGateway() {
  static Gateway gateway;
  return gateway;
}

void WritePage(const std::string& page, PageForm form) {
  ZuvaCgi* cgi = ProcessGateway().cgi;
  if (cgi == nullptr) return;
  cgi->WriteHeader(form == PageForm::Rendered ? "text/html" : "text/plain", kSecurityHeaders);
  cgi->WriteText(page);
}

}  // namespace

void InstallGateway(ZuvaCgi& cgi) {
  EnvelopeSlots slots;
  slots.messageAttributes = " DTD=\"XMLMSG\" VERSION=\"1.0.0.0\"";
  slots.errorAttributes = " IDREFS=\"%s\" LEVEL=\"ERROR\"";
  slots.applicationAttributes = " HOSTNAME=\"%s\" NAME=\"CGI\" VERSION=\"1.0\" VENDOR=\"Brenlo\"";
  slots.serviceAttributes = " NAME=\"BrenloCgiService\" DTD=\"BrenloCgiService\" VERSION=\"1.0.0.0\"";
  slots.methodAttributes = " VERSION=\"1.0.0.0\"";
  slots.methods = {"AliveTest"};
  InstallEnvelope(slots, cgi);
  ProcessGateway().cgi = &cgi;
}

const GatewaySettings& InitGatewaySettings() {
  ServiceSettings service =
      InitServiceSettings(SettingsFolderForm::CommonAppData, "Halmo.ini", "Halmo.dbg", IniReaderForm::Reduced);
  service.stampEntries = true;
  InstallServiceSettings(service);

  GatewaySettings& settings = ProcessGateway().settings;
  settings.folder = service.folder;
  settings.settingsFile = service.settingsFile;
  settings.briskoIni = platform::JoinPath(service.folder, "Brisko.ini");
  settings.orderListFile = platform::JoinPath(service.folder, "ZuvaOrderList.ini");
  settings.scratchFile = platform::JoinPath(service.folder, "Halmo.tmp");
  settings.styleName.clear();
  ReadIniValue("Settings", "Style", settings.styleName, settings.settingsFile, IniReaderForm::Reduced);
  settings.stylePath =
      settings.styleName.empty() ? "" : platform::JoinPath(service.folder, settings.styleName);
  return settings;
}

const GatewaySettings& CurrentGatewaySettings() { return ProcessGateway().settings; }

void LogRequestText(const std::string& text, int min_level) {
  DebugLogBlock(kDebugRequestStart, text, kDebugRequestEnd, min_level);
}


void SendUnrenderedError(const std::string& idrefs, const std::string& code, const std::string& text) {
  WritePage(ExceptionText(idrefs, code, text), PageForm::AsItCame);
}

void SendRendered(const std::string& xml, bool fail_on_style_error, AnswerKind kind) {
  const char* end_marker = kind == AnswerKind::OrderList ? kDebugOrderListResponseEnd : kDebugResponseEnd;
  DebugLogBlock(kDebugResponseStart, xml, end_marker, 1);

  std::string rendered;
  PageForm form = PageForm::AsItCame;
  const std::string& style = CurrentGatewaySettings().stylePath;
  if (!style.empty()) {
    CXSLTProcessor processor;
    if (processor.Transform(xml, style, rendered)) {
      form = PageForm::Rendered;
    } else if (fail_on_style_error) {
      SendGatewayError("0", halmo_error::kStyleSheetFailed.code, halmo_error::kStyleSheetFailed.text);
      return;
    }
  }
  // The XML itself unless rendered: no copy of a large answer.
  const std::string& page = form == PageForm::Rendered ? rendered : xml;
  DebugLogBlock(kDebugResponseStart, page, end_marker, kind == AnswerKind::OrderList ? 1 : 2);
  WritePage(page, form);
}

void SendGatewayError(const std::string& idrefs, const std::string& code, const std::string& text) {
  SendRendered(ExceptionText(idrefs, code, text), false);
}

void SendAliveTestReply(const std::string& id) { SendRendered(AliveTestText(id, kAliveTestResponse), true); }

void ForwardToService(const std::string& url, const std::string& request_text, const std::string& id,
                      bool from_utf8) {
  std::string answer = request_text;
  const int result = url.size() > kUrlCapacity ? kPostBadUrl : PostToBackbone(kHalmoAgent, url, "", "", answer);
  if (result != kPostOk) {
    SendGatewayError(id, "ZUV" + std::to_string(result), BackboneFailureText(result, "Connection error"));
    return;
  }
  if (from_utf8) {
    std::string converted;
    if (CConvert().ConvertCodePage(answer, 65001, converted, 0)) answer = converted;
  }
  SendRendered(answer, false);
}

namespace {

// The order list document of the request, or false when the answer (an
// exception) has been sent instead. The list file's text is gone before the
// document is rendered.
bool BuildOrderList(const GatewayRequest& request, bool customer_orders, std::string& document) {
  const GatewaySettings& settings = CurrentGatewaySettings();
  std::string sections;
  bool found = false;
  if (customer_orders && !request.customer.empty()) {
    found = ReadCustomerOrders(settings.orderListFile, request.region, request.dealer, request.customer, sections);
  }
  if (!found && !ReadDealerOrderSections(settings.orderListFile, request.id, request.region, request.dealer,
                                         sections)) {
    SendRendered(sections, true, AnswerKind::OrderList);  // the "No information" exception
    return false;
  }
  DebugLogLine(sections, customer_orders ? 1 : 2);

  if (!BuildListOrderDocument(sections, request.region, request.dealer, settings.scratchFile, document)) {
    SendGatewayError(request.id, halmo_error::kNoInformation.code, halmo_error::kNoInformation.text);
    return false;
  }
  return true;
}

}  // namespace

void SendOrderList(const GatewayRequest& request, bool customer_orders) {
  std::string document;
  if (BuildOrderList(request, customer_orders, document)) SendRendered(document, true, AnswerKind::OrderList);
}
