// The net writer and reader over collections: sorted collections of
// identified items, single items and platform collections.
#include "base/netstream/comprw.h"
#include "base/netstream/comprw_coll.h"

#include <algorithm>
#include "base/errors/errors.h"
#include "base/object/scopeexit.h"
#include "base/collections/sortcoll.h"
#include "platform/taskterminate.h"

#include <cstdlib>
#include "platform/mutex.h"

namespace qv {

std::vector<int> CodedErrorChain(const std::exception& e) {
  std::vector<int> codes;
  auto* pe = dynamic_cast<const ProcessErrorException*>(&e);
  if (!pe) return codes;
  if (TStringList* stack = pe->GetXmlErrorStack()) {
    // Lines '<e code="%d" .../>', the oldest cause first.
    for (int i = stack->Count() - 1; i >= 0; --i) {
      const std::string& line = stack->Get(i);
      size_t p = line.find("code=\"");
      if (p != std::string::npos) codes.push_back(std::atoi(line.c_str() + p + 6));
    }
  }
  if (codes.empty()) codes.push_back(pe->ErrorCode);
  return codes;
}

bool NetReaderMayCreate(TClass cls) {
  // Registered data classes only: never a component, a stream or any other
  // class a stream might name.
  if (!cls || GetClass(cls->ClassName()) != cls) return false;
  return NetReaderMayCreateRegistered(cls);
}

bool NetReaderMayCreateRegistered(TClass cls) {
  if (cls->InheritsFrom(TIdentItem::ClassInfo())) return cls->CanCreateWithIdent();
  if (cls->InheritsFrom(TSortCollection::ClassInfo())) return cls->CanCreate();
  return cls->InheritsFrom(tAutoCreatePersistent::ClassInfo()) && cls->CanCreate();
}

// ------------------------------------------------------------------ writer

TIdentItem* TNetWriter::GetCollectionItem(TSortCollection* collection, int index) {
  return SortColProvider ? SortColProvider->GetItem(collection, index) : collection->GetItem(index);
}

// A collection class that publishes nothing and defines nothing of its own
// writes an empty level. What it publishes is found once per class
// (remembered for the process) where the plan depends on the class alone (a
// plain writer in the structure form without mask or list provider); what it
// defines belongs to the C++ type, since a C++ subclass without a class
// object of its own answers its parent's class but may define properties.
namespace {
// The C++ type of the collection answered last on this thread, and its answer.
struct TQuietTypeMemo {
  const std::type_info* Type = nullptr;
  bool Quiet = false;
};
constinit thread_local TQuietTypeMemo tQuietType;
}  // namespace

bool TNetWriter::QuietCollectionClass(TSortCollection* collection) {
  // One comparison without a virtual call for the type answered last.
  const std::type_info* type = &typeid(*collection);
  TQuietTypeMemo& last = tQuietType;
  if (last.Type == type) return last.Quiet;
  const bool quiet = DefinesNothing(collection) && QuietClass(collection);
  last = {type, quiet};
  return quiet;
}

bool TNetWriter::QuietClass(TSortCollection* collection) {
  TClass cls = collection->ClassType();
  static TClassMemo quietClasses;
  if (QuietCollection.first == cls) return QuietCollection.second;
  bool quiet;
  const int known = quietClasses.Known(cls);
  if (known >= 0) {
    quiet = known != 0;
  } else {
    quiet = ClassPlan(collection, cls).Steps.empty();
    quietClasses.Remember(cls, quiet);
  }
  QuietCollection = {cls, quiet};
  return quiet;
}

// What the general path below does for a plain writer in the structure form
// without mask, prefix, trace, list provider, collection provider, filters
// other than the transfer filter, and (outermost) skip, stop or time budget:
// the prefix and the mask are empty before and after, so nothing is set
// aside, and the items go straight to WriteItemsDirect. Every record of a
// batch writes its nested collection this way.
void TNetWriter::WritePlainSortCollection(TSortCollection* collection) {
  const bool savedInsert = InsertMode, savedWriteAll = WriteAll;
  const uint8_t depth0 = Depth;
  {
    TScopeExit restore([&] {
      InsertMode = savedInsert;
      WriteAll = savedWriteAll;
      Prefix.clear();
      Mask.reset();
    });
    Enc().Tag(TNetTag::Collection);
    if (!QuietCollectionClass(collection)) WriteProperties(collection);
    else CheckObjectDepth();
    EndLevel();
    const size_t P = StructPos;
    const int count = collection->Count();
    int written = 0;
    if (count > 0) {
      WriteAll = count > 1 || WriteAll;
      if (!InsertMode) {
        if (P + 2 > Structure.size()) QV_NET_ASSERT_FAIL("structure ends before the items");
        // An earlier instance without items left the item structure empty.
        if (Structure[P] == 0 && uint8_t(Structure[P + 1]) == Depth) InsertMode = true;
      }
      collection->BeginWriting();
      TScopeExit endWriting([&] { collection->EndWriting(); });
      int n = 0;
      WriteItemsDirect(collection, count, P, n, written);
      TotalCount = n;
    }
    if (written == 0) SkipLevel();
    Enc().Tag(TNetTag::ListEnd);
  }
  if (Depth != depth0) throw ENetWriteError("Sort collection writing error. Level changed.");
}

void TNetWriter::WriteSortCollection(TSortCollection* collection) {
  if (PlainWriter && TransferOnly && HasStructure && !SelfDescribing && !XmlMode && !Trace && !Mask &&
      Prefix.empty() && !PropListProvider && !SortColProvider &&
      !(Nesting < 2 && (SkipCount > 0 || StopCount > 0 || TimeBudgetMs > 0)))
    return WritePlainSortCollection(collection);
  bool savedInsert = InsertMode, savedWriteAll = WriteAll;
  // The prefix and the mask are moved aside and back, not copied: a nested
  // collection of every record saves them.
  std::string savedPrefix = std::move(Prefix);
  std::shared_ptr<TMask> savedMask = Mask;
  uint8_t depth0 = Depth;
  {
    TScopeExit restore([&] {
      InsertMode = savedInsert;
      WriteAll = savedWriteAll;
      Prefix = std::move(savedPrefix);
      Mask = std::move(savedMask);
    });
    Prefix.clear();
    if (Trace)
      LogFormatted(kNetTraceArea, "Write tSortCollection %s size=%d position=%d",
                   {collection->GetCaption(), collection->Count(), ValuePos()});
    Enc().Tag(TNetTag::Collection);
    if (XmlMode) {
      WritePropName("ClassName");
      WriteWideRule(AnsiToWide(collection->ClassName()));
    }
    // A collection class that publishes nothing and defines nothing of its
    // own writes an empty level: found once per class (remembered for the
    // process) where the plan depends on the class alone.
    const bool quiet =
        PlainWriter && !SelfDescribing && !XmlMode && !Mask && !PropListProvider && QuietCollectionClass(collection);
    if (!quiet) WriteProperties(collection);
    else CheckObjectDepth();
    EndLevel();
    Mask = std::shared_ptr<TMask>(ItemsMaskOf(savedMask.get()));
    size_t P = StructPos;
    int count = SortColProvider ? SortColProvider->GetCount(collection) : collection->Count();
    int written = 0;
    if (count > 0 && !MaskIsEmpty(Mask.get())) {
      // Several items always write every property, so that each fills the
      // shared structure the same way; the XML form has no shared structure
      // and keeps the writer's choice.
      WriteAll = SelfDescribing ? XmlMode && WriteAll : count > 1 || WriteAll;
      if (!InsertMode && HasStructure && !SelfDescribing) {
        if (P + 2 > Structure.size()) QV_NET_ASSERT_FAIL("structure ends before the items");
        // An earlier instance without items left the item structure empty.
        if (Structure[P] == 0 && uint8_t(Structure[P + 1]) == Depth) InsertMode = true;
      }
      collection->BeginWriting();
      TScopeExit endWriting([&] { collection->EndWriting(); });
      TClass itemClass = nullptr;
      // The clock is read only when a budget applies (the outermost collection).
      const bool budget = TimeBudgetMs > 0 && Nesting < 2;
      uint64_t t0 = budget ? Ticks() : 0;
      int n = 0;
      // A plain writer with nothing but the transfer filter asks the items
      // directly (no overridden slot can differ).
      const bool direct = PlainWriter && !SortColProvider;
      const bool transferOnly = direct && Filter.Get() == NetTransferFilterIdentity();
      if (transferOnly && HasStructure && !SelfDescribing && !XmlMode && !Trace &&
          !(Nesting < 2 && (SkipCount > 0 || StopCount > 0 || budget))) {
        WriteItemsDirect(collection, count, P, n, written);
        count = 0;  // written
      }
      for (int i = 0; i < count; ++i) {
        try {
          // Left on every path, also when the item is skipped.
          TProtocolStackGuard level;
          TIdentItem* item = direct ? collection->GetItem(i) : GetCollectionItem(collection, i);
          if (!item) continue;
          if (transferOnly) {
            if (!ItemCanBeTransfered(item)) continue;
          } else {
            bool allow = true;
            if (Filter) Filter->Allows(*this, collection, allow, item);
            if (!allow) continue;
          }
          TClass cls = direct ? item->ClassType() : GetObjectClass(item);
          if (!itemClass) itemClass = cls;
          else if (cls != itemClass && !(MixedItemClasses && SelfDescribing))
            RaiseNetCoded(339, "tSortCollection items must be of the same type.");
          ++n;
          if (Nesting < 2) {
            if (SkipCount > 0 && n <= SkipCount) continue;
            if (StopCount > 0 && n > StopCount) continue;
            if (budget && Ticks() - t0 > uint64_t(TimeBudgetMs)) {
              StopCount = n;
              continue;
            }
          }
          if (HasStructure && !SelfDescribing) StructPos = P;
          size_t itemStart = Values.size();
          WriteCollectionItem(item);
          InsertMode = SelfDescribing;
          ++written;
          // The first item of the outermost collection tells how large the
          // value block will be: one allocation instead of a doubling series.
          if (written == 1 && Nesting < 2 && count > 1) {
            size_t per = Values.size() - itemStart;
            Values.reserve(Values.size() + per * size_t(count) + per * size_t(count) / 8);
          }
        } catch (...) {
          RethrowIfTaskTerminate();
          RaiseItemWriteError(collection);
        }
      }
      TotalCount = n;
    }
    if (written == 0) SkipLevel();
    Enc().Tag(TNetTag::ListEnd);
  }
  if (Depth != depth0) throw ENetWriteError("Sort collection writing error. Level changed.");
}

void TNetWriter::WriteOneItemCollection(TIdentItem* item) {
  if (Trace)
    LogFormatted(kNetTraceArea, "Write PseudoCollection of class %s position=%d",
                 {item->ClassName(), ValuePos()});
  // The collection tag, the ident and the item's list tag go in as one
  // piece once the item is known to be written: in the structure form
  // nothing between writes a value (the self-describing form's level end
  // is a value).
  char head[12];
  size_t headSize = 0;
  head[headSize++] = char(TNetTag::Collection);
  if (SelfDescribing) {
    Values.append(head, headSize);
    headSize = 0;
  }
  EndLevel();  // no own properties
  Prefix.clear();
  bool written = false;
  if (!MaskIsEmpty(Mask.get())) {
    bool allow = true;
    if (Filter) {
      if (TransferOnly) {
        // The transfer filter's own answer, without the call through the chain.
        allow = ItemCanBeTransfered(item);
      } else {
        // A filter of the caller's may write: the tag goes first.
        Values.append(head, headSize);
        headSize = 0;
        Filter->Allows(*this, nullptr, allow, item);
      }
    }
    if (allow) {
      headSize += EncodeNetInteger(item->GetIdent(), head + headSize);
      head[headSize++] = char(TNetTag::ListBegin);
      Values.append(head, headSize);
      headSize = 0;
      WriteProperties(item);
      EndLevel();
      written = true;
    }
  }
  if (headSize) Values.append(head, headSize);
  if (!written) SkipLevel();  // keeps the structure whole for the reader
  Enc().Tag(TNetTag::ListEnd);
}

void TNetWriter::WriteCollectionProperty(TCollection* c) {
  bool savedInsert = InsertMode, savedWriteAll = WriteAll;
  std::string savedPrefix = Prefix;
  std::shared_ptr<TMask> savedMask = Mask;
  EnterLevel();
  TScopeExit restore([&] {
    InsertMode = savedInsert;
    WriteAll = savedWriteAll;
    Prefix = savedPrefix;
    Mask = savedMask;
    LeaveLevel();
  });
  WriteAll = SelfDescribing ? XmlMode && WriteAll : c->Count() > 1 || WriteAll;
  Prefix.clear();
  Mask = std::shared_ptr<TMask>(ItemsMaskOf(savedMask.get()));
  Enc().Tag(TNetTag::Collection);
  size_t P = 0;
  if (!SelfDescribing) {
    EndLevel();
    P = StructPos;
  }
  if (XmlMode) {
    WritePropName("ClassName");
    WriteWideRule(u"TCollection");
    EndLevel();
  }
  if (c->Count() == 0 || MaskIsEmpty(Mask.get())) {
    SkipLevel();
  } else {
    // As for sorted collections: an earlier empty instance left the item
    // structure empty, so this one inserts its names.
    if (!InsertMode && HasStructure && !SelfDescribing && P + 2 <= Structure.size() && Structure[P] == 0 &&
        uint8_t(Structure[P + 1]) == Depth)
      InsertMode = true;
    for (int i = 0; i < c->Count(); ++i) {
      if (!SelfDescribing) StructPos = P;
      Enc().Tag(TNetTag::ListBegin);
      WriteProperties(c->Items(i));
      EndLevel();
      InsertMode = SelfDescribing;
    }
  }
  Enc().Tag(TNetTag::ListEnd);
}

// ------------------------------------------------------------------ reader

void TNetReader::ReadSortCollection(TSortCollection* collection) {
  TNestingGuard g(*this);
  // One cache per structure depth, kept for the reader's life: the nested
  // collections of every item reuse it instead of allocating their own.
  TPropCache* cache = DepthCache();
  collection->SetLoading(true);
  int32_t deleted = 0;
  bool policy1 = collection->Duplicates() == dupAllow;
  std::vector<int32_t> idents;
  std::vector<uint8_t> pending;
  try {
    if (policy1) {
      collection->FreeAll();
    } else {
      platform::TLockGuard lock(collection->Mutex());
      for (int i = 0; i < collection->Count(); ++i)
        if (TIdentItem* it = collection->GetItem(i)) idents.push_back(it->GetIdent());
      std::sort(idents.begin(), idents.end());
      pending.assign(idents.size(), 1);
    }
    ReadProperties(collection, nullptr);
    size_t P = S.Position();
    bool any = false;
    while (V.PeekByte() != 0) {
      if (!SelfDescribing) S.SetPosition(P);
      TIdentItem* item = nullptr;
      bool isNew = false;
      int32_t ident = 0;
      {
        TProtocolStackGuard level;
        // A plain reader takes the ident inline (ReadInteger's forms: no
        // 64-bit integer).
        int64_t v;
        if (PlainReader && V.PeekByte() != uint8_t(TNetTag::Int64) && V.TryInteger(v))
          ident = int32_t(v);
        else
          ident = ReadInteger();
        try {
          if (!policy1) {
            auto it = std::lower_bound(idents.begin(), idents.end(), ident);
            if (it != idents.end() && *it == ident) {
              pending[size_t(it - idents.begin())] = 0;
              item = collection->FindByIdent(ident);
            }
          }
          if (!item) {
            item = collection->AddNew(ident);
            isNew = true;
          }
        } catch (...) {
          std::string msg = CurrentExceptionMessage();
          LogMessage(337, FormatText("Can not create item with id %d for collection %s, error:%s", ident,
                                     collection->GetCaption().c_str(), msg.c_str()));
          throw;
        }
      }
      ReadListBegin();
      ReadItem(collection, item, isNew, cache);
      any = true;
    }
    V.ReadByte();
    if (!SelfDescribing && !any) SkipItemStructure();
    for (size_t k = idents.size(); k-- > 0;) {
      if (!pending[k]) continue;
      collection->DeleteNotLoadedItem(idents[k]);
      ++deleted;
    }
  } catch (...) {
    collection->SetLoading(false);
    try {
      collection->EndLoading(this, deleted);
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    throw;
  }
  collection->SetLoading(false);
  collection->EndLoading(this, deleted);
}

void TNetReader::ReadItem(TSortCollection* collection, TIdentItem* item, bool isNew, TPropCache* cache) {
  if (collection && !item) return SkipObject();
  if (collection && !isNew && !collection->LoadingCanModify(item, false)) return SkipObject();
  if (!item) return SkipObject();
  bool compare = !isNew && collection && collection->HasStorage(this);
  // The item's value block, written without any pending mask of the thread.
  auto values = [&] {
    TMemoryStream st, vs;
    TNetWriter w(&st, "*", vs);
    w.WriteObject(item);
    return StreamBytes(vs);
  };
  std::string before;
  if (compare) before = values();
  try {
    TProtocolStackGuard level;
    item->StreamReadStarting();
    bool done = false;
    // A read that fails ends here too, before the collection hears of it.
    TScopeExit unfinished([&] {
      if (!done) item->StreamReadDone(false);
    });
    ReadProperties(item, cache);
    done = true;  // StreamReadDone(true) ends the read even when it refuses the item
    item->StreamReadDone(true);
  } catch (...) {
    RethrowIfTaskTerminate();
    bool reraise = true;
    if (collection) collection->LoadingException(item, isNew, reraise);
    if (reraise) throw;
    SkipObject();
    return;
  }
  bool changed = true;
  if (compare) changed = before != values();
  if (collection) collection->ItemLoaded(item, isNew, changed);
}

TPersistent* TNetReader::ReadOneItemCollection(TIdentItem* item, TClass cls) {
  TNestingGuard g(*this);
  if (V.ReadTag() != TNetTag::Collection) throw ENetReadError("Invalid property value");
  SkipObject();  // the empty own-property level
  if (V.PeekByte() == 0) {
    // No item was written (filtered out).
    V.ReadByte();
    if (!SelfDescribing) SkipItemStructure();
    return item;
  }
  int32_t ident = ReadInteger();
  std::unique_ptr<TObject> created;
  if (!item) {
    created.reset(cls->Create(ident));
    // An identified item class (the caller checked cls) makes identified items.
    item = created && created->InheritsFrom(TIdentItem::ClassInfo()) ? static_cast<TIdentItem*>(created.get())
                                                                      : nullptr;
    if (!item) RaiseNetCoded(335, FormatText("Can not create object of type %s", cls->ClassName().c_str()));
  }
  ReadListBegin();
  ReadItem(item->GetCollection(), item, created != nullptr, DepthCache());
  ReadListEnd();
  created.release();
  return item;
}

void TNetReader::ReadCollection(TCollection* c) {
  TNestingGuard g(*this);
  if (V.ReadTag() != TNetTag::Collection) throw ENetReadError("Invalid property value");
  size_t P = 0;
  if (!SelfDescribing) {
    SkipObject();  // no own properties
    P = S.Position();
  }
  TPropCache cache;
  c->BeginUpdate();
  TScopeExit endUpdate([&] { c->EndUpdate(); });
  c->Clear();
  bool any = false;
  while (V.PeekByte() != 0) {
    if (!SelfDescribing) S.SetPosition(P);
    ReadListBegin();
    ReadProperties(c->Add(), SelfDescribing ? nullptr : &cache);
    any = true;
  }
  V.ReadByte();
  if (!SelfDescribing && !any) SkipItemStructure();
}

}  // namespace qv
