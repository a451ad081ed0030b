// Dravo's request reader (ReadPartsRequest) and the response attribute text
// built from what it read. Pure: no settings, files or output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "parts_request.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kAttributeTextCapacity = 255;

void CheckCapacity(const std::string& value, std::size_t capacity, const char* field) {
  FUZZ_CHECK(value.size() <= capacity, std::string(field) + " beyond its capacity: " + value);
}

// Order numbers and dealer identifiers become file names in the order folder.
void CheckFileNamePart(const std::string& value, const char* field) {
  FUZZ_CHECK(value.empty() || platform::IsPlainNamePart(value), std::string(field) + " could leave the folder: " + value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PartsRequest request;
  ReadPartsRequest(fuzz::AsText(data, size), request);
  CheckCapacity(request.id, PartsRequest::kIdCapacity, "id");
  CheckCapacity(request.version, PartsRequest::kVersionCapacity, "version");
  CheckCapacity(request.orderNo, PartsRequest::kOrderNoCapacity, "order number");
  CheckCapacity(request.dealerId, PartsRequest::kDealerIdCapacity, "dealer id");
  CheckCapacity(request.client, PartsRequest::kClientCapacity, "client");
  CheckCapacity(request.message, PartsRequest::kMessageCapacity, "message");
  CheckFileNamePart(request.orderNo, "order number");
  CheckFileNamePart(request.dealerId, "dealer id");
  const std::string attributes = PartsResponseAttributes("Scrutinize", request.version, request.id);
  FUZZ_CHECK(attributes.size() <= kAttributeTextCapacity, "reply attributes beyond 255 bytes: " + attributes);
  return 0;
}
