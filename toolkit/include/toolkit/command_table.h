// The one form of a program's command table: {command name, target} pairs in
// the order in which the names are searched. The target is whatever the
// program dispatches on (an enum value or a handler), so nothing depends on
// the order of an array matching the order of an enum.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/envelope.h"

template <typename Target>
struct Command {
  std::string_view name;
  Target target;
};

// The target of the first entry whose name occurs anywhere in text (the
// REQUEST attribute text): an earlier entry wins, wherever its name stands in
// the text. None when no name occurs.
template <typename Target>
std::optional<Target> MatchCommand(std::span<const Command<Target>> table, std::string_view text) {
  for (const Command<Target>& entry : table) {
    if (text.find(entry.name) != std::string_view::npos) return entry.target;
  }
  return std::nullopt;
}

// Parses body into parsed (see ReadXmlRequest) and matches its REQUEST
// attribute text against the table. None when the body cannot be parsed,
// lacks MESSAGE / COMMAND / REQUEST or names no command; parsed.id and
// parsed.version hold what could be read.
template <typename Target, std::size_t N>
std::optional<Target> ReadCommandRequest(const std::string& body, const Command<Target> (&table)[N],
                                         XmlRequest& parsed) {
  if (!ReadXmlRequest(body, parsed)) return std::nullopt;
  return MatchCommand(std::span<const Command<Target>>(table), parsed.attributes);
}
