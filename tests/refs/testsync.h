#pragma once
// A synchronizer that plays the reference server for a remote copy in the
// reference tests: the server keeps each item as a "net" string and one
// record-lock owner per ident; this station is Station. It answers collection
// loads with Snapshot at Version, serves blob part streams from BlobAnswers
// one per call, keeps item blobs (ServerBlobs) and records the parts written
// to them, and records the events it is asked to send or fire. A commit
// ("RefCommit") travels as its net stream to CommitServer (the server
// function of this process by default) and its answer back into the actions.
//
// TTestStationRights stands on the server side of a collection: the base
// synchronizer with the rights of the stations that commit.
#include <deque>
#include <functional>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "refs/model/refactions.h"
#include "refs/model/refevent.h"
#include "refs/model/refservertx.h"
#include "refs/model/referent.h"

namespace qv {

class TTestServerSync : public TRefSynchronizer {
 public:
  using TRefSynchronizer::TRefSynchronizer;

  bool WriteRecord(TReferentItem* item, bool unlockAfter, bool& unlocked, bool ownLock) override {
    ++Writes;
    LastOwnLock = ownLock;
    int32_t id = item->GetIdent();
    if (FailWrite || (!item->HasFlag(rifNew) && LockOwner[id] != Station)) {
      unlocked = LockOwner[id].empty();
      LogRefError(4199, "Server refused to write item %d", {id});
      return false;
    }
    Rows[id] = ObjectToNetString(item);
    ++Version;
    if (unlockAfter) LockOwner.erase(id);
    return true;
  }
  bool ReadRecord(TReferentItem* item, int32_t ident, bool unlock, bool = false) override {
    ++Reads;
    auto it = Rows.find(ident);
    if (FailRead || it == Rows.end()) return false;
    NetStringToObject(item, it->second);
    if (unlock) LockOwner.erase(ident);
    return true;
  }
  bool LockRecord(TReferentItem* item, int32_t, bool& itemMissing, TRefDataVersion& version, uint32_t) override {
    int32_t id = item->GetIdent();
    itemMissing = Rows.count(id) == 0;
    std::string& owner = LockOwner[id];
    if (!owner.empty() && owner != Station) return false;
    owner = Station;
    version = Version;
    return true;
  }
  bool UnlockRecord(TReferentItem* item, int32_t) override {
    ++Unlocks;
    LockOwner.erase(item->GetIdent());
    return true;
  }

  void GetServerName(std::string& name) override { name = ServerName; }
  void SetServerName(const std::string& name) override { ServerName = name; }
  bool IsConnected() override { return Connected; }
  void GetCollection(const TGetCollectionArgs& args, TGetCollectionAnswer& answer) override {
    ++Loads;
    LastLoad = args;
    if (FailLoad) throw EBaseReferentException("server load failed");
    answer.NewVersion = AnswerVersion >= 0 ? static_cast<TRefDataVersion>(AnswerVersion) : Version;
    answer.Data = Snapshot;
    answer.ReadOnly = false;
    answer.LocksConfirmed = ConfirmLocks;
  }
  void GetBlobs(const std::string&, std::string& data, bool& failed, bool& done, int32_t& offset,
                int32_t& ident) override {
    failed = BlobAnswers.empty();
    done = BlobAnswers.size() <= 1;
    if (failed) return;
    data = BlobAnswers.front();
    BlobAnswers.pop_front();
    ++offset;
    ident = 0;
  }
  // Blobs kept on the server: "<ident>/<NAME>" -> bytes. Every part written
  // is recorded; BreakBlobReads makes reads answer "more" without data.
  static std::string BlobKey(int32_t ident, const std::string& name) {
    return std::to_string(ident) + "/" + UpperCase(name);
  }
  void ReadBlob(const std::string&, TReferentItem* item, int32_t& handle, bool& more, std::string& data,
                int32_t count, int32_t offset, const std::string& name) override {
    ++BlobReads;
    data.clear();
    more = BreakBlobReads;
    if (BreakBlobReads) return;
    const std::string& b = ServerBlobs[BlobKey(item->GetIdent(), name)];
    size_t n = count < 0 ? 524288 : static_cast<size_t>(count);
    if (static_cast<size_t>(offset) < b.size()) data = b.substr(static_cast<size_t>(offset), n);
    more = offset + data.size() < b.size();
    handle = 7;
  }
  int32_t GetBlobSize(TReferentItem* item, const std::string& name) override {
    auto it = ServerBlobs.find(BlobKey(item->GetIdent(), name));
    return it == ServerBlobs.end() ? -1 : static_cast<int32_t>(it->second.size());
  }
  struct TBlobWrite {
    uint8_t Flags;
    int32_t Offset;
    size_t Size;
  };
  void WriteBlob(TReferentItem* item, const std::string& name, const std::string&, bool& newlyLocked,
                 uint8_t flags, int32_t offset, const std::string& data) override {
    BlobWrites.push_back({flags, offset, data.size()});
    std::string& b = ServerBlobs[BlobKey(item->GetIdent(), name)];
    b.resize(static_cast<size_t>(offset));
    b += data;
    newlyLocked = false;
  }
  bool AssignBlobs(TReferentItem* item, int32_t sourceIdent) override {
    AssignedFrom = sourceIdent;
    return AssignOk;
  }
  void SendEvent(TRefEventUserInfo& event, const std::string& target, bool flag) override {
    Sent.push_back(event.EventType);
    TRefSynchronizer::SendEvent(event, target, flag);
  }
  void FireEvent(TRefEventUserInfo& event) override { Fired.push_back(event.EventType); }
  bool Commit(TActionCollection& actions) override {
    ++Commits;
    LastCommitStream = WriteRefCommitStream(actions);
    std::string answer = CommitServer ? CommitServer(Station, LastCommitStream)
                                      : RefCommitServerCall(Station, LastCommitStream, CommitTimeout);
    ReadRefCommitStream(answer, actions);
    return true;
  }
  TRefSynchronizer* SynchronizationStarted() override {
    ++Started;
    return this;
  }
  void AllReferencesLoaded() override {
    ++AllLoaded;
    TRefSynchronizer::AllReferencesLoaded();
  }

  std::string ServerName = "SRV1";
  bool Connected = true;
  bool FailLoad = false;
  bool ConfirmLocks = true;
  std::string Snapshot;
  std::deque<std::string> BlobAnswers;
  TGetCollectionArgs LastLoad;
  std::vector<uint8_t> Sent, Fired;
  int Loads = 0, Started = 0, AllLoaded = 0;
  std::string Station = "ST1";
  std::map<int32_t, std::string> Rows;
  std::map<int32_t, std::string> LockOwner;
  TRefDataVersion Version = 0;
  int64_t AnswerVersion = -1;  // a lagging copy answers loads with this version
  bool FailWrite = false;
  bool FailRead = false;
  bool LastOwnLock = false;
  int Writes = 0, Reads = 0, Unlocks = 0;
  std::map<std::string, std::string> ServerBlobs;
  std::vector<TBlobWrite> BlobWrites;
  bool BreakBlobReads = false;
  int BlobReads = 0;
  int32_t AssignedFrom = 0;
  bool AssignOk = true;
  std::function<std::string(const std::string& station, const std::string& stream)> CommitServer;
  std::string LastCommitStream;
  int32_t CommitTimeout = 0;
  int Commits = 0;
};

class TTestStationRights : public TRefSynchronizer {
 public:
  using TRefSynchronizer::TRefSynchronizer;
  bool CheckRight(int32_t right, const std::string& station) override {
    if (Denied.count(station) == 0) return true;
    LogRefError(610, "You should have the right '%s' to perform this operation.", {std::to_string(right)});
    return false;
  }
  std::set<std::string> Denied;  // stations without any right here
};

}  // namespace qv
