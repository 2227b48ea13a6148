// The suitability handlers over a loaded catalogue and a station's cash
// state: the common item check with its reasons, the rights through category
// chains, the employee and the station, the failure record, purchase orders
// and the factory's registration.
#include "calc/rules/suithandlers.h"

#include <gtest/gtest.h>

#include <functional>

#include "calc/rules/suitorder.h"
#include "catalogue/menuitems.h"
#include "orders/dishes.h"
#include "orders/cashstate_fixture.h"
#include "platform/clock.h"

namespace qv {
namespace {
namespace suithandlers_test {

using rulestest::TPurchaseOrder;

// Station 1 holds rights 1 to 7; the waiter's role rights 1 to 3. Category
// "Bar" needs right 5, its child "Wine" none; "Closed" is inactive.
// Dishes: 1 active, 2 drafted, 3 deleted, 4 inactive, 5 under "Closed",
// 6 needs right 2, 7 right 5 (role lacks it), 8 right 9 (station lacks
// it), 9 in "Wine" (its parent "Bar" needs right 5). The restaurant's trade
// group "Soups only" takes in dish 1 alone.
class SuitHandlerTest : public cattest::CashStateCatalogueTest {
 protected:
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DEPOTRA4TRADEGROUP, DBSTATUS) VALUES\n"
        "  (1, 'R1', 12, 3, 2, 0);\n"
        "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, ANCESTOR, DBSTATUS) VALUES (2, 'Soups only', 2, 3, 0, 0);\n"
        "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
        "  (1, 2, 0, 4, 1, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, DBSTATUS) VALUES\n"
        "  (10, 'Waiter', 10, 3, 1, X'0E', 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Walter', 5, 3, 0),\n"
        "  (9001, 'System', 9001, 3, 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 0, 0), (2, 'Closed', 2, 2, 0, 0, 0), (3, 'Bar', 3, 3, 0, 5, 0),\n"
        "  (4, 'Wine', 4, 3, 3, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 1, 0, 0), (2, 'Draft', 2, 1, 1, 0, 0), (3, 'Gone', 3, 0, 1, 0, 0),\n"
        "  (4, 'Resting', 4, 2, 1, 0, 0), (5, 'Orphan', 5, 3, 2, 0, 0), (6, 'Steak', 6, 3, 1, 2, 0),\n"
        "  (7, 'Lobster', 7, 3, 1, 5, 0), (8, 'Caviar', 8, 3, 1, 9, 0), (9, 'Merlot', 9, 3, 4, 0, 0);\n"
        // Sold from noon to 18:00 of day 46000, and from day 46001 on.
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, SALESTERMS_FLAG, SALESTERMS_STARTSALE,\n"
        "  SALESTERMS_STOPSALE, DBSTATUS) VALUES (10, 'Lunch', 10, 3, 1, 3, 46000.5, 46000.75, 0),\n"
        "  (11, 'Tomorrow', 11, 3, 1, 1, 46001, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    State->SetEmployeeID(5);
  }
  void TearDown() override {
    DoneSuitHandlerModule();
    CashStateCatalogueTest::TearDown();
  }
  static TReferentItem* Dish(int32_t ident) { return FindReferentItem(10, ident, false); }
  static int32_t CodeOf(ISuitHandler& h) { return rulestest::FailureCode(h); }
  static std::string TextOf(ISuitHandler& h) { return rulestest::FailureText(h); }
  TCashState* State = nullptr;
};

TEST_F(SuitHandlerTest, TheCommonCheckRefusesInactiveItemsWithTheirStatusAsReason) {
  TSuitHandler handler(State, nullptr, {});
  EXPECT_FALSE(handler.CanUseItem(nullptr));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_EQ(TextOf(handler), "");
  struct TCase {
    int32_t Dish;
    const char* Reason;
  } cases[] = {{2, "Drafted"}, {3, "Deleted"}, {4, "Inactive"}, {5, "Parent is not active"}};
  for (const TCase& c : cases) {
    ASSERT_NE(Dish(c.Dish), nullptr) << c.Dish;
    EXPECT_FALSE(handler.CanUseItem(Dish(c.Dish))) << c.Dish;
    EXPECT_EQ(CodeOf(handler), 2303) << c.Dish;
    EXPECT_EQ(TextOf(handler), c.Reason) << c.Dish;
  }
  // A passing check clears the failure of the one before.
  EXPECT_TRUE(handler.CanUseItem(Dish(1)));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_EQ(TextOf(handler), "");
}

TEST_F(SuitHandlerTest, RightsComeFromTheCategoryChainTheRoleAndTheStation) {
  TSuitHandler handler(State, nullptr, {});
  struct TCase {
    int32_t Employee, Dish;
    bool Allowed;
    int32_t Code;
  } cases[] = {
      {5, 6, true, 0},        // right 2: role and station hold it
      {5, 7, false, 3149},    // right 5: the role lacks it
      {5, 8, false, 3149},    // right 9: the role lacks it first
      {5, 9, false, 3149},    // the parent category needs right 5
      {9001, 7, true, 0},     // the system employee skips the role
      {9001, 8, false, 3406}, // but not the station
  };
  for (const TCase& c : cases) {
    State->SetEmployeeID(c.Employee);
    EXPECT_EQ(handler.CanUseItem(Dish(c.Dish)), c.Allowed) << c.Employee << "/" << c.Dish;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Employee << "/" << c.Dish;
  }
  State->SetEmployeeID(5);
  EXPECT_FALSE(handler.CanUseItem(Dish(9)));
  EXPECT_EQ(TextOf(handler), "Parent has no right \"5\"");
  EXPECT_FALSE(handler.CanUseItem(Dish(7)));
  EXPECT_EQ(TextOf(handler), "No right \"5\"");
  handler.SetCheckRights(false);
  EXPECT_TRUE(handler.CanUseItem(Dish(7)));
  EXPECT_TRUE(handler.CanUseItem(Dish(9)));
}

TEST_F(SuitHandlerTest, TheFailureRecordFormatsAndRaisesItsCodedError) {
  TSuitHandler handler(State, nullptr, {});
  handler.RaiseLastError();  // nothing failed: nothing to raise
  State->SetEmployeeID(9001);
  ASSERT_FALSE(handler.CanUseItem(Dish(8)));
  // Without a reason the message is the formatted error.
  EXPECT_EQ(TextOf(handler), "Station has not have right \"9\"");
  TArrayOfConst args;
  handler.GetErrorArgs(args);
  EXPECT_EQ(args.size(), 1u);
  try {
    handler.RaiseLastError();
    ADD_FAILURE() << "no error raised";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3406);
    EXPECT_NE(std::string(e.what()).find("Station has not have right \"9\""), std::string::npos) << e.what();
  }
  // A raised message is kept as it stands, per cent signs and all.
  handler.SetFailureFromException(ProcessErrorException(77, "100% %s broken"));
  EXPECT_EQ(CodeOf(handler), 77);
  EXPECT_NE(TextOf(handler).find("100% %s broken"), std::string::npos) << TextOf(handler);
}

TEST_F(SuitHandlerTest, ChecksWithNothingToJudgeAllowAndClearTheFailureBefore) {
  TSuitHandler handler(State, nullptr, {});
  ISuitHandler& h = handler;
  const std::function<bool()> rules[] = {
      [&] { return h.CanChangeOrderProps(nullptr); },
      [&] { return h.CanCreateReceipt(); },
      [&] { return h.CanCloseReceipt(nullptr); },
  };
  for (size_t i = 0; i < std::size(rules); ++i) {
    ASSERT_FALSE(h.CanUseItem(Dish(2)));
    EXPECT_TRUE(rules[i]()) << i;
    EXPECT_EQ(CodeOf(handler), 0) << i;
    EXPECT_EQ(TextOf(handler), "") << i;
  }
}

TEST_F(SuitHandlerTest, AStoredErrorKeepsItsFormatAndArguments) {
  TSuitHandler handler(State, nullptr, {});
  // The views live as long as the statement: the storage copies them.
  auto storage =
      std::make_shared<tVarRecsStorage>(4711, "Item \"%s\" is gone", TOpenArray(VarRecViews({"Soup"})), 0);
  handler.SetFailureFromException(ProcessErrorException(4711, storage, "Item \"Soup\" is gone"));
  EXPECT_EQ(CodeOf(handler), 4711);
  EXPECT_EQ(TextOf(handler), "Item \"Soup\" is gone");
  TArrayOfConst args;
  handler.GetErrorArgs(args);
  EXPECT_EQ(args.size(), 1u);
}

TEST_F(SuitHandlerTest, AnOrderLineMustSuitItsItemAndTheRestaurantsTradeGroup) {
  TSuitHandler handler(State, nullptr, {});
  auto line = [](int32_t dish) {
    return std::unique_ptr<TCheckItem>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), dish));
  };
  EXPECT_FALSE(handler.CanUseCheckItem(nullptr));
  EXPECT_EQ(handler.GetErrorItem(), nullptr);
  std::unique_ptr<TCheckItem> soup = line(1), draft = line(2), steak = line(6);
  EXPECT_TRUE(handler.CanUseCheckItem(soup.get()));
  EXPECT_EQ(CodeOf(handler), 0);
  // The item's own check, then the restaurant's trade group; each failure
  // keeps a copy of the line, not the line.
  struct TCase {
    TCheckItem* Line;
    int32_t Code;
  } const cases[] = {{draft.get(), 2303}, {steak.get(), 3147}};
  for (const TCase& c : cases) {
    EXPECT_FALSE(handler.CanUseCheckItem(c.Line)) << c.Line->Sifr;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Line->Sifr;
    auto* kept = dynamic_cast<TDish*>(handler.GetErrorItem());
    ASSERT_NE(kept, nullptr) << c.Line->Sifr;
    EXPECT_NE(kept, c.Line);
    EXPECT_EQ(kept->Sifr, c.Line->Sifr);
  }
  EXPECT_FALSE(TextOf(handler).empty());
  // Raised, the failure names the line's item; the copy goes with it.
  try {
    handler.RaiseLastError();
    ADD_FAILURE() << "no error raised";
  } catch (const ECheckItemError& e) {
    EXPECT_EQ(e.ErrorCode, 3147);
    ASSERT_NE(e.Details, nullptr);
    EXPECT_EQ(e.Details->Sifr, 6);
    EXPECT_EQ(e.Details->RefID, 10);
    EXPECT_NE(std::string(e.what()).find("Soups only"), std::string::npos) << e.what();
  }
  EXPECT_EQ(handler.GetErrorItem(), nullptr);
  // A passing check forgets the copy of the failure before.
  EXPECT_FALSE(handler.CanUseCheckItem(draft.get()));
  EXPECT_TRUE(handler.CanUseCheckItem(soup.get()));
  EXPECT_EQ(handler.GetErrorItem(), nullptr);
}

TEST_F(SuitHandlerTest, PurchaseOrdersJudgeOnlyDeletionAndTakeNoDishesWhenReturned) {
  TPurchaseOrder purchase(true, false), returned(true, true);
  TSuitHandlerFactory factory;
  std::shared_ptr<ISuitHandler> handler = factory.CreateSuitHandler(State, &purchase, {}, 0);
  ASSERT_NE(dynamic_cast<TPurchaseSuitHandler*>(handler.get()), nullptr);
  EXPECT_TRUE(handler->CanUseItem(Dish(4)));   // inactive
  EXPECT_TRUE(handler->CanUseItem(Dish(7)));   // rights do not count
  EXPECT_FALSE(handler->CanUseItem(Dish(3)));  // deleted
  EXPECT_EQ(TextOf(*handler), "Deleted");
  EXPECT_FALSE(handler->CanUseItem(nullptr));
  EXPECT_TRUE(handler->CanAddMenuItem(Dish(1), 1000));
  EXPECT_TRUE(handler->CheckDishRest(Dish(1), 5000, 1000000));
  handler = factory.CreateSuitHandler(State, &returned, {}, 0);
  EXPECT_FALSE(handler->CanAddMenuItem(Dish(1), 1000));
  EXPECT_EQ(CodeOf(*handler), 3460);
  EXPECT_EQ(TextOf(*handler), "Return order: can not add dishes");
  // Orders that buy nothing, and no order, get the common check.
  TPurchaseOrder sale(false, false);
  handler = factory.CreateSuitHandler(State, &sale, {}, 0);
  EXPECT_EQ(dynamic_cast<TPurchaseSuitHandler*>(handler.get()), nullptr);
  EXPECT_FALSE(handler->CanUseItem(Dish(4)));
}

TEST_F(SuitHandlerTest, TheModuleRegistersTheFactoryAndTheResetForgetsTheStartOfWork) {
  EXPECT_NE(InitSuitHandlerModule(), "");
  std::shared_ptr<ISuitHandler> handler;
  CreateSuitHandler(State, nullptr, {}, handler);
  ASSERT_NE(dynamic_cast<TSuitHandler*>(handler.get()), nullptr);
  // The cash state's own use check now asks the handler.
  EXPECT_FALSE(State->CanUseItem(Dish(2), true, true));
  EXPECT_TRUE(State->CanUseItem(Dish(1), true, true));
  SetStartOfWorkChecked(true);
  ResetSuitHandlers();
  EXPECT_FALSE(StartOfWorkChecked());
  DoneSuitHandlerModule();
  CreateSuitHandler(State, nullptr, {}, handler);
  EXPECT_EQ(handler, nullptr);
}

TEST_F(SuitHandlerTest, SalePeriodsFollowTheServiceTime) {
  platform::TScopedManualClock clock(1000000, 46000.25);  // 6:00
  TSuitHandler handler(State, nullptr, {});
  struct TCase {
    double Now;
    bool Lunch, Tomorrow;
  } cases[] = {{46000.25, false, false}, {46000.5, true, false}, {46000.75, false, false}, {46001.0, false, true}};
  for (const TCase& c : cases) {
    clock.Advance(int64_t((c.Now - clock.Now()) * 86400000.0 + 0.5));
    EXPECT_EQ(handler.CanUseItem(Dish(10)), c.Lunch) << c.Now;
    EXPECT_EQ(handler.CanUseItem(Dish(11)), c.Tomorrow) << c.Now;
    if (!c.Tomorrow) {
      EXPECT_EQ(CodeOf(handler), 3148) << c.Now;
      EXPECT_EQ(TextOf(handler), "Period of sale") << c.Now;
    }
  }
  handler.SetCheckSalePeriod(false);
  EXPECT_TRUE(handler.CanUseItem(Dish(10)));
}

TEST(SuitInclusionTexts, EveryInclusionCodeHasItsText) {
  const char* texts[] = {"Invalid object", "By Inheritance", "", "", "Excluded", "", "Excluded Inherently", "", "",
                         "Parent Excluded", "Parent Excluded Inherently"};
  for (int32_t code = 0; code < 11; ++code) EXPECT_EQ(InclusionText(code), texts[code]) << code;
  EXPECT_EQ(InclusionText(-1), "");
  EXPECT_EQ(InclusionText(11), "");
}

}  // namespace suithandlers_test
}  // namespace
}  // namespace qv
