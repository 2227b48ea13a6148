#pragma once
// The two sides of a comparison run one after the other in each round, the
// order swapped every round: neither always meets the caches, the page cache
// or the write-back the other left.
namespace qv::bench {

// Runs a then b when aFirst, else b then a; then swaps aFirst.
template <class A, class B>
void InTurn(bool& aFirst, A&& a, B&& b) {
  if (aFirst) {
    a();
    b();
  } else {
    b();
    a();
  }
  aFirst = !aFirst;
}

}  // namespace qv::bench
