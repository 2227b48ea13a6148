#pragma once
// The reference tests' fixture: a running reference manager, fixed names
// 21 "PRICES" and 22 "CODES", and a tiny item class whose Code is also its
// secondary order 0.
#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "platform/tasklor32.h"
#include "refs/model/refindex.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"

namespace qv {

// The fixture item: a Code that is also secondary order 0.
class TCodeItem : public TReferentItem {
  QV_CLASS_INLINE(TCodeItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetCode() override { return FCode; }
  void SetCode(int32_t v) override { FCode = v; }
  std::string GetSecondaryOrderKeyOf(int32_t order) override {
    return order == 0 ? IntKey(FCode) : TReferentItem::GetSecondaryOrderKeyOf(order);
  }
  int32_t Link = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Code);
    QV_PROP(Link, Link, Link);
  }
  int32_t FCode = 0;
};
QV_REFERENT_COLLECTION(TCodeItems, TCodeItem)
inline QV_CLASS_IMPL(TCodeItems)

class RefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    ClearReferenceTables();
    RefManager().Classes().Register({21, "PRICES"});
    RefManager().Classes().Register({22, "CODES"});
    StartBaseReferenceManager(server_, "");
    ClearReported();
    // Errors of the kernel's reader threads arrive here too: the list is
    // shared with the test's thread.
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) {
      std::lock_guard<std::mutex> lock(ReportedLock());
      ReportedCodes().push_back(rec.Code);
    });
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    StopBaseReferenceManager();
    ClearReferenceTables();
    RefManager().IsServer = false;
    tasklor32::TerminateAll();
  }
  // A named, loaded collection with code secondary order, owned by the registry.
  TCodeItems* Make(const std::string& name) {
    auto* c = new TCodeItems();
    c->SetName(name);
    c->SetSecondaryOrderCount(1);
    c->SetLoaded(true);
    return c;
  }
  // Creates and posts an item.
  TCodeItem* Add(TCodeItems* c, int32_t ident, int32_t code) {
    TCodeItem* it = c->CreateNewItem(ident);
    it->SetCode(code);
    it->Validate();
    it->AssignItem(it, true);  // posts a new item in memory
    return it;
  }
  static int32_t CodeOf(const std::exception& e) {
    auto* p = dynamic_cast<const ProcessErrorException*>(&e);
    return p ? p->ErrorCode : -1;
  }
  template <class F>
  static int32_t ErrorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return CodeOf(e);
    }
    return 0;
  }
  // Every coded report since SetUp (or the last ClearReported), log areas
  // included.
  static std::vector<int32_t>& ReportedCodes() {
    static std::vector<int32_t> codes;
    return codes;
  }
  static std::mutex& ReportedLock() {
    static std::mutex lock;
    return lock;
  }
  static void ClearReported() {
    std::lock_guard<std::mutex> lock(ReportedLock());
    ReportedCodes().clear();
  }
  static bool Reported(int32_t code) {
    std::lock_guard<std::mutex> lock(ReportedLock());
    for (int32_t c : ReportedCodes())
      if (c == code) return true;
    return false;
  }
  bool server_ = false;
};


}  // namespace qv
