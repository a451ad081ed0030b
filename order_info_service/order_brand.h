// The brands an UpdateOrder can name: one letter of the basket's VEHICLE_REF.
#pragma once
#include <string>

struct OrderBrand {
  const char* catalogueCode;  // for FindCatalogueIni
  const char* pathKey;        // [Settings] key of "UpdateOrderPath.ini"
  const char* manufacturer;   // Manufacturer of the Order document
};

// The row of an exact brand reference: "V" or "" (VW), "A", "S", "C";
// nullptr for any other text.
const OrderBrand* FindOrderBrand(const std::string& brand_ref);
