// The element steps of the parser as first designed, for tests only: every
// step works on a copy of the remaining text of its level. Slow (the text is
// copied per element and per level) and without a nesting limit, but plainly
// what the rules say; ParseXmlElements must give exactly the same trees.
#pragma once
#include <string>

#include "toolkit/xml.h"

namespace reference {

// Appends the elements of text to parent, as ParseXmlElements does. True when
// it met the element named stop (empty: read everything).
bool ParseChildren(std::string text, CNode& parent, const std::string& stop, const XmlParseRules& rules);

}  // namespace reference
