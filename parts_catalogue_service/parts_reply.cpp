// The replies of Dravo: its envelope values, the plain reply, the UTF-8 form
// of the stored-message replies and the error table.
#include <string>

#include "parts_request.h"
#include "toolkit/debug_log.h"
#include "toolkit/settings.h"

namespace {

// Builds the replies of the parts catalogue service: the envelope attribute set and method list,
// the once-built start settings, a bare MESSAGE/RESULT/RESPONSE reply, UTF-8 conversion of
// stored-message text and the error code table. InstallPartsService stores the CGI object in g_cgi
// and installs the envelope. It must run before any converted reply that is not a Response reply,
// because WriteXmlText drops its text while g_cgi is null. The stored pointer is kept after the
// call, so the CGI object has to outlive every reply.
ZuvaCgi* g_cgi = nullptr;

EnvelopeSlots PartsEnvelope() {
  EnvelopeSlots slots;
  slots.messageAttributes = kPartsMessageAttributes;
  // The error attributes carry one %s slot and the application attributes carry one, for the
  // error's IDREFS and the host name.
  slots.errorAttributes = " IDREFS=\"%s\"";
  slots.applicationAttributes = " HOSTNAME=\"%s\" NAME=\"ZUVA\" VERSION=\"7.1\" VENDOR=\"Brenlo\"";
  slots.serviceAttributes = " NAME=\"PartsCatalog\" DTD=\"PartsCatalog\" VERSION=\"1.0.0.0\"";
  slots.methodAttributes = " VERSION=\"1.0.0.0\"";
  // The AliveTest list names ListOrder before CloseOrder, unlike the search order.
  slots.methods = {"AliveTest", "GetEntry",  "Scrutinize", "GetResult",  "SetMessage",
                   "GetOrder",  "ListOrder", "CloseOrder", "DeleteOrder"};
  return slots;
}

// Dravo's exceptions. The catalogue applications match codes and texts as
// they are, misspellings included ("Error getting evironment"): never correct
// them.
WireError ErrorOf(PartsError error) {
  // Several entries share a code, for example ZUV0002E, ZUV0010E and ZUV0012E, so only the text
  // tells those cases apart.
  switch (error) {
    case PartsError::RequestNotReadable: return {"ZUV1000E", "Request : message not readable"};
    case PartsError::EnvironmentError: return {"-1", "Error getting evironment"};
    case PartsError::NotImplemented: return {"ZUV0999E", "Function not implemented"};
    case PartsError::OrderNoMissing: return {"ZUV0003E", "Order number not found"};
    case PartsError::DealerIdMissing: return {"ZUV0004E", "Dealer ID not found"};
    case PartsError::NoSavePath: return {"ZUV0002E", "Internal save error"};
    case PartsError::SaveError: return {"ZUV0002E", "Save error"};
    case PartsError::OrderLocked: return {"ZUV0010E", "Order is locked"};
    case PartsError::OrderNotFound: return {"ZUV0005E", "Order not found"};
    case PartsError::NotFinished: return {"ZUV1103E", "Scrutinizing not finished"};
    case PartsError::ResultUnreadable: return {"ZUV0006E", "Error reading Order"};
    case PartsError::ResultMissingMessage: return {"ZUV0012E", "Missing MESSAGE - TAG"};
    case PartsError::ResultMissingResult: return {"ZUV0012E", "Missing RESULT - TAG"};
    case PartsError::ResultMissingResponse: return {"ZUV0012E", "Missing RESPONSE - TAG"};
    case PartsError::WsOrderNoMissing: return {"ZUV1003E", "Order number not found"};
    case PartsError::WsDealerIdMissing: return {"ZUV1004E", "Dealer ID not found"};
    case PartsError::WsNoSavePath: return {"ZUV1002E", "Internal save error"};
    case PartsError::WsOrderNotFound: return {"ZUV1005E", "Order not found"};
    case PartsError::WsOrderUnreadable: return {"ZUV1006E", "Error reading Order"};
    case PartsError::WsSaveError: return {"ZUV1009E", "Save error"};
    case PartsError::WsResponseError: return {"ZUV1009E", "Response error"};
    case PartsError::NoOrders: return {"ZUV1020E", "NoOrders"};
    case PartsError::ClientMissing: return {"ZUV1110E", "Client not found"};
    case PartsError::EditError: return {"ZUV1111E", "Error in edit"};
    case PartsError::EntryNotParsable: return {"ZUV0010E", "Error loading XML- Structure"};
    case PartsError::EntryMissingMessage: return {"ZUV0012E", "Missing - TAG"};
    case PartsError::EntryMissingCommand: return {"ZUV0012E", "Missing COMMAND - TAG"};
    case PartsError::EntryMissingRequest: return {"ZUV0012E", "Missing REQUEST - TAG"};
    case PartsError::EntryMissingData: return {"ZUV0012E", "Missing DATA - TAG"};
    case PartsError::IniMissingInifile: return {"ZUV0101E", "error reading INI : Inifile"};
    case PartsError::IniMissingCurrency: return {"ZUV0101E", "error reading INI : waehrung"};
    case PartsError::IniMissingVatName: return {"ZUV0101E", "error reading INI : mwst_name"};
    case PartsError::IniMissingVatRate: return {"ZUV0101E", "error reading INI : mwst_values"};
    case PartsError::LibraryMissing: return {"ZUV0011E", "Could not load : ZuvaPartsData.dll"};
    case PartsError::InitDataBaseMissing: return {"ZUV0013E", "Could not load :InitDataBase"};
    case PartsError::GetEpisTypeMissing: return {"ZUV0013E", "Could not load :GetEpisType"};
    case PartsError::GetTnrInfoMissing: return {"ZUV0013E", "Could not load :GetTnrInfo"};
  }
  // This is reached only for a value that matches none of the enumerators, and it gives the
  // NotImplemented pair.
  return {"ZUV0999E", "Function not implemented"};
}

// Writes one code point below 0x800 as one byte (below 0x80) or as two bytes. For example, 0xE9
// gives 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(unsigned code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

const char* const kPartsMessageAttributes = " DTD=\"XMLMSG\" VERSION=\"1.0.0.0\"";

const ServiceStart& PartsServiceStart() {
  // The function-local static is built on the first call only, and every later call returns that
  // same object. It pairs the unreadable-request error and the environment error with the settings
  // and debug file names.
  static const ServiceStart start = [] {
    const WireError get = ErrorOf(PartsError::RequestNotReadable);
    const WireError environment = ErrorOf(PartsError::EnvironmentError);
    return ServiceStart{SettingsFolderForm::KovusIniPath, "DravoInfo.ini", "DravoInfo.dbg",
                        get.code, get.text, environment.code, environment.text};
  }();
  return start;
}

void InstallPartsService(ZuvaCgi& cgi) {
  g_cgi = &cgi;
  InstallEnvelope(PartsEnvelope(), cgi);
}

std::string PartsResponseAttributes(const std::string& command, const std::string& version,
                                    const std::string& id) {
  return FormatAttributes(" NAME=\"%s\" DTD=\"PartsCatalog\" VERSION=\"%s\" ID=\"%s\"",
                          {command, version, id});
}

void SendPartsReply(const std::string& command, const std::string& version, const std::string& id) {
  OwnCZuvaXml reply;
  // The reply is three nested empty elements, and only the RESPONSE element carries the request's
  // command, version and id.
  CNode& message = reply.root.AddChild("MESSAGE", "", kPartsMessageAttributes);
  CNode& result = message.AddChild("RESULT", "", "");
  result.AddChild("RESPONSE", "", PartsResponseAttributes(command, version, id));
  SendReply(reply);
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  // The extra eighth is only a first capacity, and the string grows when more than one byte in
  // eight is 0x80 or above.
  out.reserve(text.size() + text.size() / 8);
  // The cast to unsigned char keeps bytes above 0x7F from turning negative, so each byte maps
  // straight to the code point of the same value.
  for (const char byte : text) AppendUtf8(static_cast<unsigned char>(byte), out);
  return out;
}

void WriteXmlText(const std::string& text) {
  if (g_cgi == nullptr) return;
  // The content type header is written before the body text.
  g_cgi->WriteHeader("text/xml");
  g_cgi->WriteText(text);
}

void SendConvertedReply(const OwnCZuvaXml& document, ReplyMarkers markers) {
  std::string text;
  document.GetText(text);
  // The text is converted before either path, so both the Response reply and the logged direct
  // write carry UTF-8.
  text = Latin1ToUtf8(text);
  if (markers == ReplyMarkers::Response) {
    SendReplyText(text);
    return;
  }
  // Replies that are not Response replies skip SendReplyText and are written through g_cgi. They
  // are logged between the debug start and end markers first.
  DebugLogBlock(kDebugZuvaResponseStart, text, kDebugZuvaResponseEnd);
  WriteXmlText(text);
}

void SendPartsError(PartsError error, const std::string& idrefs) {
  // The code and text are taken unchanged from ErrorOf, so an unknown value goes out as ZUV0999E.
  const WireError entry = ErrorOf(error);
  SendException(idrefs, entry.code, entry.text);
}
