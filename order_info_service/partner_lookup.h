// Brisko: the customer's name and the vehicle's data for an order list line,
// looked up with a GetEntry request at the backbone's business-partner and
// customer-vehicle services.
//
// The request goes out with PostToBackbone (file form); the answer lands in
// the answer file the caller names (one per request, see order_list.h). A
// failed lookup is never an error of the list: the caller writes empty fields.
#pragma once
#include <string>

enum class LookupKind { Vehicle = 1, BusinessPartner = 2 };

// GetEntry results beyond the backbone client's own codes (1..17).
enum LookupResult : int {
  kLookupOk = 0,
  kAnswerNotLoadable = 32,
  kAnswerWithoutMessage = 33,
  kAnswerWithoutResult = 34,
  kAnswerIsException = 35,  // a code that does not end in I or W, or no ERROR/CODE
  kAnswerWithoutResponse = 36,
};

// The brand letter of the pass a reconstruction is in ("" otherwise). The
// lookups send it as BRAND_ID; the list import writes it as the line's last field.
std::string& CurrentBrandLetter();

// Posts the GetEntry request of `kind` for `value` to service_url and checks
// the answer left in answer_file. 0, a backbone client code, or 32..36.
int PostGetEntry(const std::string& service_url, const std::string& answer_file, const std::string& region,
                 const std::string& dealer, const std::string& value, LookupKind kind);

// Looks `value` up at backbone_url and appends the tab-terminated columns to
// `columns`: one for a business partner ("last first "), eleven for a
// vehicle. True when appended; false when the lookup failed (nothing appended).
bool LookupCustomerData(const std::string& answer_file, const std::string& backbone_url, std::string& columns,
                        const std::string& region, const std::string& dealer, const std::string& value,
                        LookupKind kind);

// Cuts a business-partner answer of more than 200000 bytes before its first
// "<VEHICLE_REF>" and closes the open elements, so that a partner with a large
// fleet still loads quickly. Other files stay unchanged.
void TrimPartnerAnswer(const std::string& answer_file);

// Replaces the references of the German umlauts, sharp s and "&#38;" by their
// Windows-1252 characters, in place, one reference after the other.
void DecodeUmlautEntities(std::string& text);

// A text taken into a list line: TAB, CR and LF become blanks, so that the
// text can neither shift the tab-separated fields nor end the INI line.
std::string ListFieldText(const std::string& text);
