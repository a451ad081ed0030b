// Brisko, the order-information service: its settings, the request reader and
// the values one request carries.
//
// The program (brisko_main.cpp) reads the settings once, reads the request
// with ReadOrderInfoRequest and calls the one handler its dispatch names for
// the command. Every handler writes at most one reply.
#pragma once
#include <cstddef>
#include <string>

// Process-wide values, read once at start (the settings folder, the settings
// file "Brisko.ini", the debug file and the debug flag are the toolkit's
// CurrentSettings()).
struct OrderInfoSettings {
  static constexpr std::size_t kCountryCodeCapacity = 3;

  bool noFullReko = false;          // [Settings] NoFullReko
  bool mandant = false;             // [Settings] Mandant
  std::string countryCode = "DEU";  // PARAM COUNTRY_CODE of ListOrder and SubscriptionData
};

// The process's settings; ReadOrderInfoSettings fills them at start.
OrderInfoSettings& CurrentOrderInfoSettings();

// Reads the flags of [Settings] in the settings file (a flag is on when its
// value is not empty and does not start with "0") and resets countryCode.
void ReadOrderInfoSettings(const std::string& settings_file, OrderInfoSettings& settings);

// What SUBJECT of a SubscriptionData request asks of the order list.
enum class ListAction { None, Upsert, Remove };

// The values the reader takes from one request. Every text starts empty; a
// value longer than its capacity is cut at the capacity.
struct OrderInfoRequest {
  static constexpr std::size_t kIdCapacity = 255;
  static constexpr std::size_t kVersionCapacity = 19;
  static constexpr std::size_t kBackboneUrlCapacity = 255;
  static constexpr std::size_t kRegionCapacity = 3;
  static constexpr std::size_t kDealerCapacity = 5;
  static constexpr std::size_t kServiceCapacity = 255;
  static constexpr std::size_t kOrderNoCapacity = 49;
  static constexpr std::size_t kOptionCapacity = 49;
  static constexpr std::size_t kCustomerCapacity = 19;
  static constexpr std::size_t kBrandRefCapacity = 9;
  static constexpr std::size_t kBrandIdsCapacity = 9;

  std::string id;           // REQUEST ID
  std::string version;      // REQUEST VERSION
  std::string backboneUrl;  // SENDURL (Subscription, reconstruction)
  std::string region;       // PARAM REGION
  std::string dealer;       // PARAM DEALER
  ListAction listAction = ListAction::None;  // PARAM SUBJECT (SubscriptionData)
  std::string service;      // SERVICE element, or PARAM SERVICE (SubscriptionData)
  std::string orderNo;      // PARAM ORDER_NO (UpdateOrder)
  std::string option;       // PARAM OPTION (Subscription)
  std::string customer;     // PARAM CUSTOMER (BussinessOrders)
  std::string brandRef;     // DATA/BASKET_LINE/VEHICLE_REF (UpdateOrder), upper-cased
  std::string brandIds;     // BRANDIDS element (reconstruction)
  std::string body;         // the request text; re-serialised for Subscription and reconstruction

  // The service names the spare-part list: it begins with "SPAREPART" in any case.
  bool isSparePart() const;
};

enum class OrderInfoCommand {
  AliveTest,
  UpdateOrder,
  TestUpdateOrder,
  ListOrder,
  BussinessOrders,
  SubscriptionData,
  Subscription,
  Reconstruction,
  RekoRunning,
  Unknown,
};

// Parses body and recognises the command by the first of "RekoRunning",
// "AliveTest", "TestUpdateOrder", "UpdateOrder", "Subscription" (not within
// "SubscriptionData"), "ListOrder"/"SubscriptionData", "BussinessOrders" that
// occurs in REQUEST's attribute text, then reads the command's values into
// request (request.body is set to body, or to the document re-serialised
// without SENDURL, SERVICE, SUBJECT and BRANDIDS). ListOrder and
// SubscriptionData may set settings.countryCode. Unknown when the body cannot
// be parsed, an element is missing or no name occurs; request.id holds what
// could be read.
OrderInfoCommand ReadOrderInfoRequest(const std::string& body, OrderInfoRequest& request,
                                      OrderInfoSettings& settings);
