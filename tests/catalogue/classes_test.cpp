// The conventions every catalogue class follows, tried on every declared
// table: stored properties round-trip through the table's own database and
// through the net stream; presets, names, normalisers, indexed flags.
#include <map>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "catalogue/catschema.h"
#include "catalogue/catstorage.h"
#include "refs/model/provider.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

// A distinct value for each stored property, by kind.
void FillProperties(TReferentItem* item, int32_t seed) {
  int32_t i = seed;
  for (const TPropInfo* p : GetPropList(item->ClassType())) {
    if (!p->HasSetter() || !IsStoredProp(item, p)) continue;
    ++i;
    const TTypeInfo* t = p->PropType;
    switch (p->Kind()) {
      case tkInteger:
        SetOrdProp(item, p, t && (t->OrdType == otUByte || t->OrdType == otSByte) ? 20 + i % 90 : 100 + i);
        break;
      case tkEnumeration:
        SetOrdProp(item, p, std::min<int64_t>(2, t ? t->MaxValue : 1));
        break;
      case tkSet:
        SetOrdProp(item, p, 3);
        break;
      case tkInt64:
        SetInt64Prop(item, p, 1234567890123LL + i);
        break;
      case tkFloat:
        SetFloatProp(item, p, 45000.5 + i);
        break;
      case tkLString:
        SetStrProp(item, p, SameText(p->Name, "GUIDString") ? "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"
                                                             : "v" + std::to_string(i));
        break;
      default:
        break;
    }
  }
}

// Every stored property as text.
std::map<std::string, std::string> StoredValues(TReferentItem* item) {
  std::map<std::string, std::string> values;
  for (const TPropInfo* p : GetPropList(item->ClassType()))
    if (p->HasSetter() && IsStoredProp(item, p) && p->Kind() != tkClass)
      values[p->Name] = GetPropValue(item, p->Name).AsString();
  return values;
}

TEST_F(CatalogueTest, EveryDeclaredTableStoresAndReloadsEveryProperty) {
  StartBaseReferenceManager(false, "");
  RegisterSpecialQuerySets();
  // A writer whose turn is over marks each item it streams as in a remote
  // call, under the item's description, which may name items of other
  // tables. Every turn is over here, so that every class's description is
  // taken whatever the machine's speed, not only when a turn happens to end.
  struct TTurnsEndAtOnce {
    int32_t Kept = SwitchThreshold.exchange(0);
    ~TTurnsEndAtOnce() { SwitchThreshold = Kept; }
  } turnsEnd;
  // Every table written first, then every collection loaded, as the program
  // has them before it streams an item: a description may name an item of a
  // table declared after the item's own.
  struct TStored {
    const TCatTable* Table;
    TReferentCollection* Collection;
    int32_t Ident;
    std::map<std::string, std::string> Values;
  };
  std::vector<TStored> stored;
  for (const TCatTable& t : CatalogueTables()) {
    if (!t.IsMade()) continue;
    SCOPED_TRACE(t.TableName());
    TReferentCollection* c = CreateCollection(t.Collection, t.Item, t.DeclaredName, t.Number, "", false);
    IItemSaveLoadIntf* storage = t.IsLocal ? LocalDatabaseStorage() : ReferenceDatabaseStorage();
    ASSERT_NE(storage, nullptr);
    c->SetItemSaveLoad(storage);
    auto* item = static_cast<TReferentItem*>(t.Item->Create());
    // Within the table's ident range (selector types end at 255).
    const int32_t ident = c->MaxIdent() != 0 && c->MaxIdent() < 300 + t.Number ? c->MaxIdent() : 300 + t.Number;
    item->SetIdent(ident);
    c->Add(item);
    FillProperties(item, t.Number);
    stored.push_back({&t, c, ident, StoredValues(item)});
    ASSERT_TRUE(storage->TryStartTransaction(20000, true, 1));
    storage->WriteItemRecord(item);
    storage->CommitTransaction();
  }
  // From the tables: each collection emptied and loaded again.
  for (const TStored& s : stored) {
    SCOPED_TRACE(s.Table->TableName());
    s.Collection->FreeAll();
    s.Collection->LoadFromProvider(true);
    ASSERT_TRUE(s.Collection->IsLoaded());
  }
  int32_t checked = 0;
  for (const TStored& s : stored) {
    SCOPED_TRACE(s.Table->TableName());
    TReferentItem* loaded = s.Collection->FindItem(s.Ident);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(StoredValues(loaded), s.Values);

    // Through the net stream into a fresh item of the class.
    const std::string stream = ObjectToNetString(loaded);
    std::unique_ptr<TReferentItem> copy(static_cast<TReferentItem*>(s.Table->Item->Create()));
    NetStringToObject(copy.get(), stream);
    EXPECT_EQ(StoredValues(copy.get()), s.Values);
    ++checked;
  }
  EXPECT_EQ(checked, 156);
}

// Columns that no property reads keep what other programs stored in them:
// a save writes the columns of properties only, also in a child list's
// table. Each case is a row written with such a column, loaded, changed in
// every stored property and saved.
TEST_F(CatalogueTest, ColumnsNoPropertyReadsKeepTheirValuesThroughASave) {
  StartBaseReferenceManager(false, "");
  RegisterSpecialQuerySets();
  struct TCase {
    int32_t Number;
    const char* Column;
    const char* Value;  // as SQL
    const char* Read;   // as the database answers it
  } cases[] = {
      {2, "PRIORITY", "7", "7"},
      {3, "EXCPERIOD", "4", "4"},
      {63, "PINCODE", "'1234'", "1234"},
      {63, "CASHPASSDATA", "'kept'", "kept"},
      {72, "FISCFLAGMASK", "96", "96"},
      {122, "HIDDENFIELDS", "'COST,MARGIN'", "COST,MARGIN"},
      {124, "LASTERROR", "'timed out'", "timed out"},
      {124, "SQLQUERY", "'SELECT 1'", "SELECT 1"},
      {47, "MAKET10", "12", "12"},
      {65, "EXTRESTID", "300", "300"},
  };
  int32_t ident = 100;
  for (const TCase& c : cases) {
    const TCatTable& t = *FindCatalogueTable(c.Number);
    SCOPED_TRACE(t.TableName() + "." + c.Column);
    ++ident;
    bool declared = false;
    for (const TCatColumn& col : CatalogueColumns(c.Number)) declared = declared || col.Name == c.Column;
    EXPECT_TRUE(declared);
    ExecRefs("INSERT INTO " + t.TableName() + " (SIFR, " + c.Column + ", DBSTATUS) VALUES (" + std::to_string(ident) +
             ", " + c.Value + ", 0);\n");
    TReferentCollection* collection = CreateCollection(t.Collection, t.Item, t.DeclaredName, t.Number, "", false);
    IItemSaveLoadIntf* storage = ReferenceDatabaseStorage();
    collection->SetItemSaveLoad(storage);
    collection->FreeAll();
    ASSERT_TRUE(storage->LoadCollection(collection, nullptr));
    TReferentItem* item = collection->FindItem(ident);
    ASSERT_NE(item, nullptr);
    FillProperties(item, c.Number);
    ASSERT_TRUE(storage->TryStartTransaction(20000, true, 1));
    storage->WriteItemRecord(item);
    storage->CommitTransaction();
    const std::string where = " FROM " + t.TableName() + " WHERE SIFR = " + std::to_string(ident);
    EXPECT_EQ(QueryRefsText(std::string("SELECT ") + c.Column + where), c.Read);
    // The save did write the row.
    EXPECT_NE(QueryRefsText("SELECT RECSTAMP" + where), "") << QueryRefsText("SELECT RECSTAMP" + where);
  }

  // A key's own columns in the table of the layout's list of keys.
  ExecRefs("INSERT INTO KBDLAYOUTS (SIFR, NAME, STATUS, DBSTATUS) VALUES (5, 'Bar', 3, 0);\n"
           "INSERT INTO KBDLAYOUTKEYS (KBDLAYOUT, KEYIDENT, MAINCHAR, NAME, VISUALTYPE_FONTHEIGHT, DBSTATUS) VALUES "
           "(5, 12, 65, 'F12', 14, 0);\n");
  const TCatTable& layouts = *FindCatalogueTable(30);
  TReferentCollection* collection =
      CreateCollection(layouts.Collection, layouts.Item, layouts.DeclaredName, 30, "", false);
  collection->SetItemSaveLoad(ReferenceDatabaseStorage());
  ASSERT_TRUE(ReferenceDatabaseStorage()->LoadCollection(collection, nullptr));
  TReferentItem* layout = collection->FindItem(5);
  ASSERT_NE(layout, nullptr);
  layout->SetName("Bar 2");
  ASSERT_TRUE(ReferenceDatabaseStorage()->TryStartTransaction(20000, true, 1));
  ReferenceDatabaseStorage()->WriteItemRecord(layout);
  ReferenceDatabaseStorage()->CommitTransaction();
  EXPECT_EQ(QueryRefsText("SELECT NAME FROM KBDLAYOUTS WHERE SIFR = 5"), "Bar 2");
  EXPECT_EQ(QueryRefsText("SELECT NAME || '/' || VISUALTYPE_FONTHEIGHT || '/' || IFNULL(DBSTATUS, 0) FROM "
                          "KBDLAYOUTKEYS WHERE KBDLAYOUT = 5 AND KEYIDENT = 12"),
            "F12/14/0");
}

// ---- presets -------------------------------------------------------------------------

TEST(PresetRules, TheProtectionSetOfEachRule) {
  const TPresetRuleInfo a{TPresetRule::A}, b{TPresetRule::B}, c{TPresetRule::C, 0x35};
  const TPresetRuleInfo d{TPresetRule::D, 0,
                          [](TReferentItem*, TqvPresetMode level, TqvPresetMode preset) -> uint8_t {
                            return level == pmNone && preset != pmNone ? 0x10 : 0;
                          }};
  struct {
    const TPresetRuleInfo* Rule;
    TqvPresetMode Level, Preset;
    uint8_t Expected;
  } cases[] = {
      {&a, pmNone, pmNone, 0},     {&a, pmNone, pmReserved1, 0x7D}, {&a, pmDealer, pmDealer, 0},
      {&a, pmDealer, pmReserved2, 0x7D}, {&a, pmDealer, pmYNX, 0x7D}, {&b, pmNone, pmDealer, 0},
      {&b, pmDealer, pmYNX, 0x7D}, {&b, pmNone, pmReserved2, 0},    {&c, pmNone, pmDealer, 0x35},
      {&c, pmDealer, pmDealer, 0}, {&c, pmDealer, pmYNX, 0x35},     {&d, pmNone, pmReserved1, 0x10},
      {&d, pmDealer, pmYNX, 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(PresetRestrictionsOf(*k.Rule, nullptr, k.Level, k.Preset), k.Expected)
        << char(k.Rule->Rule) << " level " << k.Level << " preset " << k.Preset;
}

TEST_F(CatalogueTest, PresetItemsRefuseTheSystemsModeOnceLoadedAndTheirCopiesAreUserData) {
  std::string error;
  ExecRefs("INSERT INTO KURSES (SIFR, NAME, YNXPRESET, DBSTATUS) VALUES (3, 'Starter', 4, 0);\n"
           "INSERT INTO DEVICES (SIFR, NAME, YNXPRESET, DBSTATUS) VALUES (5, 'Printer', 3, 0);\n");
  ASSERT_TRUE(LoadCatalogue(error)) << error;
  // Stored as it came while loading.
  auto* kurs = static_cast<TCatNamedClassifierItem*>(FindReferenceByNumber(9)->FindItem(3));
  ASSERT_NE(kurs, nullptr);
  EXPECT_EQ(kurs->GetYNXPreset(), pmYNX);
  // Loaded: the system's mode is refused silently, others are stored.
  kurs->SetYNXPreset(pmDealer);
  EXPECT_EQ(kurs->GetYNXPreset(), pmDealer);
  kurs->SetYNXPreset(pmYNX);
  EXPECT_EQ(kurs->GetYNXPreset(), pmDealer);
  // A copy property by property is user data.
  std::unique_ptr<TCatNamedClassifierItem> copy(static_cast<TCatNamedClassifierItem*>(TKurs::ClassInfo()->Create()));
  copy->AssignProperty(kurs, TKurs::ClassInfo()->FindProp("YNXPreset"));
  EXPECT_EQ(copy->GetYNXPreset(), pmNone);
  // Rule A protects preset 3 from everybody; devices follow rule C.
  kurs->SetYNXPreset(pmReserved2);
  EXPECT_EQ(GetPresetRestrictions(kurs), 0x7D);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(2, kurs); }), 513);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(3, kurs); }), 516);
  TReferentItem* device = FindReferenceByNumber(70)->FindItem(5);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(GetPresetRestrictions(device), 0x35);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(2, device); }), 513);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(4, device); }), 516);
  EXPECT_EQ(ErrorOf([&] { CheckPresetEdit(3, device); }), 0);
}

// ---- standard properties --------------------------------------------------------------

TEST_F(CatalogueTest, StandardPropertiesTakeTheirDefaultsAndLimits) {
  std::unique_ptr<TQV7MenuItem> item(static_cast<TQV7MenuItem*>(TQV7MenuItem::ClassInfo()->Create()));
  EXPECT_EQ(item->GetStatus(), rsDraft);
  EXPECT_EQ(item->VisualType_BColor, 0x1FFFFFFF);
  EXPECT_EQ(item->VisualType_TextColor, 0x1FFFFFFF);
  const TPropInfo* name = TQV7MenuItem::ClassInfo()->FindProp("Name");
  // A menu item keeps a long name beside the base name of 40 bytes.
  SetStrProp(item.get(), name, std::string(110, 'x') + "\xE9");
  EXPECT_EQ(GetStrProp(item.get(), name), std::string(100, 'x'));
  EXPECT_EQ(item->GetItemName(), std::string(40, 'x'));
  std::unique_ptr<TKurs> course(static_cast<TKurs*>(TKurs::ClassInfo()->Create()));
  SetStrProp(course.get(), TKurs::ClassInfo()->FindProp("Name"), std::string(50, 'x') + "\xE9");
  EXPECT_EQ(course->GetItemName(), std::string(40, 'x'));
  // A link to a missing item reads as its ident and resolves to nothing.
  const TPropInfo* parent = TQV7MenuItem::ClassInfo()->FindProp("Parent");
  EXPECT_EQ(parent->PropType->Name, "TLinkToCategListItem");
  EXPECT_EQ(TQV7Device::ClassInfo()->FindProp("Station")->PropType->Name, "TLinkToStation");
  SetOrdProp(item.get(), parent, 77);
  EXPECT_EQ(GetOrdProp(item.get(), parent), 77);
}

TEST(CatalogueIndexedFlags, AFlagIsOneMemberOfItsSetAndMembersAbove7AreIgnored) {
  TSalesOptions set;
  SetIndexedFlag(set, 1, true);
  EXPECT_TRUE(GetIndexedFlag(set, 1));
  EXPECT_FALSE(GetIndexedFlag(set, 0));
  EXPECT_EQ(set.Bits(), 2u);
  SetIndexedFlag(set, 8, true);  // above 7: nothing
  EXPECT_EQ(set.Bits(), 2u);
  SetIndexedFlag(set, 9, true, 15);  // a family that widens its set
  EXPECT_EQ(set.Bits(), 2u | (1u << 9));
  SetIndexedFlag(set, 1, false);
  EXPECT_EQ(set.Bits(), 1u << 9);
}

TEST(CatalogueNormalisers, EachNormaliserOfTheVocabulary) {
  EXPECT_EQ(NormCut("abcdef", 4), "abcd");
  EXPECT_EQ(NormCut("ab", 4), "ab");
  EXPECT_EQ(NormTrimUpper("  st01 ", 31), "ST01");
  EXPECT_EQ(NormTrimUpper(" station-of-the-bar ", 7), "STATION");
  EXPECT_EQ(NormClamp(70000, 0, 65535), 65535);
  EXPECT_EQ(NormClamp(-3, 0, 65535), 0);
  EXPECT_EQ(NormIgnoreOutside(70000, 0, 65535, 80), 80);
  EXPECT_EQ(NormIgnoreOutside(8080, 0, 65535, 80), 8080);
  EXPECT_EQ(NormValueMap(3, {{3, 4}, {5, 6}}), 4);
  EXPECT_EQ(NormValueMap(7, {{3, 4}}), 7);
  EXPECT_EQ(NormNoBlanks(" Parent , Code "), "Parent,Code");
}

// ---- the declarations ------------------------------------------------------------------

TEST(CatalogueDeclarations, NamesNumbersAndTheScriptsColumns) {
  int32_t named = 0, made = 0;
  for (const TCatTable& t : CatalogueTables()) {
    ++named;
    if (t.IsMade()) ++made;
    EXPECT_EQ(FindCatalogueTable(t.Number), &t);
  }
  EXPECT_EQ(named, 186);
  EXPECT_EQ(made, 156);
  EXPECT_EQ(FindCatalogueTable(71)->TableName(), "CASHES");
  EXPECT_EQ(FindCatalogueTable(155)->TableName(), "QVINTDEALER");
  EXPECT_EQ(FindCatalogueTable(75), nullptr);
  // SQL words are quoted, the standard columns have their types.
  const std::string script = MakeRefsBaseScript();
  EXPECT_NE(script.find("CREATE TABLE IF NOT EXISTS REFLINKS ([TABLE] INT16, NUMINTABLE INT16"), std::string::npos);
  EXPECT_EQ(script.find("CREATE TABLE IF NOT EXISTS PRICEVALUES"), std::string::npos);
  EXPECT_NE(MakeLocalDBScript().find("CREATE TABLE IF NOT EXISTS PRICEVALUES"), std::string::npos);
  bool sawName = false;
  for (const TCatColumn& c : CatalogueColumns(9)) {
    if (c.Name == "NAME") {
      sawName = true;
      EXPECT_EQ(c.Type, "VARCHAR(40)");
    }
    if (c.Name == "GUIDSTRING") {
      EXPECT_EQ(c.Type, "VARCHAR(38)");
    }
    if (c.Name == "STATUS") {
      EXPECT_EQ(c.Type, "SMALLINT");
    }
    if (c.Name == "CODE") {
      EXPECT_EQ(c.Type, "INTEGER");
    }
  }
  EXPECT_TRUE(sawName);

  // The table doc names every table the scripts make but the bookkeeping
  // of the database layer.
  const std::string doc = MakeCatalogueTablesDoc();
  const std::vector<std::string> bookkeeping = {"VERSION",       "TRANSACTIONS",   "TRANDBTABLES", "TRANDBSTRUCT",
                                                "GENERATORS",    "UPDATEVERSIONS", "DBSYNCINTBLOBS",
                                                "DATAVERSIONS"};
  int32_t tables = 0;
  for (const std::string& text : {script, MakeLocalDBScript()}) {
    const std::string create = "CREATE TABLE IF NOT EXISTS ";
    for (size_t at = text.find(create); at != std::string::npos; at = text.find(create, at + 1)) {
      const size_t from = at + create.size();
      std::string name = text.substr(from, text.find(' ', from) - from);
      if (name.front() == '[') name = name.substr(1, name.size() - 2);
      if (std::find(bookkeeping.begin(), bookkeeping.end(), name) != bookkeeping.end()) continue;
      ++tables;
      // Its own row, its row with the declared name, or named in its row's place.
      EXPECT_TRUE(doc.find("| " + name + " |") != std::string::npos || doc.find("| " + name + " (") != std::string::npos ||
                  doc.find(" " + name + " (`") != std::string::npos)
          << name;
    }
  }
  EXPECT_GT(tables, 0);
}

}  // namespace
}  // namespace qv::cattest
