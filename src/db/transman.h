#pragma once
// The transaction manager of one named database: turns the engine's single
// flat transaction into a nested transaction owned by one thread. The first
// start begins the engine transaction, nested starts by the owner count
// levels, the outermost commit commits; the first rollback at any level rolls
// the engine back at once and every outer level fails until the outermost
// rollback. Other threads fail at once or wait up to 2000 ms.
//
// Lock order of the database layer: a manager's transaction mutex, its
// transaction lock, its state lock, then an engine's own per-database lock
// (the engine calls run under the state lock), never the other way round.
// See docs/database.md.
#include <cstdint>
#include <mutex>
#include <string>

#include "base/object/intfobj.h"
#include "db/dbintf.h"
#include "platform/mutex.h"

namespace qv {

class TTransactionManager : public TInterfacedObject, public IDBTransactionManager {
  QV_CLASS(TTransactionManager, TInterfacedObject)
 public:
  // How long a start waits for another thread's transaction.
  static constexpr int32_t kWaitMs = 2000;

  TTransactionManager(TQVDBIntfClass engine, std::string db);

  void StartTransaction(bool allowNested, const std::string& origin, bool wait) override;
  int32_t TransactionCount() const override { return FLevel.load(std::memory_order_relaxed); }
  void Commit() override;
  void Rollback() override;
  void CommitRetaining() override;
  bool IsOtherThreadTransaction(bool raiseIfSo) override;
  void CheckEngine(TQVDBIntfClass engine) override;
  platform::THandle GetMutex() override { return FMutex; }
  std::string GetDescription() override;
  bool InThisThreadTransaction() override;

 private:
  void CheckState(bool expected) REQUIRES(FStateLock);
  void CheckStarted() REQUIRES(FStateLock);
  void EndTransaction();
  std::string Prefix() const;  // "<manager class> <engine class>(<db>)"

  TQVDBIntfClass FEngine;
  std::string FDb;
  platform::TRecursiveMutex FStateLock;
  std::string FOrigin GUARDED_BY(FStateLock);
  // Held by the owner for the whole transaction, once per level, across the
  // task switches the transaction's work makes (a reference commit's checks
  // and writes reach signal waits), so it is the uncounted kind: a counted
  // one made every switch point inside a transaction refuse to switch. Only the holder of
  // FMutex takes it, so no task ever waits on it.
  platform::TSpanRecursiveMutex FTransactionLock;  // lock-only: the owner's hold on the open transaction
  platform::THandle FMutex;
  uint32_t FOwner GUARDED_BY(FStateLock) = 0;
  std::atomic<int32_t> FLevel{0};
  bool FRolledBack GUARDED_BY(FStateLock) = false;
  bool FRestarting GUARDED_BY(FStateLock) = false;
};

}  // namespace qv
