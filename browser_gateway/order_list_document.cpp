#include "order_list_document.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/xml.h"

namespace {

constexpr std::size_t kLineLimit = 300;  // a longer line (LF included) is cut
constexpr std::size_t kLineCut = 290;

constexpr const char* kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">"
    "<RESULT><RESPONSE NAME=\"ListOrder\"><DATA>";
constexpr const char* kDocumentTail = "</DATA></RESPONSE></RESULT></MESSAGE>";

// The section of the dealer's key and kind ("WSO", "SPO"): from its header
// up to the next "[INFO" or the end of the text; "" when there is none.
std::string FindSection(const std::string& text, const std::string& region, const std::string& dealer,
                        const char* kind) {
  const std::string header = "[INFO_" + region + dealer + "_" + kind;
  const std::size_t start = text.find(header);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("[INFO", start + header.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string NoInformation(const std::string& id) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"");
  CNode& error = message.AddChild("EXCEPTION", "", "").AddChild("ERROR", "", FormatAttributes(" IDREFS=\"%s\"", id));
  error.AddChild("CODE", "ZUV9999E", "");
  error.AddChild("TEXT", "No information", "");
  std::string text;
  reply.GetText(text);
  return text;
}

// The lines of text that end with an LF, each with its LF; a line longer than
// the limit is cut. A last line without LF is not among them.
std::vector<std::string> CompleteLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end + 1 - start);
    if (line.size() > kLineLimit) line = line.substr(0, kLineCut) + "\n";
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The header line and the lines of one customer, or "" when none matched.
std::string CustomerLines(const std::string& section, const std::string& customer) {
  const std::size_t header_end = section.find('\n');
  if (header_end == std::string::npos) return "";
  std::string matched;
  for (const std::string& line : CompleteLines(section.substr(header_end + 1))) {
    std::string field;
    if (GetTabField(4, line, field) && field == customer) matched += line;
  }
  return matched.empty() ? "" : section.substr(0, header_end + 1) + matched;
}

std::string WithoutCarriageReturnsBeforeLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// True when text at `at` ("&...") is a predefined or a character reference.
bool StartsReference(const std::string& text, std::size_t at) {
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string::npos) return false;
  const std::string name = text.substr(at + 1, semicolon - at - 1);
  if (name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot") return true;
  const bool hex = name.size() > 2 && name[1] == 'x';
  if (name.size() < 2 || name[0] != '#') return false;
  return name.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", hex ? 2 : 1) == std::string::npos;
}

// A value the document takes unescaped still must not break it: a "&" that
// starts no reference, a "<" and a double quote are written as references.
std::string WellFormed(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '&') {
      out += StartsReference(value, i) ? "&" : "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Field(const std::string& line, std::size_t index) {
  std::string field;
  GetTabField(index, line, field);
  return field;
}

std::string Escaped(std::string value) {
  EscapeXmlText(value);
  return value;
}

// The order number: the last n characters of field 0, n being the number of
// characters before its first "=".
std::string OrderNumber(const std::string& field0) {
  const std::size_t equals = field0.find('=');
  if (equals == std::string::npos) return "";
  return field0.substr(field0.size() - equals);
}

// One ORDER as its pieces; each piece fits the 255-character work area, long
// values being cut (never inside an entity reference).
std::vector<std::string> OrderPieces(const std::string& line, const std::string& region, const std::string& dealer) {
  const std::string order_no = WellFormed(OrderNumber(Field(line, 0)));
  auto piece = [&](const char* format, const std::string& value) { return FormatAttributes(format, value); };
  return {
      FormatAttributes("<ORDER REGION=\"%s\" DEALER=\"%s\" OID=\"%s\">",
                       std::vector<std::string>{WellFormed(region), WellFormed(dealer), order_no}),
      piece("<ORDER_NO>%s</ORDER_NO>", order_no),
      piece("<ORDER_TYPE>%s</ORDER_TYPE>", WellFormed(Field(line, 1))),
      piece("<LIST_TYPE>%s</LIST_TYPE>", WellFormed(Field(line, 3))),
      piece("<DATE>%s</DATE>", WellFormed(Field(line, 2))),
      piece("<CUSTOMER_REF>%s</CUSTOMER_REF>", WellFormed(Field(line, 4))),
      piece("<CUSTOMER_NAME>%s</CUSTOMER_NAME>", Escaped(Field(line, 5))),
      piece("<VEHICLE_REF>%s</VEHICLE_REF>", WellFormed(Field(line, 6))),
      piece("<VKBZ>%s</VKBZ>", WellFormed(Field(line, 7))),
      piece("<YEAR>%s</YEAR>", WellFormed(Field(line, 8))),
      piece("<MKB>%s</MKB>", WellFormed(Field(line, 9))),
      piece("<GKB>%s</GKB>", WellFormed(Field(line, 11))),
      piece("<LICENCE_PLATE>%s</LICENCE_PLATE>", Escaped(Field(line, 13))),
      piece("<MILEAGE>%s</MILEAGE>", WellFormed(Field(line, 17))),
      piece("<RELEASE_DATE>%s</RELEASE_DATE>", WellFormed(Field(line, 14))),
      "</ORDER>",
  };
}

}  // namespace

// ---------------------------------------------------------------- CDynBuf

CDynBuf::~CDynBuf() { delete[] storage_; }

int CDynBuf::Append(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return 1;
  if (capacity_ <= length_ + length) {
    const std::size_t steps = (length + kGrowthStep) / kGrowthStep;
    char* grown = new (std::nothrow) char[capacity_ + steps * kGrowthStep];
    if (grown == nullptr) return 0;
    if (length_ != 0) std::memcpy(grown, storage_, length_);
    grown[length_] = '\0';
    delete[] storage_;
    storage_ = grown;
    capacity_ += steps * kGrowthStep;
  }
  std::memcpy(storage_ + length_, text, length);
  length_ += length;
  storage_[length_] = '\0';
  return 1;
}

int CDynBuf::Assign(const std::string& text) {
  length_ = 0;
  if (storage_ != nullptr) storage_[0] = '\0';
  return Append(text);
}

// ---------------------------------------------------------------- list file

bool GetTabField(std::size_t index, const std::string& line, std::string& field) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return false;
    start = tab + 1;
  }
  const std::size_t end = line.find('\t', start);
  if (end == std::string::npos) return false;
  field = line.substr(start, end - start);
  return true;
}

int ReadDealerOrderSections(const std::string& list_path, const std::string& id, const std::string& region,
                            const std::string& dealer, std::string& sections) {
  std::string text;
  if (platform::ReadWholeFile(list_path, text)) {
    const std::string found = FindSection(text, region, dealer, "WSO") + FindSection(text, region, dealer, "SPO");
    if (!found.empty()) {
      sections = found;
      return 1;
    }
  }
  sections = NoInformation(id);
  return 0;
}

int ReadCustomerOrders(const std::string& list_path, const std::string& /*id*/, const std::string& region,
                       const std::string& dealer, const std::string& customer, std::string& sections) {
  std::string bytes;
  if (!platform::ReadWholeFile(list_path, bytes)) return 0;
  const std::string text = WithoutCarriageReturnsBeforeLineFeeds(bytes);
  const std::string found = CustomerLines(FindSection(text, region, dealer, "WSO"), customer) +
                            CustomerLines(FindSection(text, region, dealer, "SPO"), customer);
  if (found.empty()) return 0;
  sections = found;
  return 1;
}

int BuildListOrderDocument(const std::string& sections, const std::string& region, const std::string& dealer,
                           const std::string& scratch_path, std::string& document) {
  if (platform::FileExists(scratch_path)) platform::DeleteFileAt(scratch_path);
  document.clear();
  CDynBuf buffer;
  buffer.Append(kDocumentHead, std::strlen(kDocumentHead));
  if (sections.find("[INFO_") == std::string::npos) return 0;

  const std::size_t first_end = sections.find('\n');
  const std::string rest = first_end == std::string::npos ? "" : sections.substr(first_end + 1);
  int orders = 0;
  for (const std::string& line : CompleteLines(rest)) {
    std::string field0;
    if (line.find("[INFO_") != std::string::npos || !GetTabField(0, line, field0)) continue;
    // A piece that cannot be stored is left out; the document goes on.
    for (const std::string& piece : OrderPieces(line, region, dealer)) buffer.Append(piece);
    ++orders;
  }
  buffer.Append(kDocumentTail, std::strlen(kDocumentTail));
  document.assign(buffer.Text(), buffer.Length());
  return orders > 0 ? 1 : 0;
}
