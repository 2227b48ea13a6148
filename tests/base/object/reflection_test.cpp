/*
 * Tests run-time type information: classes list their published properties, and generic functions
 * read and write them by descriptor or by name. TTestItem declares one property for nearly every
 * kind and accessor style, and TTestSubItem redeclares two of them. Later tests cover the class
 * registry with its lookups remembered per thread, descriptors built at run time, named integer
 * types, and virtual operations at class level. The registry is shared by the whole process, so
 * tests that change it leave TTestPart registered for those that follow.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/object/classes.h"
#include "platform/mutex.h"

namespace qv {

// The ordinals 0 to 2 are used throughout: as the property default, as the range of the type and
// as bit positions in the set type.
QV_ENUM(TTestColor, tcRed, tcGreen, tcBlue)
QV_SET_NAME(TTestColors, TTestColor)

class TTestPart : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTestPart, tAutoCreatePersistent)
 public:
  int32_t Size = 0;
  QV_PROPERTIES { QV_PROP(Size, Size, Size); }
};

// Width, Slot and ReadOnlyWidth go through methods, the other properties straight to members. The
// expected table and several fixed indexes in the tests follow the declaration order, so a
// property added in the middle shifts them.
class TTestItem : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTestItem, tAutoCreatePersistent)
 public:
  TTestItem() = default;
  // The constructor behind Create(5) on the class object; the number ends up in Width.
  explicit TTestItem(int32_t ident) : FWidth(ident) {}
  // The item owns its part, so a part assigned through the property must be on the heap and must
  // not be deleted by the caller.
  ~TTestItem() override { delete FPart; }

  // Shows that a write went through the setter and not straight to the member.
  int SetWidthCalls = 0;
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t v) {
    ++SetWidthCalls;
    FWidth = v;
  }
  // A rule evaluated per object: an empty name and "-" count as not worth storing.
  bool IsNameStored() const { return !FName.empty() && FName != "-"; }
  // Getter and setter both work the index into the text, so a wrong or missing index shows up:
  // writing "v" with index 7 stores "7v" and reads back as "slot7:7v".
  std::string GetSlot(int32_t index) const { return "slot" + std::to_string(index) + ":" + FSlot; }
  void SetSlot(int32_t index, const std::string& v) { FSlot = std::to_string(index) + v; }

  TTestPart* FPart = nullptr;

 protected:
  QV_PROPERTIES {
    QV_PROP(Width, GetWidth, SetWidth).Default(10);
    QV_FIELD(Color).Default(tcGreen);
    QV_FIELD(Active).Default(0);
    QV_FIELD(Name).QV_STORED(IsNameStored);
    QV_FIELD(Big);
    QV_FIELD(Ratio).Stored(false);
    QV_FIELD(Stamp);
    QV_FIELD(Colors);
    QV_FIELD(Part);
    QV_PROP(Slot, GetSlot, SetSlot).Index(7);
    QV_PROP_RO(ReadOnlyWidth, GetWidth);
  }

 private:
  // The initial values of Width, Color and Active repeat the defaults declared above. Changing
  // just one side makes a fresh object differ from its defaults.
  int32_t FWidth = 10;
  TTestColor FColor = tcGreen;
  bool FActive = false;
  std::string FName;
  int64_t FBig = 0;
  double FRatio = 0;
  TDateTime FStamp;
  TTestColors FColors;
  std::string FSlot;
};

class TTestSubItem : public TTestItem {
  QV_CLASS_INLINE(TTestSubItem, TTestItem)
 public:
  using TTestItem::TTestItem;
  int32_t FExtra = 0;
  std::string FAltName;
  // The prefix reveals that the redeclared setter ran and not the inherited access to FName.
  void SetAltName(const std::string& v) { FAltName = "alt:" + v; }
  const std::string& GetAltName() const { return FAltName; }

 private:
  // Extra is the one new property. Name gets other accessors and a constant stored rule, while
  // Width gets another default and keeps the inherited accessors.
  QV_PROPERTIES {
    QV_FIELD(Extra);
    QV_PROP(Name, GetAltName, SetAltName).Stored(true);  // redeclared: new accessors and stored rule
    QV_PROP_REDECLARE(Width).Default(20);
  }
};

// The pure virtual method makes this class impossible to create, which its class object has to
// report.
class TTestAbstract : public TPersistent {
  QV_CLASS_INLINE(TTestAbstract, TPersistent)
 public:
  virtual void Run() = 0;
};

namespace other {
// Has the same class name as qv::TTestPart, since the namespace is not part of it; serves as the
// rival for a registered name.
class TTestPart : public TPersistent {
  QV_CLASS_INLINE(TTestPart, TPersistent)
};
}  // namespace other

struct TTestPropExpect {
  const char* Name;
  TTypeKind Kind;
  const char* TypeName;
  int32_t Default;
};

TEST(Reflection, PropertiesInDeclarationOrderWithKindsAndDefaults) {
  // Color's default is the ordinal of tcGreen, and Boolean counts as an enumeration. ReadOnlyWidth
  // has no default even though it shares its getter with Width.
  const TTestPropExpect expected[] = {
      {"Width", tkInteger, "Integer", 10},      {"Color", tkEnumeration, "TTestColor", 1},
      {"Active", tkEnumeration, "Boolean", 0},   {"Name", tkLString, "string", NoDefault},
      {"Big", tkInt64, "Int64", NoDefault},      {"Ratio", tkFloat, "Double", NoDefault},
      {"Stamp", tkFloat, "TDateTime", NoDefault}, {"Colors", tkSet, "TTestColors", NoDefault},
      {"Part", tkClass, "TTestPart", NoDefault}, {"Slot", tkLString, "string", NoDefault},
      {"ReadOnlyWidth", tkInteger, "Integer", NoDefault},
  };
  TClass cls = TTestItem::ClassInfo();
  // Must stop the test on a mismatch, because the loop below indexes the property list by the
  // length of the table.
  ASSERT_EQ(cls->PropCount(), int(std::size(expected)));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TPropInfo* p = cls->Props()[i];
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(p->Name, expected[i].Name);
    EXPECT_EQ(p->Kind(), expected[i].Kind);
    EXPECT_EQ(p->PropType->Name, expected[i].TypeName);
    EXPECT_EQ(p->Default, expected[i].Default);
    EXPECT_EQ(p->NameIndex, int(i));
    EXPECT_EQ(p->DeclaringClass, cls);
  }
  // The lower-case spelling is deliberate: property lookup ignores case.
  EXPECT_TRUE(cls->FindProp("readonlywidth")->IsReadOnly());
  EXPECT_FALSE(cls->FindProp("Width")->IsReadOnly());
  EXPECT_EQ(cls->FindProp("Nope"), nullptr);
}

TEST(Reflection, TypeObjectsAreSharedAndToldApartFromTheirStorage) {
  TClass cls = TTestItem::ClassInfo();
  EXPECT_EQ(cls->FindProp("Stamp")->PropType, TypeInfo<TDateTime>());
  // Both are floating-point kinds, but a date must stay recognizable as a date, so the type
  // objects differ.
  EXPECT_NE(cls->FindProp("Stamp")->PropType, cls->FindProp("Ratio")->PropType);
  EXPECT_EQ(cls->FindProp("Ratio")->PropType, TypeInfo<double>());
  // Equal types share one object, which is why comparing pointers is enough to compare types.
  EXPECT_EQ(cls->FindProp("Name")->PropType, cls->FindProp("Slot")->PropType);
  EXPECT_NE(TypeInfo<UTF8String>(), TypeInfo<std::string>());
  EXPECT_EQ(TypeInfo<UTF8String>()->Kind, tkLString);

  const TTypeInfo* color = cls->FindProp("Color")->PropType;
  // The range follows from the three enumerators.
  EXPECT_EQ(color->MinValue, 0);
  EXPECT_EQ(color->MaxValue, 2);
  EXPECT_EQ(GetEnumName(color, 2), "tcBlue");
  // Names match in any case, and an unknown name gives -1, which cannot be an ordinal here.
  EXPECT_EQ(GetEnumValue(color, "TCGREEN"), 1);
  EXPECT_EQ(GetEnumValue(color, "tcPink"), -1);
  EXPECT_EQ(cls->FindProp("Colors")->PropType->CompType, color);
  EXPECT_EQ(cls->FindProp("Part")->PropType->ClassType(), TTestPart::ClassInfo());
  EXPECT_EQ(TypeInfo<int32_t>()->OrdType, otSLong);
  EXPECT_EQ(TypeInfo<uint8_t>()->MaxValue, 255);
}

TEST(Reflection, RedeclaredPropertyKeepsItsPlaceWithNewAccessorsAndStoredRule) {
  TClass base = TTestItem::ClassInfo();
  TClass sub = TTestSubItem::ClassInfo();
  // Two redeclared properties replace their entries in place; Extra alone makes the list longer.
  ASSERT_EQ(sub->PropCount(), base->PropCount() + 1);
  for (int i = 0; i < base->PropCount(); ++i) EXPECT_EQ(sub->Props()[i]->Name, base->Props()[i]->Name);
  EXPECT_EQ(sub->Props().back()->Name, "Extra");
  EXPECT_EQ(sub->Props()[0]->Default, 20);
  EXPECT_EQ(base->Props()[0]->Default, 10);
  // A property that is not redeclared keeps the very same descriptor, not a copy.
  EXPECT_EQ(sub->Props()[1], base->Props()[1]);  // inherited as is
  const TPropInfo* name = sub->FindProp("Name");
  EXPECT_EQ(name, sub->Props()[3]);
  EXPECT_EQ(name->DeclaringClass, sub);
  // Stored(true) is a constant and replaces the inherited predicate.
  EXPECT_FALSE(name->StoredIsPredicate());
  EXPECT_TRUE(base->FindProp("Name")->StoredIsPredicate());

  TTestSubItem item;
  SetStrProp(&item, name, "x");
  EXPECT_EQ(GetStrProp(&item, name), "alt:x");
  EXPECT_TRUE(IsStoredProp(&item, name));
  // Base descriptors also work on a derived object. The setter above filled FAltName, so the FName
  // that this rule tests is still empty.
  EXPECT_FALSE(IsStoredProp(&item, base->FindProp("Name")));  // base rule: empty name not stored
  SetOrdProp(&item, sub->Props()[0], 3);                          // inherited setter still used
  EXPECT_EQ(item.SetWidthCalls, 1);
}

TEST(Reflection, TypedAccessGoesThroughAccessors) {
  TTestItem item;
  TClass cls = item.ClassType();
  SetOrdProp(&item, cls->FindProp("Width"), 42);
  EXPECT_EQ(item.SetWidthCalls, 1);
  EXPECT_EQ(GetOrdProp(&item, cls->FindProp("Width")), 42);
  SetOrdProp(&item, cls->FindProp("Color"), tcBlue);
  SetOrdProp(&item, cls->FindProp("Active"), 1);
  // The set travels as a bit mask: tcRed is bit 0 and tcBlue bit 2, together 5.
  SetOrdProp(&item, cls->FindProp("Colors"), TTestColors{tcRed, tcBlue}.Bits());
  // A value beyond 32 bits shows that nothing is cut on the way.
  SetInt64Prop(&item, cls->FindProp("Big"), int64_t(1) << 40);
  SetFloatProp(&item, cls->FindProp("Stamp"), 1.5);
  SetStrProp(&item, cls->FindProp("Name"), "abc");
  EXPECT_EQ(GetOrdProp(&item, cls->FindProp("Color")), tcBlue);
  EXPECT_EQ(GetOrdProp(&item, cls->FindProp("Active")), 1);
  EXPECT_EQ(GetInt64Prop(&item, cls->FindProp("Big")), int64_t(1) << 40);
  EXPECT_DOUBLE_EQ(GetFloatProp(&item, cls->FindProp("Stamp")), 1.5);
  EXPECT_EQ(GetStrProp(&item, cls->FindProp("Name")), "abc");
  EXPECT_EQ(GetWideStrProp(&item, cls->FindProp("Name")), u"abc");
  // As text, a set comes out without brackets; the assignment of "[tcGreen]" below shows that
  // brackets are accepted on the way in.
  EXPECT_EQ(GetPropValue(&item, "Colors").AsString(), "tcRed,tcBlue");
  EXPECT_EQ(GetPropValue(&item, "Color").AsString(), "tcBlue");
  EXPECT_EQ(GetPropValue(&item, "Stamp").VarType(), varDate);
  SetPropValue(&item, "Color", Variant("tcRed"));
  SetPropValue(&item, "Colors", Variant("[tcGreen]"));
  EXPECT_EQ(GetOrdProp(&item, cls->FindProp("Color")), tcRed);
  // tcGreen has ordinal 1, so its bit is worth 2. The old members are gone: assignment replaces
  // the set.
  EXPECT_EQ(GetOrdProp(&item, cls->FindProp("Colors")), 2);

  // Indexed accessors receive the declared index, also through the typed
  // accessors that hot paths use (a taken-over string, a reused buffer).
  SetStrProp(&item, cls->FindProp("Slot"), "v");
  EXPECT_EQ(GetStrProp(&item, cls->FindProp("Slot")), "slot7:7v");
  SetStrProp(&item, cls->FindProp("Slot"), std::string("w"));
  std::string into = "old contents";
  GetStrPropInto(&item, cls->FindProp("Slot"), into);
  // The previous contents of the buffer are replaced, not appended to.
  EXPECT_EQ(into, "slot7:7w");
  // Name is declared on its member and so offers direct field access. Width goes through methods
  // and must not, or its setter would be bypassed.
  EXPECT_TRUE(cls->FindProp("Name")->FieldGet && cls->FindProp("Name")->FieldSet);
  EXPECT_FALSE(cls->FindProp("Width")->FieldGet || cls->FindProp("Width")->FieldSet);

  // Objects: the class of the value is checked.
  auto* part = new TTestPart;
  // From here on the item owns the part and deletes it in its destructor.
  SetObjectProp(&item, cls->FindProp("Part"), part);
  EXPECT_EQ(GetObjectProp(&item, cls->FindProp("Part")), part);
  TTestItem other;
  // A TTestItem is not a TTestPart, so it is refused before anything changes and the old part
  // stays in place.
  EXPECT_THROW(SetObjectProp(&item, cls->FindProp("Part"), &other), EPropertyError);
  EXPECT_EQ(item.FPart, part);

  // Errors: read-only, kind mismatch, unknown name.
  EXPECT_THROW(SetOrdProp(&item, cls->FindProp("ReadOnlyWidth"), 1), EPropertyError);
  EXPECT_THROW(GetStrProp(&item, cls->FindProp("Width")), EPropertyError);
  // The typed getters do not convert between kinds: a 64-bit integer is not readable as a float.
  EXPECT_THROW(GetFloatProp(&item, cls->FindProp("Big")), EPropertyError);
  EXPECT_THROW(SetPropValue(&item, "Missing", Variant(1)), EPropertyError);
  // The property exists but the text does not name one of its values, hence a different exception
  // than for an unknown property.
  EXPECT_THROW(SetPropValue(&item, "Color", Variant("tcPink")), EPropertyConvertError);
}

TEST(Reflection, StoredRules) {
  TTestItem item;
  TClass cls = item.ClassType();
  // A property without a stored rule counts as stored; Ratio has the constant false, and Name asks
  // its predicate, which changes with the value.
  EXPECT_TRUE(IsStoredProp(&item, cls->FindProp("Width")));
  EXPECT_FALSE(IsStoredProp(&item, cls->FindProp("Ratio")));
  EXPECT_FALSE(cls->FindProp("Ratio")->StoredIsPredicate());
  EXPECT_FALSE(IsStoredProp(&item, cls->FindProp("Name")));
  SetStrProp(&item, cls->FindProp("Name"), "n");
  EXPECT_TRUE(IsStoredProp(&item, cls->FindProp("Name")));
}

TEST(Reflection, ClassObjectsRegistryAndVirtualConstructors) {
  RegisterClasses({TTestItem::ClassInfo(), TTestSubItem::ClassInfo(), TTestAbstract::ClassInfo()});
  RegisterClass<TTestPart>();
  EXPECT_EQ(FindClass("ttestsubitem"), TTestSubItem::ClassInfo());
  // GetClass answers null for an unknown name, where FindClass throws and names the class in its
  // message.
  EXPECT_EQ(GetClass("TNoSuchClass"), nullptr);
  try {
    FindClass("TNoSuchClass");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNoSuchClass not found");
  }

  TClass sub = FindClass("TTestSubItem");
  EXPECT_TRUE(sub->InheritsFrom(TTestItem::ClassInfo()));
  EXPECT_TRUE(sub->InheritsFrom(TPersistent::ClassInfo()));
  EXPECT_FALSE(TTestItem::ClassInfo()->InheritsFrom(sub));
  EXPECT_EQ(sub->ClassParent(), TTestItem::ClassInfo());
  EXPECT_EQ(TObject::ClassInfo()->ClassParent(), nullptr);

  // A class object works as a virtual constructor: sub is known here as a plain TClass, yet the
  // result is a full TTestSubItem built with the number 5.
  std::unique_ptr<TObject> obj(sub->Create(5));
  EXPECT_EQ(obj->ClassType(), sub);
  EXPECT_EQ(obj->ClassName(), "TTestSubItem");
  EXPECT_EQ(GetOrdProp(obj.get(), sub->FindProp("Width")), 5);
  std::unique_ptr<TObject> plain(sub->Create());
  EXPECT_NE(dynamic_cast<TTestSubItem*>(plain.get()), nullptr);

  EXPECT_FALSE(TTestAbstract::ClassInfo()->CanCreate());
  EXPECT_THROW(TTestAbstract::ClassInfo()->Create(), EAbstractError);
  // TTestPart declares no constructor taking a number, so this form of Create is refused although
  // Create() without one is possible.
  EXPECT_THROW(TTestPart::ClassInfo()->Create(1), EAbstractError);

  // Registering again is harmless; another class under a registered name is refused.
  EXPECT_NO_THROW(RegisterClass(TTestItem::ClassInfo()));
  // The same name with a different class is a conflict, and the first registration stays in force.
  EXPECT_THROW(RegisterClass(other::TTestPart::ClassInfo()), EFilerError);
  EXPECT_EQ(FindClass("TTestPart"), TTestPart::ClassInfo());
}

// Lookups by name are remembered per thread: every answer, found or not and
// in any spelling, must follow registrations and removals made since, also
// those made by another thread.
TEST(Reflection, ClassLookupsFollowTheRegistry) {
  // Registers what it needs itself, so the test also works when run alone; repeating a
  // registration does no harm.
  RegisterClasses({TTestItem::ClassInfo(), TTestSubItem::ClassInfo(), TTestPart::ClassInfo()});
  const struct {
    const char* Name;
    TClass Cls;
  } names[] = {{"TTestItem", TTestItem::ClassInfo()}, {"ttestitem", TTestItem::ClassInfo()},
               {"TTestSubItem", TTestSubItem::ClassInfo()}, {"TTESTSUBITEM", TTestSubItem::ClassInfo()},
               {"TTestPart", TTestPart::ClassInfo()}, {"TNoSuchClass", nullptr}};
  const std::string longName(300, 'T');
  // From the second round on, answers can come from what the thread remembers, including the
  // answer that a name is unknown.
  for (int round = 0; round < 3; ++round) {
    for (auto n : names) EXPECT_EQ(GetClass(n.Name), n.Cls) << n.Name << " round " << round;
    EXPECT_EQ(GetClass(longName), nullptr);
  }

  // Both spellings were looked up before, so both remembered answers have to become invalid at
  // once.
  UnRegisterClass(TTestPart::ClassInfo());
  EXPECT_EQ(GetClass("TTestPart"), nullptr);
  EXPECT_EQ(GetClass("ttestpart"), nullptr);
  // The name is free after the removal, so the rival class, refused while TTestPart held it, can
  // now take it.
  RegisterClass(other::TTestPart::ClassInfo());
  EXPECT_EQ(GetClass("TTestPart"), other::TTestPart::ClassInfo());
  EXPECT_EQ(GetClass("ttestpart"), other::TTestPart::ClassInfo());

  // A thread that asked before sees what another thread changed after.
  TClass seen[2] = {};
  // The mutex and step order the two threads: the reader looks up and sets 1, this thread changes
  // the registry and sets 2, and the reader looks up again.
  platform::TMutex lock;
  platform::TCondVar changed;
  int step = 0;
  std::thread reader([&] {
    seen[0] = GetClass("TTestPart");
    {
      platform::TUniqueLock<platform::TMutex> g(lock);
      step = 1;
      changed.notify_all();
      // Waiting gives up the lock, which lets the other thread in. The predicate covers a wake-up
      // without a cause.
      changed.wait(g, [&] { return step == 2; });
    }
    seen[1] = GetClass("TTestPart");
  });
  {
    platform::TUniqueLock<platform::TMutex> g(lock);
    // Returns at once if the reader has already set step to 1; a notification sent before this
    // wait is therefore not missed.
    changed.wait(g, [&] { return step == 1; });
    UnRegisterClass(other::TTestPart::ClassInfo());
    // Also puts back the original class, which other tests register and expect under this name.
    RegisterClass(TTestPart::ClassInfo());
    step = 2;
    changed.notify_all();
  }
  // The results in seen may be read only after the join; before it, the reader could still be
  // writing them.
  reader.join();
  EXPECT_EQ(seen[0], other::TTestPart::ClassInfo());
  EXPECT_EQ(seen[1], TTestPart::ClassInfo());
  EXPECT_EQ(GetClass("TTestPart"), TTestPart::ClassInfo());
}

TEST(Reflection, DefaultValuesAndKindFilter) {
  TTestItem item;
  TClass cls = item.ClassType();
  struct Case {
    const char* Name;
    bool IsDefault;
  } initial[] = {{"Width", true},  {"Color", true}, {"Active", true}, {"Name", true},   {"Big", true},
                 {"Ratio", true},  {"Stamp", true}, {"Colors", false}, {"Part", true}, {"ReadOnlyWidth", false}};
  // Without a declared default, zero, an empty string and null count as default. An empty set does
  // not, and neither does ReadOnlyWidth, whose value is 10.
  for (auto c : initial) EXPECT_EQ(IsDefaultPropValue(&item, cls->FindProp(c.Name)), c.IsDefault) << c.Name;
  SetOrdProp(&item, cls->FindProp("Width"), 11);
  SetOrdProp(&item, cls->FindProp("Active"), 1);
  SetFloatProp(&item, cls->FindProp("Ratio"), 0.5);
  SetStrProp(&item, cls->FindProp("Name"), "n");
  for (const char* n : {"Width", "Active", "Ratio", "Name"}) EXPECT_FALSE(IsDefaultPropValue(&item, cls->FindProp(n))) << n;

  // The result follows the declaration order, not the order of the kinds asked for: Big, Ratio,
  // Stamp.
  TPropList floats = GetPropList(cls, {tkFloat, tkInt64});
  ASSERT_EQ(floats.size(), 3u);
  EXPECT_EQ(floats[0]->Name, "Big");
  EXPECT_EQ(floats[2]->Name, "Stamp");
}

// Run-time descriptors (custom and reference properties) use indexed accessors.
class TTestFlags : public TPersistent {
  QV_CLASS_INLINE(TTestFlags, TPersistent)
 public:
  // The range check comes first because shifting a 64-bit value by 64 or more is undefined.
  bool GetAllowed(int32_t index) const { return index < 64 && (FBits >> index) & 1; }
  void SetAllowed(int32_t index, bool v) {
    // The 1 must be widened before the shift, since as a plain int it could not reach the upper
    // bits.
    if (v) FBits |= uint64_t(1) << index;
    else FBits &= ~(uint64_t(1) << index);
  }
  uint64_t FBits = 0;
};

TEST(Reflection, RunTimeDescriptorsWithIndexedAccessors) {
  // One pair of accessors serves many properties: the descriptor carries the index and passes it
  // to them, so writing through p5 sets bit 5. The descriptor made without a setter is read-only.
  auto p5 = MakePropInfo<TTestFlags, &TTestFlags::GetAllowed, &TTestFlags::SetAllowed>("CURRENCIES^5", 5);
  auto p9 = MakePropInfo<TTestFlags, &TTestFlags::GetAllowed>("CURRENCIES^9", 9);
  EXPECT_EQ(p5->PropType, TypeInfo<bool>());
  EXPECT_TRUE(p9->IsReadOnly());
  TTestFlags f;
  SetOrdProp(&f, p5.get(), 1);
  EXPECT_EQ(f.FBits, uint64_t(1) << 5);
  EXPECT_EQ(GetOrdProp(&f, p5.get()), 1);
  // Bit 9 is still clear, so writing through p5 touched its own bit alone.
  EXPECT_EQ(GetOrdProp(&f, p9.get()), 0);
  EXPECT_THROW(SetOrdProp(&f, p9.get(), 1), EPropertyError);
}

QV_NAMED_INT(TLinkToTestA)
QV_NAMED_INT(TLinkToTestB)

TEST(Reflection, NamedIntegerTypesAreDistinct) {
  // The storage is the same, but each named type has its own type object, so code that looks at a
  // property can tell which link it holds.
  EXPECT_NE(TypeInfo<TLinkToTestA>(), TypeInfo<TLinkToTestB>());
  EXPECT_NE(TypeInfo<TLinkToTestA>(), TypeInfo<int32_t>());
  EXPECT_EQ(TypeInfo<TLinkToTestA>()->Name, "TLinkToTestA");
  EXPECT_EQ(TypeInfo<TLinkToTestA>()->Kind, tkInteger);
  EXPECT_EQ(TypeInfo<TLinkToTestA>()->MinValue, INT32_MIN);
  static_assert(!std::is_convertible_v<TLinkToTestA, TLinkToTestB>);
  TLinkToTestA a = 5;
  // In arithmetic the value converts to a plain integer.
  EXPECT_EQ(a + 1, 6);
}

// Class-level virtual operations live in the class's Meta type.
class TTestMetaBase : public TPersistent {
  QV_CLASS_INLINE(TTestMetaBase, TPersistent)
 public:
  // Derives from the parent's Meta, which lets operations added at this level be overridden
  // further down, as ordinary virtual methods are.
  class Meta : public TPersistent::Meta {
   public:
    // ClassName() is that of the class being asked, not of the class that declares Describe.
    virtual std::string Describe() const { return "base " + ClassName(); }
  };
};

class TTestMetaChild : public TTestMetaBase {
  QV_CLASS_INLINE(TTestMetaChild, TTestMetaBase)
 public:
  class Meta : public TTestMetaBase::Meta {
   public:
    std::string Describe() const override { return "child " + ClassName(); }
  };
};

// Declares no Meta and so uses the one of TTestMetaChild, while still reporting its own class
// name.
class TTestMetaGrandChild : public TTestMetaChild {
  QV_CLASS_INLINE(TTestMetaGrandChild, TTestMetaChild)
};

TEST(Reflection, ClassLevelVirtualOperations) {
  EXPECT_EQ(MetaOf<TTestMetaBase>(TTestMetaBase::ClassInfo()).Describe(), "base TTestMetaBase");
  // MetaOf names the class that introduced the operation, and the class object passed in decides
  // which override runs.
  EXPECT_EQ(MetaOf<TTestMetaBase>(TTestMetaChild::ClassInfo()).Describe(), "child TTestMetaChild");
  TTestMetaGrandChild g;
  EXPECT_EQ(MetaOf<TTestMetaBase>(g.ClassType()).Describe(), "child TTestMetaGrandChild");
}

}  // namespace qv
