// What a client of an older program version that belongs to one restaurant
// is sent of the collections bound to restaurants: the items of its own
// restaurant, of its report server and of the prices and trade groups its
// restaurant's filters name; and how the collection data cache finds a
// client's restaurant by the name of its report server or cash group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "refs/model/refmanager.h"
#include "refs/reftest_fixture.h"
#include "sync/refsync/qv7datacache.h"
#include "sync/refsync/skipitems.h"

namespace qv::test {
namespace {

// One item class for every collection of the small catalogue below: each
// collection reads the links it knows by their published names.
class TBoundItem : public TReferentItem {
  QV_CLASS_INLINE(TBoundItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  void GetName(std::string& name) override { name = Name; }
  bool IsActive() override { return Active; }
  std::string Name;
  bool Active = true;
  int32_t Restaurant = 0, RefNo = 0, Parent = 0, FilterType = 0, MObject = 0, Filter_Restaurant = 0, PriceType = 0,
          TradeGroup = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Restaurant, Restaurant, Restaurant);
    QV_PROP(RefNo, RefNo, RefNo);
    QV_PROP(Parent, Parent, Parent);
    QV_PROP(FilterType, FilterType, FilterType);
    QV_PROP(MObject, MObject, MObject);
    QV_PROP(Filter_Restaurant, Filter_Restaurant, Filter_Restaurant);
    QV_PROP(PriceType, PriceType, PriceType);
    QV_PROP(TradeGroup, TradeGroup, TradeGroup);
  }
};
QV_REFERENT_COLLECTION(TBoundItems, TBoundItem)
inline QV_CLASS_IMPL(TBoundItems)

// A row of an employee's roles: its Parent is the role.
class TEmployeeRoleItem : public TReferentItem {
  QV_CLASS_INLINE(TEmployeeRoleItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t Parent = 0;

 private:
  QV_PROPERTIES { QV_PROP(Parent, Parent, Parent); }
};
QV_REFERENT_COLLECTION(TEmployeeRoleItems, TEmployeeRoleItem)
inline QV_CLASS_IMPL(TEmployeeRoleItems)

// Two restaurants, 10 and 11, next to the head office 2. Restaurant 10 has
// report server 100 (cash server link 500), a price filter naming price
// type 30 and a trade-group filter naming group 40; restaurant 11 has
// report server 101 (link 501) and a price filter naming type 31. Report
// server 102 of restaurant 11 carries the client's name "ST01". Cash group
// 600 "CG10" lies in restaurant 10, the inactive 601 "CG11" in 11.
class SkipItemsTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    for (const auto& [number, name] : std::vector<std::pair<int32_t, std::string>>{
             {137, "RESTAURANTS"}, {152, "REPORTSERVERS"}, {159, "REPORTSERVERGROUPS"}, {79, "FILTERS"},
             {19, "PRICETYPES"}, {6, "TRADEGROUPS"}, {7, "TRADEGROUPDETAILS"},
             {94, "CASHGROUPS"}})
      RefManager().Classes().Register({number, name});
    Restaurants = Bound("RESTAURANTS");
    for (int32_t ident : {2, 10, 11}) Put(Restaurants, ident, [](TBoundItem&) {});
    Servers = Bound("REPORTSERVERS");
    Put(Servers, 100, [](TBoundItem& i) { i.Name = "RS10", i.Restaurant = 10; });
    Put(Servers, 101, [](TBoundItem& i) { i.Name = "RS11", i.Restaurant = 11; });
    Put(Servers, 102, [](TBoundItem& i) { i.Name = "ST01", i.Restaurant = 11; });
    TBoundItems* links = Bound("REPORTSERVERGROUPS");
    Put(links, 500, [](TBoundItem& i) { i.RefNo = 152, i.Parent = 100; });
    Put(links, 501, [](TBoundItem& i) { i.RefNo = 152, i.Parent = 101; });
    Put(links, 502, [](TBoundItem& i) { i.RefNo = 94, i.Parent = 100; });  // another kind of link
    TBoundItems* filters = Bound("FILTERS");
    Put(filters, 700, [](TBoundItem& i) { i.Filter_Restaurant = 10, i.FilterType = 16, i.MObject = 30; });
    Put(filters, 701, [](TBoundItem& i) { i.Filter_Restaurant = 11, i.FilterType = 16, i.MObject = 31; });
    Put(filters, 702, [](TBoundItem& i) { i.Filter_Restaurant = 10, i.FilterType = 2, i.MObject = 40; });
    TBoundItems* types = Bound("PRICETYPES");
    for (int32_t ident : {30, 31}) Put(types, ident, [](TBoundItem&) {});
    Prices = Bound("PRICES");
    Put(Prices, 800, [](TBoundItem& i) { i.Name = "price800", i.PriceType = 30; });
    Put(Prices, 801, [](TBoundItem& i) { i.Name = "price801", i.PriceType = 31; });
    TBoundItems* groups = Bound("TRADEGROUPS");
    for (int32_t ident : {40, 41}) Put(groups, ident, [](TBoundItem&) {});
    TBoundItems* details = Bound("TRADEGROUPDETAILS");
    Put(details, 900, [](TBoundItem& i) { i.TradeGroup = 40; });
    Put(details, 901, [](TBoundItem& i) { i.TradeGroup = 41; });
    CashGroups = Bound("CASHGROUPS");
    Put(CashGroups, 600, [](TBoundItem& i) { i.Name = "CG10", i.Restaurant = 10; });
    Put(CashGroups, 601, [](TBoundItem& i) { i.Name = "CG11", i.Restaurant = 11, i.Active = false; });
  }
  TBoundItems* Bound(const std::string& name) {
    auto* c = new TBoundItems();
    c->SetName(name);
    c->SetLoaded(true);
    return c;
  }
  template <class F>
  static void Put(TBoundItems* c, int32_t ident, F&& fill) {
    TBoundItem* it = c->CreateNewItem(ident);
    fill(*it);
    it->Validate();
    it->AssignItem(it, true);
  }
  // Whether the filter lets item (number, ident) through.
  static bool Passes(TQV7SkipSomeItemsCollNetWriter& filter, int32_t number, int32_t ident) {
    TReferentCollection* c = FindReferenceByNumber(number);
    std::string out;
    TNetWriter writer(out, "*");
    bool allow = true;
    filter.Allows(writer, c, allow, c->FindItem(ident));
    return allow;
  }
  TBoundItems *Restaurants = nullptr, *Servers = nullptr, *Prices = nullptr, *CashGroups = nullptr;
};

TEST_F(SkipItemsTest, AClientOfOneRestaurantSeesOnlyWhatBelongsToIt) {
  const std::vector<std::string> bound = {"137", "152", "159", "79", "Prices", "7"};
  TQV7SkipSomeItemsCollNetWriter filter("ST01", {}, bound, Restaurants, 10);
  const struct {
    int32_t Number, Ident;
    bool Passes;
  } items[] = {
      {137, 2, true},  {137, 10, true}, {137, 11, false},  // the head office and its own restaurant
      {152, 100, true}, {152, 101, false},                  // report servers of the restaurant
      {152, 102, true},                                     // ... or of the client's name
      {159, 500, true}, {159, 501, false}, {159, 502, false},  // cash servers of those report servers
      {79, 700, true},  {79, 702, true},  {79, 701, false},    // the restaurant's filters
      {21, 800, true},  {21, 801, false},                       // prices of a type its filter names
      {7, 900, true},   {7, 901, false},                        // details of a group its filter names
      {19, 31, true},   {94, 601, true},                        // collections in no list pass
  };
  for (const auto& i : items) EXPECT_EQ(Passes(filter, i.Number, i.Ident), i.Passes) << i.Number << "/" << i.Ident;
}

TEST_F(SkipItemsTest, WhichClientsAndListsTheFilterActsOn) {
  const struct {
    const char* What;
    std::vector<std::string> First, Second;
    int32_t Object;
    bool Passes;  // of price 801, which restaurant 10 may not see
  } cases[] = {
      {"restaurant 10", {}, {"21"}, 10, false},
      {"no restaurant known", {}, {"21"}, 0, true},
      {"the head office", {}, {"21"}, 2, true},
      {"not listed", {}, {"22"}, 10, true},
      {"first list: left out for everyone", {"21"}, {}, 0, false},
      {"first list wins over the second", {"PRICES"}, {"21"}, 2, false},
  };
  for (const auto& c : cases) {
    TQV7SkipSomeItemsCollNetWriter filter("ST01", c.First, c.Second, Prices, c.Object);
    EXPECT_EQ(Passes(filter, 21, 801), c.Passes) << c.What;
  }
  // A row of an employee's roles counts as its role, which no restaurant
  // of this catalogue names: the row is left out like the role.
  RefManager().Classes().Register({61, "ROLES"});
  RefManager().Classes().Register({62, "EMPLOYEEROLES"});
  TBoundItems* roles = Bound("ROLES");
  Put(roles, 5, [](TBoundItem&) {});
  auto* rows = new TEmployeeRoleItems();
  rows->SetName("EMPLOYEEROLES");
  rows->SetLoaded(true);
  for (const auto& [ident, role] : {std::pair{1, 5}}) {
    TEmployeeRoleItem* row = rows->CreateNewItem(ident);
    row->Parent = role;
    row->Validate();
    row->AssignItem(row, true);
  }
  TQV7SkipSomeItemsCollNetWriter byRole("ST01", {}, {"ROLES", "EMPLOYEEROLES"}, rows, 10);
  EXPECT_FALSE(Passes(byRole, 62, 1));
  EXPECT_FALSE(Passes(byRole, 61, 5));
  // Without a restaurant nothing is looked up.
  TQV7SkipSomeItemsCollNetWriter none("ST01", {}, {"21"}, Prices, 0);
  EXPECT_TRUE(none.AllowedPairs().empty());
}

TEST_F(SkipItemsTest, TheCacheFindsAClientsRestaurantByItsStationsName) {
  TQV7CollectionDatasCache cache;
  const struct {
    const char* Station;
    int32_t Restaurant;
  } stations[] = {
      {"RS10", 10}, {"rs11", 11}, {"CG10", 10},
      {"CG11", 0},  // an inactive cash group names nobody
      {"NOBODY", 0},
  };
  for (const auto& s : stations) EXPECT_EQ(cache.ClientObjectIdent(s.Station), s.Restaurant) << s.Station;
  // The map follows a renamed report server once its collection's data
  // version moved on.
  static_cast<TBoundItem*>(Servers->FindItem(100))->Name = "RS10NEW";
  EXPECT_EQ(cache.ClientObjectIdent("RS10NEW"), 0);
  Servers->DataVersion = Servers->DataVersion + 1;
  EXPECT_EQ(cache.ClientObjectIdent("RS10NEW"), 10);
  EXPECT_EQ(cache.ClientObjectIdent("RS10"), 0);
  static_cast<TBoundItem*>(CashGroups->FindItem(601))->Active = true;
  CashGroups->DataVersion = CashGroups->DataVersion + 1;
  EXPECT_EQ(cache.ClientObjectIdent("CG11"), 11);
}

TEST_F(SkipItemsTest, TheCacheWritesABoundCollectionForTheClientsRestaurant) {
  TQV7CollectionDatasCache cache;
  const auto prices = [&](const std::vector<std::string>& second, const std::string& station) {
    cache.SecondCollections = second;
    const std::string data = cache.getCollectionData(Prices, kWholeCollection, true, "", station, station).Data;
    std::string seen;
    for (const char* name : {"price800", "price801"})
      if (data.find(name) != std::string::npos) seen += std::string(seen.empty() ? "" : ",") + name;
    return seen;
  };
  const struct {
    std::vector<std::string> Second;
    const char* Station;
    const char* Seen;
  } cases[] = {
      {{"21"}, "RS10", "price800"},           // report server of restaurant 10
      {{"21"}, "CG10", "price800"},           // cash group of restaurant 10
      {{"21"}, "RS11", "price801"},           // restaurant 11
      {{"21"}, "UNKNOWN", "price800,price801"},  // no restaurant: everything
      {{}, "RS10", "price800,price801"},         // a collection in no list
  };
  for (const auto& c : cases) EXPECT_EQ(prices(c.Second, c.Station), c.Seen) << c.Station;
  // A listed collection whose data follow no known master is written whole.
  RefManager().Classes().Register({130, "UNBOUND"});
  TBoundItems* unbound = Bound("UNBOUND");
  Put(unbound, 1, [](TBoundItem& i) { i.Name = "unbound1"; });
  cache.FirstCollections = {"130"};
  EXPECT_NE(cache.getCollectionData(unbound, kWholeCollection, true, "", "RS10", "RS10").Data.find("unbound1"),
            std::string::npos);
}

}  // namespace
}  // namespace qv::test
