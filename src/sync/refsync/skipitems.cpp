/*
 * Decides, item by item, what a network writer leaves out for a client tied to one restaurant.
 * Allows asks the chained filter first, then Skipped, which tests the collection against the two
 * lists and the item against a set of pairs of collection number and ident. Build fills that set
 * once, at the first question that needs it, by walking the catalogue from roots, restaurants,
 * report servers and filters. Later changes to the catalogue do not reach a set already built.
 */
#include "sync/refsync/skipitems.h"

#include <algorithm>

#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/object/typinfo.h"
#include "base/object/variants.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Collection numbers, as FindReferenceByNumber takes them.
constexpr int32_t kReportServers = 152, kReportServerCashServers = 159, kServingPositions = 59;
// Values of a filter's FilterType property.
constexpr int32_t kPriceFilter = 16, kTradeGroupFilter = 2;
constexpr const char* kEmployeeRoleClass = "TEmployeeRoleItem";

// item and its classifier parents, item first (a collection that is no
// classifier gives item alone).
std::vector<TReferentItem*> SelfAndParents(TReferentItem* item) {
  std::vector<TReferentItem*> chain;
  auto* classifier = item ? dynamic_cast<TClassifier*>(item->Collection()) : nullptr;
  // The search in chain ends the walk when a parent comes up twice, so a loop in the data cannot
  // hang it.
  for (TReferentItem* at = item; at && std::find(chain.begin(), chain.end(), at) == chain.end();
       at = classifier ? classifier->FindParentItem(at) : nullptr)
    chain.push_back(at);
  return chain;
}

// Own collections first, then the leaf collections of a classifier.
std::vector<TReferentCollection*> WithLeaves(TReferentCollection* c) {
  std::vector<TReferentCollection*> all{c};
  if (auto* classifier = dynamic_cast<TClassifier*>(c))
    for (int32_t i = 0, n = classifier->GetLeafCollectionCount(); i < n; ++i)
      if (TReferentCollection* leaf = classifier->LeafCollections().GetLeafCollection(i)) all.push_back(leaf);
  return all;
}

}  // namespace

int32_t PublishedInt(TObject* obj, std::string_view name) {
  const TPropInfo* prop = obj ? GetPropInfo(obj, name) : nullptr;
  // A missing object, a missing property and an empty or null value all read as 0, so callers
  // cannot tell them apart.
  if (!prop) return 0;
  const Variant v = GetPropValue(obj, prop, false);
  return v.IsEmpty() || v.IsNull() ? 0 : v.AsInteger();
}

TQV7SkipSomeItemsCollNetWriter::TQV7SkipSomeItemsCollNetWriter(std::string name, std::vector<std::string> first,
                                                               std::vector<std::string> second,
                                                               TReferentCollection* collection, int32_t objectIdent)
    : FName(std::move(name)),
      FFirst(std::move(first)),
      FSecond(std::move(second)),
      FCollection(collection),
      FObject(objectIdent) {}

bool TQV7SkipSomeItemsCollNetWriter::Listed(const std::vector<std::string>& list, TReferentCollection* c) {
  if (!c) return false;
  // Numbers are compared as exact text: an entry 59 matches collection 59, but 059 does not.
  const std::string number = std::to_string(c->Number()), name = UpperCase(c->Name());
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e == number || UpperCase(e) == name; });
}

bool TQV7SkipSomeItemsCollNetWriter::ListedWithLeaves(const std::vector<std::string>& list, TReferentCollection* c) {
  for (TReferentCollection* each : c ? WithLeaves(c) : std::vector<TReferentCollection*>{})
    if (Listed(list, each)) return true;
  return false;
}

void TQV7SkipSomeItemsCollNetWriter::AddWithDescendants(TReferentItem* item) {
  if (!item || !item->Collection()) return;
  if (!FAllowed.insert({item->Collection()->Number(), item->GetIdent()}).second) return;  // seen: no loops
  std::vector<TReferentItem*> children;
  ListClassifierChildren(item, children);
  for (TReferentItem* child : children) AddWithDescendants(child);
}

void TQV7SkipSomeItemsCollNetWriter::Build() {
  // Without a restaurant the set stays empty, and it still counts as built.
  FBuilt = true;
  if (FObject == 0) return;
  // The roots of the listed collections (dish groups only through their
  // leaves) keep every client's tree in shape.
  for (const std::vector<std::string>* list : {&FFirst, &FSecond})
    for (const std::string& entry : *list) {
      // Fewer than ten digits, at most 999999999, keeps std::stoi within a 32-bit int; longer
      // digit strings are looked up as names.
      const bool numeric = !entry.empty() && entry.size() < 10 &&
                           std::all_of(entry.begin(), entry.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      TReferentCollection* c =
          numeric ? FindReferenceByNumber(std::stoi(entry)) : GetReferenceByName(entry, false, false);
      if (!c) continue;
      for (TReferentCollection* each : WithLeaves(c))
        if (each != c || c->Number() != kServingPositions) AddWithDescendants(each->FindItem(0));
    }
  if (TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants)) {
    AddWithDescendants(restaurants->FindItem(kSharedRestaurant));
    AddWithDescendants(restaurants->FindItem(FObject));
  }
  const auto each = [](int32_t number, auto&& visit) {
    if (TReferentCollection* c = FindReferenceByNumber(number))
      for (int i = 0, n = c->Count(); i < n; ++i)
        if (auto* item = dynamic_cast<TReferentItem*>(c->GetItem(i))) visit(item);
  };
  // Servers come first because a link is admitted only through the ident of a server already
  // gathered here.
  std::set<int32_t> servers;
  each(kReportServers, [&](TReferentItem* server) {
    std::string name;
    server->GetName(name);
    // FObject is not 0 at this point, so a server without the Restaurant property can match only
    // by name.
    if (PublishedInt(server, "Restaurant") == FObject || (!FName.empty() && SameText(name, FName))) {
      servers.insert(server->GetIdent());
      FAllowed.insert({kReportServers, server->GetIdent()});
    }
  });
  each(kReportServerCashServers, [&](TReferentItem* link) {
    if (PublishedInt(link, "RefNo") == kReportServers && servers.count(PublishedInt(link, "Parent")))
      FAllowed.insert({kReportServerCashServers, link->GetIdent()});
  });
  // Filters must be read before prices and details, whose tests use these two sets. A filter of
  // kind 16 with MObject 5 puts 5 into priceTypes, which admits the prices whose PriceType is 5 or
  // lies below 5.
  std::set<int32_t> priceTypes, tradeGroups;
  each(kRefFilters, [&](TReferentItem* filter) {
    if (PublishedInt(filter, "Filter_Restaurant") != FObject) return;
    FAllowed.insert({kRefFilters, filter->GetIdent()});
    const int32_t kind = PublishedInt(filter, "FilterType");
    if (kind == kPriceFilter) priceTypes.insert(PublishedInt(filter, "MObject"));
    if (kind == kTradeGroupFilter) tradeGroups.insert(PublishedInt(filter, "MObject"));
  });
  // A detail belongs when its group, or a group above it, is named by a
  // filter of the restaurant.
  const auto named = [](int32_t groups, int32_t ident, const std::set<int32_t>& idents) {
    TReferentCollection* c = FindReferenceByNumber(groups);
    // With group 7 under group 3 and a filter naming 3, a detail of group 7 gives the chain 7, 3
    // and matches. An ident that is not found gives an empty chain and no match.
    for (TReferentItem* at : SelfAndParents(c ? c->FindItem(ident) : nullptr))
      if (idents.count(at->GetIdent())) return true;
    return false;
  };
  each(kRefPrices, [&](TReferentItem* price) {
    if (named(kRefPriceTypes, PublishedInt(price, "PriceType"), priceTypes))
      FAllowed.insert({kRefPrices, price->GetIdent()});
  });
  each(kRefTradeGroupDetails, [&](TReferentItem* detail) {
    if (named(kRefTradeGroups, PublishedInt(detail, "TradeGroup"), tradeGroups))
      FAllowed.insert({kRefTradeGroupDetails, detail->GetIdent()});
  });
}

const std::set<std::pair<int32_t, int32_t>>& TQV7SkipSomeItemsCollNetWriter::AllowedPairs() {
  if (!FBuilt) Build();
  return FAllowed;
}

bool TQV7SkipSomeItemsCollNetWriter::Skipped(TSortCollection* collection, TIdentItem* item) {
  auto* c = dynamic_cast<TReferentCollection*>(collection);
  auto* ref = dynamic_cast<TReferentItem*>(item);
  // The collection given wins, then the item's own; the one from the constructor serves only when
  // neither is known.
  if (ref && !c) c = ref->Collection();
  if (!c && !ref) c = FCollection;
  int32_t number = c ? c->Number() : 0, ident = item ? item->GetIdent() : 0;
  // A row of an employee's roles belongs where its role does.
  if (item && item->ClassNameIs(kEmployeeRoleClass)) {
    // Only the pair looked up changes; the list tests below still use the row's own collection c.
    number = kRefRoles;
    ident = PublishedInt(item, "Parent");
  }
  // The first list drops a collection whole, whatever the item or restaurant.
  if (c && Listed(FFirst, c)) return true;
  if (!c || !Listed(FSecond, c)) return false;
  // Without a known restaurant, or for ident 2, the second list holds nothing back.
  if (FObject == 0 || FObject == kSharedRestaurant) return false;
  // Top-level groups stay so that the client's tree keeps its shape.
  if (auto* classifier = dynamic_cast<TClassifier*>(c); classifier && ref) {
    TReferentItem* parent = classifier->FindParentItem(ref);
    if (!parent || parent->GetIdent() == 0) return false;
  }
  return !AllowedPairs().count({number, ident});
}

void TQV7SkipSomeItemsCollNetWriter::Allows(TNetWriter& writer, TSortCollection* collection, bool& allow,
                                            TIdentItem* item) {
  TChainNetWriterFilterClass::Allows(writer, collection, allow, item);
  // This filter can only withdraw permission; a refusal from the chain stands.
  if (allow && Skipped(collection, item)) allow = false;
}

}  // namespace qv
