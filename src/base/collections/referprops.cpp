/*
 * Reads one property of an object by name and delivers it as an ordinal, a 64-bit integer, text or
 * a double. Each getter finds the property's type information through one replaceable lookup
 * function, lets the property's kind decide how the value is read, and turns an Exception into a
 * log line and a false answer. The lookup function is the state the getters share; it is held in
 * an atomic, so it can be replaced while other threads read properties.
 */
#include "base/collections/referprops.h"

#include <atomic>
#include <cmath>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/text/qvutils.h"
#include "base/object/sysutils.h"

namespace qv {

namespace {


const TPropInfo* PublishedLookup(const TObject* obj, std::string_view name) { return GetPropInfo(obj, name); }

std::atomic<TReferentPropLookup> gLookup{&PublishedLookup};

const TPropInfo* Lookup(TObject* obj, const char* Name) {
  // A null name must stop here: the call below turns it into a string_view, which may not be made
  // from a null pointer.
  if (!obj || !Name) return nullptr;
  // Acquire pairs with the release store in SetReferentPropLookup, so whatever the installing
  // thread prepared beforehand is visible to the lookup.
  return gLookup.load(std::memory_order_acquire)(obj, Name);
}

// Logs a failed read in area 33: "<operation> [<property> ]<class>(<message>)".
void LogFailure(const char* operation, const char* propName, const Exception& e) {
  if (!NeedProcessForCode(kLogAreaGeneral)) return;
  std::string form = std::string("TReferentItem.") + operation + (propName ? " %s %s(%s)" : " %s(%s)");
  std::string cls = e.ClassName(), msg = e.Message();
  if (propName) LogFormatted(kLogAreaGeneral, form, {std::string(propName), cls, msg});
  else LogFormatted(kLogAreaGeneral, form, {cls, msg});
}

// Days to milliseconds: 1.5 days gives 129600000.
int64_t DateTimeMs(double days) { return int64_t(std::nearbyint(days * 86400000.0)); }

bool IsDateTime(const TTypeInfo* t) { return t == TypeInfo<TDateTime>() || t->Name == "TDateTime"; }

}  // namespace

void SetReferentPropLookup(TReferentPropLookup lookup) {
  gLookup.store(lookup ? lookup : &PublishedLookup, std::memory_order_release);
}

bool ReferentGetOrdProperty(TObject* obj, const char* Name, intptr_t& Value) {
  Value = 0;
  try {
    if (obj && Name && SameText(Name, "*ClassType")) {
      Value = reinterpret_cast<intptr_t>(obj->ClassType());
      return true;
    }
    if (obj && Name && SameText(Name, "*ClassParent")) {
      Value = reinterpret_cast<intptr_t>(obj->ClassType()->ClassParent());
      return true;
    }
    const TPropInfo* p = Lookup(obj, Name);
    if (!p) return false;
    switch (p->Kind()) {
      // The low half is sign-extended: 0x100000005 gives 5, 0x1FFFFFFFF gives -1.
      case tkInt64: Value = intptr_t(int32_t(uint32_t(GetInt64Prop(obj, p)))); break;
      case tkClass: Value = reinterpret_cast<intptr_t>(GetObjectProp(obj, p)); break;
      default: Value = intptr_t(GetOrdProp(obj, p)); break;
    }
    return true;
  } catch (const Exception& e) {
    Value = 0;
    LogFailure("iGetOrdProperty", nullptr, e);
    return false;
  }
}

bool ReferentGetInt64Property(TObject* obj, const char* Name, int64_t& Value) {
  Value = 0;
  try {
    const TPropInfo* p = Lookup(obj, Name);
    if (!p) return false;
    switch (p->Kind()) {
      case tkInt64: Value = GetInt64Prop(obj, p); return true;
      // Cut to 32 bits first, so an ordinal that arrives as 0xFFFFFFFF becomes -1 and not
      // 4294967295.
      case tkInteger: Value = int64_t(int32_t(uint32_t(GetOrdProp(obj, p)))); return true;
      case tkFloat:
        if (!IsDateTime(p->PropType)) return false;
        Value = DateTimeMs(GetFloatProp(obj, p));
        return true;
      default: return false;
    }
  } catch (const Exception& e) {
    Value = 0;
    LogFailure("iGetInt64Property", nullptr, e);
    return false;
  }
}

bool ReferentGetStrProperty(TObject* obj, const char* Name, char* Buffer, int& Size) {
  // Size still holds the room in Buffer when the terminator is written, so it is cleared last.
  auto zero = [&] {
    if (Size > 0 && Buffer) Buffer[0] = 0;
    Size = 0;
  };
  try {
    std::string text;
    if (obj && Name && SameText(Name, "*ClassName")) {
      text = obj->ClassName();
    } else {
      const TPropInfo* p = Lookup(obj, Name);
      if (!p) {
        zero();
        return false;
      }
      switch (p->Kind()) {
        case tkString: case tkLString: case tkWString: text = GetStrProp(obj, p); break;
        default: text = GetPropValue(obj, p, true).AsString(); break;
      }
    }
    StrPropertyToBuffer(text, Buffer, Size);
    return true;
  } catch (const Exception& e) {
    zero();
    LogFailure("iGetStrProperty", Name ? Name : "", e);
    return false;
  }
}

bool ReferentGetDoubleProperty(TObject* obj, const char* Name, double& Value) {
  Value = 0;
  try {
    const TPropInfo* p = Lookup(obj, Name);
    // A TDateTime has kind tkFloat too and comes back here in days, not in milliseconds as from
    // ReferentGetInt64Property.
    if (!p || p->Kind() != tkFloat) return false;
    Value = GetFloatProp(obj, p);
    return true;
  } catch (const Exception& e) {
    Value = 0;
    LogFailure("iGetDoubleProperty", Name ? Name : "", e);
    return false;
  }
}

}  // namespace qv
