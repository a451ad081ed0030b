#include "testsupport/xml_reference.h"

#include <cstddef>

namespace xml_reference {
namespace {

constexpr auto npos = std::string::npos;

std::string StripLeading(const std::string& text, const char* chars) {
  const std::size_t first = text.find_first_not_of(chars);
  return first == npos ? std::string() : text.substr(first);
}

struct Header {
  bool found = false;
  std::string leading, name, attributes, content;
  std::size_t end = 0;
};

bool FindElementEnd(const std::string& text, const std::string& name, const XmlParseRules& rules,
                    Header& header) {
  const std::size_t start = text.find("<" + name);
  if (start == npos) return false;
  const std::size_t p = start + 1 + name.size();
  const std::size_t l = text.find('<', p);
  const std::size_t e = text.find("/>", p);
  if (e != npos && (l == npos || e < l)) {
    header.attributes = StripLeading(text.substr(p, e - p), " \t\n\v\f\r");
    header.end = e + 2;
    return true;
  }
  const std::size_t g = text.find("</" + name + ">", p);
  if (g == npos && text.find("<!") == npos) return false;
  const std::size_t h = text.find('>', p);
  if (h == npos) return false;
  header.attributes = StripLeading(text.substr(p, h - p), " \t\n\v\f\r");
  if (g == npos) {
    header.end = h + 1;
    return true;
  }
  const std::string raw = g > h + 1 ? text.substr(h + 1, g - h - 1) : std::string();
  header.content = StripLeading(raw, rules.contentStripsAllBlanks ? " \t\n\v\f\r" : "\t\r\n");
  header.end = g + name.size() + 3;
  return true;
}

Header ParseElementHeader(const std::string& text, const XmlParseRules& rules) {
  Header header;
  const std::size_t lt = text.find('<');
  if (lt == npos) {
    header.leading = text;
    return header;
  }
  header.leading = text.substr(0, lt);
  const std::string after = text.substr(lt + 1);
  if (after.empty() || after[0] == '/') return header;
  const std::size_t gt = text.find('>', lt + 1);
  if (gt == npos) return header;
  std::string tag = text.substr(lt + 1, gt - lt - 1);
  if (!tag.empty() && tag.back() == '/') tag.pop_back();
  const std::size_t cut = tag.find_first_of(rules.nameEndsAtSpaceOnly ? " " : " \r\n");
  if (cut == 0) return header;
  header.name = tag.substr(0, cut);
  if (header.name.empty()) return header;
  header.found = FindElementEnd(text, header.name, rules, header);
  return header;
}

// The text between the elements is collected aside and stored in the
// parent's text when the level ends.
bool ParseLevelInto(std::string text, CNode& parent, std::string& parent_text,
                    const std::string& stop, const XmlParseRules& rules, int level);

bool ParseLevel(std::string text, CNode& parent, const std::string& stop,
                const XmlParseRules& rules, int level) {
  std::string parent_text(parent.text);
  const bool met = ParseLevelInto(std::move(text), parent, parent_text, stop, rules, level);
  parent.text = parent_text;
  return met;
}

bool ParseLevelInto(std::string text, CNode& parent, std::string& parent_text,
                    const std::string& stop, const XmlParseRules& rules, int level) {
  for (;;) {
    const Header header = ParseElementHeader(text, rules);
    if (rules.textDropsAllLineChars) {
      for (char c : header.leading) {
        if (c != '\t' && c != '\r' && c != '\n') parent_text += c;
      }
    } else {
      parent_text += StripLeading(header.leading, "\t\r\n");
    }
    if (!header.found) return false;
    parent.children.emplace_back(header.name, "", header.attributes);
    CNode& child = parent.children.back();
    if (level + 1 < kMaxXmlNesting && ParseLevel(header.content, child, stop, rules, level + 1)) {
      return true;
    }
    if (!stop.empty() && child.name == stop) return true;
    text = text.substr(header.end);
  }
}

// Every CDATA section, from "<![CDATA[" to the next "]]>" (or to the end of
// the text), becomes its content, escaped.
std::string CDataSectionsAsText(std::string text) {
  std::string out;
  for (;;) {
    const std::size_t open = text.find("<![CDATA[");
    if (open == npos) return out + text;
    out += text.substr(0, open);
    text = text.substr(open + 9);
    const std::size_t close = text.find("]]>");
    std::string content = text.substr(0, close);
    EscapeXmlText(content);
    out += content;
    if (close == npos) return out;
    text = text.substr(close + 3);
  }
}

}  // namespace

bool ParseChildren(const std::string& text, CNode& parent, const std::string& stop,
                   const XmlParseRules& rules) {
  return ParseLevel(CDataSectionsAsText(text), parent, stop, rules, 0);
}

bool SameTree(const CNode& a, const CNode& b) {
  if (a.name != b.name || a.text != b.text || a.attributes != b.attributes ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!SameTree(a.children[i], b.children[i])) return false;
  }
  return true;
}

std::string Describe(const CNode& node) {
  std::string out = node.name;
  if (!node.attributes.empty()) out += " @" + node.attributes;
  if (!node.text.empty()) out += " '" + node.text + "'";
  if (!node.children.empty()) {
    out += " {";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) out += "; ";
      out += Describe(node.children[i]);
    }
    out += "}";
  }
  return out;
}

}  // namespace xml_reference
