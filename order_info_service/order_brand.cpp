#include "order_brand.h"

namespace {

struct BrandRow {
  const char* ref;
  OrderBrand brand;
};

constexpr BrandRow kBrands[] = {
    {"V", {"VW", "VW", "VW"}},
    {"", {"VW", "VW", "VW"}},
    {"A", {"AU", "AUDI", "AU"}},
    {"S", {"SE", "SEAT", "SE"}},
    {"C", {"SK", "SKODA", "SK"}},
};

}  // namespace

const OrderBrand* FindOrderBrand(const std::string& brand_ref) {
  for (const BrandRow& row : kBrands) {
    if (brand_ref == row.ref) return &row.brand;
  }
  return nullptr;
}
