/*
 * Converts an UpdateOrder request into the ordering system's Order document and makes the time
 * stamp for the order file's name. Convert parses the text into input, finds REQUEST, and appends
 * one Order element to output.root. It reads the four required PARAMs in a fixed order and stops
 * at the first one that is missing. It then copies the business partner, the contact and each
 * basket line into the tree and serialises the tree into outputText. The brand is looked up from
 * brandRef, so brandRef has to be set before Convert. The conversion's time is kept in `time`,
 * which MakeFileStamp reads later, so a stamp made after Convert carries the order's own time.
 */
#include "zuva_to_halvo.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "order_brand.h"
#include "toolkit/envelope.h"

namespace {

// A single space, used where the Order document gets a field that has no source value; the fields
// written as "" stay truly empty.
constexpr const char* kBlank = " ";

// VALUE of the first PARAM whose NAME is exactly name; false when none is.
bool FindParam(const CNode& request, const std::string& name, std::string& value) {
  // Only the first PARAM with a matching name counts, so a repeated ORDER_NO keeps its first
  // VALUE. `value` is left untouched when no PARAM matches.
  for (const CNode& param : request.children) {
    std::string param_name;
    if (param.name != "PARAM" || !param.GetAttribute("NAME", param_name) || param_name != name) continue;
    value.clear();
    // Cleared just above, so a PARAM without a VALUE attribute yields "" and still counts as
    // found.
    param.GetAttribute("VALUE", value);
    return true;
  }
  return false;
}

std::string AttributeOf(const CNode& node, const std::string& name) {
  std::string value;
  node.GetAttribute(name, value);
  return value;
}

// Text of parent/outer/inner, or a blank when either element is missing.
std::string TextOrBlank(CNode* parent, const char* outer, const char* inner) {
  std::string text;
  // `text` is reused: the outer element's text is overwritten by the inner element's text on the
  // next line.
  CNode* node = parent != nullptr ? parent->GetChild(outer, text) : nullptr;
  // A blank only when an element is missing. An inner element that exists but is empty gives "",
  // as in `<NAME></NAME>`.
  if (node == nullptr || node->GetChild(inner, text) == nullptr) return kBlank;
  return text;
}

std::string ChildText(CNode& parent, const char* name) {
  std::string text;
  parent.GetChild(name, text);
  return text;
}

void AddSelv(CNode& order, CNode* data) {
  CNode& selv = order.AddChild("Selv", "", "");
  selv.AddChild("Street", kBlank, "");
  selv.AddChild("City", kBlank, "");
  selv.AddChild("Country", kBlank, "");
  selv.AddChild("Fax", "", "");
  selv.AddChild("FirstName", "", "");
  selv.AddChild("LastName", "", "");
  selv.AddChild("Email", kBlank, "");
  selv.AddChild("Tel", kBlank, "");
  selv.AddChild("Title", "", "");
  selv.AddChild("Zip", kBlank, "");
  selv.AddChild("Company", TextOrBlank(data, "BUSINESS_PARTNER", "NAME"), "");
}

void AddItem(CNode& order, CNode& line) {
  CNode& item = order.AddChild("Item", "", "");
  // The Order consumer sees children in the order they are added, so the fixed sequence of these
  // fields is part of the output.
  for (const char* empty : {"Price", "BoardNumber", "BoardPos", "ChassisNumber", "ConstructionYear", "Epis"}) {
    item.AddChild(empty, "", "");
  }
  item.AddChild("ProductID", ChildText(line, "SPAREPART_NO"), "");
  item.AddChild("Currency", kBlank, "");
  item.AddChild("PartGroup", kBlank, "");
  item.AddChild("Pos", AttributeOf(line, "ID"), "");
  for (const char* empty : {"ProductDescription", "ProductModel", "ProductRemark", "Model", "ModelShort"}) {
    item.AddChild(empty, "", "");
  }
  item.AddChild("Quantity", ChildText(line, "QUANTITY"), "");
  item.AddChild("VAT", "", "");
  item.AddChild("Status", "0", "");
  // Each NOTE becomes one Notice in document order. Only its text is used; its attributes are read
  // and dropped.
  for (const CNode& note : line.children) {
    if (note.name != "NOTE") continue;
    std::string name, text, attributes;
    note.Get(name, text, attributes);
    item.AddChild("Notice", text, "");
  }
}

}  // namespace

std::string CZuvaToHalvo::Convert(const std::string& body) {
  // Cleared first, so every early return below gives "" even when the object was used before.
  outputText.clear();
  input.Parse(body);
  CNode* request = FindRequestPath(input.root).request;
  if (request == nullptr) return outputText;

  // Added before the PARAM checks, so an early return leaves a partial Order in output while
  // outputText stays empty.
  CNode& order = output.root.AddChild("Order", "", "");
  std::string value;
  if (!FindParam(*request, "COUNTRY_CODE", value)) return outputText;
  order.AddChild("Language", value, "");
  order.AddChild("Version", AttributeOf(*request, "VERSION"), "");
  // orderId is written in place, so it keeps ORDER_NO even when CUSTOMER_REF or DEALER is missing
  // later.
  if (!FindParam(*request, "ORDER_NO", orderId)) return outputText;
  order.AddChild("OrderID", orderId, "");
  order.AddChild("SelvId", "selv1", "");
  if (!FindParam(*request, "CUSTOMER_REF", value)) return outputText;
  order.AddChild("CustomerRef", value, "");
  // The time is taken only once three PARAMs have been found. The date keeps the low 32 bits of
  // the seconds, read as a signed number.
  order.AddChild("Date", std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(TakeTimeNow()))), "");
  if (!FindParam(*request, "DEALER", value)) return outputText;
  order.AddChild("DealerID", value, "");

  // DATA may be absent. A null `data` makes AddSelv, TextOrBlank and the basket loop produce
  // blanks and no items.
  CNode* data = request->FindChild("DATA");
  AddSelv(order, data);
  order.AddChild("TransferNumber", TextOrBlank(data, "BUSINESS_PARTNER", "ACCOUNT_NO"), "");
  // An unknown brandRef gives a null brand and an empty Manufacturer.
  const OrderBrand* brand = FindOrderBrand(brandRef);
  order.AddChild("Manufacturer", brand != nullptr ? brand->manufacturer : "", "");
  order.AddChild("Statuscode", "0", "");
  order.AddChild("Worker", TextOrBlank(data, "CONTACT_PERSON", "NAME"), "");
  std::string delivery_way;
  if (data != nullptr) {
    for (CNode& line : data->children) {
      if (line.name != "BASKET_LINE") continue;
      AddItem(order, line);
      // Overwritten on each basket line, so only the last line's DISPATCH_TYPE survives. A last
      // line without the attribute leaves DeliveryWay empty.
      delivery_way = AttributeOf(line, "DISPATCH_TYPE");
    }
  }
  order.AddChild("DeliveryWay", delivery_way, "");

  output.GetText(outputText);
  return outputText;
}

bool CZuvaToHalvo::MakeFileStamp(std::string& stamp) const {
  // Reads the stored time, so the stamp reflects the last TakeTimeNow; it is 0 if TakeTimeNow was
  // never called.
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm local = {};
  // If the conversion fails, the zeroed tm is formatted instead.
  if (const std::tm* converted = std::localtime(&seconds)) local = *converted;
  char text[128];
  if (std::strftime(text, sizeof text, "%y%m%d-%H%M%S", &local) == 0) text[0] = '\0';
  // Six digits whatever the C library's range: the name's length is fixed.
  char random[16];
  // The precision pads with zeros to six digits: a draw of 42 gives "-000042", and the largest,
  // 32767, gives "-032767".
  std::snprintf(random, sizeof random, "-%.6d", std::rand() % 32768);
  stamp = std::string(text) + random;
  return true;
}

std::int64_t CZuvaToHalvo::TakeTimeNow() {
  // Stored as well as returned, because Convert's Date and MakeFileStamp must agree on the same
  // instant.
  time = static_cast<std::int64_t>(std::time(nullptr));
  return time;
}
