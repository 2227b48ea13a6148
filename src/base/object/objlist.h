#pragma once
// Emptying a list of owned objects, last entry first.
#include <memory>
#include <vector>

namespace qv {

// Nothing for no list; otherwise takes the last entry, removes it from the
// list and frees it, until the list is empty. The list itself stays.
template <class T>
void ClearObjectList(std::vector<std::unique_ptr<T>>* List) {
  if (!List) return;
  while (!List->empty()) {
    std::unique_ptr<T> last = std::move(List->back());
    List->pop_back();
    last.reset();
  }
}

}  // namespace qv
