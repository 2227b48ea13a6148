#pragma once
// Code universes: which collections share one numbering of a code property
// ("Code", "ExtCode", "MagnCardType"), the process-wide controller that
// checks codes and chooses free ones, the running sequences of automatic
// values, and the allocator of four-symbol base-62 warehouse codes
// ("DepotraCode"). Contract: docs/reference-data.md "Code universes".
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/object/classes.h"
#include "refs/values/qv7types.h"
#include "refs/model/referent.h"

namespace qv {

class TIntegerSet;
class TNotationConverter;

// The codes in use: (code, item that holds it), sorted by code when asked.
using TUsedCodes = std::vector<std::pair<int32_t, TReferentItem*>>;
// Lists the used codes of a universe in [lowest, highest] instead of the
// default scan.
using TCodeCollector = void (*)(void* data, int32_t number, const std::string& propName, int32_t highest,
                                int32_t lowest, TUsedCodes& list, TReferentItem* excluded);

struct TCodeUniverse {
  std::vector<int32_t> RefNos;
  std::string PropName;
  bool IncludeDeleted = false;
  std::string Caption;
  TCodeCollector Collector = nullptr;
  void* CollectorData = nullptr;
  int32_t MinCode = -1;  // -1: no lower limit
  bool Unique = true;
};


class TCodeController {
 public:
  // Eqv7BasicError when a universe already lists one of the numbers for the
  // property (ignoring case); nothing is registered then.
  TCodeUniverse* AddUniverse(const std::vector<int32_t>& numbers, TCodeCollector collector, void* collectorData,
                             const std::string& caption, bool includeDeleted, const std::string& propName);
  TCodeUniverse* FindUniverse(int32_t number, const std::string& propName);
  void Clear();
  // 491 for a code below 1; 462 when another stored item holds it.
  void CheckUniqueCode(TReferentItem* item, const std::string& propName, bool deleted, int32_t code);
  void CheckItemCode(TReferentItem* item, const std::string& propName, int32_t code);
  TReferentItem* FindItemWithCode(int32_t code, TReferentItem* item, const std::string& propName);
  // The preferred code when free, else the lowest free one from start (1
  // for 0, never below the universe's MinCode).
  int32_t GetFreeCode(int32_t number, const std::string& propName, int32_t start, TReferentItem* excluded,
                      const std::string& preferred);
  // Distinct rising codes of a running sequence ("Code" or "ExtCode").
  int32_t NextFreeCode(int32_t number, const std::string& propName);
  void CollectUsedCodes(int32_t number, const std::string& propName, int32_t highest, int32_t lowest,
                        TUsedCodes& list, TReferentItem* excluded);
  const std::vector<std::unique_ptr<TCodeUniverse>>& Universes() const { return FUniverses; }
  // The scan of every item of the universe's collections (or of the
  // collection alone without universe); deleted items count only when the
  // universe includes them.
  void DefaultScan(TCodeUniverse* u, int32_t number, const std::string& propName, int32_t highest, int32_t lowest,
                   TUsedCodes& list);

 private:
  std::map<int32_t, int32_t> FNextCodes;
  std::vector<std::unique_ptr<TCodeUniverse>> FUniverses;
};

// Created on first use; FreeCodeControllers frees it and the warehouse one.
TCodeController& GetCodeController();
void FreeCodeControllers();

// Registers the system's universes (after Clear). useUniqueCodes is the value
// of parameter 318.
void InitCodeUniverses(int32_t useUniqueCodes = uucMenuGroupUniqueCodes);  // tUseUniqueCodes

// The restaurant-scoped collectors of cash stations (71) and tables (55). The
// catalogue names its classes here; an item's restaurant is the main parent
// of its main parent (cash group or hall plan).
class TCustomCodesSupp {
 public:
  static TClass CashStationClass;
  static TClass TableClass;
  static void fillRestaurantCashes(void* data, int32_t number, const std::string& propName, int32_t highest,
                                   int32_t lowest, TUsedCodes& list, TReferentItem* excluded);
  static void fillRestaurantTables(void* data, int32_t number, const std::string& propName, int32_t highest,
                                   int32_t lowest, TUsedCodes& list, TReferentItem* excluded);
};

// Warehouse codes: four symbols of 0-9A-Za-z, one used set per collection.
class TDepotra4CodeController {
 public:
  TDepotra4CodeController();
  ~TDepotra4CodeController();
  // The used set of a collection, refilled from its items' "DepotraCode".
  TIntegerSet& GetUsedCodes(int32_t number);
  // preferred ("?" or 5+ symbols: none) when free, else the lowest free code.
  void findFreeCode(int32_t number, const std::string& preferred, std::string& code);
  TNotationConverter& Converter() { return *FConverter; }

 private:
  std::map<std::string, std::unique_ptr<TIntegerSet>> FSets;
  std::unique_ptr<TNotationConverter> FConverter;
};
TDepotra4CodeController& GetDepotra4CodeController();
// Automatic values: fills "DepotraCode" of a name=value list (preferring its
// "Code"); ListDepotraCode appends "DepotraCode=?".
void FillDepotraCode(int32_t number, TStringList* list);
void ListDepotraCode(TStringList* list);

}  // namespace qv
