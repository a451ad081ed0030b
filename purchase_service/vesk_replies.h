// The envelope values and result replies of the purchase-order service.
#pragma once
#include <string>

#include "toolkit/envelope.h"

// Vesk's slots of the XMLMSG envelope (version 1.4.0.0, "PartsPurchase").
const EnvelopeSlots& VeskEnvelope();

// RESPONSE attribute formats of the result replies.
extern const char kGetStatusResponse[];
extern const char kNewOrderResponse[];
extern const char kDeleteOrderResponse[];

// Result reply with DATA/ORDER_STATUS ("accepted", "forwarded", "deleted").
void SendOrderStatus(const char* response_format, const std::string& id, const std::string& status);
// Result reply of NewOrder with DATA/ORDER_REF.
void SendOrderReference(const std::string& id, const std::string& order_ref);

// Vesk's exceptions. The dealers' systems match codes and texts as they are,
// misspellings included ("Methode not implemented", "Unknowm format"): never
// correct them.
namespace vesk_error {
inline constexpr WireError kNotReadable = {"ZUV0202E", "Request : message not readable"};
inline constexpr WireError kNoEnvironment = {"ZUV0199E", "Error getting environment"};
inline constexpr WireError kNotImplemented = {"ZUV1003E", "Methode not implemented"};
inline constexpr WireError kOrderFolderUnreadable = {"ZUV0002E", "Internal read error"};
inline constexpr WireError kStatusUnreadable = {"ZUV0002E", "Read error"};
inline constexpr WireError kDeleteFailed = {"ZUV1107E", "error during delete"};
inline constexpr WireError kOrderNotSaved = {"ZUV0003E", "Internal save error"};
inline constexpr WireError kUnknownFormat = {"ZUV1010E", "Unknowm format"};
inline constexpr WireError kMissingElement = {"ZUV1005E", "Missing element"};
}  // namespace vesk_error

// The exceptions more than one command sends.
void SendOrderFolderError(const std::string& id);     // VZ_PATH unreadable
void SendMissingElement(const std::string& id);       // unusable request value
