#include "base/text/xmldepth.h"

namespace qv {

int XmlNesting(const pugi::xml_node& node, int limit) {
  int deepest = 0, depth = 0;
  pugi::xml_node at = node.first_child();
  while (at) {
    if (at.type() == pugi::node_element) {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return limit + 1;
      if (pugi::xml_node child = at.first_child()) {
        at = child;
        continue;
      }
      --depth;
    }
    // Next in document order: a sibling, else the sibling of the nearest
    // ancestor that has one, never leaving node.
    while (!at.next_sibling()) {
      at = at.parent();
      if (!at || at == node) return deepest;
      --depth;
    }
    at = at.next_sibling();
  }
  return deepest;
}

}  // namespace qv
