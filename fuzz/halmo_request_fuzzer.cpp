// Halmo's request side: the posted form field is URL-decoded (CConvert) and
// read (ReadGatewayRequest), then checked and routed (MissingParameter,
// ServiceUrl). Pure: the entry's debug logging, the settings and the backbone
// are left out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert.h"
#include "fuzz_support.h"
#include "gateway_request.h"

namespace {

void CheckCapacity(const std::string& value, std::size_t capacity, const char* field) {
  FUZZ_CHECK(value.size() <= capacity, std::string(field) + " beyond its capacity: " + value);
}

// The request text of a posted body, as Halmo's entry takes it: everything
// after the first "data=" (or the whole body), URL-decoded with "+" as a blank.
std::string DecodedRequest(const std::string& body) {
  const std::size_t data = body.find("data=");
  return CConvert().UrlDecode(data == std::string::npos ? body : body.substr(data + 5), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = fuzz::AsText(data, size);
  const std::string text = DecodedRequest(body);
  FUZZ_CHECK(text.size() <= body.size(), "decoding made the text longer");

  GatewayRequest request;
  const GatewayKind kind = ReadGatewayRequest(text, request);
  CheckCapacity(request.id, GatewayRequest::kCapacity, "id");
  CheckCapacity(request.version, GatewayRequest::kCapacity, "version");
  CheckCapacity(request.region, GatewayRequest::kCapacity, "region");
  CheckCapacity(request.dealer, GatewayRequest::kCapacity, "dealer");
  CheckCapacity(request.orderNo, GatewayRequest::kCapacity, "order number");
  CheckCapacity(request.searchItem, GatewayRequest::kCapacity, "search item");
  CheckCapacity(request.customer, GatewayRequest::kCustomerCapacity, "customer");

  const std::string missing = MissingParameter(kind, request);
  const std::string url = ServiceUrl(kind, request, "http://backbone");
  FUZZ_CHECK(missing.empty() || kind != GatewayKind::AliveTest, "AliveTest needs no parameter");
  FUZZ_CHECK(url.empty() || url.compare(0, 16, "http://backbone/") == 0, "service URL off the backbone: " + url);
  CConvert().HexValue(body);
  return 0;
}
