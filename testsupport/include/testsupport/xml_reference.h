// The XML parsing steps as first designed, for tests only: every step works
// on a copy of the remaining text of its level. Slow (quadratic), but plainly
// what the rules say; ParseXmlElements must give exactly the same trees.
#pragma once
#include <string>

#include "toolkit/xml.h"

namespace xml_reference {

// As ParseXmlElements: appends the elements of text to parent (and the text
// between them to parent.text); true when it met the element named stop
// (empty: read everything). Elements at nesting level kMaxXmlNesting are kept
// without their content, as in the parser.
bool ParseChildren(const std::string& text, CNode& parent, const std::string& stop,
                   const XmlParseRules& rules = {});

// True when both trees hold the same names, texts, attributes and children.
bool SameTree(const CNode& a, const CNode& b);

// A compact picture of a tree for failure messages: name, " @" attributes,
// " 'text'", " {children}".
std::string Describe(const CNode& node);

}  // namespace xml_reference
