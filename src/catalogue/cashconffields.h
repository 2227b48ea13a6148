#pragma once
// The fields of a device configuration line as a station's or cash group's
// configuration table and the work modules' station stream both carry them:
// one field list, published under the same names by both classes.
#include <cstdint>
#include <string>

#include "base/object/typinfo.h"

namespace qv {

struct TCashConfigFields {
  std::string FFileName;
  int32_t FModIdent = 0, FNumber = 0;
  std::string FHostName;
  int32_t FHostNum = 0, FModClass = 0, FFlags = 0;
};

// In the QV_PROPERTIES of a class over TCashConfigFields, in this order.
template <class T>
void DeclareCashConfigFields(TPropDeclarer<T>& decl) {
  decl.template Prop<&T::FFileName, &T::FFileName>("FileName");
  decl.template Prop<&T::FModIdent, &T::FModIdent>("ModIdent");
  decl.template Prop<&T::FNumber, &T::FNumber>("Number");
  decl.template Prop<&T::FHostName, &T::FHostName>("HostName");
  decl.template Prop<&T::FHostNum, &T::FHostNum>("HostNum");
  decl.template Prop<&T::FModClass, &T::FModClass>("ModClass");
  decl.template Prop<&T::FFlags, &T::FFlags>("Flags");
}

}  // namespace qv
