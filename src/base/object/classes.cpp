/*
 * Implements the object layer under streaming: classes found by name, copying between persistent
 * objects, file streams, string lists, collections and component trees. A class must be registered
 * before a lookup finds it, and a shared generation counter tells each thread's lookup cache when
 * it is out of date. Lists and collections bracket bulk changes with BeginUpdate and EndUpdate, so
 * that listeners hear of one change. Collections and components own their members, and a member's
 * destructor takes it out of its owner.
 */
#include "base/object/classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include "platform/mutex.h"

#include "platform/filehandle.h"

namespace qv {

namespace {

// Runs body between BeginUpdate and EndUpdate of list; EndUpdate runs also
// when body fails, and a failure of EndUpdate itself reaches the caller.
template <class TList, class F>
void Updating(TList& list, F&& body) {
  // Stands outside the try: when TStrings::BeginUpdate throws from SetUpdateState, the count has
  // not moved yet, so no EndUpdate may follow.
  list.BeginUpdate();
  try {
    body();
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

struct TClassRegistry {
  platform::TMutex Lock;
  std::map<std::string, TClass> ByName GUARDED_BY(Lock);  // upper-case names
  // Moves on every change of ByName (under Lock), so that a thread's cache
  // of earlier lookups sees registrations and removals.
  std::atomic<uint64_t> Generation{1};
};

// A local static is built on first use, so static initialisers in other source files may register
// classes in whatever order they run.
TClassRegistry& ClassRegistry() {
  static TClassRegistry r;
  return r;
}

// The last few names a thread looked up, spelt as asked, with the answer
// and the registry generation it was valid for. A stream reader asks for
// the same few class names over and over; the registry lookup upper-cases
// the name and takes the process-wide lock.
// Trivially destructible, so that a lookup made while the program ends (from
// a destructor of a static object) finds it still usable; longer names are
// not kept.
struct TClassLookupCache {
  static constexpr size_t kSize = 4;
  // Must not exceed 255, because TEntry::Size is a uint8_t and a longer name would be stored with
  // a wrong length.
  static constexpr size_t kMaxName = 62;
  struct TEntry {
    uint64_t Generation = 0;  // 0: empty
    TClass Cls = nullptr;
    uint8_t Size = 0;
    char Name[kMaxName];
  };
  TEntry Entries[kSize];
  size_t Next = 0;
};
static_assert(std::is_trivially_destructible_v<TClassLookupCache>);

thread_local TClassLookupCache tClassLookups;

}  // namespace

// Registering the same class twice changes nothing; a different class under a name that differs at
// most in case raises EFilerError and leaves the first one in place.
void RegisterClass(TClass cls) {
  if (!cls) return;
  auto& r = ClassRegistry();
  platform::TLockGuard g(r.Lock);
  auto [it, added] = r.ByName.emplace(UpperCase(cls->ClassName()), cls);
  if (added) r.Generation.fetch_add(1, std::memory_order_release);
  if (!added && it->second != cls)
    throw EFilerError(FormatText("A class named %s already exists", cls->ClassName().c_str()));
}

void RegisterClasses(std::initializer_list<TClass> classes) {
  for (TClass c : classes) RegisterClass(c);
}

// Removes the entry only when it belongs to cls itself: a class whose registration was refused
// cannot drop the one that holds the name.
void UnRegisterClass(TClass cls) {
  if (!cls) return;
  auto& r = ClassRegistry();
  platform::TLockGuard g(r.Lock);
  auto it = r.ByName.find(UpperCase(cls->ClassName()));
  if (it != r.ByName.end() && it->second == cls) {
    r.ByName.erase(it);
    r.Generation.fetch_add(1, std::memory_order_release);
  }
}

std::vector<TClass> RegisteredClasses() {
  auto& r = ClassRegistry();
  platform::TLockGuard g(r.Lock);
  std::vector<TClass> out;
  out.reserve(r.ByName.size());
  for (const auto& [name, cls] : r.ByName) out.push_back(cls);
  return out;
}

// The cache compares names exactly and is refilled in turn, so "TFoo" and "TFOO" take two slots,
// though the map gives both the same class.
TClass GetClass(std::string_view name) {
  auto& r = ClassRegistry();
  TClassLookupCache& cache = tClassLookups;
  // The counter starts at 1 and an unused entry holds 0, so unused entries cannot match and their
  // uninitialised Name is not read.
  const uint64_t now = r.Generation.load(std::memory_order_acquire);
  for (const auto& e : cache.Entries)
    if (e.Generation == now && e.Size == name.size() && std::memcmp(e.Name, name.data(), name.size()) == 0)
      return e.Cls;
  TClass found;
  uint64_t generation;
  {
    platform::TLockGuard g(r.Lock);
    auto it = r.ByName.find(UpperCase(name));
    found = it == r.ByName.end() ? nullptr : it->second;
    // Read under the lock: the answer belongs to this state of the map.
    generation = r.Generation.load(std::memory_order_relaxed);
  }
  // Misses are kept as well: a null answer stays valid until the next registration or removal
  // moves the generation.
  if (name.size() <= TClassLookupCache::kMaxName) {
    auto& slot = cache.Entries[cache.Next];
    cache.Next = (cache.Next + 1) % TClassLookupCache::kSize;
    slot.Generation = generation;
    slot.Size = uint8_t(name.size());
    std::memcpy(slot.Name, name.data(), name.size());
    slot.Cls = found;
  }
  return found;
}

TClass FindClass(std::string_view name) {
  TClass c = GetClass(name);
  if (!c) throw EClassNotFound(FormatText("Class %.*s not found", int(name.size()), name.data()));
  return c;
}

// ---------------------------------------------------------------------------

namespace {
struct TIntConstEntry {
  const TTypeInfo* Type;
  TIdentToInt IdentToInt;
  TIntToIdent IntToIdent;
};
struct TIntConstRegistry {
  platform::TMutex Lock;
  std::vector<TIntConstEntry> Entries GUARDED_BY(Lock);
};
TIntConstRegistry& IntConsts() {
  static TIntConstRegistry r;
  return r;
}
}  // namespace

// Entries are only appended; the finders search from the end, so the latest registration for a
// type wins.
void RegisterIntegerConsts(const TTypeInfo* intType, TIdentToInt identToInt, TIntToIdent intToIdent) {
  auto& r = IntConsts();
  platform::TLockGuard g(r.Lock);
  r.Entries.push_back({intType, std::move(identToInt), std::move(intToIdent)});
}

// An entry that lacks this direction is passed over, so an older registration can still supply it.
// An empty result means none was found.
TIdentToInt FindIdentToInt(const TTypeInfo* intType) {
  auto& r = IntConsts();
  platform::TLockGuard g(r.Lock);
  for (auto it = r.Entries.rbegin(); it != r.Entries.rend(); ++it)
    if (it->Type == intType && it->IdentToInt) return it->IdentToInt;
  return {};
}

TIntToIdent FindIntToIdent(const TTypeInfo* intType) {
  auto& r = IntConsts();
  platform::TLockGuard g(r.Lock);
  for (auto it = r.Entries.rbegin(); it != r.Entries.rend(); ++it)
    if (it->Type == intType && it->IntToIdent) return it->IntToIdent;
  return {};
}

// ---------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* source) {
  // The target's own Assign has given up by now, so the source gets its turn: its AssignTo may
  // know how to fill this object.
  if (source) {
    source->AssignTo(this);
    return;
  }
  throw EConvertError(FormatText("Cannot assign a nil to a %s", ClassName().c_str()));
}

// Reached when neither side can copy the pair. Here this object is the source: for a target of
// class A and a source of class B the text reads "Cannot assign a B to a A".
void TPersistent::AssignTo(TPersistent* dest) {
  throw EConvertError(FormatText("Cannot assign a %s to a %s", ClassName().c_str(),
                                 dest ? dest->ClassName().c_str() : "nil"));
}

void TPersistent::DefineProperties(TFiler&) {}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, TFileLinks links)
    : THandleStream(-1), FFileName(fileName) {
  // fmCreate is compared as a whole value before the low two bits are read as the access mode;
  // other mode bits are not used here.
  const bool create = mode == fmCreate;
  auto fail = [&](const char* why) {
    std::string text = FormatText(create ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s",
                                  fileName.c_str(), why);
    if (create) throw EFCreateError(text);
    throw EFOpenError(text);
  };
  const bool plain = links == TFileLinks::PlainFiles;
  constexpr const char* kNotPlain = "Not a plain file";
  // A pipe would hold the open itself: what the name stands for is looked at
  // first, and the open follows no link, so a link put there since fails.
  platform::TFileInfo info;
  if (plain && platform::PathInfo(fileName, info, false) && !info.IsRegular) fail(kNotPlain);
  unsigned flags;
  if (create) {
    flags = platform::ofReadWrite | platform::ofCreate | platform::ofTruncate;
  } else {
    int access = mode & 3;
    flags = access == fmOpenWrite       ? platform::ofWrite
            : access == fmOpenReadWrite ? platform::ofReadWrite
                                        : platform::ofRead;
  }
  if (plain) flags |= platform::ofNoFollow;
  FHandle = platform::OpenFile(fileName, flags, 0666);
  if (FHandle < 0) fail(plain && errno == ELOOP ? kNotPlain : std::strerror(errno));
  // Asks the open handle itself, because the name may have come to stand for something else since
  // the first look. The handle must be closed here: a constructor that throws does not get its own
  // destructor run.
  if (plain && (!platform::FileInfo(FHandle, info) || !info.IsRegular)) {
    platform::CloseFile(FHandle);
    FHandle = -1;
    fail(kNotPlain);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) platform::CloseFile(FHandle);
}

// ---------------------------------------------------------------------------
// String lists

void TStrings::Error(const char* fmt, int index) const { throw EStringListError(FormatText(fmt, index)); }

void TStrings::Put(int index, const std::string& s) {
  TObject* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}

int TStrings::Add(const std::string& s) {
  int r = Count();
  Insert(r, s);
  return r;
}

int TStrings::AddObject(const std::string& s, TObject* obj) {
  int r = Add(s);
  PutObject(r, obj);
  return r;
}

void TStrings::InsertObject(int index, const std::string& s, TObject* obj) {
  Insert(index, s);
  PutObject(index, obj);
}

// The strings are copied because Get may hand out a reference into the list. Put keeps the object
// at its place, so the objects are swapped in a separate step.
void TStrings::Exchange(int index1, int index2) {
  Updating(*this, [&] {
    std::string s1 = Get(index1), s2 = Get(index2);
    TObject* o1 = GetObject(index1);
    TObject* o2 = GetObject(index2);
    Put(index1, s2);
    Put(index2, s1);
    PutObject(index1, o2);
    PutObject(index2, o1);
  });
}

// newIndex counts in the list without the moved item: moving index 0 to 2 in A B C D deletes A,
// then inserts it at 2 of B C D, which gives B C A D.
void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  Updating(*this, [&] {
    std::string s = Get(curIndex);
    TObject* obj = GetObject(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, s, obj);
  });
}

void TStrings::AddStrings(const TStrings& strings) {
  Updating(*this, [&] {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  });
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = Get(i);
    size_t p = s.find(FNameValueSeparator);
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

// Splits at the first separator only: with '=' the entry "a=b=c" has the name "a" and the value
// "b=c".
std::string TStrings::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStrings::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value removes the entry, so an entry such as "a=" cannot be made this way. Replacing
// goes through Put, which keeps the attached object and which a sorted TStringList refuses.
void TStrings::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    std::string entry = name + FNameValueSeparator + value;
    if (i < 0) Add(entry);
    else Put(i, entry);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::Text() const {
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    r += Get(i);
    r += "\r\n";
  }
  return r;
}

// CR LF, CR and LF each end one line, and a break at the very end adds no empty entry: "a", CR LF,
// CR LF, "b" gives three entries, the middle one empty.
void TStrings::SetText(const std::string& text) {
  Updating(*this, [&] {
    Clear();
    size_t i = 0, n = text.size();
    while (i < n) {
      size_t start = i;
      while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
      Add(text.substr(start, i - start));
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] == '\n') ++i;
    }
  });
}

std::string TStrings::DelimitedText() const {
  // A lone empty entry is written as two quote characters, because an empty text reads back as an
  // empty list.
  if (Count() == 1 && Get(0).empty()) return std::string(2, FQuoteChar);
  std::string r;
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = Get(i);
    bool quote = false;
    for (char c : s)
      if (uint8_t(c) <= ' ' || c == FQuoteChar || c == FDelimiter) {
        quote = true;
        break;
      }
    if (i > 0) r += FDelimiter;
    if (quote) {
      r += FQuoteChar;
      for (char c : s) {
        r += c;
        // A quote inside the entry is doubled, which SetDelimitedText folds back: with '"' as the
        // quote, a"b is written as "a""b".
        if (c == FQuoteChar) r += c;
      }
      r += FQuoteChar;
    } else {
      r += s;
    }
  }
  return r;
}

// Blanks separate entries just as the delimiter does, so with ',' the text "a b,c" gives three
// entries; a blank survives only inside quotes. Two delimiters in a row enclose an empty entry.
void TStrings::SetDelimitedText(const std::string& text) {
  Updating(*this, [&] {
    Clear();
    size_t i = 0, n = text.size();
    auto skipBlanks = [&] {
      while (i < n && uint8_t(text[i]) >= 1 && uint8_t(text[i]) <= ' ') ++i;
    };
    skipBlanks();
    while (i < n) {
      std::string s;
      if (text[i] == FQuoteChar) {
        ++i;
        while (i < n) {
          if (text[i] == FQuoteChar) {
            // Two quotes in a row stand for one and the entry goes on; a single quote ends it.
            // Without a closing quote the rest of the text becomes the entry.
            if (i + 1 < n && text[i + 1] == FQuoteChar) {
              s += FQuoteChar;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          s += text[i++];
        }
      } else {
        size_t start = i;
        while (i < n && uint8_t(text[i]) > ' ' && text[i] != FDelimiter) ++i;
        s = text.substr(start, i - start);
      }
      Add(s);
      skipBlanks();
      if (i < n && text[i] == FDelimiter) {
        // The loop ends with the text, so the empty entry after a final delimiter is added here:
        // "a," gives "a" and "".
        if (i + 1 == n) Add("");
        ++i;
        skipBlanks();
      }
    }
  });
}

std::string TStrings::CommaText() const {
  TStringList tmp;
  tmp.SetDelimiter(',');
  tmp.SetQuoteChar('"');
  for (int i = 0; i < Count(); ++i) tmp.Add(Get(i));
  return tmp.DelimitedText();
}

void TStrings::SetCommaText(const std::string& text) {
  // The parser reads the list's own settings, so they are borrowed for the call and put back on
  // both ways out.
  char d = FDelimiter, q = FQuoteChar;
  FDelimiter = ',';
  FQuoteChar = '"';
  try {
    SetDelimitedText(text);
  } catch (...) {
    FDelimiter = d;
    FQuoteChar = q;
    throw;
  }
  FDelimiter = d;
  FQuoteChar = q;
}

// The state change comes before the count moves, because TStringList fires OnChanging only while
// the count is 0. Nested calls only count.
void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

// The count drops first, so that Changed, reached through SetUpdateState, sees 0 and fires once
// for the whole update. A surplus call is ignored.
void TStrings::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) SetUpdateState(false);
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// Copies strings and object pointers, so both lists then refer to the same objects; delimiter,
// quote character and sorting stay those of the target.
void TStrings::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TStrings*>(source)) {
    if (src == this) return;
    Updating(*this, [&] {
      Clear();
      AddStrings(*src);
    });
    return;
  }
  TPersistent::Assign(source);
}

void TStrings::LoadFromStream(TStream& stream) {
  int64_t size = stream.Size() - stream.Position();
  std::string text(size_t(std::max<int64_t>(size, 0)), '\0');
  if (!text.empty()) stream.ReadBuffer(text.data(), int32_t(text.size()));
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), int32_t(text.size()));
}

// The file is read completely before SetText runs, so a failed open or read leaves the list as it
// was.
void TStrings::LoadFromFile(const std::string& fileName) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) throw EStreamError(FormatText("Cannot open file \"%s\"", fileName.c_str()));
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw EReadError("Stream read error");
  SetText(text);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  std::FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) throw EStreamError(FormatText("Cannot create file \"%s\"", fileName.c_str()));
  std::string text = Text();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may be written out only at fclose, so its result counts too; it stands first in
  // the condition so that the file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw EWriteError("Stream write error");
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const { return AnsiCompareText(a, b); }

void TStrings::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Strings",
      [this](TReader& r) {
        r.ReadListBegin();
        Updating(*this, [&] {
          Clear();
          while (!r.EndOfList()) Add(r.ReadString());
        });
        r.ReadListEnd();
      },
      [this](TWriter& w) {
        w.WriteListBegin();
        for (int i = 0; i < Count(); ++i) w.WriteString(Get(i));
        w.WriteListEnd();
      },
      Count() > 0);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[size_t(index)].Str;
}

void TStringList::Put(int index, const std::string& s) {
  if (FSorted) Error("Operation not allowed on sorted string list", 0);
  CheckIndex(index);
  Changing();
  FItems[size_t(index)].Str = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[size_t(index)].Obj;
}

void TStringList::PutObject(int index, TObject* obj) {
  CheckIndex(index);
  Changing();
  FItems[size_t(index)].Obj = obj;
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

// An unsorted list appends and does not look at FDuplicates. In a sorted one Find supplies the
// position; with dupIgnore the index of the existing entry comes back and the passed obj is
// dropped.
int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index = Count();
  if (FSorted && Find(s, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) Error("String list does not allow duplicates", 0);
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  if (FSorted) Error("Operation not allowed on sorted string list", 0);
  if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
  InsertItem(index, s, obj);
}

void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  Changing();
  FItems.insert(FItems.begin() + index, TItem{s, obj});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FItems.erase(FItems.begin() + index);
  Changed();
}

// An empty list raises no events. The attached objects are not deleted, only their pointers go.
void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(FItems[size_t(index1)], FItems[size_t(index2)]);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Binary search over entries ordered by CompareStrings; on a miss, index is where s belongs. With
// dupAccept the search goes on to the first equal entry: for b in b b b c it probes 1, then 0, and
// returns index 0.
bool TStringList::Find(const std::string& s, int& index) const {
  bool found = false;
  int l = 0, h = Count() - 1;
  while (l <= h) {
    int i = (l + h) / 2;
    int c = CompareStrings(FItems[size_t(i)].Str, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // Without dupAccept one match is enough: l = i lies above h = i - 1, which ends the loop
        // with index at the match.
        if (FDuplicates != dupAccept) l = i;
      }
    }
  }
  index = l;
  return found;
}

void TStringList::Sort() {
  if (FItems.size() < 2) return;
  Changing();
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.Str, b.Str) < 0; });
  Changed();
}

// Does nothing on a sorted list, whose order belongs to CompareStrings. Entries move only after
// the last comparison, so an exception from compare leaves them in place.
void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (FSorted || FItems.size() < 2) return;
  Changing();
  // Sort a permutation so that the comparison sees the list as it stands.
  std::vector<int> order(FItems.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<TItem> sorted;
  sorted.reserve(FItems.size());
  for (int i : order) sorted.push_back(std::move(FItems[size_t(i)]));
  FItems = std::move(sorted);
  Changed();
}

// Sorts before the flag is set, so events raised by Sort still see an unsorted list; switching off
// keeps the present order.
void TStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  FCaseSensitive = value;
  if (FSorted) Sort();  // the order depends on the comparison
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// ---------------------------------------------------------------------------
// Collections

TCollectionItem::~TCollectionItem() {
  // A deleted item leaves its collection by itself; the collection's Delete and Clear rely on this
  // and do not touch the list themselves.
  if (FCollection) FCollection->RemoveItem(this);
}

// The item goes to the end of the new collection and gets a new ID there; with nil it ends up in
// no collection, and deleting it is the caller's task.
void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (collection) collection->InsertItem(this, collection->Count());
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& items = FCollection->FItems;
  return int(std::find(items.begin(), items.end(), this) - items.begin());
}

// index is the final position, clamped to the list: for B in A B C D, SetIndex(9) is cut to 3 and
// gives A C D B. An item without a collection is left alone.
void TCollectionItem::SetIndex(int index) {
  int cur = Index();
  if (cur < 0 || index == cur) return;
  auto& items = FCollection->FItems;
  index = std::clamp(index, 0, int(items.size()) - 1);
  items.erase(items.begin() + cur);
  items.insert(items.begin() + index, this);
  FCollection->Changed();
}

TCollection::TCollection(TClass itemClass) : FItemClass(itemClass) {
  if (!itemClass || !itemClass->InheritsFrom(TCollectionItem::ClassInfo()))
    throw EListError(FormatText("Class %s is not a collection item class",
                                itemClass ? itemClass->ClassName().c_str() : "nil"));
}

TCollection::~TCollection() {
  // A count held at 1 keeps Changed quiet while the items go, since Update must not run for an
  // object whose derived part is already destroyed.
  FUpdateCount = 1;
  Clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText("List index out of bounds (%d)", index));
  return FItems[size_t(index)];
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) throw EListError(FormatText("List index out of bounds (%d)", index));
  // Holds the new object until it is known to be a collection item, so that the error path deletes
  // it.
  std::unique_ptr<TObject> obj(FItemClass->Create());
  auto* item = dynamic_cast<TCollectionItem*>(obj.get());
  if (!item) throw EListError(FormatText("Class %s is not a collection item class", FItemClass->ClassName().c_str()));
  obj.release();
  InsertItem(item, index);
  return item;
}

// The caller checks the index. IDs count up and are not handed back when an item goes, so an ID
// keeps meaning the same item while indexes shift.
void TCollection::InsertItem(TCollectionItem* item, int index) {
  FItems.insert(FItems.begin() + index, item);
  item->FCollection = this;
  item->FID = FNextID++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  item->FCollection = nullptr;
  Changed();
}

void TCollection::Delete(int index) { delete Items(index); }

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Each delete shrinks FItems through the item's destructor, which ends the loop; going from the
  // back avoids shifting the remaining pointers.
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* i : FItems)
    if (i->FID == id) return i;
  return nullptr;
}

void TCollection::EndUpdate() {
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TCollection*>(source);
  if (!src) {
    TPersistent::Assign(source);
    return;
  }
  if (src == this) return;
  Updating(*this, [&] {
    Clear();
    // Each copy is a new item of this collection's own item class; a source item it cannot take
    // raises an error after the old items are gone.
    for (TCollectionItem* i : src->FItems) Add()->Assign(i);
  });
}

// ---------------------------------------------------------------------------
// Components

bool IsValidIdent(std::string_view ident) {
  if (ident.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(ident[0])) return false;
  for (char c : ident)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

// Owned components go first, the last inserted before the others, and each one's destructor takes
// it out of FComponents, which ends the loop. Only then does this component leave its own owner.
TComponent::~TComponent() {
  while (!FComponents.empty()) delete FComponents.back();
  if (FOwner) FOwner->RemoveComponent(this);
}

// Names are unique among the components of one owner, without regard to case; the empty name may
// occur often. A change of case alone finds the component itself and is allowed.
void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(FormatText("'%s' is not a valid component name", name.c_str()));
  if (FOwner && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    if (other && other != this)
      throw EComponentError(FormatText("A component named %s already exists", name.c_str()));
  }
  FName = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(FormatText("List index out of bounds (%d)", index));
  return FComponents[size_t(index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  return int(std::find(list.begin(), list.end(), this) - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (!component || component->FOwner == this) return;
  // The clash is tested before the old owner lets go, so an error leaves the component where it
  // was.
  if (!component->FName.empty() && FindComponent(component->FName))
    throw EComponentError(FormatText("A component named %s already exists", component->FName.c_str()));
  if (component->FOwner) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  component->FOwner = this;
}

// Only breaks the link: the component lives on and is no longer deleted with this owner.
void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it == FComponents.end()) return;
  FComponents.erase(it);
  component->FOwner = nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TPersistent)
QV_CLASS_IMPL(tAutoCreatePersistent)
QV_CLASS_IMPL(TInterfacedPersistent)
QV_CLASS_IMPL(TFileStream)
QV_CLASS_IMPL(TFiler)
QV_CLASS_IMPL(TReader)
QV_CLASS_IMPL(TWriter)
QV_CLASS_IMPL(TStrings)
QV_CLASS_IMPL(TStringList)
QV_CLASS_IMPL(TCollectionItem)
QV_CLASS_IMPL(TCollection)
QV_CLASS_IMPL(TComponent)
}  // namespace qv
