// Halmo's settings and every answer it sends. Each answer is rendered with the
// configured style sheet and written behind a "text/html" header; an answer
// that is not rendered goes out as "text/plain". Exactly one answer is written
// per process.
#pragma once
#include <string>

#include "gateway_request.h"
#include "toolkit/cgi.h"
#include "toolkit/envelope.h"

// Fixed at start-up; paths in the settings folder.
struct GatewaySettings {
  std::string folder;
  std::string settingsFile;    // Halmo.ini
  std::string briskoIni;       // Brisko.ini: [Settings] TroskNet, the backbone base URL
  std::string orderListFile;  // ZuvaOrderList.ini
  std::string scratchFile;     // Halmo.tmp, deleted before each order list document
  std::string styleName;       // [Settings] Style of Halmo.ini
  std::string stylePath;       // folder + "/" + styleName; "" = answers are sent as XML
};

// Installs Halmo's envelope values and the process's CGI object (kept, not owned).
void InstallGateway(ZuvaCgi& cgi);
// Finds the settings folder, reads Halmo.ini and installs the debug log.
const GatewaySettings& InitGatewaySettings();
const GatewaySettings& CurrentGatewaySettings();

// The debug log entries of the request side: start, end marker and the text,
// written when the debug level is at least min_level.
void LogRequestText(const std::string& text, int min_level);

// Halmo's exceptions. The browsers' pages and the dealers' tools match codes
// and texts as they are, misspellings included ("Methode not implemented",
// "Request : Sytlesheet"): never correct them. (A missing request value is
// "CGI1004" with the value's name as its text.)
namespace halmo_error {
inline constexpr WireError kNotReadable = {"CGI0202E", "Request : message not readable"};
inline constexpr WireError kNoEnvironment = {"CGI0199E", "Error getting environment"};
inline constexpr WireError kNotImplemented = {"CGI1003E", "Methode not implemented"};
inline constexpr const char* kMissingValueCode = "CGI1004";
inline constexpr WireError kBackboneMissing = {"ZUVA9992", "Backbone missing"};
inline constexpr WireError kStyleSheetFailed = {"CGI0502E", "Request : Sytlesheet"};
inline constexpr WireError kNoInformation = {"ZUV9999E", "No information"};
}  // namespace halmo_error

// The exception reply, written without rendering (before any setting is read).
void SendUnrenderedError(const std::string& idrefs, const std::string& code, const std::string& text);

// Which marker closes the response blocks in the debug log, and when the page
// after rendering is logged: order list answers at every level, others at 2.
enum class AnswerKind { Plain, OrderList };

// Renders the XML text (when a style sheet is configured) and writes the
// page. A rendering failure sends the "CGI0502E" error instead when
// fail_on_style_error is set, and the XML text itself (as text) otherwise.
void SendRendered(const std::string& xml, bool fail_on_style_error, AnswerKind kind = AnswerKind::Plain);
// MESSAGE / EXCEPTION / ERROR (IDREFS, LEVEL="ERROR") / CODE, TEXT, rendered
// with failures ignored.
void SendGatewayError(const std::string& idrefs, const std::string& code, const std::string& text);
// Halmo's own AliveTest answer.
void SendAliveTestReply(const std::string& id);
// Posts the request text to the service and sends its answer, whatever it
// holds, converted from UTF-8 to the ANSI code page when asked; a client
// failure n is the error "ZUV<n>" "Connection error".
void ForwardToService(const std::string& url, const std::string& request_text, const std::string& id,
                      bool from_utf8);
// ListOrder and BussinessOrders (customer "" = the dealer's whole list).
void SendOrderList(const GatewayRequest& request, bool customer_orders);
