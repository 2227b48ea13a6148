/*
 * Gives tests small dish, discount and payment lines whose answers come from plain public fields,
 * so a test sets up a case by assigning them. The fixture registers the classes, then ties each
 * one to the name of the property that links it to its parent, and drops those ties after the
 * test. Sessions and lines are then built through the lists that hold them.
 */
#pragma once
// Lines of the check-item family that stand in for dishes, discounts and
// payments in an order's sessions, registered as the session's line classes.
#include <gtest/gtest.h>

#include <string>

#include "orders/order_fixture.h"
#include "orders/sessions.h"

namespace qv::ordertest {

class TLineDish : public TCheckItem, public ISessionLine {
  QV_CLASS_INLINE(TLineDish, TCheckItem)
 public:
  // The base class gets a pointer to the member list, so the modifiers are reachable as a sublist
  // of the dish.
  TLineDish() { SubLists().push_back(&FModifiers); }
  ~TLineDish() override { FModifiers.Clear(); }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "SessionDishes"; }
  };
  TCheckItemList* Modifiers() { return &FModifiers; }
  bool IsDish() const override { return true; }
  TKDSDishState GetKDSState() const override { return Kds; }
  int64_t GetDishQuantity() const override { return Quantity; }
  int32_t GetKDSIdent() const override { return KDSIdent; }
  int32_t GetMenuCookTime() const override { return CookTime; }
  void SetDishNotPrinted(bool v) override { DishNotPrinted = v; }
  // A dish with zero quantity or in the deleted state needs no service; a negative quantity still
  // counts.
  bool NeedsService() const override { return Quantity != 0 && GetState() != disDeleted; }
  int64_t Quantity = 0;
  int32_t KDSIdent = 0;
  int32_t CookTime = 0;
  int32_t SessionUNI = 0;
  TKDSDishState Kds = kdsNone;
  bool DishNotPrinted = true;
  std::string Comment;

 private:
  // DishNotPrinted and CookTime are not listed here, so they are plain fields and not properties.
  QV_PROPERTIES {
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(KDSIdent, KDSIdent, KDSIdent);
    QV_PROP(Kds, Kds, Kds);
    QV_PROP(SessionUNI, SessionUNI, SessionUNI);
    QV_PROP(Comment, Comment, Comment);
    QV_PROP_RO(Modifiers, Modifiers);
  }
  TCheckItemList FModifiers;
};

class TLineDiscount : public TCheckItem {
  QV_CLASS_INLINE(TLineDiscount, TCheckItem)
 public:
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "Discounts"; }
  };
  int64_t Amount = 0;

 private:
  QV_PROPERTIES { QV_PROP(Amount, Amount, Amount); }
};

class TLinePay : public TCheckItem, public ISessionLine {
  QV_CLASS_INLINE(TLinePay, TCheckItem)
 public:
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "PayLines"; }
  };
  // False by default; a test sets Prepay to get a payment that keeps its own state.
  bool KeepsOwnState() const override { return Prepay; }
  int64_t Amount = 0;
  bool Prepay = false;

 private:
  QV_PROPERTIES {
    QV_PROP(Amount, Amount, Amount);
    QV_PROP(Prepay, Prepay, Prepay);
  }
};

// The order sessions with the stand-in lines as the session's line classes.
class SessionTest : public OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrderSessions();
    RegisterClasses({TLineDish::ClassInfo(), TLineDiscount::ClassInfo(), TLinePay::ClassInfo()});
    RegisterSessionLineClass(TLineDish::ClassInfo(), "SessionUNI");
    RegisterSessionLineClass(TLineDiscount::ClassInfo(), "OwnerUNI");
    RegisterSessionLineClass(TLinePay::ClassInfo(), "SessionUNI");
  }
  void TearDown() override {
    // Must name the same classes as SetUp, or a registration would carry over into the next test.
    for (TClass c : {TLineDish::ClassInfo(), TLineDiscount::ClassInfo(), TLinePay::ClassInfo()})
      UnregisterSessionLineClass(c);
  }
  static TOrderSession* AddSession(TOrderSessions& sessions) {
    return static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  }
  // The line joins the session's list before its session is set; a dish is the default, and
  // AddLine<TLinePay>(session) adds a payment.
  template <class T = TLineDish>
  static T* AddLine(TOrderSession* session) {
    auto* line = static_cast<T*>(session->GetLines()->Add(new T));
    line->SetSession(session);
    return line;
  }
};

}  // namespace qv::ordertest
