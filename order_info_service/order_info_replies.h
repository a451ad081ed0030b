// The replies of the order-information service that belong to no one command
// family, and Brisko's slots of the XMLMSG envelope.
#pragma once
#include <string>

#include "toolkit/cgi.h"
#include "toolkit/envelope.h"

// Brisko's envelope: MESSAGE " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"", ERROR
// " IDREFS=\"%s\"", service "OrderServiceParts", application "ZUVA" 7.5.
const EnvelopeSlots& OrderInfoEnvelope();

// Installs the envelope and the process's CGI object (kept, not owned).
void InstallOrderInfoService(ZuvaCgi& cgi);

// MESSAGE / EXCEPTION / ERROR (IDREFS) / CODE, TEXT.
void SendOrderInfoException(const std::string& idrefs, const std::string& code, const std::string& text);
// The AliveTest answer (envelope version 1.1.2.0) with the request's ID.
void SendOrderInfoAliveTest(const std::string& id);
// The stored test document "test1.xml" of the drive root, converted to UTF-8,
// or the exception "ZUV9999E" "Service not available" with IDREFS "E1".
void SendTestUpdateOrder();
