#pragma once
// The aggregate definitions a band keeps for the aggregate calls of its
// memos ("[SUM(Price)]"): one per call text and section, with the totals
// accumulated per key and the value of the current stage. The algorithms
// that fill them live with memo expansion (printdoc/memo).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "printdoc/data/pdvalue.h"

namespace qv::printdoc {

// Function kinds.
enum TAggrKind : int {
  akSum = 1,        // sum of the field
  akCount = 2,      // count of distinct values
  akSumDistinct = 3,  // sum of the second field over distinct first values
  akSumIf = 4,
  akCountIf = 5,
  akSumDistinctIf = 6,
};
// Section kinds: the stage of the band run an aggregate belongs to.
enum TAggrSection : int { asHeader = 0, asBody = 1, asFooter = 2, asAny = 3 };

struct TAggrDef {
  std::string Name;  // the call as written between the brackets
  int Kind = akSum;
  int Section = asAny;
  std::string Field, Field2;
  bool Arithmetic = false;
  bool HasCondition = false;
  int CondField = -1;
  int CondOp = 0;
  VarType CondValue;
  // Accumulated fixed-point numbers per key, keys in first-seen order.
  std::vector<std::string> Keys;
  std::vector<int64_t> Sums;
  std::unordered_map<std::string, size_t> Index;
  bool Overflow = false;  // a total left 64 bits
  VarType Result;

  void ClearTotals() {
    Keys.clear();
    Sums.clear();
    Index.clear();
    Overflow = false;
  }
};

// Owns its definitions; clearing or destroying it frees them.
class TAggrList {
 public:
  int Count() const { return int(FItems.size()); }
  TAggrDef* Items(int i) const { return FItems[size_t(i)].get(); }
  TAggrDef* Add(std::unique_ptr<TAggrDef> def) {
    FItems.push_back(std::move(def));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TAggrDef>> FItems;
};

}  // namespace qv::printdoc
