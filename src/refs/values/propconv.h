#pragma once
// Property values as text, as 64-bit integers and as floating values, whatever
// the property's type kind. The database layer and the change logger store and
// compare property values through TPropConv; properties that hold objects (a
// set of integers, a string list) go through object save/load interfaces
// registered per class family.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/intfobj.h"
#include "base/text/makeguid.h"
#include "base/object/typinfo.h"
#include "base/text/varrecut.h"

namespace qv {

// Converts an object of one class family to and from text.
class IObjectStringSaveLoad : public virtual IInterface {
 public:
  virtual bool CanHandle(TClass cls) = 0;
  virtual void stringToObject(const std::string& text, TObject* obj) = 0;
  virtual void objectToString(TObject* obj, std::string& text) = 0;
};

// Base of the concrete converters: handles ObjectClass and its descendants;
// the conversions do nothing until overridden.
class TObjectSaveLoadIntf : public TInterfacedObject, public IObjectStringSaveLoad {
  QV_CLASS(TObjectSaveLoadIntf, TInterfacedObject)
 public:
  explicit TObjectSaveLoadIntf(TClass objectClass) : FObjectClass(objectClass) {}
  TObjectSaveLoadIntf() = default;
  bool CanHandle(TClass cls) override;
  void stringToObject(const std::string& text, TObject* obj) override {}
  void objectToString(TObject* obj, std::string& text) override {}
  TClass ObjectClass() const { return FObjectClass; }

 private:
  TClass FObjectClass = nullptr;
};

class TPropConv {
 public:
  void fromString(TObject* obj, const TPropInfo* prop, const std::string& text);
  void FromLongInt(TObject* obj, const TPropInfo* prop, int64_t value);
  void FromExtended(TObject* obj, const TPropInfo* prop, long double value);
  void FromVarRec(TObject* obj, const TPropInfo* prop, const TVarRec& value);

  std::string ToString(TObject* obj, const TPropInfo* prop);
  int64_t ToLongInt(TObject* obj, const TPropInfo* prop);
  long double ToFloat(TObject* obj, const TPropInfo* prop);

  // The object the property holds, filled from / written to text through the
  // first registered converter that handles its class.
  void loadObject(TObject* obj, const TPropInfo* prop, const std::string& text);
  void saveObject(TObject* obj, const TPropInfo* prop, std::string& text);
  bool FindObjectSaveLoad(TClass cls, TIntfPtr<IObjectStringSaveLoad>& intf) const;
  // Registrations are made at start; afterwards the registry is only read.
  void RegisterObjectSaveLoad(TIntfPtr<IInterface> intf);

 private:
  std::vector<TIntfPtr<IInterface>> FSaveLoads;
};

// The process-wide converter, made on first use.
TPropConv& GetPropConv();
// Drops the registered converters (program end, tests).
void DonePropConv();

// Integer-kind conversions through the type's identifier mapping, if any.
std::string IntPropToText(const TTypeInfo* type, int32_t value);
int32_t TextToIntProp(const TTypeInfo* type, const std::string& text);

// The 38-character braced text of a GUID, upper-case hexadecimal.
std::string FormatGUIDString(const TGUID& guid);
// Raises "Unable to make guid from string (%s)" for a text of the wrong
// shape and EConvertError for a piece that is not hexadecimal.
void ParseGUIDString(std::string_view text, TGUID& guid);

// Text to number conversions that read all of the text or raise
// EConvertError: decimal integers and floats with "." whatever the locale.
int64_t StrToInt64Strict(std::string_view text);
int32_t StrToIntStrict(std::string_view text);
long double StrToFloatDot(std::string_view text);
// The shortest general text (15 significant digits) with "." as separator.
std::string FloatToStrDot(long double value);

}  // namespace qv
