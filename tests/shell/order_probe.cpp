// Order lines on the demo catalogue as the program loaded it: a dish's
// name, code and the roles of its creator and author come from the demo
// reference database; validation names the failing line and its
// reference item.
#include "order_probe.h"

#include "orders/order_fixture.h"
#include "orders/sessions.h"
#include "orders/modelinit.h"
#include "refs/model/refmanager.h"

namespace qv::probe {
namespace {

class TMenuDish : public ordertest::TTestDish {
  QV_CLASS_INLINE(TMenuDish, ordertest::TTestDish)
 public:
  int32_t GetRefColNum() const override { return 10; }
};

// A cash state whose employee holds no rights.
class TNoRightsState : public ICashStateIntf {
 public:
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  int32_t GetTradeGroupIdent() override { return 0; }
  int32_t GetEmployeeID() override { return Employee; }
  void SetEmployeeID(int32_t id) override { Employee = id; }
  int64_t GetCurrentOrderKey() override { return 0; }
  void SetCurrentOrder(int32_t, int32_t) override {}
  int32_t GetRestaurantIdent() override { return 1; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return {}; }
  void SetCurrentSession(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return false; }
  bool GetParamBool(int32_t) override { return false; }
  int64_t GetParamValue(int32_t) override { return 0; }
  int32_t Employee = 0;
};

}  // namespace

void CheckOrderLinesOnTheDemoCatalogue() {
  ordertest::RegisterOrderTestClasses();
  ordertest::TTestSessions order;
  ordertest::TTestSession* session = order.AddSession();
  auto* soup = static_cast<TMenuDish*>(session->Dishes()->Add(new TMenuDish));
  soup->Sifr = 1;
  soup->SetSession(session);
  EXPECT_EQ(soup->GetName(), "Tomato soup");
  EXPECT_EQ(soup->GetCode(), 101);
  EXPECT_EQ(soup->GetPropValue("Code", 0), 101);
  EXPECT_EQ(soup->GetRefItem(), FindReferenceByNumber(10)->FindItem(1));
  EXPECT_EQ(session->Dishes()->IndexOfRefItem(FindReferenceByNumber(10)->FindItem(1)), 0);
  soup->SetCreator(2);  // Walter, a waiter
  soup->SetAuthor(1);   // Maria, the manager
  EXPECT_EQ(soup->iCreatorRole, 2);
  EXPECT_EQ(soup->iAuthorRole, 1);
  soup->SetAuthor(99);  // unknown: no role
  EXPECT_EQ(soup->iAuthorRole, 0);
  EXPECT_NO_THROW(soup->Validate(nullptr, true));
  // The dish moves on to another item: the cache follows Sifr.
  soup->Sifr = 2;
  EXPECT_EQ(soup->GetName(), "Onion soup");

  struct TCase {
    int32_t Sifr, TradeGroup, Code;
  } cases[] = {{3, 0, 2303}, {2, 1, 3147}, {2, 2, 0}};
  for (const TCase& c : cases) {
    session->iTradeGroup = c.TradeGroup;
    soup->Sifr = c.Sifr;
    try {
      session->Dishes()->ValidateItems(nullptr, true);
      EXPECT_EQ(c.Code, 0) << c.Sifr;
    } catch (const ECheckItemError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code) << e.Message();
      ASSERT_NE(e.Details, nullptr);
      EXPECT_EQ(e.Details->UNI, soup->GetUNI());
      EXPECT_EQ(e.Details->RefID, 10);
      EXPECT_EQ(e.Details->Sifr, c.Sifr);
      auto* causes = Supports<IXmlErrorStackOwner>(e.Details.get());
      ASSERT_NE(causes, nullptr);
      EXPECT_NE(causes->GetXmlErrorStack(), nullptr);
      EXPECT_EQ(e.Details->GetText()->Mes, e.ErrorCode == 2303 ? "%s \"%s\" is not active"
                                                               : "Item \"%s\" is not included in trade group \"%s\".");
      if (c.Code == 2303) {
        EXPECT_NE(e.Message().find("Caesar salad"), std::string::npos) << e.Message();
      }
      if (c.Code == 3147) {
        EXPECT_NE(e.Message().find("All day"), std::string::npos) << e.Message();
      }
    }
  }
  // Rights are asked only of the employee who created the line.
  session->iTradeGroup = 0;
  soup->Sifr = 2;
  TNoRightsState noRights;
  noRights.Employee = 1;
  EXPECT_NO_THROW(soup->Validate(&noRights, false));
  noRights.Employee = 2;
  try {
    soup->Validate(&noRights, false);
    ADD_FAILURE() << "no rights check";
  } catch (const ECheckItemError& e) {
    EXPECT_EQ(e.ErrorCode, 3149);
    EXPECT_NE(e.Message().find("Onion soup"), std::string::npos) << e.Message();
  }
  // Nothing of a closed line or an inverted order is checked.
  session->iTradeGroup = 0;
  soup->Sifr = 3;
  soup->ForceState(disClosed, false);
  EXPECT_NO_THROW(soup->Validate(nullptr, true));
  soup->ForceState(disOpened, false);
  order.Inverted = true;
  EXPECT_NO_THROW(soup->Validate(nullptr, true));
}

void CheckOrderSessionsOnTheDemoCatalogue() {
  InitOrderModelRefs();
  // The order model's start makes dishes and session discounts the stored
  // lines of a session, each with the column that names its session.
  const auto& stored = SessionLineClasses();
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored[0].Class, FindClass("TDish"));
  EXPECT_EQ(stored[0].KeyName, "SessionUNI");
  EXPECT_EQ(stored[1].Class, FindClass("TDiscountItem"));
  EXPECT_EQ(stored[1].KeyName, "OwnerUNI");
  ordertest::RegisterOrderTestClasses();
  RegisterClasses({TMenuDish::ClassInfo()});
  std::unique_ptr<TObject> made(FindClass("TOrderSessions")->Create());
  auto* sessions = dynamic_cast<TOrderSessions*>(made.get());
  ASSERT_NE(sessions, nullptr);
  auto* session = static_cast<TOrderSession*>(sessions->Add(dynamic_cast<TDrawItem*>(FindClass("TOrderSession")->Create())));
  EXPECT_LT(session->GetUNI(), 0);
  session->iTradeGroup = 1;
  std::string name;
  session->GetTradeGroup()->GetNameWithFallback(0, name);
  EXPECT_EQ(name, "All day");
  session->iKurs = 2;
  EXPECT_EQ(session->GetKurs(), "Main course");
  EXPECT_NE(session->GetKursItem(), nullptr);
  session->iKurs = 77;
  EXPECT_EQ(session->GetKursItem(), nullptr);
  session->iTradeGroup = 77;
  EXPECT_THROW(session->GetTradeGroup(), ProcessErrorException);

  // The content goes out as text and comes back into the same classes.
  session->iTradeGroup = 0;
  auto* soup = static_cast<TMenuDish*>(session->GetLines()->Add(new TMenuDish));
  soup->Sifr = 3;  // deactivated in this catalogue
  soup->SetSession(session);
  TOrderSessions copy;
  copy.LoadFromText(ObjectToNetString(sessions));
  ASSERT_EQ(copy.GetLineCount(), 1);
  TCheckItem* line = copy.GetLine(0);
  EXPECT_EQ(line->ClassName(), soup->ClassName());
  EXPECT_EQ(line->GetUNI(), soup->GetUNI());
  EXPECT_EQ(line->GetSessionObj(), copy.GetSession(0));
  try {
    copy.GetSession(0)->Validate(nullptr, true);
    ADD_FAILURE() << "the deactivated dish passed";
  } catch (const ECheckItemError& e) {
    EXPECT_EQ(e.ErrorCode, 2303);
    EXPECT_EQ(e.Details->UNI, soup->GetUNI());
  }
  // A printed session's lines are not checked.
  copy.GetSession(0)->PrintFlag = pfPrinted;
  copy.RestoreStates();
  EXPECT_NO_THROW(copy.GetSession(0)->Validate(nullptr, true));
}

}  // namespace qv::probe
