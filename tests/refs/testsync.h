#pragma once
// A synchronizer that plays the reference server for a remote copy in the
// reference tests: the server keeps each item as a "net" string and one
// record-lock owner per ident; this station is Station.
#include <map>
#include <string>

#include "base/netstream/comprw.h"
#include "refs/referent.h"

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
  bool ReadRecord(TReferentItem* item, int32_t ident, bool unlock) override {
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

  std::string Station = "ST1";
  std::map<int32_t, std::string> Rows;
  std::map<int32_t, std::string> LockOwner;
  TRefDataVersion Version = 0;
  bool FailWrite = false;
  bool FailRead = false;
  bool LastOwnLock = false;
  int Writes = 0, Reads = 0, Unlocks = 0;
};

}  // namespace qv
