// The conversion of an UpdateOrder message into the ordering system's
// "Order" document, and the time stamp of the order file's name.
#pragma once
#include <cstdint>
#include <string>

#include "toolkit/xml.h"

class CZuvaToHalvo {
 public:
  CZuvaToHalvo() = default;

  // Builds the Order document from the request text and returns its
  // serialisation (also kept as outputText). Empty when the request lacks
  // MESSAGE / COMMAND / REQUEST or one of the PARAMs COUNTRY_CODE, ORDER_NO,
  // CUSTOMER_REF, DEALER (names compared exactly).
  std::string Convert(const std::string& body);
  // "%y%m%d-%H%M%S" of the conversion's time in local time, then "-" and six
  // digits of a pseudo-random number from 0 to 32767.
  bool MakeFileStamp(std::string& stamp) const;
  // VALUE of ORDER_NO as the conversion met it; "" before.
  const std::string& GetOrderId() const { return orderId; }
  // Stores the current time and returns it.
  std::int64_t TakeTimeNow();

  std::string brandRef;  // at most 9 characters, set before Convert
  OwnCZuvaXml input;
  OwnCZuvaXml output;
  std::string outputText;
  std::string orderId;
  std::int64_t time = 0;
};
