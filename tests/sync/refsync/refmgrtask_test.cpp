// The reference manager's own answers: the uplink address at each level,
// the data versions of collections named or numbered, and the refusal of a
// name too long for a manager.
#include <string>

#include "base/tasks/tasks.h"
#include "kernel/modvane.h"
#include "refs/items/codeuniv.h"
#include "sync/refsync/netsync_fixture.h"
#include "sync/refsync/refmgrtask.h"

namespace qv::test {
namespace {

class RefManagerTaskTest : public NetSyncTest {
 protected:
  void SetUp() override {
    NetSyncTest::SetUp();
    SetRefManagerSettings({[] { return std::string("CASH"); }});
  }
  void TearDown() override {
    SetRefManagerSettings({});
    NetSyncTest::TearDown();
  }
};

TEST_F(RefManagerTaskTest, TheUplinkAddressAtEachLevel) {
  Server.Answer("RPCUpLinkIPAddr", [](const TArrayOfConst& args, TArrayOfConst& results) {
    results = TArrayOfConst{"uplink of level " + std::to_string(VarRecArrayInt64(args, 0, -99))};
  });
  const struct {
    int32_t Level;
    std::string Answer;
  } cases[] = {
      {-5, "Negative values: unable to load info"},
      {0, "MYSELF: NOT IMPLEMENTED YET :("},
      {1, "127.0.0.1"},            // this station's connection to its uplink
      {3, "uplink of level 2"},    // asked of the uplink one level down
  };
  for (const auto& c : cases) EXPECT_EQ(GetUplinkPeerAddress(c.Level), c.Answer) << c.Level;
  ASSERT_EQ(Last().Function, "RPCUpLinkIPAddr");
  EXPECT_EQ(Last().Args, "2");
  EXPECT_EQ(Last().TimeoutMs, ShortMs);

  // An uplink that cannot answer fails the call, it is no address.
  Server.Fail("RPCUpLinkIPAddr", 222);
  EXPECT_NE(FailureOf([] { GetUplinkPeerAddress(2); }), 0);
}

TEST_F(RefManagerTaskTest, VersionsOfNamedAndNumberedCollectionsInTheGivenOrder) {
  RefManager().Classes().Register({42, "PRICES"});
  TCodeItems* prices = Make("PRICES");
  prices->DataVersion = 17;
  C->DataVersion = 9;
  const struct {
    std::string List;
    std::string Answer;
  } cases[] = {
      {"CODES,42,NOSUCH", "CODES=9,42=17,NOSUCH=70504"},
      {"43, PRICES ,,codes", "43=70504,PRICES=17,codes=9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CollectionsVersionList(c.List), c.Answer) << c.List;
}

TEST_F(RefManagerTaskTest, ANameOf256CharactersIsRefusedBeforeAnythingIsRegistered) {
  EXPECT_FALSE(StartReferenceManager(false, std::string(256, 'N'), false));
  EXPECT_EQ(modvane::FindServerFunction("RPCGetDateTime", 4), nullptr);
  EXPECT_EQ(ReferenceManagerTask(), -1);
}

TEST_F(RefManagerTaskTest, OneManagerTaskPerName) {
  ASSERT_TRUE(StartReferenceManager(false, "MGR", false));
  const int32_t task = ReferenceManagerTask();
  EXPECT_GT(task, 0);
  EXPECT_EQ(FindTaskByComment("Reference manager task MGR"), task);
  EXPECT_NE(modvane::FindServerFunction("RPCGetDateTime", 4), nullptr);
  // A second manager of that name is refused and leaves the first running.
  EXPECT_FALSE(StartReferenceManager(false, "MGR", false));
  EXPECT_EQ(FindTaskByComment("Reference manager task MGR"), task);
  StopReferenceManager();
  EXPECT_EQ(ReferenceManagerTask(), -1);
}

// Once every collection is loaded, codes are checked within their
// universes: without parameter 318 the external codes of the menu's
// collections are each their own.
TEST_F(RefManagerTaskTest, TheCodeUniversesAreRegisteredWhenTheReferencesAreLoaded) {
  GetCodeController().Clear();
  ASSERT_EQ(GetCodeController().FindUniverse(13, "Code"), nullptr);
  ReferencesLoaded();
  TCodeUniverse* codes = GetCodeController().FindUniverse(13, "Code");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->RefNos, (std::vector<int32_t>{13, 10, 15, 14}));
  TCodeUniverse* external = GetCodeController().FindUniverse(13, "ExtCode");
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->RefNos, std::vector<int32_t>{13});
  FreeCodeControllers();
}

// One reference server per network name: a server-mode start while the
// reference server's functions are registered is refused with 431 and starts
// no task; a client-mode start is not concerned.
TEST_F(RefManagerTaskTest, ASecondReferenceServerIsRefused) {
  ASSERT_TRUE(modvane::RegisterVarRecServerFunction(
      "RefLockTable", [](const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst&) {}, 100, 0xFFFC, 0));
  ClearReported();
  EXPECT_FALSE(StartReferenceManager(true, "SRV", false));
  EXPECT_TRUE(Reported(431));
  EXPECT_EQ(ReferenceManagerTask(), -1);
  EXPECT_LE(FindTaskByComment("Reference manager task SRV"), 0);
  ASSERT_TRUE(StartReferenceManager(false, "SRV", false));
  // A stop with the functions registered is counted.
  const int32_t stops = ReferenceManagerStopCount();
  StopReferenceManager();
  EXPECT_EQ(ReferenceManagerStopCount(), stops);  // the client-mode manager is no server
  modvane::ProcessRegistry().Clear();
}

}  // namespace
}  // namespace qv::test
