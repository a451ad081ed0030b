// The request reader of the purchase-order service.
#pragma once
#include <string>

// Results of ReadPurchaseRequest.
enum class PurchaseCommand { NoCommand, AliveTest, GetStatus, NewOrder, DeleteOrder };

// The values a purchase request carries. Order reference and order number are
// kept whole: the commands refuse values longer than their capacities rather
// than cutting them into the name of another order.
struct PurchaseRequest {
  std::string id;         // REQUEST ID, at most kRequestIdCapacity bytes
  std::string orderRef;  // PARAM ORDER_REF
  std::string orderNo;   // PARAM ORDER_NO; for NewOrder DATA/ORDER_REF
  std::string brand;      // first character of PARAM BRAND_ID, "" when none
};

// The request ID fits the reply's 255-byte attribute texts with this length.
constexpr std::size_t kRequestIdCapacity = 191;

// Parses the request text and recognises its command (AliveTest first, then
// GetStatus, DeleteOrder, NewOrder, each searched in REQUEST's whole attribute
// text); request.id holds what could be read.
PurchaseCommand ReadPurchaseRequest(const std::string& request_text, PurchaseRequest& request);
