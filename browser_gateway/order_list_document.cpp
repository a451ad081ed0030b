/*
 * Turns the dealer's sections of the order list file into the ListOrder answer document.
 * ReadDealerOrderSections or ReadCustomerOrders cut the workshop (_WSO) and spare-part (_SPO)
 * section text out of the file. BuildListOrderDocument then walks its order lines and splits each
 * into tab fields, writing one ORDER per line as a run of short pieces between a fixed head and
 * tail. The pieces gather in a CDynBuf, whose storage at least doubles when it grows, so many
 * pieces cost few copies. When the dealer read finds nothing, it returns a "No information"
 * exception document instead of section text.
 */
#include "order_list_document.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gateway_replies.h"
#include "platform/files.h"
#include "toolkit/envelope.h"
#include "toolkit/order_list_text.h"
#include "toolkit/xml.h"

namespace {

// Everything up to the opening DATA element; BuildListOrderDocument writes it first even when no
// order follows.
constexpr const char* kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGE DTD=\"XMLMSG\" VERSION=\"1.2.0.0\">"
    "<RESULT><RESPONSE NAME=\"ListOrder\"><DATA>";
constexpr const char* kDocumentTail = "</DATA></RESPONSE></RESULT></MESSAGE>";

// Built through the XML tree rather than the fixed head, so the tree writer's own layout (line
// breaks, tabs) ends up in the returned text; ERROR carries id as IDREFS.
std::string NoInformation(const std::string& id) {
  OwnCZuvaXml reply;
  CNode& message = reply.root.AddChild("MESSAGE", "", " DTD=\"XMLMSG\" VERSION=\"1.2.0.0\"");
  CNode& error = message.AddChild("EXCEPTION", "", "").AddChild("ERROR", "", FormatAttributes(" IDREFS=\"%s\"", id));
  error.AddChild("CODE", halmo_error::kNoInformation.code, "");
  error.AddChild("TEXT", halmo_error::kNoInformation.text, "");
  std::string text;
  reply.GetText(text);
  return text;
}

// True when text at `at` ("&...") is a predefined or a character reference.
bool StartsReference(const std::string& text, std::size_t at) {
  // The name runs from just after the "&" to the first ";" anywhere later, so "&amp;" gives "amp"
  // and a "&" with no later ";" is never a reference.
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string::npos) return false;
  const std::string name = text.substr(at + 1, semicolon - at - 1);
  if (name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot") return true;
  // Hex needs "#x" plus at least one character: "&#x41;" checks "41" as hex from index 2, "&#65;"
  // checks "65" as decimal from index 1, and "&#x;" (name "#x") falls to the decimal check and
  // fails on the "x".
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
      // A "&" that already starts a reference is kept, so "&amp;" does not become "&amp;amp;";
      // "WVW&1" has no reference and becomes "WVW&amp;1".
      out += StartsReference(value, i) ? "&" : "&amp;";
    } else {
      // Everything else, ">" and "'" included, is copied unchanged.
      out += c;
    }
  }
  return out;
}

std::string Field(const std::string& line, std::size_t index) {
  std::string field;
  // A field the line does not have comes out empty, as the three-field lines in the tests show.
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
  // Example: "471=471" has three characters before "=", so the last three, "471", are returned;
  // "81" without "=" gives "", and so does a leading "=".
  const std::size_t equals = field0.find('=');
  if (equals == std::string::npos) return "";
  return field0.substr(field0.size() - equals);
}

// One ORDER as its pieces; each piece fits the 255-character work area, long
// values being cut (never inside an entity reference).
std::vector<std::string> OrderPieces(const std::string& line, const std::string& region, const std::string& dealer) {
  // Used twice, as OID and as ORDER_NO, so computed once.
  const std::string order_no = WellFormed(OrderNumber(Field(line, 0)));
  auto piece = [&](const char* format, const std::string& value) { return FormatAttributes(format, value); };
  // The document order differs from the line: LIST_TYPE takes field 3 before DATE takes field 2,
  // and fields 10, 12, 15 and 16 are not written. Only the customer name and licence plate get
  // full text escaping; all other values only pass WellFormed.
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

// The storage at least doubles when it grows, so a document of many pieces
// is copied a few times in all rather than once per piece; it stays a whole
// number of steps.
std::size_t CDynBuf::GrownCapacity(std::size_t needed) const {
  // Rounds up to whole steps: 2013 needs 4 steps, 2048; 7013 needs 14, 7168.
  const std::size_t steps_needed = needed / kGrowthStep + (needed % kGrowthStep != 0 ? 1 : 0);
  const std::size_t whole_steps = steps_needed * kGrowthStep;
  // Doubling stops at kMaxCapacity instead of overflowing; Append keeps needed at or below that
  // multiple of the step, so the result never exceeds it. From 2048 with 7013 needed, 7168 beats
  // the doubled 4096.
  const std::size_t doubled = capacity_ <= kMaxCapacity / 2 ? capacity_ * 2 : kMaxCapacity;
  return std::max(whole_steps, doubled);
}

bool CDynBuf::Append(const char* text, std::size_t length) {
  // Nothing to add succeeds without allocating, so a buffer that never received text keeps no
  // storage and Text falls back to empty_.
  if (text == nullptr || length == 0) return true;
  // Room for the text and the terminating NUL, counted without overflow.
  if (length >= kMaxCapacity - length_) return false;
  const std::size_t needed = length_ + length + 1;
  if (capacity_ < needed) {
    const std::size_t capacity = GrownCapacity(needed);
    // The new storage is filled before the old is freed, so a failed allocation returns false with
    // text, length and capacity untouched.
    char* grown = new (std::nothrow) char[capacity];
    if (grown == nullptr) return false;
    if (length_ != 0) std::memcpy(grown, storage_, length_);
    grown[length_] = '\0';
    delete[] storage_;
    storage_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(storage_ + length_, text, length);
  length_ += length;
  storage_[length_] = '\0';
  return true;
}

bool CDynBuf::Assign(const std::string& text) {
  // Keeps the storage and its capacity; if the Append then fails, the buffer is left empty, not
  // with its former text.
  length_ = 0;
  if (storage_ != nullptr) storage_[0] = '\0';
  return Append(text);
}

// ---------------------------------------------------------------- list file

bool ReadDealerOrderSections(const std::string& list_path, const std::string& id, const std::string& region,
                             const std::string& dealer, std::string& sections) {
  std::string text;
  if (platform::ReadWholeFile(list_path, text)) {
    // Workshop first, then spare-part; either may be empty, and line ends stay as in the file.
    const std::string found =
        OrderListSectionText(text, region, dealer, "_WSO") + OrderListSectionText(text, region, dealer, "_SPO");
    if (!found.empty()) {
      sections = found;
      return true;
    }
  }
  // Unlike ReadCustomerOrders, this overwrites sections on failure.
  sections = NoInformation(id);
  return false;
}

bool ReadCustomerOrders(const std::string& list_path, const std::string& region, const std::string& dealer,
                        const std::string& customer, std::string& sections) {
  std::string bytes;
  if (!platform::ReadWholeFile(list_path, bytes)) return false;
  // Line ends become LF before the sections are cut, so the filtered text has LF ends.
  const std::string text = WithLineFeedEnds(bytes);
  const std::string found = CustomerOrderLines(OrderListSectionText(text, region, dealer, "_WSO"), customer) +
                            CustomerOrderLines(OrderListSectionText(text, region, dealer, "_SPO"), customer);
  // On every failure path sections is left as it was.
  if (found.empty()) return false;
  sections = found;
  return true;
}

bool BuildListOrderDocument(const std::string& sections, const std::string& region, const std::string& dealer,
                            const std::string& scratch_path, std::string& document) {
  // Removed on every call, before any check that can fail.
  if (platform::FileExists(scratch_path)) platform::DeleteFileAt(scratch_path);
  document.clear();
  CDynBuf buffer;
  buffer.Append(kDocumentHead, std::strlen(kDocumentHead));
  // Returns with document still cleared; the head already in the buffer is dropped with it.
  if (sections.find("[INFO_") == std::string::npos) return false;

  // The first line is taken as the first section's header and skipped; later headers are skipped
  // inside the loop.
  const std::size_t first_end = sections.find('\n');
  const std::string rest = first_end == std::string::npos ? "" : sections.substr(first_end + 1);
  int orders = 0;
  for (const std::string& line : OrderListLines(rest)) {
    std::string field0;
    // Lines without a first tab field, such as blank lines, are not orders.
    if (line.find("[INFO_") != std::string::npos || !GetTabField(0, line, field0)) continue;
    // A piece that cannot be stored is left out; the document goes on.
    for (const std::string& piece : OrderPieces(line, region, dealer)) buffer.Append(piece);
    // Counted even if some of its pieces were dropped.
    ++orders;
  }
  buffer.Append(kDocumentTail, std::strlen(kDocumentTail));
  // Head and tail are written even with no orders, so false then comes with an empty DATA element.
  document.assign(buffer.Text(), buffer.Length());
  return orders > 0;
}
