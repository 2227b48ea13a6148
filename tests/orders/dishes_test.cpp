// Dishes and the lines under them in an order container: quantities after
// voids, the links between combo, components, charge lines and tare dishes
// resolved from their UNIs, validation and editing rules, and the
// sub-item lists' ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/netstream/comprw.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/order_fixture.h"
#include "refs/values/qv7init.h"

namespace qv::ordertest {
namespace {

constexpr int64_t kOne = 1000;  // quantity 1.000

class DishesTest : public OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitDishClasses();
    Session = Order.AddSession();
  }
  TDish* AddDish(TQuantity quantity = TQuantity(kOne)) {
    auto* dish = static_cast<TDish*>(Session->Dishes()->Add(new TDish));
    dish->SetSession(Session);
    dish->AssignNewUNI();
    dish->SetSrcQuantity(quantity);
    return dish;
  }
  template <class T>
  T* AddSub(TDishSubItemList* list) {
    auto* item = static_cast<T*>(list->Add(new T));
    item->SetSession(Session);
    item->AssignNewUNI();
    return item;
  }
  TVoidItem* AddVoid(TDish* dish, int64_t quantity) {
    auto* v = AddSub<TVoidItem>(dish->GetVoids());
    v->Quantity = TQuantity(quantity);
    return v;
  }
  TTestSessions Order;
  TTestSession* Session = nullptr;
};

TEST_F(DishesTest, QuantityIsTheEnteredOneLessTheVoidsAndVolumeCanBeFixed) {
  TDish* dish = AddDish(TQuantity(3 * kOne));
  AddVoid(dish, kOne);
  AddVoid(dish, kOne);
  dish->RecalcQuantity();
  EXPECT_EQ(dish->GetQuantity().value, kOne);
  // The setter applies the voids too.
  dish->SetSrcQuantity(TQuantity(5 * kOne));
  EXPECT_EQ(dish->GetQuantity().value, 3 * kOne);
  dish->SetQuantitySign(-1);
  dish->RecalcQuantity();
  EXPECT_EQ(dish->GetQuantity().value, -3 * kOne);

  // Without a menu item the volume follows as 0; a fixed volume stays.
  dish->SetVolume(700);
  dish->RecalcQuantity();
  EXPECT_EQ(dish->GetVolume(), 0);
  dish->SetVolume(700);
  dish->SetFlag(dfVolumeFixed, true);
  dish->RecalcQuantity();
  EXPECT_EQ(dish->GetVolume(), 700);

  // A void reads its dish; without one it answers the defaults.
  TVoidItem lone;
  EXPECT_EQ(lone.GetQntFormat(), 3);
  EXPECT_EQ(lone.GetSessionUNI(), 0);
  EXPECT_EQ(static_cast<TVoidItem*>(dish->GetVoids()->GetItem(0))->GetSessionUNI(), Session->GetUNI());
}

TEST_F(DishesTest, PublishedViewsReadFlagsStatesTheOrderAndTheFiscalBounds) {
  TOrder order;
  order.TableID = 44;
  Order.Order = &order;
  TDish* dish = AddDish();
  EXPECT_EQ(dish->GetPropValue("PrevTableID", -1), 44);
  dish->SetPrevTableID(7);
  EXPECT_EQ(dish->GetPropValue("PrevTableID", -1), 7);
  EXPECT_EQ(dish->GetPropValue("ModiDeferred", -1), dish->GetPropValue("ModiNeeded", -2));
  // The kitchen state by its display name.
  InitQv7Enums();
  dish->KDSState = kdsReady;
  EXPECT_EQ(dish->GetKdsStateName(), "Ready");

  struct {
    const char* name;
    TDishFlag flag;
  } views[] = {{"WasJoined", dfWasJoined},
               {"IsDefComp", dfIsDefComp},
               {"FixedPrice", dfFixedPrice},
               {"IsCocktail", dfCocktail},
               {"IsTareDish", dfIsTareDish}};
  for (auto& v : views) {
    dish->Flags = TDishFlags{v.flag};
    EXPECT_EQ(dish->GetPropValue(v.name, -1), 1) << v.name;
    dish->Flags = TDishFlags{};
    EXPECT_EQ(dish->GetPropValue(v.name, -1), 0) << v.name;
  }
  dish->KDSState = kdsReady;
  EXPECT_EQ(dish->GetPropValue("KdsReady", -1), 1);
  EXPECT_EQ(dish->GetPropValue("KdsSent", -1), 0);
  dish->KDSState = kdsRemoved;
  EXPECT_EQ(dish->GetPropValue("KDSRemoved", -1), 1);

  // Price setter: the fiscal lower bound always, the upper one when set.
  dish->FiscalMinPrice = TMoney(500);
  dish->SetPrice(TMoney(100));
  EXPECT_EQ(dish->GetPrice().value, 500);
  dish->SetPrice(TMoney(90000));
  EXPECT_EQ(dish->GetPrice().value, 90000);
  dish->FiscalMaxPrice = TMoney(2000);
  dish->SetPrice(TMoney(90000));
  EXPECT_EQ(dish->GetPrice().value, 2000);
  // The hand price writes only while it is on.
  dish->SetUserPrice(TMoney(1500));
  EXPECT_EQ(dish->GetUserPrice().value, 0);
  dish->IsUserPrice = true;
  dish->SetUserPrice(TMoney(1500));
  EXPECT_EQ(dish->GetPrice().value, 1500);
}

TEST_F(DishesTest, AChargeDishIsNeverValidatedAndAChargeLineNeedsItsDish) {
  TDish* plain = AddDish();
  plain->Sifr = 999999;  // no menu item behind it
  EXPECT_NE(ErrorOf([&] { plain->Validate(nullptr, true); }), 0);
  TDish* charge = AddDish();
  charge->Sifr = 999999;
  charge->ChargeUNI = 77;
  EXPECT_EQ(ErrorOf([&] { charge->Validate(nullptr, true); }), 0);
  charge->Sifr = 0;

  TDish* owner = AddDish();
  auto* line = AddSub<tChargeLine>(owner->GetDiscounts());
  EXPECT_TRUE(line->GetIsCharge());
  EXPECT_FALSE(line->IsEditable());
  line->ChargeDishUNI = charge->GetUNI();
  EXPECT_EQ(line->FindChargeDish(), charge);
  EXPECT_TRUE(line->IsEditable());
  charge->SetState(disClosed, true);
  EXPECT_FALSE(line->IsEditable());

  EXPECT_EQ(TDiscountItem::ClassForRecord([](const std::string& n) { return n == "IsCharge" ? 1 : 0; }),
            tChargeLine::ClassInfo());
  EXPECT_EQ(TDiscountItem::ClassForRecord([](const std::string&) { return 0; }), TDiscountItem::ClassInfo());
}

TEST_F(DishesTest, DiscountPercentAndEditingRules) {
  TDiscountItem d;
  d.CalcAmount = TMoney(1500);
  d.DiscountBase = TMoney(20000);
  EXPECT_EQ(d.GetCalcPercent().value, 750);
  d.DiscountBase = TMoney(0);
  EXPECT_EQ(d.GetCalcPercent().value, 0);

  // Fully voided dishes cannot be edited.
  TDish* dish = AddDish();
  EXPECT_TRUE(dish->IsEditable());
  // Validating an editable dish with a seat opens the seat of the visit.
  TVisit visit;
  visit.GetSeatsClosed()->Include(2);
  visit.GetSeatsClosed()->Include(3);
  Order.VisitObject = &visit;
  dish->Seat = 2;
  dish->Validate(nullptr, true);
  EXPECT_FALSE(visit.GetSeatsClosed()->Contains(2));
  EXPECT_TRUE(visit.GetSeatsClosed()->Contains(3));
  Order.VisitObject = nullptr;
  AddVoid(dish, kOne);
  dish->RecalcQuantity();
  EXPECT_FALSE(dish->IsEditable());

  // A discount keeps the session it was given in.
  auto* disc = AddSub<TDiscountItem>(dish->GetDiscounts());
  EXPECT_EQ(disc->GetSessionUNI(), Session->GetUNI());
  disc->SetSessionUNI(12);
  EXPECT_EQ(disc->GetPropValue("SessionUNI", 0), 12);
}

TEST_F(DishesTest, SubItemListsBelongToTheirDish) {
  TDish* dish = AddDish();
  dish->SetModified(false);
  auto* modi = AddSub<TModiItem>(dish->GetModifiers());
  EXPECT_TRUE(dish->GetModified());
  EXPECT_EQ(modi->GetDish(), dish);
  EXPECT_EQ(modi->OwnerUNI, dish->GetUNI());
  EXPECT_EQ(modi->GetPropValue("DishUNI", 0), dish->GetUNI());
  modi->SrcModiCnt = 2;
  dish->Pieces = TQuantity(1500);
  EXPECT_EQ(modi->GetPieces().value, 3000);
  EXPECT_EQ(modi->GetQuantity(), dish->GetQuantity());
  EXPECT_NE(modi->GetOfdMarkingData(), modi->GetHonestSignData());
  EXPECT_TRUE(modi->GetItemName(0).empty());

  // Only dish sub-items belong in the lists.
  EXPECT_THROW(dish->GetModifiers()->Add(new TDish), EAssertionFailed);
  EXPECT_EQ(dish->GetModifiers()->GetCount(), 1);

  // A void made in another session moves there with the dish.
  TTestSession* other = Order.AddSession();
  auto* v = AddVoid(dish, 0);
  v->VoidSessionUNI = other->GetUNI();
  dish->GetVoids()->SetOwner(&Order);
  EXPECT_EQ(v->GetSessionObj(), other);
  EXPECT_EQ(modi->GetSessionObj(), Session);
  EXPECT_EQ(v->GetPropValue("SessionUNI", -1), Session->GetUNI());
  // The fixture's container frees its later sessions first.
  v->SetSession(Session);
}

// Two void sizes, a tare dish and a combo with one component, written and
// read back as one order: every link resolves from its UNI.
TEST_F(DishesTest, AnOrderReadFromItsNetStringResolvesEveryLink) {
  TDish* combo = AddDish(TQuantity(kOne));
  auto* comboModi = AddSub<TModiItem>(combo->GetModifiers());
  comboModi->SrcModiCnt = 1;
  TDish* comp = AddDish(TQuantity(2 * kOne));
  comp->ComboDishUNI = combo->GetUNI();
  comp->ComboModiUNI = comboModi->GetUNI();
  comboModi->ComboDishUNI = comp->GetUNI();
  TDish* tare = AddDish(TQuantity(0));
  tare->SetFlag(dfIsTareDish, true);
  TDish* main = AddDish(TQuantity(4 * kOne));
  main->TareDishUNI = tare->GetUNI();
  AddVoid(main, kOne);
  auto* line = AddSub<tChargeLine>(main->GetDiscounts());
  TDish* charge = AddDish();
  charge->ChargeUNI = line->GetUNI();
  line->ChargeDishUNI = charge->GetUNI();
  AddSub<TConsumItem>(main->GetConsumators());

  std::string text = ObjectToNetString(&Order);
  TTestSessions copy;
  copy.LoadFromText(text);
  copy.SetOwner(&copy);
  for (int32_t i = 0; i < copy.GetCount(); ++i) static_cast<TTestSession*>(copy.GetItem(i))->Dishes()->SetOwner(&copy);
  auto find = [&](int32_t uni) { return static_cast<TDish*>(FindOrderLine(&copy, uni, TDish::ClassInfo())); };
  TDish* combo2 = find(combo->GetUNI());
  TDish* comp2 = find(comp->GetUNI());
  TDish* main2 = find(main->GetUNI());
  ASSERT_TRUE(combo2 && comp2 && main2);
  EXPECT_EQ(comp2->GetComboDish(), combo2);
  ASSERT_NE(comp2->GetComboModi(), nullptr);
  EXPECT_EQ(comp2->GetComboModi()->GetUNI(), comboModi->GetUNI());
  EXPECT_EQ(combo2->GetComboItems()->GetCount(), 1);
  EXPECT_TRUE(combo2->GetIsCombo());
  EXPECT_FALSE(combo2->IsEditable());
  // The combo counts its component's quantity per modifier count.
  EXPECT_EQ(combo2->GetQuantity().value, 2 * kOne);
  ASSERT_NE(main2->GetTareDish(), nullptr);
  EXPECT_EQ(main2->GetTareDish()->GetUNI(), tare->GetUNI());
  EXPECT_EQ(main2->GetQuantity().value, 3 * kOne);
  // The tare dish follows the dish it is tied to.
  EXPECT_EQ(main2->GetTareDish()->GetSrcQuantity().value, 4 * kOne);
  TDish* charge2 = find(charge->GetUNI());
  ASSERT_NE(charge2->GetChargeLine(), nullptr);
  EXPECT_EQ(charge2->GetChargeLine()->GetUNI(), line->GetUNI());
  EXPECT_EQ(main2->GetDiscounts()->GetSubItem(0)->GetDish(), main2);
  EXPECT_EQ(main2->GetConsumators()->GetCount(), 1);

  // A destroyed combo leaves its component with no combo and no modifier.
  static_cast<TTestSession*>(copy.GetItem(0))->Dishes()->Remove(combo2);
  EXPECT_EQ(comp2->GetComboDish(), nullptr);
  EXPECT_EQ(comp2->GetComboModi(), nullptr);
}

TEST_F(DishesTest, SeatRequiredFindingsForTareAndFixedPriceDishes) {
  TDish* dish = AddDish();
  EXPECT_EQ(ErrorOf([&] { dish->CheckSeatForSeatCalculation(); }), 0);
  dish->SetFlag(dfIsTareDish, true);
  EXPECT_EQ(ErrorOf([&] { dish->CheckSeatForSeatCalculation(); }), 7080);
  dish->SetFlag(dfIsTareDish, false);
  dish->FiscalMinPrice = dish->FiscalMaxPrice = TMoney(1000);
  EXPECT_EQ(ErrorOf([&] { dish->CheckSeatForSeatCalculation(); }), 7079);
  SetMarkingModifierTest([](TDish*) { return true; });
  EXPECT_EQ(ErrorOf([&] { dish->CheckSeatForSeatCalculation(); }), 7055);
  SetMarkingModifierTest(nullptr);
}

}  // namespace
}  // namespace qv::ordertest
