#pragma once
// Base types shared by the whole system: interfaced exceptions, the transport
// stream, named scalar types, comparison string lists, enumeration value
// names, run-time type helpers and thread naming.
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intf.h"
#include "base/object/sysutils.h"
#include "base/object/typinfo.h"

namespace qv {

// ---------------------------------------------------------------------------
// Named types. Plain values, but properties of these types have their own
// type objects.

struct TGUIDStringTag {
  static constexpr const char* Name = "TGUIDString";
};
using TGUIDString = TTaggedString<TGUIDStringTag>;  // a GUID in text form

struct TDTIntervalTag {
  static constexpr const char* Name = "TDTInterval";
};
using TDTInterval = TTaggedFloat<TDTIntervalTag>;  // a time interval in days

struct dynstr020Tag {
  static constexpr const char* Name = "dynstr020";
};
struct dynstr040Tag {
  static constexpr const char* Name = "dynstr040";
};
struct dynstr255Tag {
  static constexpr const char* Name = "dynstr255";
};
// Strings of a nominal maximum length of 20, 40 and 255 characters.
using dynstr020 = TTaggedString<dynstr020Tag>;
using dynstr040 = TTaggedString<dynstr040Tag>;
using dynstr255 = TTaggedString<dynstr255Tag>;

using tDynIntegerArray = std::vector<int32_t>;
using TDynStringArray = std::vector<std::string>;

struct THTTPPortTag {
  static constexpr const char* Name = "THTTPPort";
};
struct TFTPPortTag {
  static constexpr const char* Name = "TFTPPort";
};
struct tIntTimeTag {
  static constexpr const char* Name = "tIntTime";
};
using THTTPPort = TTaggedInt<THTTPPortTag>;
using TFTPPort = TTaggedInt<TFTPPortTag>;
using tIntTime = TTaggedInt<tIntTimeTag>;  // a time of day as an integer

// ---------------------------------------------------------------------------
// Interfaced exceptions

// What the error library reads of an exception without knowing its class.
class IExceptionInfo : public virtual IInterface {
 public:
  static constexpr const char* IID = "{F025C56B-0463-4AD7-B631-449866C8E34B}";
  virtual int32_t GetErrorCode() const = 0;
  // The message, valid as long as the exception lives.
  virtual const char* GetMessage() const = 0;
  // The class name (at most 255 characters).
  virtual std::string GetClassName() const = 0;
};

// Exception base that carries IExceptionInfo. Counting references through the
// interface does nothing: the exception's lifetime belongs to exception handling.
class TInterfacedException : public Exception, public IExceptionInfo {
  QV_CLASS(TInterfacedException, Exception)
 public:
  using Exception::Exception;
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  // -1 in the base; coded exceptions answer their error code.
  int32_t GetErrorCode() const override { return -1; }
  const char* GetMessage() const override { return Message().c_str(); }
  std::string GetClassName() const override;
};

// An enumeration value out of range.
QV_EXCEPTION_CLASS(eEnumException, TInterfacedException)

// ---------------------------------------------------------------------------
// Transport stream: a byte stream passed across library boundaries. Its
// objects are freed by their owners.

class ITransportStream : public virtual IInterface {
 public:
  static constexpr const char* IID = "{0BB9C771-AC48-4546-B497-4A975A577A24}";
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // origin: 0 beginning, 1 current, 2 end; answers the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  virtual void SetSize(int32_t newSize) = 0;
};

// A stream over an ITransportStream: holds a counted reference for its
// lifetime and forwards Read, Write, Seek and SetSize. Failures of the wrapped
// interface reach the caller unchanged.
class TTransportStream : public TStream {
  QV_CLASS(TTransportStream, TStream)
 public:
  explicit TTransportStream(ITransportStream* stream) : FStream(stream) {}
  int32_t Read(void* buffer, int32_t count) override { return FStream->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FStream->Write(buffer, count); }
  // Offsets and sizes beyond 32 bits raise EStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  ITransportStream* Intf() const { return FStream.Get(); }

 private:
  TIntfPtr<ITransportStream> FStream;
};

// ---------------------------------------------------------------------------
// String lists with an exchangeable comparison

// Compares case-sensitively (ordinal comparison of the 8-bit strings).
class TCompareList : public TStringList {
  QV_CLASS(TCompareList, TStringList)
 public:
  TCompareList() = default;
  int CompareStrings(const std::string& a, const std::string& b) const override;
  // Unsorted: the first entry whose name equals name. Sorted: a binary search
  // for name followed by the separator; the entry found must carry exactly
  // that name (a longer name that merely starts with it does not match).
  int IndexOfName(const std::string& name) const override;
  // The value part of the entry named name ("" when none).
  std::string GetValue(const std::string& name) const { return Values(name); }
};

// Compares without regard to case (through the code page's case table).
class tCompareListInsensitive : public TCompareList {
  QV_CLASS(tCompareListInsensitive, TCompareList)
 public:
  tCompareListInsensitive() = default;
  int CompareStrings(const std::string& a, const std::string& b) const override;
};

class tSortedCompareList : public TCompareList {
  QV_CLASS(tSortedCompareList, TCompareList)
 public:
  tSortedCompareList() { SetSorted(true); }
};

class tSortedCompareListInsensitive : public tCompareListInsensitive {
  QV_CLASS(tSortedCompareListInsensitive, tCompareListInsensitive)
 public:
  tSortedCompareListInsensitive() { SetSorted(true); }
};

class tSortedStringList : public TStringList {
  QV_CLASS(tSortedStringList, TStringList)
 public:
  tSortedStringList() { SetSorted(true); }
};

// ---------------------------------------------------------------------------
// Enumeration names and run-time type helpers

// The name of value in type. Boolean and integer types answer directly. For
// other ordinal types whose base type's lower bound is not negative, a value
// outside the base type's range raises eEnumException
// "Bad value %d for enumeration type %s" when raiseOnError, else answers
// "* Bad value %d *".
std::string GetEnumValueName(const TTypeInfo* type, int64_t value, bool raiseOnError);

const TTypeInfo* GetPropTypeInfo(const TPropInfo* prop);
TTypeKind GetPropTypeKind(const TPropInfo* prop);
const TTypeData* GetPropTypeData(const TPropInfo* prop);
// The type data of an ordinal type's base type (the type itself when it has none).
const TTypeData* GetOrdBaseTypeData(const TTypeInfo* type);
// The element type of a set type (nullptr for other types).
const TTypeInfo* GetSetCompType(const TTypeInfo* type);
// Raises EReadError with that message.
[[noreturn]] void RaiseReadError(const std::string& message);

// ---------------------------------------------------------------------------
// Thread naming

// The id of the calling thread as SetDebuggerThreadName takes it.
uint32_t CurrentThreadId();
// Names a thread for debuggers and system tools (ps, top, gdb); threadId
// 0xFFFFFFFF means the calling thread. Names are cut to the 15 bytes the
// system keeps. Failures are swallowed.
void SetDebuggerThreadName(uint32_t threadId, const std::string& name);

}  // namespace qv
