#pragma once
// The property getters of IReferentItem (iGetOrdProperty, iGetInt64Property,
// iGetStrProperty, iGetDoubleProperty), shared by every implementation: the
// reference items of the reference framework derive from
// TReferentItemPropGetters or call the functions with their item object.
#include <cstdint>
#include <string_view>

#include "base/object/referint.h"
#include "base/object/typinfo.h"

namespace qv {

// ---- the property getters of IReferentItem ----
//
// Shared by every implementation of IReferentItem: obj is the item object
// (iGetObject). A name that is not found gives false with the value zeroed.
// An exception of the program's family (Exception) raised while reading is
// logged in log area 33, the value zeroed and false answered; anything else
// passes through.
//
// iGetOrdProperty: "*ClassType" and "*ClassParent" give the class objects; a
//   64-bit integer its low 32 bits; other kinds their ordinal value (object
//   properties the object's address).
// iGetInt64Property: Int64 as it stands, 32-bit integers sign-extended,
//   TDateTime as milliseconds (rounded, halves to even); other kinds false.
// iGetStrProperty: "*ClassName" gives the class name, other names the text
//   of the value, delivered by StrPropertyToBuffer (Size: the full length).
// iGetDoubleProperty: float properties only.
bool ReferentGetOrdProperty(TObject* obj, const char* Name, intptr_t& Value);
bool ReferentGetInt64Property(TObject* obj, const char* Name, int64_t& Value);
bool ReferentGetStrProperty(TObject* obj, const char* Name, char* Buffer, int& Size);
bool ReferentGetDoubleProperty(TObject* obj, const char* Name, double& Value);

// How the getters find a property by name. Reference items also have custom
// properties that are not published; the reference framework installs its
// lookup at start (nullptr restores the default: published properties).
using TReferentPropLookup = const TPropInfo* (*)(const TObject* obj, std::string_view name);
void SetReferentPropLookup(TReferentPropLookup lookup);

// The four getters of IReferentItem over iGetObject, for implementations to
// derive from.
class TReferentItemPropGetters : public IReferentItem {
 public:
  bool iGetOrdProperty(const char* Name, intptr_t& Value) override {
    return ReferentGetOrdProperty(iGetObject(), Name, Value);
  }
  bool iGetInt64Property(const char* Name, int64_t& Value) override {
    return ReferentGetInt64Property(iGetObject(), Name, Value);
  }
  bool iGetStrProperty(const char* Name, char* Buffer, int& Size) override {
    return ReferentGetStrProperty(iGetObject(), Name, Buffer, Size);
  }
  bool iGetDoubleProperty(const char* Name, double& Value) override {
    return ReferentGetDoubleProperty(iGetObject(), Name, Value);
  }
};

}  // namespace qv
