// The loader over real SQLite databases made from the generated schema
// scripts.
#include <algorithm>

#include "catalogue/catstorage.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

// Every registered collection, by number.
std::vector<int32_t> RegisteredNumbers() {
  std::vector<int32_t> numbers;
  for (TReferentCollection* c : *RefManager().Collections) numbers.push_back(c->Number());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST_F(CatalogueTest, TheWholeCatalogueLoadsFromTheGeneratedScript) {
  ExecRefs(
      "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Main', 1, 3, 0);\n"
      "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES (4, 'CARVANE', 1, 3, 1, 0);\n"
      "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, DBSTATUS) VALUES (7, 'ST01', 1, 3, 4, 0),\n"
      "  (8, 'ST02', 2, 3, 4, -1);\n"
      "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, STATUS, DBSTATUS) VALUES (1280, 5, 0, 'Kitchen', 3, 0),\n"
      "  (1281, 5, 1, 'Hot', 3, 0);\n"
      "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (10, 'Soup', 10, 3, 0), (11, 'Stew', 11, 3, 0);\n"
      "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1281, 10, 0), (2, 1281, 11, 0);\n");
  std::string error;
  ASSERT_TRUE(LoadCatalogue(error)) << error;
  EXPECT_TRUE(Logged("LoadReferences started (108 collections)"));
  EXPECT_EQ(Lines.back(), "LoadReferences finished.");
  // 153 tables and VISITS, and the scheduled reports (175) with their
  // statuses (153) that the start of the report schedule makes; the other
  // tables the loader does not make are left out of the load silently.
  EXPECT_EQ(RegisteredNumbers().size(), 156u);
  for (int32_t n : {151, 170, 199, 200}) {
    EXPECT_EQ(FindReferenceByNumber(n), nullptr) << n;
    EXPECT_FALSE(Logged(RefManager().Classes().TableOf(n))) << n;
  }
  TReferentCollection* cashes = FindReferenceByNumber(71);
  ASSERT_NE(cashes, nullptr);
  EXPECT_EQ(cashes->Name(), "CASHES");
  EXPECT_EQ(CollectionDisplayName(cashes), "Cashes");
  EXPECT_EQ(cashes->SyncMode, 3);
  // The deleted row is not loaded; the station hangs under its cash group.
  EXPECT_NE(cashes->FindItem(7), nullptr);
  EXPECT_EQ(cashes->FindItem(8), nullptr);
  TReferentItem* group = FindReferenceByNumber(94)->FindItem(4);
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(IsClassifierChild(group, cashes->FindItem(7)));
  // The flat tree's root is named.
  auto* restaurants = dynamic_cast<TClassifier*>(FindReferenceByNumber(137));
  ASSERT_NE(restaurants, nullptr);
  ASSERT_NE(restaurants->GetRootItem(), nullptr);
  EXPECT_EQ(restaurants->GetRootItem()->Name(), "All");
  // Every loaded collection is marked loaded; VISITS comes from its server.
  for (int32_t n : {102, 70, 1, 215, 10, 21}) EXPECT_TRUE(FindReferenceByNumber(n)->IsLoaded()) << n;
  EXPECT_EQ(FindReferenceByNumber(231)->SyncMode, 1);
  // The membership rows are ordered by (Child, Parent) and show their menu
  // items as the categories' children.
  TReferentCollection* dishGroups = FindReferenceByNumber(202);
  ASSERT_NE(dishGroups->FindSecondaryOrder(0), nullptr);
  EXPECT_EQ(dishGroups->FindSecondaryOrder(0)->DisplayName, "Child, Parent");
  EXPECT_EQ(dishGroups->FindBySecondaryKey(IntKey(11) + IntKey(1281), 0), dishGroups->FindItem(2));
  TReferentItem* category = FindReferenceByNumber(8)->FindItem(1281);
  ASSERT_NE(category, nullptr);
  EXPECT_TRUE(IsClassifierChild(category, FindReferenceByNumber(10)->FindItem(10)));
  EXPECT_EQ(GetLeafItemCount(category), 2);
  // Three collections keep no server load.
  for (int32_t n : {56, 63, 124}) EXPECT_FALSE(HasServerLoad(FindReferenceByNumber(n))) << n;
  EXPECT_TRUE(HasServerLoad(FindReferenceByNumber(55)));
}

TEST_F(CatalogueTest, AProgressCallbackStopsTheLoadAtOnce) {
  CreateReferences("CARVANE", 0);
  std::vector<int32_t> seen;
  LoadReferences(
      [&](void*, int32_t position, int32_t count, bool& go) {
        seen.push_back(position);
        EXPECT_EQ(count, 108);
        go = position < 1;
      },
      nullptr);
  EXPECT_EQ(seen, std::vector<int32_t>{1});
  EXPECT_TRUE(FindReferenceByNumber(102)->IsLoaded());
  EXPECT_FALSE(FindReferenceByNumber(168)->IsLoaded());
  EXPECT_FALSE(FindReferenceByNumber(70)->IsLoaded());
  EXPECT_EQ(Lines.back(), "LoadReferences finished.");
}

TEST_F(CatalogueTest, AFailingTableStopsTheLoadUnlessSkipLoaderErrorsIsGiven) {
  ExecRefs("DROP TABLE KURSES;\n");
  CreateReferences("CARVANE", 0);
  EXPECT_ANY_THROW(LoadReferences());
  EXPECT_TRUE(Logged("LoadCollection KURSES error "));
  EXPECT_EQ(Lines.back(), "LoadReferences finished.");
  // What loaded before stays loaded; what follows is not loaded.
  EXPECT_TRUE(FindReferenceByNumber(8)->IsLoaded());
  EXPECT_FALSE(FindReferenceByNumber(215)->IsLoaded());

  // With the switch the table is skipped, still with its line.
  Lines.clear();
  SetLoaderSwitches({.SkipLoaderErrors = true});
  EXPECT_NO_THROW(LoadReferences());
  EXPECT_TRUE(Logged("LoadCollection KURSES error "));
  EXPECT_TRUE(FindReferenceByNumber(215)->IsLoaded());
  EXPECT_FALSE(FindReferenceByNumber(9)->IsLoaded());
}

TEST_F(CatalogueTest, CreatingACollectionReusesOrReplacesTheRegisteredOne) {
  CreateReferences("CARVANE", 0);
  // A second run is refused unless allowed.
  EXPECT_ANY_THROW(CreateReferences("CARVANE", 0));
  EXPECT_NO_THROW(CreateReferences("CARVANE", crfAllowRepeat));
  EXPECT_EQ(RegisteredNumbers().size(), 154u - 1u);  // no VISITS yet

  TReferentCollection* kurses = GetCreatedCollection(9, "KURSES");
  kurses->ViewRight = 33;
  // The same classes: the same object, its options kept.
  EXPECT_EQ(CreateCollection(kurses->ClassType(), kurses->ItemClass(), "", 9, "", true), kurses);
  EXPECT_EQ(kurses->ViewRight, 33);
  // Another item class: the same object, reconfigured.
  EXPECT_EQ(CreateCollection(kurses->ClassType(), TRefTable::ClassInfo(), "", 9, "", true), kurses);
  EXPECT_EQ(kurses->ItemClass(), TRefTable::ClassInfo());
  // Another class before loading: replaced.
  TReferentCollection* other = CreateCollection(TRefTables::ClassInfo(), TRefTable::ClassInfo(), "", 9, "", true);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(FindReferenceByNumber(9), other);
  // Once loading has started, a collection of another class is not replaced.
  LoadReferences([](void*, int32_t, int32_t, bool& go) { go = false; }, nullptr);
  EXPECT_ANY_THROW(CreateCollection(TRefLinks::ClassInfo(), TRefLink::ClassInfo(), "", 9, "", true));
  EXPECT_EQ(FindReferenceByNumber(9), other);
  EXPECT_ANY_THROW(GetCreatedCollection(151, "OLAPCUBEFIELDSDETAILS"));
}

TEST_F(CatalogueTest, TableSettingsGiveTheirTablesRights) {
  ExecRefs(
      "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, NODELETION, SELECTACT, UPDATEACT, DELETEACT, CHILDACT,\n"
      "  XMLMASK, XMLEXPORT, DBSTATUS) VALUES (9, 'Courses', 'KURSES', 1, 1, 11, 12, 13, 14, 'Name,Code', 1, 0),\n"
      "  (250, 'Nothing', 'ACTIVITY', 1, 0, 5, 5, 5, 5, '', 0, 0);\n");
  std::string error;
  ASSERT_TRUE(LoadCatalogue(error)) << error;
  TReferentCollection* kurses = FindReferenceByNumber(9);
  EXPECT_EQ(kurses->ViewRight, 11);
  EXPECT_EQ(kurses->UpdateRight, 12);
  EXPECT_EQ(kurses->DeleteRight, 13);
  EXPECT_EQ(kurses->ChildRight, 14);
  EXPECT_TRUE(kurses->DeletionForbidden);
  EXPECT_TRUE(kurses->XMLExport);
  EXPECT_EQ(kurses->XMLMask, "Name,Code");
  EXPECT_EQ(FindReferenceByNumber(10)->ViewRight, 0);
}

TEST_F(CatalogueTest, ForeignRestaurantFiltersAreDroppedLocally) {
  std::string error;
  ASSERT_TRUE(LoadCatalogue(error)) << error;
  TReferentCollection* filters = FindReferenceByNumber(79);
  auto add = [&](int32_t ident, int32_t restaurant) {
    auto* f = static_cast<TFilter*>(TFilter::ClassInfo()->Create());
    f->SetIdent(ident);
    f->SetLink_Filter_Restaurant(restaurant);
    filters->Add(f);
  };
  add(1, 0);
  add(2, 5);
  add(3, 6);
  auto idents = [&] {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < filters->Count(); ++i) v.push_back(filters->ItemAt(i)->GetIdent());
    return v;
  };
  DropForeignRestaurantFilters(2);
  EXPECT_EQ(idents(), (std::vector<int32_t>{1, 2, 3}));
  DropForeignRestaurantFilters(5);
  EXPECT_EQ(idents(), (std::vector<int32_t>{1, 2}));
  DropForeignRestaurantFilters(0);
  EXPECT_EQ(idents(), (std::vector<int32_t>{1}));
}

TEST_F(CatalogueTest, TableLinksAreFoundByTheirFieldNames) {
  CreateReferences("CARVANE", 0);
  auto* links = dynamic_cast<TRefLinks*>(FindReferenceByNumber(1));
  ASSERT_NE(links, nullptr);
  auto add = [&](int32_t ident, const std::string& names, int16_t target) {
    auto* l = static_cast<TRefLink*>(TRefLink::ClassInfo()->Create());
    l->SetIdent(ident);
    l->SetTableNames(names);
    l->LinkTable = target;
    links->Add(l);
  };
  add(10 * 256 + 2, "Kurs", 9);
  add(10 * 256 + 3, "Parent, ModiScheme", 16);
  add(10 * 256 + 4, "TaxDishType^", 35);
  add(11 * 256 + 0, "Kurs", 9);
  EXPECT_EQ(links->FindItem(10 * 256 + 3) ? static_cast<TRefLink*>(links->FindItem(10 * 256 + 3))->GetTableNames()
                                          : "",
            "Parent,ModiScheme");
  EXPECT_EQ(FindRefLink(links, 10, "kurs")->GetIdent(), 10 * 256 + 2);
  // With a comma the names are compared whole, blanks left out.
  EXPECT_EQ(FindRefLink(links, 10, "Parent ,ModiScheme")->GetIdent(), 10 * 256 + 3);
  EXPECT_EQ(FindRefLink(links, 10, "Parent,ModiScheme^7"), nullptr);
  // Without one a caret ends the name.
  EXPECT_EQ(FindRefLink(links, 10, "TaxDishType^17")->GetIdent(), 10 * 256 + 4);
  EXPECT_EQ(FindRefLink(links, 10, "Modifier"), nullptr);
  // The search stays within the table and starts at positions 0..5 only.
  EXPECT_EQ(FindRefLink(links, 12, "Kurs"), nullptr);
  EXPECT_EQ(FindRefLink(links, 11, "Kurs")->GetIdent(), 11 * 256);
  // The hooks list the links into and out of a table.
  TRefLinkInfos found;
  EXPECT_EQ(RefLinksFromHook(10, found), 3);
  EXPECT_EQ(found[1].Number, 16);
  EXPECT_EQ(found[1].PropName, "Parent,ModiScheme");
}

TEST_F(CatalogueTest, ItemNamesForTheTaxRules) {
  CreateReferences("CARVANE", 0);
  ExecRefs("INSERT INTO KURSES (SIFR, NAME, ALTNAME, DBSTATUS) VALUES (3, 'Starter', 'Entree', 0);\n");
  EXPECT_EQ(GetRefItemName(9, 3, 0), "id=3");
  LoadCollectionByName("KURSES");
  EXPECT_EQ(GetRefItemName(9, 3, 0), "Starter");
  EXPECT_EQ(GetRefItemName(9, 3, 1), "Entree");
  EXPECT_EQ(GetRefItemName(9, 4, 0), "");
  EXPECT_EQ(GetRefItemName(0, 3, 0), "");
  EXPECT_EQ(GetRefItemName(9, 0, 0), "");
  EXPECT_EQ(GetRefItemName(151, 3, 0), "");
}

TEST_F(CatalogueTest, TheCashStateAnswersTheConditionDefaults) {
  TCashStateBase state;
  for (int32_t type = 0; type < 30; ++type)
    EXPECT_EQ(state.GetFilterValue(type, nullptr), type == 11 || type == 13 ? 2 : 0) << type;
}

}  // namespace
}  // namespace qv::cattest
