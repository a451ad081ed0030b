// The order file (".vz") that NewOrder hands to the ordering system.
//
// Line 1 is a 100-character header: the order reference from column 1, the
// status column 21 (a space; the ordering system writes "2" there once it
// has forwarded the order) and "DMS" in columns 23 to 25. Each further line
// is one order line, 19 TAB-separated fields, in reverse request order.
// Lines end with CR LF on every platform.
#pragma once
#include <string>

enum class OrderFileResult {
  kWritten,        // every order line written
  kNotCreated,     // the file cannot be created
  kNotParsed,      // the request text cannot be parsed
  kIncomplete,     // MESSAGE, COMMAND, REQUEST or DATA missing, or no SPAREPART
  kLinesRejected,  // at least one order line rejected
  kFileExists,     // another request created this file first; nothing done
};

// Writes the order file at path (created exclusively, never over an existing
// file, and whole or not at all: a file that cannot be written, also when no
// line was accepted, is kNotCreated). On kWritten request_text becomes the request without its
// SPAREPART elements, on kLinesRejected the request that keeps only the
// rejected ones (the file then holds the accepted lines, or does not exist
// when none was accepted); otherwise it stays unchanged. The file is made in
// staging_folder ("" = beside it) and linked in under its name.
OrderFileResult WriteOrderFile(const std::string& order_ref, const std::string& path, const std::string& order_no,
                               std::string& request_text, const std::string& staging_folder = "");

// The header line, without its line end.
std::string OrderFileHeader(const std::string& order_ref);
// The amount field of a PRICE text: decimal comma, right-aligned in 11
// characters, cut to its last 11; "       0,00" for an empty text.
std::string FormatAmount(const std::string& price);
