#pragma once
// The filter that keeps a client of an older program version to the items
// of its own restaurant: in the configured collections it writes only what
// belongs to the restaurant of the client's report server or cash group.
// Contract: docs/reference-data.md "Clients of older versions".
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/netstream/comprw.h"

namespace qv {

class TObject;
class TReferentCollection;
class TReferentItem;

// Idents of collection 137 every client may see: the root group and the
// head office.
inline constexpr int32_t kSharedRestaurant = 2;

// The catalogue's classes live above this layer: their links are read as
// published properties (0 when the class has none).
int32_t PublishedInt(TObject* obj, std::string_view name);

class TQV7SkipSomeItemsCollNetWriter : public TChainNetWriterFilterClass {
 public:
  // name: the client station's net name; first, second: the cache's two
  // collection lists (numbers as decimal text or names); collection: what
  // is written; objectIdent: the client's restaurant (0: none known).
  TQV7SkipSomeItemsCollNetWriter(std::string name, std::vector<std::string> first, std::vector<std::string> second,
                                 TReferentCollection* collection, int32_t objectIdent);
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override;

  // Whether c is named in list, by number or by name (case ignored).
  static bool Listed(const std::vector<std::string>& list, TReferentCollection* c);
  // Whether c, or one of its leaf collections, is named in list.
  static bool ListedWithLeaves(const std::vector<std::string>& list, TReferentCollection* c);
  // The (collection number, ident) pairs the client may see; built on
  // first use.
  const std::set<std::pair<int32_t, int32_t>>& AllowedPairs();

 private:
  void Build();
  void AddWithDescendants(TReferentItem* item);
  bool Skipped(TSortCollection* collection, TIdentItem* item);

  std::string FName;
  std::vector<std::string> FFirst, FSecond;
  TReferentCollection* FCollection;
  int32_t FObject;
  bool FBuilt = false;
  std::set<std::pair<int32_t, int32_t>> FAllowed;
};

}  // namespace qv
