// Brisko: subscriptions to the backbone's order services and the list
// reconstruction (HandleSubscription, HandleReconstruction and
// HandleRekoRunning are declared in order_info_commands.h).
//
// A reconstruction asks the order service for the dealer's orders, once per
// brand letter of BRANDIDS, and rebuilds the dealer's list section from the
// answers. It reports only through the status file "RekoTemp.xml" in the
// settings folder, which RekoRunning sends; the file is replaced whole at
// every step, so a RekoRunning never sees half of it.
//
// Subscription and reconstruction post to the address the request names
// (SENDURL). [Settings] TroskNetAllowed of Brisko.ini, when present, lists the
// addresses that may be named; any other is refused with "ZUV9998E" before
// anything is posted. A subscription that the service answered makes its
// address Brisko's backbone ([Settings] TroskNet); a failed one changes nothing.
#pragma once
#include <string>

#include "toolkit/xml.h"

// The status file's name in the settings folder.
inline constexpr const char* kReconstructionStatusName = "RekoTemp.xml";

// The request text with a PARAM BRAND_ID of `letter` added as the last child
// of REQUEST; the body unchanged when it does not parse or lacks
// MESSAGE/COMMAND/REQUEST.
std::string AddBrandParam(const std::string& body, const std::string& letter);

// Writes the status message (MESSAGE/EXCEPTION/ERROR IDREFS/CODE, TEXT) to status_file.
void WriteReconstructionStatus(const std::string& idrefs, const std::string& code, const std::string& status_file,
                               const std::string& text);

// The RekoRunning reply: the status file as it stands, or the exception
// `code` "Reconstruktion load error" when it cannot be loaded.
void SendReconstructionStatus(const std::string& id, const std::string& code, const std::string& status_file);

// The Subscription reply: the order service's answer as loaded, or "ZUV9999E"
// "Service not available" when it did not load (nullptr).
void SendSubscriptionAnswer(const OwnCZuvaXml* answer, const std::string& id);
