#pragma once
// The network synchroniser: a reference collection held by another server
// reaches that server through it. Every operation the reference framework
// asks of a remote copy (reading, locking and writing records, blobs, table
// locks, commits, replicated procedures) becomes a remote call of one of the
// reference server functions, and the copy follows the server's changes
// through the server's change events. In a collection this station serves
// itself, the same class owns the collection's change-event number and sends
// the change events to the subscribed clients.
//
// Installed for every collection with InstallNetSynchronizer (the reference
// layer's DefaultSynchronizerClass). Contract and the calls' argument lists:
// docs/reference-data.md "The network synchroniser".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/text/varrecut.h"
#include "kernel/wire.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"

namespace qv {

class TStringList;
class TActionCollection;

// ---- the module's state -------------------------------------------------------------

// Blob parts: this many bytes a call, an eighth of it over a slow link.
inline constexpr int32_t kBlobBlockSize = 524288;
// A commit of more actions is refused before anything is sent (5123).
inline constexpr int32_t kMaxActionsPerCommit = 50000;
// The longest a commit waits for its server (4 hours).
inline constexpr uint32_t kMaxCommitTimeout = 14400000;
// Targets of an event that goes to no station.
inline constexpr const char* kNoEventTargets = "**NOBODY**";

// What the synchroniser takes from the program: the short and the long
// call time-outs (the configuration's ShortTimeout and LongTimeout, read
// each time they are used) and whether change events of listened
// collections go to a task of the synchroniser's own.
struct TNetSyncSettings {
  std::function<uint32_t()> ShortTimeout;  // unset: 60000 ms
  std::function<uint32_t()> LongTimeout;   // unset: 200000 ms
  // Starts "Reference events task" on the first need, which hands every
  // change event of a listened collection to DispatchEvent. Without it the
  // events go to the task SetRefEventTask names.
  bool EventTask = false;
};
// Makes TQV7Synchronizer (qv7sync.h) the synchroniser of every collection created from
// now on (DefaultSynchronizerClass) with these settings.
void InstallNetSynchronizer(TNetSyncSettings settings);
// A new synchroniser of the installed class for collection (qv7sync.cpp).
std::unique_ptr<TRefSynchronizer> MakeCollectionSynchronizer(TReferentCollection* collection);
// Puts the base synchroniser back and ends the events task.
void UninstallNetSynchronizer();
uint32_t NetSyncShortTimeout();
uint32_t NetSyncLongTimeout();

// The name every remote call gives as its caller: the name the reference
// manager was started under, else the station's own network name.
std::string ReferenceManagerName();
// The task that receives the change events of listened collections (kernel
// signal 0x4005); 0: the synchroniser's own events task when the settings
// ask for one.
void SetRefEventTask(int32_t task);
int32_t RefEventTask();

// The next own event number: after 999999 it starts again at 200, and a
// number another registered network synchroniser owns is skipped. The first
// is 200; tests set where the counter stands.
int32_t NextRefEventNumber();
void SetRefEventCounter(int32_t last);

// The client a task serves while it runs a server function for it: the
// synchroniser's current client (events about items it may not see do not
// go to it). Set for the duration of a scope.
class TRefClientScope {
 public:
  explicit TRefClientScope(const std::string& client);
  ~TRefClientScope();
  TRefClientScope(const TRefClientScope&) = delete;
  TRefClientScope& operator=(const TRefClientScope&) = delete;

 private:
  std::string FPrevious;
};
std::string CurrentRefClient();

// Who writes an item into the payload of a change event for the clients
// (the collection data cache writes it for the versions of its clients);
// unset: the "net" form with mask "*". Who drops a collection's cached data
// when its marked version changes; unset: nothing is cached.
using TEventItemWriter = std::function<void(TReferentItem* item, TStream& stream)>;
using TCollectionDataDrop = std::function<void(TReferentCollection* collection)>;
void SetEventItemWriter(TEventItemWriter writer);
void SetCollectionDataDrop(TCollectionDataDrop drop);

// The user event 199 of the reference manager's state, to every station:
// the manager's name (a short string, 32 bytes) and the state (1: all
// references loaded, 0: unloaded) as a little-endian 32-bit value.
void SendRefManagerStateEvent(int32_t state);

// ---- the change event record of network synchronisers --------------------------------

class TNETRefEventUserInfo : public TRefEventUserInfo {
 public:
  using TRefEventUserInfo::TRefEventUserInfo;
  // Through the event item writer, when one is set.
  void WriteItem(TReferentItem* item, TStream& stream) override;
};

// ---- the synchroniser ---------------------------------------------------------------

class TNetSynchronizer : public TRefSynchronizer {
 public:
  // Allocates the own event number and hands the kernel the object
  // procedures of the wire when nobody did.
  explicit TNetSynchronizer(TReferentCollection* collection);
  ~TNetSynchronizer() override;
  std::string ClassName() const override { return "TNetSynchronizer"; }

  // The server: upper case, at most 31 characters; empty: none.
  void GetServerName(std::string& name) override { name = FServerName; }
  void SetServerName(const std::string& name) override;
  const std::string& ServerName() const { return FServerName; }
  int32_t OwnEventNumber() const { return FOwnEventNumber; }
  int32_t ServedEventNumber() const override { return FOwnEventNumber; }
  int32_t ListenedEventNumber() const { return FListenedEventNumber; }
  // A "RefGetCollection" answered with 405 (no such collection there) counts
  // as an empty answer.
  bool ToleratesMissingCollection = false;

  // Events.
  void SendEvent(TRefEventUserInfo& event, const std::string& target, bool flag) override;
  void FireEvent(TRefEventUserInfo& event) override;
  void GetEventRecipients(uint8_t eventType, int32_t ident, std::string& recipients, bool flag = false) override;
  void SendItemEvent(TRefEventUserInfo& event) override;
  std::unique_ptr<TRefEventUserInfo> CreateEventInfo(TReferentCollection* collection) override;
  void StopListening() override;
  void AllReferencesLoaded() override;
  void ReferencesUnloaded() override;
  void SetCollectionData(intptr_t data) override;

  // Records.
  void GetCollection(const TGetCollectionArgs& args, TGetCollectionAnswer& answer) override;
  bool ReadRecord(TReferentItem* item, int32_t ident, bool unlock, bool deleteMissing = false) override;
  bool WriteRecord(TReferentItem* item, bool unlockAfter, bool& unlocked, bool ownLock) override;
  bool DeleteRecord(TReferentItem* item, bool flag) override;
  bool LockRecord(TReferentItem* item, int32_t kind, bool& itemMissing, TRefDataVersion& version,
                  uint32_t timeoutMs) override;
  bool UnlockRecord(TReferentItem* item, int32_t kind) override;
  bool LockTable(TRefDataVersion& version) override;
  void UnlockTable() override;
  bool ZapTable(TRefDataVersion& version) override;
  void RunReplProc(int32_t procNumber, int32_t ident, const std::string& params, TRefDataVersion& version) override;
  bool Commit(TActionCollection& actions) override;
  // Leaves synchronisation and gives back every lock the collection holds
  // on the server ("RefUnLockAll"); errors are only logged.
  void UnlockAll() override;

  // Blobs.
  void ReadBlob(const std::string& server, TReferentItem* item, int32_t& handle, bool& more, std::string& data,
                int32_t count, int32_t offset, const std::string& name) override;
  int32_t GetBlobSize(TReferentItem* item, const std::string& name) override;
  void WriteBlob(TReferentItem* item, const std::string& name, const std::string& station, bool& newlyLocked,
                 uint8_t partFlags, int32_t offset, const std::string& data) override;
  bool AssignBlobs(TReferentItem* item, int32_t sourceIdent) override;
  void GetBlobs(const std::string& blobName, std::string& data, bool& failed, bool& done, int32_t& offset,
                int32_t& ident) override;
  // The part size of blob transfers with the server: kBlobBlockSize, an
  // eighth of it over a slow link.
  int32_t BlobBlockSize();

  // Children, generated values and custom properties, on the server.
  bool AddChild(TReferentItem* item, int32_t childIdent);
  bool DeleteChild(TReferentItem* item, int32_t childIdent);
  // "RefGenerator": the generated value; the server's list text is written
  // back into params when it sends one.
  int32_t Generate(TStringList* params);
  // "RPCRefSetCustProp" to server (empty: the synchroniser's) with the
  // property number, the value and the text, then extra.
  bool SetCustomProperty(const std::string& server, int16_t property, int32_t value, const std::string& text,
                         const TArrayOfConst& extra, uint32_t timeoutMs);
  // A remote call of the caller's own: what failed stays in the record.
  struct TCustomCall {
    std::string Function;
    uint32_t TimeoutMs = 0;
    TReferentItem* Item = nullptr;  // given: the call holds the item as the record calls do
    TArrayOfConst Args;
    TArrayOfConst Results;
    int32_t ErrorCode = 0;      // the failure's code
    int32_t LastKernelCode = 0; // the first code of the thread's error chain
    std::string ErrorText;
  };
  bool CallCustom(TCustomCall& call);

  // Rights and connection.
  bool CheckRight(int32_t right, const std::string& station) override;
  // The check that raises: 610 when station lacks right.
  void CheckRightRaising(int32_t right, const std::string& station);
  bool IsConnected() override;
  void Disconnect() override;
  std::string GetServerTaskName() override { return CurrentRefClient(); }
  // A station's write on this server: the collection's update right first.
  void InternalRefWriteRecord(TReferentItem* item, int32_t ident, bool notify, bool needBeLocked, bool autoUnlock,
                              const std::string& station) override;

  // The call through which every item-bound call runs: not in no-switch
  // mode (assertion); an item being written or one of a loaded collection
  // must still be the collection's item under its ident (432); the item is
  // held in remote-call mode for the call's length.
  bool RPCWArgsVarRecOnServ(TReferentItem* item, const std::string& function, const TArrayOfConst& args,
                            TArrayOfConst& results, uint32_t timeoutMs, const kestrix::TObjectFactory* factory);

 private:
  // One call to the server (or to server when given).
  bool Call(const std::string& function, const TArrayOfConst& args, TArrayOfConst& results, uint32_t timeoutMs,
            const kestrix::TObjectFactory* factory = nullptr, const std::string& server = std::string());
  std::string CollectionName() const;
  void StartListening(int32_t eventNumber);

  std::string FServerName;
  int32_t FOwnEventNumber = 0;
  int32_t FListenedEventNumber = 0;
  uint32_t FListenHandle = 0;
};

// Applies a change event block that arrived for a listened collection: the
// record is read (ReadEvent), its collection looked up (none: dropped) and
// waited for in 50 ms steps while it loads; it is applied only when the
// collection's synchroniser is a network synchroniser listening to the
// block's event number, with the sending station from the block's header.
// Failures of the read pass on.
void DispatchEvent(const uint8_t* block, size_t size);

}  // namespace qv
