// The XMLMSG envelope: reading a request and sending the standard replies.
//
// Each service describes its envelope once in an EnvelopeSlots value and
// installs it at start with its ZuvaCgi object; the reply builders below then
// use those values. Attribute formats hold "%s" placeholders; a formatted
// attribute text is at most 255 bytes. Inserted values (IDs, host names) are
// not escaped; element texts are (CNode escapes them).
//
// Every reply is one document built from scratch (declaration
// version="1.0" encoding="utf-8"), written by SendReply: debug markers and
// text to the debug log when debugging is on, then the header for "text/xml"
// and the text through the installed ZuvaCgi object.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/cgi.h"
#include "toolkit/debug_log.h"
#include "toolkit/settings.h"
#include "toolkit/xml.h"

struct EnvelopeSlots {
  std::string messageAttributes;      // " DTD=\"XMLMSG\" VERSION=\"1.4.0.0\""
  std::string errorAttributes;        // " IDREFS=\"%s\" LEVEL=\"ERROR\"" (or without LEVEL)
  std::string applicationAttributes;  // " HOSTNAME=\"%s\" NAME=\"ZUVA\" ..."
  std::string serviceAttributes;      // " NAME=\"PartsPurchase\" DTD=..."
  std::string methodAttributes;       // " VERSION=\"1.4.0.0\""
  std::vector<std::string> methods;    // AliveTest METHOD list, in order
  // Debug log: the marker lines around the request, and whether replies are
  // logged (between "START Response" and "END Response" markers).
  const char* requestLogStart = kDebugRequestStart;
  const char* requestLogEnd = kDebugRequestEnd;
  bool logReplies = true;
};

// An exception a program answers with: its CODE and TEXT. Each program keeps
// its own in one table.
struct WireError {
  const char* code;
  const char* text;
};

// Installs the process's envelope values and its CGI object (kept, not owned).
// Until then replies go to standard output with empty slots.
void InstallEnvelope(const EnvelopeSlots& slots, ZuvaCgi& cgi);

// format with each "%s" replaced by the next value. The values are cut (in
// order, earlier ones first) so that the whole text stays within 255 bytes
// and the format's own text after them is kept.
std::string FormatAttributes(const std::string& format, const std::string& value);
std::string FormatAttributes(const std::string& format, const std::vector<std::string>& values);

// The first MESSAGE under the document's root, its first COMMAND and that
// one's first REQUEST; each is nullptr when missing, and so is what lies
// below a missing one.
struct RequestPath {
  CNode* message = nullptr;
  CNode* command = nullptr;
  CNode* request = nullptr;
};
RequestPath FindRequestPath(CNode& root);

// The answer's side: the first MESSAGE, its first RESULT and that one's first
// RESPONSE, by the same rule.
struct ResultPath {
  CNode* message = nullptr;
  CNode* result = nullptr;
  CNode* response = nullptr;
};
ResultPath FindResultPath(CNode& root);

// A parsed request (use a fresh one per body). `request` points into `document`.
struct XmlRequest {
  OwnCZuvaXml document;
  CNode* request = nullptr;
  std::string attributes;  // REQUEST's whole attribute text
  std::string id;
  std::string version;
};

// Parses body, finds the first MESSAGE / COMMAND / REQUEST and reads ID and
// VERSION (as they stand, "" when absent). False when the body cannot be
// parsed or an element is missing; request.id holds what could be read. A
// program recognises its command with ReadCommandRequest (command_table.h).
bool ReadXmlRequest(const std::string& body, XmlRequest& request);

// One parameter a service reads: a PARAM whose NAME, upper-cased, equals
// `name` stores its VALUE (as it stands; "" when missing), cut to `capacity`
// bytes unless capacity is 0 (never inside an entity reference: a value that
// would end in half of one ends before its "&"), into *value and sets *found. A later PARAM of
// the same name overrides an earlier one.
struct ParamSlot {
  const char* name;
  std::string* value;
  bool* found = nullptr;
  std::size_t capacity = 0;
};
void ReadParams(const CNode& request, const std::vector<ParamSlot>& slots);

// Writes the request markers and the body to the debug log when debugging is on.
void LogRequest(const std::string& body);

// Where a service keeps its settings, and its own exceptions for the two
// requests it answers before reading any setting.
struct ServiceStart {
  SettingsFolderForm settingsForm;
  std::string settingsFile;  // "Vesk.ini"
  std::string debugFile;     // "Vesk.dbg"
  std::string getCode, getText;                  // a GET request
  std::string environmentCode, environmentText;  // the program's folder is unknown
};

// The steps every service takes before it looks at a request: the CGI
// environment, a GET answered with getCode (before any setting is read, so a
// GET never touches the debug log), the program's folder, the settings, and
// the body, logged when debugging. True with body set; false when the request
// has been answered: an empty body, one over ZuvaCgi::kBodyLimit and one the
// memory cannot hold get the GET's exception too (ID "0"); a short body gets
// nothing, the web server reports the missing reply.
bool StartServiceRequest(ZuvaCgi& cgi, const ServiceStart& start, std::string& body);

// MESSAGE / RESULT / RESPONSE / DATA; returns DATA (valid until the next child
// is added to RESPONSE). The RESPONSE attributes are response_format with the
// ID, or an attribute text formatted by the caller.
CNode& BeginResult(OwnCZuvaXml& reply, const std::string& response_format, const std::string& id);
CNode& BeginResult(OwnCZuvaXml& reply, const std::string& response_attributes);

// Serialises the document and sends it with SendReplyText.
void SendReply(const OwnCZuvaXml& reply);
// Sends an already serialised (or converted) reply text: debug markers and
// text when debugging is on, then the "text/xml" header and the text.
void SendReplyText(const std::string& text);
// MESSAGE / EXCEPTION / ERROR (ID in the ERROR attributes) / CODE, TEXT.
void SendException(const std::string& id, const std::string& code, const std::string& text);
// The text SendException sends, for a program that sends it its own way.
std::string ExceptionText(const std::string& id, const std::string& code, const std::string& text);
// Re-shapes the request into a reply carrying an exception: COMMAND becomes
// RESULT, REQUEST becomes RESPONSE, its PARAMs are dropped, EXCEPTION is added
// last to MESSAGE; everything else (declaration, attributes, DATA) stays.
// False, with nothing sent, when the request cannot be parsed or lacks
// MESSAGE, COMMAND or REQUEST.
bool SendExceptionEcho(const std::string& id, const std::string& code, const std::string& text,
                       const std::string& request_text);
// The AliveTest reply with the service's application, service and methods.
void SendAliveTest(const std::string& id);
// The text SendAliveTest sends; response_format gives the RESPONSE attributes
// ("%s" = the ID) of a program whose AliveTest names its own DTD and version.
std::string AliveTestText(const std::string& id, const std::string& response_format = "");
// The local host name (at most 255 bytes); "" when the system cannot tell.
void GetLocalHostName(std::string& out);
