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
#include "base/netstream/netpersist.h"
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
    ASSERT_EQ(StartReferenceServer({"ST01"}), static_cast<int>(ReferenceServerFunctionNames().size()));
    // Items and action lists cross the kernel as objects.
    kestrix::SetReadWritePersistentProcs(nullptr, &NetReadPersistent, &NetWritePersistent, nullptr, nullptr, nullptr);

    kestrix::TKestrixOptions o;
    o.Name = "CASHSRV";
    o.Loopback = true;
    o.Key = kKey;
    o.Dispatcher = &modvane::ProcessRegistry();
    server_node_ = std::make_unique<kestrix::TKestrixNode>(o);
    server_node_->SetPersistentProcs({&NetWritePersistent, &NetReadPersistent, nullptr});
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
  // prefilled travels as the caller's pre-filled results (an item to write).
  int32_t Call(const std::string& function, TArrayOfConst args, TArrayOfConst* results = nullptr,
               TArrayOfConst prefilled = {}) {
    auto call = std::async(std::launch::async, [&] {
      TArrayOfConst res = prefilled;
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

// The reading, locking and writing functions with the argument forms
// stations send. Every lock is the calling station's (the kernel's identity
// of the caller), whatever user the arguments name.
TEST_F(RefServerNodeTest, RecordAndTableFunctionsServeTheCallingStation) {
  auto* codes = Make("CODES");
  codes->SetSynchronizer(std::make_unique<TTestStationRights>(codes));
  Add(codes, 5, 55);
  Add(codes, 6, 66);
  codes->DataVersion = 12;
  const int32_t version = 12;
  TArrayOfConst r;

  // The whole collection, subscribed; then the same version again: no data,
  // the table locked instead.
  ASSERT_EQ(Call("RefGetCollection", TArrayOfConst{"CODES", 0, "someone", false, "", INT32_MIN, 0, true, 0, true}, &r), 0);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_FALSE(VarRecToBool(r[0]));  // writable
  EXPECT_EQ(VarRecToInt64(r[3]), version);
  EXPECT_NE(VarRecToStr(r[2]), "");
  ASSERT_EQ(Call("RefGetCollection", TArrayOfConst{"CODES", version, "someone", true, "", INT32_MIN, 0}, &r), 0);
  EXPECT_TRUE(VarRecToBool(r[1]));
  EXPECT_EQ(VarRecToStr(r[2]), "");
  EXPECT_EQ(codes->TableLockOwner, "ST01");
  EXPECT_EQ(Call("RefUnlockTable", TArrayOfConst{"CODES", "someone"}), 0);
  EXPECT_EQ(codes->TableLockOwner, "");

  const struct {
    const char* Function;
    TArrayOfConst Args;
    int32_t Error;         // 0: answered
    const char* Owner;     // the lock owner of item 5 afterwards
    const char* TableOwner;
  } calls[] = {
      {"RefLockRecord", {"CODES", 5, "CASH"}, 0, "ST01", ""},
      {"RefUnLockRecord", {"CODES", 5, "CASH", false}, 0, "", ""},
      {"RefLockRecord", {"CODES", 5, "CASH", false, 100}, 0, "ST01", ""},
      {"RefUnLockAll", {"CODES", "CASH"}, 0, "", ""},
      {"RefLockTable", {"CODES", "CASH"}, 0, "ST01", "ST01"},  // the table lock holds every item
      {"RefUnlockTable", {"CODES", "CASH"}, 0, "", ""},
      {"RefLockRecord", {"CODES", 99, "CASH"}, 406, "", ""},
      // Too few arguments: refused before anything is read.
      {"RefLockRecord", {"CODES", 5}, -2, "", ""},
      {"RefLockTable", {"CODES"}, -2, "", ""},
      {"RefReadRecord", {"CODES"}, -2, "", ""},
      {"RefGetCollection", {"CODES", 0}, -2, "", ""},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.Function) + " " + std::to_string(c.Args.size()));
    const int32_t error = Call(c.Function, c.Args);
    if (c.Error == -2) EXPECT_NE(error, 0);
    else EXPECT_EQ(error, c.Error);
    EXPECT_EQ(codes->FindItem(5)->GetLockOwner(0), c.Owner);
    EXPECT_EQ(codes->TableLockOwner, c.TableOwner);
  }

  // Another station's lock: the wait runs out, the lock stays theirs.
  bool newly = false;
  ASSERT_TRUE(codes->FindItem(6)->LockRecordBy("ST02", 0, newly));
  ASSERT_EQ(Call("RefLockRecord", TArrayOfConst{"CODES", 6, "ST02", false, 120}, &r), 0);
  EXPECT_FALSE(VarRecToBool(r[0]));
  EXPECT_EQ(codes->FindItem(6)->GetLockOwner(0), "ST02");
  // The item as it stands, class and all.
  ASSERT_EQ(Call("RefReadRecord", TArrayOfConst{"CODES", 5, "CASH", false, true}, &r), 0);
  ASSERT_EQ(r.size(), 1u);
  auto* read = dynamic_cast<TCodeItem*>(VarRecInstanceValue(r[0]));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetCode(), 55);
  delete read;
}

// A station's write: the item travels as the pre-filled result, the
// function's object factory gives the collection's own item to read it into,
// and the write takes and gives back the station's lock.
TEST_F(RefServerNodeTest, AWrittenItemIsReadIntoTheCollectionsOwnItem) {
  auto* codes = Make("CODES");
  codes->SetSynchronizer(std::make_unique<TTestStationRights>(codes));
  TCodeItem* kept = Add(codes, 5, 55);
  // Sends item as a station writes it, unlocking after the write.
  auto write = [&](TCodeItem& item) {
    return Call("RefWriteRecord", TArrayOfConst{"CODES", item.GetIdent(), "CASH", true, false}, nullptr,
                TArrayOfConst{static_cast<TObject*>(&item)});
  };
  TCodeItem sent(5);
  sent.SetCode(77);
  EXPECT_EQ(write(sent), 0);
  EXPECT_EQ(codes->FindItem(5), kept);
  EXPECT_EQ(kept->GetCode(), 77);
  EXPECT_EQ(kept->GetLockOwner(0), "");
  EXPECT_EQ(codes->FindBySecondaryKey(IntKey(77), 0), kept);
  // A new ident makes a new item.
  TCodeItem fresh(8);
  fresh.SetCode(88);
  EXPECT_EQ(write(fresh), 0);
  ASSERT_NE(codes->FindItem(8), nullptr);
  EXPECT_EQ(static_cast<TCodeItem*>(codes->FindItem(8))->GetCode(), 88);
  // An item another station has locked is not written, and stays as it was.
  bool newly = false;
  ASSERT_TRUE(kept->LockRecordBy("ST02", 0, newly));
  sent.SetCode(99);
  EXPECT_EQ(write(sent), 401);
  EXPECT_EQ(kept->GetCode(), 77);
  EXPECT_EQ(codes->FindBySecondaryKey(IntKey(77), 0), kept);
}

// Rights are those of the calling station: a station without them is
// refused, whatever user the arguments name; a collection this server does
// not keep is answered as an empty placeholder of version 70504, made once.
TEST_F(RefServerNodeTest, RightsAreTheCallersAndAMissingCollectionGetsOnePlaceholder) {
  auto* codes = Make("CODES");
  auto rights = std::make_unique<TTestStationRights>(codes);
  rights->Denied.insert("ST01");
  codes->SetSynchronizer(std::move(rights));
  codes->ViewRight = codes->UpdateRight = codes->DeleteRight = 7;
  Add(codes, 5, 55);
  for (const auto& [function, args] : std::vector<std::pair<std::string, TArrayOfConst>>{
           {"RefGetCollection", {"CODES", 0, "CASH"}},
           {"RefReadRecord", {"CODES", 5, "CASH"}},
           {"RefLockRecord", {"CODES", 5, "CASH"}},
           {"RefLockTable", {"CODES", "CASH"}},
           {"RefZapTable", {"CODES", "CASH"}},
           {"RefDeleteRecord", {"CODES", 5, "CASH"}},
           {"RefGenerator", {"CODES", ""}},
       }) {
    SCOPED_TRACE(function);
    EXPECT_EQ(Call(function, args), 610);
  }
  EXPECT_NE(codes->FindItem(5), nullptr);
  EXPECT_EQ(codes->FindItem(5)->GetLockOwner(0), "");

  TArrayOfConst r;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Call("RefGetCollection", TArrayOfConst{"NOSUCH", 0, "CASH"}, &r), 0);
    EXPECT_EQ(VarRecToInt64(r[3]), kMissingCollectionVersion);
  }
  int placeholders = 0;
  for (TReferentCollection* c : *RefManager().Collections) placeholders += c->Name() == "NOSUCH";
  EXPECT_EQ(placeholders, 1);
}

}  // namespace
}  // namespace qv
