// Halls, tables and serving positions loaded from a reference database made
// from the generated script: table codes and names, activation, rated
// devices, the hall plans' activity, layout size and images, the table
// attributes and the notifier that keeps the plans' layout items in step.
#include "catalogue/halls.h"

#include "base/object/streams.h"
#include "catalogue/employees.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"
#include "refs/model/refblobs.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

class HallsTest : public CatalogueTest {
 protected:
  void Load(int32_t currentRestaurant = 1, const std::string& extra = "") {
    SetCurrentRestaurantSource([currentRestaurant] { return currentRestaurant; });
    ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
        "  (1, 'North', 1, 3, 0), (2, 'Common', 2, 3, 0), (5, 'South', 5, 3, 0);\n"
        "INSERT INTO SERVINGPOSITIONS (SIFR, NAME, CODE, STATUS, RESTAURANT, VISUALTYPE_BCOLOR, DBSTATUS) VALUES\n"
        "  (1, 'Floor', 1, 3, 1, 255, 0), (2, 'Closed terrace', 2, 2, 1, 255, 0);\n"
        "INSERT INTO TABLEGROUPS (SIFR, NAME, CODE, STATUS, DEPARTCODE, DBSTATUS) VALUES (1, 'Room', 1, 3, 7, 0);\n"
        "INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, SERVINGPOSITION, DFM, ORDIMG04, ORDIMG24, DBSTATUS)\n"
        "  VALUES (1, 'Hall', 1, 3, 1, 1, CAST('object F: TForm' || char(10) || ' Width = 640' || char(10) ||\n"
        "  ' Height = 480' || char(10) || 'end' AS BLOB), X'48D20004', X'48', 0),\n"
        "  (2, 'Bar', 2, 3, 1, 0, NULL, NULL, NULL, 0), (3, 'South hall', 3, 3, 5, 0, NULL, NULL, NULL, 0),\n"
        "  (4, 'Shared', 4, 3, 2, 0, NULL, NULL, NULL, 0);\n"
        "INSERT INTO TABLEATTRIBUTES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
        "  (1, 'Window', 1, 3, 0), (2, 'Old', 2, 2, 0);\n"
        "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, TABLEGROUP, SERVINGPOSITION, MAXGUESTS, DBSTATUS) VALUES\n"
        "  (1, 'A1', 1, 3, 1, 1, 1, 4, 0), (2, 'a2', 2, 3, 1, 1, 0, 2, 0), (3, 'B1', 1, 3, 2, 0, 0, 2, 0),\n"
        "  (4, 'S1', 1, 3, 3, 0, 0, 2, 0), (5, 'T5', 5, 3, 1, 0, 2, 2, 0);\n"
        "INSERT INTO TABLEATTRIBUTESASSIGNS (TABLESIFR, ATTRIBUTE, DBSTATUS) VALUES (1, 1, 0);\n"
        "INSERT INTO HALLPLANITEMS (HALLPLAN, \"TABLE\", \"LEFT\", TOP, IMAGEINDEX, TEXT, TEXTALIGN, SYNCHRONIZED,\n"
        "  DBSTATUS) VALUES (1, 1, 10, 20, 41, 'A1', 4, 1, 0), (1, 2, 30, 20, 41, 'a2', 4, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    for (int32_t n : {54, 55, 56, 59}) FindReferenceByNumber(n)->SetRemoteSource(false);
    FindReferenceByNumber(55)->SetMaxIdent(1000);  // idents made here, not by a server
  }
  void TearDown() override {
    SetCurrentRestaurantSource(nullptr);
    CatalogueTest::TearDown();
  }
  static Tqv7Table* Table(int32_t ident) { return dynamic_cast<Tqv7Table*>(FindReferenceByNumber(55)->FindItem(ident)); }
  static THallPlan* Plan(int32_t ident) { return dynamic_cast<THallPlan*>(FindReferenceByNumber(56)->FindItem(ident)); }
  // A new table in hall, posted (activated first when asked); nil when that
  // failed (its code in Error). Writing a code fills an empty name and writing
  // a name fills a zero code, so the one given as 0 or empty goes first.
  Tqv7Table* NewTable(int32_t hall, const std::string& name, int32_t code, bool activate = true) {
    auto* t = dynamic_cast<Tqv7Table*>(FindReferenceByNumber(55)->CreateNewItem(0));
    t->SetLink_Hall(TLinkToHallPlan(hall));
    if (code == 0) {
      t->SetCode(code);
      t->SetName(name);
    } else {
      t->SetName(name);
      t->SetCode(code);
    }
    t->SetMaxGuests(2);
    Error = ErrorOf([&] {
      if (activate) t->SetStatus(rsActive);
      t->Post();
    });
    if (Error == 0) return t;
    t->Cancel();
    return nullptr;
  }
  int32_t Error = 0;
};

TEST_F(HallsTest, LoadedFloorAndItsParents) {
  Load();
  Tqv7Table* a1 = Table(1);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->RestaurantIdent(), 1);
  EXPECT_EQ(a1->GetMainParentIdent(), 1);  // the hall plan
  EXPECT_EQ(a1->ServingPositionIdent(), 1);
  EXPECT_EQ(Table(3)->ServingPositionIdent(), 0);  // neither the table nor its plan has one
  EXPECT_EQ(a1->GetMaxGuests(), 4);
  EXPECT_EQ(Plan(1)->GetItems()->Count(), 2);
  EXPECT_EQ(Plan(1)->GetItems()->Find(1)->GetText(), "A1");
  auto* group = dynamic_cast<TTableGroup*>(FindReferenceByNumber(54)->FindItem(1));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetDepartCode(), 7);
  // A live group refuses a department out of 0..99 and keeps its value.
  EXPECT_EQ(ErrorOf([&] { group->SetDepartCode(100); }), 5069);
  EXPECT_EQ(group->GetDepartCode(), 7);
  // Plain field rules.
  Tqv7Table blank;
  EXPECT_EQ(blank.GetVisualType_Image(), 41);
  EXPECT_TRUE(blank.GetShutDownOnLimitExceeded());
  EXPECT_TRUE(blank.GetAllowReservation());
  blank.SetAllowReservation(false);
  EXPECT_TRUE(blank.FDeviceFlags.Contains(rdfNoReservationAllowed));
  blank.SetMaxGuests(-3);
  EXPECT_EQ(blank.GetMaxGuests(), 0);
  EXPECT_EQ(PresetRestrictionsOf(PresetRuleOf(THallPlan::ClassInfo()), Plan(1), pmNone, pmYNX), 0x04);
}

TEST_F(HallsTest, CodesAndNamesOfTables) {
  Load();
  // A table named 12 without code takes 12; one with code 7 and no name is named 7.
  Tqv7Table* twelve = NewTable(2, "12", 0);
  ASSERT_NE(twelve, nullptr) << Error;
  EXPECT_EQ(twelve->GetItemCode(), 12);
  Tqv7Table* seven = NewTable(2, "", 7);
  ASSERT_NE(seven, nullptr) << Error;
  EXPECT_EQ(seven->GetItemName(), "7");
  // Names are cut to 10 characters.
  seven->Edit();
  seven->SetName("Table by the window");
  EXPECT_EQ(seven->GetItemName(), "Table by t");
  seven->Cancel();

  struct {
    const char* what;
    int32_t hall;
    std::string name;
    int32_t code;
    int32_t error;
  } cases[] = {
      {"code 0 with a name that is no number", 2, "Bar seat", 0, 491},
      {"a code another active table of the hall has", 1, "Z9", 2, 462},
      {"that code in another hall", 2, "Z9", 2, 0},
      {"a name of the restaurant in another case, other hall", 2, "a1", 9, 530},
      {"that name in another restaurant", 3, "a1", 9, 0},
  };
  for (const auto& c : cases) {
    NewTable(c.hall, c.name, c.code);
    EXPECT_EQ(Error, c.error) << c.what;
  }
  // Activating a draft whose name an active table of the restaurant holds.
  Tqv7Table* draft = NewTable(2, "b9", 8, false);
  ASSERT_NE(draft, nullptr) << Error;
  draft->Edit();
  draft->SetStatus(rsInactive);
  draft->SetName("A2");  // not active: not checked
  draft->Post();
  const std::string taken = "(530):Table with name 'A2' already exists. Enter another name.";
  EXPECT_NE(RaisedText([&] { draft->ValidateActivation(); }).find(taken), std::string::npos);
  draft->Edit();
  draft->SetStatus(rsActive);
  EXPECT_NE(RaisedText([&] { draft->SetName("a2"); }).find(taken), std::string::npos);
  draft->Cancel();
}

TEST_F(HallsTest, ActivationAndRatedDevices) {
  Load();
  Tqv7Table* t = Table(2);
  // A plain table without places is only logged.
  t->SetMaxGuests(0);
  EXPECT_EQ(ErrorOf([&] { t->ValidateActivation(); }), 0);
  // A rated device needs its tariff.
  t->FHallPlanItemKind = pikRated;
  EXPECT_EQ(ErrorOf([&] { t->ValidateActivation(); }), 5092);
  t->FTariff = TLinkToQV7MenuItemTarif(30);
  EXPECT_EQ(ErrorOf([&] { t->ValidateActivation(); }), 0);
  // Rated devices are edited under right 91.
  auto* tables = FindReferenceByNumber(55);
  EXPECT_EQ(tables->GetRightFor(0, t), kRatedDeviceRight);
  EXPECT_NE(tables->GetRightFor(0, Table(1)), kRatedDeviceRight);
  // Two rated devices of one restaurant on the same rater and lane.
  t->Edit();
  t->FLogDevice = 3;
  t->FLane = 1;
  t->Post();
  Tqv7Table* other = Table(5);
  other->Edit();
  other->FHallPlanItemKind = pikRated;
  other->FTariff = TLinkToQV7MenuItemTarif(30);
  other->FLogDevice = 3;
  other->FLane = 1;
  EXPECT_EQ(ErrorOf([&] { other->Post(); }), 4121);
  other->Cancel();
  // The same rater and lane in another restaurant.
  Tqv7Table* south = Table(4);
  south->Edit();
  south->FHallPlanItemKind = pikRated;
  south->FTariff = TLinkToQV7MenuItemTarif(30);
  south->FLogDevice = 3;
  south->FLane = 1;
  EXPECT_EQ(ErrorOf([&] { south->Post(); }), 0);
  EXPECT_EQ(south->GetSecondaryOrderKeyOf(0).size(), 12u);
}

TEST_F(HallsTest, ActivityFollowsTheCurrentRestaurantAndTheServingPosition) {
  Load(3);
  // Plans of restaurant 5 and 1 while the current one is 3; restaurant 2's everywhere.
  EXPECT_FALSE(Plan(3)->IsActive());
  EXPECT_FALSE(Plan(1)->IsActive());
  EXPECT_TRUE(Plan(4)->IsActive());
  SetCurrentRestaurantSource([] { return 5; });
  EXPECT_TRUE(Plan(3)->IsActive());
  EXPECT_TRUE(Table(4)->IsActive());
  // Without parameter 10 a table does not follow its serving position.
  SetCurrentRestaurantSource([] { return 1; });
  EXPECT_TRUE(Table(5)->IsActive());
}

TEST_F(HallsTest, WithParameterTenATableFollowsItsServingPosition) {
  Load(1, "INSERT INTO PARAMETERS (SIFR, NAME, PARTYPE, SHORTVALUE, DBSTATUS) VALUES (10, 'Tables follow', 0, 1, 0);\n");
  EXPECT_FALSE(Table(5)->IsActive());  // its terrace is inactive
  EXPECT_TRUE(Table(1)->IsActive());
  EXPECT_TRUE(Table(3)->IsActive());  // no serving position to follow
}

TEST_F(HallsTest, LayoutSizeFromTheLayoutText) {
  struct {
    const char* text;
    int32_t width, height;
  } cases[] = {
      {"object F: TForm\n  Width = 800\n  Height = 600\nend\n", 800, 600},
      // Nested objects: the block of the last object before the first end.
      {"object F: TForm\r\n  Width = 800\r\n  object P: TPanel\r\n    Width = 300\r\n    Height = 2 00\r\n  end\r\n"
       "  Height = 600\r\nend\r\n",
       300, 200},
      {"object F: TForm\n  Width = wide\n  Height = 50\nend\n", -1, 50},  // not a number: the old width
      {"object F: TForm\n  Width = 800\n", -1, -1},                       // no end
      {"  Width = 800\nend\n", -1, -1},                                    // no object
  };
  for (const auto& c : cases) {
    int32_t w = -1, h = -1;
    ReadLayoutSize(c.text, w, h);
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(h, c.height) << c.text;
  }
}

TEST_F(HallsTest, PlanSizeIsReadAtMostOnceAMinuteAndImagesUnpacked) {
  platform::TScopedManualClock clock;
  Load();
  THallPlan* plan = Plan(1);
  EXPECT_EQ(plan->GetPlanWidth(), 640);
  EXPECT_EQ(plan->GetPlanHeight(), 480);
  ExecRefs("UPDATE HALLPLANS SET DFM = CAST('object F: TForm' || char(10) || 'Width = 1024' || char(10) || 'end' AS BLOB)"
           " WHERE SIFR = 1;\n");
  clock.Advance(59999);
  EXPECT_EQ(plan->GetPlanWidth(), 640);
  clock.Advance(1);
  EXPECT_EQ(plan->GetPlanWidth(), 1024);
  EXPECT_EQ(plan->GetPlanHeight(), 480);
  // The images are kept packed and written unpacked; a damaged one is
  // reported and writes nothing. The layout text is written as it is.
  TMemoryStream image;
  WriteBlobToStream(plan, "ORDIMG04", image);
  ASSERT_EQ(image.Size(), 2);  // "Hi", packed in the database
  EXPECT_EQ(std::string(static_cast<const char*>(image.Memory()), 2), "Hi");
  TMemoryStream damaged;
  WriteBlobToStream(plan, "ORDIMG24", damaged);
  EXPECT_EQ(damaged.Size(), 0);
  TMemoryStream layout;
  WriteBlobToStream(plan, "DFM", layout);
  EXPECT_GT(layout.Size(), 20);
}

TEST_F(HallsTest, TableAttributesAsReferenceProperty) {
  Load();
  Tqv7Table* a1 = Table(1);
  EXPECT_TRUE(a1->HasAttribute(1));
  TPropList props;
  GetAllPropInfos(a1->ClassType(), props, false, false, true);
  const TPropInfo* window = nullptr;
  for (const TPropInfo* p : props) {
    if (p->Name.rfind("TABLEATTRIBUTES^2", 0) == 0) ADD_FAILURE() << "an inactive attribute is offered";
    if (p->Name.rfind("TABLEATTRIBUTES^1", 0) == 0) window = p;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetOrdProp(a1, window), 1);
  Tqv7Table* a2 = Table(2);
  a2->Edit();
  SetOrdProp(a2, window, 1);
  a2->Post();
  a1->Edit();
  SetOrdProp(a1, window, 0);
  a1->Post();
  EXPECT_EQ(QueryRefsText("SELECT COUNT(*) FROM TABLEATTRIBUTESASSIGNS WHERE TABLESIFR = 2 AND ATTRIBUTE = 1"), "1");
  EXPECT_EQ(QueryRefsText("SELECT COUNT(*) FROM TABLEATTRIBUTESASSIGNS WHERE TABLESIFR = 1 AND "
                          "IFNULL(DBSTATUS, 0) <> -1"),
            "0");
  // Copying a table takes everything but its name and code.
  Tqv7Table copy;
  copy.SetName("Q");
  copy.SetCode(77);
  copy.Assign(a2);
  EXPECT_EQ(copy.GetItemName(), "Q");
  EXPECT_EQ(copy.GetItemCode(), 77);
  EXPECT_TRUE(copy.HasAttribute(1));
  EXPECT_EQ(copy.GetMaxGuests(), 2);
}

TEST_F(HallsTest, TheNotifierKeepsTheLayoutItemsInStep) {
  Load();
  THallPlanNotifier* notifier = HallPlanNotifier();
  ASSERT_NE(notifier, nullptr);
  EXPECT_EQ(notifier->HallPlans(), FindReferenceByNumber(56));
  EXPECT_TRUE(notifier->Ready());
  // A synchronised layout item follows its table's name and style; one not
  // synchronised keeps its own; nothing is kept without a listener.
  Tqv7Table* a1 = Table(1);
  a1->Edit();
  a1->SetName("Window");
  a1->VisualType_Flags = bsPictureLeft;
  a1->Post();
  THallPlanItem* item = Plan(1)->GetItems()->Find(1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetText(), "Window");
  EXPECT_EQ(item->FTextAlign, htaRight);
  // The item takes the table's image and colour, and its text goes where
  // the button's picture leaves room.
  const std::pair<TButtonStyle, THallItemTextAlign> styles[] = {
      {bsPictureTop, htaBottom}, {bsPictureRight, htaLeft}, {bsPictureBottom, htaTop}, {bsPictureCenter, htaCenter}};
  for (auto [style, align] : styles) {
    a1->Edit();
    a1->VisualType_Flags = style;
    a1->VisualType_TextColor = 0x123456 + int32_t(style);
    a1->SetVisualType_Image(7 + int32_t(style));
    a1->Post();
    EXPECT_EQ(item->FTextAlign, align) << int(style);
    EXPECT_EQ(item->FTextColor, 0x123456 + int32_t(style));
    EXPECT_EQ(item->FImageIndex, 7 + int32_t(style));
  }
  Tqv7Table* a2 = Table(2);
  a2->Edit();
  a2->SetName("Corner");
  a2->Post();
  EXPECT_EQ(Plan(1)->GetItems()->Find(2)->GetText(), "a2");
  EXPECT_EQ(notifier->QueuedCount(), 0u);

  // With a listener the records are delivered; a failing listener does not
  // stop the next one; a deleted table leaves the plan.
  std::vector<std::pair<int32_t, int32_t>> heard;  // (kind, change)
  int32_t failing = notifier->AddListener([](const THallPlanChange&) { throw std::runtime_error("listener"); });
  int32_t id = notifier->AddListener([&](const THallPlanChange& c) { heard.emplace_back(c.Kind, c.Change); });
  a1->Edit();
  a1->SetStatus(rsDeleted);
  a1->Post();
  EXPECT_EQ(Plan(1)->GetItems()->Find(1), nullptr);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), std::make_pair(int32_t(hckTable), int32_t(nDeleted)));
  EXPECT_EQ(notifier->QueuedCount(), 0u);
  auto* floor = dynamic_cast<TServingPosition*>(FindReferenceByNumber(59)->FindItem(1));
  heard.clear();
  floor->Edit();
  floor->VisualType_BColor = 0xFF00;
  floor->Post();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, hckServingPosition);
  notifier->RemoveListener(failing);
  notifier->RemoveListener(id);
}

TEST(HallPlanNotifierQueue, RecordsWaitOnlyForListenersAndAreCapped) {
  THallPlanNotifier notifier;
  THallPlanChange change;
  change.Kind = hckHallPlan;
  notifier.Queue(change);
  EXPECT_EQ(notifier.QueuedCount(), 0u);
  int32_t id = notifier.AddListener([](const THallPlanChange&) {});
  for (size_t i = 0; i < THallPlanNotifier::kMaxQueued + 5; ++i) notifier.Queue(change);
  EXPECT_EQ(notifier.QueuedCount(), THallPlanNotifier::kMaxQueued);
  notifier.Deliver();
  EXPECT_EQ(notifier.QueuedCount(), 0u);
  notifier.RemoveListener(id);
}

}  // namespace
}  // namespace qv::cattest
