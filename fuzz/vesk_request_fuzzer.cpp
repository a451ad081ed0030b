// Vesk's request reader (ReadPurchaseRequest) and the reply attribute texts
// built from what it read. Pure: no settings, files or output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "purchase_request.h"
#include "toolkit/envelope.h"
#include "vesk_replies.h"

namespace {

constexpr std::size_t kAttributeTextCapacity = 255;

void CheckReplyAttributes(const char* format, const std::string& id) {
  const std::string attributes = FormatAttributes(format, id);
  FUZZ_CHECK(attributes.size() <= kAttributeTextCapacity, "reply attributes beyond 255 bytes: " + attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PurchaseRequest request;
  const int command = static_cast<int>(ReadPurchaseRequest(fuzz::AsText(data, size), request));
  FUZZ_CHECK(command >= static_cast<int>(PurchaseCommand::NoCommand) &&
                 command <= static_cast<int>(PurchaseCommand::DeleteOrder),
             std::to_string(command));
  FUZZ_CHECK(request.id.size() <= kRequestIdCapacity, "id beyond its capacity: " + request.id);
  FUZZ_CHECK(request.brand.size() <= 1, "brand of more than one letter: " + request.brand);
  CheckReplyAttributes(kGetStatusResponse, request.id);
  CheckReplyAttributes(kNewOrderResponse, request.id);
  CheckReplyAttributes(kDeleteOrderResponse, request.id);
  return 0;
}
