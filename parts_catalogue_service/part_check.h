// GetEntry: part-number lookup for one vehicle through the catalogue's
// parts-data library (zuva_parts_data.h). The handler itself,
// CheckPartEntries, is declared with the other handlers in parts_request.h;
// this header gives the text rules of the answer for tests.
#pragma once
#include <string>

// The library's 12-character price field as the reply's PRICE text: trailing
// blanks of the field cut, a decimal comma turned into a point, ".00" added to
// a whole number, leading blanks dropped ("       12,50" -> "12.50").
std::string FormatPrice(const std::string& field);

// The reply's SPAREPART_CATEGORY: "VA" for an empty category or two blanks.
std::string CategoryText(const std::string& category);

// The reply's SPAREPART_GROUP: a group whose second character is a blank is
// cut to its first character.
std::string GroupText(const std::string& group);

// The two-letter language of the INVOICE_TEXT from the first letter of the
// catalogue's [KONFIGURATION] language value; "en" for any other.
std::string LanguageCode(const std::string& language_value);
