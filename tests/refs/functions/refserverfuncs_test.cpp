// The reference server's functions behind a real kernel node: a station the
// server accepts sends hostile commits and child requests. An item no load
// would keep is never created, and reference data is read and changed only on
// the task thread while the kernel serves the call on one of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/tasklor32.h"
#include "refs/functions/refserverfuncs.h"
#include "refs/model/childcoll.h"
#include "refs/model/classifier.h"
#include "refs/model/refactions.h"
#include "refs/model/refserver.h"
#include "refs/model/refservertx.h"
#include "refs/reftest_fixture.h"
#include "refs/testdb.h"
#include "refs/testsync.h"

namespace qv {
namespace {

// Whether each look-up and change of a request ran on the task thread.
std::vector<bool>& OnTask() {
  static std::vector<bool> v;
  return v;
}

class TWatchedGroup : public TClassifierItem {
  QV_CLASS_INLINE(TWatchedGroup, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }
  void BeforeRemoveChild(TReferentItem* child, TNotifyChangeType t, int32_t origin) override {
    OnTask().push_back(IsInTrustedThread());
    TClassifierItem::BeforeRemoveChild(child, t, origin);
  }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};

class TWatchedGroups : public TClassifier {
  QV_CLASS_INLINE(TWatchedGroups, TClassifier)
 public:
  TWatchedGroups() { SetItemClass(TWatchedGroup::ClassInfo()); }
};

class TWatchedLeaf : public TReferentItem {
  QV_CLASS_INLINE(TWatchedLeaf, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetParent() const { return FParent; }
  void SetParent(int32_t v) { SetChildParentProp(this, "PARENT", FParent, v); }

 private:
  QV_PROPERTIES { QV_PROP(PARENT, GetParent, SetParent); }
  int32_t FParent = 0;
};
QV_REFERENT_COLLECTION(TWatchedLeaves, TWatchedLeaf)
QV_CLASS_IMPL(TWatchedLeaves)

// The server's rights: every station has them; the check notes its thread.
class TNotingRights : public TTestServerSync {
 public:
  using TTestServerSync::TTestServerSync;
  bool CheckRight(int32_t, const std::string&) override {
    OnTask().push_back(IsInTrustedThread());
    return true;
  }
};

constexpr const char* kKey = "0123456789abcdef-installation-key";

class RefServerNodeTest : public RefsTest {
 protected:
  RefServerNodeTest() { server_ = true; }
  void SetUp() override {
    RefsTest::SetUp();
    OnTask().clear();
    RefManager().ServerName = "CASHSRV";
    RefManager().AllLoaded = true;
    RegisterClass<TCodeItem>();
    modvane::ProcessRegistry().Clear();
    ASSERT_EQ(StartReferenceServer({"ST01"}), 6);

    kestrix::TKestrixOptions o;
    o.Name = "CASHSRV";
    o.Loopback = true;
    o.Key = kKey;
    o.Dispatcher = &modvane::ProcessRegistry();
    server_node_ = std::make_unique<kestrix::TKestrixNode>(o);
    ASSERT_TRUE(server_node_->Start());
    o.Name = "ST01";
    o.Dispatcher = nullptr;
    ASSERT_TRUE(kestrix::RPCInitWithOptions(o));
  }
  void TearDown() override {
    kestrix::RPCFinalize();
    if (server_node_) server_node_->Stop();
    modvane::ProcessRegistry().Clear();
    FreeServerTransactions();
    SetReferenceServerStations({});
    RefManager().AllLoaded = false;
    RefsTest::TearDown();
  }
  // Calls the server from a thread of its own, as a station would, while
  // this thread runs the tasks; answers 0 or the server's error code.
  int32_t Call(const std::string& function, TArrayOfConst args, TArrayOfConst* results = nullptr) {
    auto call = std::async(std::launch::async, [&] {
      TArrayOfConst res;
      if (!kestrix::RPCExecWArgsVarRec(nullptr, "CASHSRV", function, args, res, 20000, nullptr))
        return ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : -1;
      if (results) *results = res;
      return 0;
    });
    TSignalRec rec;
    while (call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) tasklor32::GetSignalWithTimeOut(rec, 1);
    return call.get();
  }
  std::unique_ptr<kestrix::TKestrixNode> server_node_;
  TTestDatabase db;
};

// Idents the collection reader drops at load: a commit may not create them.
TEST_F(RefServerNodeTest, ACommitOfANewItemWithAnIdentNoLoadKeepsIsRefused) {
  auto* codes = Make("CODES");
  codes->SetItemSaveLoad(&db);
  codes->SetSynchronizer(std::make_unique<TTestStationRights>(codes));
  codes->SetMinIdent(10);
  codes->SetMaxIdent(100);
  const auto rows = db.Rows;

  const int32_t hostile[] = {0, IllegalID, 9, 101};
  for (int32_t ident : hostile) {
    SCOPED_TRACE(ident);
    TActionCollection actions;
    for (int32_t id : {50, ident}) {
      TCodeItem sent(id);
      sent.SetCode(id == 50 ? 5 : 7);
      actions.AddAction(otRefWriteRecord, "CODES", id)->Parameter = ObjectToNetString(&sent);
    }
    EXPECT_EQ(Call("RefCommit", TArrayOfConst{"user", 0, WriteRefCommitStream(actions)}), 454);
    EXPECT_EQ(codes->FindItem(ident), nullptr);
    EXPECT_EQ(codes->FindItem(50), nullptr);
    EXPECT_EQ(codes->Count(), 0);
    EXPECT_EQ(db.Rows, rows);
  }

  // The same commit without the hostile action goes through.
  TActionCollection fine;
  TCodeItem sent(50);
  fine.AddAction(otRefWriteRecord, "CODES", 50)->Parameter = ObjectToNetString(&sent);
  EXPECT_EQ(Call("RefCommit", TArrayOfConst{"user", 0, WriteRefCommitStream(fine)}), 0);
  EXPECT_NE(codes->FindItem(50), nullptr);
  EXPECT_FALSE(db.Row("CODES", 50).empty());
}

TEST_F(RefServerNodeTest, ChildRequestsRunWholeOnTheTaskThread) {
  auto* leaves = new TWatchedLeaves();
  leaves->SetName("LEAVES");
  auto* groups = new TWatchedGroups();
  groups->SetName("GROUPS");
  groups->SingleParentFlags = 3;
  groups->SetTreeLinkMode(2);
  groups->LeafCollections().AddLeafCollection(leaves);
  groups->SetSynchronizer(std::make_unique<TNotingRights>(groups));
  static_cast<TWatchedGroup*>(groups->AddNew(2))->SetParent(0);
  auto* leaf = static_cast<TWatchedLeaf*>(leaves->AddNew(10));
  leaf->SetParent(2);
  leaves->SetWasLoaded(true);
  groups->SetWasLoaded(true);

  // Hostile requests: a parent or a child that is not there changes nothing.
  EXPECT_NE(Call("RefAddChild", TArrayOfConst{"GROUPS", 99, "ST01", 10}), 0);
  EXPECT_NE(Call("RefAddChild", TArrayOfConst{"GROUPS", 2, "ST01", 11}), 0);
  EXPECT_NE(Call("RefDeleteChild", TArrayOfConst{"NOSUCHTREE", 2, "ST01", 10}), 0);
  EXPECT_EQ(leaf->GetParent(), 2);

  EXPECT_EQ(Call("RefAddChild", TArrayOfConst{"GROUPS", 2, "ST01", 10}), 0);
  EXPECT_EQ(Call("RefDeleteChild", TArrayOfConst{"GROUPS", 2, "ST01", 10}), 0);
  EXPECT_EQ(leaf->GetParent(), 0);
  EXPECT_FALSE(IsClassifierChild(groups->FindItem(2), leaf));
  ASSERT_FALSE(OnTask().empty());
  EXPECT_EQ(OnTask(), std::vector<bool>(OnTask().size(), true));

  EXPECT_NE(Call("RefNewNumInGroup", TArrayOfConst{"NOSUCHGROUPS", 3}), 0);
}

}  // namespace
}  // namespace qv
