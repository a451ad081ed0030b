// Halmo, the browser gateway: one CGI request per process, or a loop of them
// as a FastCGI server. The page posts a form whose field "data" holds a
// URL-encoded XMLMSG request; the answer, errors included, goes back as a page
// rendered with the style sheet.
#include <new>
#include <string>

#include "convert.h"
#include "gateway_replies.h"
#include "gateway_request.h"
#include "platform/folders.h"
#include "platform/ini.h"
#include "toolkit/backbone_client.h"
#include "toolkit/debug_log.h"
#include "toolkit/program_frame.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* kInitAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"><RESULT>"
    "<RESPONSE NAME=\"InitResponse\"><DATA><TYP>Init</TYP></DATA></RESPONSE></RESULT></MESSAGE>";

// The request text of the body: everything after the first "data=", or the
// whole body; URL-decoded, "+" read as a blank.
std::string DecodedRequest(const std::string& body) {
  std::string text = body;
  const std::size_t data = text.find("data=");
  if (data != std::string::npos) text = text.substr(data + 5);
  LogRequestText(text, 2);
  const std::string decoded = CConvert().UrlDecode(text, true);
  LogRequestText(decoded, 1);
  return decoded;
}

void Route(GatewayKind kind, const GatewayRequest& request, const std::string& text, const std::string& backbone) {
  if (kind == GatewayKind::None) {
    SendGatewayError(request.id, halmo_error::kNotImplemented.code, halmo_error::kNotImplemented.text);
    return;
  }
  if (const std::string missing = MissingParameter(kind, request); !missing.empty()) {
    SendGatewayError(request.id, halmo_error::kMissingValueCode, missing);
    return;
  }
  switch (kind) {
    case GatewayKind::AliveTest: SendAliveTestReply(request.id); break;
    case GatewayKind::ListOrder: SendOrderList(request, false); break;
    case GatewayKind::BussinessOrders: SendOrderList(request, true); break;
    // Every kind is named, so that the compiler warns about a new one missed here.
    case GatewayKind::GetStockInformation:
    case GatewayKind::UpdateOrder:
    case GatewayKind::GetEntry:
    case GatewayKind::ListEntries:
    case GatewayKind::GetOrder:
      ForwardToService(ServiceUrl(kind, request, backbone), text, request.id, kind == GatewayKind::GetOrder);
      break;
    case GatewayKind::None: break;  // refused above
  }
}

// The backbone's base URL, TLS settings and answer limit, from one read of Brisko.ini.
// False when the base URL is missing.
bool ReadBackbone(const std::string& brisko_ini, std::string& backbone) {
  platform::ProfileReadOnce brisko_settings;
  ReadIniValue("Settings", "TroskNet", backbone, brisko_ini, IniReaderForm::Reduced);
  if (backbone.empty()) return false;
  InstallBackboneTls(ReadBackboneTls(brisko_ini, "Settings", IniReaderForm::Reduced));
  InstallBackboneLimits(ReadBackboneLimits(brisko_ini, "Settings", IniReaderForm::Reduced));
  return true;
}

// Halmo's own start-up steps: unlike the XMLMSG services it serves a GET (the
// init page), answers every failure with a page and reads its backbone before
// the body. True with the body read and backbone set; false when answered.
bool StartGatewayRequest(ServiceRequest& request, std::string& backbone) {
  ZuvaCgi& cgi = request.cgi;
  cgi.ReadEnvironment();
  InstallGateway(cgi);
  if (platform::ProgramFolder().empty()) {
    SendUnrenderedError("0", halmo_error::kNoEnvironment.code, halmo_error::kNoEnvironment.text);
    return false;
  }
  const GatewaySettings& settings = InitGatewaySettings();
  DebugLogLine(settings.styleName, 2);
  DebugLogLine(settings.stylePath, 2);
  LogRequestText(cgi.queryString, 2);

  if (cgi.queryString.find("requesttyp=init") != std::string::npos) {
    SendRendered(kInitAnswer, true);
    return false;
  }
  if (!ReadBackbone(settings.briskoIni, backbone)) {
    SendGatewayError("Error", halmo_error::kBackboneMissing.code, halmo_error::kBackboneMissing.text);
    return false;
  }
  if (cgi.ReadBody() != ZuvaCgi::BodyResult::kBodyRead) {
    SendGatewayError("0", halmo_error::kNotReadable.code, halmo_error::kNotReadable.text);
    return false;
  }
  request.body = cgi.BodyText();
  return true;
}

void AnswerRequest(ServiceRequest& request) {
  std::string backbone;
  if (!StartGatewayRequest(request, backbone)) return;
  const std::string text = DecodedRequest(request.body);
  GatewayRequest gateway_request;
  const GatewayKind kind = ReadGatewayRequest(text, gateway_request);
  Route(kind, gateway_request, text, backbone);
}

void ServeGatewayRequest(const platform::RequestStreams& streams) {
  ServiceRequest request(true, streams);  // the reply's header names the charset
  try {
    AnswerRequest(request);
  } catch (const std::bad_alloc&) {
    // Answered as a request whose body cannot be read, where the page has not gone out.
    AnswerOutOfMemory(request, [] {
      SendGatewayError("0", halmo_error::kNotReadable.code, halmo_error::kNotReadable.text);
    });
  }
}

}  // namespace

int main() { return RunCgiProgram(ServeGatewayRequest); }
