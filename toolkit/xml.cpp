// The XML tree, its string-search parser and its writer.
//
// The parser works on offsets into one text: every level of elements is a
// range [from, limit) of that text, so nothing is copied while descending and
// the end tags are looked up in an index instead of being searched for again
// on every level. The observable result is that of searching a copy of the
// remaining text of each level.
#include "toolkit/xml.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "platform/codepage.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kRootName = "?xml";
constexpr std::string_view kBlanks = " \t\n\v\f\r";  // white space of the C locale
constexpr std::string_view kLineChars = "\t\r\n";

std::string_view StripLeading(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  return first == npos ? std::string_view() : text.substr(first);
}

std::string_view StripBlanks(std::string_view text) {
  text = StripLeading(text, kBlanks);
  const std::size_t last = text.find_last_not_of(kBlanks);
  return last == npos ? std::string_view() : text.substr(0, last + 1);
}

// Letter case of the ASCII letters only, as in the C locale.
std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == npos) return;
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (; at != npos; at = text.find(from, done)) {
    result.append(text, done, at - done);
    result.append(to);
    done = at + from.size();
  }
  result.append(text, done);
  text.swap(result);
}

bool DeclaresUtf8(const CNode& root) {
  std::string encoding;
  return root.GetAttribute("encoding", encoding) && AsciiUpper(encoding) == "UTF-8";
}

// Finds the declaration before the text's first ">" (in any letter case),
// takes its attribute text into the root and returns the offset just after
// "?>"; npos when there is none.
std::size_t ParseDeclaration(std::string_view text, CNode& root) {
  const std::size_t first_close = text.find('>');
  if (first_close == npos) return npos;
  const std::string head = AsciiLower(text.substr(0, first_close + 1));
  const std::size_t open = head.find("<?xml");
  const std::size_t close = head.find("?>");
  if (open == npos || close == npos || close < open + 5) return npos;
  root.name = kRootName;
  root.attributes = text.substr(open + 5, close - open - 5);
  return close + 2;
}

// Where the end tags ("</" + name + ">") and the declarations ("<!") of a
// text lie, so that finding an element's end never rescans the rest of its
// level. Offsets are into the whole text.
//
// A name never holds ">", so the name of an end tag at "</" is everything up
// to the next ">". Several "</" before one ">" give names that are suffixes
// of each other ("</</</x>"); each is keyed by a hash computed from the ">"
// backwards, so that the text before every ">" is read once and not once per
// "</" in it. A hash match is confirmed against the text before it is used.
class MarkupIndex {
 public:
  explicit MarkupIndex(std::string_view text) : text_(text) {
    IndexEndTags();
    for (std::size_t at = text.find("<!"); at != npos; at = text.find("<!", at + 1)) {
      declarations_.push_back(at);
    }
  }

  // The first "</" + name + ">" that lies inside [from, limit); npos when none.
  std::size_t FindEndTag(std::string_view name, std::size_t from, std::size_t limit) const {
    NameHash hash;
    for (std::size_t i = name.size(); i > 0; --i) hash.Prepend(name[i - 1]);
    const std::uint64_t key = hash.Key(name.size());
    auto entry = std::lower_bound(end_tags_.begin(), end_tags_.end(), EndTag{key, from});
    for (; entry != end_tags_.end() && entry->key == key; ++entry) {
      if (entry->at + name.size() + 3 > limit) return npos;
      if (IsEndTagAt(entry->at, name)) return entry->at;
    }
    return npos;
  }

  // True when a "<!" lies inside [from, limit).
  bool HasDeclarationIn(std::size_t from, std::size_t limit) const {
    const auto first = std::lower_bound(declarations_.begin(), declarations_.end(), from);
    return first != declarations_.end() && *first + 2 <= limit;
  }

 private:
  // Polynomial hashes modulo two primes, read from the end of the name to
  // its start. The bases are chosen per process, so crafted input cannot aim
  // at collisions.
  class NameHash {
   public:
    void Prepend(char c) {
      const std::uint64_t value = static_cast<unsigned char>(c) + 1u;
      first_ = (value + first_ * bases_.first) % kFirstPrime;
      second_ = (value + second_ * bases_.second) % kSecondPrime;
    }
    std::uint64_t Key(std::size_t length) const {
      return ((first_ << 32) | second_) ^ (static_cast<std::uint64_t>(length) * 0x9E3779B97F4A7C15u);
    }

   private:
    static constexpr std::uint64_t kFirstPrime = 2147483647u;   // 2^31 - 1
    static constexpr std::uint64_t kSecondPrime = 1000000007u;
    static const std::pair<std::uint64_t, std::uint64_t>& Bases() {
      static const std::pair<std::uint64_t, std::uint64_t> bases = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        seed ^= reinterpret_cast<std::uintptr_t>(&seed);
        const auto next = [&seed] {
          seed = seed * 6364136223846793005u + 1442695040888963407u;
          return seed >> 33;
        };
        return std::pair<std::uint64_t, std::uint64_t>(257 + next() % (kFirstPrime - 514),
                                                       257 + next() % (kSecondPrime - 514));
      }();
      return bases;
    }
    const std::pair<std::uint64_t, std::uint64_t>& bases_ = Bases();
    std::uint64_t first_ = 0;
    std::uint64_t second_ = 0;
  };

  struct EndTag {
    std::uint64_t key;
    std::size_t at;  // of "</"
    bool operator<(const EndTag& other) const {
      return key != other.key ? key < other.key : at < other.at;
    }
  };

  bool IsEndTagAt(std::size_t at, std::string_view name) const {
    const std::size_t close = at + 2 + name.size();
    return close < text_.size() && text_[close] == '>' && text_.substr(at + 2, name.size()) == name;
  }

  void IndexEndTags() {
    std::vector<std::size_t> openers;  // the "</" before the same ">"
    std::size_t close = npos;
    for (std::size_t at = text_.find("</"); at != npos; at = text_.find("</", at + 2)) {
      if (close == npos || close < at + 2) {
        AddEndTags(openers, close);
        close = text_.find('>', at + 2);
        if (close == npos) break;
      }
      openers.push_back(at);
    }
    AddEndTags(openers, close);
    std::sort(end_tags_.begin(), end_tags_.end());
  }

  // Hashes the names of the "</" in openers, which all end at close.
  void AddEndTags(std::vector<std::size_t>& openers, std::size_t close) {
    NameHash hash;
    std::size_t hashed_from = close;
    for (std::size_t i = openers.size(); i > 0; --i) {
      const std::size_t name_begin = openers[i - 1] + 2;
      for (; hashed_from > name_begin; --hashed_from) hash.Prepend(text_[hashed_from - 1]);
      end_tags_.push_back(EndTag{hash.Key(close - name_begin), openers[i - 1]});
    }
    openers.clear();
  }

  std::string_view text_;
  std::vector<EndTag> end_tags_;  // sorted by key, then position
  std::vector<std::size_t> declarations_;
};

// One element found in a level; offsets are into the whole text.
struct Element {
  std::string_view name;
  std::string_view attributes;
  std::size_t content_begin = 0;
  std::size_t content_end = 0;
  std::size_t end = 0;  // just after the element
};

class ElementParser {
 public:
  ElementParser(std::string_view text, const std::string& stop_name, const XmlParseRules& rules)
      : text_(text), index_(text), stop_name_(stop_name), rules_(rules) {}

  // Appends the elements of text_[from, limit) to parent, which sits at the
  // given nesting level. True when the stop element was met.
  bool ParseChildren(std::size_t from, std::size_t limit, CNode& parent, int level) {
    for (;;) {
      Element element;
      std::size_t leading_end = limit;
      const bool found = ParseElementHeader(from, limit, leading_end, element);
      AppendTextPiece(parent, text_.substr(from, leading_end - from));
      if (!found) return false;

      CNode& child = parent.children.emplace_back(std::string(element.name), std::string(),
                                                  std::string(element.attributes));
      if (level + 1 < kMaxXmlNesting &&
          ParseChildren(element.content_begin, element.content_end, child, level + 1)) {
        return true;
      }
      if (!stop_name_.empty() && child.name == stop_name_) return true;
      from = element.end;
    }
  }

 private:
  // Finds the first element of text_[from, limit). leading_end receives where
  // the text before it ends, also when no element can be read.
  bool ParseElementHeader(std::size_t from, std::size_t limit, std::size_t& leading_end,
                          Element& element) const {
    const std::string_view rest = text_.substr(from, limit - from);
    const std::size_t open = rest.find('<');
    if (open == npos) return false;
    leading_end = from + open;
    // A stray end tag, or "<" at the very end, ends the level.
    if (open + 1 == rest.size() || rest[open + 1] == '/') return false;
    const std::size_t close = rest.find('>', open + 1);
    if (close == npos) return false;

    std::string_view tag = rest.substr(open + 1, close - open - 1);
    if (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
    // TAB does not end a name.
    const std::string_view separators = rules_.name_ends_at_space_only ? " " : " \r\n";
    const std::string_view name = tag.substr(0, tag.find_first_of(separators));
    if (name.empty()) return false;
    element.name = name;
    return FindElementEnd(from + open, limit, element);
  }

  // Completes the element whose "<" is at open: its attribute text, its
  // content and its end. False when it cannot be read.
  bool FindElementEnd(std::size_t open, std::size_t limit, Element& element) const {
    const std::string_view name = element.name;
    const std::size_t after_name = open + 1 + name.size();
    const std::string_view rest = text_.substr(after_name, limit - after_name);

    // Empty element: a "/>" before the next "<".
    const std::size_t empty_end = rest.substr(0, rest.find('<')).find("/>");
    if (empty_end != npos) {
      element.attributes = StripLeading(rest.substr(0, empty_end), kBlanks);
      element.content_begin = element.content_end = after_name + empty_end;
      element.end = after_name + empty_end + 2;
      return true;
    }

    const std::size_t end_tag = index_.FindEndTag(name, after_name, limit);
    // Without an end tag only a declaration such as "<!DOCTYPE ...>" can be
    // read, and only when the level holds a "<!" somewhere.
    if (end_tag == npos && !index_.HasDeclarationIn(open, limit)) return false;
    const std::size_t close = rest.find('>');
    if (close == npos) return false;
    element.attributes = StripLeading(rest.substr(0, close), kBlanks);

    const std::size_t content_begin = after_name + close + 1;
    if (end_tag == npos) {
      element.content_begin = element.content_end = content_begin;
      element.end = content_begin;
      return true;
    }
    // An end tag inside the start tag ("<A x</A>") leaves the content empty.
    const std::size_t content_end = std::max(end_tag, content_begin);
    const std::string_view content = StripLeading(
        text_.substr(content_begin, content_end - content_begin),
        rules_.content_strips_all_blanks ? kBlanks : kLineChars);
    element.content_end = content_end;
    element.content_begin = content_end - content.size();
    element.end = end_tag + name.size() + 3;
    return true;
  }

  void AppendTextPiece(CNode& parent, std::string_view piece) const {
    if (!rules_.text_drops_all_line_chars) {
      parent.text.append(StripLeading(piece, kLineChars));
      return;
    }
    for (const char c : piece) {
      if (kLineChars.find(c) == npos) parent.text.push_back(c);
    }
  }

  std::string_view text_;
  MarkupIndex index_;
  std::string stop_name_;
  XmlParseRules rules_;
};

// A little more than CNode::Write makes of the subtree: reserving it once
// spares a large document the copies and page faults of a growing text.
std::size_t WrittenSizeBound(const CNode& node, int depth) {
  const std::size_t tabs = static_cast<std::size_t>(std::max(depth, 0));
  std::size_t size = 2 * node.name.size() + node.attributes.size() + node.text.size() + 2 * tabs + 8;
  for (const CNode& child : node.children) size += WrittenSizeBound(child, depth + 1);
  return size;
}

// Reads a whole file in binary mode. A short read is reported and the bytes
// that arrived are kept; false when the file cannot be opened or sized.
bool ReadFileForParsing(const std::string& path, std::string& bytes) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A size beyond what memory can address would otherwise be cut silently.
  if (error || size > bytes.max_size()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    std::fclose(file);
    return false;
  }
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got < bytes.size()) {
    // The services run without a desktop: the report must not block.
    std::fprintf(stderr, "problem reading file %s\n", path.c_str());
    bytes.resize(got);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- CNode

CNode::CNode(std::string name, std::string text, std::string attributes)
    : name(std::move(name)), text(std::move(text)), attributes(std::move(attributes)) {}

void CNode::Set(const std::string& new_name, const std::string& new_text,
                const std::string& new_attributes) {
  // Copies first: the arguments may be this node's own fields.
  std::string escaped = new_text;
  EscapeXmlText(escaped);
  std::string name_copy = new_name;
  attributes = new_attributes;
  name = std::move(name_copy);
  text = std::move(escaped);
}

void CNode::Get(std::string& out_name, std::string& out_text, std::string& out_attributes) const {
  std::string unescaped = text;
  UnescapeXmlText(unescaped);
  out_name = name;
  out_attributes = attributes;
  out_text = std::move(unescaped);
}

void CNode::SetName(const std::string& new_name) { name = new_name; }

CNode* CNode::GetChild(const std::string& child_name, std::string& child_text, int index) {
  child_text.clear();
  CNode* child = FindChild(child_name, index);
  if (child != nullptr) {
    child_text = child->text;
    UnescapeXmlText(child_text);
  }
  return child;
}

CNode* CNode::FindChild(const std::string& child_name, int index) {
  return const_cast<CNode*>(std::as_const(*this).FindChild(child_name, index));
}

const CNode* CNode::FindChild(const std::string& child_name, int index) const {
  if (index < 0) return nullptr;
  for (const CNode& child : children) {
    if (child.name == child_name && index-- == 0) return &child;
  }
  return nullptr;
}

CNode& CNode::AddChild(const std::string& child_name, const std::string& child_text,
                       const std::string& child_attributes) {
  // Built aside: the arguments may live in a sibling that the append moves.
  CNode child;
  child.Set(child_name, child_text, child_attributes);
  return children.emplace_back(std::move(child));
}

void CNode::SetChild(const std::string& child_name, const std::string& child_text,
                     const std::string& child_attributes, int index) {
  CNode* child = FindChild(child_name, index);
  if (child != nullptr) {
    child->Set(child_name, child_text, child_attributes);
  } else {
    AddChild(child_name, child_text, child_attributes);
  }
}

void CNode::RemoveChild(const std::string& child_name, int index) {
  const CNode* child = FindChild(child_name, index);
  if (child != nullptr) children.erase(children.begin() + (child - children.data()));
}

bool CNode::GetAttribute(const std::string& attribute, std::string& value) const {
  value.clear();
  if (attributes.empty()) return false;
  const std::string key(StripBlanks(attribute));
  if (key.empty()) return false;

  const std::string work = " " + attributes;
  const std::size_t before_blank = work.find(key + " ");
  const std::size_t before_equals = work.find(key + "=");
  if (before_blank == npos && before_equals == npos) return false;

  std::string_view rest;
  if (before_equals != npos && (before_blank == npos || before_equals < before_blank)) {
    rest = std::string_view(work).substr(before_equals + key.size() + 1);
  } else {
    rest = StripLeading(std::string_view(work).substr(before_blank + key.size() + 1), kBlanks);
    if (rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
  }
  rest = StripLeading(rest, kBlanks);
  if (rest.empty() || rest.front() != '"') return false;
  rest.remove_prefix(1);
  const std::size_t closing_quote = rest.find('"');
  if (closing_quote == npos) return false;
  value = rest.substr(0, closing_quote);
  UnescapeXmlText(value);
  return true;
}

void CNode::Write(std::string& out, int depth) const {
  if (depth == 0 && name == kRootName) {
    if (attributes.empty()) {
      out = "<?xml?>";
    } else {
      out = attributes.front() == ' ' ? "<?xml" : "<?xml ";
      out += attributes;
      out += "?>";
    }
    for (const CNode& child : children) child.Write(out, 1);
    return;
  }

  const std::size_t tabs = static_cast<std::size_t>(std::max(depth, 0));
  out += '\n';
  out.append(tabs, '\t');
  out += '<';
  out += name;
  if (!attributes.empty()) {
    if (attributes.front() != ' ') out += ' ';
    out += attributes;
  }
  out += '>';
  out += text;
  for (const CNode& child : children) child.Write(out, depth + 1);
  if (!children.empty()) {
    out += '\n';
    out.append(tabs, '\t');
  }
  // Declarations such as "<!DOCTYPE X>" have no end tag.
  if (name.find('!') == std::string::npos) {
    out += "</";
    out += name;
    out += '>';
  }
}

// ---------------------------------------------------------------- documents

CZuvaXML::CZuvaXML(const std::string& declaration_attributes)
    : root(std::string(kRootName), std::string(), declaration_attributes) {}

OwnCZuvaXml::OwnCZuvaXml() : CZuvaXML("version=\"1.0\" encoding=\"utf-8\"") {}

bool OwnCZuvaXml::Parse(const std::string& text) {
  source = text;
  const std::size_t declaration_end = ParseDeclaration(source, root);
  if (declaration_end == npos) return false;
  source.erase(0, declaration_end);
  ParseXmlElements(source, root, std::string());
  return true;
}

bool OwnCZuvaXml::LoadFile(const std::string& path, const std::string& stop_name) {
  root.children.clear();
  std::string bytes;
  if (!ReadFileForParsing(path, bytes)) return false;
  const std::size_t declaration_end = ParseDeclaration(bytes, root);
  source = std::move(bytes);
  if (declaration_end == npos) return false;
  // Only the part after the declaration is converted, so that a byte order
  // mark or other non-ASCII bytes before it cannot shift the cut.
  source.erase(0, declaration_end);
  if (DeclaresUtf8(root)) Utf8ToAnsi(source);
  ParseXmlElements(source, root, stop_name);
  return true;
}

bool OwnCZuvaXml::SaveFile(const std::string& path) const {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::string text;
  GetText(text);
  if (DeclaresUtf8(root)) AnsiToUtf8(text);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

void OwnCZuvaXml::GetText(std::string& out) const {
  out.clear();
  out.reserve(WrittenSizeBound(root, 0));
  root.Write(out, 0);
}

void OwnCZuvaXml::FindAttributeValue(const std::string& name, const std::string& attribute_text,
                                     std::string& value) {
  const std::size_t at = attribute_text.find(name);
  if (at == std::string::npos) return;
  const std::size_t open_quote = attribute_text.find('"', at);
  if (open_quote == std::string::npos) return;
  const std::size_t close_quote = attribute_text.find('"', open_quote + 1);
  if (close_quote == std::string::npos) return;
  value = attribute_text.substr(open_quote + 1, close_quote - open_quote - 1);
}

bool ParseXmlElements(std::string_view text, CNode& parent, const std::string& stop_name,
                      const XmlParseRules& rules) {
  ElementParser parser(text, stop_name, rules);
  return parser.ParseChildren(0, text.size(), parent, 0);
}

// ---------------------------------------------------------------- text helpers

void EscapeXmlText(std::string& text) {
  if (text.empty()) return;
  ReplaceAll(text, "&", "&amp;");  // first, so the references below stay intact
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "'", "&apos;");
  ReplaceAll(text, "\"", "&quot;");
}

void CutEscapedText(std::string& text, std::size_t capacity) {
  if (text.size() <= capacity) return;
  text.resize(capacity);
  const std::size_t amp = text.rfind('&');
  if (amp != npos && text.find(';', amp) == npos) text.resize(amp);
}

void UnescapeXmlText(std::string& text) {
  if (text.empty()) return;
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&apos;", "'");
  ReplaceAll(text, "&quot;", "\"");
  ReplaceAll(text, "&amp;", "&");  // last, so "&amp;lt;" becomes "&lt;" and not "<"
}

bool ConvertCodePage(const std::string& text, unsigned source_code_page, unsigned target_code_page,
                     std::string& out) {
  out.clear();
  if (text.empty()) return true;
  std::u16string wide;
  if (!platform::ToUtf16(text, source_code_page, wide) ||
      !platform::FromUtf16(wide, target_code_page, out)) {
    out.clear();
    return false;
  }
  return true;
}

void AnsiToUtf8(std::string& text) {
  std::string converted;
  if (ConvertCodePage(text, platform::kAnsiCodePage, platform::kUtf8CodePage, converted)) {
    text.swap(converted);
  }
}

void Utf8ToAnsi(std::string& text) {
  std::string converted;
  if (ConvertCodePage(text, platform::kUtf8CodePage, platform::kAnsiCodePage, converted)) {
    text.swap(converted);
  }
}
