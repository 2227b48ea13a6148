#pragma once
// The "net" object stream: objects serialised by their published properties,
// property names in a structure block (once per class and level) and bare
// values in a value block. TNetWriter writes it, TNetReader reads it back.
//
// Forms:
//   two-stream      structure block and value block in two streams;
//   one-stream      int32 length N, N structure bytes, then the value block;
//   self-describing names inline before their values (the XML writer's form).
//
// Streams read from outside are treated as hostile: every length is checked
// against the bytes that remain, nesting is capped, only registered data
// classes are created, method properties are never bound from a stream.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/object/classes.h"
#include "base/netstream/comprw_codec.h"
#include "base/netstream/comprw_errors.h"
#include "base/netstream/comprw_mask.h"
#include "base/object/stdtypes.h"
#include "base/object/streams.h"
#include "base/object/typinfo.h"

namespace qv {

class TNetWriter;
class TSortCollection;
class TIdentItem;
class TCollection;

// ------------------------------------------------------------------ filters

// A link of the writer's filter chain: decides whether a collection item is
// written (collection is nullptr for a root identified item).
class INetWriterFilter : public IInterface {
 public:
  virtual void SetNext(const TIntfPtr<INetWriterFilter>& next) = 0;
  virtual void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) = 0;
};

// Base of counted filter classes.
class TNetWriterFilterBase : public TCountedIntf<INetWriterFilter> {};

// Keeps the next filter and forwards Allows to it.
class TChainNetWriterFilterClass : public TNetWriterFilterBase {
 public:
  void SetNext(const TIntfPtr<INetWriterFilter>& next) override { Next = next; }
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override {
    if (Next) Next->Allows(writer, collection, allow, item);
  }

 protected:
  TIntfPtr<INetWriterFilter> Next;
};

// Installed by every writer: allow := allow and item.CanBeTransfered.
class TTransferNetWriterFilterClass : public TNetWriterFilterBase {
 public:
  void SetNext(const TIntfPtr<INetWriterFilter>&) override {}
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override;
};

// Supplies a sorted collection's items and count instead of the collection.
class ISortColProvider {
 public:
  virtual TIdentItem* GetItem(TSortCollection* collection, int index) = 0;
  virtual int GetCount(TSortCollection* collection) = 0;

 protected:
  virtual ~ISortColProvider() = default;
};

// The property lists of one write, computed once per class
// (GUID 27EA0C46-C453-4F9E-8B57-FB34B14FF42B). Writers of other subsystems
// supply their own through TNetWriter::CreatePropListStorage.
class IPropListStorage : public IInterface {
 public:
  // The list stored for cls (valid while the storage lives); false when none.
  virtual bool Get(TClass cls, const TPropList*& list) = 0;
  virtual void Add(TClass cls, TPropList list) = 0;
};
using IPropListStoragePtr = TIntfPtr<IPropListStorage>;

// (class, list) pairs in an array; Get answers the last pair of the class.
// The lists are freed with the storage.
class TMultiClassPropListStorage : public TCountedIntf<IPropListStorage> {
 public:
  bool Get(TClass cls, const TPropList*& list) override;
  void Add(TClass cls, TPropList list) override;

 private:
  std::vector<std::pair<TClass, std::unique_ptr<TPropList>>> Lists;
};

// Lists a class's properties (default: all published properties in order).
using TPropListProvider = std::function<TPropList(TClass cls, uint8_t flag)>;
// Writes a method property instead of the default rule (which writes Nil).
using TWriteMethodPropertyEvent = std::function<void(TNetWriter& writer, TObject* obj, const TPropInfo* prop)>;

// Logs coded error 322 (bad enumeration value) and similar non-raising
// reports; the error library installs the real logger.
using TNetLogProc = void (*)(int code, const std::string& text);
void SetNetLogProc(TNetLogProc proc);

// True when writing (or reading) prop's value runs no code and cannot log:
// a field of a plain kind. Its protocol level would change nothing.
bool NetValueCannotLog(const TPropInfo* prop, bool writing);

// ------------------------------------------------------------------ writer

// The writer's structure block: bytes in a buffer inside the writer (a
// small write allocates nothing for it), moved to the heap when they outgrow
// it. Appending, the common case, is a few stores in line: a record's
// structure takes some twenty appends of one to a few dozen bytes.
class TNetStructBytes {
 public:
  TNetStructBytes() = default;
  TNetStructBytes(const TNetStructBytes&) = delete;
  TNetStructBytes& operator=(const TNetStructBytes&) = delete;
  ~TNetStructBytes() {
    if (D != Inline) ::operator delete(D);
  }
  size_t size() const { return N; }
  bool empty() const { return N == 0; }
  const char* data() const { return D; }
  char operator[](size_t i) const { return D[i]; }
  operator std::string_view() const { return {D, N}; }
  void reserve(size_t n) {
    if (n > Cap) Grow(n);
  }
  void push_back(char c) {
    if (N == Cap) Grow(N + 1);
    D[N++] = c;
  }
  void append(const char* p, size_t n) {
    if (Cap - N < n) Grow(N + n);
    std::memcpy(D + N, p, n);
    N += n;
  }
  void append(const std::string& s) { append(s.data(), s.size()); }
  void append(const std::string& s, size_t pos, size_t n) { append(s.data() + pos, n); }
  void insert(size_t pos, const char* p, size_t n) {
    if (Cap - N < n) Grow(N + n);
    std::memmove(D + pos + n, D + pos, N - pos);
    std::memcpy(D + pos, p, n);
    N += n;
  }
  void insert(size_t pos, const std::string& s) { insert(pos, s.data(), s.size()); }
  void insert(size_t pos, size_t count, char c) {
    if (Cap - N < count) Grow(N + count);
    std::memmove(D + pos + count, D + pos, N - pos);
    std::memset(D + pos, c, count);
    N += count;
  }

 private:
  static constexpr size_t kInline = 384;
  void Grow(size_t need) {
    const size_t cap = std::max(need, Cap * 2);
    char* d = static_cast<char*>(::operator new(cap));
    std::memcpy(d, D, N);
    if (D != Inline) ::operator delete(D);
    D = d;
    Cap = cap;
  }
  char* D = Inline;
  size_t N = 0, Cap = kInline;
  char Inline[kInline];
};

class TNetWriter : public TWriter, public INetRawStringWriter {
 public:
  // One-stream writer: length field at the stream's position, then the
  // structure block, then the value block (completed by WriteObject).
  TNetWriter(TStream& stream, std::string_view maskText);
  // One-stream writer appending to a byte string (ObjectToNetString).
  TNetWriter(std::string& out, std::string_view maskText);
  // Two-stream writer (structureStream may be nullptr only for a later
  // self-describing switch; writing then is an internal failure).
  TNetWriter(TStream* structureStream, std::string_view maskText, TStream& valueStream);
  // Self-describing writer; Xml switches on the XML variant (WriteAll too).
  // (A distinct type, so that a mask literal never picks this constructor.)
  struct TSelfDescribingForm {
    bool Xml = false;
  };
  TNetWriter(TStream& stream, TSelfDescribingForm form);
  ~TNetWriter() override;

  // Writes the object and completes the streams. A writer serves one call.
  void WriteObject(TPersistent* obj);
  // ObjectToNetString of a record (an identified item whose values are
  // plain fields and sorted collections of such items) without a writer
  // object: the very bytes WriteObject gives, into out (empty). False when
  // the record is not of that kind or its values leave the short path (an
  // enumeration out of range, a collection of mixed items): out is empty
  // again and WriteObject writes it.
  static bool WriteRecordDirect(TPersistent* obj, std::string& out);
  // Writes a sorted collection as the value of a defined property (from its
  // DefineProperties write procedure).
  void WriteSortCollectionValue(TSortCollection* collection) { WriteSortCollection(collection); }
  void AddFilter(const TIntfPtr<INetWriterFilter>& filter);

  // ---- settings (public fields, as callers set them before WriteObject)
  TWriteMethodPropertyEvent OnWriteMethodProperty;
  ISortColProvider* SortColProvider = nullptr;
  TPropListProvider PropListProvider;
  uint8_t ProviderFlag = 0;
  bool WriteAll = true;
  int32_t SkipCount = 0;
  int32_t StopCount = 0;
  int32_t TimeBudgetMs = 0;
  int32_t TotalCount = 0;  // set after the outermost collection
  // Items of several classes in one collection (a menu's dishes, combos
  // and tariffs): the self-describing form names every item's properties
  // with its values, so nothing needs them to share one class; the
  // structure form keeps refusing them (339), its items share one structure.
  bool MixedItemClasses = false;

  const TMask* GetMask() const { return Mask.get(); }
  void SetMask(TMaskPtr m) { Mask = std::move(m); }
  bool IsXmlMode() const { return XmlMode; }
  uint8_t GetDepth() const { return Depth; }
  uint8_t GetNesting() const { return Nesting; }
  TPersistent* GetRootObject() const { return RootObject; }

  // ---- TWriter (what DefineProperties handlers call)
  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  void WriteValue(TValueType value) override;
  void WriteListBegin() override;
  void WriteListEnd() override;
  void WriteInteger(int64_t value) override;
  void WriteFloat(double value) override;
  void WriteSingle(float value) override;
  void WriteDate(double value) override;
  void WriteCurrency(int64_t amountX10000) override;
  void WriteBoolean(bool value) override;
  void WriteChar(char value) override;
  void WriteIdent(const std::string& ident) override;
  // The general string writer: UTF-8 when that differs from the 8-bit form.
  void WriteString(const std::string& value) override;
  void WriteWideString(const std::u16string& value) override;
  void WriteVariant(const Variant& value) override;
  void Write(const void* buffer, int32_t count) override;
  // INetRawStringWriter: ShortStr/LongStr, or Binary in the XML form.
  void WriteRawString(const std::string& text) override;

 protected:
  // ---- overridable steps
  // The values of ordinal and string properties as the writer sees them.
  virtual int64_t GetOrdValue(TObject* obj, const TPropInfo* prop);
  virtual void GetStrValue(TObject* obj, const TPropInfo* prop, std::string& text);
  virtual void WriteProperty(TObject* obj, const TPropInfo* prop);
  virtual bool IsPropStored(TObject* obj, const TPropInfo* prop);
  virtual bool AllowReadOnlyProp(TObject* obj, const TPropInfo* prop);
  virtual bool PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop);
  virtual TPropList GetPropList(TClass cls);
  // The storage of the property lists of one write (one per mask in force,
  // so that two objects of a class under different sub-masks keep apart).
  virtual void CreatePropListStorage(IPropListStoragePtr& storage);
  virtual TClass GetObjectClass(TObject* obj) { return obj->ClassType(); }
  virtual void WriteProperties(TObject* obj);
  // The values of obj's listed properties (WriteProperties' walk, before
  // what the class defines of its own).
  virtual void WritePropertyList(TObject* obj, const TPropList& list);
  // One item of a sorted collection that passed the filters: its ident, its
  // values and its level end.
  virtual void WriteCollectionItem(TIdentItem* item);
  virtual void WritePropName(const std::string& name);
  virtual bool IsSelfDescribing() { return SelfDescribing; }
  virtual TIdentItem* GetCollectionItem(TSortCollection* collection, int index);
  virtual bool MaskAllows(const std::string& upperName, const std::string& className);
  virtual void WriteStringValue(TObject* obj, const TPropInfo* prop, const std::string& text);
  virtual void WriteSortCollection(TSortCollection* collection);

  // ---- helpers for descendants
  TNetEncoder Enc() { return TNetEncoder(Values); }
  // A self-describing writer that converts its values itself (the XML
  // writer) keeps them: they are not copied to the target stream at the end.
  bool KeepOwnValues = false;
  std::string_view OwnValues() const { return Values; }
  // Takes back what was written to the value block from size on.
  void TruncateValues(size_t size) {
    if (size < Values.size()) Values.resize(size);
  }
  // The wide string rule: UTF-8 (as ShortStr/LongStr when it equals the
  // 8-bit form, else Utf8Str) unless UTF-8 is not shorter than twice the
  // length, then WideStr.
  void WriteWideRule(const std::u16string& w);
  void EnterLevel();
  void LeaveLevel();
  void EndLevel();
  void SkipLevel();
  void WriteStructureName(const std::string& name);

  // Saved and restored around nested writes (also on failure).
  struct TSavedState;

  std::string Prefix;
  TPersistent* RootObject = nullptr;
  bool SelfDescribing = false;
  bool XmlMode = false;
  bool InsertMode = true;
  uint8_t Depth = 1;
  uint8_t Nesting = 1;
  std::shared_ptr<TMask> Mask;
  TIntfPtr<INetWriterFilter> Filter;
  // The storage of the mask in force (PropListStorageFor).
  IPropListStoragePtr PropListStorage;
  // Log lines of the writer go to area 18 (switched off at start); read once
  // per WriteObject.
  bool Trace = false;
  // A TNetWriter itself, not a descendant: no overridden slot can run code
  // around a value.
  bool PlainWriter = false;
  // The filter chain is the transfer filter alone (set by the constructors,
  // cleared by AddFilter).
  bool TransferOnly = false;
  void AddTransferFilter();

  // The write plan of a property list (of a plain writer in the structure
  // form): per property what its value needs, decided once per class and mask
  // in a write, so that each value is one typed read and one append.
  enum class TStepOp : uint8_t { General, Ord, Bool, Enum, Int64, Float, DateTime, Str, Object };
  struct TWriteStep {
    const TPropInfo* Prop;
    TStepOp Op;
    bool Level;  // the value may log: it gets its own protocol level
    // The name's structure entry (length byte and name), appended whole
    // while a new structure is built; empty for names too long for one.
    std::string Entry;
    size_t NameAt = 0;  // where the entry starts in its run's names
    // In a run: how the value is loaded and encoded in one code (a plain
    // field read at Off from the object's start, or the typed getter), and
    // an enumeration's range.
    uint8_t Direct = 0;
    int32_t Off = 0;
    int64_t EnumMin = 0, EnumMax = 0;
  };
  // Consecutive steps that are written straight into the value block: typed
  // values of their own without a protocol level. When every value is
  // written (WriteAll), their names are checked against a walked structure
  // in one comparison and their values appended in one piece.
  struct TWriteRun {
    size_t Begin = 0, End = 0;  // steps [Begin, End)
    std::string Names;          // the structure entries of those steps
    // The most bytes the run's values take, strings counted up to 32 bytes
    // (a longer one makes room for itself and what follows it); runs are cut
    // so that it stays well inside the value buffer.
    size_t Room = 0;
    uint32_t Id = 0;  // numbers the runs of the process (RunChecks)
  };
  struct TWritePlan {
    const TPropList* List = nullptr;
    std::vector<TWriteStep> Steps;
    std::vector<TWriteRun> Runs;
    bool AllDirect = false;  // every step is in a run
    // Every step is in one run and none is an enumeration (the one value of
    // a run that may log, when out of range): writing the values touches
    // nothing but the value block and the structure position.
    bool Quiet = false;
  };
  // The plan of obj's class (cls), from the caches or built with obj at hand.
  const TWritePlan& ClassPlan(TObject* obj, TClass cls);
  const TWritePlan& PlanOf(const TPropList& list, TObject* obj);
  std::unique_ptr<TWritePlan> BuildPlan(const TPropList& list, TObject* obj);
  void RunPlan(TObject* obj, const TWritePlan& plan);
  void RunPlanInto(TObject* obj, const TWritePlan& plan, TNetRawOut& out);
  void RunSteps(TObject* obj, const TWritePlan& plan, size_t begin, size_t end);
  // Inline: defined and used in comprw_plans.cpp only (PutRunValues: in
  // comprw_runs.h, for the plans and the records without a writer).
  // formChecked: RunsAllowed() is known to hold; walked: the structure is
  // known to hold the run's names where the walk stands (not in insert mode).
  inline bool RunDirect(TObject* obj, const TWritePlan& plan, const TWriteRun& run, TNetRawOut& out,
                        bool formChecked = false, bool walked = false);
  // Runs write only in the structure form, every value, without trace or prefix.
  bool RunsAllowed() const { return WriteAll && !Trace && Prefix.empty() && HasStructure && !SelfDescribing; }
  inline bool RunNamesMatch(const TWriteRun& run);
  static inline void PutRunValues(TObject* obj, const TWriteStep*& s, const TWriteStep* end, char*& w,
                                  TNetRawOut& out, size_t after, std::string& scratch);
  // WriteRecordDirect's parts: what a record type and its collections are
  // to the short path is learnt once per thread with a writer object at hand.
  struct TRecordShape;
  struct TRecordNested;
  static bool LearnRecord(TPersistent* obj, TRecordShape& shape);
  static bool LearnCollection(TObject* value, TRecordNested& nested);
  static bool LearnItems(TIdentItem* item, TRecordNested& nested);
  static bool WriteRecordValues(TIdentItem* item, TRecordShape& shape, std::string& out, TNetStructBytes& structure);
  void WriteItemsDirect(TSortCollection* collection, int count, size_t structAt, int& seen, int& written);
  // Inside a handler: the failure of an item of the collection, wrapped.
  [[noreturn]] static void RaiseItemWriteError(TSortCollection* collection);
  inline void ItemWritten(TNetRawOut& out, int count, size_t itemStart, int& written);
  int WriteUniformItems(TSortCollection* collection, int from, int count, size_t structAt, int& seen, int& written,
                         TNetRawOut& out, const TWritePlan& plan, const std::type_info& type,
                         bool* counted = nullptr);
  // Walked runs whose names were found where the walk stood: a run checked
  // at the same place of an unchanged structure needs no second comparison.
  // StructEdits counts the insertions inside the structure.
  struct TRunCheck {
    const TWriteRun* Run;
    size_t At;
    uint64_t Edits;
  };
  // Left uninitialised (a writer is set up for every single record, and
  // zeroing them cost more than the rest of the set-up): an entry counts only
  // while its bit in RunChecksSet is on.
  std::array<TRunCheck, 8> RunChecks;
  uint8_t RunChecksSet = 0;
  uint64_t StructEdits = 0;
  // The last collection class found to publish nothing or not (before the
  // process-wide memo).
  std::pair<TClass, bool> QuietCollection{nullptr, false};
  bool QuietCollectionClass(TSortCollection* collection);
  // Whether the collection's class publishes nothing (remembered per class).
  bool QuietClass(TSortCollection* collection);
  void WritePlainSortCollection(TSortCollection* collection);
  void AppendRunNames(const TWriteRun& run, size_t from, size_t to);
  bool FastStep(TObject* obj, const TWriteStep& step);
  void PutName(const TWriteStep& step);
  std::vector<std::unique_ptr<TWritePlan>> Plans;  // of this write's own lists
  std::vector<const TWritePlan*> PlanRefs;         // every plan used in this write
  // The plans of the last few classes under the list storage in force: a
  // record and its nested items alternate, and each then finds its plan
  // without looking up its property list again.
  std::array<std::pair<TClass, const TWritePlan*>, 4> PlanCache{};
  int PlanCacheNext = 0;
  const TWritePlan* LastPlan = nullptr;
  bool SharedLists = false;  // the lists come from the process-wide storage
  std::array<std::pair<TClass, const TPropList*>, 4> ListCache{};
  int ListCacheNext = 0;

 private:
  void WriteOneItemCollection(TIdentItem* item);
  void WriteCollectionProperty(TCollection* collection);
  void WriteObjectProperty(TObject* obj, const TPropInfo* prop, TObject* value);
  void WriteVariantValue(const Variant& v);
  void WriteEnumValue(TObject* obj, const TPropInfo* prop, int64_t value);
  void WriteSetValue(const TPropInfo* prop, int64_t value);
  void FinishOutput();
  static size_t RememberedStructureSize(TPersistent* root);
  static void RememberStructureSize(TPersistent* root, size_t size);
  uint64_t Ticks();
  std::string MaskKey() const;

  enum class TForm { OneStream, TwoStream, SelfDescribing };
  TForm Form;
  TStream* Target = nullptr;           // value stream (or the one stream)
  std::string* DirectOut = nullptr;    // the one-stream form into a byte string
  TStream* StructureStream = nullptr;  // nullptr in the self-describing form
  int64_t LengthPosition = 0;
  int64_t StructureStart = 0;
  int64_t ValueStart = 0;
  bool HasStructure = false;  // a structure block is kept
  bool Finished = false;

  TNetStructBytes Structure;  // the structure block being built or walked
  size_t StructPos = 0;
  std::string Values;  // the value block
  // Writing into a byte string, the value block starts this far into Values:
  // room kept for the bytes that go before it (the caller's, the length and
  // the structure block, as long as the last write of the root's class), so
  // that the result is completed in place.
  size_t ValuesFront = 0;
  std::string StrScratch;
  void WritePropertyValue(TObject* obj, const TPropInfo* prop);
  // The position in the value block, as the trace lines give it.
  int64_t ValuePos() const {
    return (Form == TForm::OneStream ? 0 : ValueStart) + int64_t(Values.size() - ValuesFront);
  }
  const TPropList& PropListOf(TClass cls);
  std::map<std::string, IPropListStoragePtr> Storages;  // by mask key
  std::shared_ptr<TMask> StorageMask;  // the mask PropListStorage was taken for
  bool StorageValid = false;
  TObject* DefiningObject = nullptr;  // the object whose DefineProperties runs
  int ObjectDepth = 0;                // nesting of WriteProperties (cycles end in an error)
  // An object graph with a cycle would recurse without end: one more level
  // past the limit is refused.
  void CheckObjectDepth() const;
};

// ------------------------------------------------------------------ reader

class TNetReader : public TReader {
 public:
  // valueBytes holds the value block; structureBytes the structure block
  // (ignored when selfDescribing).
  TNetReader(std::string_view valueBytes, std::string_view structureBytes, bool selfDescribing);
  ~TNetReader() override;

  // The root class name and the object read into `obj` (nullptr: created
  // from the registered class of that name). Answers the object.
  TPersistent* ReadRoot(TPersistent* obj);
  // Bytes of the value block consumed so far.
  size_t ValuePosition() const { return V.Position(); }
  // Reads a sorted collection that is the value of a defined property (from
  // its DefineProperties read procedure); another value is invalid.
  void ReadSortCollectionValue(TSortCollection* collection);

  // The deepest nesting of lists, collections and objects a stream may have.
  static constexpr int kMaxNesting = 64;

  // ---- TReader
  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  TValueType NextValue() override;
  TValueType ReadValue() override;
  bool EndOfList() override;
  void ReadListBegin() override;
  void ReadListEnd() override;
  int32_t ReadInteger() override;
  int64_t ReadInt64() override;
  double ReadFloat() override;
  float ReadSingle() override;
  double ReadDate() override;
  int64_t ReadCurrency() override;
  bool ReadBoolean() override;
  char ReadChar() override;
  std::string ReadIdent() override;
  std::string ReadString() override;
  std::u16string ReadWideString() override;
  Variant ReadVariant() override;
  void Read(void* buffer, int32_t count) override;
  void SkipValue() override;

 protected:
  virtual void ReadProperty(TObject* obj, const TPropInfo* prop);
  virtual std::string ReadName();

 private:
  struct TCacheEntry {
    bool Set = false;
    bool Fast = false;  // a plain reader takes the value without a protocol level
    bool Ord = false;   // Fast, and an ordinal with a typed setter: an integer value goes straight to it
    const TPropInfo* Prop = nullptr;
    uint32_t PropIndex = 0;  // Prop's place in its class's property list
  };
  // The properties an item's structure names, resolved once for the items
  // that follow: kept per depth for the reader's life, valid for the class
  // and the structure position they were resolved at (every record's nested
  // collection walks the same item structure).
  // A plain reader hands its caches on to the next plain reader of its
  // thread (a one-record read would otherwise resolve every name again).
  // Such a cache is Adopted until it is first used; its entries are kept
  // only when the new stream's structure holds, at the place asked for, the
  // very bytes of the level they were resolved from (Names).
  struct TPropCache {
    std::vector<TCacheEntry> Entries;
    TClass Cls = nullptr;
    size_t StructPos = SIZE_MAX;
    bool Adopted = false;
    bool NamesSaved = false;
    std::string Names;  // the structure of one whole level at StructPos
  };
  // The caches the last plain reader of this thread left.
  static std::vector<std::unique_ptr<TPropCache>>& ThreadCaches();
  // The cache of the current depth (structure form only).
  TPropCache* DepthCache();
  // Whether an adopted cache's entries hold for cls at structure position at.
  bool AdoptedCacheHolds(const TPropCache& cache, TClass cls, size_t at) const;

  __attribute__((noinline)) std::vector<TCacheEntry>& CacheEntriesFor(TPropCache& cache, TObject* obj);
  void ReadProperties(TObject* obj, TPropCache* cache);
  bool ReadPropertyEntry(TObject* obj, const TPropInfo* known, bool cached, const TPropInfo*& found,
                         bool knownFast = false);
  const TPropInfo* LookupProperty(TObject*& obj, bool& skipped);
  bool FastRead(TObject* obj, const TPropInfo* prop);
  void ReadSortCollection(TSortCollection* collection);
  void ReadItem(TSortCollection* collection, TIdentItem* item, bool isNew, TPropCache* cache);
  TPersistent* ReadOneItemCollection(TIdentItem* item, TClass cls);
  void ReadCollection(TCollection* collection);
  void SkipObject();
  void SkipCollection();
  void SkipItemStructure();
  uint8_t ReadStructByte();
  void EnterNesting();
  void LeaveNesting() { --NestingLevel; }
  struct TNestingGuard {
    explicit TNestingGuard(TNetReader& r) : R(r) { R.EnterNesting(); }
    ~TNestingGuard() { R.LeaveNesting(); }
    TNetReader& R;
  };

  TNetDecoder V;  // value block
  TNetDecoder S;  // structure block
  std::string_view ValueBytes;  // what V reads
  bool PlainReader = false;  // a TNetReader itself (see NetValueCannotLog)
  bool KeepsThreadCaches = false;  // CachePool goes back to ThreadCaches()
  std::vector<std::unique_ptr<TPropCache>> CachePool;  // by Depth
  std::string_view StructBytes;  // what S reads
  std::string CurrentName;
  // Where the last name was found by LookupProperty: a stream carries a
  // class's names in the order the class declares them, so the next name is
  // most often the next property of the same class.
  TClass HintClass = nullptr;
  size_t HintNext = 0;
  // The last object-valued step of a dotted name ("Obj" of a list item's
  // "Obj.<name>"): the same class and spelling find the same property.
  TClass PathHintClass = nullptr;
  const TPropInfo* PathHintProp = nullptr;
  TClass PathInnerClass = nullptr;  // the last object a path led to (a TPersistent)
  // A self-describing stream repeats every name for every item of a list
  // ("Obj.Sifr", "Obj.OfdMarkingData.UNI"): a name found once, from the class
  // it starts at, is kept with the steps of its path, and the next item finds
  // it with one hash look-up in a small table instead of walking the classes'
  // property lists again. A step whose object is of another class than when
  // the name was kept takes the full look-up.
  static constexpr size_t kNameChars = 60;
  static constexpr size_t kNameSteps = 2;
  struct TNameEntry {
    TClass Cls = nullptr;  // the class the name starts at; nullptr: a free entry
    const TPropInfo* Prop = nullptr;
    const TPropInfo* Step[kNameSteps] = {};
    TClass StepClass[kNameSteps] = {};
    uint8_t Steps = 0;
    uint8_t Len = 0;
    bool Fast = false;  // the value is read without a protocol level (NetValueCannotLog)
    bool Ord = false;   // Fast, and an ordinal with a typed setter: an integer value goes straight to it
    char Name[kNameChars];
  };
  const TNameEntry* NameFound = nullptr;  // the entry the last LookupProperty found, else nullptr
  std::vector<TNameEntry> NameTable;  // open addressing, a power of two
  size_t NameCount = 0;
  static size_t NameHash(TClass cls, std::string_view name);
  void KeepName(const TNameEntry& entry, size_t hash);
  bool SelfDescribing;
  uint8_t Depth = 1;
  int NestingLevel = 0;
};

// ------------------------------------------------------------------ entry points

// Writes obj: the two-stream form when structureStream is given, else the
// one-stream form into valueStream. maskText "*" takes the pending mask when
// one is set; the pending mask is cleared after the call in every case.
void WriteObjectToStreams(TPersistent* obj, TStream* structureStream, TStream& valueStream,
                          std::string_view maskText);
// The one-stream form with mask "*" as a byte string.
std::string ObjectToNetString(TPersistent* obj);
// The same into byte strings, for callers without streams.
void WriteObjectToStrings(TPersistent* obj, std::string* structure, std::string& values, std::string_view maskText);

// Reads an object: into obj when given, else a new object of the registered
// class named in the stream. Answers the object, or nullptr for a one-stream
// form whose length is below 1. A bad stream raises ENetReadError (or a
// coded error) and never leaves a newly created object behind.
TPersistent* ReadObjectFromStreams(TPersistent* obj, TStream* structureStream, TStream& valueStream);
TPersistent* NetStringToObject(TPersistent* obj, std::string_view bytes);

// The persistence procedures handed to the network kernel: each non-nil
// transport stream is wrapped in a TTransportStream.
void WritePersistentProc(TPersistent* obj, ITransportStream* structure, ITransportStream* values,
                         const char* maskText);
TPersistent* ReadPersistentProc(TPersistent* obj, ITransportStream* structure, ITransportStream* values);

// Module initialisation: registers the net stream with the error library
// (objects among stored error arguments, the parameter block of coded
// exceptions). Finalisation clears the pending mask and the hooks.
void InitComprw();
void DoneComprw();

// The pending mask of the current thread: a remote-call handler restricts the
// object it returns to what the caller may see. Scoped: the guard clears it
// when the call ends, and WriteObjectToStreams consumes it.
class TPendingMaskScope {
 public:
  explicit TPendingMaskScope(std::string maskText);
  ~TPendingMaskScope();
  TPendingMaskScope(const TPendingMaskScope&) = delete;
  TPendingMaskScope& operator=(const TPendingMaskScope&) = delete;
};
bool HasPendingMask();
void ClearPendingMask();

// Classes whose nested objects are written in the self-describing form.
void RegisterSelfDescribingClass(TClass cls);
bool IsSelfDescribingClass(const TObject* obj);

// Classes the reader may create from a stream (besides the registered
// persistent data classes): nothing else is ever instantiated by name.
bool NetReaderMayCreate(TClass cls);

// The contents of a memory stream as a byte string.
std::string StreamBytes(TCustomMemoryStream& s);

}  // namespace qv
