/*
 * Stands in for a real database engine by noting calls in a per-database state that tests read
 * back and change. The engine methods find that state by name, whatever its case, and create it on
 * first use. Since the engines are single shared instances, counts carry over between tests until
 * Reset is called. A second engine differs in the file signature it accepts, and a helper thread
 * keeps a transaction open so that a test can act from another thread meanwhile.
 */
#pragma once
// A small engine for the tests of the database interface: it records the
// batches it is given and the transaction calls, and keeps one flat
// transaction flag per database name.
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "db/dbintf.h"
#include "db/transman.h"

namespace qv::dbtest {

class TFakeEngine : public TQVDBIntf {
  QV_CLASS_INLINE(TFakeEngine, TQVDBIntf)
 public:
  static TFakeEngine& Instance() {
    static TFakeEngine e;
    return e;
  }

  struct TState {
    std::vector<std::string> Batches;  // each batch's lines joined with "|"
    int Begins = 0, Commits = 0, Rollbacks = 0;
    bool InTransaction = false;
    // Set by a test to make commits fail. It stays set until the test clears it or Reset drops the
    // state.
    bool FailCommit = false;
    std::string OpenedFile;
    int Opens = 0, Closes = 0;
  };

  // The lock covers the lookup alone; callers use the fields after it is released. The reference
  // survives the adding of other names, because map nodes do not move, but not a Reset.
  TState& State(const std::string& db) const {
    std::lock_guard g(FLock);
    return FStates[UpperCase(db)];
  }
  void Reset() const {
    std::lock_guard g(FLock);
    FStates.clear();
  }

  // Returns the number of batches recorded for this database so far, this one included, not a
  // count of rows. Lines "A" and "B" are kept as "A|B", and the parameters are ignored.
  int executeQueries(const std::string& db, const TStrings& script, TOpenArray) const override {
    std::string joined;
    for (int i = 0; i < script.Count(); ++i) joined += (i ? "|" : "") + script.Get(i);
    State(db).Batches.push_back(joined);
    return static_cast<int>(State(db).Batches.size());
  }
  void openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const override {
    // The file name picks the outcome: "bad" raises a platform error, "crash" a foreign one. Both
    // are thrown before the state is touched, so a failed open is not counted.
    if (config->GetFileName().find("bad") != std::string::npos) throw EFOpenError("cannot open " + config->GetFileName());
    if (config->GetFileName().find("crash") != std::string::npos) throw std::runtime_error("not ours");
    State(db).OpenedFile = config->GetFileName();
    State(db).Opens++;
  }
  bool closeQVDataBase(const std::string& db) const override {
    State(db).Closes++;
    return true;
  }
  void InternalStartTransaction(const std::string& db) const override {
    State(db).Begins++;
    // A flag and not a depth: after two starts Begins is 2, but a single commit clears it.
    State(db).InTransaction = true;
  }
  void InternalCommit(const std::string& db) const override {
    // Thrown before the changes below, so a failed commit is not counted and leaves the
    // transaction open.
    if (State(db).FailCommit) throw EQVDBIntfError("commit failed");
    State(db).Commits++;
    State(db).InTransaction = false;
  }
  void InternalRollback(const std::string& db) const override {
    State(db).Rollbacks++;
    State(db).InTransaction = false;
  }
  bool InternalIsInTransaction(const std::string& db) const override { return State(db).InTransaction; }
  bool isDataBaseFile(const std::string& fileName) const override { return checkFileSignature(fileName, "FAKE"); }

 private:
  mutable std::mutex FLock;
  mutable std::map<std::string, TState> FStates;
};

// A second engine whose files begin with "OTHER".
class TOtherEngine : public TFakeEngine {
  QV_CLASS_INLINE(TOtherEngine, TFakeEngine)
 public:
  // The states are members, so the same database name has separate counts here and in TFakeEngine.
  static TOtherEngine& Instance() {
    static TOtherEngine e;
    return e;
  }
  bool isDataBaseFile(const std::string& fileName) const override { return checkFileSignature(fileName, "OTHER"); }
};

// A thread that starts a transaction on a manager and holds it until told to
// commit or roll back.
class THolderThread {
 public:
  // Returns once the transaction has been started, so the caller can rely on it being held.
  // StartTransaction must not throw here, as an exception leaving the thread function ends the
  // process.
  explicit THolderThread(IDBTransactionManagerPtr m, std::string origin = "holder") : FManager(std::move(m)) {
    std::promise<void> started;
    auto ready = started.get_future();
    FThread = std::thread([this, origin, &started] {
      FManager->StartTransaction(true, origin, false);
      started.set_value();
      // The thread sleeps here with the transaction open, and then ends it itself, so start and
      // end come from one thread.
      bool commit = FDone.get_future().get();
      if (commit) FManager->Commit();
      else FManager->Rollback();
    });
    ready.wait();
  }
  ~THolderThread() { Finish(false); }
  void Finish(bool commit) {
    // After the join the thread is no longer joinable, so the destructor's call does nothing after
    // an explicit Finish. Setting the promise twice would throw.
    if (!FThread.joinable()) return;
    FDone.set_value(commit);
    FThread.join();
  }

 private:
  IDBTransactionManagerPtr FManager;
  std::promise<bool> FDone;
  std::thread FThread;
};

}  // namespace qv::dbtest
