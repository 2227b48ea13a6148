#pragma once
// Persistent objects, the filer interface of defined properties, streams and
// the registry of classes by name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/intf.h"
#include "base/sysutils.h"
#include "base/typinfo.h"

namespace qv {

class TFiler;
class TReader;
class TWriter;
class TStream;

// ---------------------------------------------------------------------------
// Class registry (case-insensitive names).

// Registers a class (again registering the same class does nothing; another
// class under a registered name raises EFilerError "A class named %s already exists").
void RegisterClass(TClass cls);
void RegisterClasses(std::initializer_list<TClass> classes);
template <class T>
void RegisterClass() {
  RegisterClass(T::ClassInfo());
}
void UnRegisterClass(TClass cls);
// The registered class of that name, or nullptr.
TClass GetClass(std::string_view name);
// The registered class of that name; raises EClassNotFound "Class %s not found".
TClass FindClass(std::string_view name);

// ---------------------------------------------------------------------------
// Persistent objects

class TPersistent : public TObject {
  QV_CLASS(TPersistent, TObject)
 public:
  TPersistent() = default;
  // Copies source into this object. The base asks the source (AssignTo); a
  // pair no class knows how to copy raises EConvertError
  // "Cannot assign a %s to a %s" ("nil" for no source).
  virtual void Assign(TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest);
  // Declares the defined (unpublished) properties that a filer reads and
  // writes through the object's own procedures; nothing in the base.
  virtual void DefineProperties(TFiler& filer);

  // The filers call DefineProperties.
  friend class TFiler;
  friend class TReader;
  friend class TWriter;

 public:
  // For filers and other generic callers: the object's DefineProperties.
  void CallDefineProperties(TFiler& filer) { DefineProperties(filer); }
};

// A persistent object that code knowing only its class creates with the
// parameterless virtual constructor (TMetaClass::Create()).
class tAutoCreatePersistent : public TPersistent {
  QV_CLASS(tAutoCreatePersistent, TPersistent)
 public:
  tAutoCreatePersistent() = default;
};

// A persistent object with an interlocked reference count: release to 0
// destroys it. Counted through TIntfPtr like any interface.
class TInterfacedPersistent : public tAutoCreatePersistent, public virtual IInterface {
  QV_CLASS(TInterfacedPersistent, tAutoCreatePersistent)
 public:
  TInterfacedPersistent() = default;
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override {
    int32_t r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return FRefCount.load(); }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// ---------------------------------------------------------------------------
// Streams

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
  QV_CLASS(TStream, TObject)
 public:
  // Bytes actually read / written.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  virtual int64_t Size();
  // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // count bytes from source's position; count 0 copies the whole source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream held in memory.
class TMemoryStream : public TStream {
  QV_CLASS(TMemoryStream, TStream)
 public:
  TMemoryStream() = default;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return int64_t(FData.size()); }
  void Clear() {
    FData.clear();
    FPos = 0;
  }
  uint8_t* Memory() { return reinterpret_cast<uint8_t*>(FData.data()); }
  const std::string& Bytes() const { return FData; }

 private:
  std::string FData;
  int64_t FPos = 0;
};

// ---------------------------------------------------------------------------
// Filers: the reading and writing sides of defined properties. The net stream
// reader and writer implement them.

// Value tags of the object stream formats.
enum TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};

class TFiler : public TObject {
  QV_CLASS(TFiler, TObject)
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  // A defined property: the reader calls readData when the stream holds a
  // value of that name; the writer calls writeData when hasData (or when it
  // writes everything). An empty procedure leaves that side out.
  virtual void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                              bool hasData) = 0;
  // A defined binary property: its value travels as one block of bytes.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;

  TPersistent* Root() const { return FRoot; }
  void SetRoot(TPersistent* root) { FRoot = root; }
  TPersistent* Ancestor() const { return FAncestor; }
  void SetAncestor(TPersistent* ancestor) { FAncestor = ancestor; }

 private:
  TPersistent* FRoot = nullptr;
  TPersistent* FAncestor = nullptr;
};

class TReader : public TFiler {
  QV_CLASS(TReader, TFiler)
 public:
  // The tag of the next value, without consuming it.
  virtual TValueType NextValue() = 0;
  // Consumes and answers the next tag.
  virtual TValueType ReadValue() = 0;
  virtual bool EndOfList() = 0;
  virtual void ReadListBegin() = 0;
  virtual void ReadListEnd() = 0;
  virtual int32_t ReadInteger() = 0;
  virtual int64_t ReadInt64() = 0;
  virtual double ReadFloat() = 0;
  virtual float ReadSingle() = 0;
  virtual double ReadDate() = 0;
  virtual int64_t ReadCurrency() = 0;  // amount x 10000
  virtual bool ReadBoolean() = 0;
  virtual char ReadChar() = 0;
  virtual std::string ReadIdent() = 0;
  // Any string value; wide and UTF-8 texts converted to the 8-bit code page.
  virtual std::string ReadString() = 0;
  virtual std::u16string ReadWideString() = 0;
  virtual Variant ReadVariant() = 0;
  // Raw bytes from the value stream.
  virtual void Read(void* buffer, int32_t count) = 0;
  // Skips one value of any kind.
  virtual void SkipValue() = 0;
};

class TWriter : public TFiler {
  QV_CLASS(TWriter, TFiler)
 public:
  virtual void WriteValue(TValueType value) = 0;
  virtual void WriteListBegin() = 0;
  virtual void WriteListEnd() = 0;
  virtual void WriteInteger(int64_t value) = 0;  // smallest integer form
  virtual void WriteFloat(double value) = 0;
  virtual void WriteSingle(float value) = 0;
  virtual void WriteDate(double value) = 0;
  virtual void WriteCurrency(int64_t amountX10000) = 0;
  virtual void WriteBoolean(bool value) = 0;
  virtual void WriteChar(char value) = 0;
  virtual void WriteIdent(const std::string& ident) = 0;
  // The general string writer of defined properties.
  virtual void WriteString(const std::string& value) = 0;
  virtual void WriteWideString(const std::u16string& value) = 0;
  virtual void WriteVariant(const Variant& value) = 0;
  // Raw bytes into the value stream.
  virtual void Write(const void* buffer, int32_t count) = 0;
};

// Offered by writers that can write a string as raw bytes (no code-page
// conversion): a TLongSet writes its bits through it.
class INetRawStringWriter {
 public:
  virtual void WriteRawString(const std::string& text) = 0;

 protected:
  virtual ~INetRawStringWriter() = default;
};

}  // namespace qv
