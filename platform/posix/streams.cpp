#include "platform/streams.h"

namespace platform {

// The C library never translates bytes on Linux.
void UseBinaryStandardStreams() {}

}  // namespace platform
