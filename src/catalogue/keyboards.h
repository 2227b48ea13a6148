/*
 * Models what a keyboard sends: a type names the library that drives it, a layout belongs to a
 * type, and a layout owns a collection of keys. Each key carries a main and an alternative
 * assignment, made of a kind, an object and a character. Switches live in one flag set per key and
 * per layout; the single-switch properties are views of that set and are marked as not stored, so
 * Flags alone carries them. On a key that already has a kind, the kind must be changed before the
 * object is written.
 */
#pragma once
// Keyboard types (KBDTYPES, 76), their layouts (KBDLAYOUTS, 30) and the key
// assignments of a layout (child table KBDLAYOUTKEYS): what the station's
// keyboard libraries are programmed with.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "refs/model/provider.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TKbdLayoutFlag, kbdlUseMainChars, kbdlUseAltChars, kbdlUseBackColor)
QV_SET_NAME(TKbdLayoutFlags, TKbdLayoutFlag)
QV_ENUM(TKdbLayoutKeyFlag, kbdfOwnCaption, kbdfOwnImage, kbdfOwnBColor, kbdfOwnTextColor, kbdfUseMainChar,
        kbdfUseAltChar)
QV_SET_NAME(TKdbLayoutKeyFlags, TKdbLayoutKeyFlag)

// A keyboard type: the keyboard library (module name and ident) that drives it.
class TKBDType : public TCatNameOnlyItem {
  QV_CLASS(TKBDType, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  std::string GetModuleName() const { return FModuleName; }
  void SetModuleName(std::string v);
  // Counts together with the module name: CatalogueKeyboardType needs both to match, so two types
  // may share a library name and differ here.
  int32_t FModuleIdent = 0;
  bool FKitchenKeyb = false;

 private:
  // Written through SetModuleName alone, which limits the length to 80.
  std::string FModuleName;
  QV_PROPERTIES {
    QV_PROP(ModuleName, GetModuleName, SetModuleName);
    QV_FIELD(ModuleIdent);
    QV_FIELD(KitchenKeyb);
  }
};
// Keyboard types are supplied with the system: always 0x75.
uint8_t KbdTypePresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

// One key of a layout (its ident the key's number on the keyboard).
class TKbdLayoutKey : public TIntegerID {
  QV_CLASS(TKbdLayoutKey, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int16_t GetTradeObject() const { return FTradeObject; }
  // Another kind of object forgets the object (ObjectSifr 0) once the key
  // has a kind.
  void SetTradeObject(int16_t v);
  int16_t GetAltTradeObject() const { return FAltTradeObject; }
  // Works like SetTradeObject but on the alternative pair; neither setter touches the other pair's
  // object.
  void SetAltTradeObject(int16_t v);
  int16_t GetMainChar() const { return FMainChar; }
  // A control character (below 32) is stored as a space.
  void SetMainChar(int16_t v) { FMainChar = v < 32 ? 32 : v; }
  int16_t GetAltChar() const { return FAltChar; }
  // The same floor as for the main character: 9 becomes 32, 65 stays 65, and a negative value
  // becomes 32 as well.
  void SetAltChar(int16_t v) { FAltChar = v < 32 ? 32 : v; }
  // Plain fields with no check against the kind. When an existing key gets both a new kind and a
  // new object, write the object last, because the kind setter resets it to 0.
  int32_t FObjectSifr = 0, FAltObjectSifr = 0;
  // CatalogueLayoutKeys hands these bits out as a plain number, so a change in the order of the
  // flags also changes what its callers read.
  TKdbLayoutKeyFlags FFlags;
  // This pair and the five below read and write one member of FFlags each, so a change made either
  // way shows in the other.
  bool GetUseOwnCaption() const { return GetIndexedFlag(FFlags, kbdfOwnCaption); }
  void SetUseOwnCaption(bool v) { SetIndexedFlag(FFlags, kbdfOwnCaption, v); }
  bool GetUseOwnImage() const { return GetIndexedFlag(FFlags, kbdfOwnImage); }
  void SetUseOwnImage(bool v) { SetIndexedFlag(FFlags, kbdfOwnImage, v); }
  bool GetUseOwnBColor() const { return GetIndexedFlag(FFlags, kbdfOwnBColor); }
  void SetUseOwnBColor(bool v) { SetIndexedFlag(FFlags, kbdfOwnBColor, v); }
  bool GetUseOwnTextColor() const { return GetIndexedFlag(FFlags, kbdfOwnTextColor); }
  void SetUseOwnTextColor(bool v) { SetIndexedFlag(FFlags, kbdfOwnTextColor, v); }
  bool GetUseMainChar() const { return GetIndexedFlag(FFlags, kbdfUseMainChar); }
  void SetUseMainChar(bool v) { SetIndexedFlag(FFlags, kbdfUseMainChar, v); }
  bool GetUseAltChar() const { return GetIndexedFlag(FFlags, kbdfUseAltChar); }
  void SetUseAltChar(bool v) { SetIndexedFlag(FFlags, kbdfUseAltChar, v); }

 private:
  // Kind 0 means that none is set yet, the state in which the setters keep the object. The
  // characters start at 32, the lowest value their setters can store.
  int16_t FTradeObject = 0, FAltTradeObject = 0, FMainChar = 32, FAltChar = 32;
  QV_PROPERTIES {
    QV_PROP(TradeObject, GetTradeObject, SetTradeObject);
    QV_FIELD(ObjectSifr);
    QV_PROP(AltTradeObject, GetAltTradeObject, SetAltTradeObject);
    QV_FIELD(AltObjectSifr);
    QV_PROP(MainChar, GetMainChar, SetMainChar);
    QV_PROP(AltChar, GetAltChar, SetAltChar);
    QV_FIELD(Flags);
    QV_PROP(UseOwnCaption, GetUseOwnCaption, SetUseOwnCaption).Stored(false);
    QV_PROP(UseOwnImage, GetUseOwnImage, SetUseOwnImage).Stored(false);
    QV_PROP(UseOwnBColor, GetUseOwnBColor, SetUseOwnBColor).Stored(false);
    QV_PROP(UseOwnTextColor, GetUseOwnTextColor, SetUseOwnTextColor).Stored(false);
    QV_PROP(UseMainChar, GetUseMainChar, SetUseMainChar).Stored(false);
    QV_PROP(UseAltChar, GetUseAltChar, SetUseAltChar).Stored(false);
  }
};
class TKbdKeysCollection : public TFieldedSortCollection {
  QV_CLASS(TKbdKeysCollection, TFieldedSortCollection)
 public:
  TKbdKeysCollection() : TFieldedSortCollection(TKbdLayoutKey::ClassInfo(), 0, 16) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    // Turns two placeholder names into the child table's columns: the one that points to the
    // owning layout and the one that holds the key's ident. Other names pass unchanged.
    std::string GetFieldName(const std::string& p) const override {
      return p == "$PRNTFIELD$" ? "KBDLAYOUT" : p == "$Imposible$" ? "KEYIDENT" : p;
    }
  };
  // The key at index (nil outside 0..count-1).
  TKbdLayoutKey* KeyAt(int32_t index) const {
    // The result can also be nil inside the range, when the item there is not a TKbdLayoutKey, so
    // callers test it.
    return index >= 0 && index < Count() ? dynamic_cast<TKbdLayoutKey*>(GetItem(index)) : nullptr;
  }
};

// A layout of a keyboard type. A new layout shows the main and the
// alternative characters.
class TKbdLayout : public TCatNamedClassifierItem {
  QV_CLASS(TKbdLayout, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  // The parent collection is the keyboard types, matching the KBDType link below.
  int32_t GetParentRefNo() const override { return 76; }
  QV_CAT_LINK_ACCESSORS((KBDType, TLinkToKbdType))

 public:
  // Gives the layout's live collection, not a copy: changes made through the pointer change the
  // layout, and the pointer must not outlive it.
  TKbdKeysCollection* GetKeys() const { return const_cast<TKbdKeysCollection*>(&FKeys); }
  // Replaces all keys with copies of those in v, which stays the caller's; nil changes nothing.
  void SetKeys(TKbdKeysCollection* v);
  TKbdLayoutFlags FFlags = TKbdLayoutFlags{kbdlUseMainChars, kbdlUseAltChars};
  bool GetUseMainChars() const { return GetIndexedFlag(FFlags, kbdlUseMainChars); }
  void SetUseMainChars(bool v) { SetIndexedFlag(FFlags, kbdlUseMainChars, v); }
  bool GetUseAltChars() const { return GetIndexedFlag(FFlags, kbdlUseAltChars); }
  void SetUseAltChars(bool v) { SetIndexedFlag(FFlags, kbdlUseAltChars, v); }
  bool GetUseBackColor() const { return GetIndexedFlag(FFlags, kbdlUseBackColor); }
  void SetUseBackColor(bool v) { SetIndexedFlag(FFlags, kbdlUseBackColor, v); }
  int32_t FMainCharColor = 0, FAltCharColor = 0, FBackCharColor = 0, FDfltBackColor = 0, FDfltFontColor = 0;

 private:
  TKbdKeysCollection FKeys;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((KBDType, TLinkToKbdType));
    QV_PROP(Keys, GetKeys, SetKeys);
    QV_FIELD(Flags);
    QV_PROP(UseMainChars, GetUseMainChars, SetUseMainChars).Stored(false);
    QV_PROP(UseAltChars, GetUseAltChars, SetUseAltChars).Stored(false);
    QV_PROP(UseBackColor, GetUseBackColor, SetUseBackColor).Stored(false);
    QV_FIELD(MainCharColor);
    QV_FIELD(AltCharColor);
    QV_FIELD(BackCharColor);
    QV_FIELD(DfltBackColor);
    QV_FIELD(DfltFontColor);
  }
};
class TKbdLayouts : public TReferentCollection {
  QV_CLASS(TKbdLayouts, TReferentCollection)
 public:
  TKbdLayouts() = default;
  // Gives the Keys property the name of its child table, whatever the case of the letters.
  std::string GetFieldName(const std::string& name) override;
};

}  // namespace qv
