// Screens and keyboards loaded from a reference database made from the
// generated script: selector pages and their numbering, flags and model
// sizes, form instances and the coverage of form schemes, function keys,
// keyboard layouts and the keyboard look-ups of the station.
#include <algorithm>

#include "catalogue/keyboardquery.h"
#include "catalogue/keyboards.h"
#include "catalogue/selectors.h"
#include "catalogue/stations.h"
#include "refs/model/classifier.h"
#include "refs/model/refprops.h"
#include "catalogue_fixture.h"
#include "catdb.h"

namespace qv::cattest {
namespace {

class SelectorsTest : public CatalogueTest {
 protected:
  void Load(const std::string& extra = "") {
    ExecRefs(
        // Hierarchy node 1 holds groups of fixed type 5; group 1 "Main" has
        // a 800 x 600 model. Pages 10 and 11 go to operation 7 with
        // parameter 1 (pages 0 and 3), page 12 uses the model.
        "INSERT INTO SELECTORHIERARHIES (SIFR, NAME, SELECTORTYPE, PARENT, DBSTATUS) VALUES (1, 'Menus', 5, 0, 0);\n"
        "INSERT INTO SELECTORGROUPS (SIFR, NAME, CODE, STATUS, PARENT, FORMWIDTH, FORMHEIGHT, DBSTATUS) VALUES\n"
        "  (1, 'Main', 1, 3, 1, 800, 600, 0), (2, 'Other', 2, 3, 1, 100, 100, 0);\n"
        "INSERT INTO SELECTORS (SIFR, NAME, CODE, STATUS, SELECTORGROUP, GOTOOPERATION, PARAMETER, PAGENUM, FORMWIDTH,\n"
        "  FORMHEIGHT, FLAGS, DBSTATUS) VALUES\n"
        "  (10, 'Drinks', 10, 3, 1, 7, 1, 0, -1, -1, 0, 0), (11, 'Wines', 11, 3, 1, 7, 1, 3, -1, -1, 0, 0),\n"
        "  (12, 'Plan', 12, 1, 1, 0, 0, 0, 800, 600, 4, 0), (13, 'Desserts', 13, 3, 1, 0, 0, 0, -1, -1, 0, 0),\n"
        "  (14, 'Elsewhere', 14, 3, 2, 7, 1, 9, -1, -1, 0, 0);\n"
        // Forms: A and B must be covered; C is no terminal form, D a user form.
        "INSERT INTO FORMS (SIFR, NAME, FORMCLASSNAME, ISTERMINAL, FORMTYPE, MINSRCVERSION, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'A', 'TFormA', 1, 1, 2, 0, 0), (2, 'B', 'TFormB', 1, 3, 0, 0, 0), (3, 'C', 'TFormC', 0, 1, 0, 0, 0),\n"
        "  (4, 'D', 'TFormD', 1, 10, 0, 0, 0), (5, 'Note', 'TNote', 1, 15, 0, 0, 0);\n"
        "INSERT INTO DISPLAYRESOLUTIONS (SIFR, WIDTH, HEIGHT, STATUS, DBSTATUS) VALUES (1, 1024, 768, 3, 0);\n"
        // Instances of A: 1 inactive, 2 and 3 active, 4 inactive; 5 of B
        // active; 6 of A at a version below the form's minimum; 7 a note.
        "INSERT INTO FORMDETAILS (SIFR, STATUS, FORMCLASS, RESOLUTION, TOUCHSCREEN, COMMENT, SRCVERSION, DBSTATUS) VALUES\n"
        "  (1, 2, 1, 1, 0, '', 2, 0), (2, 3, 1, 1, 1, 'Main', 2, 0), (3, 3, 1, 9, 0, 'Two' || char(13) || char(10) || 'lines', 2, 0),\n"
        "  (4, 2, 1, 1, 0, '', 2, 0), (5, 3, 2, 1, 0, '', 0, 0), (6, 2, 1, 1, 0, '', 1, 0), (7, 3, 5, 1, 0, 'Hello', 0, 0);\n"
        "INSERT INTO FORMSCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Day', 1, 2, 0);\n"
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Checks', 3, 0, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, CODE, STATUS, PARENT, OPERATION, DBSTATUS) VALUES\n"
        "  (7, 'Go to', 7, 3, 1, 'GoTo', 0);\n"
        "INSERT INTO FUNCTIONKEYGROUPS (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Keys', 3, 0, 0);\n"
        "INSERT INTO FUNCTIONKEYS (SIFR, NAME, CODE, STATUS, PARENT, FOPERATION, EOPERATION, DBSTATUS) VALUES\n"
        "  (1, 'F1', 1, 2, 1, 0, 0, 0), (2, 'F2', 2, 2, 1, 7, 0, 0), (3, 'F3', 3, 2, 1, 0, 99, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  static T* Item(int32_t refNo, int32_t ident) {
    TReferentCollection* c = FindReferenceByNumber(refNo);
    return c ? dynamic_cast<T*>(c->FindItem(ident)) : nullptr;
  }
  TSelector* Page(int32_t ident) { return Item<TSelector>(28, ident); }
  TFormScheme* Scheme() { return Item<TFormScheme>(31, 1); }
  // The scheme's details, in this order of idents.
  void SetDetails(std::initializer_list<int32_t> idents) {
    TFormSchemeDetails* d = Scheme()->GetDetails();
    d->FreeAll();
    for (int32_t i : idents) d->AddNew(i);
  }
};

TEST_F(SelectorsTest, PagesAreNumberedWithinTheirGroupByOperationAndParameter) {
  Load();
  TSelector* desserts = Page(13);
  ASSERT_NE(desserts, nullptr);
  // Pages 0 and 3 of (7, 1) in the group: the next is 4 (page 14 is in
  // another group).
  desserts->SetGoToOperation(7);
  EXPECT_EQ(desserts->GetParameter(), 0);
  EXPECT_EQ(desserts->FPageNum, 0);  // nobody else has (7, 0)
  desserts->SetRefParameter(1);
  EXPECT_EQ(desserts->GetParameter(), 1);
  EXPECT_EQ(desserts->FPageNum, 4);
  // The same operation again changes nothing.
  desserts->SetGoToOperation(7);
  EXPECT_EQ(desserts->GetParameter(), 1);
  EXPECT_EQ(desserts->FPageNum, 4);
  EXPECT_EQ(desserts->GetForm(), "[Layout]");
  desserts->SetForm("x");
  EXPECT_EQ(desserts->GetForm(), "[Layout]");
}

TEST_F(SelectorsTest, FlagsModelSizesAndTheGroupsType) {
  Load();
  TSelector* drinks = Page(10);
  TSelectorGroup* main = Item<TSelectorGroup>(27, 1);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetSelectorType(), 5);
  // sfForm newly set drops sfDefaultBehavior; DefaultBehavior on drops sfForm.
  drinks->SetFlags(TSelectorFlags{sfDefaultBehavior});
  drinks->SetFlags(TSelectorFlags{sfForm, sfDefaultBehavior});
  EXPECT_TRUE(drinks->GetFormFlag());
  EXPECT_FALSE(drinks->GetDefaultBehavior());
  drinks->SetDefaultBehavior(true);
  EXPECT_FALSE(drinks->GetFormFlag());
  drinks->SetFormFlag(true);
  EXPECT_TRUE(drinks->GetDefaultBehavior());  // the indexed flag alone clears nothing
  drinks->SetFlags(TSelectorFlags{});
  // A page with sfForm must have its group's model size to be activated.
  TSelector* plan = Page(12);
  EXPECT_EQ(ErrorOf([&] { plan->SetStatus(rsActive); }), 0);
  EXPECT_EQ(RaisedText([&] { main->SetFormWidth(1024); }),
            "YNXERR(586):Deactivate Selector Page 'Plan' of Selector 'Main' before changing Model Size.");
  EXPECT_EQ(main->GetFormWidth(), 800);
  plan->SetStatus(rsInactive);
  main->SetFormWidth(-250);
  EXPECT_EQ(main->GetFormWidth(), 250);
  EXPECT_EQ(RaisedText([&] { plan->SetStatus(rsActive); }), "YNXERR(587):Model of the Selector Page 'Plan' is invalid.");
  std::string caption;
  drinks->GetFullCaption(caption);
  std::string user;
  drinks->GetClassUserName(user);
  EXPECT_EQ(caption, user + "\"Main\": Drinks");
}

TEST_F(SelectorsTest, FormInstancesAreNamedByResolutionAndKeepTheirVersions) {
  Load();
  const struct {
    int32_t instance;
    int32_t language;
    const char* name;
  } names[] = {{2, 0, "1024 x 768 TS: Main"}, {1, 0, "1024 x 768"}, {3, 0, "uknown: Two  lines"}, {7, 0, "Hello"}};
  for (const auto& n : names) {
    std::string name;
    Item<TQV7FormDetail>(23, n.instance)->GetLangName(n.language, name);
    EXPECT_EQ(name, n.name) << n.instance;
  }
  EXPECT_EQ(Item<TQV7FormDetail>(23, 7)->GetInfoClass(), TQV7NotesStore::ClassInfo());
  EXPECT_EQ(Item<TQV7FormDetail>(23, 2)->GetInfoClass(), TQV7FormDetail::ClassInfo());
  TQV7FormDetail* old = Item<TQV7FormDetail>(23, 6);
  EXPECT_EQ(RaisedText([&] { old->SetStatus(rsActive); }),
            "YNXERR(581):Form Instance source version 1 is less then required (2).");
  EXPECT_EQ(old->GetStatus(), rsInactive);
  // Active by its status but below the form's version: not active.
  TQV7FormDetail* live = Item<TQV7FormDetail>(23, 2);
  EXPECT_TRUE(live->IsActive());
  live->FSrcVersion = 1;
  EXPECT_FALSE(live->IsActive());
}

TEST_F(SelectorsTest, AFormSchemeCoversEveryRequiredForm) {
  Load();
  // Instances of A: 1 and 4 inactive, 2 and 3 active; 5 covers B.
  const struct {
    std::initializer_list<int32_t> details;
    bool complete;
  } cases[] = {{{2, 4, 5}, false},    {{1, 2, 5}, false}, {{1, 2, 3, 5}, true}, {{2, 3, 4, 5}, false},
               {{2, 5}, true},        {{2}, false},       {{}, false}};
  for (const auto& c : cases) {
    SetDetails(c.details);
    std::vector<TReferentItem*> missing;
    EXPECT_EQ(Scheme()->CoversForms(&missing), c.complete) << c.details.size();
    EXPECT_EQ(Scheme()->CoversForms(nullptr), c.complete) << c.details.size();
  }
  SetDetails({});
  EXPECT_EQ(RaisedText([&] { Scheme()->SetStatus(rsActive); }).rfind("YNXERR(509):Active Form Scheme 'Day' should", 0),
            0u);
  EXPECT_NE(RaisedText([&] { Scheme()->SetStatus(rsActive); }).find("You should configure 2 Forms (A, B) yet."),
            std::string::npos);
  SetDetails({2, 5});
  EXPECT_EQ(ErrorOf([&] { Scheme()->SetStatus(rsActive); }), 0);
  EXPECT_TRUE(Scheme()->IsActive());
  // An instance the active scheme uses stays active.
  EXPECT_EQ(RaisedText([&] { Item<TQV7FormDetail>(23, 2)->SetStatus(rsInactive); }),
            "YNXERR(547):Form Instance '1024 x 768 TS: Main' is used in Form Scheme 'Day' and thus can not be "
            "deactivated.");
  // A detail copies its instance's resolution; without one 4136 is only reported.
  auto* detail = dynamic_cast<TFormSchemeDetail*>(Scheme()->GetDetails()->FindByIdent(2));
  ASSERT_NE(detail, nullptr);
  detail->SetFormTypeID(1);
  EXPECT_EQ(detail->FResolution, 1);
  EXPECT_TRUE(detail->FTouchScreen);
  TFormSchemeDetail lost(42);
  lost.FResolution = 3;
  EXPECT_EQ(ErrorOf([&] { lost.SetFormTypeID(1); }), 0);
  EXPECT_EQ(lost.FResolution, 3);
  EXPECT_EQ(lost.GetFormTypeID(), 1);
}

// A scheme's reference properties: one per terminal form (reads 0) and one
// per selector type, whose value is the selector group of that type the
// scheme links; writing it edits the link, or makes one.
TEST_F(SelectorsTest, AFormSchemeLinksOneSelectorGroupPerSelectorType) {
  Load(
      "INSERT INTO SELECTORTYPES (SIFR, NAME, DBSTATUS) VALUES (5, 'Menus', 0), (6, 'Tables', 0);\n"
      "INSERT INTO SELECTORHIERARHIES (SIFR, NAME, SELECTORTYPE, PARENT, DBSTATUS) VALUES (2, 'Plans', 6, 0, 0);\n"
      "INSERT INTO SELECTORGROUPS (SIFR, NAME, CODE, STATUS, PARENT, FORMWIDTH, FORMHEIGHT, DBSTATUS) VALUES\n"
      "  (3, 'Hall', 3, 3, 2, 100, 100, 0);\n"
      "INSERT INTO FORMSCHEMECHILDS (SIFT, NAME, STATUS, PARENT, LINKSIFR, LINKREFNO, DBSTATUS) VALUES\n"
      "  (1, '', 3, 1, 1, 27, 0), (2, '', 3, 1, 42, 11, 0);\n");
  TFormScheme* scheme = Scheme();
  ASSERT_NE(scheme, nullptr);
  // The forms offered are the terminal ones of a known kind: A, B and D
  // (after the kind's own entry).
  TPropList all;
  GetAllPropInfos(TFormScheme::ClassInfo(), all, false, false, true);
  std::vector<std::string> forms;
  for (const TPropInfo* p : all)
    if (p && p->Name.rfind("FORMS^", 0) == 0) forms.push_back(p->Name);
  EXPECT_EQ(forms, (std::vector<std::string>{"FORMS^0", "FORMS^1", "FORMS^2", "FORMS^4"}));
  const TPropInfo* formA = GetRefPropInfo(scheme, "FORMS^1");
  ASSERT_NE(formA, nullptr);
  EXPECT_EQ(GetOrdProp(scheme, formA), 0);

  const TPropInfo* menus = GetRefPropInfo(scheme, "SELECTORTYPES^5");
  const TPropInfo* tables = GetRefPropInfo(scheme, "SELECTORTYPES^6");
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(GetOrdProp(scheme, menus), 1);
  EXPECT_EQ(GetOrdProp(scheme, tables), 0);
  TReferentCollection* childs = FindReferenceByNumber(149);
  ASSERT_NE(childs, nullptr);
  childs->SetRemoteSource(false);  // writable, as the server holds it
  childs->SetMaxIdent(1000);
  // The link of type 5 now names the other group of that type.
  SetOrdProp(scheme, menus, 2);
  EXPECT_EQ(GetOrdProp(scheme, menus), 2);
  EXPECT_EQ(QueryRefsText("SELECT LINKSIFR FROM FORMSCHEMECHILDS WHERE SIFT = 1"), "2");
  // Type 6 had none: a new link of the scheme.
  SetOrdProp(scheme, tables, 3);
  EXPECT_EQ(GetOrdProp(scheme, tables), 3);
  EXPECT_EQ(QueryRefsText("SELECT COUNT(*) FROM FORMSCHEMECHILDS WHERE PARENT = 1 AND LINKREFNO = 27 AND LINKSIFR = 3 "
                          "AND IFNULL(DBSTATUS, 0) <> -1"),
            "1");
  EXPECT_EQ(GetOrdProp(scheme, menus), 2);
}

// Copying a scheme copies its form instances as stored, without looking
// the instances up again.
TEST_F(SelectorsTest, ACopiedSchemeKeepsItsDetailsAsStored) {
  Load();
  SetDetails({2, 5});
  auto* stored = dynamic_cast<TFormSchemeDetail*>(Scheme()->GetDetails()->FindByIdent(5));
  ASSERT_NE(stored, nullptr);
  stored->FResolution = 7;  // not the instance's own
  stored->FTouchScreen = true;
  TFormScheme copy;
  copy.GetDetails()->AddNew(9);
  copy.Assign(Scheme());
  ASSERT_EQ(copy.GetDetails()->Count(), 2);
  auto* copied = dynamic_cast<TFormSchemeDetail*>(copy.GetDetails()->FindByIdent(5));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->FResolution, 7);
  EXPECT_TRUE(copied->FTouchScreen);
  EXPECT_EQ(copied->GetFormTypeID(), stored->GetFormTypeID());
  EXPECT_EQ(copy.GetDetails()->FindByIdent(9), nullptr);
}

TEST_F(SelectorsTest, FunctionKeysNeedAnExistingOperation) {
  Load();
  const struct {
    int32_t key;
    int32_t error;
  } cases[] = {{1, 5056}, {2, 0}, {3, 5056}};
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { Item<TQV7FunctionKey>(25, c.key)->SetStatus(rsActive); }), c.error) << c.key;
}

TEST_F(SelectorsTest, PresetProtection) {
  Load();
  // Caller level pmNone (0) against the item's preset.
  TSelector* drinks = Page(10);
  EXPECT_EQ(SelectorPresetSet(drinks, TqvPresetMode(0), TqvPresetMode(2)), 0x3D);
  drinks->SetDefaultBehavior(true);
  EXPECT_EQ(SelectorPresetSet(drinks, TqvPresetMode(2), TqvPresetMode(2)), 0x08);
  TSelectorGroup* main = Item<TSelectorGroup>(27, 1);
  EXPECT_EQ(SelectorGroupPresetSet(main, TqvPresetMode(0), TqvPresetMode(2)), 0x7D);
  EXPECT_EQ(SelectorGroupPresetSet(main, TqvPresetMode(2), TqvPresetMode(2)), 0x60);
  EXPECT_EQ(FormPresetSet(Item<TQV7Form>(22, 1), TqvPresetMode(0), TqvPresetMode(0)), 0x75);
}

// A group copied from another on the server side brings its pages; their
// buttons that open pages of the source group open the own copies, and the
// default page is the copy of the source's. A page copied on its own leaves
// such buttons behind.
TEST_F(SelectorsTest, AServerCopyOfAGroupPointsItsPagesAtItsOwnCopies) {
  Load(
      "UPDATE SELECTORGROUPS SET DEFAULTSELECTOR = 11 WHERE SIFR = 1;\n"
      "INSERT INTO SELECTORGROUPS (SIFR, NAME, CODE, STATUS, PARENT, FORMWIDTH, FORMHEIGHT, DBSTATUS) VALUES\n"
      "  (3, 'Copy', 3, 3, 1, 100, 100, 0);\n"
      // Page 10 opens page 11 (kind 7) and shows dish 5 (kind 4); page 11 opens page 10.
      "INSERT INTO SELECTORDETAILS (SIFR, TRADEOBJECT, OBJECTSIFR, SELECTOR, ORDERNUM, FLAGS, DBSTATUS) VALUES\n"
      "  (100, 7, 11, 10, 1, 0, 0), (101, 4, 5, 10, 2, 0, 0), (102, 7, 10, 11, 1, 0, 0);\n");
  auto buttons = [](TReferentItem* page) {
    std::vector<TReferentItem*> children;
    ListClassifierChildren(page, children, FindReferenceByNumber(29));
    std::vector<std::pair<int32_t, int32_t>> kinds;
    for (TReferentItem* c : children)
      if (auto* b = dynamic_cast<TTradeObjReferentItem*>(c)) kinds.emplace_back(int32_t(b->TradeObject), b->ObjectSifr);
    std::sort(kinds.begin(), kinds.end());
    return kinds;
  };
  auto copyOf = [](int32_t group, int32_t source) -> TSelector* {
    TReferentCollection* pages = FindReferenceByNumber(28);
    for (int32_t i = 0; i < pages->Count(); ++i)
      if (auto* s = dynamic_cast<TSelector*>(pages->ItemAt(i));
          s && s->GetLink_SelectorGroup() == group && s->GetSourceIdent() == source)
        return s;
    return nullptr;
  };
  // The copy is made where the tables are the server's own.
  for (int32_t table : {27, 28, 29}) {
    FindReferenceByNumber(table)->SetRemoteSource(false);
    FindReferenceByNumber(table)->SetMaxIdent(1000);  // idents made here, not by a server
  }
  TSelectorGroup* main = Item<TSelectorGroup>(27, 1);
  TSelectorGroup* copy = Item<TSelectorGroup>(27, 3);
  ASSERT_NE(copy, nullptr);
  copy->SetAssignChildsOnServer(true);
  copy->AssignFromServer(main, 0, false, "CASH1");
  TSelector* drinks = copyOf(3, 10);
  TSelector* wines = copyOf(3, 11);
  ASSERT_NE(drinks, nullptr);
  ASSERT_NE(wines, nullptr);
  EXPECT_NE(copyOf(3, 12), nullptr);
  EXPECT_EQ(buttons(drinks), (std::vector<std::pair<int32_t, int32_t>>{{4, 5}, {7, wines->GetIdent()}}));
  EXPECT_EQ(buttons(wines), (std::vector<std::pair<int32_t, int32_t>>{{7, drinks->GetIdent()}}));
  EXPECT_EQ(copy->FDefaultSelector, wines->GetIdent());
  // The source group is as it was, and no page stays marked.
  EXPECT_EQ(buttons(Page(10)), (std::vector<std::pair<int32_t, int32_t>>{{4, 5}, {7, 11}}));
  EXPECT_EQ(main->FDefaultSelector, 11);
  EXPECT_FALSE(Page(10)->FAssignedWithGroup);

  TSelector* elsewhere = Page(14);
  elsewhere->SetAssignChildsOnServer(true);
  elsewhere->AssignFromServer(Page(10), 0, false, "CASH1");
  EXPECT_EQ(buttons(elsewhere), (std::vector<std::pair<int32_t, int32_t>>{{4, 5}}));
}

// Selector types end at ident 255; form instances are made as plain
// instances or as notes, a new note scaling to large screens in resolution 2.
TEST_F(SelectorsTest, SelectorTypeIdentsAndTheKindsOfFormInstances) {
  Load();
  TReferentCollection* types = FindReferenceByNumber(83);
  ASSERT_NE(types, nullptr);
  EXPECT_TRUE(types->IdentInRange(255));
  EXPECT_FALSE(types->IdentInRange(256));
  EXPECT_EQ(TQV7FormDetails::GetItemClasses(),
            (std::vector<TClass>{TQV7FormDetail::ClassInfo(), TQV7NotesStore::ClassInfo()}));
  TReferentCollection* instances = FindReferenceByNumber(23);
  ASSERT_NE(instances, nullptr);
  EXPECT_NE(dynamic_cast<TClassifier*>(instances), nullptr);
  instances->SetRemoteSource(false);  // writable, as the server holds it
  instances->SetMaxIdent(1000);
  auto* note = dynamic_cast<TQV7NotesStore*>(instances->CreateNewItem(0, TQV7NotesStore::ClassInfo()));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->GetScaleToLarge());
  EXPECT_EQ(int32_t(note->FResolution), 2);
  note->Cancel();
}

class KeyboardsTest : public SelectorsTest {
 protected:
  void LoadKeyboards() {
    Load(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Harbour', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'Main', 1, 3, 1, 'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, 'Till', 1, 3, 1, 'TILL', 1, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Ann', 17, 3, 0);\n"
        "INSERT INTO KBDTYPES (SIFR, NAME, MODULENAME, MODULEIDENT, DBSTATUS) VALUES\n"
        "  (1, 'POS', 'Keymimic.dll', 4, 0), (2, 'Other', 'Keymimic.dll', 5, 0);\n"
        // Layout 3 is inactive; 4 belongs to the other type.
        "INSERT INTO KBDLAYOUTS (SIFR, NAME, CODE, STATUS, KBDTYPE, FLAGS, DBSTATUS) VALUES\n"
        "  (3, 'Old', 3, 2, 1, 3, 0), (5, 'Main', 5, 3, 1, 3, 0), (6, 'Ann', 6, 3, 1, 3, 0), (4, 'X', 4, 3, 2, 3, 0);\n"
        "INSERT INTO KBDLAYOUTKEYS (KBDLAYOUT, KEYIDENT, TRADEOBJECT, OBJECTSIFR, MAINCHAR, ALTCHAR, FLAGS, DBSTATUS)\n"
        "  VALUES (5, 2, 1, 8, 65, 97, 48, 0), (5, 1, 1, 9, 32, 32, 0, 0);\n"
        // The default chooses Main, an employee condition Ann's layout.
        "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_EMPLOYEE,\n"
        "  DBSTATUS) VALUES (1, 6, 1, 5, 10, 0, 0, 0), (2, 6, 1, 6, 20, 4, 5, 0);\n");
    SetCurrentStation(FindStationByNetName("TILL", 0));
  }
  void TearDown() override {
    SetCurrentStation(nullptr);
    SelectorsTest::TearDown();
  }
};

TEST_F(KeyboardsTest, TheStationFindsItsKeyboardTypeLayoutsAndKeys) {
  LoadKeyboards();
  EXPECT_EQ(CatalogueKeyboardType("KEYMIMIC.DLL", 4), 1);
  EXPECT_EQ(CatalogueKeyboardType("Keymimic.dll", 5), 2);
  EXPECT_EQ(CatalogueKeyboardType("Keymimic.dll", 6), std::nullopt);
  EXPECT_EQ(CatalogueActiveLayoutCount(1), 2);
  EXPECT_EQ(CatalogueFirstLayout(1), 5);
  const struct {
    const char* code;
    std::optional<int> layout;
  } cases[] = {{"", 5}, {"17", 6}, {"18", 5}, {"x", 5}};
  for (const auto& c : cases) EXPECT_EQ(CatalogueDefaultLayout(1, c.code), c.layout) << c.code;
  EXPECT_EQ(CatalogueDefaultLayout(2, ""), std::nullopt);
  const std::vector<TCatKbdKey> keys = CatalogueLayoutKeys(5);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Ident, 1);
  EXPECT_EQ(keys[1].Ident, 2);
  EXPECT_EQ(keys[1].ObjectSifr, 8);
  EXPECT_EQ(keys[1].MainChar, 65);
  EXPECT_EQ(keys[1].Flags, 48);
  EXPECT_TRUE(CatalogueLayoutKeys(99).empty());
}

// Copying a layout copies its keys, each with its objects, characters and
// flags; the copy's own keys go.
TEST_F(KeyboardsTest, ACopiedLayoutHasTheSameKeys) {
  LoadKeyboards();
  TKbdLayout* main = Item<TKbdLayout>(30, 5);
  ASSERT_NE(main, nullptr);
  main->GetKeys()->KeyAt(0)->SetAltTradeObject(3);
  main->GetKeys()->KeyAt(0)->FAltObjectSifr = 11;
  TKbdLayout copy;
  copy.GetKeys()->AddNew(40);
  copy.Assign(main);
  ASSERT_EQ(copy.GetKeys()->Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TKbdLayoutKey* from = main->GetKeys()->KeyAt(i);
    TKbdLayoutKey* to = copy.GetKeys()->KeyAt(i);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->GetIdent(), from->GetIdent());
    EXPECT_EQ(to->GetTradeObject(), from->GetTradeObject());
    EXPECT_EQ(to->FObjectSifr, from->FObjectSifr);
    EXPECT_EQ(to->GetAltTradeObject(), from->GetAltTradeObject());
    EXPECT_EQ(to->FAltObjectSifr, from->FAltObjectSifr);
    EXPECT_EQ(to->GetMainChar(), from->GetMainChar());
    EXPECT_EQ(to->GetAltChar(), from->GetAltChar());
    EXPECT_EQ(to->FFlags, from->FFlags);
  }
  EXPECT_EQ(copy.GetKeys()->KeyAt(1)->FObjectSifr, 8);
  EXPECT_EQ(copy.GetKeys()->KeyAt(0)->FAltObjectSifr, 11);
}

TEST_F(KeyboardsTest, KeysAndNewLayouts) {
  LoadKeyboards();
  TKbdLayout* main = Item<TKbdLayout>(30, 5);
  TKbdLayoutKey* key = main->GetKeys()->KeyAt(1);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(main->GetKeys()->KeyAt(2), nullptr);
  EXPECT_EQ(main->GetKeys()->KeyAt(-1), nullptr);
  key->SetMainChar(9);
  EXPECT_EQ(key->GetMainChar(), 32);
  key->SetAltChar(66);
  EXPECT_EQ(key->GetAltChar(), 66);
  key->SetTradeObject(1);  // the same kind keeps the object
  EXPECT_EQ(key->FObjectSifr, 8);
  key->SetTradeObject(2);
  EXPECT_EQ(key->FObjectSifr, 0);
  key->SetAltTradeObject(3);  // no kind before: the object stays
  key->FAltObjectSifr = 4;
  key->SetAltTradeObject(5);
  EXPECT_EQ(key->FAltObjectSifr, 0);
  TKbdLayout fresh;
  EXPECT_TRUE(fresh.GetUseMainChars());
  EXPECT_TRUE(fresh.GetUseAltChars());
  EXPECT_FALSE(fresh.GetUseBackColor());
  // The default of the usage conditions is not deactivated.
  EXPECT_EQ(ErrorOf([&] { main->SetStatus(rsInactive); }), 552);
}

}  // namespace
}  // namespace qv::cattest
