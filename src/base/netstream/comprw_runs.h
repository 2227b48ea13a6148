#pragma once
// What the net writer's class plans and the records written without a writer
// object share: the direct codes of run steps and the store of a run's
// values. Private to the net stream writer.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/netstream/comprw.h"
#include "base/netstream/comprw_codec.h"

namespace qv {

// The direct codes of run steps: how a value is loaded (a field of a given
// representation, or the typed getter) and encoded, in one switch.
enum TDirectCode : uint8_t {
  dGetInt, dGetBool, dGetEnum, dGetFloat, dGetDate, dGetStrRef, dGetStr,
  dIntI8, dIntU8, dIntI16, dIntU16, dIntI32, dIntU32, dIntI64,
  dBoolU8,
  dEnumI8, dEnumU8, dEnumI16, dEnumU16, dEnumI32, dEnumU32, dEnumI64,
  dFloatF32, dFloatF64, dDateF32, dDateF64,
  dStrField,
};

// The values of run steps from s on, stored through w: stops at the end or
// at an enumeration value out of range (s is left at its step), which the
// general path logs. s and w are the caller's, so that a failure finds them
// where the value failed. Inline in every caller.
[[gnu::always_inline]] inline void TNetWriter::PutRunValues(TObject* obj, const TWriteStep*& s, const TWriteStep* end,
                                                             char*& w, TNetRawOut& out, size_t after,
                                                             std::string& scratch) {
  const char* base = reinterpret_cast<const char*>(obj);
  for (; s != end; ++s) {
    int64_t v;
    // An integer field of type T, loaded as the typed getter answers it.
#define QV_LOAD(T)                            \
  {                                           \
    T x;                                      \
    std::memcpy(&x, base + s->Off, sizeof x); \
    v = int64_t(x);                           \
  }
    switch (s->Direct) {
      case dIntI8: QV_LOAD(int8_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU8: QV_LOAD(uint8_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI16: QV_LOAD(int16_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU16: QV_LOAD(uint16_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI32: QV_LOAD(int32_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntU32: QV_LOAD(uint32_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dIntI64: QV_LOAD(int64_t) w = TNetRawOut::PutInteger(w, v); continue;
      case dGetInt: w = TNetRawOut::PutInteger(w, s->Prop->OrdGet(*s->Prop, obj)); continue;
      case dBoolU8: QV_LOAD(uint8_t) *w++ = char(v != 0 ? TNetTag::True : TNetTag::False); continue;
      case dGetBool: *w++ = char(s->Prop->OrdGet(*s->Prop, obj) != 0 ? TNetTag::True : TNetTag::False); continue;
      case dEnumI8: QV_LOAD(int8_t) break;
      case dEnumU8: QV_LOAD(uint8_t) break;
      case dEnumI16: QV_LOAD(int16_t) break;
      case dEnumU16: QV_LOAD(uint16_t) break;
      case dEnumI32: QV_LOAD(int32_t) break;
      case dEnumU32: QV_LOAD(uint32_t) break;
      case dEnumI64: QV_LOAD(int64_t) break;
      case dGetEnum: v = s->Prop->OrdGet(*s->Prop, obj); break;
      case dFloatF64: {
        double d;
        std::memcpy(&d, base + s->Off, sizeof d);
        w = TNetRawOut::PutExtended(w, d);
        continue;
      }
      case dFloatF32: {
        float f;
        std::memcpy(&f, base + s->Off, sizeof f);
        w = TNetRawOut::PutExtended(w, double(f));
        continue;
      }
      case dGetFloat: w = TNetRawOut::PutExtended(w, s->Prop->FloatGet(*s->Prop, obj)); continue;
      case dDateF64: {
        double d;
        std::memcpy(&d, base + s->Off, sizeof d);
        w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(d));
        continue;
      }
      case dDateF32: {
        float f;
        std::memcpy(&f, base + s->Off, sizeof f);
        w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(double(f)));
        continue;
      }
      case dGetDate: w = TNetRawOut::PutInteger(w, NetDateTimeToMsInline(s->Prop->FloatGet(*s->Prop, obj))); continue;
      case dStrField:
      case dGetStrRef:
      case dGetStr: {
        const std::string* str;
        if (s->Direct == dStrField) {
          str = reinterpret_cast<const std::string*>(base + s->Off);
        } else if (s->Direct == dGetStrRef) {
          str = &s->Prop->StrRef(*s->Prop, obj);
        } else {
          s->Prop->StrGet(*s->Prop, obj, scratch);
          str = &scratch;
        }
        if (str->size() <= TNetRawOut::kShortString) {
          w = TNetRawOut::PutShortString(w, *str);
        } else {
          out.SetCursor(w);
          w = nullptr;  // the buffer holds the cursor meanwhile
          out.LongString(*str, after);
          w = out.Cursor();
        }
        continue;
      }
      default: continue;  // never in a run
    }
#undef QV_LOAD
    // An enumeration: in range it is written as an integer.
    if (v >= s->EnumMin && v <= s->EnumMax) {
      w = TNetRawOut::PutInteger(w, v);
      continue;
    }
    return;
  }
}

}  // namespace qv
