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

// The exceptions more than one command sends.
void SendOrderFolderError(const std::string& id);     // VZ_PATH unreadable
void SendMissingElement(const std::string& id);       // unusable request value
