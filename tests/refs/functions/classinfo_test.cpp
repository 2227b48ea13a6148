// Class metadata and generated properties: user names of classes, the value
// texts of every kind as items see them, the checks of types and values, and
// the hiding of password values.
#include <gtest/gtest.h>

#include <string>

#include "base/netstream/comprw.h"
#include "refs/items/classinfo.h"
#include "refs/items/codeuniv.h"
#include "refs/functions/colldeps.h"
#include "refs/model/refindex.h"
#include "refs/model/refprops.h"
#include "refs/reftest_fixture.h"

namespace qv {
namespace {

// The objects that carry generated properties (collection 50).
class TWidget : public TReferentItem {
  QV_CLASS_INLINE(TWidget, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};
QV_REFERENT_COLLECTION(TWidgets, TWidget)
QV_CLASS_IMPL(TWidgets)
class TSpecialWidget : public TWidget {
  // SetUp gives this class a record (ident 2) but registers only TWidget, so looking it up by name
  // fails until a test registers it.
  QV_CLASS_INLINE(TSpecialWidget, TWidget)
 public:
  using TWidget::TWidget;
};

// Items whose class has no class-info record.
class TGadget : public TReferentItem {
  QV_CLASS_INLINE(TGadget, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};
QV_REFERENT_COLLECTION(TGadgets, TGadget)
QV_CLASS_IMPL(TGadgets)

class ClassInfoTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    // These numbers tie collections to table names. 50 comes back in the tests as the collection
    // part of class-record idents and of the keys of property values.
    RefManager().Classes().Register({39, "GENERATEDPROPGROUPS"});
    RefManager().Classes().Register({50, "WIDGETS"});
    RefManager().Classes().Register({95, "CLASSINFOGROUPS"});
    RefManager().Classes().Register({96, "CLASSINFOS"});
    RefManager().Classes().Register({164, "GENERATEDPROPTYPES"});
    RefManager().Classes().Register({165, "GENERATEDPROPDATAS"});
    InitRefProps();
    InitNamedItems();
    InitCodeUniverses();
    InitClassInfos();
    RegisterGeneratedPropEnumerator(TWidget::ClassInfo());

    infos_ = new TClassInfos();
    infos_->SetName("CLASSINFOS");
    // Types refer to these records by ident: the list {1} set in Type() means TWidget.
    Info(1, "TWidget", "Widget", "Widgets");
    Info(2, "TSpecialWidget", "", "");
    // Marked as loaded only after its records are in, as Load() does for the types, groups and
    // values.
    infos_->SetWasLoaded(true);
    // Record 1 holds only a class name; registration is what lets that name resolve to a class.
    RegisterClass<TWidget>();

    types_ = new TGeneratedPropTypes();
    types_->SetName("GENERATEDPROPTYPES");
    groups_ = new TGeneratedPropGroups();
    groups_->SetName("GENERATEDPROPGROUPS");
    // Types are the leaves of groups, so the parent ident 1 set in Type() is the group created
    // below.
    groups_->LeafCollections().AddLeafCollection(types_);
    auto* g = static_cast<TGeneratedPropGroup*>(groups_->AddNew(1));
    g->SetName("main");
    g->SetCode(1);
    // The group has to be active: an inactive one makes its types inactive as well, whatever their
    // own status.
    g->SetStatus(rsActive);

    datas_ = new TGeneratedPropDatas();
    datas_->SetName("GENERATEDPROPDATAS");
    datas_->SetMaxIdent(100000);
    widgets_ = new TWidgets();
    widgets_->SetName("WIDGETS");
    for (int32_t i : {1, 2}) widgets_->AddNew(i);
    widgets_->SetWasLoaded(true);
  }
  void TearDown() override {
    // Undoes the global registrations and hooks before the base fixture shuts down, so the next
    // test starts without them.
    UnRegisterClass(TWidget::ClassInfo());
    ClassUserNameHook = nullptr;
    ClassPluralNameHook = nullptr;
    ClassRecordNameHook = nullptr;
    FreeCodeControllers();
    DoneRefProps();
    RefsTest::TearDown();
  }
  TClassInfo* Info(int32_t ident, const std::string& cls, const std::string& user, const std::string& plural) {
    auto* i = static_cast<TClassInfo*>(infos_->AddNew(ident));
    i->SetNameOfClass(cls);
    i->ciUserName = user;
    i->ciUserPlName = plural;
    return i;
  }
  // A type applying to widgets, added before the collections are loaded.
  TGeneratedPropType* Type(int32_t ident, const std::string& name, TGenPropKind kind,
                           TRecordStatus status = rsActive) {
    // The setters run while the collection is not yet marked as loaded, so the checks made on
    // loaded data do not get in the way. The ident doubles as the code, which keeps codes
    // distinct.
    auto* t = static_cast<TGeneratedPropType*>(types_->AddNew(ident));
    t->SetName("type " + name);
    t->SetCode(ident);
    t->SetTypeName(name);
    t->SetKind(kind);
    t->SetParent(1);
    t->SetClassInfos({1});
    t->SetStatus(status);
    return t;
  }
  // Call it after the last Type(): from then on kind changes, presets and value lengths are
  // checked. The class records and widgets were already marked in SetUp.
  void Load() {
    types_->SetWasLoaded(true);
    groups_->SetWasLoaded(true);
    datas_->SetWasLoaded(true);
  }
  TWidget* Widget(int32_t ident) { return static_cast<TWidget*>(widgets_->FindItem(ident)); }
  // The name is "gen" plus the system name of the type. The result is nullptr when no active type
  // provides such a property.
  static const TPropInfo* Prop(const std::string& name) {
    return GetClassRefPropInfo(TWidget::ClassInfo(), name);
  }
  // An absent value and an empty one both give an empty string; tests that must tell them apart
  // count the data items.
  std::string Stored(int32_t typeIdent, int32_t widget = 1) {
    std::string text;
    GetGeneratedPropValue(Widget(widget), typeIdent, text);
    return text;
  }
  TClassInfos* infos_ = nullptr;
  TGeneratedPropGroups* groups_ = nullptr;
  TGeneratedPropTypes* types_ = nullptr;
  TGeneratedPropDatas* datas_ = nullptr;
  TWidgets* widgets_ = nullptr;
};

TEST_F(ClassInfoTest, ClassUserNamesComeFromTheClassRecord) {
  struct {
    TClass cls;
    const char* name;
    const char* plural;
  } cases[] = {
      {TWidget::ClassInfo(), "Widget", "Widgets"},
      {TSpecialWidget::ClassInfo(), "", ""},  // a record with empty names shows them empty
      {TCodeItem::ClassInfo(), "TCodeItem", "TCodeItem"},  // no record: the class name
      {nullptr, "", ""},
  };
  for (auto& c : cases) {
    std::string name, plural;
    GetClassUserName(c.cls, name);
    GetClassPluralName(c.cls, plural);
    EXPECT_EQ(name, c.name) << (c.cls ? c.cls->ClassName() : "nil");
    EXPECT_EQ(plural, c.plural) << (c.cls ? c.cls->ClassName() : "nil");
  }
  // Stored upper-cased, found in any case.
  EXPECT_EQ(FindClassInfo(infos_, "twidget"), infos_->FindItem(1));
  EXPECT_EQ(static_cast<TClassInfo*>(infos_->FindItem(1))->NameOfClass(), "TWIDGET");
  // The lookup ignores case and knows a special name for this field; other names come back
  // unchanged.
  EXPECT_EQ(infos_->GetFieldName("sqlprops"), "ClassInfoSQLProps");
  EXPECT_EQ(infos_->GetFieldName("Other"), "Other");
}

// Messages name a collection by its caption and an item by its kind: the
// class's record, else the table's display name, else the table's name;
// never the class name while the item is in a collection.
TEST_F(ClassInfoTest, MessagesNameCollectionsAndItemsWithoutClassNames) {
  TGadgets gadgets;
  gadgets.SetName("GADGETS");
  TReferentItem* gadget = gadgets.FindItem(gadgets.AddNew(1)->GetIdent());
  auto* special = new TSpecialWidget(3);
  widgets_->Add(special);
  TGadget loose(7);
  // TWidget has a class record, so a display name changes nothing in its rows. TGadget has none
  // and shows the display name, or the table name if that is empty.
  struct TCase {
    const char* displayName;
    TReferentCollection* collection;
    TReferentItem* item;
    const char* caption;
    const char* kind;
  } cases[] = {
      {"", widgets_, widgets_->ItemAt(0), "Widgets", "Widget"},
      {"Shown widgets", widgets_, widgets_->ItemAt(0), "Widgets", "Widget"},
      {"", &gadgets, gadget, "GADGETS", "GADGETS"},
      {"Gadgets on show", &gadgets, gadget, "Gadgets on show", "Gadgets on show"},
  };
  for (const TCase& c : cases) {
    c.collection->DisplayName = c.displayName;
    std::string kind;
    c.item->GetClassUserName(kind);
    EXPECT_EQ(c.collection->GetCaption(), c.caption) << c.displayName;
    EXPECT_EQ(kind, c.kind) << c.displayName;
  }
  std::string kind, missing;
  try {
    // The loop left the collection with its last display name, and the message must use that
    // rather than the table name "GADGETS".
    FindItemInCollection(&gadgets, 99, true);
  } catch (const std::exception& e) {
    missing = e.what();
  }
  EXPECT_NE(missing.find("Item 99 in collection Gadgets on show is not found."), std::string::npos) << missing;
  // The special widget's record has empty names: its collection's caption.
  widgets_->DisplayName.clear();
  // The display name was cleared first so that the caption comes from the class record of TWidget,
  // whose plural name is "Widgets".
  special->GetClassUserName(kind);
  EXPECT_EQ(kind, "Widgets");
  // An item of no collection has nothing but its class.
  loose.GetClassUserName(kind);
  EXPECT_EQ(kind, "TGadget");
}

TEST_F(ClassInfoTest, ItemClassIsLookedUpInTheCollectionOfTheIdent) {
  RegisterClass<TSpecialWidget>();
  // Bits 8..15 of the ident name collection 50.
  TClassInfo* special = Info((50 << 8) | 1, "tspecialwidget", "s", "s");
  // Ident 12802 is 50 * 256 + 2, so the search belongs to collection 50. A class name unknown
  // there falls back to that collection's own item class, TWidget.
  TClassInfo* unknown = Info((50 << 8) | 2, "TNoSuchClass", "u", "u");
  // Idents below 256 name no collection, so the class is looked up among all registered ones, and
  // an unknown name gives nullptr.
  TClassInfo* global = Info(3, "TSpecialWidget", "g", "g");
  TClassInfo* missing = Info(4, "TNoSuchClass", "m", "m");
  EXPECT_EQ(special->GetItemClass(), TSpecialWidget::ClassInfo());
  EXPECT_EQ(unknown->GetItemClass(), TWidget::ClassInfo());
  EXPECT_EQ(global->GetItemClass(), TSpecialWidget::ClassInfo());
  EXPECT_EQ(missing->GetItemClass(), nullptr);
  // Other tests count on this class being unregistered.
  UnRegisterClass(TSpecialWidget::ClassInfo());
}

TEST_F(ClassInfoTest, GeneratedValuesReadAndWriteAsTheirKindSays) {
  // The row number is the ident of the type, and the writes further down refer to it, so rows must
  // not be reordered. Text that is not a number reads as 0, "2" reads as true, and a date loses
  // its time of day: 17:30 on 5 March 2024 gives 45356.0. With no data item a Boolean is 0, while
  // the reversed one is 1.
  struct {
    TGenPropKind kind;
    const char* stored;  // nullptr: no data item
    TPropValue read;
  } reads[] = {
      {GEN_PROP_KIND_UTF8STRING, "abc", std::string("\xEF\xBB\xBF" "abc")},
      {GEN_PROP_KIND_WIDESTRING, "\xC3\xA9t\xC3\xA9", std::u16string(u"\u00e9t\u00e9")},
      {GEN_PROP_KIND_INTEGER64, "9000000000", int64_t(9000000000)},
      {GEN_PROP_KIND_INTEGER64, "12x", int64_t(0)},
      {GEN_PROP_KIND_REF_ITEM_IDENT, "", int64_t(0)},
      {GEN_PROP_KIND_BOOLEAN, "2", int64_t(1)},
      {GEN_PROP_KIND_BOOLEAN, "0", int64_t(0)},
      {GEN_PROP_KIND_BOOLEAN, nullptr, int64_t(0)},
      {GEN_PROP_KIND_REVERSEBOOLEAN, nullptr, int64_t(1)},
      {GEN_PROP_KIND_REVERSEBOOLEAN, "1", int64_t(0)},
      {GEN_PROP_KIND_DATE, "2024-03-05T17:30:00", 45356.0},
      {GEN_PROP_KIND_PASSWORD, "s3cret", std::string("s3cret")},
      {GEN_PROP_KIND_VALUESLIST, "a,b", std::string("a,b")},
  };
  int32_t ident = 0;
  // All types are created in a loop of their own because they must be in place before Load(); the
  // values follow after it.
  for (auto& c : reads) {
    ++ident;
    Type(ident, "p" + std::to_string(ident), c.kind);
  }
  Load();
  ident = 0;
  for (auto& c : reads) {
    ++ident;
    // Rows with nullptr write nothing, so the getter has to supply the default of the kind.
    if (c.stored) SetGeneratedPropValue(Widget(1), ident, c.stored);
    const TPropInfo* p = Prop("GENP" + std::to_string(ident));  // "gen" + system name, any case
    ASSERT_NE(p, nullptr) << ident;
    TPropValue v;
    // Goes through the accessor of the property, the way general property code does, so the
    // conversion of the kind is tested and not just the stored text.
    p->GetProc(*p, Widget(1), v);
    EXPECT_EQ(v, c.read) << "kind " << int(c.kind) << " stored " << (c.stored ? c.stored : "(none)");
  }

  // Writes through the item's property.
  struct {
    int32_t type;  // of the table above
    TPropValue value;
    const char* stored;
  } writes[] = {
      {1, std::string("xyz"), "abc"},                    // without the byte order mark: ignored
      {1, std::string("\xEF\xBB\xBF" "xyz"), "xyz"},     // with it: stored without
      {2, std::u16string(u"\u00fc"), "\xC3\xBC"},
      {3, int64_t(-42), "-42"},
      {6, int64_t(0), "0"},
      {8, int64_t(1), "1"},
      {10, int64_t(1), "0"},  // reverse: true stores "0"
      {11, 45356.75, "2024-03-05T00:00:00"},
  };
  // The rows run in order on the values left by the reads. The first write to type 1 is ignored,
  // so "abc" from the first table must still be there; type 8 had no data item until its write
  // creates one.
  for (auto& w : writes) {
    const TPropInfo* p = Prop("genp" + std::to_string(w.type));
    TPropValue v = w.value;
    p->SetProc(*p, Widget(1), std::move(v));
    EXPECT_EQ(Stored(w.type), w.stored) << "type " << w.type;
  }
}

TEST_F(ClassInfoTest, EmptyTextCreatesNoDataItemAndValuesAreKeyedByObject) {
  Type(7, "Color", GEN_PROP_KIND_ANSISTRING);
  Load();
  // Without a data item an empty text has nothing to store, so none is created.
  SetGeneratedPropValue(Widget(1), 7, "");
  EXPECT_EQ(datas_->Count(), 0);
  SetGeneratedPropValue(Widget(2), 7, "red");
  SetGeneratedPropValue(Widget(2), 0, "ignored");  // type 0: nothing
  ASSERT_EQ(datas_->Count(), 1);
  auto* d = datas_->ItemAt(0);
  // The key is ten bytes, low byte first: type 7 in four, collection 50 (0x32) in two, object 2 in
  // four. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(d->GetSecondaryOrderKeyOf(0), std::string("\x07\0\0\0\x32\0\x02\0\0\0", 10));
  EXPECT_EQ(Stored(7, 2), "red");
  EXPECT_EQ(Stored(7, 1), "");
  EXPECT_TRUE(datas_->HasValues(7));
  SetGeneratedPropValue(Widget(2), 7, "");  // an existing item keeps an empty value
  EXPECT_EQ(datas_->Count(), 1);
  // An item that holds an empty text does not count as a value, although it stays in the
  // collection.
  EXPECT_FALSE(datas_->HasValues(7));
}

TEST_F(ClassInfoTest, KindChangesAreRefusedOnlyWhileValuesExist) {
  TGeneratedPropType* t = Type(1, "Weight", GEN_PROP_KIND_INTEGER64);
  TGeneratedPropType* empty = Type(2, "Size", GEN_PROP_KIND_INTEGER64);
  Load();
  SetGeneratedPropValue(Widget(1), 1, "15");
  // The decision rests on the kinds, not on the stored text: string to integer is refused even
  // though "15" would parse. Integer to string passes, and a type without values may change
  // freely.
  struct {
    TGeneratedPropType* type;
    TGenPropKind from, to;
    int32_t error;
  } cases[] = {
      {t, GEN_PROP_KIND_INTEGER64, GEN_PROP_KIND_BOOLEAN, 5274},
      {t, GEN_PROP_KIND_INTEGER64, GEN_PROP_KIND_ANSISTRING, 0},
      {t, GEN_PROP_KIND_DATE, GEN_PROP_KIND_PASSWORD, 0},
      {t, GEN_PROP_KIND_ANSISTRING, GEN_PROP_KIND_INTEGER64, 5274},
      {empty, GEN_PROP_KIND_INTEGER64, GEN_PROP_KIND_BOOLEAN, 0},
  };
  for (auto& c : cases) {
    // Clearing the flag lets the starting kind be set without a check; it must be set again before
    // the change under test.
    types_->SetLoaded(false);  // while loading any kind is taken
    c.type->SetKind(c.from);
    types_->SetLoaded(true);
    EXPECT_EQ(ErrorOf([&] { c.type->SetKind(c.to); }), c.error) << int(c.from) << " -> " << int(c.to);
    // A refused change must leave the old kind in place.
    EXPECT_EQ(c.type->GetKind(), c.error ? c.from : c.to);
  }
}

TEST_F(ClassInfoTest, SystemNamesMustBeIdentifiersAndUniqueAmongActiveTypes) {
  TGeneratedPropType* color = Type(1, "Color", GEN_PROP_KIND_ANSISTRING);
  TGeneratedPropType* other = Type(2, "COLOR", GEN_PROP_KIND_ANSISTRING, rsDraft);
  Load();
  EXPECT_NO_THROW(color->Validate());
  EXPECT_NO_THROW(other->Validate());  // a draft may share the name
  // Names are compared without case, so making this draft active brings it into conflict with
  // "Color".
  other->SetStatus(rsActive);
  try {
    other->Validate();
    ADD_FAILURE() << "two active types named Color";
  } catch (const EBaseReferentException& e) {
    EXPECT_STREQ(e.what(), "Can not activate item 'type COLOR': active item with same system name already exists");
  }
  // A new type is not counted against the others.
  auto* fresh = static_cast<TGeneratedPropType*>(types_->AddNew(3));
  // The flag marks the item as not yet saved. It is active and its name matches, yet it must not
  // block the other item.
  fresh->TReferentItem::SetFlag(rifNew, true);
  fresh->SetName("fresh");
  fresh->SetCode(3);
  fresh->SetTypeName("color");
  fresh->SetStatus(rsActive);
  // Back to draft, so that the new item is the only possible clash when color is validated.
  other->SetStatus(rsDraft);
  EXPECT_NO_THROW(color->Validate());

  // A leading digit, a space, an empty name and letters outside ASCII are refused, and the old
  // name must survive each attempt.
  for (const char* bad : {"1abc", "has space", "", "Цвет"}) {
    EXPECT_EQ(ErrorOf([&] { color->SetTypeName(bad); }), 4132) << bad;
    EXPECT_EQ(color->GetTypeName(), "Color");
  }
  color->SetTypeName("_Shade2");
  EXPECT_EQ(color->GetGenPropName(), "gen_Shade2");
}

TEST_F(ClassInfoTest, ValueLengthIsLimitedByKind) {
  Type(1, "Text", GEN_PROP_KIND_ANSISTRING);
  Type(2, "Utf", GEN_PROP_KIND_UTF8STRING);
  Load();
  // Short values first, because they create the data items; these are then fetched in the order of
  // creation.
  SetGeneratedPropValue(Widget(1), 1, "x");
  SetGeneratedPropValue(Widget(1), 2, "x");
  auto* text = static_cast<TGeneratedPropData*>(datas_->ItemAt(0));
  auto* utf = static_cast<TGeneratedPropData*>(datas_->ItemAt(1));
  struct {
    TGeneratedPropData* data;
    size_t length;
    bool ok;
  } cases[] = {{text, 1024, true}, {text, 1025, false}, {utf, 2048, true}, {utf, 2049, false}};
  // The limits are inclusive and counted in bytes: 1024 for the plain string and 2048 for UTF-8.
  for (auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { c.data->SetPropertyVal(std::string(c.length, 'a')); }), c.ok ? 0 : 5098) << c.length;
  }
  // The refused 2049-byte text must not have replaced the one accepted before it.
  EXPECT_EQ(utf->GetPropertyVal().size(), 2048u);
  // While loading nothing is refused.
  datas_->SetLoaded(false);
  EXPECT_NO_THROW(text->SetPropertyVal(std::string(5000, 'a')));
}

TEST_F(ClassInfoTest, TypesAreFoundByGeneratedNameWhenActiveAndApplying) {
  Type(1, "Draft", GEN_PROP_KIND_ANSISTRING, rsDraft);
  Type(2, "Color", GEN_PROP_KIND_ANSISTRING);
  // Links the type to number 77, by which FindGeneratedPropTypeByEnum finds it further down.
  Type(3, "Mood", GEN_PROP_KIND_ANSISTRING)->QVEnumLink = 77;
  Load();
  TClass found = nullptr;
  TGeneratedPropType* type = nullptr;
  EXPECT_TRUE(FindGeneratedPropType("GENCOLOR", TWidget::ClassInfo(), found, type));
  EXPECT_EQ(type, types_->FindItem(2));
  EXPECT_EQ(found, TWidget::ClassInfo());
  // A class the applying class inherits from: found names the applying one.
  EXPECT_TRUE(FindGeneratedPropType("genColor", TReferentItem::ClassInfo(), found, type));
  EXPECT_EQ(found, TWidget::ClassInfo());
  // TCodeItem is neither the applying class nor one of its ancestors, so the type does not apply.
  EXPECT_FALSE(FindGeneratedPropType("genColor", TCodeItem::ClassInfo(), found, type));
  EXPECT_FALSE(FindGeneratedPropType("genDraft", TWidget::ClassInfo(), found, type));
  // A failed search resets the result, although the earlier searches had filled it.
  EXPECT_EQ(type, nullptr);
  EXPECT_TRUE(FindGeneratedPropTypeByEnum(77, type));
  EXPECT_EQ(type->GetIdent(), 3);
  // An inactive group makes its types inactive.
  static_cast<TGeneratedPropGroup*>(groups_->FindItem(1))->SetStatus(rsInactive);
  EXPECT_FALSE(FindGeneratedPropType("genColor", TWidget::ClassInfo(), found, type));
  // The property lookup follows the same rule: with the group inactive, the property is gone from
  // the class.
  EXPECT_EQ(Prop("genColor"), nullptr);
}

TEST_F(ClassInfoTest, PresetsFlagsAndCopies) {
  TGeneratedPropType* t = Type(1, "Color", GEN_PROP_KIND_ANSISTRING);
  // Written to the field directly, so the setter's rules do not apply to this starting value.
  t->YNXPreset = pmDealer;
  auto* g = static_cast<TGeneratedPropGroup*>(groups_->FindItem(1));
  g->GroupKind = gpkOrderProps;
  g->SetYNXPreset(pmYNX);  // while loading stored as read
  EXPECT_EQ(g->YNXPreset, pmYNX);
  Load();
  g->SetYNXPreset(pmYNX);
  t->SetYNXPreset(pmYNX);  // ignored in a loaded collection
  EXPECT_EQ(t->YNXPreset, pmDealer);
  // Only pmYNX is ignored in a loaded collection; pmNone is taken here, and so is pmDealer for the
  // group below.
  t->SetYNXPreset(pmNone);
  EXPECT_EQ(t->YNXPreset, pmNone);
  g->SetYNXPreset(pmDealer);

  // The group's preset is now pmDealer: asked with pmNone it forbids deletion, asked with pmDealer
  // it restricts nothing.
  EXPECT_EQ(g->GetPresetRestrictions(pmNone), prNoDelete);
  EXPECT_EQ(g->GetPresetRestrictions(pmDealer), 0);
  // The type takes its info class from the kind of its group, set to gpkOrderProps above.
  EXPECT_EQ(t->GetInfoClass(), TOrderGeneratedPropType::ClassInfo());

  t->SetPropFlag(gpfRequired, true);
  t->SetPropFlag(gpfShowOnForm, true);
  t->SetPropFlag(9, true);
  // The value holds just the two named flags. The call with 9 changes nothing; as a bit number it
  // would have added 0x200.
  EXPECT_EQ(t->GetFlags(), 0x09);
  EXPECT_TRUE(GetOrdProp(t, GetPropInfo(t, "Required")));
  EXPECT_TRUE(t->IsHiddenProp("encryptionkey"));

  TGeneratedPropType copy;
  copy.Assign(t);
  // A copy starts as a draft. It carries the same system name, and two active types with one name
  // would not pass validation.
  EXPECT_EQ(copy.GetStatus(), rsDraft);
  EXPECT_EQ(copy.GetTypeName(), "Color");
  EXPECT_EQ(t->GetStatus(), rsActive);
}

TEST_F(ClassInfoTest, TypesTravelAsNetStreamsWithTheirClassList) {
  TGeneratedPropType* t = Type(1, "Color", GEN_PROP_KIND_DATE);
  t->SetClassInfos({1, 2, 40});
  t->QVPropComm = "comment";
  t->SetFlags(0x05);
  Load();
  TGeneratedPropType copy;
  // The round trip has to carry the fields as well as the list of class records.
  NetStringToObject(&copy, ObjectToNetString(t));
  EXPECT_EQ(copy.GetTypeName(), "Color");
  EXPECT_EQ(copy.GetKind(), GEN_PROP_KIND_DATE);
  EXPECT_EQ(copy.QVPropComm, "comment");
  EXPECT_EQ(copy.GetFlags(), 0x05);
  ASSERT_EQ(copy.ClassInfos().Count(), 3);
  // The list keeps idents as they were given, so 40 survives the trip although no such record
  // exists.
  EXPECT_EQ(static_cast<TIdentItem*>(copy.ClassInfos().GetItem(2))->GetIdent(), 40);
  // Record 40 does not exist; record 2 names a class that is not registered.
  EXPECT_EQ(t->ResolvedClasses(), std::vector<TClass>{TWidget::ClassInfo()});
  // Record 2 exists, but its class is not registered, so nothing resolves.
  t->SetClassInfos({2});
  EXPECT_TRUE(t->ResolvedClasses().empty());
}

TEST_F(ClassInfoTest, ClassRecordChangesMakeTypesResolveAgain) {
  TGeneratedPropType* t = Type(1, "Color", GEN_PROP_KIND_DATE);
  Load();
  // Resolves the list once before the change, so the empty result at the end shows that it was
  // resolved again.
  ASSERT_EQ(t->ResolvedClasses(), std::vector<TClass>{TWidget::ClassInfo()});
  CreateQV7CollChangesNotificator();
  auto* record = static_cast<TClassInfo*>(infos_->FindItem(1));
  record->SetNameOfClass("TSpecialWidget");
  // Renaming the record is not announced by this test's setter call alone; the collection is told
  // here that record 1 was updated.
  infos_->NotifyAfter(1, record, 0, nullptr, 0, nUpdated);
  // The queued procedures are run before the check, because the types need to have seen the change
  // by then.
  for (int i = 0; i < 5; ++i) ExecuteSynchroProcs();
  // TSpecialWidget is not registered: the type applies to no class any more.
  EXPECT_TRUE(t->ResolvedClasses().empty());
  // The notificator is created for this test alone and must not go on watching collections in
  // later ones.
  FreeQV7CollChangesNotificator();
}

TEST_F(ClassInfoTest, DuplicateValuesLeftByALoadAreDeleted) {
  Type(1, "Color", GEN_PROP_KIND_ANSISTRING);
  // Load() is not used because datas_ must go through BeforeLoad and AfterLoad, where the
  // duplicates are sought.
  types_->SetWasLoaded(true);
  groups_->SetWasLoaded(true);
  for (int32_t ident : {10, 11, 12}) {
    auto* d = static_cast<TGeneratedPropData*>(datas_->AddNew(ident));
    d->QVTypeIdent = 1;
    d->ObjectRefNo = 50;
    // Items 10 and 11 get the same type and object and so the same key; item 12 belongs to the
    // second widget.
    d->ObjectIdent = ident == 12 ? 2 : 1;
    d->SetPropertyVal("v" + std::to_string(ident));
  }
  datas_->BeforeLoad(lkLocal);
  datas_->AfterLoad(lkLocal);
  EXPECT_TRUE(Reported(4120));
  EXPECT_EQ(datas_->Count(), 2);
  EXPECT_EQ(datas_->FindItem(10), nullptr);
  // Of the two duplicates the later item, 11, is kept and 10 is deleted.
  EXPECT_EQ(Stored(1, 1), "v11");
  EXPECT_EQ(Stored(1, 2), "v12");

  // A posted item that takes a held key: the holder goes.
  ReportedCodes().clear();
  auto* late = datas_->CreateNewItem(20);
  late->QVTypeIdent = 1;
  late->ObjectRefNo = 50;
  late->ObjectIdent = 2;
  late->SetPropertyVal("v20");
  // Posting is what brings the new item into conflict with item 12, which holds the same key. The
  // new value wins here too.
  late->Post();
  EXPECT_TRUE(Reported(4120));
  EXPECT_EQ(datas_->FindItem(12), nullptr);
  EXPECT_EQ(Stored(1, 2), "v20");
}

TEST_F(ClassInfoTest, PasswordValuesAreHiddenFromListsAndExports) {
  Type(1, "Pin", GEN_PROP_KIND_PASSWORD);
  Type(2, "Note", GEN_PROP_KIND_ANSISTRING);
  Load();
  SetGeneratedPropValue(Widget(1), 1, "1234");
  SetGeneratedPropValue(Widget(1), 2, "hello");
  auto* pin = static_cast<TGeneratedPropData*>(datas_->ItemAt(0));
  auto* note = static_cast<TGeneratedPropData*>(datas_->ItemAt(1));
  // Stored as it is; readable by name on the item.
  EXPECT_EQ(pin->GetPropertyVal(), "1234");
  EXPECT_EQ(GetStrProp(Widget(1), Prop("genPin")), "1234");
  // Hidden everywhere else.
  EXPECT_TRUE(IsHiddenPropInfo(pin, GetPropInfo(pin, "PropertyVal")));
  EXPECT_FALSE(IsHiddenPropInfo(note, GetPropInfo(note, "PropertyVal")));
  EXPECT_TRUE(IsHiddenPropInfo(Widget(1), Prop("genPin")));
  // Looking the property up by name still finds it; only listings leave it out.
  TPropList listed = GetClassPropListCallback(TWidget::ClassInfo(), 0);
  bool pinListed = false, noteListed = false;
  for (const TPropInfo* p : listed) {
    pinListed |= p->Name == "genPin";
    noteListed |= p->Name == "genNote";
  }
  EXPECT_FALSE(pinListed);
  EXPECT_TRUE(noteListed);
  TSecretGenPropDataFilter filter;
  std::string out;
  TNetWriter writer(out, "");
  for (auto [data, expected] : {std::pair{pin, false}, {note, true}}) {
    // Starts as true, so a false afterwards can only come from the filter.
    bool allow = true;
    filter.Allows(writer, datas_, allow, data);
    EXPECT_EQ(allow, expected) << data->GetIdent();
  }
  // The companion reads empty and takes nothing.
  TGenPropAccessors hidden = GetGenPropHiddenAccessors();
  // Starts with a text, so an empty result shows that the getter really assigns.
  TPropValue v = std::string("x");
  hidden.Getter(*Prop("genPin"), Widget(1), v);
  EXPECT_EQ(v, TPropValue(std::string()));
  hidden.Setter(*Prop("genPin"), Widget(1), std::string("0000"));
  EXPECT_EQ(pin->GetPropertyVal(), "1234");
}

}  // namespace
}  // namespace qv
