// The XMLMSG envelope: reading a request and sending the standard replies.
//
// Each service describes its envelope once in an EnvelopeSlots value and
// installs it at start with its ZuvaCgi object; the reply builders below then
// use those values. Attribute formats hold one "%s"; the formatted attribute
// text is cut at 255 bytes.
#pragma once
#include <string>
#include <vector>

#include "toolkit/cgi.h"
#include "toolkit/xml.h"

struct EnvelopeSlots {
  std::string message_attributes;      // " DTD=\"XMLMSG\" VERSION=\"1.4.0.0\""
  std::string error_attributes;        // " IDREFS=\"%s\" LEVEL=\"ERROR\""
  std::string application_attributes;  // " HOSTNAME=\"%s\" NAME=\"ZUVA\" ..."
  std::string service_attributes;      // " NAME=\"PartsPurchase\" DTD=..."
  std::string method_attributes;       // " VERSION=\"1.4.0.0\""
  std::vector<std::string> methods;    // AliveTest METHOD list, in order
};

// Installs the process's envelope values and its CGI object (kept, not owned).
void InstallEnvelope(const EnvelopeSlots& slots, ZuvaCgi& cgi);

// format with its "%s" replaced by value, cut at 255 bytes.
std::string FormatAttributes(const std::string& format, const std::string& value);

// A parsed request. `request` points into `document`.
struct XmlRequest {
  OwnCZuvaXml document;
  CNode* request = nullptr;
  std::string attributes;  // REQUEST's whole attribute text
  std::string id;
  std::string version;
  int command = -1;        // index into the service's command list, -1 = none
};

// Parses body, finds MESSAGE/COMMAND/REQUEST, reads ID and VERSION and
// recognises the first command name (in the given order) that occurs in the
// REQUEST attribute text. False when there is no command; request.id holds
// what could be read.
bool ReadXmlRequest(const std::string& body, const std::vector<std::string>& commands, XmlRequest& request);

// One parameter a service reads: PARAM NAME (upper-cased) equal to `name`
// stores its VALUE (unchanged; "" when missing) into *value and sets *found.
struct ParamSlot {
  const char* name;
  std::string* value;
  bool* found = nullptr;
};
void ReadParams(const CNode& request, const std::vector<ParamSlot>& slots);

// Writes the request markers and the body to the debug log when debugging is on.
void LogRequest(const std::string& body);

// MESSAGE / RESULT / RESPONSE (response_format with the ID) / DATA; returns DATA.
CNode& BeginResult(OwnCZuvaXml& reply, const std::string& response_format, const std::string& id);

void SendReply(const OwnCZuvaXml& reply);
void SendException(const std::string& id, const std::string& code, const std::string& text);
bool SendExceptionEcho(const std::string& id, const std::string& code, const std::string& text,
                       const std::string& request_text);
void SendAliveTest(const std::string& id);
void GetLocalHostName(std::string& out);
