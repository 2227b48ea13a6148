#pragma once
// Custom properties of reference items and orders: named text values beside
// the published properties, each tied to a generated property type (GENPROPTYPES,
// 164) when its name names one, kept as the "net" text form of the list. And
// the enumerator that shows the generated values of reference items as
// properties ("gen" + type name).
#include <cstdint>
#include <string>

#include "base/collections/sortcoll.h"
#include "refs/model/refprops.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCustomProps;

class TCustomProp : public TIntegerID {
  QV_CLASS(TCustomProp, TIntegerID)
 public:
  TCustomProp() = default;
  explicit TCustomProp(int32_t ident) : TIntegerID(ident) {}
  // The generated property type (0: the name matched none).
  int32_t Sifr = 0;
  // The name (PropName is the same field) and the value in the item's
  // language charset (Value is the same field).
  std::string ExtSource, ExtID;
  TGenPropKind QVPropKind = GEN_PROP_KIND_ANSISTRING;
  std::string Value_UTF8;
  const std::string& PropName() const { return ExtSource; }
  const std::string& Value() const { return ExtID; }
  // The name equals PropName (case ignored); for a type of an order-property
  // group also its GUID text or its QVTypeName. The type is looked up once.
  bool Matches(const std::string& name);
  // The entry's ident, kept in order in its list.
  int32_t GetUNI() const { return FIdent; }
  void SetUNI(int32_t v);

 private:
  friend class TCustomProps;
  TCustomProps* FList = nullptr;
  bool FTypeResolved = false, FOrderProp = false;
  std::string FTypeGUID, FTypeName;
  std::string GetValueProp() const { return ExtID; }
  void SetValueProp(std::string v) { ExtID = std::move(v); }
  std::string GetPropNameProp() const { return ExtSource; }
  void SetPropNameProp(std::string v) { ExtSource = std::move(v); }
  QV_PROPERTIES {
    QV_PROP(Sifr, Sifr, Sifr);
    QV_PROP(UNI, GetUNI, SetUNI);
    QV_PROP(ExtSource, ExtSource, ExtSource);
    QV_PROP(ExtID, ExtID, ExtID);
    QV_PROP(QVPropKind, QVPropKind, QVPropKind);
    QV_PROP(Value_UTF8, Value_UTF8, Value_UTF8);
    QV_PROP(PropName, GetPropNameProp, SetPropNameProp).Stored(false);
    QV_PROP(Value, GetValueProp, SetValueProp).Stored(false);
  }
};

// The custom properties of one item, ordered by UNI.
class TCustomProps : public TSortCollection {
  QV_CLASS(TCustomProps, TSortCollection)
 public:
  TCustomProps();
  // Filled from the text form when one is given.
  explicit TCustomProps(const std::string& text);
  ~TCustomProps() override;

  // The "net" text form; an empty text empties the list, a text that cannot
  // be read raises the net reader's error.
  std::string GetText();
  void SetText(const std::string& text);

  // The value of the first entry matching name, else empty.
  std::string GetValue(const std::string& name);
  // Nothing for the names "" and "0". With utf8 the value is UTF-8 text
  // (stored converted into the language charset, an untyped entry becoming
  // GEN_PROP_KIND_UTF8STRING); without, text of the language charset.
  void SetValue(const std::string& name, const std::string& value, bool utf8 = false);
  // The matching entry, or a new one typed by the generated property type
  // the name names (GUID text first, then QVTypeName, case ignored).
  TCustomProp* FindOrAdd(const std::string& name);
  int32_t IndexOf(const std::string& name);
  void Remove(const std::string& name);
  void Delete(int32_t index);
  TCustomProp* GetProp(int32_t index) const { return static_cast<TCustomProp*>(GetItem(index)); }
  // Some entry of other matches the name of an entry here (with
  // compareValues, with the same Value, case counting).
  bool Intersects(TCustomProps* other, bool compareValues);
  // Every entry of other has an entry here matching its name with the same
  // Value (case counting); true for nil or an empty other.
  bool ContainsAll(TCustomProps* other);

 protected:
  void EntryInserted(void* entry) override;
};

// The generated-property enumerator of the catalogue (every reference item):
// "gen" + QVTypeName per active type whose class list holds the item's class
// or an ancestor of it, and the
// hidden companion "gen" + QVTypeName + "Decrypted" of a password type.
class TPropEnumGenProps : public TCustPropEnumerator {
 public:
  void EnumProps(TClass itemClass, int32_t option, bool flag, TStrings* lines, TPropList& list) override;
};

// Registers the classes and the catalogue's property enumerators (generated
// values, availability schedules) at the catalogue's start.
void InitCustomProps();

}  // namespace qv
