/*
 * Gives order tests a small in-memory model to build on: a container of sessions, sessions with
 * dishes, and dishes with modifiers. The container supplies the order and visit identity, and a
 * session reaches it through the pointer set in AttachToOwner. Adding goes top down, since a dish
 * is created by its session, which then makes itself the dish's session. The test base registers
 * the classes before each test body, and its helpers turn a thrown error into a comparable number.
 */
#pragma once
// Small order-model classes over the roots: a dish with a list of
// modifiers, a modifier, a session and the container of sessions, as the
// later classes build them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "orders/check.h"

namespace qv::ordertest {

class TTestModiItem : public TCheckItem {
  QV_CLASS_INLINE(TTestModiItem, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  int32_t Weight = 0;

 private:
  QV_PROPERTIES { QV_PROP(Weight, Weight, Weight); }
};

class TTestDish : public TCheckItem {
  QV_CLASS_INLINE(TTestDish, TCheckItem)
 public:
  // The sublist entry is a pointer to a member, so it stays valid as long as the dish does. The
  // ident constructor delegates here and so registers the list too.
  TTestDish() { SubLists().push_back(&FModifiers); }
  explicit TTestDish(int32_t ident) : TTestDish() { FIdent = ident; }
  // Runs before members and base are destroyed, so the modifiers go while the dish is still whole.
  ~TTestDish() override { FModifiers.Clear(); }
  TCheckItemList* Modifiers() { return &FModifiers; }
  int64_t Quantity = 0;
  TDateTime OpenTime;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "SessionDishes"; }
  };

 private:
  QV_PROPERTIES {
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(OpenTime, OpenTime, OpenTime);
    QV_PROP_RO(Modifiers, Modifiers);
  }
  TCheckItemList FModifiers;
};

class TTestSessions;

class TTestSession : public TOrderSessionBase {
  QV_CLASS_INLINE(TTestSession, TOrderSessionBase)
 public:
  TTestSession() = default;
  explicit TTestSession(int32_t ident) : TTestSession() { FIdent = ident; }
  ~TTestSession() override { FDishes.Clear(); }
  TOrderSessionsBase* GetSessions() const override { return Container; }
  int32_t GetOrderIdent() const override;
  TPrintFlag GetPrintFlag() const override { return PrintFlag; }
  int32_t GetTradeGroupIdent() const override { return iTradeGroup; }
  void AttachToOwner(TObject* owner) override;
  TCheckItemList* Dishes() { return &FDishes; }
  // A line of this session: its session is set (and it is numbered).
  TTestDish* AddDish(int32_t sifr = 0);
  // Borrowed, never deleted here. Null until the session is attached to a sessions container.
  TOrderSessionsBase* Container = nullptr;
  TPrintFlag PrintFlag = pfNo;
  int32_t iTradeGroup = 0;

 private:
  QV_PROPERTIES { QV_PROP_RO(Dishes, Dishes); }
  TCheckItemList FDishes;
};

class TTestSessions : public TOrderSessionsBase {
  QV_CLASS_INLINE(TTestSessions, TOrderSessionsBase)
 public:
  TTestSessions() = default;
  explicit TTestSessions(int32_t) {}
  ~TTestSessions() override { Clear(); }
  int32_t GetOrderIdent() const override { return OrderIdent; }
  int32_t GetVisitIdent() const override { return Visit; }
  TObject* GetOrderObject() const override { return Order; }
  TObject* GetVisitObject() const override { return VisitObject; }
  bool IsOrderInverted() const override { return Inverted; }
  // The lines of another container, attached to this one.
  void Assign(TPersistent* source) override {
    TOrderSessionsBase::Assign(source);
    SetOwner(this);
  }
  TTestSession* AddSession() {
    auto* s = static_cast<TTestSession*>(Add(new TTestSession));
    s->AssignNewUNI();
    return s;
  }
  // Non-zero, so an attached session (5) can be told from a detached one, whose GetOrderIdent
  // answers 0.
  int32_t OrderIdent = 5;
  int32_t Visit = 9;
  TObject* Order = nullptr;
  TObject* VisitObject = nullptr;
  bool Inverted = false;
};

inline int32_t TTestSession::GetOrderIdent() const { return Container ? Container->GetOrderIdent() : 0; }

inline void TTestSession::AttachToOwner(TObject* owner) {
  // Any owner that is not a sessions container, null included, leaves Container null. It is set
  // before the base call, so GetSessions already answers the new container there.
  Container = dynamic_cast<TOrderSessionsBase*>(owner);
  TOrderSessionBase::AttachToOwner(owner);
}

inline TTestDish* TTestSession::AddDish(int32_t sifr) {
  auto* dish = static_cast<TTestDish*>(FDishes.Add(TCheckItem::CreateWithSifr(TTestDish::ClassInfo(), sifr)));
  dish->SetSession(this);
  return dish;
}

inline void RegisterOrderTestClasses() {
  InitComprw();
  InitCheckItems();
  RegisterClasses({TTestModiItem::ClassInfo(), TTestDish::ClassInfo(), TTestSession::ClassInfo(),
                   TTestSessions::ClassInfo()});
}

class OrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    RegisterOrderTestClasses();
  }
  static int32_t CodeOf(const std::exception& e) {
    auto* p = dynamic_cast<const ProcessErrorException*>(&e);
    return p ? p->ErrorCode : -1;
  }
  // Answers 0 when f returns normally, the ErrorCode of a ProcessErrorException and -1 for another
  // std::exception. Anything thrown outside that hierarchy passes through to the caller.
  template <class F>
  static int32_t ErrorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
    return 0;
  }
};

}  // namespace qv::ordertest
