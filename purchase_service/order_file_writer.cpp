#include "order_file_writer.h"

#include <vector>

#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/xml.h"

namespace {

constexpr std::size_t kHeaderLength = 100;
constexpr std::size_t kMarkerColumnIndex = 22;  // "DMS" in columns 23 to 25
constexpr std::size_t kAmountWidth = 11;
const char kLineEnd[] = "\r\n";

// Field capacities of an order line.
constexpr std::size_t kPartNumberCapacity = 14;
constexpr std::size_t kInvoiceTextCapacity = 99;
constexpr std::size_t kQuantityCapacity = 3;
constexpr std::size_t kPartGroupCapacity = 2;

std::string RightAligned(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}


// A TAB, CR or LF inside a value would break the file's line and field structure.
bool BreaksLineStructure(const std::string& text) { return text.find_first_of("\t\r\n") != std::string::npos; }

bool FitsField(const std::string& text, std::size_t capacity) {
  return text.size() <= capacity && !BreaksLineStructure(text);
}

// The text of the first PRICE whose AMOUNT is "TOTAL" in any letter case.
std::string TotalPrice(const CNode& part) {
  for (const CNode& price : part.children) {
    if (price.name != "PRICE") continue;
    std::string amount;
    OwnCZuvaXml::FindAttributeValue("AMOUNT", price.attributes, amount);
    if (AsciiUpper(amount) != "TOTAL") continue;
    std::string name, text, attributes;
    price.Get(name, text, attributes);
    return text;
  }
  return "";
}

// One order line of the file, or false when the SPAREPART must be rejected.
bool FormatOrderLine(CNode& part, const std::string& order_no, std::string& line) {
  std::string part_number, invoice_text, quantity, group;
  if (!part.GetChild("SPAREPART_NO", part_number) || !part.GetChild("INVOICE_TEXT", invoice_text) ||
      !part.GetChild("STOCKS", quantity)) {
    return false;
  }
  const bool has_group = part.GetChild("SPAREPART_GROUP", group) != nullptr;
  const std::string price = TotalPrice(part);
  if (!FitsField(part_number, kPartNumberCapacity) || !FitsField(invoice_text, kInvoiceTextCapacity) ||
      !FitsField(quantity, kQuantityCapacity) || (has_group && !FitsField(group, kPartGroupCapacity)) ||
      BreaksLineStructure(price)) {
    return false;
  }
  line = "e\tV\t \t" + part_number + "\t" + invoice_text + "\t\t\t" + RightAligned(quantity, kQuantityCapacity) +
         "\t \t" + FormatAmount(price) + "\t" + RightAligned(group, kPartGroupCapacity) + "\t\t\t" + order_no +
         "\t \t \t \t  \t" + kLineEnd;
  return true;
}

// Converts the SPAREPART children of DATA from the last to the first into
// order lines (so the file lists them in reverse request order) and removes
// each converted one from DATA. Returns the lines; rejected is set when a
// SPAREPART stayed.
std::string ConvertOrderLines(CNode& data, const std::string& order_no, bool& rejected) {
  std::string lines;
  rejected = false;
  // One pass over the children and one to drop the converted ones, so that
  // the cost grows with the number of lines, not with its square.
  std::vector<bool> converted(data.children.size(), false);
  for (std::size_t index = data.children.size(); index-- > 0;) {
    CNode& child = data.children[index];
    if (child.name != "SPAREPART") continue;
    std::string line;
    if (!FormatOrderLine(child, order_no, line)) {
      rejected = true;
      continue;
    }
    lines += line;
    converted[index] = true;
  }
  CNodeList kept;
  for (std::size_t index = 0; index < data.children.size(); ++index) {
    if (!converted[index]) kept.push_back(std::move(data.children[index]));
  }
  data.children = std::move(kept);
  return lines;
}

CNode* FindOrderData(OwnCZuvaXml& document) {
  CNode* request = FindRequestPath(document.root).request;
  return request ? request->FindChild("DATA") : nullptr;
}

}  // namespace

std::string OrderFileHeader(const std::string& order_ref) {
  std::string header = order_ref.substr(0, kHeaderLength);
  header.resize(kHeaderLength, ' ');
  header.replace(kMarkerColumnIndex, 3, "DMS");
  return header;
}

std::string FormatAmount(const std::string& price) {
  if (price.empty()) return RightAligned("0,00", kAmountWidth);
  std::string amount = price;
  for (char& c : amount) {
    if (c == '.') c = ',';
  }
  if (amount.back() == ',') amount += '0';
  if (amount.size() > kAmountWidth) return amount.substr(amount.size() - kAmountWidth);
  return RightAligned(amount, kAmountWidth);
}

OrderFileResult WriteOrderFile(const std::string& order_ref, const std::string& path, const std::string& order_no,
                               std::string& request_text, const std::string& staging_folder) {
  OwnCZuvaXml document;
  if (!document.Parse(request_text)) return OrderFileResult::kNotParsed;
  CNode* data = FindOrderData(document);
  if (data == nullptr || data->FindChild("SPAREPART") == nullptr) return OrderFileResult::kIncomplete;

  bool rejected = false;
  const std::string lines = ConvertOrderLines(*data, order_no, rejected);
  // The file appears whole or not at all, so the ordering system never sees a
  // half-written order and a failed write is told apart from a name another
  // request took. Without an accepted line the name is still claimed (and let
  // go), so a folder that cannot hold the file is reported as such.
  const std::string content = lines.empty() ? "" : OrderFileHeader(order_ref) + kLineEnd + lines;
  if (!platform::CreateNewFile(path, content, staging_folder)) {
    return platform::FileExists(path) ? OrderFileResult::kFileExists : OrderFileResult::kNotCreated;
  }
  if (lines.empty()) platform::DeleteFileAt(path);
  document.root.Write(request_text, 0);
  return rejected ? OrderFileResult::kLinesRejected : OrderFileResult::kWritten;
}
