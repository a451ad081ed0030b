// The replies of the order-information service that belong to no one command
// family, and Brisko's slots of the XMLMSG envelope.
#pragma once
#include <string>

#include "toolkit/cgi.h"
#include "toolkit/envelope.h"

// Brisko's envelope: MESSAGE " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"", ERROR
// " IDREFS=\"%s\"", service "OrderServiceParts", application "ZUVA" 7.5.
const EnvelopeSlots& OrderInfoEnvelope();

// Brisko's exceptions and the codes and texts of its reconstruction status
// file. The dealers' systems match them as they are, misspellings and German
// included ("Error getting evironment", "Reconstruktion load error"): never
// correct them.
namespace brisko_error {
inline constexpr WireError kNotReadable = {"-1", "Request message not readable"};
inline constexpr WireError kNoEnvironment = {"-1", "Error getting evironment"};
inline constexpr WireError kServiceNotAvailable = {"ZUV9999E", "Service not available"};
inline constexpr WireError kNoInformation = {"ZUV9999E", "No information"};
inline constexpr WireError kBackboneNotAllowed = {"ZUV9998E", "Backbone address not allowed"};
inline constexpr WireError kReconstructionRunning = {"1", "Running"};
inline constexpr WireError kReconstructionDone = {"0", "Reconstruction successful"};
inline constexpr WireError kReconstructionFailed = {"ZUVA102", "Reconstruction failed"};
inline constexpr WireError kReconstructionUnreadable = {"ZUVA101", "Reconstruktion load error"};
}  // namespace brisko_error

// Installs the envelope and the process's CGI object (kept, not owned).
void InstallOrderInfoService(ZuvaCgi& cgi);

// MESSAGE / EXCEPTION / ERROR (IDREFS) / CODE, TEXT.
void SendOrderInfoException(const std::string& idrefs, const std::string& code, const std::string& text);
// The AliveTest answer (envelope version 1.1.2.0) with the request's ID.
void SendOrderInfoAliveTest(const std::string& id);
// The stored test document "test1.xml" of the drive root, converted to UTF-8,
// or the exception "ZUV9999E" "Service not available" with IDREFS "E1".
void SendTestUpdateOrder();
