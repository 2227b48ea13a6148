/*
 * Fetches the journals and backups of one database alias from a remote source into local storages
 * and tells listeners how far it has got. DownloadBeforeUpdating runs first, on the caller's
 * thread, and chooses between a whole backup and the missing journals. After StartThreads, one
 * thread follows the journals number by number, while another fetches or requests a backup when
 * the shared state calls for one. The threads meet in the version counters under FStateLock and in
 * the wait flags under FWaitLock. A changed base guid empties the storages and restarts the
 * counting from the next backup.
 */
#include "sync/dbsync/dbsyncdownloader.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/log/sysnotify.h"
#include "base/object/intfobj.h"
#include "base/object/textutils.h"
#include "base/tasks/eventsthread.h"
#include "base/tasks/tasks.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsynctools.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {

namespace {

constexpr int32_t kJournalSequenceBroken = 4157;
constexpr int32_t kBadJournalGoneOnServer = 4158;
constexpr int32_t kJournalThreadFailure = 4163;
constexpr int32_t kDownloadBeforeUpdatingFailure = 4166;
constexpr const char* kConfigUpdated = "qv7.app.config.updated";
// After a folder the service does not offer, a thread asks again after this
// many request intervals (as long as it waits after a failure).
constexpr int64_t kMissingFolderPauseIntervals = 15;

// NoteMissingFolder fills the three placeholders in this order: alias, URL, pause in seconds. The
// text and that argument list must change together.
tErrorDescriptor erServiceFolderMissing{.Code = 4167, .SkipOSError = true,
                                        .Text = "DBSync %s: the replication service does not offer this database (%s answered 404): its file stays as it " "is and nothing is downloaded for it until the service has its folders (Backups/, Journal/), asked again " "every %d s",
                                        .Severity = 4};

// An exception outside the Exception hierarchy gets the fixed name "std::exception"; the callers
// log what() beside it, so the detail is not lost.
std::string ExceptionClass(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return x->ClassName();
  return "std::exception";
}

// The %lld format needs long long, while int64_t is plain long on some platforms; the cast keeps
// the log calls portable.
long long LL(int64_t v) { return static_cast<long long>(v); }

class TDBSyncDownloader;

// What both threads share: the downloader, a client of their own, and waits
// that end at once on a stop.
class TAnyDownloaderThread : public TEventsThread {
 public:
  TAnyDownloaderThread(const std::string& name, TDBSyncDownloader& owner, TIntfPtr<IDBSyncRemoteFilesClient> client)
      : TEventsThread(name, etfNoMutex), FOwner(owner), FClient(std::move(client)) {}
  IDBSyncRemoteFilesClient& Client() { return *FClient; }
  TIntfPtr<IDBSyncRemoteFilesClient> ClientPtr() { return FClient; }

 protected:
  void RequestShutdown() override;
  // A plain reference, so the owner has to outlive the thread. TDBSyncDownloader sees to it by
  // joining both threads in its destructor.
  TDBSyncDownloader& FOwner;
  TIntfPtr<IDBSyncRemoteFilesClient> FClient;
};

class TJournalDownloaderThread : public TAnyDownloaderThread {
 public:
  using TAnyDownloaderThread::TAnyDownloaderThread;

 protected:
  void DoJob() override;
};

class TBackupDownloaderThread : public TAnyDownloaderThread {
 public:
  using TAnyDownloaderThread::TAnyDownloaderThread;

 protected:
  void DoJob() override;
};

// Three locks split the state: FStateLock for versions and listeners, FWaitLock for the flags the
// threads sleep on, FThreadLock for the thread pointers. The methods here do not take one of them
// while holding another, which rules out a lock-order deadlock between them; a change should keep
// to that.
class TDBSyncDownloader : public TInterfacedObject, public IDBSyncDownloader, public IDBSyncConfigUpdateProcessor {
 public:
  TDBSyncDownloader(TIntfPtr<IDBSyncDownloadConf> conf, std::string alias, TIntfPtr<IDBSyncStorages> storages,
                    TIntfPtr<IDBSyncRemoteFilesClient> client, std::string baseGuid)
      : FConf(std::move(conf)),
        FClient(std::move(client)),
        FAlias(std::move(alias)),
        FStorages(std::move(storages)),
        FBaseGuid(std::move(baseGuid)) {}
  // The threads use this object through a reference and must be joined before its fields go.
  // FStopped is not needed for that: Shutdown makes Terminated() true, which ends both loops.
  ~TDBSyncDownloader() override { StopThreads(); }

  // ---- IDBSyncDownloader
  void AddOnDownloadStop(const TIntfPtr<IDBSyncOnDownloadStop>& listener) override {
    platform::TLockGuard g(FStateLock);
    FListeners.push_back(listener);
  }

  void DownloadBeforeUpdating(int64_t dbVersion, uint32_t flags, bool& reload) override;

  // Does not wake the backup thread: the number is compared with FLastBackup on that thread's next
  // pass.
  void SetRequestedBackup(int64_t n) override {
    platform::TLockGuard g(FStateLock);
    FRequestedBackup = n;
  }
  // n is one past the last version on the server, the form in which State compares it with
  // FLastDownloaded + 1.
  void SetRemoteEnd(int64_t n) override {
    platform::TLockGuard g(FStateLock);
    FRemoteEnd = n;
  }
  // Makes the server's end unknown again and closes a base switch. The maximum keeps
  // FLastDownloaded from going back: with 50 downloaded and n = 40 it stays 50, so journals
  // already here are not asked for again.
  void ResetRemoteEnd(int64_t n) override {
    platform::TLockGuard g(FStateLock);
    FRemoteEnd = -1;
    FBaseSwitched = false;
    FLastDownloaded = std::max(FLastDownloaded, n);
  }

  void StartThreads() override {
    platform::TLockGuard g(FThreadLock);
    // A second call while the threads exist does nothing. After StopThreads has emptied the
    // pointers, a new pair can be made.
    if (FJournalThread) return;
    // Both threads work on clones, so their transfers do not share one client with each other or
    // with DownloadBeforeUpdating, which uses FClient.
    FJournalThread = std::make_unique<TJournalDownloaderThread>("JournalDownloaderThread_" + FAlias, *this, FClient->Clone());
    FBackupThread = std::make_unique<TBackupDownloaderThread>("BackupDownloaderThread_" + FAlias, *this, FClient->Clone());
    FJournalThread->Resume();
    FBackupThread->Resume();
  }

  void StopAll() override {
    {
      platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
      FStopped = true;
      // Makes the waits for a connection true as well, so a thread pausing after a failure leaves
      // its wait at once.
      FConnected = true;
    }
    FWake.notify_all();
    StopThreads();
    platform::TLockGuard g(FStateLock);
    // Cleared after the threads are joined, so neither of them can still be about to read the
    // list.
    FListeners.clear();
  }

  std::string GetAlias() override { return FAlias; }

  // Asks the journal thread for a fresh pass and withdraws the "pass done" flag under the same
  // lock. A following WaitSingleIteration therefore waits for a pass that began after this call,
  // or for one that failed.
  void WakeUp() override {
    {
      platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
      FSingleIteration = false;
      FIteration = true;
    }
    FWake.notify_all();
  }

  // False means the timeout ran out. True can also mean a stop, so a caller that needs to know
  // must check for that itself.
  bool WaitSingleIteration(int32_t timeoutMs) override {
    platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
    return FWake.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&]() NO_THREAD_SAFETY_ANALYSIS { return FSingleIteration || FStopped; });
  }

  // ---- IDBSyncConfigUpdateProcessor
  void ConfigUpdated() override {
    // With a fixed URL the clients keep their address, and only the connection flag and the
    // notification follow. With the uplink marker the resolved address gets a trailing "/" if it
    // lacks one, then the alias: "base" and alias "shop" give "base/shop/".
    if (FConf->GetConfiguredSourceURL() == kDBSyncAutoUplink) {
      std::string url = FConf->GetSourceURL();
      if (url.empty() || url.back() != '/') url += '/';
      url += FAlias + "/";
      FClient->SetURL(url);
      // Holds the thread pointers in place while their clients are readdressed; StopThreads would
      // otherwise move them away in between.
      platform::TLockGuard g(FThreadLock);
      for (TAnyDownloaderThread* t : {static_cast<TAnyDownloaderThread*>(FJournalThread.get()),
                                      static_cast<TAnyDownloaderThread*>(FBackupThread.get())})
        if (t) t->Client().SetURL(url);
    }
    SetConnected(true);
    TSysNotification::Notify(nkReplication, kConfigUpdated, FAlias);
  }

  // ---- shared with the threads
  bool Stopped() {
    platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
    return FStopped;
  }

  // Waits up to ms for pred (checked under the wait lock); ends at once on
  // a stop or when the thread is asked to end. Answers pred.
  template <class Pred>
  bool WaitFor(TEventsThread* thread, int64_t ms, Pred pred) {
    // The predicate runs with FWaitLock held, so it must not call a method that takes this lock,
    // such as Connected or Stopped. The lambda is excluded from the thread-safety analysis because
    // the analysis cannot see that wait_for holds the lock there.
    platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
    FWake.wait_for(lk, std::chrono::milliseconds(ms),
                   [&]() NO_THREAD_SAFETY_ANALYSIS { return pred() || FStopped || (thread && thread->Terminated()); });
    return pred();
  }
  void Wake() {
    { platform::TUniqueLock<platform::TMutex> lk(FWaitLock); }
    FWake.notify_all();
  }

  void SetConnected(bool connected) {
    bool firstAfterError = false;
    {
      platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
      // True just for the change from disconnected to connected. As test and write share one lock,
      // only one of two threads reporting success together does the follow-up work.
      firstAfterError = connected && !FConnected;
      FConnected = connected;
    }
    if (!connected) return;
    FWake.notify_all();
    if (firstAfterError) {
      LogMessage(kDBSyncTransferLogArea, FormatText("TDBSyncDownloader %s: ReqSourceURL resolved to \"%s\"", FAlias.c_str(),
                                                    FConf->GetSourceURL().c_str()));
      // Runs after FWaitLock is released, since it takes FStateLock and may call listeners. The
      // source may have changed while the connection was down, hence the look at the guid.
      CheckBaseGuid();
    }
  }
  bool Connected() {
    platform::TUniqueLock<platform::TMutex> lk(FWaitLock);
    return FConnected;
  }

  // A folder the service does not offer (the database's or one of its
  // own) is said once per run, as a warning.
  // It is no failure of the connection: the downloader stays connected, its
  // state carries no error (so the source is not resolved again) and the
  // other aliases' downloads go on as they were.
  void NoteMissingFolder(const EWebDAVFolderMissing& e) {
    {
      platform::TLockGuard g(FStateLock);
      // Flag and test share one lock, so when both threads meet the missing folder, one reports it
      // and the other returns.
      if (FMissingFolderSaid) return;
      FMissingFolderSaid = true;
    }
    ReportCodedError(erServiceFolderMissing,
                     {FAlias, e.Url(), static_cast<int32_t>(MissingFolderPauseMs() / 1000)});
  }
  int64_t MissingFolderPauseMs() {
    // An interval below 1 counts as 1 second. The 64-bit constant makes the product 64-bit too: an
    // interval of 20 gives 20 * 15 * 1000 = 300000 ms.
    return std::max<int32_t>(FConf->GetReqInterval(), 1) * kMissingFolderPauseIntervals * 1000;
  }

  // The guid file is fetched before CheckBaseGuid reads it; in the other order a switched base
  // would be judged by the guid of the previous fetch.
  void Reconnect(IDBSyncRemoteFilesClient& client) {
    client.Reconnect();
    client.GetGuidFile();
    CheckBaseGuid();
  }

  void CheckBaseGuid() {
    const std::string guid = TBackupStorageTools::ReadGuidFromDownload(*FConf, FAlias);
    // No guid to read says nothing about the base, so nothing is cleared. The first guid learnt is
    // simply adopted; a later different one counts as a switch.
    if (guid.empty()) return;
    bool notify = false;
    {
      platform::TLockGuard g(FStateLock);
      if (guid == FBaseGuid) return;
      if (FBaseGuid.empty()) {
        FBaseGuid = guid;
        return;
      }
      LogMessage(kLogAreaGeneral, FormatText("%s base was switched, old guid %s, new %s. Clearing DBSync storages",
                                                   FAlias.c_str(), FBaseGuid.c_str(), guid.c_str()));
      // Emptied under the same lock hold that resets the counters, so NextJournal cannot pick a
      // number of the old base in between.
      FStorages->DeleteAll();
      FBaseGuid = guid;
      FRequestedBackup = -1;
      FLastBackup = -1;
      // Before the first update is over, DownloadBeforeUpdating chooses a backup itself, so there
      // is nothing to announce. Afterwards the zeros give State "end known" and "end reached" (0 +
      // 1 >= 0) together with "base switched".
      if (FInitialUpdateDone) {
        FBaseSwitched = true;
        FLastDownloaded = 0;
        FRemoteEnd = 0;
        notify = true;
      }
    }
    // Told after the block, because StateLocked and TellState take FStateLock themselves.
    if (notify) TellState(StateLocked(false, false));
  }

  uint8_t StateLocked(bool error, bool caughtUp) {
    platform::TLockGuard g(FStateLock);
    return State(error, caughtUp);
  }
  // The end counts as reached when the next journal wanted is not below it: with FRemoteEnd 11,
  // FLastDownloaded 9 is short (10 < 11) and 10 reaches it. A negative FRemoteEnd sets neither of
  // the two end bits.
  uint8_t State(bool error, bool caughtUp) REQUIRES(FStateLock) {
    uint8_t s = 0;
    if (error) s |= dlsError;
    if (caughtUp) s |= dlsJournalsCaughtUp;
    if (FRemoteEnd >= 0) s |= dlsRemoteEndKnown;
    if (FRemoteEnd >= 0 && FLastDownloaded + 1 >= FRemoteEnd) s |= dlsRemoteEndReached;
    if (FBaseSwitched) s |= dlsBaseSwitched;
    return s;
  }

  void TellState(uint8_t state) {
    std::vector<TIntfPtr<IDBSyncOnDownloadStop>> listeners;
    {
      platform::TLockGuard g(FStateLock);
      // Listeners are called on a copy, without the lock, so they may call back into setters such
      // as SetRemoteEnd that take it.
      listeners = FListeners;
    }
    for (const auto& l : listeners) l->DownloadStateChanged(FAlias, state);
  }

  // The next journal to fetch (-1: none); isBad when it is a bad journal
  // fetched again.
  int64_t NextJournal(bool lookAtBad, bool& isBad) {
    platform::TLockGuard g(FStateLock);
    isBad = false;
    // After a base switch the journals have no starting point until a backup of the new base is
    // here, so the journal thread idles.
    if (FBaseSwitched && FLastBackup < 0) return -1;
    int64_t bad = -1;
    // A bad journal goes before the next new one.
    if (lookAtBad && TJournalStorageTools::LastBadJournalVersion(*FStorages, bad)) {
      isBad = true;
      return bad;
    }
    return FLastDownloaded + 1;
  }

  bool DownloadJournal(IDBSyncRemoteFilesClient& client, bool isBad, int64_t n, const char* who) {
    if (isBad) {
      LogMessage(kDBSyncTransferLogArea, FormatText("%s %s at %lld: Retry download bad file", who, FAlias.c_str(), LL(n)));
      // Makes the storages look again, so the existence check below does not rest on a remembered
      // listing from before the file was set aside.
      FStorages->ResetDirectoryCaches();
    }
    // A file already present counts as downloaded, so a repeated pass goes through the numbers it
    // has without a transfer.
    TIntfPtr<IDBSyncSimpleStorage> in = FStorages->GetIncomingJournals();
    // The bad copy stays: the applier drops it when it takes the fresh one.
    // Dropping it here raced with an applier that had already failed the
    // fresh copy and set it aside again, and lost the copy it waits on.
    if (in->FileExists(n) || client.GetJournalFile(*in, n)) return true;
    if (isBad) {
      platform::TLockGuard g(FStateLock);
      // If the bad journal is the newest one counted, it is counted out again: with n = 42,
      // FLastDownloaded becomes 41 and NextJournal asks for 42 as an ordinary journal. An older
      // bad journal leaves the counter alone, as later numbers are already here.
      if (n == FLastDownloaded) {
        FLastDownloaded = n - 1;
        TJournalStorageTools::ArchiveBadJournal(*FStorages, n);
      }
    }
    return false;
  }

  platform::TMutex FStateLock;
  TIntfPtr<IDBSyncDownloadConf> FConf;
  TIntfPtr<IDBSyncRemoteFilesClient> FClient;
  std::string FAlias;
  TIntfPtr<IDBSyncStorages> FStorages;
  // Empty until a guid is known; CheckBaseGuid then adopts the first one it reads.
  std::string FBaseGuid GUARDED_BY(FStateLock);
  // One past the last version known on the server; -1 while unknown.
  int64_t FRemoteEnd GUARDED_BY(FStateLock) = -1;
  // The journal thread goes on at this number + 1. A downloaded backup may move it forward past
  // journals that were not fetched.
  int64_t FLastDownloaded GUARDED_BY(FStateLock) = 0;
  int64_t FLastBackup GUARDED_BY(FStateLock) = -1;
  int64_t FRequestedBackup GUARDED_BY(FStateLock) = -1;
  // Set once the first update has ended, even by most failures. From then on a base switch has to
  // be told to the listeners.
  bool FInitialUpdateDone GUARDED_BY(FStateLock) = false;
  bool FBaseSwitched GUARDED_BY(FStateLock) = false;
  std::vector<TIntfPtr<IDBSyncOnDownloadStop>> FListeners GUARDED_BY(FStateLock);
  bool FMissingFolderSaid GUARDED_BY(FStateLock) = false;

  // What the downloader's threads wait for (a stop, the connection, a single
  // pass, the next iteration), as flags under one lock with one condition:
  // a wait sees every change at once, and none is lost between its look and
  // its sleep.
  platform::TMutex FWaitLock;
  platform::TCondVar FWake;
  bool FStopped GUARDED_BY(FWaitLock) = false;
  // Starts true so that the first failure is logged as a change, and the first success is not
  // taken for a recovery.
  bool FConnected GUARDED_BY(FWaitLock) = true;
  // Starts true: with no WakeUp before it, WaitSingleIteration returns at once.
  bool FSingleIteration GUARDED_BY(FWaitLock) = true;
  bool FIteration GUARDED_BY(FWaitLock) = false;

 private:
  // The pointers are moved out under the lock and the joining is done without it, since a thread
  // may be in a call that needs FThreadLock. A second call finds empty pointers and does nothing.
  // Both threads are told to end before either is waited for, so their endings overlap.
  void StopThreads() {
    std::unique_ptr<TJournalDownloaderThread> j;
    std::unique_ptr<TBackupDownloaderThread> b;
    {
      platform::TLockGuard g(FThreadLock);
      j = std::move(FJournalThread);
      b = std::move(FBackupThread);
    }
    if (j) j->Shutdown();
    if (b) b->Shutdown();
    Wake();
    if (j) j->WaitFor();
    if (b) b->WaitFor();
  }

  int64_t DownloadJournalsTill(int64_t from, int64_t till);

  platform::TMutex FThreadLock;
  std::unique_ptr<TJournalDownloaderThread> FJournalThread GUARDED_BY(FThreadLock);
  std::unique_ptr<TBackupDownloaderThread> FBackupThread GUARDED_BY(FThreadLock);

  friend class TJournalDownloaderThread;
  friend class TBackupDownloaderThread;
};

// The base call comes first, so that the shutdown request is in place when Wake makes a sleeping
// thread look again.
void TAnyDownloaderThread::RequestShutdown() {
  TEventsThread::RequestShutdown();
  FOwner.Wake();
}

void TJournalDownloaderThread::DoJob() {
  TDBSyncDownloader& d = FOwner;
  const std::string& alias = d.FAlias;
  bool first = true;
  // A value that neither a version nor the -1 for "no bad journal" can equal.
  int64_t lastBadSeen = -2;
  // None yet: the first pass lists at once (a difference from the clock's
  // earliest point would overflow).
  std::optional<std::chrono::steady_clock::time_point> lastListing;
  int64_t next = -1;
  while (!Terminated() && !d.Stopped()) {
    bool singleWasSet;
    {
      platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
      // Taken before the pass starts. If WakeUp clears the flag in mid-pass, this still holds
      // true, so the pass does not report itself as the one asked for; FIteration then starts the
      // next one at once, and that one does.
      singleWasSet = d.FSingleIteration;
    }
    Log(elProgress, "Download journal %s called", {alias});
    const int64_t interval = std::max<int32_t>(d.FConf->GetReqInterval(), 1);
    try {
      // The bad journals are looked at when they changed since the last pass.
      int64_t bad = -1;
      if (!TJournalStorageTools::LastBadJournalVersion(*d.FStorages, bad)) bad = -1;
      const bool lookAtBad = first || bad != lastBadSeen;
      lastBadSeen = bad;
      first = false;
      bool isBad = false;
      next = d.NextJournal(lookAtBad, isBad);
      while (next >= 0 && !Terminated()) {
        // On a failure next keeps the number that could not be had, and the listing below starts
        // from it.
        if (!d.DownloadJournal(*FClient, isBad, next, "JournalDownloaderThread")) break;
        // The fresh copy replaced the bad one: the applier setting the same
        // number aside again is a change to look at, not the state already seen.
        if (isBad) lastBadSeen = -1;
        d.SetConnected(true);
        {
          platform::TLockGuard g(d.FStateLock);
          // Moves forward by one step only. A refetched older journal does not match, and neither
          // does a number of the old base after a switch has reset the counter to 0.
          if (next == d.FLastDownloaded + 1) d.FLastDownloaded = next;
        }
        next = d.NextJournal(false, isBad);
        if (d.Stopped()) break;
      }
      const auto now = std::chrono::steady_clock::now();
      // Without a starting point there is nothing to list, and listings are kept at least a minute
      // apart however short the request interval is.
      if (next >= 0 && (!lastListing || now - *lastListing >= std::chrono::minutes(1))) {
        lastListing = now;
        TDBSyncJournalInfo info;
        FClient->GetJournalInfo(info, next - 1, -1);
        d.SetConnected(true);
        uint8_t state;
        {
          platform::TLockGuard g(d.FStateLock);
          // The server's end is learnt only when it lists journals after the
          // last one here: a station that is caught up hears of none, and
          // taking "no journal after N" for an end of N + 1 would have it wait
          // for a backup (and its stop action) after every listing.
          const bool listsJournals = info.Count > 0 || info.Broken;
          // The end moves forward only, and not during a base switch, when the listing says
          // nothing about the new start. With 10 downloaded and a listing up to 15, FRemoteEnd
          // becomes 16.
          if (listsJournals && !d.FBaseSwitched && info.LastVersion >= d.FRemoteEnd) {
            d.FRemoteEnd = info.LastVersion + 1;
            if (info.Broken) {
              if (next < d.FLastDownloaded + 1)
                LogMessage(kBadJournalGoneOnServer,
                           FormatText("DBSync: JournalDownloaderThread %s at %lld: can not reload bad file - deleted on server",
                                      alias.c_str(), LL(next)));
              else
                LogMessage(kJournalSequenceBroken,
                           FormatText("DBSync: JournalDownloaderThread %s at %lld: sequence broken in %lld", alias.c_str(),
                                      LL(next), LL(d.FRemoteEnd)));
            }
          }
          // False when next is an older bad journal that could not be fetched again: newer ones
          // are here, but the sequence has a hole.
          const bool caughtUp = next == d.FLastDownloaded + 1;
          // Past the end of the listed journals a newer backup bridges the gap. With
          // FLastDownloaded 50, FRemoteEnd 51 and FLastBackup 60 the counter jumps to 60, and the
          // next pass asks for 61.
          if (d.FRemoteEnd >= 0 && d.FLastDownloaded + 1 >= d.FRemoteEnd && d.FLastBackup > d.FLastDownloaded)
            d.FLastDownloaded = d.FLastBackup;
          state = d.State(false, caughtUp);
        }
        d.TellState(state);
      }
      {
        platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
        if (!singleWasSet) d.FSingleIteration = true;
      }
      d.FWake.notify_all();
      if (d.WaitFor(this, interval * 1000, [&]() NO_THREAD_SAFETY_ANALYSIS { return d.FIteration; })) {
        platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
        // Consumed here, so that one WakeUp shortens one wait.
        d.FIteration = false;
      }
    } catch (const EWebDAVFolderMissing& e) {
      d.NoteMissingFolder(e);
      {
        platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
        // Set without looking at singleWasSet: a caller in WaitSingleIteration should not be held
        // through the long pause that follows.
        d.FSingleIteration = true;
      }
      d.FWake.notify_all();
      if (d.WaitFor(this, d.MissingFolderPauseMs(), [&]() NO_THREAD_SAFETY_ANALYSIS { return d.FIteration; })) {
        platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
        d.FIteration = false;
      }
    } catch (const std::exception& e) {
      // The end of a task also arrives as an exception; it has to pass through and not be handled
      // as a failed transfer.
      RethrowIfTaskTerminate();
      // A transfer ended by the stop is no failure worth a word.
      if (Terminated() || d.Stopped()) break;
      // The error is told before the connection is marked down, so listeners can act on it before
      // this thread goes to sleep.
      d.TellState(static_cast<uint8_t>(d.StateLocked(true, false)));
      // The coded message is written just for the failure that breaks the connection; repeats
      // while disconnected go to the thread's own log below.
      if (d.Connected() && !dynamic_cast<const EWebDAVDefaultURLException*>(&e))
        LogMessage(kJournalThreadFailure, FormatText("JournalDownloaderThread %s at %lld exception %s(%s)", alias.c_str(),
                                                     LL(next), ExceptionClass(e).c_str(), e.what()));
      Log(elFailure, "%s(%s)", {ExceptionClass(e), std::string(e.what())});
      d.SetConnected(false);
      {
        platform::TUniqueLock<platform::TMutex> lk(d.FWaitLock);
        d.FSingleIteration = true;
      }
      d.FWake.notify_all();
      // Up to 15 intervals, 300 s for an interval of 20, cut short when ConfigUpdated or a success
      // of the other thread sets the connection flag.
      if (!d.Stopped()) d.WaitFor(this, interval * 15000, [&]() NO_THREAD_SAFETY_ANALYSIS { return d.FConnected; });
    }
  }
}

void TBackupDownloaderThread::DoJob() {
  TDBSyncDownloader& d = FOwner;
  const std::string& alias = d.FAlias;
  int64_t number = -1;
  while (!Terminated() && !d.Stopped()) {
    Log(elProgress, "Download backups %s called", {alias});
    const int64_t interval = std::max<int32_t>(d.FConf->GetReqInterval(), 1);
    try {
      // Fetches the guid anew on each pass, so a switched base is noticed even when no backup is
      // wanted.
      d.Reconnect(*FClient);
      bool wanted;
      int64_t requested, lastBackup, remoteEnd;
      {
        platform::TLockGuard g(d.FStateLock);
        wanted = DownloaderNeedsBackup(d.State(false, false));
        requested = d.FRequestedBackup;
        lastBackup = d.FLastBackup;
        remoteEnd = d.FRemoteEnd;
      }
      if (wanted || requested > lastBackup) {
        int64_t size = 0;
        FClient->GetLastBackupInfo(number, size);
        d.SetConnected(true);
        if (number > lastBackup) {
          FClient->GetBackupFile(*d.FStorages->GetIncomingBackups(), number);
          d.CheckBaseGuid();
          uint8_t state;
          {
            platform::TLockGuard g(d.FStateLock);
            d.FLastBackup = number;
            // No journal position yet, as after a base switch: the backup becomes the starting
            // point, so backup 120 makes the journal thread ask for 121. With a position already
            // set, the journal thread decides about the jump itself once it reaches the server's
            // end.
            if (d.FLastDownloaded <= 0 && d.FLastDownloaded < number) {
              LogMessage(kDBSyncTransferLogArea,
                         FormatText("TBackupDownloaderThread: first backup %lld downloaded after DB change, start journal loading",
                                    LL(number)));
              d.FLastDownloaded = number;
            }
            state = d.State(false, false);
          }
          d.TellState(state);
        } else if (requested > lastBackup) {
          FClient->RequestNewBackup(requested);
        } else if (wanted) {
          FClient->RequestNewBackup(remoteEnd);
        }
      }
      // The predicate is constant, so this is a plain pause that a stop or shutdown can still end
      // early.
      d.WaitFor(this, interval * 1000, [] { return false; });
    } catch (const EWebDAVFolderMissing& e) {
      d.NoteMissingFolder(e);
      d.WaitFor(this, d.MissingFolderPauseMs(), [] { return false; });
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      if (Terminated() || d.Stopped()) break;
      if (d.Connected())
        LogMessage(kDBSyncTransferLogArea, FormatText("BackupDownloaderThread %s at %lld exception %s (%s)", alias.c_str(),
                                                      LL(number), ExceptionClass(e).c_str(), e.what()));
      Log(elFailure, "%s (%s)", {ExceptionClass(e), std::string(e.what())});
      d.SetConnected(false);
      // Twice the journal thread's pause, 30 intervals; a success of the journal thread ends it
      // early.
      if (!d.Stopped()) d.WaitFor(this, interval * 30000, [&]() NO_THREAD_SAFETY_ANALYSIS { return d.FConnected; });
    }
  }
}

// Returns the last version of the unbroken run, from - 1 when not even the first could be had. It
// stops at the first failure because later journals are of no use without it: from 11 till 15 with
// 13 missing returns 12.
int64_t TDBSyncDownloader::DownloadJournalsTill(int64_t from, int64_t till) {
  int64_t reached = from - 1;
  for (int64_t n = from; n <= till; ++n) {
    LogMessage(kDBSyncTransferLogArea,
               FormatText("TDBSyncDownloader.DownloadBeforeUpdating %s: Try get journal %lld", FAlias.c_str(), LL(n)));
    if (!DownloadJournal(*FClient, false, n, "TDBSyncDownloader")) {
      LogMessage(kDBSyncTransferLogArea, FormatText("TDBSyncDownloader.DownloadBeforeUpdating %s: Try get journal %lld failed",
                                                    FAlias.c_str(), LL(n)));
      break;
    }
    reached = n;
  }
  return reached;
}

void TDBSyncDownloader::DownloadBeforeUpdating(int64_t dbVersion, uint32_t flags, bool& reload) {
  const char* alias = FAlias.c_str();
  auto log = [&](const std::string& text) {
    LogMessage(kDBSyncTransferLogArea, "TDBSyncDownloader.DownloadBeforeUpdating " + FAlias + text);
  };
  try {
    int64_t backup = -1, backupSize = 0;
    const bool auto_ = FConf->GetConfiguredSourceURL() == kDBSyncAutoUplink;
    for (int attempt = 1;; ++attempt) {
      try {
        // Telling the error state gives the listener that resolves the uplink its chance, and the
        // URL is read again right after. If it is still the marker, the throw lands in the retry
        // handler below, so resolving gets the same four attempts as connecting.
        if (auto_ && (attempt > 1 || FConf->GetSourceURL() == kDBSyncAutoUplink)) {
          log(": ReqSourceURL not yet resolved.");
          SetConnected(false);
          TellState(StateLocked(true, false));
          if (FConf->GetSourceURL() == kDBSyncAutoUplink)
            throw ENoConnection(FormatText("TDBSyncDownloader.DownloadBeforeUpdating %s: ReqSourceURL resolving failed.", alias));
        }
        Reconnect(*FClient);
        log(FormatText(": \"%s\" sync with \"%s\", syncOnReload=%d", FConf->GetInputPath().c_str(),
                       FClient->GetDescription().c_str(), (flags & dbuForceReload) ? 1 : 0));
        FClient->GetLastBackupInfo(backup, backupSize);
        break;
      } catch (const EWebDAVFolderMissing&) {
        throw;  // the service answered: asking again changes nothing
      } catch (const std::exception&) {
        RethrowIfTaskTerminate();
        // A stop is no failure to try again.
        if (attempt >= 4 || ThisThreadStopRequested() || Stopped()) throw;
      }
    }
    log(FormatText(": last remote backup version %lld, %lld bytes", LL(backup), LL(backupSize)));
    TIntfPtr<IDBSyncSimpleStorage> journals = FStorages->GetIncomingJournals();
    // The version the local file can reach without the server: a file at 100 with journals 101 to
    // 105 here gives 105. -1 stands for no file.
    const int64_t achievable =
        dbVersion < 0 ? -1 : TJournalStorageTools::GetContinuousJournals(*journals, dbVersion, -1).LastVersion;
    log(FormatText(": local achievable version %lld", LL(achievable)));

    TDBSyncDownloadChoice choice;
    choice.RemoteBackup = backup;
    choice.RemoteBackupSize = backupSize;
    choice.LocalVersion = achievable;
    choice.JournalCountCorrection = FConf->GetReqJournalCountCorrection();
    choice.BackupMultiplier = FConf->GetReqStartLoadBackupMultiplier();
    if (dbVersion < 0 || achievable >= backup) {
      if (dbVersion < 0) {
        log(": no local db file, skip journal checking");
        // Forces the backup: DBSyncBackupReason tests this flag before it compares costs.
        choice.BrokenSequence = true;
      } else if (flags & dbuBackupReplaceAllowed) {
        TDBSyncJournalInfo info;
        FClient->GetJournalInfo(info, backup < 0 ? 0 : backup, -1);
        // The local data is ahead of the server, so the server's journals cannot continue it. The
        // storages are emptied and a backup is forced, which is why the caller must have allowed a
        // replacement.
        if (achievable > info.LastVersion) {
          log(FormatText(": local achievable file version greater remote version, delete tree %s",
                         FConf->GetInputPath().c_str()));
          FStorages->DeleteAll();
          Reconnect(*FClient);
          choice.BrokenSequence = true;
          if (backup < 0) {
            FClient->RequestNewBackup(0);
            // Up to 100 looks, 3 s apart, about five minutes for the server to make its first
            // backup; a stop ends the loop early.
            for (int i = 0; i < 100 && backup < 0 && !Stopped() && !ThisThreadStopRequested(); ++i) {
              WaitFor(nullptr, 3000, [] { return false; });
              FClient->GetLastBackupInfo(backup, backupSize);
            }
            if (backup < 0)
              throw EDBSyncDowloaderError(
                  FormatText("TDBSyncDownloader.DownloadBeforeUpdating %s: Bad server backup version %lld", alias, LL(backup)));
            choice.RemoteBackup = backup;
            choice.RemoteBackupSize = backupSize;
          }
        } else {
          log(": local db file version greater or equal than backup, skip journal checking");
        }
      } else {
        log(" (no backup replace): local db file version greater or equal than backup, skip journal checking");
      }
    } else {
      TDBSyncJournalInfo info;
      // Lists what lies between the local version and the backup: its size is the journals' side
      // of the cost comparison, and a gap in it rules the journals out.
      FClient->GetJournalInfo(info, achievable, backup);
      choice.BrokenSequence = info.Broken;
      choice.JournalBytes = info.TotalSize;
      log(FormatText(": remote journal files from local till remote backup: %d files (%lld bytes) till %lld, IsBrokenSequence=%s",
                     info.Count, LL(info.TotalSize), LL(info.LastVersion), info.Broken ? "True" : "False"));
    }
    TIntfPtr<IDBSyncSimpleStorage> backups = FStorages->GetIncomingBackups();
    choice.BackupNeededButNoneStored =
        DownloaderNeedsBackup(StateLocked(false, false)) && backups && backups->LastTransactionVersionInFileNames() < 0;
    // With no backup on the server no reason counts, and the journals are the way left.
    std::string reason = backup >= 0 ? DBSyncBackupReason(choice) : std::string();

    if (!reason.empty()) {
      log(FormatText(": Downloading backup %lld, reason: %s", LL(backup), reason.c_str()));
      try {
        FClient->GetBackupFile(*backups, backup);
      } catch (const EWebDAVAlreadyExistsException&) {
        if (!backups->CheckIsValid(backup, bfaLog)) {
          backups->DeleteFile(backup);
          FClient->GetBackupFile(*backups, backup);
        }
      }
      platform::TLockGuard g(FStateLock);
      // Journals older than the backup are skipped and later ones are left to the journal thread,
      // which starts at backup + 1. The reload flag tells the caller that a backup was fetched.
      FLastBackup = backup;
      FLastDownloaded = backup;
      reload = true;
    } else {
      int64_t reached = achievable;
      if (backup > achievable) {
        log(FormatText(": Downloading journals till %lld", LL(backup)));
        reached = DownloadJournalsTill(achievable + 1, backup);
      }
      {
        platform::TLockGuard g(FStateLock);
        // The counter does not go below 0, though reached may be -1.
        FLastDownloaded = std::max<int64_t>(reached, 0);
        if (backups) FLastBackup = std::max(FLastBackup, backups->LastTransactionVersionInFileNames());
      }
      TDBSyncJournalInfo info;
      // Asked again from the version now reached, since the first listing ended at the backup and
      // more journals may follow it.
      FClient->GetJournalInfo(info, reached, -1);
      log(FormatText(": remote journal files from local achievable till end: %d files (%lld bytes) till %lld, IsBrokenSequence=%s",
                     info.Count, LL(info.TotalSize), LL(info.LastVersion), info.Broken ? "True" : "False"));
      if (info.LastVersion > reached) {
        log(FormatText(": Downloading journals from %lld to %lld", LL(reached + 1), LL(info.LastVersion)));
        reached = DownloadJournalsTill(reached + 1, info.LastVersion);
        platform::TLockGuard g(FStateLock);
        FLastDownloaded = std::max<int64_t>(reached, 0);
      }
      log(FormatText(": %lld reached, further IsBrokenSequence=%s", LL(reached), info.Broken ? "True" : "False"));
      platform::TLockGuard g(FStateLock);
      // Whatever was reached counts as the end for now, so State reports it as reached: 105 gives
      // 106, and 105 + 1 >= 106. The journal thread moves it on when a listing shows more.
      FRemoteEnd = reached + 1;
    }
    platform::TLockGuard g(FStateLock);
    FInitialUpdateDone = true;
  } catch (const ENoConnection&) {
    throw;
  } catch (const EWebDAVStopped&) {
    throw;
  } catch (const EWebDAVFolderMissing& e) {
    {
      platform::TLockGuard g(FStateLock);
      FInitialUpdateDone = true;
    }
    NoteMissingFolder(e);
    // Without a file there is nothing to start from: the start waits for
    // the service as for one it cannot reach. With one it goes on with it.
    if (dbVersion < 0) throw ENoConnection(e.Message());
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    {
      platform::TLockGuard g(FStateLock);
      FInitialUpdateDone = true;
    }
    LogMessage(kDownloadBeforeUpdatingFailure, FormatText("TDBSyncDownloader.DownloadBeforeUpdating %s exception %s(%s)", alias,
                                                          ExceptionClass(e).c_str(), e.what()));
    // Without this flag the failure ends in the log, and the caller goes on with the local file it
    // has.
    if (flags & dbuRaiseErrors) throw;
  }
}

}  // namespace

// Returns the reason to load the backup, or an empty string for the journals. A gap decides at
// once; otherwise the costs are compared, with each missing version charged JournalCountCorrection
// on top of the bytes. Backup 1000 against local 400, correction 1000 and 500000 bytes of journals
// cost 1100000; a backup of 2000000 bytes at multiplier 50 costs 1000000 and wins. Equal costs
// favour the journals.
std::string DBSyncBackupReason(const TDBSyncDownloadChoice& c) {
  if (c.BrokenSequence) return "broken journal sequence";
  if (c.RemoteBackup >= 0 && c.RemoteBackup > c.LocalVersion) {
    const double journalCost =
        static_cast<double>(c.RemoteBackup - c.LocalVersion) * c.JournalCountCorrection + static_cast<double>(c.JournalBytes);
    const double backupCost = static_cast<double>(c.RemoteBackupSize) * c.BackupMultiplier / 100.0;
    if (journalCost > backupCost)
      return FormatText("remote backup version %lld > local %lld and download and apply journal cost %10f > download backup cost %10f",
                        LL(c.RemoteBackup), LL(c.LocalVersion), journalCost, backupCost);
  }
  if (c.BackupNeededButNoneStored) return "no backups in storages";
  return {};
}

TIntfPtr<IDBSyncDownloader> CreateDBSyncDownloader(const TIntfPtr<IDBSyncDownloadConf>& conf, const std::string& alias,
                                                   const TIntfPtr<IDBSyncStorages>& storages,
                                                   const TIntfPtr<IDBSyncRemoteFilesClient>& client,
                                                   const std::string& baseGuid,
                                                   const TIntfPtr<IDBSyncOnDownloadStop>& updater) {
  auto* d = new TDBSyncDownloader(conf, alias, storages, client, baseGuid);
  // Takes a reference at once, before the object is handed to conf as its other interface.
  TIntfPtr<IDBSyncDownloader> result(d);
  conf->AddUpdateProcessor(TIntfPtr<IDBSyncConfigUpdateProcessor>(d));
  // The updater reacts to the error state by resolving the uplink's address, so with a fixed URL
  // it is not registered.
  if (updater && conf->GetConfiguredSourceURL() == kDBSyncAutoUplink) d->AddOnDownloadStop(updater);
  return result;
}

}  // namespace qv
