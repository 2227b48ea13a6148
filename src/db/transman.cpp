/*
 * Runs nested transactions on one database through a manager that counts levels. Only the
 * outermost start and commit reach the engine, while the first rollback at any level rolls the
 * engine back and leaves the outer levels nothing but to roll back too. Each StartTransaction
 * takes the mutex and the transaction lock, and the matching Commit or Rollback gives them back
 * through EndTransaction, on the same thread. FStateLock guards the level, owner and origin.
 * Managers are found by database name in a map shared by the process.
 */
#include "db/transman.h"

#include <exception>
#include <map>
#include <shared_mutex>

#include "base/object/assertion.h"
#include "base/object/stdtypes.h"
#include "platform/mutex.h"

namespace qv {

namespace {

const char* BoolText(bool b) { return b ? "True" : "False"; }

// Class name and message of the exception being handled, if any.
bool HandledException(std::string& cls, std::string& msg) {
  // Null outside a handler, and cls and msg then stay untouched. Rethrowing is the way to get at
  // the type of the exception.
  std::exception_ptr e = std::current_exception();
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    cls = x.ClassName();
    msg = x.Message();
  } catch (const std::exception& x) {
    cls = "Exception";
    msg = x.what();
  } catch (...) {  // catch-all: inspects
    cls = "Exception";
    msg.clear();
  }
  return true;
}

}  // namespace

TTransactionManager::TTransactionManager(TQVDBIntfClass engine, std::string db)
    : FEngine(engine), FDb(std::move(db)), FMutex(platform::CreateMutex(false)) {}

std::string TTransactionManager::Prefix() const {
  return ClassName() + " " + FEngine->ClassName() + "(" + FDb + ")";
}

void TTransactionManager::CheckState(bool expected) {
  bool engineIn = FEngine->InternalIsInTransaction(FDb);
  bool levelOpen = FLevel > 0;
  // Three answers must agree: what the caller expects, whether a level is open, and what the
  // engine reports. This catches a transaction begun or ended behind the manager's back.
  if (expected == levelOpen && levelOpen == engineIn) return;
  std::string cls, msg, suffix;
  if (HandledException(cls, msg)) suffix = ", while " + cls + "(" + msg + ")";
  throw ETransactionException(FormatText(
      "%s %s(%s): InTransaction state differs. Need %s, %s %s (last started from thread %.8xh), %s %s%s",
      ClassName().c_str(), FEngine->ClassName().c_str(), FDb.c_str(), BoolText(expected), ClassName().c_str(),
      BoolText(levelOpen), FOwner, FEngine->ClassName().c_str(), BoolText(engineIn), suffix.c_str()));
}

void TTransactionManager::CheckStarted() {
  if (FLevel <= 0) {
    std::string cls, msg;
    if (HandledException(cls, msg))
      throw ETransactionException(Prefix() + ": No transaction started, while " + cls + "(" + msg + ")");
    throw ETransactionException(Prefix() + ": No transaction started");
  }
  IsOtherThreadTransaction(true);
  CheckState(true);
}

// The transaction lock is held from StartTransaction to EndTransaction, across
// calls: beyond what the thread-safety analysis follows.
void TTransactionManager::EndTransaction() NO_THREAD_SAFETY_ANALYSIS {
  if (FLevel <= 0) return;
  {
    platform::TLockGuard g(FStateLock);
    // The flag lasts until the last level ends, so that outer levels learn of an inner rollback.
    if (--FLevel == 0) FRolledBack = false;
  }
  // Each level took both locks once, so each gives both back once.
  platform::ReleaseMutex(FMutex);
  FTransactionLock.unlock();
}

bool TTransactionManager::IsOtherThreadTransaction(bool raiseIfSo) {
  // Callers may already hold FStateLock, which is recursive.
  platform::TLockGuard g(FStateLock);
  bool other = FLevel > 0 && FOwner != CurrentThreadId();
  if (other && raiseIfSo)
    throw EOtherTransactionExists(
        FormatText("Transaction now running in thread %.8xh\r\n[%s][%s]", FOwner, FDb.c_str(), FOrigin.c_str()));
  return other;
}

void TTransactionManager::StartTransaction(bool allowNested, const std::string& origin, bool wait)
    NO_THREAD_SAFETY_ANALYSIS {
  // 1. The mutex: at once when free or ours, else (when allowed) a bounded wait.
  if (platform::WaitForSingleObject(FMutex, 0) == platform::WAIT_TIMEOUT) {
    // Without wait, a transaction known to run in another thread is reported at once. If the mutex
    // is taken but no such level is open, the bounded wait follows all the same.
    IsOtherThreadTransaction(!wait);
    if (platform::WaitForSingleObject(FMutex, kWaitMs) == platform::WAIT_TIMEOUT) {
      IsOtherThreadTransaction(!wait);
      std::string holder;
      uint32_t owner;
      {
        platform::TLockGuard g(FStateLock);
        holder = FOrigin;
        owner = FOwner;
      }
      throw ETransactionException(FormatText(
          "%s %s(%s): transaction in manager is not started, but transaction mutex locked by other thread. "
          "Call from %.8xh for %s",
          ClassName().c_str(), FEngine->ClassName().c_str(), FDb.c_str(), owner, holder.c_str()));
    }
  }
  // Holding the mutex: the transaction lock (once per start), then the state
  // lock, so that the two are always taken in this order.
  FTransactionLock.lock();
  platform::TLockGuard g(FStateLock);
  // Gives back just what this call took, so a failed start leaves the outer levels with their own
  // holds.
  auto undo = [&]() NO_THREAD_SAFETY_ANALYSIS {
    FTransactionLock.unlock();
    platform::ReleaseMutex(FMutex);
  };
  if (!allowNested && !wait) {
    try {
      // Refuses the start if a level is open or the engine is already in a transaction.
      CheckState(false);
    } catch (...) {
      undo();
      throw;
    }
  }
  // Raised before the engine starts, because CheckState below compares the level with the engine.
  // The handler lowers it again and restores the origin.
  ++FLevel;
  std::string previousOrigin = std::exchange(FOrigin, origin);
  try {
    if (FLevel == 1) {
      FOwner = CurrentThreadId();
      QV_ASSERT(!FRolledBack, "db/transman", "TTransactionManager.StartTransaction: rolled back state is set");
      FEngine->InternalStartTransaction(FDb);
    } else {
      IsOtherThreadTransaction(true);
    }
    // A nested start after an inner rollback fails here, since a level is open but the engine is
    // no longer in a transaction.
    CheckState(true);
  } catch (...) {
    --FLevel;
    FOrigin = std::move(previousOrigin);
    undo();
    throw;
  }
}

void TTransactionManager::Commit() {
  platform::TUniqueLock<platform::TRecursiveMutex> g(FStateLock);
  CheckStarted();
  if (FRolledBack)
    throw ETransactionException(
        Prefix() + ": Internal transaction is rolled back and transaction can not be commited! (" + FOrigin + ")");
  FOrigin.clear();
  // The engine commits before the level ends, so if it throws, the level stays open and the locks
  // stay held.
  if (FLevel == 1) FEngine->InternalCommit(FDb);
  EndTransaction();
}

// Ends one level and throws while outer levels remain, so that they roll back as well. With three
// levels, the first call rolls the engine back and throws, the second only ends its level and
// throws, and the third returns normally.
void TTransactionManager::Rollback() {
  platform::TUniqueLock<platform::TRecursiveMutex> g(FStateLock);
  if (!FRolledBack) {
    CheckStarted();
    FEngine->InternalRollback(FDb);
  } else {
    // The engine is rolled back already; only the owner ends its levels.
    IsOtherThreadTransaction(true);
  }
  FRolledBack = true;
  std::string origin = FOrigin;
  EndTransaction();
  if (FLevel > 0) {
    std::string cls, msg;
    if (HandledException(cls, msg))
      throw ETransactionException(Prefix() + ": Rollback on " + cls + "(" + msg + "). " + origin);
    throw ETransactionException(Prefix() + ": Internal transaction rollback. " + origin);
  }
  FOrigin.clear();
}

// Commits and starts again in the engine while level and locks are kept, so no other thread can
// start through this manager in between. Work of the outer levels is committed too.
void TTransactionManager::CommitRetaining() {
  platform::TLockGuard g(FStateLock);
  CheckStarted();
  if (FLevel <= 0 || FRolledBack || FRestarting) return;
  // Makes a call that comes back in from the engine during the restart return without effect.
  FRestarting = true;
  try {
    FEngine->InternalCommit(FDb);
    FEngine->InternalStartTransaction(FDb);
  } catch (...) {
    FRestarting = false;
    throw;
  }
  FRestarting = false;
}

void TTransactionManager::CheckEngine(TQVDBIntfClass engine) {
  if (engine != FEngine)
    throw ETransactionException("Transaction manager was created for " + FEngine->ClassName() + "(" + FDb +
                                ") but called for " + (engine ? engine->ClassName() : std::string("nil")));
}

std::string TTransactionManager::GetDescription() {
  platform::TLockGuard g(FStateLock);
  if (FLevel <= 0) return "<no transaction>";
  return FEngine->ClassName() + "(" + FDb + ") from " + FOrigin;
}

bool TTransactionManager::InThisThreadTransaction() {
  platform::TLockGuard g(FStateLock);
  return FLevel > 0 && FOwner == CurrentThreadId();
}

// ---- the process-wide map of managers -------------------------------------------------

namespace {

struct TCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
};

struct TManagerMap {
  platform::TSharedMutex Lock;
  std::map<std::string, IDBTransactionManagerPtr, TCaseLess> Items GUARDED_BY(Lock);
};
TManagerMap& Managers() {
  static TManagerMap m;
  return m;
}

}  // namespace

IDBTransactionManagerPtr createTransactionManager(TQVDBIntfClass engine, const std::string& db) {
  IDBTransactionManagerPtr m(new TTransactionManager(engine, db));
  auto& map = Managers();
  platform::TUniqueLock g(map.Lock);
  // Replaces a manager already listed under this name, whatever its case.
  map.Items[db] = m;
  return m;
}

IDBTransactionManagerPtr getTransactionManager(TQVDBIntfClass engine, const std::string& db) {
  IDBTransactionManagerPtr m;
  {
    auto& map = Managers();
    platform::TSharedLock g(map.Lock);
    auto it = map.Items.find(db);
    if (it != map.Items.end()) m = it->second;
  }
  if (!m) throw EQVDBIntfError("No requested transaction manager for " + db + " by " + engine->ClassName());
  // Checked after the map lock is released, on the copied pointer. One database name cannot be
  // used through two engines.
  m->CheckEngine(engine);
  return m;
}

void RemoveTransactionManager(const std::string& db) {
  auto& map = Managers();
  platform::TUniqueLock g(map.Lock);
  map.Items.erase(db);
}

void ClearTransactionManagers() {
  auto& map = Managers();
  platform::TUniqueLock g(map.Lock);
  map.Items.clear();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTransactionManager)
}  // namespace qv
