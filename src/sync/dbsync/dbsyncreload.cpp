/*
 * Turns the engine's reports of changed rows into updates of the collections held in memory. An
 * index for each database alias tells which collections a table feeds and how a row names its
 * item; the reload object uses it to filter reports and gathers them under FLock. LoadItems later
 * takes the gathered batch, reads the rows back to find the items, blobs and versions concerned,
 * and applies them in a task. Two loads must not overlap, and after the database file is replaced
 * the notification has to be attached again, which AfterBackupReload does.
 */
#include "sync/dbsync/dbsyncreload.h"

#include <limits>
#include <map>
#include <set>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/object/assertion.h"
#include "base/object/intfobj.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "db/sqlrefs/dblink.h"
#include "db/sqlrefs/itemsaveload.h"
#include "db/sqlrefs/sqlcollrw.h"
#include "platform/taskterminate.h"
#include "refs/model/refblobs.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

QV_CLASS_IMPL(TItemLoadOnDBChange)
QV_CLASS_IMPL(TReloadForTransaction)

namespace {

constexpr const char* kReloadModule = "sync/dbsync";
constexpr const char* kReloadTaskName = "Updating for transaction";
constexpr const char* kBlobTable = "DBSYNCINTBLOBS";
// The ident column of tables whose rows are the items.
constexpr const char* kRowKeyColumn = "SIFR";

void ReloadLog(const std::string& text) { LogMessage(kLogAreaGeneral, text); }

// SQL identifiers come from the program's own class tables, yet they are
// quoted all the same so that no name can change what a statement does.
std::string QuotedName(const std::string& name) {
  // A closing bracket is the one character that could end the name early, so it is doubled: "a]b"
  // becomes "[a]]b]".
  std::string out = "[";
  for (char c : name) out += c == ']' ? std::string("]]") : std::string(1, c);
  return out + "]";
}

// The index of each alias, built on first use.
struct TItemLoadInfos {
  platform::TMutex Lock;
  std::map<std::string, TItemLoadOnDBChangePtr> ByAlias GUARDED_BY(Lock);
};
TItemLoadInfos& ItemLoadInfos() {
  static TItemLoadInfos infos;
  return infos;
}

// Values are compared as text without regard to case, because RowChanged delivers key values as
// text while filter values may be numbers: 5 matches "5". An empty value matches only another
// empty one, not an empty string.
bool SameValue(const Variant& a, const Variant& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  return SameText(a.AsString(), b.AsString());
}

// Null when there is no collection, when it has no storage, or when its storage is of another
// class; callers skip the SQL work in that case.
TItemSaveLoadIntf* SqlStorageOf(TReferentCollection* c) {
  IItemSaveLoadIntf* sl = c ? c->ItemSaveLoad() : nullptr;
  return sl ? dynamic_cast<TItemSaveLoadIntf*>(sl->GetSaveLoadObject()) : nullptr;
}

// The value of a column of the first row, empty when the column is absent.
Variant ColumnValue(const IDBRowStoragePtr& row, const std::string& column) {
  // The storage must hold at least one row, which RowOf ensures. NULL and an absent column both
  // come back as an empty Variant, so callers need only test IsEmpty. Integers keep 64 bits.
  const int i = row->IndexOfColumn(column);
  if (i < 0) return Variant();
  const TVarRec& rec = row->GetRow(0)[i];
  if (rec.VType == vtVariant) {
    Variant v = VarRecToVariant(rec);
    return v.IsNull() ? Variant() : v;
  }
  switch (VarRecKind(rec)) {
    case vrkInteger:
      return Variant(VarRecToInt64(rec));
    case vrkText:
    case vrkWideText:
      return Variant(VarRecToStr(rec));
    case vrkFloat:
      return VarRecToVariant(rec);
    default:
      return Variant();  // NULL
  }
}

}  // namespace

// ---- the tables of an alias -------------------------------------------------------------

TItemLoadOnDBChange::TItemLoadOnDBChange(const std::string& alias) {
  // Collections present at this moment are the ones indexed. If the list does not exist yet the
  // index stays empty, and GetItemLoadInfo goes on returning it until ResetItemLoadInfos.
  if (!RefManager().Collections) return;
  for (TReferentCollection* c : *RefManager().Collections) {
    IItemSaveLoadIntf* sl = c ? c->ItemSaveLoad() : nullptr;
    if (!sl || !sl->IsDatabase(alias)) continue;
    if (c->SyncMode != 3) {
      LogFormatted(4154, "Collection %s in DB alias %s is not synchronizing by databases, online updating ignored",
                   {c->Name(), alias});
      continue;
    }
    // The collection's own table is entered without a key column, which marks it throughout as a
    // table whose rows are the items, identified by kRowKeyColumn. The custom property handlers
    // then add the tables linked to those items.
    AddLinkedTable(c, CollectionTableName(c), Variant(), "", "");
    for (int slot = 0; slot < kCustomPropSlots; ++slot)
      if (ICustomPropSaveLoadPtr h = GetCustomPropSaveLoad(slot)) h->ListLinkedTables(c, this);
  }
}

void TItemLoadOnDBChange::AddLinkedTable(TReferentCollection* collection, const std::string& table,
                                         const Variant& filterValue, const std::string& filterColumn,
                                         const std::string& keyColumn) {
  if (!collection || table.empty()) return;
  TTableColRec rec;
  rec.Collection = collection;
  rec.TableName = UpperCase(table);
  rec.KeyColumn = keyColumn;
  rec.FilterColumn = filterColumn;
  rec.FilterValue = filterValue;
  // Entries are added, not replaced: a table shared by several collections has one entry for each,
  // told apart by the filter value. Names are stored in upper case, as Entries looks them up.
  FTables.emplace(rec.TableName, std::move(rec));
}

std::vector<const TTableColRec*> TItemLoadOnDBChange::Entries(const std::string& table) const {
  std::vector<const TTableColRec*> out;
  // The pointers refer to entries inside the index, so they must not outlive it; a caller has to
  // hold the index while using them.
  auto [from, to] = FTables.equal_range(UpperCase(table));
  for (auto it = from; it != to; ++it) out.push_back(&it->second);
  return out;
}

bool TItemLoadOnDBChange::FindTable(const std::string& table, bool& byRowId,
                                    TReferentCollection*& collection) const {
  byRowId = false;
  collection = nullptr;
  const std::vector<const TTableColRec*> entries = Entries(table);
  if (entries.empty()) return false;
  const TTableColRec& first = *entries.front();
  byRowId = first.KeyColumn.empty();
  // The collection stays null when a linked table has a filter column: the table is known, but the
  // row's values must decide whose it is, which is the work of GetItemIdent.
  if (byRowId || first.FilterColumn.empty()) collection = first.Collection;
  return true;
}

int32_t TItemLoadOnDBChange::CountTableEntries(const std::string& table) const {
  const std::vector<const TTableColRec*> entries = Entries(table);
  if (entries.empty()) return 0;
  // Without a filter the table counts as one entry; with a filter each filter value counts
  // separately. The first entry decides for the whole table.
  return entries.front()->FilterColumn.empty() ? 1 : static_cast<int32_t>(entries.size());
}

bool TItemLoadOnDBChange::GetItemIdent(const std::string& table, const std::vector<std::string>& names,
                                       int32_t& ident, const std::vector<Variant>& values,
                                       TReferentCollection** collection) const {
  // The lowest 32-bit integer marks "no ident" and is what the caller finds when the result is
  // false.
  ident = std::numeric_limits<int32_t>::min();
  auto valueOf = [&](const std::string& name, Variant& v) {
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
      if (SameText(names[i], name)) {
        v = values[i];
        return true;
      }
    return false;
  };
  // The first entry that fits wins. With entries filtered on 5 and 7, a row whose filter column
  // holds "7" fails the first and takes the collection of the second. An entry whose filter or key
  // column was not reported is passed over, not treated as an error.
  for (const TTableColRec* e : Entries(table)) {
    if (!e->FilterColumn.empty()) {
      Variant filter;
      if (!valueOf(e->FilterColumn, filter) || !SameValue(filter, e->FilterValue)) continue;
    }
    Variant key;
    if (!valueOf(e->KeyColumn.empty() ? kRowKeyColumn : e->KeyColumn, key) || key.IsEmpty()) continue;
    ident = key.AsInteger();
    if (collection) *collection = e->Collection;
    return true;
  }
  return false;
}

const TTableColRec& TItemLoadOnDBChange::GetTableEntry(const std::string& table, int32_t index) const {
  const std::vector<const TTableColRec*> entries = Entries(table);
  QV_ASSERT(!entries.empty(), kReloadModule, "TItemLoadOnDBChange.GetTableEntry: table " + table + " not found");
  QV_ASSERT(index >= 0 && index < static_cast<int32_t>(entries.size()), kReloadModule,
            "TItemLoadOnDBChange.GetTableEntry: index out of range");
  return *entries[index];
}

TItemLoadOnDBChangePtr GetItemLoadInfo(const std::string& alias) {
  TItemLoadInfos& infos = ItemLoadInfos();
  // The index is built while the lock is held, so callers asking for the same alias at once wait
  // and share one index. Aliases are keyed in upper case and therefore match in any case.
  platform::TLockGuard g(infos.Lock);
  TItemLoadOnDBChangePtr& slot = infos.ByAlias[UpperCase(alias)];
  if (!slot) slot = TItemLoadOnDBChangePtr(new TItemLoadOnDBChange(alias));
  return slot;
}

std::vector<int32_t> TItemLoadOnDBChange::CollectionNumbers() const {
  // The set removes the duplicates that arise when a collection has several tables, and returns
  // the numbers in ascending order.
  std::set<int32_t> numbers;
  for (const auto& [table, entry] : FTables)
    if (entry.Collection) numbers.insert(entry.Collection->Number());
  return std::vector<int32_t>(numbers.begin(), numbers.end());
}

std::vector<int32_t> FillReloadList(const std::string& alias) { return GetItemLoadInfo(alias)->CollectionNumbers(); }

// Affects later calls of GetItemLoadInfo only. A reload object made earlier keeps the index it
// took in its constructor.
void ResetItemLoadInfos() {
  TItemLoadInfos& infos = ItemLoadInfos();
  platform::TLockGuard g(infos.Lock);
  infos.ByAlias.clear();
}

// ---- the reload object ----------------------------------------------------------------

TReloadForTransaction::TReloadForTransaction(TQVDBIntfClass engine, const std::string& alias,
                                             TVersionTableInfo versionTable)
    : FEngine(engine), FAlias(alias), FVersionTable(std::move(versionTable)), FInfo(GetItemLoadInfo(alias)) {}

void TReloadForTransaction::SetPrevious(const IQVDBNotifyPtr& previous) {
  // Attached again (after a backup replaced the file): it must not hear itself.
  if (previous.Get() == static_cast<IQVDBNotify*>(this)) return;
  platform::TLockGuard g(FLock);
  FPrevious = previous;
}

namespace {

// Whether a reported key field is the row id. The SQLite engine names it
// with a string of its own: compared where it lies, not copied for every
// row.
bool IsRowIdField(const TVarRec& field) {
  if (field.VType == vtAnsiString && field.VAnsiString) return SameText(*field.VAnsiString, "rowid");
  return SameText(VarRecToStr(field), "rowid");
}

}  // namespace

void TReloadForTransaction::RowChanged(const std::string& table, int kind, TOpenArray keyValues,
                                       TOpenArray keyFields) {
  // Kinds outside 1 to 3, or a report without keys, leave nothing pending here but are still
  // passed to the previous listener.
  const bool byValues = kind >= 1 && kind <= 3 && keyValues.size() > 0 && keyFields.size() > 0;
  const bool byRowId = byValues && IsRowIdField(keyFields[0]);
  IQVDBNotifyPtr previous;
  bool loading;
  {
    // A report by row id is recorded under the same hold of the lock that
    // reads the state: a journal reports every row it writes.
    platform::TLockGuard g(FLock);
    previous = FPrevious;
    loading = FLoading;
    if (byRowId && !loading) RecordRowId(table, kind, VarRecToInt64(keyValues[0]));
  }
  // A report that arrives while LoadItems runs is logged and not queued.
  if (loading) {
    LogFormatted(4159, "TReloadForTransaction.onUpdate called, but database %s in loading items", {FAlias});
  } else if (byValues && !byRowId) {
    std::vector<std::string> names;
    std::vector<Variant> values;
    for (size_t i = 0; i < keyFields.size() && i < keyValues.size(); ++i) {
      names.push_back(VarRecToStr(keyFields[i]));
      values.emplace_back(VarRecToStr(keyValues[i]));
    }
    RowChangedByValues(table, names, values);
  }
  // Called after the lock is released, so the previous listener may call back into this object
  // without waiting on FLock. It receives the original arguments whatever was done with them here.
  if (previous) previous->RowChanged(table, kind, keyValues, keyFields);
}

// Unlike RowChanged this neither looks at FLoading nor forwards the report. During a load the row
// goes into the fresh FReports left by the swap and waits for the next LoadItems.
void TReloadForTransaction::RowIdChanged(const std::string& table, int kind, int64_t rowId) {
  platform::TLockGuard g(FLock);
  RecordRowId(table, kind, rowId);
}

// The caller must hold FLock, which guards FTableKept. A stored empty string means "ignore this
// table" and yields null; otherwise the result is the upper-case name, so "Items" and "ITEMS"
// share one entry in FReports.
const std::string* TReloadForTransaction::ReportedTable(const std::string& table) {
  // A journal writes the same few tables over and over: whether a table
  // matters is worked out once for each name as reported (the index does
  // not change after it is built).
  auto it = FTableKept.find(table);
  if (it == FTableKept.end()) {
    // Only the rows of known tables matter; the version and blob tables say
    // what else the journal changed.
    std::string name = UpperCase(table);
    const bool kept = !FInfo->Entries(name).empty() || SameText(name, FVersionTable.TableName) || name == kBlobTable;
    it = FTableKept.emplace(table, kept ? std::move(name) : std::string()).first;
  }
  return it->second.empty() ? nullptr : &it->second;
}

// The caller must hold FLock. A row reported twice is kept once although FCallbacks rises by two.
// A row id deleted and then used again stands in both sets: it is read back as written, and its
// collections are also read whole.
void TReloadForTransaction::RecordRowId(const std::string& table, int kind, int64_t rowId) {
  const std::string* name = ReportedTable(table);
  if (!name) return;
  ++FCallbacks;
  TTableReports& r = FReports[*name];
  if (kind == 3)
    r.Deleted.insert(rowId);
  else
    r.Written.insert(rowId);
}

void TReloadForTransaction::RowChangedByValues(const std::string& table, const std::vector<std::string>& names,
                                               const std::vector<Variant>& values) {
  int32_t ident = 0;
  TReferentCollection* c = nullptr;
  // The index is searched before the lock is taken, as it no longer changes. A row that leads to
  // no ident or no collection is dropped without being counted.
  if (!FInfo->GetItemIdent(table, names, ident, values, &c) || !c) return;
  platform::TLockGuard g(FLock);
  ++FCallbacks;
  FReported.push_back({c->Number(), ident, 0, kPendingByIdent, ""});
}

size_t TReloadForTransaction::PendingCount() {
  platform::TLockGuard g(FLock);
  // Counts reported rows, not items: one row reported by values, two written and one deleted give
  // 4, and a row id in both sets counts twice.
  size_t n = FReported.size();
  for (const auto& [table, r] : FReports) n += r.Written.size() + r.Deleted.size();
  return n;
}

// FTableKept is left alone: its answers depend on the index and the version table, not on what is
// pending.
void TReloadForTransaction::ClearPending() {
  platform::TLockGuard g(FLock);
  FReports.clear();
  FReported.clear();
  FCallbacks = 0;
}

void TReloadForTransaction::Attach() {
  FEngine->setDBNotify(FAlias, IQVDBNotifyPtr(this));
}

IDBRowStoragePtr TReloadForTransaction::RowOf(const std::string& sql, int64_t rowId) {
  TStringList script;
  script.SetText(sql);
  // The parameter refers to this local by address, so it must stay alive until prepareQuery
  // returns.
  int64_t id = rowId;
  TVarRec params[] = {VarRecInt64(&id)};
  IDBRowStoragePtr rows = FEngine->prepareQuery(FAlias, script, params);
  // Null means the row no longer exists; each caller decides what that implies for its table.
  return rows && rows->RowCount() > 0 ? rows : nullptr;
}

// Works on the batch that LoadItems has swapped out, so the queries run without FLock and new
// reports are not held up by them.
std::vector<TReloadForTransaction::TPendingItem> TReloadForTransaction::ResolveReports(
    std::map<std::string, TTableReports>& reports, std::vector<std::pair<std::string, int64_t>>& versions,
    TLoadCounts& counts) {
  std::vector<TPendingItem> items;
  auto add = [&](const TPendingItem& p) {
    // Several rows often lead to the same item, which then needs loading once. The version is not
    // compared: of two blob rows for the same item and blob name, the first one found is kept.
    for (const TPendingItem& q : items)
      if (q.Number == p.Number && q.Id == p.Id && q.Flags == p.Flags && q.BlobName == p.BlobName) return;
    items.push_back(p);
  };
  for (auto& [table, r] : reports) {
    const std::string select = "SELECT * FROM " + QuotedName(table) + " WHERE rowid = ?";
    // Versions go into a list of their own, since they are set only after the items are loaded.
    // Rows that have vanished are skipped, and deletions in this table have no effect.
    if (SameText(table, FVersionTable.TableName)) {
      for (int64_t rowId : r.Written)
        if (IDBRowStoragePtr row = RowOf(select, rowId))
          versions.emplace_back(ColumnValue(row, FVersionTable.TableNameColumn).AsString(),
                                ColumnValue(row, FVersionTable.VersionColumn).AsInt64());
      continue;
    }
    if (table == kBlobTable) {
      for (int64_t rowId : r.Written) {
        IDBRowStoragePtr row = RowOf(select, rowId);
        // A missing blob row is an error here, whereas in an item table it counts as a deletion.
        QV_ASSERT(row, kReloadModule, "TReloadForTransaction: blob record " + IntToStr(rowId) + " not found");
        TReferentCollection* c = FindReferenceByNumber(ColumnValue(row, "REFNO").AsInteger());
        if (!c || c->SyncMode != 3) continue;
        add({c->Number(), ColumnValue(row, "IDENT").AsInt64(), ColumnValue(row, "DATAVERSION").AsInt64(),
             kPendingBlob, ColumnValue(row, "BLOBNAME").AsString()});
      }
      continue;
    }
    const std::vector<const TTableColRec*> entries = FInfo->Entries(table);
    for (int64_t rowId : r.Written) {
      IDBRowStoragePtr row = RowOf(select, rowId);
      if (!row) {
        // This has to happen before Deleted is examined below, as that check is what queues the
        // whole collections.
        r.Deleted.insert(rowId);  // written, then removed by the same journal
        continue;
      }
      ++counts.RowIds;
      // One row can belong to several collections, so all entries are tried and each one that fits
      // adds an item.
      for (const TTableColRec* e : entries) {
        if (!e->FilterColumn.empty() && !SameValue(ColumnValue(row, e->FilterColumn), e->FilterValue)) continue;
        const Variant key = ColumnValue(row, e->KeyColumn.empty() ? kRowKeyColumn : e->KeyColumn);
        if (key.IsEmpty()) continue;
        // A row of the items' own table marked deleted deletes its item.
        const Variant status = ColumnValue(row, "DBSTATUS");
        // Only the items' own table can delete. With ident 12 and DBSTATUS -1 there, item 12 is
        // queued with both kPendingByIdent and kPendingDelete; the same status in a linked table
        // merely reloads the item the row belongs to.
        const bool deleted = e->KeyColumn.empty() && !status.IsEmpty() && status.AsInteger() == -1;
        add({e->Collection->Number(), key.AsInt64(), 0,
             static_cast<uint8_t>(deleted ? kPendingByIdent | kPendingDelete : kPendingByIdent), ""});
      }
    }
    // A row removed outright names no item any more: the collections of the
    // table are read again whole, which drops the items without a row.
    if (!r.Deleted.empty())
      for (const TTableColRec* e : entries) add({e->Collection->Number(), 0, 0, kPendingWholeCollection, ""});
  }
  return items;
}

void TReloadForTransaction::ReloadInTask(const std::vector<TPendingItem>& items,
                                         const std::vector<std::pair<std::string, int64_t>>& versions,
                                         TLoadCounts& counts) {
  RunInTrustedTask(kReloadTaskName, {}, [&](tDynIntegerArray&) {
    for (const TPendingItem& p : items) {
      TReferentCollection* c = GetReferenceByNumber(p.Number, true, false);
      if (!c) continue;
      // The order of the tests matters: a deletion also carries kPendingByIdent, so it is told
      // from a plain reload by testing both flags, and the plain reload comes last as the
      // remaining case.
      if (p.Flags & kPendingWholeCollection) {
        if (IItemSaveLoadIntf* sl = c->ItemSaveLoad()) sl->LoadCollection(c, nullptr);
      } else if ((p.Flags & kPendingDelete) && (p.Flags & kPendingByIdent)) {
        TReferentItem* item = c->FindItem(static_cast<int32_t>(p.Id));
        // An item being edited here keeps its state; the reload by ident
        // reports it.
        if (item && !item->IsEditing() && !item->IsInRPC()) {
          // The change log tells people of deletions as of every other change.
          if (TItemSaveLoadIntf* sl = SqlStorageOf(c))
            if (TIntfPtr<IRefsChangeLogger> logger = sl->GetChangeLogger()) logger->ItemDeleted(item);
          // The log entry is made first because it is written from the item, which has to be
          // intact at that point.
          c->DeleteItem(item, true, std::string(), true, c->DataVersion);
          ++counts.Records;
        } else if (TItemSaveLoadIntf* sl = SqlStorageOf(c)) {
          // Reached when the item is not in memory, is being edited or is in a remote call. It is
          // then read by ident like a changed one, but is not added to the record count.
          int64_t ident = p.Id;
          TVarRec params[] = {VarRecInt64(&ident)};
          sl->UpdateItemFromDB(c, "DATABASEITEMID = ?", c->DataVersion, params);
        }
      } else if (p.Flags & kPendingBlob) {
        // An item that is not in memory has no blob state to update, so its report is passed over.
        if (TReferentItem* item = c->FindItem(static_cast<int32_t>(p.Id))) {
          BlobChangedByTransaction(item, p.BlobName, "", p.Version);
          ++counts.Blobs;
        }
      } else if (TItemSaveLoadIntf* sl = SqlStorageOf(c)) {
        int64_t ident = p.Id;
        TVarRec params[] = {VarRecInt64(&ident)};
        sl->UpdateItemFromDB(c, "DATABASEITEMID = ?", c->DataVersion, params);
        ++counts.Records;
      }
      // Other tasks may run here, so no pointer to a collection or item is carried over: both are
      // looked up again for the next entry.
      SwitchTasksIfDue();
    }
    // Versions follow the items, so a collection takes the new version only after its changes have
    // been applied; until then the calls above pass its old DataVersion.
    for (const auto& [tableName, version] : versions)
      for (const TTableColRec* e : FInfo->Entries(tableName)) {
        // A linked table's entry is skipped, because the version belongs to the collection whose
        // own table is named.
        if (!e->KeyColumn.empty()) continue;
        if (TReferentCollection* c = FindReferenceByNumber(e->Collection->Number())) {
          c->SetDataVersion(version);
          ++counts.Versions;
        }
      }
  });
}

void TReloadForTransaction::LoadItems(int64_t) {
  std::map<std::string, TTableReports> reports;
  std::vector<TPendingItem> items;
  int callbacks;
  {
    // Taking the batch and setting FLoading under one hold of the lock means a report through
    // RowChanged either belongs to this batch or sees the load in progress.
    platform::TLockGuard g(FLock);
    QV_ASSERT(!FLoading, kReloadModule, "LoadItems second enter");
    FLoading = true;
    reports.swap(FReports);
    items.swap(FReported);
    callbacks = FCallbacks;
    FCallbacks = 0;
  }
  // Clears FLoading on every way out, exceptions included. It is created after the assertion, so a
  // refused second entry does not clear the flag of the load still running.
  struct TDone {
    TReloadForTransaction* Self;
    ~TDone() {
      platform::TLockGuard g(Self->FLock);
      Self->FLoading = false;
    }
  } done{this};
  TLoadCounts counts;
  std::vector<std::pair<std::string, int64_t>> versions;
  std::vector<TPendingItem> resolved = ResolveReports(reports, versions, counts);
  // Items reported by values come first and are not compared with the resolved ones, so an item
  // reported both ways is loaded twice.
  items.insert(items.end(), resolved.begin(), resolved.end());
  if (!items.empty() || !versions.empty()) ReloadInTask(items, versions, counts);
  ReloadLog(Format("TReloadForTransaction.LoadItems: %d callback calls, %d records, %d RowID loaded, %d blobs loaded, "
                   "%d versions set",
                   {callbacks, counts.Records, counts.RowIds, counts.Blobs, counts.Versions}));
}

void TReloadForTransaction::AfterBackupReload(const std::vector<int32_t>& collections, int64_t version) {
  {
    platform::TLockGuard g(FLock);
    QV_ASSERT(!FLoading, kReloadModule, "LoadItems second enter");
  }
  ReloadLog(Format("reload collections after switched to backup %d ...", {version}));
  // The replaced file is a new database: the notification goes on it again.
  Attach();
  // Row ids gathered so far refer to the replaced file and would name the wrong rows in the new
  // one. The collections listed are read whole below.
  ClearPending();
  RunInTrustedTask(kReloadTaskName, {}, [&](tDynIntegerArray&) {
    for (int32_t number : collections) {
      TReferentCollection* c = GetReferenceByNumber(number, true, false);
      // Numbers that are unknown, have no storage or belong to another database are skipped, so
      // the list may name more than this alias holds.
      if (!c || !c->ItemSaveLoad() || !c->ItemSaveLoad()->IsDatabase(FAlias)) continue;
      c->ItemSaveLoad()->LoadCollection(c, nullptr);
      SwitchTasksIfDue();
    }
  });
  ReloadLog("Collections reloaded");
}

TReloadForTransactionPtr CreateReloadForTransaction(TQVDBIntfClass engine, const std::string& alias, bool attach,
                                                    const TVersionTableInfo& versionTable) {
  TReloadForTransactionPtr reload(new TReloadForTransaction(engine, alias, versionTable));
  // Attached only once reload owns the object, because Attach hands the engine an interface
  // pointer to it; from the constructor it would give out an object without an owner.
  if (attach) reload->Attach();
  return reload;
}

}  // namespace qv
