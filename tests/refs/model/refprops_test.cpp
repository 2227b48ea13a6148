// Reference and custom properties: their order in the property list, filters,
// flagged kinds, excluded names, enumerators, interning and look-up by name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "refs/values/linktypes.h"
#include "refs/model/refprops.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

// An item of the linked collection, with a name.
class TNamedItem : public TReferentItem {
  QV_CLASS_INLINE(TNamedItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // The language number is ignored, so Text alone decides the name order of the reference
  // properties.
  void GetLangName(int32_t, std::string& name) override { name = Text; }
  std::string Text;
};
QV_REFERENT_COLLECTION(TNamedItems, TNamedItem)
QV_CLASS_IMPL(TNamedItems)

bool RejectThree(TClass, TReferentItem* linked) { return linked->GetIdent() != 3; }

// One Boolean per item of collection 21, and "LINK" left out.
class TAllowItem : public TCodeItem {
  QV_CLASS_INLINE(TAllowItem, TCodeItem)
 public:
  using TCodeItem::TCodeItem;
  bool GetAllowed(int32_t index) const { return Allowed.count(index) != 0; }
  void SetAllowed(int32_t index, bool on) {
    if (on) Allowed.insert(index);
    else Allowed.erase(index);
  }
  std::set<int32_t> Allowed;
  // Read each time the kinds are asked for, so a test can switch the flag between two calls. It is
  // static and outlives the item, hence the reset in TearDown.
  static inline uint8_t KindFlags = 0;
  class Meta : public TCodeItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override {
      TCodeItem::Meta::GetRefPropTypes(kinds);
      TRefPropType k;
      // 21 is the number by which the PRICES collection of SetUp is known; the properties made
      // from this kind are named after it as PRICES^ident, and the ident reaches GetAllowed and
      // SetAllowed as index.
      k.LinkedCollection = 21;
      k.PropType = TypeInfo<bool>();
      k.Getter = GetterOf<TAllowItem, &TAllowItem::GetAllowed>();
      k.Setter = SetterOf<TAllowItem, &TAllowItem::SetAllowed>();
      k.ItemFilter = &RejectThree;
      k.Flags = KindFlags;
      kinds.push_back(k);
      TRefPropType none = k;  // no setter: ignored
      none.Setter = nullptr;
      // If this kind were taken, its four entries would come on top of the eight expected below.
      kinds.push_back(none);
    }
    // The property is published as Link, so excluded names are matched without regard to case. The
    // exclusion applies to the list only: GetClassRefPropInfo still finds Link.
    void GetExcludedPropNames(std::vector<std::string>& names) const override { names.push_back("LINK"); }
  };
};

class TEnumA : public TCustPropEnumerator {
 public:
  void EnumProps(TClass, int32_t, bool, TStrings*, TPropList& list) override {
    AddProp(list, TypeInfo<int32_t>(), nullptr, nullptr, nullptr, 1, 0, "ExtraA");
  }
};
class TEnumB : public TCustPropEnumerator {
 public:
  void EnumProps(TClass, int32_t, bool, TStrings*, TPropList& list) override {
    AddProp(list, TypeInfo<TLinkToCurrency>(), nullptr, nullptr, nullptr, 2, 0, "ExtraB");
  }
};

class RefPropsTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    InitRefProps();
    linked_ = new TNamedItems();
    linked_->SetName("PRICES");
    linked_->SetLoaded(true);
    // Idents 1, 2, 3 get the names b, A, c, so the order by name is 2, 1, 3 and cannot be mistaken
    // for the order by ident.
    const char* names[] = {"b", "A", "c"};
    for (int32_t i = 1; i <= 3; ++i) {
      TNamedItem* it = linked_->CreateNewItem(i);
      it->Text = names[i - 1];
      it->AssignItem(it, true);
    }
  }
  // CustPropsEnabled and KindFlags are global and must return to their defaults, or a test that
  // changed them would alter the lists of the next one.
  void TearDown() override {
    DoneRefProps();
    CustPropsEnabled = true;
    TAllowItem::KindFlags = 0;
    RefsTest::TearDown();
  }
  static std::vector<std::string> Names(const TPropList& list) {
    std::vector<std::string> r;
    for (const TPropInfo* p : list) r.push_back(p->Name);
    return r;
  }
  TNamedItems* linked_ = nullptr;
};

TEST_F(RefPropsTest, ReferencePropertiesFollowThePublishedOnesInNameOrder) {
  TPropList list;
  int32_t n = GetAllPropInfos(TAllowItem::ClassInfo(), list, false);
  // Four published properties (Link is left out), then PRICES^0 ahead of the named items, then 2,
  // 1, 3: eight in all. Index holds the linked ident and NameIndex the collection number.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ItemIdent", "SourceIdent", "GUIDString", "Code", "PRICES^0",
                                                   "PRICES^2", "PRICES^1", "PRICES^3"}));
  EXPECT_EQ(n, 8);
  EXPECT_EQ(list[4]->Index, 0);
  EXPECT_EQ(list[5]->Index, 2);
  EXPECT_EQ(list[5]->NameIndex, 21);

  // With filters the rejected item gives no property.
  GetAllPropInfos(TAllowItem::ClassInfo(), list, false, false, true);
  EXPECT_EQ(Names(list).back(), "PRICES^1");
  // A flagged kind is listed unless flagged kinds are skipped.
  TAllowItem::KindFlags = rpfSkippable;
  EXPECT_EQ(GetAllPropInfos(TAllowItem::ClassInfo(), list, false), 8);
  EXPECT_EQ(GetAllPropInfos(TAllowItem::ClassInfo(), list, true), 4);

  // Interned: the same descriptor every time.
  TPropList again;
  GetAllPropInfos(TAllowItem::ClassInfo(), again, false);
  // Refilled because the call above cut it to four entries. The comparison is between pointers, so
  // equal lists mean shared descriptors, not merely equal names.
  GetAllPropInfos(TAllowItem::ClassInfo(), list, false);
  EXPECT_EQ(list, again);
}

TEST_F(RefPropsTest, ReferencePropertiesReadAndWriteByName) {
  TCodeItems* owners = Make("CODES");
  auto* item = static_cast<TAllowItem*>(owners->CreateNewItem(1, TAllowItem::ClassInfo()));
  item->Allowed = {2};
  const TPropInfo* p = GetRefPropInfo(item, "prices^2");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetOrdProp(item, p), 1);
  SetOrdProp(item, GetRefPropInfo(item, "PRICES^3"), 1);
  EXPECT_TRUE(item->GetAllowed(3));
  EXPECT_TRUE(IsStoredProp(item, p));
  TAllowItem loose(7);
  EXPECT_FALSE(IsStoredProp(&loose, p));  // free-standing items do not write them

  intptr_t v = 0;
  EXPECT_TRUE(item->iGetOrdProperty("PRICES^3", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(item->iGetOrdProperty("PRICES^9", v));

  // A Boolean property is of kind tkEnumeration, so a search limited to tkInteger misses it
  // although the name matches.
  EXPECT_EQ(GetClassRefPropInfo(TAllowItem::ClassInfo(), "PRICES^2", {tkInteger}), nullptr);
  EXPECT_EQ(GetClassRefPropInfo(TAllowItem::ClassInfo(), "PRICES^2", {tkEnumeration}), p);
  EXPECT_EQ(GetClassRefPropInfo(TAllowItem::ClassInfo(), "Link"), TAllowItem::ClassInfo()->FindProp("Link"));

  TPropList all;
  EXPECT_EQ(GetObjectPropList(item, all), 8);
  EXPECT_EQ(all[5], p);
  TClass mapped = nullptr;
  TReferentItemToDataType mapper;
  EXPECT_TRUE(mapper.MapDataType(item, mapped));
  EXPECT_EQ(mapped, TAllowItem::ClassInfo());
  EXPECT_FALSE(mapper.MapDataType(owners, mapped));
  item->Cancel();
}

TEST_F(RefPropsTest, CustomPropertiesComeFromEveryMatchingEnumerator) {
  RegisterCustPropEnumerator<TEnumA>(TCodeItem::ClassInfo());
  // An enumerator registered for a class also serves its descendants: TCodeItem gets ExtraA,
  // TAllowItem gets ExtraA and then ExtraB.
  RegisterCustPropEnumerator<TEnumB>(TAllowItem::ClassInfo());
  TPropList list;
  GetAllPropInfos(TCodeItem::ClassInfo(), list, false);
  EXPECT_EQ(Names(list).back(), "ExtraA");
  GetAllPropInfos(TAllowItem::ClassInfo(), list, false);
  std::vector<std::string> names = Names(list);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "ExtraA");
  EXPECT_EQ(names.back(), "ExtraB");
  EXPECT_EQ(list.back()->PropType->Name, "TLinkToCurrency");
  EXPECT_NE(GetClassRefPropInfo(TAllowItem::ClassInfo(), "extrab"), nullptr);

  // Same values give the same descriptor; the name index alone does not count.
  TPropList l;
  TCustPropEnumerator::AddProp(l, TypeInfo<int32_t>(), nullptr, nullptr, nullptr, 1, 0, "ExtraA");
  // Differs from the first in name index (5 against 0) and in letter case, yet gets the first
  // one's descriptor. The next line differs in index, 2 against 1, and gets its own.
  TCustPropEnumerator::AddProp(l, TypeInfo<int32_t>(), nullptr, nullptr, nullptr, 1, 5, "EXTRAA");
  TCustPropEnumerator::AddProp(l, TypeInfo<int32_t>(), nullptr, nullptr, nullptr, 2, 0, "ExtraA");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], l[1]);
  EXPECT_NE(l[0], l[2]);

  InitCustPropsEnabled({"qvprn", "/NOCUSTPROP"});
  EXPECT_FALSE(CustPropsEnabled);
  GetAllPropInfos(TAllowItem::ClassInfo(), list, false);
  EXPECT_EQ(Names(list).back(), "PRICES^3");
  // A longer word that starts with the switch is not taken for it. Each call sets the flag anew,
  // so this one turns the properties on again.
  InitCustPropsEnabled({"qvprn", "-noCustProp2"});
  EXPECT_TRUE(CustPropsEnabled);
}

TEST(RefPropsTextTest, FormatCustPropLineQuotesOnlyWhenNeeded) {
  struct Case {
    const char* value;
    const char* line;
  } cases[] = {{"plain", "N=plain//c"}, {"a,b", "N=\"a,b\"//c"}, {"say \"x\"", "N=\"say \"x\"\"//c"}, {"", "N=//c"}};
  for (const Case& c : cases) EXPECT_EQ(FormatCustPropLine("N", c.value, "c"), c.line);

  TNamedPropList pub;
  EXPECT_EQ(GetPublishedPropList(TCodeItem::ClassInfo(), pub), 5);
  // Names in this list are in upper case, although the property is declared as Code. Index 3 is
  // Code, after ItemIdent, SourceIdent and GUIDString.
  EXPECT_EQ(pub[3].first, "CODE");
  EXPECT_EQ(pub[3].second, TCodeItem::ClassInfo()->FindProp("Code"));
  EXPECT_EQ(GetPublishedPropList(nullptr, pub), 0);
  EXPECT_EQ(std::string(LinkTypeInfos()[kLinkTypeCount - 1]->Name), "TLinkToGuestType");
}

}  // namespace
}  // namespace qv
