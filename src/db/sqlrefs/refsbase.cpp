/*
 * Keeps one holder and one item save/load interface for each of two databases, the reference
 * database and the local one, in a single state guarded by one lock. Holders are made on first
 * request; the interfaces appear when createItemSaveLoadIntf or a successful openLocalDataBase
 * stores them, and their getters return null until then. The engine class is set on and read from
 * the holder, so it has to be chosen before a database is opened. DoneRefsBase drops all four
 * pointers.
 */
#include "db/sqlrefs/refsbase.h"

#include <filesystem>

#include "base/text/checksum.h"
#include "db/sqlite/sqliteengine.h"
#include "platform/mutex.h"

namespace qv {

namespace {

struct TRefsBaseState {
  platform::TMutex Lock;
  IQVDBIntfHolderPtr RefsHolder GUARDED_BY(Lock);
  TItemSaveLoadIntfPtr RefsIntf GUARDED_BY(Lock);
  IQVDBIntfHolderPtr LocalHolder GUARDED_BY(Lock);
  TItemSaveLoadIntfPtr LocalIntf GUARDED_BY(Lock);
};

TRefsBaseState& State() {
  // Built on the first call, so it does not depend on the initialisation order of other globals.
  static TRefsBaseState state;
  return state;
}

}  // namespace

TVersionTableInfo TRefsItemSaveLoadIntf::GetVersionTableInfo() const { return TRefsBaseIntf::getVersionTableInfo(); }

TVersionTableInfo TLocalDBItemSaveLoadIntf::GetVersionTableInfo() const { return getLocalDBVersionTableInfo(); }

// ---- the reference database --------------------------------------------------------------

IQVDBIntfHolderPtr TRefsBaseIntf::getDBIntfHolder() {
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  if (!s.RefsHolder) s.RefsHolder = CreateDBIntfHolder(nullptr);
  return s.RefsHolder;
}

TQVDBIntfClass TRefsBaseIntf::getDBIntfClass() { return getDBIntfHolder()->GetEngineClass(); }

void TRefsBaseIntf::setDBIntfClass(TQVDBIntfClass engine) { getDBIntfHolder()->SetEngineClass(engine); }

// False while no engine class is set.
bool TRefsBaseIntf::isDBIntfKindOf(TClass cls) {
  TQVDBIntfClass engine = getDBIntfClass();
  return engine && engine->inheritsFromClass(cls);
}

int32_t TRefsBaseIntf::getStructureCRC() {
  // The unsigned checksum is kept as a signed number, so 0xFFFFFFFF comes out as -1.
  return static_cast<int32_t>(StringCRC32(loadSQLResource("refsBase")));
}

void TRefsBaseIntf::createItemSaveLoadIntf(ILoadFilterProviderPtr filterProvider) {
  // Built before the lock is taken, because getDBIntfHolder takes the same lock.
  TItemSaveLoadIntfPtr intf(new TRefsItemSaveLoadIntf(getDBIntfHolder(), true, std::move(filterProvider), getDBName()));
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  s.RefsIntf = intf;
}

TItemSaveLoadIntfPtr TRefsBaseIntf::getItemSaveLoadIntf() {
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  return s.RefsIntf;
}

bool TRefsBaseIntf::hasItemSaveLoadIntf() { return getItemSaveLoadIntf() != nullptr; }

TVersionTableInfo TRefsBaseIntf::getVersionTableInfo() { return {"UPDATEVERSIONS", "TABLENAME", "TABLEVERS"}; }

// ---- the local database -------------------------------------------------------------------

IQVDBIntfHolderPtr getLocalDBIntfHolder() {
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  if (!s.LocalHolder) s.LocalHolder = CreateDBIntfHolder(nullptr);
  return s.LocalHolder;
}

TQVDBIntfClass getLocalDBIntfClass() { return getLocalDBIntfHolder()->GetEngineClass(); }

TVersionTableInfo getLocalDBVersionTableInfo() { return {"DATAVERSIONS", "TABLENAME", "VERSIONNO"}; }

TItemSaveLoadIntfPtr getLocalDBItemSaveLoadIntf() {
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  return s.LocalIntf;
}

// Returns false for a missing file or an unsuitable structure version; a failure to read the
// version closes the database and is thrown on. LocalIntf changes only after both version checks
// pass.
bool openLocalDataBase(const std::string& fileName, const platform::TSecret& password, bool readOnly) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return false;
  const std::string db = "local_db";
  TQVDBIntfClass engine = getLocalDBIntfClass();
  openNamedDataBase(engine, fileName, password, db);
  int32_t version = 0, minCompatible = 0, crc = 0;
  try {
    engine->getVersionManager(db)->ReadStructureVersion("local_db.abs", version, minCompatible, crc);
  } catch (...) {
    RethrowIfTaskTerminate();
    closeNamedDataBase(engine, db);
    throw;
  }
  if (version < kLocalDBStructureVersion) {
    LogRefArea(33, "Database \"%s\" have structure version %d, but server needs %d. Database ignored.",
               {fileName, version, kLocalDBStructureVersion});
    closeNamedDataBase(engine, db);
    return false;
  }
  // A newer file is accepted as long as it still admits this version: if the server needs 10, a
  // file of version 12 with minimum 10 opens, one with minimum 11 is closed and ignored.
  if (minCompatible > kLocalDBStructureVersion) {
    LogRefArea(33,
               "Database \"%s\" minimal compatible structure version %d, but server can work only with %d. Database "
               "ignored.",
               {fileName, minCompatible, kLocalDBStructureVersion});
    closeNamedDataBase(engine, db);
    return false;
  }
  TItemSaveLoadIntfPtr intf(new TLocalDBItemSaveLoadIntf(getLocalDBIntfHolder(), true, nullptr, db));
  // Must come before the interface is published below, since the mode may only change right after
  // construction.
  intf->SetStampingMode(false);
  {
    TRefsBaseState& s = State();
    platform::TLockGuard g(s.Lock);
    s.LocalIntf = intf;
  }
  // Other engines ignore readOnly.
  if (engine->inheritsFromClass(TqvdbSQLite::ClassInfo())) engine->setReadOnly(db, readOnly);
  return true;
}

void DoneRefsBase() {
  TRefsBaseState& s = State();
  platform::TLockGuard g(s.Lock);
  // Interfaces go before the holders they were built on. A later holder request would make a fresh
  // one.
  s.RefsIntf = nullptr;
  s.LocalIntf = nullptr;
  s.RefsHolder = nullptr;
  s.LocalHolder = nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TRefsItemSaveLoadIntf)
QV_CLASS_IMPL(TLocalDBItemSaveLoadIntf)
}  // namespace qv
