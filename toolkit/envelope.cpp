// The XMLMSG envelope: reading a request and sending the standard replies.
#include "toolkit/debug_log.h"
#include "toolkit/envelope.h"

#include "platform/folders.h"
#include "platform/host.h"
#include "toolkit/settings.h"

namespace {

// Upper bound in bytes on every attribute text FormatAttributes returns; values are cut first, so
// the fixed parts of the format survive within it.
constexpr std::size_t kAttributeTextCapacity = 255;
// GetLocalHostName cuts a longer host name to this many bytes.
constexpr std::size_t kHostNameCapacity = 255;

// Default RESPONSE attribute format of AliveTestText: the two leading spaces are written out as
// they stand, and %s takes the request ID.
constexpr const char* kAliveTestResponse = "  NAME=\"AliveTest\" DTD=\"\" VERSION=\"\" ID=\"%s\"";

// Process-wide state read by every sender: the service's slots and the CGI object replies go
// through, both set by InstallEnvelope.
struct Envelope {
  EnvelopeSlots slots;
  ZuvaCgi* cgi = nullptr;
};

// A function-local static, built on first call, so senders can reach it even before
// InstallEnvelope has run (the slots are then default-constructed).
Envelope& ProcessEnvelope() {
  static Envelope envelope;
  return envelope;
}

ZuvaCgi& OutputCgi() {
  // A reply sent before a service installed its envelope still goes to standard output.
  static ZuvaCgi fallback;
  ZuvaCgi* cgi = ProcessEnvelope().cgi;
  return cgi != nullptr ? *cgi : fallback;
}

const EnvelopeSlots& Slots() { return ProcessEnvelope().slots; }

// EXCEPTION / ERROR (the ID in the ERROR attributes) / CODE, TEXT as the last child of message.
void AddException(CNode& message, const std::string& id, const std::string& code, const std::string& text) {
  CNode& exception = message.AddChild("EXCEPTION", "", "");
  // The id fills the error format's placeholder as given, only cut to fit; CODE and TEXT are
  // element texts, escaped when the tree is written (x < y comes out as x &lt; y in the tests).
  CNode& error = exception.AddChild("ERROR", "", FormatAttributes(Slots().errorAttributes, id));
  error.AddChild("CODE", code, "");
  error.AddChild("TEXT", text, "");
}

}  // namespace

// Copies the slots but keeps only a pointer to cgi, so cgi must outlive every reply sent
// afterwards; a later call replaces both.
void InstallEnvelope(const EnvelopeSlots& slots, ZuvaCgi& cgi) {
  ProcessEnvelope().slots = slots;
  ProcessEnvelope().cgi = &cgi;
}

// Example: " IDREFS=\"%s\" LEVEL=\"ERROR\"" is 26 bytes, 24 once its placeholder is taken out, so
// the value gets room 231 and a 234-byte value is cut to 231.
std::string FormatAttributes(const std::string& format, const std::vector<std::string>& values) {
  const std::string placeholder = "%s";
  // The values share what the fixed part of the format leaves of the capacity,
  // in order, so that the closing quotes always stay.
  std::size_t fixed = format.size();
  // Every placeholder is counted, whether or not a value exists for it, so fixed is the length of
  // the literal text alone.
  for (std::size_t pos = format.find(placeholder); pos != std::string::npos;
       pos = format.find(placeholder, pos + placeholder.size())) {
    fixed -= placeholder.size();
  }
  // When the literal text alone reaches the capacity there is no room, and every value is cut to
  // nothing.
  std::size_t room = fixed < kAttributeTextCapacity ? kAttributeTextCapacity - fixed : 0;

  std::string out;
  std::size_t next_value = 0;
  std::size_t from = 0;
  // The search runs over the format, not the output, so a value that itself contains %s is copied
  // as text and never substituted.
  for (std::size_t pos = format.find(placeholder); pos != std::string::npos;
       pos = format.find(placeholder, from)) {
    out.append(format, from, pos - from);
    // A placeholder with no value left is dropped from the output; values beyond the last
    // placeholder are ignored.
    if (next_value < values.size()) {
      // Values are raw attribute texts: a cut never splits an entity reference.
      std::string value = values[next_value++];
      CutEscapedText(value, room);
      out += value;
      // Later values share what earlier ones left: when the first of two values takes 150 bytes,
      // the second gets only the remainder.
      room -= value.size();
    }
    from = pos + placeholder.size();
  }
  out.append(format, from, std::string::npos);
  // Only reached when the literal text itself passes the capacity, e.g. 300 literal bytes plus one
  // value come out as 300 bytes, cut to 255.
  if (out.size() > kAttributeTextCapacity) CutEscapedText(out, kAttributeTextCapacity);
  return out;
}

std::string FormatAttributes(const std::string& format, const std::string& value) {
  return FormatAttributes(format, std::vector<std::string>{value});
}

// Each step takes the first child of its name; at the first missing step the walk returns, and the
// members below stay as default-constructed (nullptr in the tests).
RequestPath FindRequestPath(CNode& root) {
  RequestPath path;
  path.message = root.FindChild("MESSAGE");
  if (path.message == nullptr) return path;
  path.command = path.message->FindChild("COMMAND");
  if (path.command == nullptr) return path;
  path.request = path.command->FindChild("REQUEST");
  return path;
}

ResultPath FindResultPath(CNode& root) {
  ResultPath path;
  path.message = root.FindChild("MESSAGE");
  if (path.message == nullptr) return path;
  path.result = path.message->FindChild("RESULT");
  if (path.result == nullptr) return path;
  path.response = path.result->FindChild("RESPONSE");
  return path;
}

// Clears the outputs first, so a failed read keeps nothing from an earlier call and leaves
// request.request nullptr; on success it points into request.document.
bool ReadXmlRequest(const std::string& body, XmlRequest& request) {
  request.request = nullptr;
  request.attributes.clear();
  request.id.clear();
  request.version.clear();
  if (!request.document.Parse(body)) return false;
  CNode* element = FindRequestPath(request.document.root).request;
  if (element == nullptr) return false;

  request.request = element;
  // ID and VERSION stay empty when the request lacks them.
  request.attributes = element->attributes;
  OwnCZuvaXml::FindAttributeValue("ID", request.attributes, request.id);
  OwnCZuvaXml::FindAttributeValue("VERSION", request.attributes, request.version);
  return true;
}

// Only direct PARAM children count. Names are upper-cased before an exact comparison, so slot
// names must be upper case and a trailing blank never matches. A later PARAM overwrites an earlier
// one, and every slot of that name is filled. A PARAM without VALUE gives an empty value yet marks
// found, and values stay escaped.
void ReadParams(const CNode& request, const std::vector<ParamSlot>& slots) {
  // One pass over the children: looking each PARAM up by its index would cost
  // the square of their number.
  for (const CNode& param : request.children) {
    if (param.name != "PARAM") continue;
    std::string name;
    OwnCZuvaXml::FindAttributeValue("NAME", param.attributes, name);
    AsciiUpperInPlace(name);
    for (const ParamSlot& slot : slots) {
      if (name != slot.name) continue;
      std::string value;
      OwnCZuvaXml::FindAttributeValue("VALUE", param.attributes, value);
      // A capacity of 0 means no cut.
      if (slot.capacity != 0) CutEscapedText(value, slot.capacity);
      if (slot.value != nullptr) *slot.value = value;
      if (slot.found != nullptr) *slot.found = true;
    }
  }
}

void LogRequest(const std::string& body) { DebugLogBlock(Slots().requestLogStart, body, Slots().requestLogEnd); }

// Each refusal except a short read answers with an exception under ID "0", as no request has been
// read yet; false tells the caller to stop. Settings are installed before the body is read, so
// LogRequest runs under them.
bool StartServiceRequest(ZuvaCgi& cgi, const ServiceStart& start, std::string& body) {
  cgi.ReadEnvironment();
  if (cgi.requestKind == ZuvaCgi::kGet) {
    SendException("0", start.getCode, start.getText);
    return false;
  }
  if (platform::ProgramFolder().empty()) {
    SendException("0", start.environmentCode, start.environmentText);
    return false;
  }
  InitServiceSettings(start.settingsForm, start.settingsFile, start.debugFile);
  switch (cgi.ReadBody()) {
    case ZuvaCgi::BodyResult::kBodyRead: break;
    case ZuvaCgi::BodyResult::kShortRead: return false;  // the sender is gone
    case ZuvaCgi::BodyResult::kNoBody:
    case ZuvaCgi::BodyResult::kTooLarge:
    case ZuvaCgi::BodyResult::kNoMemory:
      // Nothing to read, more than any message the system exchanges, or more
      // than the memory holds: told so, as a GET is, rather than left without
      // a reply.
      SendException("0", start.getCode, start.getText);
      return false;
  }
  body = cgi.BodyText();
  LogRequest(body);
  return true;
}

CNode& BeginResult(OwnCZuvaXml& reply, const std::string& response_format, const std::string& id) {
  return BeginResult(reply, FormatAttributes(response_format, id));
}

// The attribute text is written verbatim, leading spaces included; the caller fills the returned
// DATA element and then passes reply to SendReply.
CNode& BeginResult(OwnCZuvaXml& reply, const std::string& response_attributes) {
  CNode& message = reply.root.AddChild("MESSAGE", "", Slots().messageAttributes);
  CNode& result = message.AddChild("RESULT", "", "");
  CNode& response = result.AddChild("RESPONSE", "", response_attributes);
  return response.AddChild("DATA", "", "");
}

void SendReply(const OwnCZuvaXml& reply) {
  std::string text;
  reply.root.Write(text, 0);
  SendReplyText(text);
}

void SendReplyText(const std::string& text) {
  // The logged reply is the document alone, without the CGI header.
  if (Slots().logReplies) DebugLogBlock(kDebugResponseStart, text, kDebugResponseEnd);
  ZuvaCgi& cgi = OutputCgi();
  cgi.WriteHeader("text/xml");
  cgi.WriteText(text);
}

void SendException(const std::string& id, const std::string& code, const std::string& text) {
  SendReplyText(ExceptionText(id, code, text));
}

// A MESSAGE carrying only an EXCEPTION; SendException sends exactly this text.
std::string ExceptionText(const std::string& id, const std::string& code, const std::string& text) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", Slots().messageAttributes);
  AddException(message, id, code, text);
  std::string out;
  reply.GetText(out);
  return out;
}

// Turns the request itself into the reply, so its declaration and MESSAGE attributes are kept and
// the EXCEPTION follows RESULT. Returns false and writes nothing, not even the header, when the
// text does not parse or lacks a step of the path.
bool SendExceptionEcho(const std::string& id, const std::string& code, const std::string& text,
                       const std::string& request_text) {
  OwnCZuvaXml reply;
  if (!reply.Parse(request_text)) return false;
  const RequestPath path = FindRequestPath(reply.root);
  if (path.request == nullptr) return false;
  path.command->SetName("RESULT");
  path.request->SetName("RESPONSE");

  // Only direct PARAM children of REQUEST go; DATA and its content stay.
  erase_if(path.request->children, [](const CNode& child) { return child.name == "PARAM"; });

  AddException(*path.message, id, code, text);
  SendReply(reply);
  return true;
}

void SendAliveTest(const std::string& id) { SendReplyText(AliveTestText(id)); }

// An empty response_format picks the default; DATA holds the host in the application attributes
// and one METHOD element per name in the slots, in their order.
std::string AliveTestText(const std::string& id, const std::string& response_format) {
  std::string host;
  GetLocalHostName(host);
  OwnCZuvaXml reply;
  CNode& data = BeginResult(reply, response_format.empty() ? kAliveTestResponse : response_format, id);
  data.AddChild("APPLICATION", "", FormatAttributes(Slots().applicationAttributes, host));
  CNode& service = data.AddChild("SERVICE", "", Slots().serviceAttributes);
  for (const std::string& method : Slots().methods) service.AddChild("METHOD", method, Slots().methodAttributes);
  std::string out;
  reply.GetText(out);
  return out;
}

void GetLocalHostName(std::string& out) {
  // On failure out is emptied, so nothing the caller passed in survives.
  if (!platform::GetHostName(out)) {
    out.clear();
    return;
  }
  if (out.size() > kHostNameCapacity) out.resize(kHostNameCapacity);
}
