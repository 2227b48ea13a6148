// The peer of the station's kernel connection to a server: over TCP, over
// the in-process transport, and without a connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/errors/errors.h"
#include "kernel/kestrix.h"
#include "sync/refsync/peeraddr.h"

namespace qv {
namespace {

const std::string kPeerKey = "peer-address-installation-key-0123456789";

// The process's kernel as STATION and a kernel CASH, joined over TCP on
// 127.0.0.1 or by the in-process transport.
class PeerAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetErrorsForTest(); }
  void TearDown() override {
    kestrix::RPCFinalize();
    if (Cash) Cash->Stop();
    ResetErrorsForTest();
  }
  void Join(bool tcp) {
    kestrix::TKestrixOptions cash;
    cash.Name = "CASH";
    cash.Loopback = !tcp;
    if (tcp) cash.Listen = "127.0.0.1:0";
    cash.Key = kPeerKey;
    Cash = std::make_unique<kestrix::TKestrixNode>(cash);
    ASSERT_TRUE(Cash->Start());
    kestrix::TKestrixOptions own;
    own.Name = "STATION";
    own.Loopback = !tcp;
    own.Key = kPeerKey;
    if (tcp) own.Peers["CASH"] = "127.0.0.1:" + std::to_string(Cash->ListenPort());
    own.ConnectTimeoutMs = 3000;
    ASSERT_TRUE(kestrix::RPCInitWithOptions(own));
    ASSERT_TRUE(kestrix::RPCPing("CASH"));
  }

  std::unique_ptr<kestrix::TKestrixNode> Cash;
};

TEST_F(PeerAddressTest, ATcpConnectionNamesThePeersAddressAndPort) {
  Join(true);
  std::string ip;
  uint16_t port = 0;
  ASSERT_TRUE(KestrixToIP("cash", ip, port));  // the server's name in any letter case
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, Cash->ListenPort());
  EXPECT_EQ(GetConnectionPeerText("CASH"), "127.0.0.1");
}

TEST_F(PeerAddressTest, AnInProcessConnectionNamesItsProtocolAndNoAddress) {
  Join(false);
  std::string ip = "unchanged";
  uint16_t port = 0;
  EXPECT_FALSE(KestrixToIP("CASH", ip, port));
  EXPECT_EQ(GetConnectionPeerText("CASH"), "Connection exists: LOOPBACK protocol");
}

TEST_F(PeerAddressTest, WithoutAConnectionThereIsNoAddressAndNoConnectionInfo) {
  Join(true);
  std::string ip;
  uint16_t port = 0;
  for (const char* server : {"NOBODY", ""}) {
    EXPECT_FALSE(KestrixToIP(server, ip, port)) << server;
    EXPECT_EQ(GetConnectionPeerText(server), "Unable to load connection info") << server;
  }
  kestrix::RPCFinalize();  // no kernel at all
  EXPECT_FALSE(KestrixToIP("CASH", ip, port));
  EXPECT_EQ(GetConnectionPeerText("CASH"), "Unable to load connection info");
}

}  // namespace
}  // namespace qv
