// Change events of reference collections: the kernel block, written and read
// back byte for byte; who an event goes to; how a received event reaches
// (or does not reach) its collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/object/streams.h"
#include "base/text/format.h"
#include "refs/model/refsync.h"
#include "sync/refsync/netsync_fixture.h"
#include "sync/refsync/refevents.h"

namespace qv {
namespace {
namespace refevents {

using test::NetSyncTest;
using test::TCaughtEvents;

std::unique_ptr<TRefEventUserInfo> Read(const std::string& block) {
  return ReadEvent(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

// A block of event data under the header (its size and number filled in),
// the sender named.
std::string Block(const std::string& data, int32_t number, const std::string& sender = "CASH") {
  std::string b(kestrix::kEventHeaderSize, '\0');
  b += data;
  const auto size = static_cast<uint32_t>(b.size());
  std::memcpy(b.data(), &size, 4);
  b[kestrix::kEventSenderOffset] = static_cast<char>(sender.size());
  std::memcpy(b.data() + kestrix::kEventSenderOffset + 1, sender.data(), sender.size());
  std::memcpy(b.data() + kestrix::kEventNumberOffset, &number, 4);
  return b;
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

TEST_F(NetSyncTest, EveryKindOfEventReadsBackAsItWasWritten) {
  struct {
    TSynchroEventType Kind;
    int32_t Ident, Child;
    uint16_t Proc;
    std::string Payload;
    // The bytes after the data version.
    std::string Tail;
  } const cases[] = {
      {seCollectionLoaded, IllegalID, 0, 0, "", Le32(IllegalID)},
      {seCollectionRunProc, 5, 0, 0x0102, "args", Le32(5) + "\x02\x01" + Le32(4) + "args"},
      {seCollectionRunProc, 5, 0, 7, "", Le32(5) + std::string("\x07\x00", 2)},
      {seItemModifiedWithProps, 5, 0, 0, "item", Le32(5) + Le32(4) + "item"},
      {seItemModified, 5, 0, 0, "", Le32(5)},
      {seItemDeleted, 5, 0, 0, "", Le32(5)},
      {seItemChildAdded, 5, 9, 0, "", Le32(5) + Le32(9)},
      {seItemChildAdded, 5, 0, 0, "", Le32(5)},  // a zero child ident is left out
      {seItemChildDeleted, 5, 9, 0, "", Le32(5) + Le32(9)},
      // A zero child ident before a payload is written, so the reader finds the payload.
      {seItemChildDeleted, 5, 0, 0, "x", Le32(5) + Le32(0) + Le32(1) + "x"},
      {sePriorityOrderChanged, 5, -3, 0, "", Le32(5) + Le32(-3)},
      {seItemBlobModified, 5, 0, 0, "Photo", Le32(5) + Le32(5) + "Photo"},
      {seItemOtherModified, 5, 0, 0, "", Le32(5)},
      {seNOP, 0, 0, 0, "", Le32(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SynchroEventTypeName(c.Kind) + " " + c.Payload);
    TRefEventUserInfo e(C, c.Child, c.Ident, "CASH", c.Kind);
    e.ProcNumber = c.Proc;
    e.DataVersion = 0x01020304;
    e.SetPayload(c.Payload.data(), static_cast<int32_t>(c.Payload.size()));
    const std::string block = BuildEventBlock(e, 321);
    const std::string expected = std::string("\x5E\x05") + "CODES" + "\x04" + "CASH" + static_cast<char>(c.Kind) +
                                 Le32(0x01020304) + c.Tail;
    ASSERT_EQ(block.size(), kestrix::kEventHeaderSize + expected.size());
    EXPECT_EQ(block.substr(kestrix::kEventHeaderSize), expected);
    EXPECT_EQ(EventBlockNumber(reinterpret_cast<const uint8_t*>(block.data()), block.size()), 321);
    uint32_t size = 0;
    std::memcpy(&size, block.data(), 4);
    EXPECT_EQ(size, block.size());

    std::unique_ptr<TRefEventUserInfo> back = Read(block);
    EXPECT_NE(dynamic_cast<TNETRefEventUserInfo*>(back.get()), nullptr);  // the synchroniser's own class
    EXPECT_EQ(back->CollectionName, "CODES");
    EXPECT_EQ(back->Source, "CASH");
    EXPECT_EQ(back->EventType, c.Kind);
    EXPECT_EQ(back->DataVersion, 0x01020304u);
    EXPECT_EQ(back->Ident, c.Ident);
    EXPECT_EQ(back->ChildIdent, c.Child);
    EXPECT_EQ(back->ProcNumber, c.Proc);
    EXPECT_EQ(std::string(back->Payload.begin(), back->Payload.end()), c.Payload);
  }
}

TEST_F(NetSyncTest, ShortRecordsOfOlderSendersLeaveTheRestEmpty) {
  const std::string head = std::string("\x5E\x05") + "CODES" + "\x04" + "CASH";
  // Ends after the data version: no ident.
  auto e = Read(Block(head + static_cast<char>(seItemModified) + Le32(7), 300));
  EXPECT_EQ(e->Ident, 0);
  EXPECT_EQ(e->DataVersion, 7u);
  // A child event that ends after the ident: no child ident; a run
  // procedure without its number.
  e = Read(Block(head + static_cast<char>(seItemChildAdded) + Le32(7) + Le32(5), 300));
  EXPECT_EQ(e->Ident, 5);
  EXPECT_EQ(e->ChildIdent, 0);
  e = Read(Block(head + static_cast<char>(seCollectionRunProc) + Le32(7) + Le32(5), 300));
  EXPECT_EQ(e->ProcNumber, 0);
  EXPECT_TRUE(e->Payload.empty());
}

TEST_F(NetSyncTest, BlocksThatAreNoSoundEventsAreRefused) {
  auto messageOf = [](const std::string& block) {
    try {
      Read(block);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string record = std::string("\x05") + "CODES" + "\x04" + "CASH" + static_cast<char>(seItemModified) +
                             Le32(7) + Le32(5);
  EXPECT_EQ(messageOf(Block("\x5F" + record, 300)), "Illegal referent synchronization event signature: 5F");
  EXPECT_EQ(messageOf(Block("", 300)), "Illegal referent synchronization event signature: 0");
  // A header whose size is not the block's; a name longer than the block;
  // a payload that runs past it.
  std::string wrongSize = Block("\x5E" + record, 300);
  wrongSize[0] = 1;
  EXPECT_FALSE(messageOf(wrongSize).empty());
  EXPECT_FALSE(messageOf(Block("\x5E\x20" "CODES", 300)).empty());
  EXPECT_FALSE(messageOf(Block("\x5E" + record + Le32(1000) + "abc", 300)).empty());
  EXPECT_FALSE(messageOf(std::string(10, '\0')).empty());
  // A collection without a synchroniser: 387.
  C->SetSynchronizer(nullptr);
  Sync = nullptr;
  EXPECT_EQ(ErrorOf([&] { Read(Block("\x5E" + record, 300)); }), 387);
}

// Clients subscribed to the collection's own event number, as the kernel
// names them.
class EventTargetsTest : public NetSyncTest {
 protected:
  void SetUp() override {
    NetSyncTest::SetUp();
    ASSERT_TRUE(Cash->ListenEvent(Sync->OwnEventNumber(), "STATION", FHandle, this, [this](const uint8_t* b, size_t n) {
      std::lock_guard<std::mutex> l(FLock);
      FReceived.emplace_back(reinterpret_cast<const char*>(b), n);
    }));
  }
  void TearDown() override {
    Cash->StopListenEventsByObject(this);
    NetSyncTest::TearDown();
  }
  // The idents of the events CASH received, once count came (or 5 s passed).
  std::vector<int32_t> Received(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> l(FLock);
        if (FReceived.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> l(FLock);
    std::vector<int32_t> idents;
    for (const std::string& b : FReceived) idents.push_back(Read(b)->Ident);
    return idents;
  }

 private:
  uint32_t FHandle = 0;
  std::mutex FLock;
  std::vector<std::string> FReceived;
};

TEST_F(EventTargetsTest, AnEventGoesToAllToNobodyOrToTheListedClients) {
  auto event = [&](int32_t ident) { return TRefEventUserInfo(C, 0, ident, "STATION", seItemModified); };
  auto e1 = event(1), e2 = event(2), e3 = event(3);
  Sync->SendEvent(e1, kNoEventTargets, true);
  Sync->SendEvent(e2, "", true);
  Sync->SendEvent(e3, "CASH\r\n", true);
  std::vector<int32_t> idents = Received(2);
  std::sort(idents.begin(), idents.end());
  EXPECT_EQ(idents, (std::vector<int32_t>{2, 3}));
}

TEST_F(EventTargetsTest, TheServerNamesItsSubscribedClientsThatMayReceiveTheItem) {
  class TGuarded : public TCodeItem {
   public:
    using TCodeItem::TCodeItem;
    bool CanTransferTo(const std::string& station) override { return station != "CASH"; }
  };
  std::string to = "old";
  // Not serving: nobody is named (every listener gets it).
  Sync->GetEventRecipients(seItemModified, 5, to);
  EXPECT_EQ(to, "");
  RefManager().IsServer = true;
  Sync->GetEventRecipients(seItemModified, 0, to);
  EXPECT_EQ(to, "CASH");
  Sync->GetEventRecipients(seItemModified, 5, to);
  EXPECT_EQ(to, "CASH\r\n");
  // The only client may not have the item: nobody, not everybody.
  auto* guarded = new TGuarded(6);
  C->Add(guarded);
  Sync->GetEventRecipients(seItemModified, 6, to);
  EXPECT_EQ(to, kNoEventTargets);
  RefManager().IsServer = false;
}

TEST_F(NetSyncTest, TheSendLineOfArea21NamesTheEvent) {
  static std::vector<std::string> lines;
  lines.clear();
  SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray args) {
    if (rec.Code == 21) lines.push_back(Format(GetShortString(rec.Text), args));
  });
  TRefEventUserInfo e(C, 9, 5, "STATION", seItemChildAdded);
  e.DataVersion = 12;
  Sync->SendEvent(e, kNoEventTargets, true);
  SetErrorObserver(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TNetSynchronizer.SendEvent(seItemChildAdded, CODES, 5, ChildIdent 9, TargetServer "
                      "\"**NOBODY**\", DataVersion 12)");
  // Not for ACTIVITY.
  TRefEventUserInfo activity;
  activity.CollectionName = "ACTIVITY";
  lines.clear();
  SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) {
    if (rec.Code == 21) lines.push_back("line");
  });
  Sync->SendEvent(activity, kNoEventTargets, true);
  SetErrorObserver(nullptr);
  EXPECT_TRUE(lines.empty());
}

// The station listens to the server's number for the collection; the
// server's events arrive as task signals and are applied.
class EventDispatchTest : public NetSyncTest {
 protected:
  void SetUp() override {
    NetSyncTest::SetUp();
    Server.Answer("RefGetCollection",
                  [](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{false, true, "", 3, "", 300}; });
    C->LoadFromServer(true, "test");
    ASSERT_EQ(Sync->ListenedEventNumber(), 300);
    ASSERT_EQ(C->DataVersion, 3u);
  }
  // The server publishes the event under number; the block the station's
  // kernel delivers.
  std::string Publish(TSynchroEventType kind, int32_t ident, TRefDataVersion version, int32_t number = 300) {
    TRefEventUserInfo e;
    e.CollectionName = "CODES";
    e.Source = "CASH";
    e.EventType = kind;
    e.Ident = ident;
    e.DataVersion = version;
    const std::string block = BuildEventBlock(e, number);
    Cash->AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "");
    return TCaughtEvents::Instance().Next();
  }
  static void Dispatch(const std::string& block) {
    DispatchEvent(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  }
};

TEST_F(EventDispatchTest, TheServersEventsReachTheCollection) {
  TObject* changed = ServerItem(5, 66);
  Server.Answer("RefReadRecord", [changed](const TArrayOfConst&, TArrayOfConst& r) { r = TArrayOfConst{changed}; });
  std::string block = Publish(seItemModified, 5, 4);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(EventBlockSender(reinterpret_cast<const uint8_t*>(block.data()), block.size()), "CASH");
  Dispatch(block);
  EXPECT_EQ(Item->GetCode(), 66);
  EXPECT_EQ(C->DataVersion, 4u);

  // Deleted on the server: deleted here.
  Dispatch(Publish(seItemDeleted, 5, 5));
  EXPECT_EQ(C->FindItem(5), nullptr);
  EXPECT_EQ(C->DataVersion, 5u);
}

TEST_F(EventDispatchTest, OnlyTheListenedNumberAndTheCollectionsServerCount) {
  const std::string record = [] {
    TRefEventUserInfo e;
    e.CollectionName = "CODES";
    e.EventType = seItemDeleted;
    e.Ident = 5;
    e.DataVersion = 9;
    return BuildEventBlock(e, 301).substr(kestrix::kEventHeaderSize);
  }();
  // Another number than the one listened to: dropped.
  Dispatch(Block(record, 301));
  EXPECT_EQ(C->FindItem(5), Item);
  // The listened number, but another sender: the collection ignores it.
  Dispatch(Block(record, 300, "OTHER"));
  EXPECT_EQ(C->FindItem(5), Item);
  EXPECT_EQ(C->DataVersion, 3u);
  // The server under the listened number: applied.
  Dispatch(Block(record, 300));
  EXPECT_EQ(C->FindItem(5), nullptr);
  // A collection that is not there fails the read.
  TRefEventUserInfo missing;
  missing.CollectionName = "NOSUCH";
  const std::string none = BuildEventBlock(missing, 300);
  EXPECT_ANY_THROW(Dispatch(none));
}

// An event handed back goes to the server, which sends it again under the
// number this collection listens to.
TEST_F(EventDispatchTest, AnEventHandedBackComesAgainFromTheServer) {
  TRefEventUserInfo e(C, 0, 5, "STATION", seItemModified);
  e.DataVersion = 4;
  Sync->FireEvent(e);
  const std::string block = TCaughtEvents::Instance().Next();
  ASSERT_FALSE(block.empty());
  const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
  EXPECT_EQ(EventBlockNumber(bytes, block.size()), 300);
  EXPECT_EQ(EventBlockSender(bytes, block.size()), "CASH");
  EXPECT_EQ(Read(block)->Ident, 5);
}

TEST_F(EventDispatchTest, StoppingLeavesSynchronisationAndTheNumber) {
  C->Synchronised = true;
  Sync->StopListening();
  EXPECT_EQ(Sync->ListenedEventNumber(), 0);
  EXPECT_FALSE(C->Synchronised);
  // An event under the old number is dropped now.
  TRefEventUserInfo e;
  e.CollectionName = "CODES";
  e.EventType = seItemDeleted;
  e.Ident = 5;
  Dispatch(Block(BuildEventBlock(e, 300).substr(kestrix::kEventHeaderSize), 300));
  EXPECT_EQ(C->FindItem(5), Item);
}

}  // namespace refevents
}  // namespace
}  // namespace qv
