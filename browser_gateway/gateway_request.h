// Halmo's request reader and routing table.
//
// The browser posts an XMLMSG request; ReadGatewayRequest recognises its kind
// and reads the parameters that kind needs, MissingParameter names the first
// check that fails, and ServiceUrl gives the backbone service a forwarded kind
// goes to.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The kinds of request Halmo serves (the search order is the reader's command table).
enum class GatewayKind {
  AliveTest,
  GetStockInformation,
  UpdateOrder,
  ListOrder,
  GetEntry,
  ListEntries,
  GetOrder,
  BussinessOrders,
  None,
};

// What one request carries; every text starts empty. Longer values are cut
// to their capacity (never inside an entity reference).
struct GatewayRequest {
  static constexpr std::size_t kCapacity = 255;
  static constexpr std::size_t kCustomerCapacity = 23;

  std::string id;          // REQUEST ID
  std::string version;     // REQUEST VERSION (read, not used)
  std::string region;      // PARAM REGION
  std::string dealer;      // PARAM DEALER
  std::string orderNo;     // PARAM ORDER_NO
  std::string searchItem;  // PARAM VIN, ACCOUNT_NO, NAME (GetEntry) or SUBJECT (ListEntries); the last wins
  std::string customer;    // PARAM CUSTOMER (BussinessOrders)
  std::vector<std::string> partNumbers;  // every PARAM SPAREPART_NO, trimmed
  bool workshop = false;         // the REQUEST attributes name "WorkshopOrder"
  bool businessPartner = false;  // the REQUEST attributes name "BusinessPartnerData"
};

// The kind of the decoded request text; None when it does not parse, lacks
// MESSAGE / COMMAND / REQUEST, or names no kind (request.id holds what could be read).
GatewayKind ReadGatewayRequest(const std::string& text, GatewayRequest& request);

// The text of the first failing parameter check ("Region missing", ...), or
// "" when the request may be served.
std::string MissingParameter(GatewayKind kind, const GatewayRequest& request);

// base + "/<Service>.bb" for a kind that is forwarded; "" for the others.
std::string ServiceUrl(GatewayKind kind, const GatewayRequest& request, const std::string& base);
