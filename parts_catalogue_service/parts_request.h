// Dravo, the parts-catalogue service: the request reader and the replies that
// every command handler shares.
//
// The program (dravo_main.cpp) installs the service for each request with
// InstallPartsService, reads the request with ReadPartsRequest and calls one
// handler, which writes exactly one reply with the helpers below.
#pragma once
#include <cstddef>
#include <string>

#include "toolkit/cgi.h"
#include "toolkit/envelope.h"
#include "toolkit/xml.h"

// The values one request carries. Each starts empty. A value longer than its
// capacity, and an order number or dealer identifier that could leave the
// order folder ("/", "\", "..", "*", "?"), reads as empty, so the handler
// answers as if the parameter were missing.
struct PartsRequest {
  static constexpr std::size_t kIdCapacity = 511;
  static constexpr std::size_t kVersionCapacity = 255;
  static constexpr std::size_t kOrderNoCapacity = 49;
  static constexpr std::size_t kDealerIdCapacity = 19;
  static constexpr std::size_t kClientCapacity = 49;
  static constexpr std::size_t kMessageCapacity = 19;

  std::string id;        // REQUEST ID
  std::string version;   // REQUEST VERSION
  std::string orderNo;   // PARAM ORDER_NO
  std::string dealerId;  // PARAM DEALER_ID
  std::string client;    // SetMessage: PARAM CLIENT, the station
  std::string message;   // SetMessage: PARAM MESSAGE, "0" or empty removes the station
};

// The commands Dravo answers (the search order is the reader's command table).
enum class PartsCommand {
  AliveTest,
  GetEntry,
  Scrutinize,
  GetResult,
  SetMessage,
  GetOrder,
  CloseOrder,
  ListOrder,
  DeleteOrder,
  NoCommand,
};

// Reads the request text into `request`; NoCommand when the text cannot be
// parsed, lacks MESSAGE/COMMAND/REQUEST or names no command. The second form
// also hands out the parsed document (the GetEntry reply is built on it).
PartsCommand ReadPartsRequest(const std::string& text, PartsRequest& request);
PartsCommand ReadPartsRequest(const std::string& text, PartsRequest& request, XmlRequest& parsed);

// Installs Dravo's envelope values and the process's CGI object (kept, not
// owned) for every reply below.
void InstallPartsService(ZuvaCgi& cgi);

// Dravo's settings files and its exceptions for a GET and an unknown program folder.
const ServiceStart& PartsServiceStart();

// The MESSAGE attribute text of every reply Dravo builds from scratch.
extern const char* const kPartsMessageAttributes;

// " NAME=\"<command>\" DTD=\"PartsCatalog\" VERSION=\"<version>\" ID=\"<id>\"",
// within 255 bytes like every formatted attribute text (FormatAttributes).
std::string PartsResponseAttributes(const std::string& command, const std::string& version,
                                    const std::string& id);

// MESSAGE / RESULT / RESPONSE without DATA: the reply of Scrutinize,
// CloseOrder, DeleteOrder and SetMessage.
void SendPartsReply(const std::string& command, const std::string& version, const std::string& id);

// Every byte taken as the ISO 8859-1 character of the same code, in UTF-8.
std::string Latin1ToUtf8(const std::string& text);

// Debug markers around a reply in the debug log.
enum class ReplyMarkers {
  Response,      // "START Response" / "END Response"
  ResponseZuva,  // "START Response ZUVA" / "END Response ZUVA" (GetOrder)
};

// Serialises the document, converts it with Latin1ToUtf8, logs it between the
// markers when debugging is on, and writes the header and the text: the tail
// of the GetResult, GetOrder and GetEntry replies.
void SendConvertedReply(const OwnCZuvaXml& document, ReplyMarkers markers = ReplyMarkers::Response);

// Writes the "text/xml" header and the text through the process's CGI object.
void WriteXmlText(const std::string& text);

// Every error reply Dravo sends: one code and text each.
enum class PartsError {
  // Start and dispatch
  RequestNotReadable,   // ZUV1000E "Request : message not readable"
  EnvironmentError,     // -1 "Error getting evironment"
  NotImplemented,       // ZUV0999E "Function not implemented"
  // Scrutinize, GetResult (dealer side)
  OrderNoMissing,       // ZUV0003E "Order number not found"
  DealerIdMissing,      // ZUV0004E "Dealer ID not found"
  NoSavePath,           // ZUV0002E "Internal save error"
  SaveError,            // ZUV0002E "Save error"
  OrderLocked,          // ZUV0010E "Order is locked"
  OrderNotFound,        // ZUV0005E "Order not found"
  NotFinished,          // ZUV1103E "Scrutinizing not finished"
  ResultUnreadable,     // ZUV0006E "Error reading Order"
  ResultMissingMessage, // ZUV0012E "Missing MESSAGE - TAG"
  ResultMissingResult,  // ZUV0012E "Missing RESULT - TAG"
  ResultMissingResponse,// ZUV0012E "Missing RESPONSE - TAG"
  // GetOrder, CloseOrder, ListOrder, DeleteOrder (workstation side)
  WsOrderNoMissing,     // ZUV1003E "Order number not found"
  WsDealerIdMissing,    // ZUV1004E "Dealer ID not found"
  WsNoSavePath,         // ZUV1002E "Internal save error"
  WsOrderNotFound,      // ZUV1005E "Order not found"
  WsOrderUnreadable,    // ZUV1006E "Error reading Order"
  WsSaveError,          // ZUV1009E "Save error"
  WsResponseError,      // ZUV1009E "Response error"
  NoOrders,             // ZUV1020E "NoOrders"
  // SetMessage
  ClientMissing,        // ZUV1110E "Client not found"
  EditError,            // ZUV1111E "Error in edit"
  // GetEntry
  EntryNotParsable,     // ZUV0010E "Error loading XML- Structure"
  EntryMissingMessage,  // ZUV0012E "Missing - TAG"
  EntryMissingCommand,  // ZUV0012E "Missing COMMAND - TAG"
  EntryMissingRequest,  // ZUV0012E "Missing REQUEST - TAG"
  EntryMissingData,     // ZUV0012E "Missing DATA - TAG"
  IniMissingInifile,    // ZUV0101E "error reading INI : Inifile"
  IniMissingCurrency,   // ZUV0101E "error reading INI : waehrung"
  IniMissingVatName,    // ZUV0101E "error reading INI : mwst_name"
  IniMissingVatRate,    // ZUV0101E "error reading INI : mwst_values"
  LibraryMissing,       // ZUV0011E "Could not load : ZuvaPartsData.dll"
  InitDataBaseMissing,  // ZUV0013E "Could not load :InitDataBase"
  GetEpisTypeMissing,   // ZUV0013E "Could not load :GetEpisType"
  GetTnrInfoMissing,    // ZUV0013E "Could not load :GetTnrInfo"
};

// Sends the exception reply of `error` with the given IDREFS (the request's
// id, or "0" where the error table says so).
void SendPartsError(PartsError error, const std::string& idrefs);

// The GetEntry handler (part_check.cpp): answers the request already parsed by
// ReadPartsRequest (`request.document` becomes the reply) and writes exactly
// one reply.
void CheckPartEntries(XmlRequest& request, const PartsRequest& params);
