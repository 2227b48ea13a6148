/*
 * Adapts the base types to narrower neighbours: 64-bit stream positions to a 32-bit transport
 * interface, name lookups to sorted lists, and ordinal values to display names. The list classes
 * share one lookup that goes through the virtual CompareStrings, so a descendant changes matching
 * by overriding the comparison alone. The property and type helpers pass null through as null or
 * tkUnknown, which lets calls be nested without checks in between.
 */
#include "base/object/stdtypes.h"

#include "platform/process.h"

#include <climits>
#include <cstdio>

namespace qv {

std::string TInterfacedException::GetClassName() const {
  const std::string& n = ClassName();
  return n.size() > 255 ? n.substr(0, 255) : n;
}

// ---------------------------------------------------------------------------

int64_t TTransportStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The wrapped interface takes 32-bit offsets, so the range is tested before the cast; a larger
  // offset raises before the wrapped stream is touched.
  if (offset < INT32_MIN || offset > INT32_MAX)
    throw EStreamError(FormatText("Seek offset %lld out of range", static_cast<long long>(offset)));
  return FStream->Seek(int32_t(offset), uint16_t(origin));
}

void TTransportStream::SetSize(int64_t newSize) {
  if (newSize < 0 || newSize > INT32_MAX)
    throw EStreamError(FormatText("Stream size %lld out of range", static_cast<long long>(newSize)));
  FStream->SetSize(int32_t(newSize));
}

// ---------------------------------------------------------------------------

int TCompareList::CompareStrings(const std::string& a, const std::string& b) const { return AnsiCompareStr(a, b); }

int tCompareListInsensitive::CompareStrings(const std::string& a, const std::string& b) const {
  return AnsiCompareText(a, b);
}

int TCompareList::IndexOfName(const std::string& name) const {
  if (!Sorted()) return TStringList::IndexOfName(name);
  int i;
  // The result of Find is ignored because the key is rarely a whole entry; what counts is i, the
  // place where the key would sort. With Host=a and Port=80, the key "Port=" sorts just before
  // Port=80, so i is 1.
  Find(name + NameValueSeparator(), i);
  // A key that sorts after the last entry, or an empty list, gives an index equal to the count.
  if (i >= Count()) return -1;
  const std::string& s = Get(i);
  // The entry must be name itself followed by the separator; a name that
  // merely starts with the one asked for (PortX=1 when asked for Port) sorts
  // in the same place but is another name.
  if (s.size() <= name.size() || s[name.size()] != NameValueSeparator()) return -1;
  // Comparing through CompareStrings keeps the list's own rule, so the insensitive list finds
  // Port=80 when asked for PORT.
  if (CompareStrings(s.substr(0, name.size()), name) != 0) return -1;
  return i;
}

// ---------------------------------------------------------------------------

std::string GetEnumValueName(const TTypeInfo* type, int64_t value, bool raiseOnError) {
  if (!type) return "";
  const TTypeInfo* boolType = TypeInfo<bool>();
  if (type == boolType || type->BaseType == boolType || type->Kind == tkInteger || type->Kind == tkInt64)
    return GetEnumName(type, value);
  // The range tested is that of the base type, not of a subrange. With a base range of 0 to 4, the
  // value 7 raises or gives "* Bad value 7 *". A base type with a negative lower bound skips the
  // test.
  const TTypeData* base = GetOrdBaseTypeData(type);
  if (base->MinValue >= 0 && (value < base->MinValue || value > base->MaxValue)) {
    if (raiseOnError)
      throw eEnumException(FormatText("Bad value %lld for enumeration type %s", static_cast<long long>(value),
                                      type->Name.c_str()));
    return FormatText("* Bad value %lld *", static_cast<long long>(value));
  }
  return GetEnumName(type, value);
}

const TTypeInfo* GetPropTypeInfo(const TPropInfo* prop) { return prop ? prop->PropType : nullptr; }
TTypeKind GetPropTypeKind(const TPropInfo* prop) { return prop ? prop->Kind() : tkUnknown; }
const TTypeData* GetPropTypeData(const TPropInfo* prop) { return GetPropTypeInfo(prop); }
const TTypeData* GetOrdBaseTypeData(const TTypeInfo* type) {
  if (!type) return nullptr;
  return type->BaseType ? type->BaseType : type;
}
const TTypeInfo* GetSetCompType(const TTypeInfo* type) { return type ? type->CompType : nullptr; }
void RaiseReadError(const std::string& message) { throw EReadError(message); }

// ---------------------------------------------------------------------------

uint32_t CurrentThreadId() { return platform::CurrentThreadId(); }

void SetDebuggerThreadName(uint32_t threadId, const std::string& name) { platform::SetThreadName(threadId, name); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TInterfacedException)
QV_CLASS_IMPL(eEnumException)
QV_CLASS_IMPL(TTransportStream)
QV_CLASS_IMPL(TCompareList)
QV_CLASS_IMPL(tCompareListInsensitive)
QV_CLASS_IMPL(tSortedCompareList)
QV_CLASS_IMPL(tSortedCompareListInsensitive)
QV_CLASS_IMPL(tSortedStringList)
}  // namespace qv
