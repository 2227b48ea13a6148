#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "base/netstream/comprw.h"
#include "base/netstream/comprw_coll.h"
#include "base/object/scopeexit.h"

namespace qv {

namespace {

bool IsDateTimeTypeR(const TTypeInfo* t) { return t == TypeInfo<TDateTime>() || t->Name == "TDateTime"; }

[[noreturn]] void InvalidValue() { throw ENetReadError("Invalid property value"); }

}  // namespace

TNetReader::TNetReader(std::string_view valueBytes, std::string_view structureBytes, bool selfDescribing)
    : V(valueBytes), S(structureBytes), ValueBytes(valueBytes), StructBytes(structureBytes), SelfDescribing(selfDescribing) {
  // Each item walks its collection's item structure again. A real stream
  // pays at least one value byte per name of at most 255 characters walked.
  S.RewindLimit = 256 * (uint64_t(valueBytes.size()) + structureBytes.size()) + (uint64_t(1) << 20);
}

TNetReader::~TNetReader() {
  if (!KeepsThreadCaches) return;
  // The next plain reader of the thread checks the entries against its own
  // stream before it trusts them.
  for (auto& c : CachePool) {
    if (!c) continue;
    c->Adopted = true;
    c->StructPos = SIZE_MAX;
  }
  ThreadCaches() = std::move(CachePool);
}

std::vector<std::unique_ptr<TNetReader::TPropCache>>& TNetReader::ThreadCaches() {
  thread_local std::vector<std::unique_ptr<TPropCache>> caches;
  return caches;
}

TNetReader::TPropCache* TNetReader::DepthCache() {
  if (SelfDescribing) return nullptr;
  if (CachePool.size() <= Depth) CachePool.resize(size_t(Depth) + 1);
  if (!CachePool[Depth]) CachePool[Depth] = std::make_unique<TPropCache>();
  return CachePool[Depth].get();
}

void TNetReader::EnterNesting() {
  if (++NestingLevel > kMaxNesting) {
    --NestingLevel;
    throw ENetReadError("Stream read error: nesting too deep");
  }
}

uint8_t TNetReader::ReadStructByte() { return S.ReadByte(); }

std::string TNetReader::ReadName() { return SelfDescribing ? V.ReadShortName() : S.ReadShortName(); }

// ------------------------------------------------------------------ root

TPersistent* TNetReader::ReadRoot(TPersistent* obj) {
  Depth = 1;
  PlainReader = typeid(*this) == typeid(TNetReader);
  if (PlainReader && !SelfDescribing && !KeepsThreadCaches) {
    // The thread's caches move here (a reader inside this one, as from a
    // DefineProperties handler, finds none and makes its own).
    CachePool = std::move(ThreadCaches());
    ThreadCaches().clear();
    KeepsThreadCaches = true;
  }
  std::string className = SelfDescribing ? std::string() : ReadName();
  std::unique_ptr<TPersistent> created;
  TClass cls = obj ? obj->ClassType() : GetClass(className);
  if (!obj) {
    // cls is the registered class of the name (GetClass).
    if (!cls || !NetReaderMayCreateRegistered(cls))
      RaiseNetCoded(335, FormatText("Can not create object of type %s", className.c_str()));
    // An identified item is created inside the one-item collection reading,
    // with the ident of the stream.
    if (IsIdentItemClass(cls)) return ReadOneItemCollection(nullptr, cls);
    TObject* o = cls->Create();
    created.reset(dynamic_cast<TPersistent*>(o));
    if (!created) {
      delete o;
      RaiseNetCoded(335, FormatText("Can not create object of type %s", className.c_str()));
    }
    obj = created.get();
  }
  if (TSortCollection* sc = AsSortCollection(obj)) {
    if (V.ReadTag() != TNetTag::Collection) InvalidValue();
    ReadSortCollection(sc);
  } else if (TIdentItem* item = AsIdentItem(obj)) {
    ReadOneItemCollection(item, cls);
  } else {
    ReadProperties(obj, DepthCache());
  }
  created.release();
  return obj;
}

// ------------------------------------------------------------------ properties

// The entries of the cache for obj's class at the structure position where
// the walk stands; emptied when either differs from what they were made for.
std::vector<TNetReader::TCacheEntry>& TNetReader::CacheEntriesFor(TPropCache& cache, TObject* obj) {
  TClass cls = obj->ClassType();
  size_t at = S.Position();
  if (cache.Cls != cls || cache.StructPos != at) {
    // An earlier reader's entries hold where this stream has the same level.
    bool keep = cache.Adopted && AdoptedCacheHolds(cache, cls, at);
    cache.Adopted = false;
    if (!keep) {
      cache.Entries.clear();
      cache.NamesSaved = false;
    }
    cache.Cls = cls;
    cache.StructPos = at;
  }
  return cache.Entries;
}

bool TNetReader::AdoptedCacheHolds(const TPropCache& cache, TClass cls, size_t at) const {
  if (cache.Cls != cls || !cache.NamesSaved || at > StructBytes.size() ||
      StructBytes.size() - at < cache.Names.size() ||
      std::memcmp(StructBytes.data() + at, cache.Names.data(), cache.Names.size()) != 0)
    return false;
  // Every property is still the class's own at its place (the class object is
  // the one the entries were resolved for, not merely one at the same address).
  const TPropList& props = cls->Props();
  for (const TCacheEntry& e : cache.Entries)
    if (e.Prop && (e.PropIndex >= props.size() || props[e.PropIndex] != e.Prop)) return false;
  return true;
}

void TNetReader::ReadProperties(TObject* obj, TPropCache* cache) {
  if (!obj) return SkipObject();
  TNestingGuard g(*this);
  if (SelfDescribing) {
    // The names of an object inside this one move the hint; the names of
    // this one go on where they stood.
    const TClass outerHint = HintClass;
    const size_t outerNext = HintNext;
    TScopeExit restoreHint([&] {
      HintClass = outerHint;
      HintNext = outerNext;
    });
    while (V.PeekByte() != 0) {
      const TPropInfo* found = nullptr;
      ReadPropertyEntry(obj, nullptr, false, found);
    }
    V.ReadByte();
    return;
  }
  std::vector<TCacheEntry>* entries = cache ? &CacheEntriesFor(*cache, obj) : nullptr;
  size_t i = 0;
  for (;; ++i) {
    uint8_t len = S.PeekByte();
    if (len == 0) {
      S.ReadByte();
      break;
    }
    const TPropInfo* found = nullptr;
    if (entries && i < entries->size() && (*entries)[i].Fast) {
      // A field an earlier item resolved: the value goes straight to it.
      const TPropInfo* prop = (*entries)[i].Prop;
      S.Skip(uint64_t(len) + 1);
      try {
        int64_t v;
        if ((*entries)[i].Ord && V.TryInteger(v)) prop->OrdSet(*prop, obj, v);  // the commonest value
        else if (!FastRead(obj, prop)) ReadProperty(obj, prop);
      } catch (const ENetAssertion&) {
        throw;
      } catch (const std::exception& e) {
        std::string msg = e.what();
        RaiseNetCodedNested(340, FormatText("Error reading property \"%s\" of %s: \"%s\"", prop->Name.c_str(),
                                            obj->ClassName().c_str(), msg.c_str()));
      }
      CurrentName.clear();
      continue;
    }
    if (entries && i < entries->size() && (*entries)[i].Set && (*entries)[i].Prop) {
      S.Skip(uint64_t(len) + 1);
      ReadPropertyEntry(obj, (*entries)[i].Prop, true, found, (*entries)[i].Fast);
    } else {
      ReadPropertyEntry(obj, nullptr, false, found);
    }
    if (entries) {
      if (entries->size() <= i) {
        if (entries->capacity() == 0) entries->reserve(32);
        entries->resize(i + 1);
      }
      TCacheEntry& e = (*entries)[i];
      if (e.Set && e.Prop != found) QV_NET_ASSERT_FAIL("structure entry differs from earlier items");
      if (!e.Set) {
        e.Fast = found && PlainReader && NetValueCannotLog(found, false);
        if (e.Fast) {
          const TTypeKind k = found->Kind();
          e.Ord = found->OrdSet && (k == tkInteger || k == tkSet || k == tkInt64 || k == tkEnumeration);
        }
        if (found) {
          const TPropList& props = obj->ClassType()->Props();
          e.PropIndex = uint32_t(std::find(props.begin(), props.end(), found) - props.begin());
        }
      }
      e.Set = true;
      e.Prop = found;
    }
  }
  uint8_t d = S.ReadByte();
  if (d != Depth) QV_NET_ASSERT_FAIL("level end of another depth");
  if (cache && !cache->NamesSaved && cache->StructPos < S.Position()) {
    // The level the entries were resolved from, for the next reader.
    cache->Names.assign(StructBytes.data() + cache->StructPos, S.Position() - cache->StructPos);
    cache->NamesSaved = true;
  }
}

const TPropInfo* TNetReader::LookupProperty(TObject*& obj, bool& skipped) {
  skipped = false;
  // A plain reader takes the name in place; a descendant may read names its
  // own way.
  std::string owned;
  std::string_view rest;
  if (PlainReader) {
    rest = SelfDescribing ? V.ReadShortNameView() : S.ReadShortNameView();
  } else {
    owned = ReadName();
    rest = owned;
  }
  // A name an earlier item of the stream spelt the same way, from an object
  // of the same class.
  NameFound = nullptr;
  const bool keepNames = PlainReader && SelfDescribing && obj && rest.size() <= kNameChars;
  TNameEntry kept;
  size_t hash = 0;
  if (keepNames) {
    kept.Cls = obj->ClassType();
    hash = NameHash(kept.Cls, rest);
    // One spelling may lead to objects of several classes (a list's items
    // of each line class under "Obj."): an entry holds for one class of each
    // step, and the steps' objects are taken once for all entries tried.
    TObject* stepObj[kNameSteps] = {};
    const TPropInfo* stepProp[kNameSteps] = {};
    if (!NameTable.empty()) {
      const size_t mask = NameTable.size() - 1;
      for (size_t at = hash & mask; NameTable[at].Cls; at = (at + 1) & mask) {
        const TNameEntry& e = NameTable[at];
        if (e.Cls != kept.Cls || e.Len != rest.size() || std::memcmp(e.Name, rest.data(), rest.size()) != 0) continue;
        TObject* o = obj;
        uint8_t i = 0;
        for (; i < e.Steps; ++i) {
          if (stepProp[i] != e.Step[i]) {
            stepProp[i] = e.Step[i];
            // (The typed getter where the property has one: what
            // GetObjectProp answers, without its checks and variant.)
            stepObj[i] = e.Step[i]->ObjGet ? e.Step[i]->ObjGet(*e.Step[i], o) : GetObjectProp(o, e.Step[i]);
            for (size_t k = i + 1; k < kNameSteps; ++k) stepProp[k] = nullptr;
          }
          o = stepObj[i];
          if (!o || o->ClassType() != e.StepClass[i]) break;
        }
        if (i == e.Steps) {
          obj = o;
          NameFound = &e;
          return e.Prop;
        }
      }
    }
    kept.Len = uint8_t(rest.size());
    std::memcpy(kept.Name, rest.data(), rest.size());
  }
  for (;;) {
    // Names are short: a plain loop beats a library call per name.
    size_t dot = 0;
    while (dot < rest.size() && rest[dot] != '.') ++dot;
    if (dot == rest.size()) break;
    std::string_view seg = rest.substr(0, dot);
    TClass segClass = obj ? obj->ClassType() : nullptr;
    const TPropInfo* p;
    if (segClass && segClass == PathHintClass && PathHintProp->Name.size() == seg.size() &&
        std::memcmp(PathHintProp->Name.data(), seg.data(), seg.size()) == 0) {
      p = PathHintProp;
    } else {
      p = GetPropInfo(obj, seg);
      if (p && segClass) {
        PathHintClass = segClass;
        PathHintProp = p;
      }
    }
    TObject* inner = nullptr;
    if (p && p->Kind() == tkClass && p->HasGetter()) inner = GetObjectProp(obj, p);
    if (inner && kept.Steps < kNameSteps) {
      kept.Step[kept.Steps] = p;
      kept.StepClass[kept.Steps] = inner->ClassType();
    }
    ++kept.Steps;
    // A path's objects are mostly of the class the last one was.
    if (inner && inner->ClassType() == PathInnerClass) {
      obj = inner;
      rest.remove_prefix(dot + 1);
      continue;
    }
    if (!inner || !inner->InheritsFrom(TPersistent::ClassInfo())) {
      SkipValue();
      skipped = true;
      return nullptr;
    }
    PathInnerClass = inner->ClassType();
    obj = inner;
    rest.remove_prefix(dot + 1);
  }
  // The property after the last one found, spelt as declared: items of a
  // list come as "Obj.<name>", so the hint is tried on the object the path
  // leads to.
  if (PlainReader) {
    TClass cls = obj ? obj->ClassType() : nullptr;
    if (cls && cls == HintClass) {
      const TPropList& hinted = cls->Props();
      if (HintNext < hinted.size()) {
        const TPropInfo* p = hinted[HintNext];
        if (p && p->Name.size() == rest.size() && std::memcmp(p->Name.data(), rest.data(), rest.size()) == 0) {
          ++HintNext;
          return p;
        }
      }
    }
  }
  // A name the writer left out (a default value) skips properties: the
  // search goes on from the hint, and wraps round only when that fails.
  const TPropInfo* prop = nullptr;
  const TPropList* props = obj ? &obj->ClassType()->Props() : nullptr;
  const size_t count = props ? props->size() : 0;
  const size_t from = obj && obj->ClassType() == HintClass && HintNext < count ? HintNext : 0;
  for (size_t n = 0; n < count; ++n) {
    const size_t i = from + n < count ? from + n : from + n - count;
    const TPropInfo* p = (*props)[i];
    if (p && p->Name.size() == rest.size() && std::memcmp(p->Name.data(), rest.data(), rest.size()) == 0) {
      prop = p;
      HintClass = obj->ClassType();
      HintNext = i + 1;
      break;
    }
  }
  // No two properties of a class differ in case alone, so an exact match
  // is the one the case-blind lookup would find.
  if (!prop) prop = GetPropInfo(obj, rest);
  // The name is asked for by DefineProperties handlers (a name with no
  // published property) and by descendants' ReadProperty.
  if (!prop || !PlainReader) CurrentName = std::string(rest);
  if (keepNames && prop && kept.Steps <= kNameSteps) {
    kept.Prop = prop;
    kept.Fast = NetValueCannotLog(prop, false);
    if (kept.Fast) {
      const TTypeKind k = prop->Kind();
      kept.Ord = prop->OrdSet && (k == tkInteger || k == tkSet || k == tkInt64 || k == tkEnumeration);
    }
    KeepName(kept, hash);
  }
  return prop;
}

size_t TNetReader::NameHash(TClass cls, std::string_view name) {
  uint64_t h = reinterpret_cast<uintptr_t>(cls) * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  // The last bytes without a copy through memory: the last eight of a
  // longer name again, or two overlapping halves of a short one.
  uint64_t tail = 0;
  const size_t n = name.size();
  if (i < n) {
    if (n >= 8) {
      std::memcpy(&tail, name.data() + n - 8, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, name.data(), 4);
      std::memcpy(&b, name.data() + n - 4, 4);
      tail = (uint64_t(a) << 32) | b;
    } else {
      tail = uint64_t(uint8_t(name[0])) << 16 | uint64_t(uint8_t(name[n / 2])) << 8 | uint8_t(name[n - 1]);
    }
  }
  h = (h ^ tail ^ n) * 0x9E3779B97F4A7C15ull;
  return size_t(h ^ (h >> 29));
}

void TNetReader::KeepName(const TNameEntry& entry, size_t hash) {
  // At most half full, so that a miss ends soon; a table of 4096 names
  // keeps no more.
  constexpr size_t kMaxNames = 4096;
  if (NameCount >= kMaxNames / 2) return;
  if ((NameCount + 1) * 2 > NameTable.size()) {
    std::vector<TNameEntry> old = std::move(NameTable);
    NameTable.assign(old.empty() ? 64 : old.size() * 2, TNameEntry());
    NameCount = 0;
    for (const TNameEntry& e : old)
      if (e.Cls) KeepName(e, NameHash(e.Cls, std::string_view(e.Name, e.Len)));
  }
  const size_t mask = NameTable.size() - 1;
  // (An entry is kept only when none held, so no two are alike.)
  size_t i = hash & mask;
  while (NameTable[i].Cls) i = (i + 1) & mask;
  NameTable[i] = entry;
  ++NameCount;
}

bool TNetReader::ReadPropertyEntry(TObject* obj, const TPropInfo* known, bool cached, const TPropInfo*& found,
                                   bool knownFast) {
  found = nullptr;
  TObject* target = obj;
  const TPropInfo* prop = known;
  bool ord = false;
  if (!cached) {
    bool skipped = false;
    prop = LookupProperty(target, skipped);
    if (skipped) return false;
    if (NameFound) {
      // A name kept from an earlier item: its value's form is known too.
      cached = true;
      knownFast = NameFound->Fast;
      ord = NameFound->Ord;
    }
  } else if (!PlainReader) {
    // Only overrides of ReadProperty can ask which name is being read.
    CurrentName = prop->Name;
  }
  if (!prop) {
    if (auto* pers = dynamic_cast<TPersistent*>(target)) pers->CallDefineProperties(*this);
    if (!CurrentName.empty()) {
      CurrentName.clear();
      SkipValue();  // unknown properties are ignored
    }
    return false;
  }
  try {
    int64_t v;
    if (ord && V.TryInteger(v)) {
      prop->OrdSet(*prop, target, v);  // the commonest value
    } else if (cached ? knownFast : PlainReader && NetValueCannotLog(prop, false)) {
      if (!FastRead(target, prop)) ReadProperty(target, prop);
    } else {
      TProtocolStackGuard level;
      ReadProperty(target, prop);
    }
  } catch (const ENetAssertion&) {
    throw;
  } catch (const std::exception& e) {
    std::string msg = e.what();
    RaiseNetCodedNested(340, FormatText("Error reading property \"%s\" of %s: \"%s\"", prop->Name.c_str(),
                                        target->ClassName().c_str(), msg.c_str()));
  }
  CurrentName.clear();
  if (target == obj) found = prop;  // a dotted name keeps nil in the cache
  return true;
}

// The values a typed setter takes directly (a plain reader, a field of a
// plain kind): one tag, one payload, one call. false leaves the value unread
// for ReadProperty, which knows every other form.
bool TNetReader::FastRead(TObject* obj, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case tkInteger:
    case tkSet:
    case tkInt64:
    case tkEnumeration: {
      if (!prop->OrdSet) return false;
      int64_t v;
      if (V.TryInteger(v)) {
        prop->OrdSet(*prop, obj, v);
        return true;
      }
      TNetTag tag = V.PeekTag();
      if ((tag == TNetTag::False || tag == TNetTag::True) && prop->PropType == TypeInfo<bool>()) {
        V.ReadByte();
        prop->OrdSet(*prop, obj, tag == TNetTag::True ? 1 : 0);
        return true;
      }
      return false;
    }
    default: break;
  }
  TNetTag tag = V.PeekTag();
  switch (prop->Kind()) {
    case tkFloat:
      if (!prop->FloatSet) return false;
      if (TNetDecoder::IsIntegerTag(tag)) {
        V.ReadByte();
        int64_t n = V.IntegerPayload(tag);
        prop->FloatSet(*prop, obj, IsDateTimeTypeR(prop->PropType) ? NetMsToDateTime(n) : double(n));
        return true;
      }
      if (tag == TNetTag::Extended) {
        V.ReadByte();
        prop->FloatSet(*prop, obj, V.ExtendedPayload());
        return true;
      }
      return false;
    case tkString:
    case tkLString:
      if (!prop->StrSet || (tag != TNetTag::ShortStr && tag != TNetTag::LongStr)) return false;
      V.ReadByte();
      if (prop->StrField) {
        // A plain string field takes the bytes in place: no string in
        // between. A short payload fails before the field changes.
        // (clear and append: the payload never overlaps the field, and
        // libstdc++'s append is cheaper than its general assign.)
        std::string& field = *prop->StrField(obj);
        if (tag == TNetTag::ShortStr) {
          const size_t at = V.Position() + 1;
          const uint8_t n = V.ReadByte();
          V.Skip(n);
          field.clear();
          field.append(ValueBytes.data() + at, n);
        } else {
          uint32_t n = V.ReadLength();
          size_t at = V.Position();
          V.Skip(n);
          field.clear();
          field.append(ValueBytes.data() + at, n);
        }
        return true;
      }
      prop->StrSet(*prop, obj, V.StringPayload(tag));
      return true;
    default: return false;
  }
}

void TNetReader::ReadProperty(TObject* obj, const TPropInfo* prop) {
  TTypeKind kind = prop->Kind();
  if (!prop->HasSetter() && kind != tkClass) return SkipValue();
  const TTypeInfo* t = prop->PropType;
  switch (kind) {
    case tkInteger: {
      TNetTag tag = V.ReadTag();
      if (TNetDecoder::IsIntegerTag(tag)) return SetOrdProp(obj, prop, V.IntegerPayload(tag));
      if (tag == TNetTag::Ident) {
        std::string id = V.StringPayload(tag);
        int32_t value = 0;
        TIdentToInt map = FindIdentToInt(t);
        if (map && map(id, value)) return SetOrdProp(obj, prop, value);
        throw ENetReadError(FormatText("Invalid integer ident %s", id.c_str()));
      }
      InvalidValue();
    }
    case tkChar: {
      TNetTag tag = V.ReadTag();
      if (tag == TNetTag::ShortStr) {
        std::string s = V.StringPayload(tag);
        return SetOrdProp(obj, prop, s.empty() ? 0 : int64_t(uint8_t(s[0])));
      }
      if (TNetDecoder::IsIntegerTag(tag)) return SetOrdProp(obj, prop, V.IntegerPayload(tag));
      InvalidValue();
    }
    case tkEnumeration: {
      TNetTag tag = V.ReadTag();
      std::string name;
      if (tag == TNetTag::Ident) name = V.StringPayload(tag);
      else if (tag == TNetTag::False) name = "False";
      else if (tag == TNetTag::True) name = "True";
      else if (TNetDecoder::IsIntegerTag(tag)) return SetOrdProp(obj, prop, V.IntegerPayload(tag));
      else InvalidValue();
      int64_t v = GetEnumValue(t, name);
      if (v < 0) throw ENetReadError(FormatText("Invalid enum value %s", name.c_str()));
      return SetOrdProp(obj, prop, v);
    }
    case tkFloat: {
      TNetTag tag = V.ReadTag();
      if (TNetDecoder::IsIntegerTag(tag)) {
        int64_t n = V.IntegerPayload(tag);
        return SetFloatProp(obj, prop, IsDateTimeTypeR(t) ? NetMsToDateTime(n) : double(n));
      }
      if (tag == TNetTag::Extended) return SetFloatProp(obj, prop, V.ExtendedPayload());
      if (tag == TNetTag::Single) return SetFloatProp(obj, prop, V.SinglePayload());
      if (tag == TNetTag::Date) return SetFloatProp(obj, prop, V.DoublePayload());
      InvalidValue();
    }
    case tkString:
    case tkLString:
    case tkWString: {
      TNetTag tag = V.ReadTag();
      std::u16string wide;
      std::string ansi;
      bool isWide = false;
      switch (tag) {
        case TNetTag::ShortStr:
        case TNetTag::LongStr: ansi = V.StringPayload(tag); break;
        case TNetTag::Utf8Str: wide = Utf8ToUtf16(V.StringPayload(tag)); isWide = true; break;
        case TNetTag::WideStr: wide = V.WidePayload(); isWide = true; break;
        default: InvalidValue();
      }
      if (kind == tkWString) return SetWideStrProp(obj, prop, isWide ? wide : AnsiToWide(ansi));
      if (isWide) return SetStrProp(obj, prop, WideToAnsi(wide));
      return SetStrProp(obj, prop, std::move(ansi));
    }
    case tkSet: {
      TNetTag tag = V.ReadTag();
      if (TNetDecoder::IsIntegerTag(tag)) return SetOrdProp(obj, prop, V.IntegerPayload(tag));
      if (tag != TNetTag::Set) InvalidValue();
      int64_t bits = 0;
      for (const std::string& n : V.SetPayload()) {
        int64_t e = t->CompType ? GetEnumValue(t->CompType, n) : -1;
        if (e < 0 || e > 31) throw ENetReadError(FormatText("Invalid property element: %s", n.c_str()));
        bits |= int64_t(1) << e;
      }
      return SetOrdProp(obj, prop, bits);
    }
    case tkInt64: {
      TNetTag tag = V.ReadTag();
      if (!TNetDecoder::IsIntegerTag(tag)) InvalidValue();
      return SetInt64Prop(obj, prop, V.IntegerPayload(tag));
    }
    case tkVariant: return SetVariantProp(obj, prop, ReadVariant());
    case tkMethod:
      // Methods are never bound from a stream: a stream must not choose code.
      return SkipValue();
    case tkClass: {
      TNetTag tag = V.PeekTag();
      TObject* held = prop->HasGetter() ? GetObjectProp(obj, prop) : nullptr;
      if (tag == TNetTag::ListBegin) {
        V.ReadByte();
        TNestingGuard g(*this);
        bool saved = SelfDescribing;
        std::string savedName = CurrentName;
        TScopeExit restore([&] { SelfDescribing = saved; });
        SelfDescribing = true;
        if (held && held->InheritsFrom(TPersistent::ClassInfo())) {
          ReadProperties(held, nullptr);
        } else {
          SkipObject();
        }
        CurrentName = savedName;
        return;
      }
      if (tag == TNetTag::Nil) {
        V.ReadByte();
        if (prop->HasSetter()) SetObjectProp(obj, prop, nullptr);
        return;
      }
      if (tag == TNetTag::Collection) {
        // Sorted collections first: they are the common value (the two
        // kinds of collection share no class).
        if (TSortCollection* sc = AsSortCollection(held)) {
          ++Depth;
          TScopeExit down([&] { --Depth; });
          V.ReadByte();
          std::string savedName = CurrentName;
          ReadSortCollection(sc);
          CurrentName = savedName;
          return;
        }
        if (TCollection* c = AsPlatformCollection(held)) {
          ++Depth;
          TScopeExit down([&] { --Depth; });
          ReadCollection(c);
          return;
        }
      }
      return SkipValue();
    }
    default: return SkipValue();
  }
}

// ------------------------------------------------------------------ defined properties

void TNetReader::DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc&, bool) {
  if (!SelfDescribing) ++Depth;
  TScopeExit down([&] {
    if (!SelfDescribing) --Depth;
  });
  if (readData && !CurrentName.empty() && SameText(name, CurrentName)) {
    CurrentName.clear();
    readData(*this);
  }
}

void TNetReader::ReadSortCollectionValue(TSortCollection* collection) {
  if (V.PeekTag() != TNetTag::Collection) {
    SkipValue();
    InvalidValue();
  }
  V.ReadByte();
  std::string savedName = CurrentName;
  ReadSortCollection(collection);
  CurrentName = savedName;
}

void TNetReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc&,
                                      bool) {
  if (!readData || CurrentName.empty() || !SameText(name, CurrentName)) return;
  CurrentName.clear();
  if (V.PeekTag() != TNetTag::Binary) {
    SkipValue();
    InvalidValue();
  }
  V.ReadByte();
  std::string bytes = V.ReadBytes(V.ReadLength());
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  ms.SetPosition(0);
  readData(ms);
}

// ------------------------------------------------------------------ TReader primitives

TValueType TNetReader::NextValue() { return TValueType(V.PeekTag()); }
TValueType TNetReader::ReadValue() { return TValueType(V.ReadTag()); }
bool TNetReader::EndOfList() { return V.PeekByte() == 0; }

void TNetReader::ReadListBegin() {
  if (V.ReadTag() != TNetTag::ListBegin) InvalidValue();
}

void TNetReader::ReadListEnd() {
  if (V.ReadTag() != TNetTag::ListEnd) InvalidValue();
}

int32_t TNetReader::ReadInteger() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::Int8 || t == TNetTag::Int16 || t == TNetTag::Int32) return int32_t(V.IntegerPayload(t));
  InvalidValue();
}

int64_t TNetReader::ReadInt64() {
  TNetTag t = V.ReadTag();
  if (!TNetDecoder::IsIntegerTag(t)) InvalidValue();
  return V.IntegerPayload(t);
}

double TNetReader::ReadFloat() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::Extended) return V.ExtendedPayload();
  if (TNetDecoder::IsIntegerTag(t)) return double(V.IntegerPayload(t));
  InvalidValue();
}

float TNetReader::ReadSingle() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::Single) return V.SinglePayload();
  if (TNetDecoder::IsIntegerTag(t)) return float(V.IntegerPayload(t));
  InvalidValue();
}

double TNetReader::ReadDate() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::Date) return V.DoublePayload();
  if (TNetDecoder::IsIntegerTag(t)) return double(V.IntegerPayload(t));
  InvalidValue();
}

int64_t TNetReader::ReadCurrency() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::Currency) return int64_t(V.LE(8));
  if (TNetDecoder::IsIntegerTag(t)) return V.IntegerPayload(t) * 10000;
  InvalidValue();
}

bool TNetReader::ReadBoolean() {
  TNetTag t = V.ReadTag();
  if (t == TNetTag::True) return true;
  if (t == TNetTag::False) return false;
  InvalidValue();
}

char TNetReader::ReadChar() {
  TNetTag t = V.ReadTag();
  if (t != TNetTag::ShortStr) InvalidValue();
  std::string s = V.StringPayload(t);
  if (s.size() != 1) InvalidValue();
  return s[0];
}

std::string TNetReader::ReadIdent() {
  TNetTag t = V.ReadTag();
  switch (t) {
    case TNetTag::Ident: return V.StringPayload(t);
    case TNetTag::False: return "False";
    case TNetTag::True: return "True";
    case TNetTag::ListEnd: return "Null";
    case TNetTag::Nil: return "nil";
    default: InvalidValue();
  }
}

std::string TNetReader::ReadString() {
  TNetTag t = V.ReadTag();
  switch (t) {
    case TNetTag::ShortStr:
    case TNetTag::LongStr: return V.StringPayload(t);
    case TNetTag::Utf8Str: return WideToAnsi(Utf8ToUtf16(V.StringPayload(t)));
    case TNetTag::WideStr: return WideToAnsi(V.WidePayload());
    default: InvalidValue();
  }
}

std::u16string TNetReader::ReadWideString() {
  TNetTag t = V.ReadTag();
  switch (t) {
    case TNetTag::ShortStr:
    case TNetTag::LongStr: return AnsiToWide(V.StringPayload(t));
    case TNetTag::Utf8Str: return Utf8ToUtf16(V.StringPayload(t));
    case TNetTag::WideStr: return V.WidePayload();
    default: InvalidValue();
  }
}

Variant TNetReader::ReadVariant() {
  TNetTag t = V.ReadTag();
  switch (t) {
    case TNetTag::Nil: return Variant();
    case TNetTag::ListEnd: return Variant::Null();
    // Integers come back as integers, so that writing again gives the same bytes.
    case TNetTag::Int8:
    case TNetTag::Int16:
    case TNetTag::Int32: return Variant::OfInt(varInteger, V.IntegerPayload(t));
    case TNetTag::Extended: return Variant(V.ExtendedPayload());
    case TNetTag::ShortStr:
    case TNetTag::LongStr: return Variant(V.StringPayload(t));
    case TNetTag::False: return Variant(false);
    case TNetTag::True: return Variant(true);
    case TNetTag::Single: return Variant::Single(V.SinglePayload());
    case TNetTag::Currency: return Variant::CurrencyScaled(int64_t(V.LE(8)));
    case TNetTag::Date: return Variant::Date(V.DoublePayload());
    case TNetTag::WideStr: return Variant(V.WidePayload());
    case TNetTag::Utf8Str: return Variant(Utf8ToUtf16(V.StringPayload(t)));
    default: throw ENetReadError("Stream read error");
  }
}

void TNetReader::Read(void* buffer, int32_t count) {
  if (count <= 0) return;
  std::string b = V.ReadBytes(uint64_t(count));
  std::memcpy(buffer, b.data(), b.size());
}

// ------------------------------------------------------------------ skipping

void TNetReader::SkipValue() {
  TNetTag t = V.ReadTag();
  switch (t) {
    case TNetTag::ListBegin: {
      TNestingGuard g(*this);
      while (V.PeekByte() != 0) SkipValue();
      V.ReadByte();
      return;
    }
    case TNetTag::Int8: return V.Skip(1);
    case TNetTag::Int16: return V.Skip(2);
    case TNetTag::Int32:
    case TNetTag::Single: return V.Skip(4);
    case TNetTag::Extended: return V.Skip(10);
    case TNetTag::Currency:
    case TNetTag::Date:
    case TNetTag::Int64: return V.Skip(8);
    case TNetTag::ShortStr:
    case TNetTag::Ident: return V.Skip(V.ReadByte());
    case TNetTag::Binary:
    case TNetTag::LongStr:
    case TNetTag::Utf8Str: return V.Skip(V.ReadLength());
    case TNetTag::WideStr: return V.Skip(uint64_t(V.ReadLength()) * 2);
    case TNetTag::Set: V.SetPayload(); return;
    case TNetTag::Collection: return SkipCollection();
    case TNetTag::ListEnd:
    case TNetTag::False:
    case TNetTag::True:
    case TNetTag::Nil: return;
  }
}

void TNetReader::SkipObject() {
  TNestingGuard g(*this);
  if (SelfDescribing) {
    // The names of an object inside this one move the hint; the names of
    // this one go on where they stood.
    const TClass outerHint = HintClass;
    const size_t outerNext = HintNext;
    TScopeExit restoreHint([&] {
      HintClass = outerHint;
      HintNext = outerNext;
    });
    while (V.PeekByte() != 0) {
      V.ReadShortName();
      SkipValue();
    }
    V.ReadByte();
    return;
  }
  for (;;) {
    uint8_t len = S.ReadByte();
    if (len != 0) {
      S.Skip(len);
      SkipValue();
      continue;
    }
    if (S.ReadByte() == Depth) return;
  }
}

void TNetReader::SkipItemStructure() {
  for (;;) {
    uint8_t len = S.ReadByte();
    if (len != 0) {
      S.Skip(len);
      continue;
    }
    if (S.ReadByte() == Depth) return;
  }
}

void TNetReader::SkipCollection() {
  TNestingGuard g(*this);
  ++Depth;
  TScopeExit down([&] { --Depth; });
  if (!SelfDescribing) SkipObject();
  else if (V.PeekByte() >= 2) SkipObject();
  size_t p = S.Position();
  bool any = false;
  while (V.PeekByte() != 0) {
    if (!SelfDescribing) S.SetPosition(p);
    TNetTag t = V.PeekTag();
    if (TNetDecoder::IsIntegerTag(t)) V.ReadInteger();
    if (V.ReadTag() != TNetTag::ListBegin) throw ENetReadError("Stream read error");
    SkipObject();
    any = true;
  }
  V.ReadByte();
  if (!SelfDescribing && !any) SkipItemStructure();
}

// ------------------------------------------------------------------ entry points

namespace {

std::string RemainingBytes(TStream& s) {
  int64_t pos = s.Position();
  int64_t size = s.Size();
  if (size <= pos) return std::string();
  if (size - pos > int64_t(INT32_MAX)) throw ENetReadError("Stream read error");
  std::string b(size_t(size - pos), '\0');
  s.ReadBuffer(b.data(), int32_t(b.size()));
  s.SetPosition(pos);
  return b;
}

}  // namespace

TPersistent* ReadObjectFromStreams(TPersistent* obj, TStream* structureStream, TStream& valueStream) {
  int64_t start = valueStream.Position();
  std::string values = RemainingBytes(valueStream);
  std::string structure;
  size_t valueOffset = 0;
  if (structureStream) {
    structure = RemainingBytes(*structureStream);
  } else {
    TNetDecoder d(values);
    int32_t n = d.ReadInt32();
    if (n < 1) {
      valueStream.SetPosition(start + 4);
      return nullptr;
    }
    d.Need(uint32_t(n));
    structure = values.substr(4, size_t(n));
    valueOffset = 4 + size_t(n);
  }
  TNetReader r(std::string_view(values).substr(valueOffset), structure, false);
  TPersistent* result = r.ReadRoot(obj);
  valueStream.SetPosition(start + int64_t(valueOffset + r.ValuePosition()));
  return result;
}

TPersistent* NetStringToObject(TPersistent* obj, std::string_view bytes) {
  // The one-stream form read in place: length, structure, values.
  TNetDecoder d(bytes);
  int32_t n = d.ReadInt32();
  if (n < 1) return nullptr;
  d.Need(uint32_t(n));
  TNetReader r(bytes.substr(4 + size_t(n)), bytes.substr(4, size_t(n)), false);
  return r.ReadRoot(obj);
}

}  // namespace qv
