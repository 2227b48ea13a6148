#pragma once
// The bases of the catalogue's item classes and the one-line declarations of
// its classes. Every catalogue item class derives from one of the bases here,
// which add what all catalogue classes share over the framework's bases: the
// preset mode (YNXPreset) with its protection rules, the fixed number of the
// parent collection, and parent-link properties that go through the
// collection's child index.
//
//   QV_CAT_ITEM(TKurs, TCatNamedClassifierItem, 0)             // no parent
//   QV_CAT_ITEM_LINKS(TRight, TCatNamedClassifierItem, 4, (RightsGroup, TLinkToRightsGroup))
//   QV_CAT_COLLECTION(TRights, TReferentCollection)
#include <cstdint>
#include <string>

#include "refs/items/nameditems.h"
#include "refs/model/childcoll.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// Link types of catalogue tables that the reference layer does not name.
QV_NAMED_INT(TLinkToForm)

// How an item answers the preset-protection query (by letter, as the
// families name them): A the full set when the caller's level is below the
// item's preset, B the full set for pmYNX items, C a fixed set when the
// caller's level is below the preset, D a computation of the class.
enum class TPresetRule : char { A = 'A', B = 'B', C = 'C', D = 'D' };
constexpr uint8_t kFullPresetSet = 0x7D;  // bits 0, 2, 3, 4, 5, 6
using TPresetRuleProc = uint8_t (*)(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
struct TPresetRuleInfo {
  TPresetRule Rule = TPresetRule::A;
  uint8_t Value = 0;              // rule C
  TPresetRuleProc Proc = nullptr;  // rule D
};
// The protection set of an item of preset mode preset for a caller of level
// callerLevel under rule.
uint8_t PresetRestrictionsOf(const TPresetRuleInfo& rule, TReferentItem* item, TqvPresetMode callerLevel,
                             TqvPresetMode preset);
// The rule of an item class (its table's declaration; A when none says).
const TPresetRuleInfo& PresetRuleOf(TClass cls);
void SetPresetRule(TClass cls, const TPresetRuleInfo& rule);

// The preset behaviour every preset-carrying class shares: the setter
// refuses pmYNX on a loaded item silently and asks right 1 for any other
// value; while the collection loads every value is stored.
void SetPresetValue(TReferentItem* item, TqvPresetMode& field, TqvPresetMode value);
bool IsItemOfLoadedCollection(TReferentItem* item);

// Indexed Boolean flags over a set field ("flag = member n of the set"):
// reading tests member n; writing includes or excludes it, and does nothing
// for a member above widest (7, unless a family widens its set).
template <class E>
bool GetIndexedFlag(const TSet<E>& set, int32_t n) {
  return n >= 0 && n < 32 && (set.Bits() >> n) & 1u;
}
template <class E>
void SetIndexedFlag(TSet<E>& set, int32_t n, bool on, int32_t widest = 7) {
  if (n < 0 || n > widest || n >= 32) return;
  const uint32_t bit = 1u << n;
  set = TSet<E>::FromBits(on ? (set.Bits() | bit) : (set.Bits() & ~bit));
}

// The check every named catalogue item runs when it is deactivated, beyond
// the reference layer's (the usage conditions' default objects); set at the
// catalogue's start.
using TDeactivationCheck = void (*)(TReferentItem* item);
extern TDeactivationCheck DeactivationCheckHook;

// The default fiscal group an item of the site tree names (restaurants,
// regions, concepts, franchises; 0: none).
class IDefaultTaxDishTypeHolder {
 public:
  virtual ~IDefaultTaxDishTypeHolder() = default;
  virtual int32_t GetDefaultTaxDishType() const = 0;
};

// ---- the bases --------------------------------------------------------------------

// What every base below adds over its framework base: the preset mode and
// its protection. A copy takes no preset mode (a copy is user data). The
// reflection does not see this layer: each base names its framework base as
// its parent and publishes YNXPreset itself (or, TCatCustomNamedItem, not).
template <class Base>
class TCatPresetItem : public Base, public IPresetItem {
 public:
  using Base::Base;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  TqvPresetMode GetYNXPreset() const { return FYNXPreset; }
  void SetYNXPreset(TqvPresetMode v) { SetPresetValue(this, FYNXPreset, v); }
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

 protected:
  // For the classes whose preset mode is plain data (no right, copied).
  void StorePresetValue(TqvPresetMode v) { FYNXPreset = v; }

 private:
  TqvPresetMode FYNXPreset = pmNone;
};
// Instantiated once, in catitems.cpp.
extern template class TCatPresetItem<TNamedClassifierItem>;
extern template class TCatPresetItem<TVisualNamedClassifierItem>;
extern template class TCatPresetItem<TVisualSalesClassifierItem>;
extern template class TCatPresetItem<TNameOnlyClassifierItem>;
extern template class TCatPresetItem<TCustomNamedClassifierItem>;

// Named classifier items: Name, AltName, Code, MainParentIdent, Status.
class TCatNamedClassifierItem : public TCatPresetItem<TNamedClassifierItem> {
  QV_CLASS(TCatNamedClassifierItem, TNamedClassifierItem)
  QV_PROPERTIES { QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset); }

 public:
  using TCatPresetItem::TCatPresetItem;
  // Also refuses an object that a default usage condition chooses (552).
  void ValidateDeactivation() override;
};

// Items shown as buttons: the visual properties over the named ones.
class TCatVisualNamedItem : public TCatPresetItem<TVisualNamedClassifierItem> {
  QV_CLASS(TCatVisualNamedItem, TVisualNamedClassifierItem)
  QV_PROPERTIES { QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset); }

 public:
  using TCatPresetItem::TCatPresetItem;
};

// Saleable items: the sales terms over the visual ones.
class TCatVisualSalesItem : public TCatPresetItem<TVisualSalesClassifierItem> {
  QV_CLASS(TCatVisualSalesItem, TVisualSalesClassifierItem)
  QV_PROPERTIES { QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset); }

 public:
  using TCatPresetItem::TCatPresetItem;
};

// Items with names only (no code, no status).
class TCatNameOnlyItem : public TCatPresetItem<TNameOnlyClassifierItem> {
  QV_CLASS(TCatNameOnlyItem, TNameOnlyClassifierItem)
  QV_PROPERTIES { QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset); }

 public:
  using TCatPresetItem::TCatPresetItem;
  virtual int32_t GetParentRefNo() const { return 0; }
};

// Items that choose which of the named properties they publish (a name
// without a code, a status without a preset mode, ...): the preset mode and
// its protection, with nothing published.
class TCatCustomNamedItem : public TCatPresetItem<TCustomNamedClassifierItem> {
  QV_CLASS(TCatCustomNamedItem, TCustomNamedClassifierItem)

 public:
  using TCatPresetItem::TCatPresetItem;
  void ValidateDeactivation() override;
};

// Plain records (prices, link rows, local rests): ident, GUID, source ident.
class TCatRecordItem : public TReferentItem {
  QV_CLASS(TCatRecordItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  virtual int32_t GetParentRefNo() const { return 0; }
};

// The index object of a link-row table over its master (a category's menu
// items, a role's employees): rows keyed by (Parent, ident), registered as a
// child helper of the master, so the rows show as the master items'
// children. The rows' Parent setter goes through it.
class TCatParentIndex : public TCustomChildReferentCollectionHelper {
  QV_CLASS(TCatParentIndex, TCustomChildReferentCollectionHelper)
 public:
  TCatParentIndex(TClassifier* owner, TReferentCollection* rows);
  ~TCatParentIndex() override;
  std::string GetKey(TReferentItem* item) override;
  bool HandlesProperty(const std::string& name) override;
  Variant GetPropValue(TReferentItem* item, const std::string& name) override;
  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;
  bool ServesCollection(TReferentCollection* collection) override;
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;

 private:
  const TPropInfo* FParentProp = nullptr;
};

// A membership row of a link-row table (a menu item in a category, an
// employee in a role): Parent is the master item, Child the member. The
// master's index object keeps the rows in (Parent, ident) order; secondary
// order 0 is (Child, Parent).
class TCatLinkRowItem : public TCatRecordItem {
  QV_CLASS(TCatLinkRowItem, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  int32_t GetParent() const { return FParent; }
  // Re-files the row in every index that orders by Parent.
  void SetParent(int32_t v);
  int32_t Child = 0;
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;

 private:
  int32_t FParent = 0;
  QV_PROPERTIES {
    QV_PROP(Parent, GetParent, SetParent);
    QV_PROP(Child, Child, Child);
  }
};

// The collection of a link-row table: new rows take idents above every row
// held (the rows are made here, not by the reference server).
class TCatLinkRowItems : public TReferentCollection {
  QV_CLASS(TCatLinkRowItems, TReferentCollection)
 public:
  TCatLinkRowItems() = default;
  bool GenerateStorageIdent(int32_t& ident) override;
};

}  // namespace qv

// ---- one-line declarations --------------------------------------------------------

// A link property is a (name, type) pair: its type is the TLinkTo type of
// the collection it links to, its value an ident (0: none).
#define QV_CAT_LINK_NAME_(L, T) L
#define QV_CAT_LINK_TYPE_(L, T) T
#define QV_CAT_LINK_NAME(P) QV_CAT_LINK_NAME_ P
#define QV_CAT_LINK_TYPE(P) QV_CAT_LINK_TYPE_ P

#define QV_CAT_LINK_ACCESSORS_(L, T)                                                         \
 public:                                                                                     \
  T GetLink_##L() const { return T(FLink_##L); }                                             \
  void SetLink_##L(T v) { ::qv::SetChildParentProp(this, #L, FLink_##L, v); }                \
                                                                                             \
 private:                                                                                    \
  int32_t FLink_##L = 0;
#define QV_CAT_LINK_ACCESSORS_X(L, T) QV_CAT_LINK_ACCESSORS_(L, T)
#define QV_CAT_LINK_ACCESSORS(P) QV_CAT_LINK_ACCESSORS_X(QV_CAT_LINK_NAME(P), QV_CAT_LINK_TYPE(P))

#define QV_CAT_LINK_PROP_(L) QV_PROP(L, GetLink_##L, SetLink_##L)
#define QV_CAT_LINK_PROP_X(L) QV_CAT_LINK_PROP_(L)
#define QV_CAT_LINK_PROP(P) QV_CAT_LINK_PROP_X(QV_CAT_LINK_NAME(P))

// The head of an item class: its reflection, constructors and parent number.
#define QV_CAT_ITEM_HEAD_(Name, Base, ParentNo) \
  class Name : public Base {                    \
    QV_CLASS(Name, Base)                        \
   public:                                      \
    using Base::Base;                           \
    int32_t GetParentRefNo() const override { return ParentNo; }

// An item class without link properties of its own.
#define QV_CAT_ITEM(Name, Base, ParentNo) \
  QV_CAT_ITEM_HEAD_(Name, Base, ParentNo) \
  };

#define QV_CAT_ITEM_LINKS_1(Name, Base, ParentNo, L1) \
  QV_CAT_ITEM_HEAD_(Name, Base, ParentNo)             \
  QV_CAT_LINK_ACCESSORS(L1)                           \
  QV_PROPERTIES { QV_CAT_LINK_PROP(L1); }             \
  };
#define QV_CAT_ITEM_LINKS_2(Name, Base, ParentNo, L1, L2)            \
  QV_CAT_ITEM_HEAD_(Name, Base, ParentNo)                            \
  QV_CAT_LINK_ACCESSORS(L1)                                          \
  QV_CAT_LINK_ACCESSORS(L2)                                          \
  QV_PROPERTIES { QV_CAT_LINK_PROP(L1); QV_CAT_LINK_PROP(L2); }      \
  };
#define QV_CAT_ITEM_LINKS_3(Name, Base, ParentNo, L1, L2, L3)                            \
  QV_CAT_ITEM_HEAD_(Name, Base, ParentNo)                                                \
  QV_CAT_LINK_ACCESSORS(L1)                                                              \
  QV_CAT_LINK_ACCESSORS(L2)                                                              \
  QV_CAT_LINK_ACCESSORS(L3)                                                              \
  QV_PROPERTIES { QV_CAT_LINK_PROP(L1); QV_CAT_LINK_PROP(L2); QV_CAT_LINK_PROP(L3); }    \
  };
#define QV_CAT_PICK4(_1, _2, _3, NAME, ...) NAME
// An item class with one to three parent-link properties, each a (name,
// link type) pair whose setter goes through the collection's child index.
#define QV_CAT_ITEM_LINKS(Name, Base, ParentNo, ...)                                                   \
  QV_CAT_PICK4(__VA_ARGS__, QV_CAT_ITEM_LINKS_3, QV_CAT_ITEM_LINKS_2, QV_CAT_ITEM_LINKS_1, unused) \
  (Name, Base, ParentNo, __VA_ARGS__)

// A collection class on a framework collection base.
#define QV_CAT_COLLECTION(Name, Base) \
  class Name : public Base {          \
    QV_CLASS(Name, Base)              \
   public:                            \
    Name() = default;                 \
  };

// The rows a table keeps under each of its items (a detail table), stored by
// parent then key: the collection class, its row class, the list's capacity
// and growth, and the names the table gives the parent and key fields.
#define QV_CAT_DETAIL_ROWS(Name, Row, Capacity, Growth, ParentField, KeyField)                \
  class Name : public TFieldedSortCollection {                                                \
    QV_CLASS(Name, TFieldedSortCollection)                                                    \
   public:                                                                                    \
    Name() : TFieldedSortCollection(Row::ClassInfo(), Capacity, Growth) {}                    \
    class Meta : public TFieldedSortCollection::Meta {                                        \
     public:                                                                                  \
      std::string GetFieldName(const std::string& p) const override {                         \
        return p == "$PRNTFIELD$" ? ParentField : p == "$Imposible$" ? KeyField : p;          \
      }                                                                                       \
    };                                                                                        \
  };
