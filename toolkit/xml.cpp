// The XML tree, its string-search parser and its writer.
//
// The observable result of parsing is that of searching a copy of the
// remaining text of each level. Two ways get there, both in time linear in
// the text:
// - UsualShapeParser reads a text of the usual shape (what the services and
//   the dealer's systems send) in one pass and makes every node once, in
//   its final place. It gives up at the first thing outside that shape.
// - ElementParser follows the general steps on offsets into the text: every
//   level of elements is a range [from, limit), so nothing is copied while
//   descending, and end tags are looked up in an index built in one pass
//   (MarkupIndex) instead of being searched for again on every level.
//
// CDATA sections are read before either: each becomes its content, escaped,
// so that what the element steps see is ordinary text without markup.
#include "toolkit/xml.h"

#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kRootName = "?xml";
constexpr std::string_view kLineChars = "\t\r\n";

// The first c in text[from, limit); npos when none.
std::size_t FindByte(std::string_view text, char c, std::size_t from, std::size_t limit) {
  // Most searches end within a few bytes (the indentation before a tag),
  // where a plain look is cheaper than calling memchr.
  for (const std::size_t near = std::min(limit, from + 16); from < near; ++from) {
    if (text[from] == c) return from;
  }
  if (from >= limit) return npos;
  const void* found = std::memchr(text.data() + from, c, limit - from);
  return found == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Appends a piece of text between elements to the parent's text.
void AppendTextPiece(CNode& parent, std::string_view piece, const XmlParseRules& rules) {
  if (!rules.textDropsAllLineChars) {
    // Mostly the indentation between two tags, so a plain loop beats a search.
    while (!piece.empty() && (piece[0] == '\t' || piece[0] == '\r' || piece[0] == '\n')) {
      piece.remove_prefix(1);
    }
    parent.text.append(piece);
    return;
  }
  for (const char c : piece) {
    if (kLineChars.find(c) == npos) parent.text.push_back(c);
  }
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

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// The text with every CDATA section replaced by its content, escaped as
// CNode::Set escapes a text: a node's text is kept escaped, and escaped text
// holds no "<" or ">" that a search for markup could find. A section runs to
// the first "]]>" after its opening; one without it runs to the end of the
// text, so the elements around it miss their end tags. first is where the
// first section opens.
std::string WithCDataSectionsAsText(std::string_view text, std::size_t first) {
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  std::size_t done = 0;
  for (std::size_t open = first; open != npos; open = text.find(kCDataOpen, done)) {
    result.append(text.substr(done, open - done));
    const std::size_t content = open + kCDataOpen.size();
    const std::size_t close = text.find(kCDataClose, content);
    std::string literal(text.substr(content, close == npos ? npos : close - content));
    EscapeXmlText(literal);
    result.append(literal);
    if (close == npos) return result;
    done = close + kCDataClose.size();
  }
  result.append(text.substr(done));
  return result;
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

// Hashes of names, read from the name's end to its start, as two polynomial
// hashes modulo the prime 2^31 - 1 (a few shifts instead of a division). The
// bases are chosen per process, so crafted input cannot aim at collisions;
// a match is confirmed against the text anyway.
class NameHash {
 public:
  NameHash() : bases_(Bases()) {}

  void Prepend(char c) {
    const std::uint64_t value = static_cast<unsigned char>(c) + 1u;
    first_ = Reduce(value + first_ * bases_.first);
    second_ = Reduce(value + second_ * bases_.second);
  }
  std::uint64_t Key(std::size_t length) const {
    return ((first_ << 32) | second_) ^ (static_cast<std::uint64_t>(length) * 0x9E3779B97F4A7C15u);
  }
  static std::uint64_t KeyOf(std::string_view name) {
    NameHash hash;
    for (std::size_t i = name.size(); i > 0; --i) hash.Prepend(name[i - 1]);
    return hash.Key(name.size());
  }

 private:
  static constexpr std::uint64_t kPrime = (1u << 31) - 1;

  // x mod 2^31 - 1 for any x below 2^63.
  static std::uint64_t Reduce(std::uint64_t x) {
    x = (x & kPrime) + (x >> 31);
    x = (x & kPrime) + (x >> 31);
    return x >= kPrime ? x - kPrime : x;
  }

  static const std::pair<std::uint64_t, std::uint64_t>& Bases() {
    static const std::pair<std::uint64_t, std::uint64_t> bases = [] {
      std::uint64_t seed = static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
      seed ^= reinterpret_cast<std::uintptr_t>(&seed);
      const auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 33;
      };
      return std::pair<std::uint64_t, std::uint64_t>(257 + next() % (kPrime - 514),
                                                     257 + next() % (kPrime - 514));
    }();
    return bases;
  }

  const std::pair<std::uint64_t, std::uint64_t> bases_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

// Where the end tags ("</" + name + ">") and the declarations ("<!") of a
// text lie, so that finding an element's end never rescans the rest of its
// level. Offsets are into the whole text; the index is built in one pass.
//
// A name never holds ">", so the name of an end tag at "</" is everything up
// to the next ">". Several "</" before one ">" give names that are suffixes
// of each other ("</</</x>"); each is keyed by a hash computed from the ">"
// backwards, so that the text before every ">" is read once and not once per
// "</" in it. Only the last "</" before a ">" names an ordinary end tag;
// those are kept per name in the order of the text, found through a small
// open-addressing table. The others (names that hold "</") are rare and are
// kept in one list sorted by key, so that a run of them costs no table
// entries.
class MarkupIndex {
 public:
  explicit MarkupIndex(std::string_view text) : text_(text) {
    IndexText();
    std::sort(nested_end_tags_.begin(), nested_end_tags_.end());
  }

  // The first "</" + name + ">" that lies inside [from, limit); npos when none.
  std::size_t FindEndTag(std::string_view name, std::size_t from, std::size_t limit) {
    const std::uint64_t key = NameHash::KeyOf(name);
    if (name.find("</") != npos) return FindNestedEndTag(key, name, from, limit);
    return FindOrdinaryEndTag(key, name, from, limit);
  }

  // True when a "<!" lies inside [from, limit).
  bool HasDeclarationIn(std::size_t from, std::size_t limit) const {
    const auto first = std::lower_bound(declarations_.begin(), declarations_.end(), from);
    return first != declarations_.end() && *first + 2 <= limit;
  }

 private:
  struct EndTags {
    std::uint64_t key = 0;
    std::vector<std::size_t> at;  // of "</", ascending
    std::size_t next = 0;         // the first entry the last lookup did not pass
  };

  struct NestedEndTag {
    std::uint64_t key;
    std::size_t at;  // of "</"
    bool operator<(const NestedEndTag& other) const {
      return key != other.key ? key < other.key : at < other.at;
    }
  };

  // Lookups usually come in the order of the text, as the parser reads it,
  // so each list keeps where the last one stopped.
  std::size_t FindOrdinaryEndTag(std::uint64_t key, std::string_view name, std::size_t from,
                                 std::size_t limit) {
    EndTags* tags = Find(key);
    if (tags == nullptr) return npos;
    const std::vector<std::size_t>& at = tags->at;
    std::size_t& next = tags->next;
    if (next > 0 && at[next - 1] >= from) next = 0;  // asked for an earlier place
    while (next < at.size() && at[next] < from) ++next;
    for (std::size_t i = next; i < at.size() && at[i] + name.size() + 3 <= limit; ++i) {
      if (IsEndTagAt(at[i], name)) return at[i];
    }
    return npos;
  }

  std::size_t FindNestedEndTag(std::uint64_t key, std::string_view name, std::size_t from,
                               std::size_t limit) const {
    auto entry = std::lower_bound(nested_end_tags_.begin(), nested_end_tags_.end(),
                                  NestedEndTag{key, from});
    for (; entry != nested_end_tags_.end() && entry->key == key; ++entry) {
      if (entry->at + name.size() + 3 > limit) return npos;
      if (IsEndTagAt(entry->at, name)) return entry->at;
    }
    return npos;
  }

  bool IsEndTagAt(std::size_t at, std::string_view name) const {
    const std::size_t close = at + 2 + name.size();
    return close < text_.size() && text_[close] == '>' && text_.substr(at + 2, name.size()) == name;
  }

  std::size_t FindByte(char c, std::size_t from) const {
    return ::FindByte(text_, c, from, text_.size());
  }

  void IndexText() {
    std::vector<std::size_t> openers;  // the "</" before the same ">"
    std::size_t close = npos;
    bool closes_ahead = true;  // whether a ">" follows the last "</" read
    for (std::size_t at = FindByte('<', 0); at != npos; at = FindByte('<', at + 1)) {
      if (at + 1 == text_.size()) break;
      if (text_[at + 1] == '!') declarations_.push_back(at);
      if (text_[at + 1] != '/' || !closes_ahead) continue;
      if (close == npos || close < at + 2) {
        AddEndTags(openers, close);
        close = FindByte('>', at + 2);
        // No end tag can follow, but declarations still count ("<A></<!").
        closes_ahead = close != npos;
        if (!closes_ahead) continue;
      }
      openers.push_back(at);
    }
    AddEndTags(openers, close);
  }

  // Adds the "</" in openers, which all end at close.
  void AddEndTags(std::vector<std::size_t>& openers, std::size_t close) {
    keys_.resize(openers.size());
    NameHash hash;
    std::size_t hashed_from = close;
    for (std::size_t i = openers.size(); i > 0; --i) {
      const std::size_t name_begin = openers[i - 1] + 2;
      for (; hashed_from > name_begin; --hashed_from) hash.Prepend(text_[hashed_from - 1]);
      keys_[i - 1] = hash.Key(close - name_begin);
    }
    for (std::size_t i = 0; i + 1 < openers.size(); ++i) {
      nested_end_tags_.push_back(NestedEndTag{keys_[i], openers[i]});
    }
    if (!openers.empty()) FindOrAdd(keys_.back()).at.push_back(openers.back());
    openers.clear();
  }

  // Open addressing with linear probing over a power-of-two table that is
  // never more than half full; slot 0 of lists_ is unused, so 0 marks a free
  // table entry.
  std::size_t SlotOf(std::uint64_t key) const { return (key ^ (key >> 29)) & (table_.size() - 1); }

  EndTags* Find(std::uint64_t key) {
    if (table_.empty()) return nullptr;
    for (std::size_t slot = SlotOf(key);; slot = (slot + 1) & (table_.size() - 1)) {
      if (table_[slot] == 0) return nullptr;
      if (lists_[table_[slot]].key == key) return &lists_[table_[slot]];
    }
  }

  EndTags& FindOrAdd(std::uint64_t key) {
    if (EndTags* found = Find(key)) return *found;
    if (2 * lists_.size() >= table_.size()) Grow();
    lists_.emplace_back().key = key;
    Place(lists_.size() - 1);
    return lists_.back();
  }

  void Place(std::size_t list) {
    std::size_t slot = SlotOf(lists_[list].key);
    while (table_[slot] != 0) slot = (slot + 1) & (table_.size() - 1);
    table_[slot] = list;
  }

  void Grow() {
    if (lists_.empty()) lists_.emplace_back();  // the unused slot 0
    table_.assign(std::max<std::size_t>(64, 2 * table_.size()), 0);
    for (std::size_t list = 1; list < lists_.size(); ++list) Place(list);
  }

  std::string_view text_;
  std::vector<EndTags> lists_;
  std::vector<std::size_t> table_;  // index into lists_, 0 = free
  std::vector<std::uint64_t> keys_;
  std::vector<NestedEndTag> nested_end_tags_;  // sorted by key, then position
  std::vector<std::size_t> declarations_;
};

// One element found in a level; offsets are into the whole text.
struct Element {
  std::string_view name;
  std::string_view attributes;
  std::size_t contentBegin = 0;
  std::size_t contentEnd = 0;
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
      AppendTextPiece(parent, text_.substr(from, leading_end - from), rules_);
      if (!found) return false;

      CNode& child = parent.children.emplace_back(std::string(element.name), std::string(),
                                                  std::string(element.attributes));
      if (level + 1 < kMaxXmlNesting &&
          ParseChildren(element.contentBegin, element.contentEnd, child, level + 1)) {
        return true;
      }
      if (!stop_name_.empty() && child.name == stop_name_) return true;
      from = element.end;
    }
  }

 private:
  std::size_t FindByte(char c, std::size_t from, std::size_t limit) const {
    return ::FindByte(text_, c, from, limit);
  }

  // Finds the first element of text_[from, limit). leading_end receives where
  // the text before it ends, also when no element can be read.
  bool ParseElementHeader(std::size_t from, std::size_t limit, std::size_t& leading_end,
                          Element& element) {
    const std::size_t open = FindByte('<', from, limit);
    if (open == npos) return false;
    leading_end = open;
    // A stray end tag, or "<" at the very end, ends the level.
    if (open + 1 == limit || text_[open + 1] == '/') return false;
    const std::size_t close = FindByte('>', open + 1, limit);
    if (close == npos) return false;

    std::string_view tag = text_.substr(open + 1, close - open - 1);
    if (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
    element.name = tag.substr(0, NameLength(tag));
    if (element.name.empty()) return false;
    return FindElementEnd(open, close, limit, element);
  }

  // Where the name at the start of a tag ends. TAB does not end a name.
  std::size_t NameLength(std::string_view tag) const {
    std::size_t length = 0;
    while (length < tag.size() && !EndsName(tag[length])) ++length;
    return length;
  }

  bool EndsName(char c) const {
    return c == ' ' || (!rules_.nameEndsAtSpaceOnly && (c == '\r' || c == '\n'));
  }

  // Completes the element whose "<" is at open and whose start tag's first
  // ">" is at close: its attribute text, its content and its end. False when
  // it cannot be read.
  bool FindElementEnd(std::size_t open, std::size_t close, std::size_t limit, Element& element) {
    const std::string_view name = element.name;
    const std::size_t after_name = open + 1 + name.size();

    const std::size_t empty_end = FindEmptyElementEnd(after_name, close, limit);
    if (empty_end != npos) {
      element.attributes = StripLeading(text_.substr(after_name, empty_end - after_name), kCBlanks);
      element.contentBegin = element.contentEnd = empty_end;
      element.end = empty_end + 2;
      return true;
    }

    const std::size_t end_tag = index_.FindEndTag(name, after_name, limit);
    // Without an end tag only a declaration such as "<!DOCTYPE ...>" can be
    // read, and only when the level holds a "<!" somewhere.
    if (end_tag == npos && !index_.HasDeclarationIn(open, limit)) return false;
    element.attributes = StripLeading(text_.substr(after_name, close - after_name), kCBlanks);

    const std::size_t content_begin = close + 1;
    if (end_tag == npos) {
      element.contentBegin = element.contentEnd = content_begin;
      element.end = content_begin;
      return true;
    }
    // An end tag inside the start tag ("<A x</A>") leaves the content empty.
    const std::size_t content_end = std::max(end_tag, content_begin);
    const std::string_view content = StripLeading(
        text_.substr(content_begin, content_end - content_begin),
        rules_.contentStripsAllBlanks ? kCBlanks : kLineChars);
    element.contentEnd = content_end;
    element.contentBegin = content_end - content.size();
    element.end = end_tag + name.size() + 3;
    return true;
  }

  // The "/>" that makes the element starting before after_name empty: the
  // first one at or after after_name, when it comes before the next "<".
  // close is the first ">" at or after after_name. npos when there is none.
  std::size_t FindEmptyElementEnd(std::size_t after_name, std::size_t close,
                                  std::size_t limit) const {
    const std::size_t next_open = FindByte('<', after_name, limit);
    const std::size_t search_end = next_open == npos ? limit : next_open;
    for (std::size_t gt = close; gt != npos && gt < search_end; gt = FindByte('>', gt + 1, search_end)) {
      if (gt > after_name && text_[gt - 1] == '/') return gt - 1;
    }
    return npos;
  }

  std::string_view text_;
  MarkupIndex index_;
  std::string stop_name_;
  XmlParseRules rules_;
};

// One pass over a text of the usual shape, as the services write and send
// them: names of ASCII letters, digits and "_-.:", attribute texts without
// "<", a text after a start tag without "/>", every element closed by "/>"
// or by its own end tag, and no element inside one of the same name. In
// such a text every "<" starts a tag that this pass reads, so the first
// "</" + name + ">" after a start tag is the end tag that closes it, and the
// tree is the one the general steps give. On anything else the pass gives up
// and the caller falls back to the general steps.
class UsualShapeParser {
 public:
  enum class Outcome { kGaveUp, kLevelEnded, kStopMet };

  UsualShapeParser(std::string_view text, const std::string& stop_name)
      : text_(text), stop_name_(stop_name), levels_(kDepthLimit + 1) {}

  // Appends the elements of the text to parent; leaves parent as it was
  // when it gives up.
  Outcome ParseAll(CNode& parent) {
    std::size_t at = 0;
    TextPieces text;
    const Outcome outcome = ReadLevel(at, text, parent.children, 0);
    if (outcome != Outcome::kGaveUp) text.AppendTo(parent.text);
    return outcome;
  }

 private:
  // Deeper trees are left to the general steps, which cut them at
  // kMaxXmlNesting; the ancestors are compared with every new name.
  static constexpr int kDepthLimit = 64;

  // The text pieces of one element, stripped of leading TAB, CR and LF. Most
  // elements have at most one that is not empty, which stays a view into
  // the text until the node is made.
  class TextPieces {
   public:
    void Append(std::string_view piece) {
      while (!piece.empty() && (piece[0] == '\t' || piece[0] == '\r' || piece[0] == '\n')) {
        piece.remove_prefix(1);
      }
      if (piece.empty()) return;
      if (joined_.empty() && single_.empty()) {
        single_ = piece;
        return;
      }
      if (joined_.empty()) joined_.assign(single_);
      joined_.append(piece);
    }
    void AppendTo(std::string& text) {
      if (!joined_.empty()) {
        if (text.empty()) {
          text.swap(joined_);
        } else {
          text.append(joined_);
        }
      } else {
        text.append(single_);
      }
    }

   private:
    std::string_view single_;
    std::string joined_;
  };

  // An element read but not yet made into a node: its node is made when
  // the whole level is read, directly in its parent's child list, which is
  // then allocated once, at its final size.
  struct PendingElement {
    // Provided, so that making one does not first zero all its bytes.
    PendingElement(std::string_view element_name, std::string_view element_attributes)
        : name(element_name), attributes(element_attributes) {}

    std::string_view name;
    std::string_view attributes;
    TextPieces text;
    std::vector<CNode> children;
  };

  // One look-up per byte instead of a row of comparisons.
  struct NameChars {
    bool table[256] = {};
    constexpr NameChars() {
      for (int c = 0; c < 256; ++c) {
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.' || c == ':';
      }
    }
  };
  static bool IsNameChar(char c) {
    static constexpr NameChars kNameChars;
    return kNameChars.table[static_cast<unsigned char>(c)];
  }

  // Reads the elements of one level from at, up to a "</" (at is left
  // there) or the end of the text (at becomes npos), and appends them to
  // children and the text between them to text.
  Outcome ReadLevel(std::size_t& at, TextPieces& text, std::vector<CNode>& children, int depth) {
    std::vector<PendingElement>& pending = levels_[static_cast<std::size_t>(depth)];
    const std::size_t first_pending = pending.size();
    Outcome outcome = Outcome::kLevelEnded;
    for (bool first_piece = true; outcome == Outcome::kLevelEnded; first_piece = false) {
      const std::size_t open = FindByte(text_, '<', at, text_.size());
      const std::string_view piece = text_.substr(at, open == npos ? npos : open - at);
      // A "/>" in the text after a start tag would have made that element empty.
      if (first_piece && depth > 0 && HoldsEmptyElementEnd(piece)) return Outcome::kGaveUp;
      text.Append(piece);
      at = open;
      if (open == npos || (open + 1 < text_.size() && text_[open + 1] == '/')) break;
      outcome = ReadElement(at, depth);
    }
    if (outcome == Outcome::kGaveUp) return outcome;
    MakeNodes(pending, first_pending, children);
    return outcome;
  }

  static void MakeNodes(std::vector<PendingElement>& pending, std::size_t first,
                        std::vector<CNode>& children) {
    children.reserve(children.size() + pending.size() - first);
    for (std::size_t i = first; i < pending.size(); ++i) {
      PendingElement& element = pending[i];
      CNode& node = children.emplace_back();
      node.name.assign(element.name);
      node.attributes.assign(element.attributes);
      element.text.AppendTo(node.text);
      node.children = std::move(element.children);
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }

  // Reads the element whose "<" is at at, and moves at past it; kLevelEnded
  // here means that the level goes on.
  Outcome ReadElement(std::size_t& at, int depth) {
    std::size_t name_end = at + 1;
    while (name_end < text_.size() && IsNameChar(text_[name_end])) ++name_end;
    // The attribute text runs to the first ">" and holds no "<".
    std::size_t close = name_end;
    while (close < text_.size() && text_[close] != '>' && text_[close] != '<') ++close;
    if (name_end == at + 1 || close == text_.size() || text_[close] == '<') {
      return Outcome::kGaveUp;
    }
    const char after_name = text_[name_end];
    const bool separated = after_name == ' ' || after_name == '\r' || after_name == '\n';
    const bool empty = text_[close - 1] == '/';
    if (!separated && close != name_end + (empty ? 1 : 0)) return Outcome::kGaveUp;

    const std::string_view name = text_.substr(at + 1, name_end - at - 1);
    if (depth >= kDepthLimit || IsAncestorName(name)) return Outcome::kGaveUp;
    std::vector<PendingElement>& siblings = levels_[static_cast<std::size_t>(depth)];
    PendingElement& element = siblings.emplace_back(
        name, StripLeading(text_.substr(name_end, close - name_end - (empty ? 1 : 0)), kCBlanks));
    at = close + 1;
    if (!empty) {
      ancestors_.push_back(name);
      const Outcome outcome = ReadLevel(at, element.text, element.children, depth + 1);
      ancestors_.pop_back();
      if (outcome != Outcome::kLevelEnded) return outcome;
      if (!IsEndTagAt(at, name)) return Outcome::kGaveUp;
      at += name.size() + 3;
    }
    if (stop_name_.empty() || name != stop_name_) return Outcome::kLevelEnded;
    // Whether the open elements around it reach past it depends on end tags
    // not read yet: the general steps decide.
    return depth == 0 ? Outcome::kStopMet : Outcome::kGaveUp;
  }

  bool IsAncestorName(std::string_view name) const {
    return std::find(ancestors_.begin(), ancestors_.end(), name) != ancestors_.end();
  }

  static bool HoldsEmptyElementEnd(std::string_view piece) {
    for (std::size_t gt = piece.find('>'); gt != npos; gt = piece.find('>', gt + 1)) {
      if (gt > 0 && piece[gt - 1] == '/') return true;
    }
    return false;
  }

  bool IsEndTagAt(std::size_t at, std::string_view name) const {
    return at != npos && text_.compare(at + 2, name.size(), name) == 0 &&
           at + 2 + name.size() < text_.size() && text_[at + 2 + name.size()] == '>';
  }

  std::string_view text_;
  const std::string& stop_name_;
  std::vector<std::string_view> ancestors_;
  std::vector<std::vector<PendingElement>> levels_;  // the elements being read, by depth
};

// A little more than CNode::Write makes of the subtree: reserving it once
// spares a large document the copies and page faults of a growing text.
std::size_t WrittenSizeBound(const CNode& node, int depth) {
  const std::size_t tabs = static_cast<std::size_t>(std::max(depth, 0));
  std::size_t size = 2 * node.name.size() + node.attributes.size() + node.text.size() + 2 * tabs + 8;
  for (const CNode& child : node.children) size += WrittenSizeBound(child, depth + 1);
  return size;
}

// Reads a whole file in binary mode, sized and read through one opening of
// it: a file that another process replaces meanwhile (a status rewritten
// while it is polled) is read all old or all new, never sized by the one and
// read from the other. False when the file cannot be opened or read, or is
// larger than memory.
bool ReadFileForParsing(const std::string& path, std::string& bytes) {
  try {
    return platform::ReadWholeFile(path, bytes);
  } catch (const std::exception&) {
    bytes.clear();
    return false;
  }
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
  const std::string key(Trimmed(attribute));
  if (key.empty()) return false;

  const std::string work = " " + attributes;
  const std::size_t before_blank = work.find(key + " ");
  const std::size_t before_equals = work.find(key + "=");
  if (before_blank == npos && before_equals == npos) return false;

  std::string_view rest;
  if (before_equals != npos && (before_blank == npos || before_equals < before_blank)) {
    rest = std::string_view(work).substr(before_equals + key.size() + 1);
  } else {
    rest = StripLeading(std::string_view(work).substr(before_blank + key.size() + 1), kCBlanks);
    if (rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
  }
  rest = StripLeading(rest, kCBlanks);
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
  const std::size_t declaration_end = ParseDeclaration(text, root);
  // One copy of what follows the declaration, not a copy of the whole text
  // that is then moved down; the text may be the source itself.
  if (&text == &source) {
    if (declaration_end != npos) source.erase(0, declaration_end);
  } else {
    source.assign(text, declaration_end == npos ? 0 : declaration_end);
  }
  if (declaration_end == npos) return false;
  ParseXmlElements(source, root, std::string());
  return true;
}

bool OwnCZuvaXml::LoadFile(const std::string& path, const std::string& stop_name) {
  root.children.clear();
  std::string bytes;
  if (!ReadFileForParsing(path, bytes)) return false;
  return LoadFileBytes(std::move(bytes), stop_name);
}

bool OwnCZuvaXml::LoadFileBytes(std::string bytes, const std::string& stop_name) {
  root.children.clear();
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

// The file is replaced whole (old or new bytes after any failure) and is on
// the disk when this returns true.
bool OwnCZuvaXml::SaveFile(const std::string& path) const {
  std::string bytes;
  GetFileBytes(bytes);
  return platform::ReplaceFileContent(path, bytes);
}

void OwnCZuvaXml::GetFileBytes(std::string& out) const {
  GetText(out);
  if (DeclaresUtf8(root)) AnsiToUtf8(out);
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

namespace {

// Reads a text of the usual shape in one pass. False, with parent unchanged,
// when the text has another shape; met says whether the stop element was met.
bool ParseUsualShape(std::string_view text, CNode& parent, const std::string& stop_name,
                     const XmlParseRules& rules, bool& met) {
  const bool standard_rules = !rules.nameEndsAtSpaceOnly && !rules.contentStripsAllBlanks &&
                              !rules.textDropsAllLineChars;
  if (!standard_rules) return false;
  const auto outcome = UsualShapeParser(text, stop_name).ParseAll(parent);
  if (outcome == UsualShapeParser::Outcome::kGaveUp) return false;
  met = outcome == UsualShapeParser::Outcome::kStopMet;
  return true;
}

bool ParseGenerally(std::string_view text, CNode& parent, const std::string& stop_name,
                    const XmlParseRules& rules) {
  return ElementParser(text, stop_name, rules).ParseChildren(0, text.size(), parent, 0);
}

}  // namespace

bool ParseXmlElements(std::string_view text, CNode& parent, const std::string& stop_name,
                      const XmlParseRules& rules) {
  // The one pass gives up at any CDATA section it reaches, so the usual
  // messages are read without a search for one.
  bool met = false;
  if (ParseUsualShape(text, parent, stop_name, rules, met)) return met;
  const std::size_t first_section = text.find(kCDataOpen);
  if (first_section == npos) return ParseGenerally(text, parent, stop_name, rules);

  const std::string plain = WithCDataSectionsAsText(text, first_section);
  if (ParseUsualShape(plain, parent, stop_name, rules, met)) return met;
  return ParseGenerally(plain, parent, stop_name, rules);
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
