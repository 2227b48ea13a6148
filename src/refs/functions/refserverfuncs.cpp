#include "refs/functions/refserverfuncs.h"

#include <cstdint>
#include <memory>

#include "base/errors/modstart.h"
#include "base/netstream/comprw.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/taskterminate.h"
#include "refs/model/classifier.h"
#include "refs/model/colldatacache.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refactions.h"
#include "refs/model/refblobs.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"
#include "refs/model/refservertx.h"

namespace qv {

namespace {

using kestrix::TCallContext;

// The argument at a position, or the default when the call has fewer.
int32_t IntArg(const TArrayOfConst& args, size_t i, int32_t def = 0) {
  return static_cast<int32_t>(VarRecArrayInt64(args, static_cast<int>(i), def));
}
std::string StrArg(const TArrayOfConst& args, size_t i) { return VarRecArrayStr(args, static_cast<int>(i), ""); }
// Flags come as booleans (or as integers from older callers).
bool BoolArg(const TArrayOfConst& args, size_t i, bool def) { return VarRecArrayBool(args, static_cast<int>(i), def); }

// ---- the call's arguments and the caller -------------------------------------------------

// A call with fewer arguments than the function reads is refused before
// anything is read or looked up.
void NeedArgs(const TArrayOfConst& args, size_t n, const char* function) {
  if (args.size() < n)
    throw EBaseReferentException(Format("%s: %d arguments expected, %d given",
                                        {std::string(function), static_cast<int32_t>(n),
                                         static_cast<int32_t>(args.size())}));
}

// Locks, rights and registrations are the calling station's as the kernel
// authenticated it: the user word of the arguments names nobody.
std::string Caller(const TCallContext& ctx) { return UpperCase(ctx.Station); }

// The collection's synchroniser knows the station's rights (the kernel's
// "CheckSecurity" for a network synchroniser).
bool StationHasRight(TReferentCollection* c, int32_t right, const std::string& station) {
  if (right == 0) return true;
  return c->Synchronizer() ? c->Synchronizer()->CheckRight(right, station) : kestrix::CheckSecurity(right, station);
}

void RequireRight(TReferentCollection* c, int32_t right, const std::string& station) {
  if (!StationHasRight(c, right, station))
    RaiseRefError(610, "You should have the right '%s' to perform this operation.", {std::to_string(right)});
}

// The collection named by argument 0, waiting while it loads (405 when this
// station has none of that name).
TReferentCollection* CollectionArg(const TArrayOfConst& args) {
  return GetReferenceByName(StrArg(args, 0), true, true);
}

TReferentItem* ItemArg(TReferentCollection* c, int32_t ident, bool wait) {
  TReferentItem* item = c->FindItemWait(ident, wait);
  if (!item) RaiseRefError(406, "Item %d not found in collection %s", {ident, c->GetCaption()});
  return item;
}

TRefSynchronizer* SynchronizerOf(TReferentCollection* c) {
  if (!c->Synchronizer()) RaiseRefError(387, "Collection %s has no synchronizer", {c->GetCaption()});
  return c->Synchronizer();
}

// ---- the collection as a whole ----------------------------------------------------------------

constexpr int32_t kGetCollectionLoadPoll = 2000;
constexpr int32_t kGetCollectionLoadWait = 300000;

// Blob names of the collection, one per line.
std::string BlobNameLines(TReferentCollection* c) {
  std::string out;
  for (const std::string& name : c->GetBlobFieldNames()) out += name + "\r\n";
  return out;
}

void RefGetCollection(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 3, "RefGetCollection");
  const std::string station = Caller(ctx);
  const std::string name = StrArg(args, 0);
  // A station asking while this one still loads gets nothing half-loaded.
  for (int32_t waited = 0; !RefManager().AllLoaded && waited < kGetCollectionLoadWait;
       waited += kGetCollectionLoadPoll)
    TaskSleep(kGetCollectionLoadPoll);
  if (!RefManager().AllLoaded) {
    LogRefError(357, "Collection %s is synchronyzing now, can not provide for %s", {name, station});
    kestrix::Disconnect(station);
    return;
  }
  TReferentCollection* c = GetReferenceByName(name, true, false);
  if (!c) {
    // A client asks for a collection this server does not keep: it gets an
    // empty one under a version no real load has, and asks no more.
    c = new TReferentCollection();  // the registry's
    c->SetName(name);
    c->DataVersion = kMissingCollectionVersion;
    c->SetLoaded(true);
  }
  RequireRight(c, c->ViewRight, station);
  const bool readOnly = c->IsRemote() || !StationHasRight(c, c->UpdateRight, station);
  TRefSynchronizer* sync = c->Synchronizer();
  const int32_t event = sync ? sync->ServedEventNumber() : 99;
  if (BoolArg(args, 7, false) && sync) kestrix::RegisterServerEvent(event, station);
  const int32_t clientVersion = IntArg(args, 1);
  const auto version = static_cast<int32_t>(c->DataVersion);
  const int32_t expected = args.size() >= 7 ? IntArg(args, 6) : 0;
  // A client that holds the marked version reads again whatever it has.
  const bool marked = sync && clientVersion == static_cast<int32_t>(sync->CollectionData());
  if ((version != clientVersion || marked || clientVersion == 0) && (expected == 0 || expected == version)) {
    const int32_t ident = args.size() >= 6 ? IntArg(args, 5, kWholeCollection) : kWholeCollection;
    TCollectionData data;
    if (TCollectionDatasCache* cache = CollectionDatasCache()) {
      data = cache->getCollectionData(c, ident, !BoolArg(args, 9, false), ClientProgramVersion(station), station,
                                      station);
    } else {
      data.Data = ObjectToNetString(ident == kWholeCollection ? static_cast<TPersistent*>(c) : ItemArg(c, ident, true));
      data.DataVersion = version;
    }
    results = TArrayOfConst{readOnly, false, data.Data, data.DataVersion, BlobNameLines(c), event, int32_t{0}};
    return;
  }
  bool locked = false;
  if (!c->IsRemote())
    locked = BoolArg(args, 3, false) ? c->LockTableFor(station) : c->LockRecords(station, StrArg(args, 4));
  results = TArrayOfConst{readOnly, locked, std::string(), version, BlobNameLines(c), event, int32_t{0}};
}

// 0 collection; 1 user -> 0 locked; 1 data version
void RefLockTable(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 2, "RefLockTable");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  const bool locked = c->LockTableFor(Caller(ctx));
  results = TArrayOfConst{locked, static_cast<int32_t>(c->GetDataVersion())};
}

// 0 collection; 1 user
void RefUnlockTable(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 2, "RefUnlockTable");
  TReferentCollection* c = CollectionArg(args);
  if (!c->TableLockOwner.empty() && c->TableLockOwner == Caller(ctx)) c->ReleaseTableLock();
}

// 0 collection; 1 requester; 2 user (absent from this program's clients) ->
// 0 true; 1 data version
void RefZapTable(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 2, "RefZapTable");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->DeleteRight, Caller(ctx));
  c->ZapAll(true, Caller(ctx));
  results = TArrayOfConst{true, static_cast<int32_t>(c->GetDataVersion())};
}

// 0 collection; 1 ident; 2 user; 3 weak lock; 4 wait in ms -> 0 locked;
// 1 data version; 2 newly locked
void RefLockRecord(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 3, "RefLockRecord");
  TReferentCollection* c = CollectionArg(args);
  const std::string station = Caller(ctx);
  RequireRight(c, c->UpdateRight, station);
  TReferentItem* item = ItemArg(c, IntArg(args, 1), true);
  const int32_t kind = args.size() >= 4 && BoolArg(args, 3, false) ? 1 : 0;
  const int32_t wait = args.size() > 4 ? IntArg(args, 4) : 0;
  bool newly = false;
  // Each retry waits 50 ms in the collection's wait step (437 when the
  // collection went) and fails with 433 when the ident has another item.
  const bool locked = item->LockRecordByWait(station, newly, wait > 0 ? static_cast<uint32_t>(wait) : 0, kind);
  results = TArrayOfConst{locked, static_cast<int32_t>(c->GetDataVersion()), newly};
}

// 0 collection; 1 ident; 2 user; 3 weak lock
void RefUnLockRecord(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 3, "RefUnLockRecord");
  TReferentCollection* c = CollectionArg(args);
  if (TReferentItem* item = c->FindItem(IntArg(args, 1)))
    item->UnlockRecordBy(Caller(ctx), BoolArg(args, 3, false) ? 1 : 0);
}

// 0 collection; 1 user: every lock of the calling station in the collection.
void RefUnLockAll(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 2, "RefUnLockAll");
  CollectionArg(args)->ReleaseStationLocks(Caller(ctx));
}

// 0 collection; 1 ident; 2 user; 3 unlock after reading; 4 wait for the
// item -> 0 the item
void RefReadRecord(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 3, "RefReadRecord");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->ViewRight, Caller(ctx));
  TReferentItem* item = ItemArg(c, IntArg(args, 1), BoolArg(args, 4, false));
  results = TArrayOfConst{static_cast<TObject*>(item)};
  if (BoolArg(args, 3, false)) item->UnlockRecordBy(Caller(ctx), 0);
}

// 0 collection; 1 blob name; 2 user; 3 start ident; 4 block size; 5 start
// offset -> 0 data; 1 more; 2 next ident; 3 next offset
void RefGetBlobs(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 6, "RefGetBlobs");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->ViewRight, Caller(ctx));
  std::string data;
  int32_t nextIdent = IntArg(args, 3), nextOffset = IntArg(args, 5);
  bool more = false;
  if (TCollectionDatasCache* cache = CollectionDatasCache())
    cache->WriteBlobs(c, Caller(ctx), StrArg(args, 1), IntArg(args, 3), IntArg(args, 4), IntArg(args, 5), data,
                      nextOffset, nextIdent, more, ClientProgramVersion(Caller(ctx)), Caller(ctx));
  else
    c->GetBlobParts(data, StrArg(args, 1), nextOffset, nextIdent, more, IntArg(args, 4), IntArg(args, 5),
                    IntArg(args, 3));
  results = TArrayOfConst{data, more, nextIdent, nextOffset};
}

// 0 collection; 1 ident; 2 user; 3 blob name -> 0 size (through the data
// cache when there is one, as the blobs themselves go)
void RefGetBlobSize(const TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 4, "RefGetBlobSize");
  TReferentCollection* c = CollectionArg(args);
  TReferentItem* item = ItemArg(c, IntArg(args, 1), true);
  TCollectionDatasCache* cache = CollectionDatasCache();
  const int32_t size = cache ? cache->GetBlobSize(item, StrArg(args, 3)) : GetBLOBLength(item, StrArg(args, 3));
  results = TArrayOfConst{size};
}

// 0 collection; 1 ident; 2 user; 3 source ident
void RefAssignBlobs(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 4, "RefAssignBlobs");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  AssignBlobs(ItemArg(c, IntArg(args, 1), true), ItemArg(c, IntArg(args, 3), true), Caller(ctx));
}

// 0 collection; 1 ident; 2 user; 3 unlock when the delete fails
void RefDeleteRecord(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 3, "RefDeleteRecord");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->DeleteRight, Caller(ctx));
  SynchronizerOf(c)->ServerDeleteRecord(IntArg(args, 1), Caller(ctx), args.size() > 3 && BoolArg(args, 3, false));
}

// 0 collection; 1 parameter list text -> 0 value; 1 the list's text after
void RefGenerator(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 1, "RefGenerator");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  TStringList params;
  params.SetText(StrArg(args, 1));
  const int32_t value = c->GenerateIdent(&params, nullptr);
  results = TArrayOfConst{value, params.Text()};
}

// 0 collection; 1 user; 2 procedure number (16 bits); 3 ident; 4 payload
// -> 0 data version
void RefRunReplProc(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  NeedArgs(args, 5, "RefRunReplProc");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  c->EnterExclusive(true, "RefRunReplProc");
  try {
    c->RunProcLocal(Caller(ctx), static_cast<int16_t>(IntArg(args, 2)), IntArg(args, 3), StrArg(args, 4));
  } catch (...) {
    c->LeaveExclusive();
    throw;
  }
  c->LeaveExclusive();
  results = TArrayOfConst{static_cast<int32_t>(c->GetDataVersion())};
}

// ---- a station's write of one item -------------------------------------------------------------

// What the object factory of "RefWriteRecord" prepared for the write that
// follows on the same kernel thread.
struct TPendingWrite {
  TReferentItem* Item = nullptr;
  bool LockTakenHere = false;
};
thread_local TPendingWrite tPendingWrite;

// An item taken for a write that does not happen goes back as it was.
void AbandonServerWrite(TReferentCollection* c, TReferentItem* item, const std::string& station, bool lockTaken) {
  const int32_t ident = item->GetIdent();
  c->NotifyAfter(ident, item, 0, nullptr, 3, item->HasFlag(rifNew) ? nInserted : nUpdated);
  if (item->HasFlag(rifNew)) {
    c->RemoveAndFree(item);
    return;
  }
  c->AddToIndices(item);
  if (lockTaken) item->UnlockRecordBy(station, 0);
}

// Object factory: 0 collection; 1 ident; 2 user; 3 unlock after; 4 the
// station holds the lock; results on entry: the class name and the stream
// -> 0 the collection's item, filled from the stream (the collection's own)
void RefWriteRecordFactory(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefWriteRecord", ctx.Station);
  NeedArgs(args, 3, "RefWriteRecord");
  const std::string className = StrArg(results, 0), stream = StrArg(results, 1);
  TPendingWrite pending;
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) {
    TReferentCollection* c = CollectionArg(args);
    const std::string station = Caller(ctx);
    RequireRight(c, c->UpdateRight, station);
    bool unlocked = false;
    TReferentItem* item = SynchronizerOf(c)->GetItemForServerWrite(
        IntArg(args, 1), station, unlocked, BoolArg(args, 4, false), BoolArg(args, 3, false), pending.LockTakenHere);
    try {
      if (!SameText(className, item->ClassName()))
        throw EBaseReferentException(Format("RefWriteRecord of %s sent an object of class %s",
                                            {c->Name(), className}));
      NetStringToObject(item, stream);
    } catch (...) {
      AbandonServerWrite(c, item, station, pending.LockTakenHere);
      throw;
    }
    pending.Item = item;
  });
  tPendingWrite = pending;
  results = TArrayOfConst{static_cast<TObject*>(pending.Item), false};
}

// 0 collection; 1 ident; 2 user; 3 unlock after; 4 the station holds the
// lock; the item (from the factory) in result 0 -> nothing
void RefWriteRecord(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefWriteRecord", ctx.Station);
  const TPendingWrite pending = tPendingWrite;
  tPendingWrite = {};
  TObject* sent = results.empty() ? nullptr : VarRecInstanceValue(results[0]);
  if (!pending.Item || sent != pending.Item)
    throw EBaseReferentException("RefWriteRecord: the call carried no item to write");
  results = TArrayOfConst{};
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) {
    TReferentCollection* c = CollectionArg(args);
    const std::string station = Caller(ctx);
    const bool autoUnlock = BoolArg(args, 3, false);
    SynchronizerOf(c)->InternalRefWriteRecord(pending.Item, IntArg(args, 1), true, BoolArg(args, 4, false),
                                              autoUnlock, station);
    // A lock the write took itself is not the station's to keep.
    if (pending.LockTakenHere && !autoUnlock)
      if (TReferentItem* still = c->FindItem(IntArg(args, 1))) still->UnlockRecordBy(station, 0);
  });
}

// ---- commits, children, blobs ------------------------------------------------------------------

// Object factory: results on entry the class name and the stream -> 0 a new
// action list read from it, freed with the call.
void RefCommitFactory(const TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefCommit", ctx.Station);
  auto actions = std::make_unique<TActionCollection>();
  if (!SameText(StrArg(results, 0), actions->ClassName()))
    throw EBaseReferentException(Format("RefCommit sent an object of class %s", {StrArg(results, 0)}));
  ReadRefCommitStream(StrArg(results, 1), *actions);
  results = TArrayOfConst{static_cast<TObject*>(actions.release()), true};
}

// 0 user; 1 time budget in ms; the action list in result 0 (or, from a
// caller that sends no object, its stream in argument 2) -> 0 the list
void RefCommit(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  auto* actions = results.empty() ? nullptr : dynamic_cast<TActionCollection*>(VarRecInstanceValue(results[0]));
  if (actions) {
    RefCommitServerActions(ctx.Station, *actions, IntArg(args, 1));
    results = TArrayOfConst{static_cast<TObject*>(actions)};
    return;
  }
  results = TArrayOfConst{RefCommitServerCall(ctx.Station, StrArg(args, 2), IntArg(args, 1))};
}

void RefAddChild(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 4, "RefAddChild");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  ServerRefAddChild(ctx.Station, StrArg(args, 0), IntArg(args, 1), StrArg(args, 2), IntArg(args, 3));
}

void RefDeleteChild(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  NeedArgs(args, 4, "RefDeleteChild");
  TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  ServerRefDeleteChild(ctx.Station, StrArg(args, 0), IntArg(args, 1), StrArg(args, 2), IntArg(args, 3));
}

void RefNewNumInGroup(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{int32_t{ServerRefNewNumInGroup(ctx.Station, StrArg(args, 0), IntArg(args, 1))}};
}

// A request that looks up or changes reference data runs whole on the task
// thread, as a commit does: the kernel serves it on one of its own threads.
// The caller is checked first, on the kernel's thread.
template <const char* Name, void (*Handler)(const TCallContext&, const TArrayOfConst&, TArrayOfConst&)>
void OnTaskThread(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller(Name, ctx.Station);
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) { Handler(ctx, args, results); });
}

void RefReadBlob(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefReadBlob", ctx.Station);
  NeedArgs(args, 4, "RefReadBlob");
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) {
    TReferentCollection* c = CollectionArg(args);
    RequireRight(c, c->ViewRight, Caller(ctx));
  });
  int32_t handle = IntArg(args, 7, -1);
  bool more = false;
  std::string data;
  try {
    ServerReadBlob(StrArg(args, 0), IntArg(args, 1), StrArg(args, 3), IntArg(args, 4), IntArg(args, 5, -1), handle,
                   more, data);
  } catch (const std::exception&) {
    RethrowIfTaskTerminate();
    RaiseRefError(358, "RefReadBlob(Col=%s,it.Ident=%d,it.Code=%d,blob=%s) exception",
                  {StrArg(args, 0), IntArg(args, 1), int32_t{0}, StrArg(args, 3)});
  }
  results = TArrayOfConst{data, more, handle};
}

void RefWriteBlob(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefWriteBlob", ctx.Station);
  NeedArgs(args, 5, "RefWriteBlob");
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) {
    TReferentCollection* c = CollectionArg(args);
  RequireRight(c, c->UpdateRight, Caller(ctx));
  });
  const int32_t offset = IntArg(args, 5);
  uint8_t flags = 0;
  if (args.size() < 6 || offset == 0) flags |= pfFirst;
  if (BoolArg(args, 6, true)) flags |= pfLast;
  if (BoolArg(args, 8, true)) flags |= pfCut;
  bool locked = offset != 0 && BoolArg(args, 7, true);
  ServerWriteBlobPart(StrArg(args, 0), IntArg(args, 1), StrArg(args, 3), ctx.Station, flags, offset, StrArg(args, 4),
                      locked);
  results = TArrayOfConst{locked};
}

// The names the task-thread handlers are checked under.
constexpr char kGetCollection[] = "RefGetCollection", kLockTable[] = "RefLockTable",
               kUnlockTable[] = "RefUnlockTable", kZapTable[] = "RefZapTable", kLockRecord[] = "RefLockRecord",
               kUnLockRecord[] = "RefUnLockRecord", kUnLockAll[] = "RefUnLockAll", kReadRecord[] = "RefReadRecord",
               kGetBlobs[] = "RefGetBlobs", kGetBlobSize[] = "RefGetBlobSize", kAssignBlobs[] = "RefAssignBlobs",
               kDeleteRecord[] = "RefDeleteRecord", kGenerator[] = "RefGenerator", kRunReplProc[] = "RefRunReplProc",
               kAddChild[] = "RefAddChild", kDeleteChild[] = "RefDeleteChild", kNewNumInGroup[] = "RefNewNumInGroup";

struct TRefFunction {
  const char* Name;
  modvane::TVarRecServerProc Handler;
  int32_t Flags;
  // The function's object factory (kind 6), when the caller sends an object.
  modvane::TVarRecServerProc Factory = nullptr;
};
const TRefFunction kFunctions[] = {
    {kLockTable, &OnTaskThread<kLockTable, &RefLockTable>, 0},
    {kUnlockTable, &OnTaskThread<kUnlockTable, &RefUnlockTable>, 0},
    {kZapTable, &OnTaskThread<kZapTable, &RefZapTable>, 0},
    {kLockRecord, &OnTaskThread<kLockRecord, &RefLockRecord>, 0},
    {kUnLockRecord, &OnTaskThread<kUnLockRecord, &RefUnLockRecord>, 0},
    {kUnLockAll, &OnTaskThread<kUnLockAll, &RefUnLockAll>, 0},
    {kReadRecord, &OnTaskThread<kReadRecord, &RefReadRecord>, 0},
    {kGetCollection, &OnTaskThread<kGetCollection, &RefGetCollection>, 0},
    {kGetBlobs, &OnTaskThread<kGetBlobs, &RefGetBlobs>, 0},
    {kGetBlobSize, &OnTaskThread<kGetBlobSize, &RefGetBlobSize>, 0},
    {"RefReadBlob", &RefReadBlob, 0},
    {"RefWriteBlob", &RefWriteBlob, 0},
    {kAssignBlobs, &OnTaskThread<kAssignBlobs, &RefAssignBlobs>, 0},
    {kDeleteRecord, &OnTaskThread<kDeleteRecord, &RefDeleteRecord>, 0},
    {"RefWriteRecord", &RefWriteRecord, 0, &RefWriteRecordFactory},
    {"RefCommit", &RefCommit, 2, &RefCommitFactory},
    {kGenerator, &OnTaskThread<kGenerator, &RefGenerator>, 0},
    {kRunReplProc, &OnTaskThread<kRunReplProc, &RefRunReplProc>, 0},
    {kAddChild, &OnTaskThread<kAddChild, &RefAddChild>, 0},
    {kDeleteChild, &OnTaskThread<kDeleteChild, &RefDeleteChild>, 0},
    {kNewNumInGroup, &OnTaskThread<kNewNumInGroup, &RefNewNumInGroup>, 0},
};

}  // namespace

const std::vector<std::string>& ReferenceServerFunctionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TRefFunction& f : kFunctions) n.push_back(f.Name);
    return n;
  }();
  return names;
}

int RegisterReferenceServerFunctions() {
  if (!ReferenceServerFunctionsEnabled()) return 0;
  int n = 0;
  std::string names;
  std::string factories;
  for (const TRefFunction& f : kFunctions) {
    if (modvane::RegisterVarRecServerFunction(f.Name, f.Handler, 100, 0xFFFC, f.Flags)) {
      ++n;
      names += (names.empty() ? "" : ", ") + std::string(f.Name);
    }
    if (f.Factory && modvane::RegisterKind6ServerFunction(f.Name, f.Factory, 100, 0xFFFC))
      factories += (factories.empty() ? "" : ", ") + std::string(f.Name);
  }
  NoteModuleStart("reference server", "functions registered: " + names + "; object factories: " + factories);
  return n;
}

int StartReferenceServer(const std::vector<std::string>& stations) {
  SetReferenceServerStations(stations);
  RefManager().IsServer = true;
  return RegisterReferenceServerFunctions();
}

}  // namespace qv
