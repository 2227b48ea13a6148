// Search filters (by GUID, active items only) and load conditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/assertion.h"
#include "refs/items/codeuniv.h"
#include "refs/items/nameditems.h"
#include "refs/items/refilters.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {
namespace filters {

// Exercises the item search filters against a small loaded classifier, and the condition list that
// a conditional load hands to its query. The filter test builds dishes with chosen idents, GUIDs
// and statuses through its fixture, then searches them with findItemWithFilter. The load tests
// need no collection: they build a TLoadIf from parallel arrays of names and values, then read its
// strings back or apply it to a query that records the calls in order.
class TDish : public TNamedClassifierItem {
  QV_CLASS_INLINE(TDish, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
};
class TDishes : public TClassifier {
  QV_CLASS_INLINE(TDishes, TClassifier)
 public:
  TDishes() { SetItemClass(TDish::ClassInfo()); }
};

class FindFilterTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    // The class is registered under the same name that the collection takes below; keep the two
    // texts equal.
    RefManager().Classes().Register({10, "MENUITEMS"});
    InitNamedItems();
    InitCodeUniverses();
    Dishes = new TDishes();
    Dishes->SetName("MENUITEMS");
    Dishes->SetWasLoaded(true);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the controllers go before the base fixture takes down the
    // references.
    FreeCodeControllers();
    RefsTest::TearDown();
  }
  TDish* Dish(int32_t ident, const std::string& guid, TRecordStatus status) {
    auto* d = static_cast<TDish*>(Dishes->AddNew(ident));
    d->SetCode(ident);
    d->SetName("dish" + std::to_string(ident));
    // The flag is up only around SetGUIDString and is lowered before the status is set, so the
    // status change does not run under it.
    d->SetFlag(rifAssignIdent, true);  // as a load assigns it
    d->SetGUIDString(guid);
    d->SetFlag(rifAssignIdent, false);
    d->SetStatus(status);
    return d;
  }
  TDishes* Dishes = nullptr;
};

constexpr const char* kGuidA = "{6F1C3A52-9D0E-4B7A-8C21-5E4F7A9B0C3D}";
constexpr const char* kGuidB = "{0E6D0A61-3C7B-4F1B-9D8C-6A1E2B7F4C15}";

TEST_F(FindFilterTest, GuidTextsMatchInAnyCaseAndInactiveItemsOnlyWithoutTheOption) {
  TDish* draft = Dish(1, kGuidA, rsDraft);
  TDish* active = Dish(2, kGuidB, rsActive);
  std::string lowerA = "{6f1c3a52-9d0e-4b7a-8c21-5e4f7a9b0c3d}";
  // A null found means that no match is expected. The last GUID differs from kGuidA only in its
  // final digit, E instead of D.
  struct {
    std::string text;
    uint8_t options;
    TReferentItem* found;
  } cases[] = {
      {lowerA, 0, draft},
      {kGuidA, kFilterActiveOnly, nullptr},  // the draft is not active
      {kGuidB, kFilterActiveOnly, active},
      {"{6F1C3A52-9D0E-4B7A-8C21-5E4F7A9B0C3E}", 0, nullptr},
  };
  for (auto& k : cases) {
    TArrayOfConst values{TConstArg(k.text)};
    TIntfPtr<IItemFilter> filter = MakeFindItemFilter<TFindByGUID>(k.options, values);
    TReferentItem* hit = nullptr;
    // The return value and the out parameter have to agree: a miss returns false and leaves hit
    // null.
    EXPECT_EQ(findItemWithFilter(Dishes, filter.Get(), hit), k.found != nullptr) << k.text;
    EXPECT_EQ(hit, k.found) << k.text;
  }
  // The base filter accepts every item, no item never.
  TIntfPtr<IItemFilter> any = MakeFindItemFilter(kFilterActiveOnly, {});
  EXPECT_TRUE(any->Accepts(active));
  EXPECT_FALSE(any->Accepts(draft));
  EXPECT_FALSE(any->Accepts(nullptr));
}

// The query side of a conditional load, recording what it was handed.
class TRecordingQuery : public TInterfacedObject, public ILoadConditionQuery {
 public:
  // Logs one entry per pair, so the order of the pairs and of the text call can be compared in a
  // single vector.
  void SetConditions(const TStrings& nameValues) override {
    for (int i = 0; i < nameValues.Count(); ++i) Calls.push_back("cond " + nameValues.Get(i));
  }
  void SetTextCondition(const std::string& text) override { Calls.push_back("text " + text); }
  bool Result() override { return Answer; }
  std::vector<std::string> Calls;
  // What Result reports; the last test sets it to false to see that ApplyTo passes the query's
  // answer on.
  bool Answer = true;
};

class TUpperTranslator : public TInterfacedObject, public ILoadIfTranslator {
 public:
  // Puts brackets around the text and keeps its case, so "a < b" arrives as "[a < b]" and cannot
  // be mistaken for the raw text.
  std::string TranslateText(const std::string& text) override { return "[" + text + "]"; }
};

TEST(LoadIf, ConditionsArePairsInOrder) {
  std::string x = "x";
  // Above the 32-bit maximum of 2147483647, so a value cut to 32 bits would show in the "Code="
  // string.
  int64_t big = 5000000000;
  TArrayOfConst values{TConstArg(3), TConstArg(x), TConstArg(big)};
  TIntfPtr<TLoadIf> loadIf(new TLoadIf({"Status", "Parent", "Code"}, values));
  ASSERT_EQ(loadIf->Conditions().Count(), 3);
  EXPECT_EQ(loadIf->Conditions().Get(0), "Status=3");
  EXPECT_EQ(loadIf->Conditions().Get(1), "Parent=x");
  EXPECT_EQ(loadIf->Conditions().Get(2), "Code=5000000000");
}

TEST(LoadIf, OtherValueKindsAndUnequalArraysAreRefused) {
  TArrayOfConst floats{TConstArg(1.5)};
  std::string message;
  try {
    TLoadIf({"Price"}, floats);
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "TLoadIf.Create: unable to read data (data type: 4)");
  TArrayOfConst one{TConstArg(1)};
  // Names and values are matched by position, so two names with one value are refused.
  EXPECT_THROW(TLoadIf({"A", "B"}, one), EAssertionFailed);
}

TEST(LoadIf, ApplyToHandsConditionsThenTheTranslatedText) {
  TArrayOfConst values{TConstArg(7)};
  TIntfPtr<TLoadIf> loadIf(new TLoadIf({"Code"}, values));
  TIntfPtr<TRecordingQuery> query(new TRecordingQuery);
  loadIf->SetTextCondition("a < b", nullptr);  // no translator: no text
  EXPECT_TRUE(loadIf->ApplyTo(*query));
  EXPECT_EQ(query->Calls, std::vector<std::string>{"cond Code=7"});
  TIntfPtr<TUpperTranslator> translator(new TUpperTranslator);
  loadIf->SetTextCondition("a < b", translator.Get());
  // Calls keeps growing over ApplyTo calls; without this the first "cond Code=7" would still be in
  // the list compared below.
  query->Calls.clear();
  query->Answer = false;
  EXPECT_FALSE(loadIf->ApplyTo(*query));
  EXPECT_EQ(query->Calls, (std::vector<std::string>{"cond Code=7", "text [a < b]"}));
}

}  // namespace filters
}  // namespace
}  // namespace qv
