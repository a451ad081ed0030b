// The fast XML parser against the parser as first designed: for every input,
// both rule sets (the services' and the answer-file loader's) and two stop
// names, both must build the same tree and agree on meeting the stop element.
// The whole document path (declaration, parse, write) runs as well, for the
// sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "testsupport/xml_reference.h"
#include "toolkit/xml.h"

namespace {

// The reference copies the rest of the text per element and level, so its
// cost grows with the square of the size. Up to this size it also cannot nest
// as deep as kMaxXmlNesting (every level needs a start and an end tag of a
// name of its own, 7 bytes at least), where the fast parser stops descending
// on purpose.
constexpr std::size_t kMaxInput = 4096;

// The first difference between two trees ("" when they are the same), with
// the path of child indexes that leads to it.
std::string FirstDifference(const CNode& expected, const CNode& actual, const std::string& path) {
  if (expected.name != actual.name) return path + ": name '" + expected.name + "' / '" + actual.name + "'";
  if (expected.attributes != actual.attributes) {
    return path + ": attributes '" + expected.attributes + "' / '" + actual.attributes + "'";
  }
  if (expected.text != actual.text) return path + ": text '" + expected.text + "' / '" + actual.text + "'";
  if (expected.children.size() != actual.children.size()) {
    return path + ": " + std::to_string(expected.children.size()) + " / " +
           std::to_string(actual.children.size()) + " children";
  }
  for (std::size_t i = 0; i < expected.children.size(); ++i) {
    std::string difference =
        FirstDifference(expected.children[i], actual.children[i], path + "/" + std::to_string(i));
    if (!difference.empty()) return difference;
  }
  return "";
}

// The name of the last start tag of the text, so that the stop element is
// one the text holds (often a deep one); "" when there is none.
std::string LastStartTagName(const std::string& text) {
  for (std::size_t at = text.rfind('<'); at != std::string::npos; at = at == 0 ? std::string::npos : text.rfind('<', at - 1)) {
    if (at + 1 < text.size() && text[at + 1] != '/') {
      const std::size_t end = text.find_first_of(" \r\n/>", at + 1);
      return text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
    }
  }
  return "";
}

void ExpectSameAsReference(const std::string& text, const std::string& stop, const XmlParseRules& rules,
                           const char* rules_name) {
  CNode expected;
  const bool expected_met = xml_reference::ParseChildren(text, expected, stop, rules);
  CNode actual;
  const bool actual_met = ParseXmlElements(text, actual, stop, rules);
  const std::string context = std::string(" (rules: ") + rules_name + ", stop: '" + stop + "')";
  FUZZ_CHECK(actual_met == expected_met, "stop element met differently" + context);
  const std::string difference = FirstDifference(expected, actual, "root");
  FUZZ_CHECK(difference.empty(), "trees differ at " + difference + context);
}

void ParseAndWriteDocument(const std::string& text) {
  OwnCZuvaXml document;
  if (!document.Parse(text)) return;
  std::string written;
  document.GetText(written);
  FUZZ_CHECK(written.compare(0, 5, "<?xml") == 0, "a written document starts with its declaration");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string text = fuzz::AsText(data, size);

  XmlParseRules answer_file_rules;
  answer_file_rules.nameEndsAtSpaceOnly = true;
  answer_file_rules.contentStripsAllBlanks = true;
  answer_file_rules.textDropsAllLineChars = true;
  for (const std::string& stop : {std::string(), LastStartTagName(text)}) {
    ExpectSameAsReference(text, stop, XmlParseRules(), "services");
    ExpectSameAsReference(text, stop, answer_file_rules, "answer file");
  }
  ParseAndWriteDocument(text);
  return 0;
}
