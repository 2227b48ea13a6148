// Collection data as clients of older program versions read it: the
// generated property types they misread left out, classifier children as a
// nested list, a charge's tax dish type written, and nothing of it for a
// current client; the form class the backward synchronisation needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refs/items/classinfo.h"
#include "refs/model/refmanager.h"
#include "refs/reftest_fixture.h"
#include "base/netstream/comprw.h"
#include "refs/model/colldatacache.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/oldclients.h"
#include "sync/refsync/qv7datacache.h"

namespace qv::test {
namespace {

// A charge as older clients know it: its tax dish type is read-only and
// never stored, yet they read it from the data.
class TDiscount : public TReferentItem {
  QV_CLASS_INLINE(TDiscount, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetTaxDishType() { return 77; }
  std::string GetNote() const { return "charge"; }
  void SetNote(std::string) {}

 private:
  QV_PROPERTIES {
    QV_PROP(Note, GetNote, SetNote);
    QV_PROP_RO(TaxDishType, GetTaxDishType).Stored(false);
  }
};
QV_REFERENT_COLLECTION(TDiscounts, TDiscount)
inline QV_CLASS_IMPL(TDiscounts)

// A form class without the two properties.
class TBareForm : public TReferentItem {
  QV_CLASS_INLINE(TBareForm, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t FFormType = 0;

 private:
  QV_PROPERTIES { QV_FIELD(FormType); }
};

class OldClientsTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().Classes().Register({163, "GENERATEDPROPGROUPS"});
    RefManager().Classes().Register({164, "GENERATEDPROPTYPES"});
    Types = new TGeneratedPropTypes();
    Types->SetName("GENERATEDPROPTYPES");
    Groups = new TGeneratedPropGroups();
    Groups->SetName("GENERATEDPROPGROUPS");
    Groups->LeafCollections().AddLeafCollection(Types);
    auto* g = static_cast<TGeneratedPropGroup*>(Groups->AddNew(1));
    g->SetName("main");
    g->SetCode(1);
    g->SetStatus(rsActive);
    int32_t code = 0;
    for (int32_t ident : {10011, 10012, 10024, 10025, 1000135}) {
      auto* t = static_cast<TGeneratedPropType*>(Types->AddNew(ident));
      t->SetName("type" + std::to_string(ident));
      t->SetCode(++code);
      t->SetParent(1);
    }
    Types->SetWasLoaded(true);
    Groups->SetWasLoaded(true);
  }
  static std::string Write(TPersistent* obj, const std::string& version, TCustomDataRule rule = {}) {
    std::string out;
    WriteForClientVersion(out, "*", obj, version, rule);
    return out;
  }
  TGeneratedPropTypes* Types = nullptr;
  TGeneratedPropGroups* Groups = nullptr;
};

TEST_F(OldClientsTest, TheMisreadPropertyTypesAreLeftOutOnlyForClientsBelowTheirFix) {
  struct Case {
    const char* Version;
    bool Fixed;
  };
  for (const Case& c : {Case{"", false}, Case{"7.6.2.257", false}, Case{"7.6.2.256", true}, Case{"7.4.21.145", true}}) {
    const std::string data = Write(Types, c.Version);
    for (int32_t ident : {10011, 10025})
      EXPECT_NE(data.find("type" + std::to_string(ident)), std::string::npos) << c.Version << " " << ident;
    for (int32_t ident : {10012, 10024, 1000135})
      EXPECT_EQ(data.find("type" + std::to_string(ident)) == std::string::npos, c.Fixed) << c.Version << " " << ident;
  }
  // A classifier whose leaves are those types takes the filter too.
  EXPECT_TRUE(CollectionOrLeafIs(Groups, 164));
  EXPECT_FALSE(CollectionOrLeafIs(Groups, 165));
}

// A change event's item is written once for every listening client: in the
// form the oldest registered client reads, the current form without one.
TEST_F(OldClientsTest, ChangeEventsCarryTheirItemInTheFormOfTheOldestRegisteredClient) {
  auto* charges = new TDiscounts();
  charges->SetName("DISCOUNTS");
  auto* charge = static_cast<TReferentItem*>(charges->AddNew(3));
  charges->SetWasLoaded(true);
  InitQV7CollectionDatasCache();
  auto* cache = dynamic_cast<TQV7CollectionDatasCache*>(CollectionDatasCache());
  ASSERT_TRUE(cache);
  cache->CustomDataClasses = {{"TDiscounts", 1}};  // charges as the oldest clients read them
  TRegisteredConnects& registered = RegisteredConnects();
  const auto payload = [&] {
    TNETRefEventUserInfo event(charges);
    event.SetPayloadFromItem(charge);
    return std::string(event.Payload.begin(), event.Payload.end());
  };
  const std::string current = ObjectToNetString(charge);
  const std::string old = Write(charge, "7.05.09.000", {true, 1});
  ASSERT_NE(current, old);
  const struct {
    std::vector<TRegisteredConnect> Clients;
    const std::string& Form;
  } cases[] = {
      {{}, current},
      {{{"ST01", "7.9", 1}}, current},
      {{{"ST01", "7.06.00.001", 1}}, current},  // old, yet past the charges' rule
      {{{"ST01", "7.9", 1}, {"ST02", "7.05.09.000", 2}}, old},
  };
  for (const auto& c : cases) {
    registered.Clear();
    for (const TRegisteredConnect& e : c.Clients) registered.Add(e);
    EXPECT_EQ(payload(), c.Form) << c.Clients.size();
  }
  registered.Clear();
  DoneQV7CollectionDatasCache();
  // Without the cache's module the current form goes.
  registered.Add({"ST02", "7.05.09.000", 2});
  EXPECT_EQ(payload(), current);
  registered.Clear();
}

TEST_F(OldClientsTest, ClassifierChildrenAreNestedOnlyForClientsBelowTheFlatForm) {
  // The property list always names "AssignChildsOnServer"; the nested form
  // adds the "Childs" list.
  const auto lists = [](const std::string& data) { return data.find("Childs", data.find("AssignChildsOnServer") + 20); };
  EXPECT_EQ(lists(Write(Groups, "")), std::string::npos);
  EXPECT_EQ(lists(Write(Groups, "7.06.03.000")), std::string::npos);
  EXPECT_NE(lists(Write(Groups, "7.06.02.999")), std::string::npos);
  // The list's entries are the children's keys: the types lie in another
  // collection than the group, so their idents come as they are.
  TQV7NotFlatClassifNetWriter children;
  tChildCollection list;
  list.OwnerItem = Groups->FindItem(1);
  ASSERT_EQ(children.GetCount(&list), 5);
  EXPECT_EQ(children.GetItem(&list, 0)->GetIdent(), 10011);
  EXPECT_EQ(children.GetItem(&list, 4)->GetIdent(), 1000135);
  EXPECT_EQ(children.GetItem(&list, 5), nullptr);
  // Any other collection passes through.
  EXPECT_EQ(children.GetCount(Types), Types->Count());
  EXPECT_EQ(children.GetItem(Types, 1), Types->GetItem(1));
}

TEST_F(OldClientsTest, AChargesTaxDishTypeIsWrittenOnlyByTheCustomRuleForTheOldest) {
  auto* charges = new TDiscounts();
  charges->SetName("DISCOUNTS");
  charges->AddNew(3);
  charges->SetWasLoaded(true);
  const std::string plain = Write(charges, "");
  EXPECT_EQ(plain.find("TaxDishType"), std::string::npos);
  struct Case {
    const char* Version;
    TCustomDataRule Rule;
    bool Written;
  };
  for (const Case& c : {Case{"7.06.00.000", {true, 1}, true}, Case{"7.05.09.000", {true, 1}, true},
                        Case{"7.06.00.001", {true, 1}, false}, Case{"7.05.09.000", {true, 0}, false},
                        Case{"7.05.09.000", {false, 1}, false}, Case{"", {true, 1}, false}})
    EXPECT_EQ(Write(charges, c.Version, c.Rule).find("TaxDishType") != std::string::npos, c.Written)
        << c.Version << " rule " << c.Rule.Rule;
}

TEST(BackwardSyncForm, TheFormClassMustHaveBothProperties) {
  const auto message = [](TClass cls) -> std::string {
    try {
      FindBackwardSyncFormProperties(cls);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  };
  EXPECT_EQ(message(TBareForm::ClassInfo()),
            "Unable to find FormName property: consider removing backward sync supporting");
  EXPECT_EQ(message(nullptr), "Unable to find FormType property: consider removing backward sync supporting");
  EXPECT_EQ(message(TGeneratedPropType::ClassInfo()),
            "Unable to find FormType property: consider removing backward sync supporting");
}

}  // namespace
}  // namespace qv::test
