// The nested, thread-owned transaction manager over the fake engine.
#include "db/transman.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/object/stdtypes.h"
#include "db/fake_engine.h"
#include "platform/oslock.h"

namespace qv {
namespace {

using dbtest::TFakeEngine;
using dbtest::THolderThread;

class TransactionManager : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine().Reset();
    M = createTransactionManager(&Engine(), "tm");
  }
  void TearDown() override {
    while (M->TransactionCount() > 0 && M->InThisThreadTransaction()) try {
        M->Rollback();
      } catch (const ETransactionException&) {
      }
  }
  static TFakeEngine& Engine() { return TFakeEngine::Instance(); }
  TFakeEngine::TState& State() { return Engine().State("tm"); }
  std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.ClassName() + ": " + e.Message();
    }
    return "(no error)";
  }
  IDBTransactionManagerPtr M;
};

TEST_F(TransactionManager, NestedLevelsCommitOnceAtTheOutermost) {
  EXPECT_EQ(M->GetDescription(), "<no transaction>");
  M->StartTransaction(true, "outer", false);
  M->StartTransaction(true, "inner", false);
  EXPECT_EQ(M->TransactionCount(), 2);
  EXPECT_EQ(M->GetDescription(), "TFakeEngine(tm) from inner");
  EXPECT_TRUE(M->InThisThreadTransaction());
  M->Commit();
  EXPECT_EQ(State().Commits, 0);
  M->Commit();
  EXPECT_EQ(State().Begins, 1);
  EXPECT_EQ(State().Commits, 1);
  EXPECT_EQ(M->TransactionCount(), 0);
  EXPECT_FALSE(M->InThisThreadTransaction());
}

TEST_F(TransactionManager, InnerRollbackThenOuterCommitAndRollback) {
  M->StartTransaction(true, "outer", false);
  M->StartTransaction(true, "inner", false);
  EXPECT_EQ(Message([&] { M->Rollback(); }),
            "ETransactionException: TTransactionManager TFakeEngine(tm): Internal transaction rollback. inner");
  EXPECT_EQ(State().Rollbacks, 1);  // the engine is rolled back at once
  EXPECT_EQ(M->TransactionCount(), 1);

  // The outer commit finds the engine without a transaction.
  std::string commit = Message([&] { M->Commit(); });
  EXPECT_NE(commit.find("InTransaction state differs. Need True, TTransactionManager True"), std::string::npos)
      << commit;
  EXPECT_EQ(State().Commits, 0);
  // CommitRetaining fails its state check too and calls nothing.
  EXPECT_THROW(M->CommitRetaining(), ETransactionException);
  EXPECT_EQ(State().Begins, 1);

  // The outer rollback does not call the engine and ends idle.
  M->Rollback();
  EXPECT_EQ(State().Rollbacks, 1);
  EXPECT_EQ(M->TransactionCount(), 0);
  EXPECT_EQ(M->GetDescription(), "<no transaction>");

  // Idle again: a new transaction starts normally.
  M->StartTransaction(false, "again", false);
  M->Commit();
  EXPECT_EQ(State().Commits, 1);
}

TEST_F(TransactionManager, RolledBackEngineWhileAnExceptionIsHandled) {
  M->StartTransaction(true, "outer", false);
  M->StartTransaction(true, "inner", false);
  try {
    throw EConvertError("bad value");
  } catch (...) {
    EXPECT_EQ(Message([&] { M->Rollback(); }),
              "ETransactionException: TTransactionManager TFakeEngine(tm): Rollback on EConvertError(bad value). "
              "inner");
  }
  M->Rollback();
}

TEST_F(TransactionManager, CommitWhileRolledBackIsRefusedWhenTheEngineStillReportsATransaction) {
  // An engine that keeps reporting a transaction after its rollback reaches
  // the rolled-back refusal.
  M->StartTransaction(true, "outer", false);
  M->StartTransaction(true, "inner", false);
  EXPECT_THROW(M->Rollback(), ETransactionException);
  State().InTransaction = true;
  EXPECT_EQ(Message([&] { M->Commit(); }),
            "ETransactionException: TTransactionManager TFakeEngine(tm): Internal transaction is rolled back and "
            "transaction can not be commited! (inner)");
  EXPECT_EQ(M->TransactionCount(), 1);
  M->Rollback();
  State().InTransaction = false;
}

TEST_F(TransactionManager, MisuseIsRefused) {
  EXPECT_EQ(Message([&] { M->Commit(); }),
            "ETransactionException: TTransactionManager TFakeEngine(tm): No transaction started");
  EXPECT_EQ(Message([&] { M->Rollback(); }),
            "ETransactionException: TTransactionManager TFakeEngine(tm): No transaction started");

  M->StartTransaction(true, "outer", false);
  std::string nested = Message([&] { M->StartTransaction(false, "strict", false); });
  EXPECT_NE(nested.find("InTransaction state differs. Need False"), std::string::npos) << nested;
  EXPECT_EQ(M->TransactionCount(), 1);  // the failed start changed nothing
  M->Commit();
  EXPECT_EQ(M->TransactionCount(), 0);

  EXPECT_EQ(Message([&] { M->CheckEngine(&dbtest::TOtherEngine::Instance()); }),
            "ETransactionException: Transaction manager was created for TFakeEngine(tm) but called for TOtherEngine");
}

TEST_F(TransactionManager, FailedEngineCommitKeepsTheLevelOpen) {
  M->StartTransaction(true, "o", false);
  State().FailCommit = true;
  EXPECT_THROW(M->Commit(), EQVDBIntfError);
  EXPECT_EQ(M->TransactionCount(), 1);
  State().FailCommit = false;
  M->Rollback();
  EXPECT_EQ(M->TransactionCount(), 0);
}

TEST_F(TransactionManager, CommitRetainingKeepsLevelAndOwner) {
  M->StartTransaction(true, "o", false);
  M->StartTransaction(true, "i", false);
  M->CommitRetaining();
  EXPECT_EQ(State().Commits, 1);
  EXPECT_EQ(State().Begins, 2);
  EXPECT_EQ(M->TransactionCount(), 2);
  M->Commit();
  M->Commit();
  EXPECT_EQ(State().Commits, 2);
}

// A transaction stays open across the task switches its work makes (a
// reference commit's checks reach signal waits between its start and its
// commit): an open level holds no lock the switch-point check refuses, and
// the manager's own operations leave none held either.
TEST_F(TransactionManager, AnOpenTransactionLetsItsTaskSwitch) {
  M->StartTransaction(true, "outer", false);
  M->StartTransaction(true, "inner", false);
  EXPECT_EQ(platform::HeldOSLocks(), 0);
  EXPECT_NO_THROW(platform::CheckNoOSLockHeld("inside a transaction"));
  M->CommitRetaining();
  EXPECT_EQ(platform::HeldOSLocks(), 0);
  M->Commit();
  M->Commit();
  EXPECT_EQ(platform::HeldOSLocks(), 0);
  EXPECT_EQ(State().Commits, 2);
}

TEST_F(TransactionManager, OtherThreadsFailAtOnceOrAfterTheirWait) {
  THolderThread holder(M, "holder");
  EXPECT_TRUE(M->IsOtherThreadTransaction(false));

  // Without waiting: at once, naming the database and the holder's origin.
  auto t0 = std::chrono::steady_clock::now();
  std::string now = Message([&] { M->StartTransaction(true, "mine", false); });
  EXPECT_EQ(now.rfind("EOtherTransactionExists: Transaction now running in thread ", 0), 0u) << now;
  EXPECT_NE(now.find("h\r\n[tm][holder]"), std::string::npos) << now;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

  // Commit and rollback of another thread's transaction are refused; it goes on.
  EXPECT_THROW(M->Commit(), EOtherTransactionExists);
  EXPECT_THROW(M->Rollback(), EOtherTransactionExists);
  EXPECT_EQ(M->TransactionCount(), 1);

  // Waiting: the holder does not let go within 2000 ms.
  std::string waited = Message([&] { M->StartTransaction(true, "mine", true); });
  EXPECT_NE(waited.find("transaction mutex locked by other thread"), std::string::npos) << waited;
  EXPECT_NE(waited.find(" for holder"), std::string::npos) << waited;
  EXPECT_EQ(M->TransactionCount(), 1);
  holder.Finish(true);
  EXPECT_EQ(State().Commits, 1);
}

TEST_F(TransactionManager, AWaitingThreadGetsTheTransactionWhenTheHolderCommits) {
  THolderThread holder(M, "holder");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.Finish(true);
  });
  M->StartTransaction(true, "waiter", true);
  EXPECT_TRUE(M->InThisThreadTransaction());
  EXPECT_EQ(M->GetDescription(), "TFakeEngine(tm) from waiter");
  M->Commit();
  release.join();
  EXPECT_EQ(State().Begins, 2);
  EXPECT_EQ(State().Commits, 2);
}

}  // namespace
}  // namespace qv
