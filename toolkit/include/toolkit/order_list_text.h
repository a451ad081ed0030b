// The shared order list file read as plain text (the order-information
// service's ListOrder and BussinessOrders, and the browser gateway).
//
// The file is an INI file: per dealer the sections "[INFO_<region><dealer>_WSO]"
// (workshop orders) and "..._SPO" (spare-part orders), one line per order:
// "<order no>=<order no>\t<field 1>\t...", every field followed by a tab.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The dealer's section of that kind ("_WSO" or "_SPO"): from its header up to
// the next "[INFO" or the end of the text; "" when there is none.
std::string OrderListSectionText(const std::string& text, const std::string& region, const std::string& dealer,
                                 const std::string& suffix);

// The text with every CR LF pair read as one LF, as a file read in text mode.
std::string WithLineFeedEnds(const std::string& text);

// The lines of text that end with an LF, each with its LF; a line longer than
// 300 characters (LF included) becomes its first 290 characters and an LF. A
// last line without LF is not among them.
std::vector<std::string> OrderListLines(const std::string& text);

// The section's header line (up to and including its LF) and its lines whose
// field 4 (the customer reference) equals customer exactly; "" when none does.
std::string CustomerOrderLines(const std::string& section, const std::string& customer);

// The field at index (from 0) of a tab-separated line; a field counts only
// when a tab follows it. False leaves field unchanged.
bool GetTabField(std::size_t index, const std::string& line, std::string& field);
