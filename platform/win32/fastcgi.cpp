#include "platform/fastcgi.h"

namespace platform {

// No FastCGI process manager starts the Windows programs: each is a CGI
// program that serves one request.
bool StartedAsFastCgiServer() { return false; }

bool ServeFastCgiRequests(const std::function<void(const RequestStreams&)>&) { return false; }

}  // namespace platform
