#pragma once
// Persistent objects, the filer interface of defined properties, streams and
// the registry of classes by name.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "base/object/typinfo.h"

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
// Every registered class, in the order of their upper-case names.
std::vector<TClass> RegisteredClasses();
// The registered class of that name, or nullptr.
TClass GetClass(std::string_view name);
// The registered class of that name; raises EClassNotFound "Class %s not found".
TClass FindClass(std::string_view name);

// ---------------------------------------------------------------------------
// Identifier maps of integer types: a stream may carry an integer property's
// value as an identifier (e.g. a colour name); the reader converts it through
// the map registered for the property's type.
using TIdentToInt = std::function<bool(const std::string& ident, int32_t& value)>;
using TIntToIdent = std::function<bool(int32_t value, std::string& ident)>;
void RegisterIntegerConsts(const TTypeInfo* intType, TIdentToInt identToInt, TIntToIdent intToIdent);
// The maps registered for intType (empty functions when none).
TIdentToInt FindIdentToInt(const TTypeInfo* intType);
TIntToIdent FindIntToIdent(const TTypeInfo* intType);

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
// Files

// A stream over a file.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,  // create or truncate, open for reading and writing
};

// What a file stream's name may end in.
enum class TFileLinks : uint8_t {
  Follow,      // anything the system opens
  PlainFiles,  // a plain file only: a symbolic link (which may lead out of the
               // folder the name was checked against), a pipe or a device is
               // refused, for reading and for writing
};

class TFileStream : public THandleStream {
  QV_CLASS(TFileStream, THandleStream)
 public:
  // Raises EFCreateError "Cannot create file "%s". %s" or EFOpenError
  // "Cannot open file "%s". %s" (file name, system message; "Not a plain
  // file" for what `links` refuses). Share modes are accepted and not
  // enforced.
  TFileStream(const std::string& fileName, uint16_t mode, TFileLinks links = TFileLinks::Follow);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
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

// ---------------------------------------------------------------------------
// String lists

using TNotifyEvent = std::function<void(TObject* sender)>;

enum TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

// A list of strings with an object per entry. Entries of the form name=value
// (the separator is NameValueSeparator) are looked up by name.
class TStrings : public TPersistent {
  QV_CLASS(TStrings, TPersistent)
 public:
  virtual int Count() const = 0;
  virtual const std::string& Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const { return nullptr; }
  virtual void PutObject(int index, TObject* obj) {}
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* obj);
  void Append(const std::string& s) { Add(s); }
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* obj);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void AddStrings(const TStrings& strings);

  // Searches compare with CompareStrings.
  virtual int IndexOf(const std::string& s) const;
  virtual int IndexOfName(const std::string& name) const;
  int IndexOfObject(const TObject* obj) const;

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // The value of the entry named name ("" when none).
  std::string Values(const std::string& name) const;
  // Sets the value of name; an empty value deletes the entry.
  void SetValue(const std::string& name, const std::string& value);

  // Lines joined with CR LF (each line ends with it).
  std::string Text() const;
  // Splits at CR, LF or CR LF.
  void SetText(const std::string& text);
  std::string CommaText() const;
  void SetCommaText(const std::string& text);
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& text);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char c) { FDelimiter = c; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char c) { FQuoteChar = c; }
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char c) { FNameValueSeparator = c; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  bool Equals(const TStrings& other) const;
  void Assign(TPersistent* source) override;

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  // <0, 0, >0. TStrings compares without regard to case (AnsiCompareText).
  virtual int CompareStrings(const std::string& a, const std::string& b) const;

 protected:
  virtual void SetUpdateState(bool updating) {}
  void DefineProperties(TFiler& filer) override;
  [[noreturn]] void Error(const char* fmt, int index) const;

 private:
  int FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
};

class TStringList;
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList : public TStrings {
  QV_CLASS(TStringList, TStrings)
 public:
  TStringList() = default;
  int Count() const override { return int(FItems.size()); }
  const std::string& Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;
  // On a sorted list the entry goes to its sorted place; an equal entry is
  // ignored (dupIgnore, answering its index), accepted, or refused with
  // EStringListError "String list does not allow duplicates" (dupError).
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* obj) override;
  // Raises EStringListError "Operation not allowed on sorted string list" when sorted.
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* obj) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when found; index is the first
  // matching entry (unless duplicates are accepted) or the insertion place.
  virtual bool Find(const std::string& s, int& index) const;
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  // Case-sensitive: AnsiCompareStr, else AnsiCompareText.
  int CompareStrings(const std::string& a, const std::string& b) const override;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();
  void InsertItem(int index, const std::string& s, TObject* obj);

 private:
  struct TItem {
    std::string Str;
    TObject* Obj = nullptr;
  };
  void CheckIndex(int index) const;
  std::vector<TItem> FItems;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
};

// ---------------------------------------------------------------------------
// Collections of persistent items (items owned by their collection)

class TCollection;

class TCollectionItem : public TPersistent {
  QV_CLASS(TCollectionItem, TPersistent)
 public:
  TCollectionItem() = default;
  // Leaves its collection.
  ~TCollectionItem() override;
  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (nullptr: none; the caller then owns it).
  void SetCollection(TCollection* collection);
  int Index() const;
  void SetIndex(int index);
  int ID() const { return FID; }
  virtual std::string GetDisplayName() const { return ClassName(); }

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection : public TPersistent {
  QV_CLASS(TCollection, TPersistent)
 public:
  // itemClass must descend from TCollectionItem and be creatable.
  explicit TCollection(TClass itemClass);
  ~TCollection() override;
  TClass ItemClass() const { return FItemClass; }
  int Count() const { return int(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  // From another collection: its items copied one by one (Assign) into new items.
  void Assign(TPersistent* source) override;

 protected:
  // Called after a change (item nullptr: the whole collection), outside updates.
  virtual void Update(TCollectionItem* item) {}
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item, int index);
  void RemoveItem(TCollectionItem* item);
  TClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

// ---------------------------------------------------------------------------
// Components: named persistent objects owned by another component, which
// frees them with itself.

class TComponent : public TPersistent {
  QV_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& GetName() const { return FName; }
  // Raises EComponentError "'%s' is not a valid component name" or
  // "A component named %s already exists" (among the owner's components).
  void SetName(const std::string& name);
  int32_t GetTag() const { return FTag; }
  void SetTag(int32_t tag) { FTag = tag; }
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return int(FComponents.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // Case-insensitive; nullptr when none.
  TComponent* FindComponent(std::string_view name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetName, SetName).Stored(false);
    QV_PROP(Tag, GetTag, SetTag).Default(0);
  }
  std::string FName;
  int32_t FTag = 0;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
};

// Identifiers: a letter or "_", then letters, digits or "_".
bool IsValidIdent(std::string_view ident);

}  // namespace qv
