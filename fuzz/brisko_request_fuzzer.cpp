// Brisko's request reader (ReadOrderInfoRequest). Pure: no settings, files
// or output; the country code it may set goes into a settings object of
// this target.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "order_info_request.h"

namespace {

void CheckCapacity(const std::string& value, std::size_t capacity, const char* field) {
  FUZZ_CHECK(value.size() <= capacity, std::string(field) + " beyond its capacity: " + value);
}

void CheckCapacities(const OrderInfoRequest& r, const OrderInfoSettings& settings) {
  CheckCapacity(r.id, OrderInfoRequest::kIdCapacity, "id");
  CheckCapacity(r.version, OrderInfoRequest::kVersionCapacity, "version");
  CheckCapacity(r.backboneUrl, OrderInfoRequest::kBackboneUrlCapacity, "backbone URL");
  CheckCapacity(r.region, OrderInfoRequest::kRegionCapacity, "region");
  CheckCapacity(r.dealer, OrderInfoRequest::kDealerCapacity, "dealer");
  CheckCapacity(r.service, OrderInfoRequest::kServiceCapacity, "service");
  CheckCapacity(r.orderNo, OrderInfoRequest::kOrderNoCapacity, "order number");
  CheckCapacity(r.option, OrderInfoRequest::kOptionCapacity, "option");
  CheckCapacity(r.customer, OrderInfoRequest::kCustomerCapacity, "customer");
  CheckCapacity(r.brandRef, OrderInfoRequest::kBrandRefCapacity, "brand reference");
  CheckCapacity(r.brandIds, OrderInfoRequest::kBrandIdsCapacity, "brand ids");
  CheckCapacity(settings.countryCode, OrderInfoSettings::kCountryCodeCapacity, "country code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = fuzz::AsText(data, size);
  OrderInfoRequest request;
  OrderInfoSettings settings;
  const OrderInfoCommand command = ReadOrderInfoRequest(body, request, settings);
  CheckCapacities(request, settings);
  // Only Subscription and the reconstruction re-serialise the request.
  if (command != OrderInfoCommand::Subscription && command != OrderInfoCommand::Reconstruction) {
    FUZZ_CHECK(request.body == body, "the request text changed");
  }
  request.isSparePart();
  return 0;
}
