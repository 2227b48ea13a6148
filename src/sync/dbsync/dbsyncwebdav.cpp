#include "sync/dbsync/dbsyncwebdav.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <atomic>
#include <climits>
#include <exception>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/log/sysnotify.h"
#include "base/object/classes.h"
#include "base/object/intfobj.h"
#include "base/object/scopeexit.h"
#include "base/object/streams.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/checksum.h"
#include "base/text/makeguid.h"
#include "base/text/xmldepth.h"
#include "base/unpack/unpack.h"
#include "httpclient/httpclient.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncfiles.h"

namespace qv {

QV_CLASS_IMPL(EWebDAVClientException)
QV_CLASS_IMPL(EWebDAVAlreadyExistsException)
QV_CLASS_IMPL(EWebDAVDefaultURLException)
QV_CLASS_IMPL(EWebDAVSocketError)
QV_CLASS_IMPL(EWebDAVStopped)
QV_CLASS_IMPL(EWebDAVProtocolException)
QV_CLASS_IMPL(EWebDAVFolderMissing)

namespace {

constexpr const char* kReqIdHeader = "X-DBSYNC-REQ-ID";
constexpr const char* kSwitchToReserver = "qv7.app.switch.to.reserver";
constexpr const char* kCABundle = "ca-bundle.crt";

// Where the body of a GET goes: bytes land at the offset they belong to.
class TDavTarget {
 public:
  virtual ~TDavTarget() = default;
  virtual int64_t Size() = 0;
  virtual void WriteAt(int64_t offset, std::string_view bytes) = 0;
};

class TDavStringTarget : public TDavTarget {
 public:
  int64_t Size() override { return static_cast<int64_t>(Bytes.size()); }
  void WriteAt(int64_t offset, std::string_view bytes) override {
    const size_t at = static_cast<size_t>(offset);
    if (Bytes.size() < at + bytes.size()) Bytes.resize(at + bytes.size());
    Bytes.replace(at, bytes.size(), bytes);
  }
  std::string Bytes;
};

// The file a download lands in. Bytes are gathered into blocks of
// kWriteBlock and, once a file runs past one block, written by a thread of
// the target's own while the next block is still coming in: the copy into
// the page cache then overlaps the receipt and decryption of the next bytes
// and the round trip of the next range instead of following them. Two
// blocks are kept for the whole file, so a range costs no allocation.
class TDavFileTarget : public TDavTarget {
 public:
  static constexpr size_t kWriteBlock = size_t(1) << 20;

  // Opens path for writing; truncate starts it anew, else its bytes stay.
  TDavFileTarget(const std::string& path, bool truncate) : FPath(path) {
    FHandle = platform::OpenFile(path, platform::ofReadWrite | platform::ofCreate | (truncate ? platform::ofTruncate : 0u),
                                 0644);
    if (FHandle < 0)
      throw EWebDAVClientException(FormatText("Cannot open file \"%s\", error %d", path.c_str(), errno));
  }
  ~TDavFileTarget() override {
    // A failed transfer is already on its way out; the bytes that came
    // before it are still written, for the next attempt to resume after.
    StopWriter();
    if (!FBlock.empty() && FWriteError == 0) WriteOut(FBlockAt, FBlock);
    if (FHandle >= 0) platform::CloseFile(FHandle);
  }
  // Writes out what is gathered and waits for it; a failed write raises.
  void Flush() {
    HandOff(false);
    if (FWriter.joinable()) {
      platform::TUniqueLock l(FLock);
      while (FQueued) FCond.wait(l);
    }
    ThrowIfWriteFailed();
  }
  int64_t Size() override {
    platform::TFileInfo info;
    if (!platform::FileInfo(FHandle, info))
      throw EWebDAVClientException(FormatText("Cannot read file \"%s\", error %d", FPath.c_str(), errno));
    // Bytes taken but not yet written count as well.
    return std::max(info.Size, FEnd);
  }
  void WriteAt(int64_t offset, std::string_view bytes) override {
    if (FCrcInOrder) {
      // Bytes a broken transfer left before the resumed range count as well.
      if (offset > FCrcEnd) {
        Flush();
        FoldFromDisk(offset);
      }
      if (offset == FCrcEnd) {
        FCrc = CRC32C(bytes, FCrc);
        FCrcEnd += static_cast<int64_t>(bytes.size());
      } else {
        FCrcInOrder = false;
      }
    }
    if (!FBlock.empty() && offset != FBlockAt + static_cast<int64_t>(FBlock.size())) HandOff(false);
    while (!bytes.empty()) {
      if (FBlock.empty()) {
        FBlockAt = offset;
        if (FBlock.capacity() < kWriteBlock) FBlock.reserve(kWriteBlock);
      }
      const size_t take = std::min(bytes.size(), kWriteBlock - FBlock.size());
      FBlock.append(bytes.data(), take);
      bytes.remove_prefix(take);
      offset += static_cast<int64_t>(take);
      FEnd = std::max(FEnd, offset);
      if (FBlock.size() == kWriteBlock) HandOff(true);
    }
  }
  // The CRC-32C of the whole file as it stands: kept up while the bytes were
  // written in order, so the file is read only where it was not written
  // here (what an earlier attempt left), or wholly when the writes went back.
  uint32_t ContentCRC() {
    Flush();
    const int64_t size = Size();
    if (!FCrcInOrder || FCrcEnd > size) {
      FCrc = 0;
      FCrcEnd = 0;
      FCrcInOrder = true;
    }
    FoldFromDisk(size);
    return FCrc;
  }

 private:
  // Passes the gathered block on: to the writer thread, which a full block
  // starts, else straight to the file (a file of one block or less never
  // starts a thread).
  void HandOff(bool full) {
    if (FBlock.empty()) return;
    ThrowIfWriteFailed();
    if (full && !FWriter.joinable() && !FWriterRefused) {
      try {
        FWriter = std::thread([this] { WriterLoop(); });
      } catch (const std::system_error&) {
        FWriterRefused = true;  // no thread to be had: the writes stay in this one
      }
    }
    if (!FWriter.joinable()) {
      WriteOut(FBlockAt, FBlock);
      ThrowIfWriteFailed();
      FBlock.clear();
      return;
    }
    {
      platform::TUniqueLock l(FLock);
      while (FQueued) FCond.wait(l);
      if (FWriteError == 0) {
        // The writer owns FQueuedBlock while FQueued is set.
        FQueuedBlock.swap(FBlock);
        FQueuedAt = FBlockAt;
        FQueued = true;
        FCond.notify_all();
      }
    }
    FBlock.clear();
    ThrowIfWriteFailed();
  }

  void WriterLoop() {
    platform::TUniqueLock l(FLock);
    for (;;) {
      while (!FQueued && !FStop) FCond.wait(l);
      if (!FQueued) return;
      l.unlock();
      WriteOut(FQueuedAt, FQueuedBlock);
      l.lock();
      FQueued = false;
      FCond.notify_all();
    }
  }

  void StopWriter() {
    if (!FWriter.joinable()) return;
    {
      platform::TLockGuard g(FLock);
      FStop = true;
      FCond.notify_all();
    }
    FWriter.join();
  }

  // Writes bytes at offset; a failure is kept in FWriteError (errno).
  void WriteOut(int64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
      const int64_t n = platform::WriteFileAt(FHandle, offset, bytes.data(), bytes.size());
      if (n <= 0) {
        FWriteError.store(errno != 0 ? errno : EIO);
        return;
      }
      offset += n;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void ThrowIfWriteFailed() const {
    if (const int e = FWriteError.load(); e != 0)
      throw EWebDAVClientException(FormatText("Cannot write file \"%s\", error %d", FPath.c_str(), e));
  }

  void FoldFromDisk(int64_t to) {
    if (to <= FCrcEnd) return;
    std::string block(std::min<int64_t>(to - FCrcEnd, 1 << 20), '\0');
    while (FCrcEnd < to) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(to - FCrcEnd, static_cast<int64_t>(block.size())));
      const int64_t n = platform::ReadFileAt(FHandle, FCrcEnd, block.data(), want);
      if (n <= 0) throw EWebDAVClientException(FormatText("Cannot read file \"%s\", error %d", FPath.c_str(), errno));
      FCrc = CRC32C(std::string_view(block.data(), static_cast<size_t>(n)), FCrc);
      FCrcEnd += n;
    }
  }

  std::string FPath;
  int FHandle = -1;
  // The CRC-32C of the file's bytes before FCrcEnd, while every write
  // continued where the last one ended.
  uint32_t FCrc = 0;
  int64_t FCrcEnd = 0;
  bool FCrcInOrder = true;
  // The end of the furthest byte taken.
  int64_t FEnd = 0;
  // The block being gathered, for offset FBlockAt.
  std::string FBlock;
  int64_t FBlockAt = 0;
  // The block handed to the writer thread: its bytes belong to the writer
  // while FQueued is set, to the gathering side otherwise.
  std::string FQueuedBlock;
  int64_t FQueuedAt = 0;
  platform::TMutex FLock;
  platform::TCondVar FCond;
  bool FQueued GUARDED_BY(FLock) = false;
  bool FStop GUARDED_BY(FLock) = false;
  std::atomic<int> FWriteError{0};
  bool FWriterRefused = false;
  std::thread FWriter;
};

// Registers the transfer failures whose stack says nothing, once.
void RegisterQuietTransferFailures() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"EWebDAVProtocolException", "EWebDAVFolderMissing", "EWebDAVSocketError",
                             "EWebDAVDefaultURLException"})
      AddIgnoreStackDelphiExceptionClassName(name);
  });
}

std::string WithSlash(std::string url) {
  if (url.empty() || url.back() != '/') url += '/';
  return url;
}

bool Is2xx(int32_t status) { return status >= 200 && status < 300; }

// The HTTP object of one client: every request timed and logged, a GET
// without range split into ranged chunks.
class TqvWebDav {
 public:
  std::string User;
  platform::TSecret Password;
  std::string From;
  std::vector<std::string> CustomHeaders;
  // The Range header of the next request ("" for none) and further headers.
  std::string Range;
  std::vector<std::pair<std::string, std::string>> Headers;
  // Sees every answer (the HEAD and each chunk) before it is taken.
  std::function<void(const THttpResponse&)> OnAnswer;
  // The most the next request's body may bring (0: no bound) and what it
  // is, for the message.
  int64_t BodyLimit = 0;
  std::string BodyKind;

  // Runs method on url; a GET body goes into target. Answers the status; an
  // answer outside 2xx and tolerated raises EWebDAVProtocolException, no
  // answer EWebDAVSocketError. body gets a body not sent to a target.
  int32_t DoRequest(const std::string& method, const std::string& url, TDavTarget* target,
                    const std::vector<int32_t>& tolerated, std::string* body = nullptr) {
    const uint32_t start = platform::GetTickCount();
    try {
      int32_t status;
      if (method == "GET" && Range.empty() && target)
        status = ChunkedDownload(url, *target, tolerated);
      else
        status = Perform(method, url, Range, target, 0, tolerated, body, BodyLimit);
      LogMessage(kDBSyncTransferLogArea,
                 FormatText("TqvWebDav.DoRequest(%s, \"%s\") = %d, size=%lld took %u ms", method.c_str(), url.c_str(),
                            status, static_cast<long long>(target ? target->Size() : 0),
                            platform::GetTickCount() - start));
      return status;
    } catch (Exception& e) {
      LogMessage(kDBSyncTransferLogArea,
                 FormatText("TqvWebDav.DoRequest(%s, \"%s\") exception %s took %u ms", method.c_str(), url.c_str(),
                            e.Message().c_str(), platform::GetTickCount() - start));
      e.SetMessage(e.Message() + " - on URL " + url);
      throw;
    }
  }

 private:
  [[noreturn]] void RaiseTooLarge(int64_t limit) const {
    throw EWebDAVClientException(FormatText("The %s is larger than the limit of %lld bytes",
                                            BodyKind.empty() ? "answer" : BodyKind.c_str(), static_cast<long long>(limit)));
  }

  // maxBody: the most the answer's body may bring (0: no bound).
  int32_t Perform(const std::string& method, const std::string& url, const std::string& range, TDavTarget* target,
                  int64_t offset, const std::vector<int32_t>& tolerated, std::string* body, int64_t maxBody) {
    THttpRequest req;
    req.Method = method;
    req.Url = url;
    req.ConnectTimeoutMs = kWebDAVTimeoutMs;
    req.ReadTimeoutMs = kWebDAVTimeoutMs;
    req.RedirectMaximum = 0;
    req.AllowCookies = 0;
    req.AlwaysVerifyTLS = true;
    // A stop of the thread ends the transfer, a dripping server the read time-out.
    req.Cancelled = [] { return ThisThreadStopRequested(); };
    req.MinBytesPerSecond = kWebDAVMinBytesPerSecond;
    req.MaxErrorBodyBytes = kWebDAVErrorBodyKeep;
    // The header lines come on top of the body.
    constexpr int64_t kHeaderAllowance = 64 << 10;
    if (maxBody > 0) req.MaxAnswerBytes = maxBody + kHeaderAllowance;
    req.CAFile = SuiteCABundle();
    if (!User.empty()) {
      req.UserName = User;
      req.Password = std::string(Password.Reveal());
    }
    if (!From.empty()) req.Headers.emplace_back("From", From);
    for (auto& field : CustomHeaderFields(CustomHeaders)) req.Headers.push_back(std::move(field));
    for (const auto& h : Headers) req.Headers.push_back(h);
    if (!range.empty()) req.Headers.emplace_back("Range", "bytes=" + range);
    int64_t at = offset;
    // A failure of the target must not unwind through the HTTP library's
    // frames: it ends the transfer there and is raised again here.
    std::exception_ptr sinkFailure;
    if (target)
      req.BodySink = [&](std::string_view piece) {
        try {
          // The bytes beyond the bound never reach the target.
          if (maxBody > 0 && at - offset + static_cast<int64_t>(piece.size()) > maxBody) RaiseTooLarge(maxBody);
          target->WriteAt(at, piece);
        } catch (...) {  // catch-all: no throw
          sinkFailure = std::current_exception();
          return false;
        }
        at += static_cast<int64_t>(piece.size());
        return true;
      };
    THttpResponse r = FSession.Perform(req);
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    if (r.Cancelled) throw EWebDAVStopped("The transfer was stopped");
    if (r.AnswerTooLarge || (maxBody > 0 && at - offset > maxBody)) RaiseTooLarge(maxBody);
    if (r.Outcome == 2) throw EWebDAVSocketError(r.Error);
    if (OnAnswer) OnAnswer(r);
    if (!Is2xx(r.Status) && std::find(tolerated.begin(), tolerated.end(), r.Status) == tolerated.end())
      throw EWebDAVProtocolException(r.Error, r.Status, r.Body);
    if (body) *body = std::move(r.Body);
    LastHeaders = std::move(r.Headers);
    return r.Status;
  }

  int64_t ContentLength() const {
    for (const auto& [name, value] : LastHeaders)
      if (SameText(name, "Content-Length")) {
        int64_t n = -1;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && end == value.data() + value.size()) return n;
      }
    return -1;
  }

  int32_t ChunkedDownload(const std::string& url, TDavTarget& target, const std::vector<int32_t>& tolerated) {
    int32_t status = Perform("HEAD", url, "", nullptr, 0, tolerated, nullptr, 0);
    if (!Is2xx(status)) return status;
    const int64_t length = ContentLength();
    // A server that names no length cannot be read in ranges.
    if (length < 0) throw EWebDAVClientException("bad file length for " + url);
    if (length == 0) throw EWebDAVDefaultURLException("WebDAV: Attempt to transfer empty file from " + url);
    if (BodyLimit > 0 && length > BodyLimit) RaiseTooLarge(BodyLimit);
    int64_t position = target.Size();
    // The tail of a broken transfer is fetched again: it may be cut short.
    if (position > kWebDAVResumeOverlap && position < length) position -= kWebDAVResumeOverlap;
    while (position < length) {
      const int64_t end = position + kWebDAVChunkSize - 1;
      const std::string range = end < length - 1 ? FormatText("%lld-%lld", static_cast<long long>(position),
                                                              static_cast<long long>(end))
                                                 : FormatText("%lld-", static_cast<long long>(position));
      // A range brings no more than asked for, and the file no more than its length.
      status = Perform("GET", url, range, &target, position, {}, nullptr, std::min(end, length - 1) - position + 1);
      const int64_t reached = target.Size();
      // An answer that brought nothing new would be asked for again forever.
      if (reached <= position)
        throw EWebDAVClientException(FormatText("WebDAV: no data in range %s of ", range.c_str()) + url);
      position = reached;
    }
    return status;
  }

  std::vector<std::pair<std::string, std::string>> LastHeaders;
  // The ranges of a file go over one connection.
  THttpConnection FSession;
};

// Keeps the cash server's name, which a switch to the reserve server changes.
struct TServerNameBox {
  platform::TMutex Lock;
  std::string Name GUARDED_BY(Lock);
  std::string Get() {
    platform::TLockGuard g(Lock);
    return Name;
  }
  void Set(std::string name) {
    platform::TLockGuard g(Lock);
    Name = std::move(name);
  }
};

class TReserveSwitchListener : public TInterfacedObject, public ISysNotificationListener {
 public:
  explicit TReserveSwitchListener(std::shared_ptr<TServerNameBox> box) : FBox(std::move(box)) {}
  void OnNotify(uint8_t kind, const std::string& routingKey, const std::string& text, IInterface*) override {
    if (kind == nkReplication && routingKey == kSwitchToReserver) FBox->Set(text);
  }
  std::string GetName() override { return "TDBSyncWebDAVClient"; }

 private:
  std::shared_ptr<TServerNameBox> FBox;
};

class TDBSyncWebDAVClient : public TInterfacedObject, public IDBSyncRemoteFilesClient {
 public:
  struct TSetup {
    std::string BaseURL;
    std::string AliasDir;
    std::string ServerName;
    std::string User;
    platform::TSecret Password;
    std::string From;
    bool UseOldSSL = false;
    TIntfPtr<IDBSyncClientAuth> Auth;
    std::vector<std::string> CustomHeaders;
  };

  explicit TDBSyncWebDAVClient(TSetup setup)
      : FSetup(std::move(setup)), FServerName(std::make_shared<TServerNameBox>()) {
    FBaseURL = FSetup.BaseURL;
    FCurrentPassword = FSetup.Password;
    FServerName->Set(FSetup.ServerName);
    FTempFolder = FSetup.AliasDir.empty() ? std::string() : FSetup.AliasDir + "Temp/";
    if (!FTempFolder.empty()) FTempStorage = new tFiles(FTempFolder, dsfCRCFiles, ".dat");
    FListenerIndex = TSysNotification::AddListener(
        ISysNotificationListenerPtr(new TReserveSwitchListener(FServerName)));
  }
  ~TDBSyncWebDAVClient() override { TSysNotification::RemoveListener(FListenerIndex); }

  void GetLastBackupInfo(int64_t& n, int64_t& size) override {
    n = -1;
    size = 0;
    for (const TWebDAVEntry& e : GetDirectoryXML(TBackupDirectoryTools::BackupsDirName())) {
      if (e.Kind != TWebDAVEntry::wkFile) continue;
      const int64_t v = TBackupDirectoryTools::BackupFileNameToVersion(e.Name);
      if (v > n) {
        n = v;
        size = e.Size;
      }
    }
  }

  void GetJournalInfo(TDBSyncJournalInfo& info, int64_t current, int64_t target) override {
    const std::string journal = TJournalDirectoryTools::JournalDirName();
    const std::string fromDir = TJournalDirectoryTools::SubDirName(current);
    const std::string toDir = target >= 0 ? TJournalDirectoryTools::SubDirName(target) : std::string();
    std::vector<std::string> folders;
    for (const TWebDAVEntry& e : GetDirectoryXML(journal)) {
      if (e.Kind != TWebDAVEntry::wkFolder || e.Name < fromDir) continue;
      if (TJournalDirectoryTools::SubDirNameToVersion(e.Name) < 0) continue;
      if (target >= 0 && e.Name > toDir) continue;
      folders.push_back(e.Name);
    }
    std::sort(folders.begin(), folders.end());
    info = TDBSyncJournalInfo{};
    info.FirstVersion = current + 1;
    int64_t next = current + 1;
    const std::string base = GetBaseURL();
    for (const std::string& folder : folders) {
      if (folder > TJournalDirectoryTools::SubDirName(next)) {
        LogMessage(kLogAreaGeneral,
                   FormatText("TDBSyncWebDAVClient.GetJournalInfo(%s) no directory for version %lld, but exists greater %s",
                              base.c_str(), static_cast<long long>(next), folder.c_str()));
        info.Broken = true;
        break;
      }
      std::vector<std::pair<int64_t, int64_t>> files;  // number, size
      for (const TWebDAVEntry& e : GetDirectoryXML(journal + "/" + folder)) {
        if (e.Kind != TWebDAVEntry::wkFile) continue;
        const int64_t v = TJournalDirectoryTools::JournalFileNameToVersion(e.Name);
        if (v <= current || (target >= 0 && v > target)) continue;
        files.emplace_back(v, e.Size);
      }
      std::sort(files.begin(), files.end());
      for (const auto& [v, size] : files) {
        if (v != next) {
          LogMessage(kLogAreaGeneral,
                     FormatText("TDBSyncWebDAVClient.GetJournalInfo(%s) no journal file %lld and greater %lld exists",
                                base.c_str(), static_cast<long long>(next), static_cast<long long>(v)));
          info.Broken = true;
          break;
        }
        ++info.Count;
        info.TotalSize += size;
        ++next;
      }
      if (info.Broken) break;
    }
    info.LastVersion = next - 1;
    if (target >= 0 && info.LastVersion < target) {
      LogMessage(kLogAreaGeneral,
                 FormatText("TDBSyncWebDAVClient.GetJournalInfo(%s) Last journal version %lld less than target version %lld",
                            base.c_str(), static_cast<long long>(info.LastVersion), static_cast<long long>(target)));
      info.Broken = true;
    }
  }

  void GetBackupFile(IDBSyncSimpleStorage& target, int64_t n) override {
    if (n < 0)
      throw EWebDAVClientException(
          FormatText("TDBSyncWebDAVClient.GetBackupFile: Illegal backup number %lld", static_cast<long long>(n)));
    if (target.FileExists(n))
      throw EWebDAVAlreadyExistsException(FormatText("TDBSyncWebDAVClient.GetBackupFile: File %s already exists",
                                                     target.GenerateExternalFileName(n).c_str()));
    if (!FTempStorage) throw EWebDAVClientException("TDBSyncWebDAVClient.GetBackupFile: no alias folder");
    RefreshToken();
    CheckConnection();
    const std::string url = GetBaseURL() + TBackupDirectoryTools::BackupsDirName() + "/" +
                            TBackupDirectoryTools::BackupFileName(n);
    try {
      ForceDirectories(FTempFolder);
      const std::string local = FTempStorage->GenerateExternalFileName(n);
      bool hasCrc = false;
      uint32_t crc = 0, written = 0;
      {
        TDavFileTarget file(local, false);
        RequestWithIdCheck(url, "", &file, {}, hasCrc, crc, kWebDAVBackupLimit, "backup");
        written = file.ContentCRC();
      }
      if (hasCrc) {
        FTempStorage->PutFile(nullptr, crc, n);
        // The check on the move compares the digest with the bytes' own
        // CRC, taken as they came in rather than by reading 64 MiB back.
        FTempStorage->NoteContentCRC(n, written);
      } else {
        // A side file of an earlier attempt must not vouch for these bytes.
        platform::RemoveFile(ChangeFileExt(local, ".crc"));
        // The storage's check below then refuses the file as "Bad CRC", which
        // reads like a damaged transfer: the log says what was really missing.
        LogMessage(kDBSyncTransferLogArea,
                   FormatText("TDBSyncWebDAVClient.GetBackupFile(%s): no CRC (\"Digest\" header) in the answer, "
                              "the backup can not be checked and is refused",
                              url.c_str()));
      }
      target.MoveFrom(*FTempStorage, n);
    } catch (Exception& e) {
      const int32_t count = ++FErrorCount;
      LogMessage(kDBSyncTransferLogArea, FormatText("TDBSyncWebDAVClient.GetBackupFile(%s) exception %s, errorCount=%d",
                                                    url.c_str(), e.Message().c_str(), count));
      throw;
    }
  }

  bool GetJournalFile(IDBSyncSimpleStorage& target, int64_t n) override {
    const std::string name = FormatText("%.19lld", static_cast<long long>(n)) + ".dat";
    RefreshToken();
    CheckConnection();
    const std::string url = GetBaseURL() + TJournalDirectoryTools::JournalDirName() + "/" +
                            TJournalDirectoryTools::SubDirName(n) + "/" + name;
    const std::string tmpName = FTempFolder.empty() ? std::string() : ChangeFileExt(ExcludeSlash(FTempFolder), ".tmp");
    bool usedTmp = false;
    TScopeExit dropTmp([&] {
      if (usedTmp) platform::RemoveFile(tmpName);
    });
    try {
      bool hasCrc = false;
      uint32_t crc = 0;
      TDavStringTarget memory;
      const int64_t limit = static_cast<int64_t>(std::min<uint64_t>(UnpackLimit(), INT64_MAX));
      const int32_t status = RequestWithIdCheck(url, "0-", &memory, {404, 507}, hasCrc, crc, limit, "journal");
      if (status == 404) {
        if (!FListed) GetDirectoryXML(TJournalDirectoryTools::JournalDirName());
        return false;
      }
      std::unique_ptr<TStream> stream;
      if (status == 507) {
        // Too large for one answer: fetched in ranges into a file.
        if (tmpName.empty()) throw EWebDAVClientException("TDBSyncWebDAVClient.GetJournalFile: no alias folder");
        ForceDirectories(ExtractFilePath(tmpName));
        usedTmp = true;
        {
          TDavFileTarget file(tmpName, true);
          RequestWithIdCheck(url, "", &file, {}, hasCrc, crc, limit, "journal");
          file.Flush();
        }
        stream = std::make_unique<TFileStream>(tmpName, fmOpenRead, TFileLinks::PlainFiles);
      } else {
        stream = std::make_unique<TReadOnlyMemoryStream>(std::string_view(memory.Bytes));
      }
      if (stream->Size() == 0)
        throw EWebDAVClientException(
            FormatText("TDBSyncWebDAVClient.GetJournalFile: Empty journal file (%s) received", url.c_str()));
      stream->SetPosition(0);
      if (hasCrc)
        target.PutFile(stream.get(), crc, n);
      else
        target.PutFile(stream.get(), n);
      return true;
    } catch (Exception&) {
      ++FErrorCount;
      throw;
    }
  }

  void Reconnect() override {
    platform::TLockGuard g(FRequestLock);
    ReconnectLocked();
  }

  void GetFilterFile() override { GetFixedFile("filter.dat"); }
  void GetGuidFile() override { GetFixedFile("guid.txt"); }

  std::string GetDescription() override { return "WebDAVClient " + GetBaseURL(); }

  void SetURL(const std::string& url) override {
    platform::TLockGuard g(FURLLock);
    FBaseURL = WithSlash(url);
  }

  void RequestNewBackup(int64_t transactionId) override {
    std::string url = GetBaseURL();
    const size_t at = url.find("/dbsyncSrv/");
    if (at != std::string::npos) url.replace(at, 11, "/dbsapi/");
    url += FormatText("makebackup.xml?tranid=%lld", static_cast<long long>(transactionId));
    TqvWebDav plain;
    Prepare(plain, FSetup.Password);
    plain.BodyLimit = kWebDAVSmallFileLimit;
    const int32_t status = plain.DoRequest("GET", url, nullptr, {500});
    LogMessage(kDBSyncTransferLogArea, FormatText("TDBSyncWebDAVClient.RequestNewBackup(\"%s\") = %d", url.c_str(), status));
  }

  TIntfPtr<IDBSyncRemoteFilesClient> Clone() override {
    TSetup setup = FSetup;
    setup.BaseURL = GetBaseURL();
    setup.ServerName = FServerName->Get();
    return TIntfPtr<IDBSyncRemoteFilesClient>(new TDBSyncWebDAVClient(std::move(setup)));
  }

 private:
  static std::string ExcludeSlash(std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }

  std::string GetBaseURL() {
    platform::TLockGuard g(FURLLock);
    return FBaseURL;
  }

  void Prepare(TqvWebDav& dav, const platform::TSecret& password) {
    if (!FTempFolder.empty()) ForceDirectories(FTempFolder);
    dav.From = FSetup.From;
    dav.User = FSetup.User;
    dav.Password = password;
    dav.CustomHeaders = FSetup.CustomHeaders;
  }

  void ReconnectLocked() REQUIRES(FRequestLock) {
    FDav = std::make_unique<TqvWebDav>();
    Prepare(*FDav, FCurrentPassword);
    if (FTempStorage) FTempStorage->ResetDirectoryCache();
    FErrorCount = 0;
  }

  void RefreshToken() {
    const std::string url = GetBaseURL();
    if (url == kDBSyncAutoUplink || !FSetup.Auth) return;
    platform::TLockGuard g(FRequestLock);
    if (FSetup.Auth->GetToken(url, FServerName->Get(), FCurrentPassword) && FDav) FDav->Password = FCurrentPassword;
  }

  void CheckConnection() {
    if (GetBaseURL() == kDBSyncAutoUplink) throw EWebDAVDefaultURLException("WebDAV URL was not resolved");
    platform::TLockGuard g(FRequestLock);
    if (FErrorCount > 2 || !FDav) ReconnectLocked();
  }

  // One download with its id checked; answers the status and the CRC the
  // server gave for the file.
  int32_t RequestWithIdCheck(const std::string& url, const std::string& range, TDavTarget* target,
                             const std::vector<int32_t>& tolerated, bool& hasCrc, uint32_t& crc, int64_t limit,
                             const char* kind) {
    platform::TLockGuard g(FRequestLock);
    if (!FDav) ReconnectLocked();
    const std::string id = TMakeGUID::NewGUIDString();
    hasCrc = false;
    FDav->Range = range;
    FDav->Headers = {{kReqIdHeader, id}};
    FDav->BodyLimit = limit;
    FDav->BodyKind = kind;
    FDav->OnAnswer = [&](const THttpResponse& r) {
      for (const std::string& v : ResponseHeaderValues(r, kReqIdHeader))
        if (v != id) throw EWebDAVClientException("Different request id values");
      uint32_t c = 0;
      if (DigestCRC32C(ResponseHeaderValues(r, "Digest"), c)) {
        hasCrc = true;
        crc = c;
      }
    };
    TqvWebDav* dav = FDav.get();
    TScopeExit clear([dav] {
      dav->OnAnswer = nullptr;
      dav->Headers.clear();
      dav->Range.clear();
      dav->BodyLimit = 0;
      dav->BodyKind.clear();
    });
    return dav->DoRequest("GET", url, target, tolerated);
  }

  std::vector<TWebDAVEntry> GetDirectoryXML(const std::string& path) {
    RefreshToken();
    CheckConnection();
    const std::string url = GetBaseURL() + WithSlash(path);
    std::string answer;
    try {
      platform::TLockGuard g(FRequestLock);
      if (!FDav) ReconnectLocked();
      FDav->Range.clear();
      FDav->Headers = {{"Depth", "1"}};
      FDav->BodyLimit = kWebDAVListingLimit;
      FDav->BodyKind = "listing";
      TqvWebDav* dav = FDav.get();
      TScopeExit clear([dav] {
        dav->Headers.clear();
        dav->BodyLimit = 0;
        dav->BodyKind.clear();
      });
      FDav->DoRequest("PROPFIND", url, nullptr, {}, &answer);
    } catch (EWebDAVProtocolException& e) {
      if (e.ErrorCode() == 404)
        throw EWebDAVFolderMissing(
            FormatText("TDBSyncWebDAVClient.GetDirectoryXML: the service has no folder %s", url.c_str()), url,
            e.ErrorMessage());
      ++FErrorCount;
      std::string text = FormatText("TDBSyncWebDAVClient.GetDirectoryXML: %s(%s)", e.ClassName().c_str(),
                                    e.Message().c_str());
      if (!e.ErrorMessage().empty()) text += "\r\nErrorMessage: " + e.ErrorMessage();
      e.SetMessage(text);
      throw;
    } catch (Exception& e) {
      e.SetMessage(FormatText("TDBSyncWebDAVClient.GetDirectoryXML: %s(%s)", e.ClassName().c_str(),
                              e.Message().c_str()));
      throw;
    }
    std::vector<TWebDAVEntry> entries;
    std::string error;
    if (!ParseWebDAVListing(answer, entries, error)) {
      ++FErrorCount;
      const std::string saved = FSetup.AliasDir + "GetDirectoryXML.txt";
      if (!FSetup.AliasDir.empty()) {
        ForceDirectories(FSetup.AliasDir);
        TBackupStorageTools::WriteTextFile(saved, answer.substr(0, kWebDAVBadAnswerKeep));
      }
      throw EWebDAVClientException(FormatText("TDBSyncWebDAVClient.GetDirectoryXML: %s(%s)\r\nSee %s",
                                              "EXmlParseError", error.c_str(), saved.c_str()));
    }
    FListed = true;
    return entries;
  }

  void GetFixedFile(const std::string& name) {
    if (FSetup.AliasDir.empty()) return;
    const std::string url = GetBaseURL() + name;
    const std::string path = FSetup.AliasDir + name;
    const std::string tmp = ChangeFileExt(path, ".tmp");
    try {
      RefreshToken();
      CheckConnection();
      ForceDirectories(FSetup.AliasDir);
      bool hasCrc = false;
      uint32_t crc = 0;
      {
        TDavFileTarget file(tmp, true);
        RequestWithIdCheck(url, "0-", &file, {}, hasCrc, crc, kWebDAVSmallFileLimit, name.c_str());
        file.Flush();
      }
      platform::RemoveFile(path);
      if (!platform::RenamePath(tmp, path))
        throw EWebDAVClientException(FormatText("Cannot rename \"%s\", error %d", tmp.c_str(), errno));
    } catch (Exception& e) {
      const int32_t count = ++FErrorCount;
      LogMessage(kDBSyncTransferLogArea, FormatText("TDBSyncWebDAVClient.GetFixedFile(%s) exception %s, errorCount=%d",
                                                    url.c_str(), e.Message().c_str(), count));
      platform::RemoveFile(tmp);
    }
  }

  TSetup FSetup;
  std::shared_ptr<TServerNameBox> FServerName;
  platform::TMutex FURLLock;
  std::string FBaseURL GUARDED_BY(FURLLock);
  std::string FTempFolder;
  TIntfPtr<tFiles> FTempStorage;
  platform::TMutex FRequestLock;
  std::unique_ptr<TqvWebDav> FDav GUARDED_BY(FRequestLock);
  platform::TSecret FCurrentPassword GUARDED_BY(FRequestLock);
  std::atomic<int32_t> FErrorCount{0};
  std::atomic<bool> FListed{false};
  int FListenerIndex = -1;
};

// The text of the first child element named name, or nullptr.
pugi::xml_node Child(pugi::xml_node node, const char* name) { return node.child(name); }

}  // namespace

bool DigestCRC32C(const std::vector<std::string>& digestValues, uint32_t& crc) {
  for (const std::string& value : digestValues) {
    for (size_t from = 0; from <= value.size();) {
      size_t comma = value.find(',', from);
      if (comma == std::string::npos) comma = value.size();
      const std::string part = value.substr(from, comma - from);
      from = comma + 1;
      const size_t eq = part.find('=');
      if (eq == std::string::npos || !SameText(Trim(part.substr(0, eq)), "crc32c")) continue;
      const std::string number = Trim(part.substr(eq + 1));
      // Servers write the value signed or unsigned.
      int64_t v = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
      if (ec != std::errc() || end != number.data() + number.size() || number.empty()) continue;
      if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) continue;
      crc = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

bool ParseWebDAVListing(std::string_view xml, std::vector<TWebDAVEntry>& entries, std::string& error) {
  entries.clear();
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    error = parsed.description();
    return false;
  }
  // The walk takes one call per level: a listing nested deeper than any
  // reader of outside XML takes is no listing.
  if (!XmlNestingWithinLimit(doc)) {
    error = "the listing nests its elements deeper than " + std::to_string(kMaxXmlNesting) + " levels";
    return false;
  }
  // Element names are matched as written, prefix and all: the service
  // always answers with the "D:" prefix.
  auto walk = [&](pugi::xml_node root, auto&& self) -> void {
    for (pugi::xml_node n : root.children()) {
      if (n.type() != pugi::node_element) continue;
      if (std::string_view(n.name()) == "D:response") {
        TWebDAVEntry e;
        pugi::xml_node prop = Child(Child(n, "D:propstat"), "D:prop");
        e.Name = Child(prop, "D:displayname").text().get();
        const std::string size = Trim(Child(prop, "D:getcontentlength").text().get());
        int64_t v = 0;
        auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), v);
        e.Size = ec == std::errc() && end == size.data() + size.size() && !size.empty() ? v : 0;
        pugi::xml_node type = Child(prop, "D:resourcetype");
        if (type) {
          size_t count = 0;
          pugi::xml_node only;
          for (pugi::xml_node c : type.children())
            if (c.type() == pugi::node_element) {
              ++count;
              only = c;
            }
          if (count == 0)
            e.Kind = TWebDAVEntry::wkFile;
          else if (count == 1 && std::string_view(only.name()) == "D:collection")
            e.Kind = TWebDAVEntry::wkFolder;
        }
        entries.push_back(std::move(e));
      } else {
        self(n, self);
      }
    }
  };
  walk(doc, walk);
  return true;
}

std::string SuiteCABundle() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(kCABundle, ec)) return {};
  std::string file = std::filesystem::absolute(kCABundle, ec).string();
  return ec ? std::string() : file;
}

TIntfPtr<IDBSyncRemoteFilesClient> CreateWebDAVClient(IDBSyncDownloadConf& conf, const std::string& alias,
                                                      const TIntfPtr<IDBSyncClientAuth>& auth) {
  RegisterQuietTransferFailures();
  TDBSyncWebDAVClient::TSetup setup;
  const std::string source = conf.GetSourceURL();
  setup.BaseURL = source == kDBSyncAutoUplink ? source : WithSlash(source) + alias + "/";
  const std::string input = conf.GetInputPath();
  setup.AliasDir = input.empty() ? std::string() : IncludeTrailingPathDelimiter(input) + alias + "/";
  const platform::TSecret login = conf.GetLoginInfo();
  const std::string_view text = login.Reveal();
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    setup.User = std::string(text);
  } else {
    setup.User = std::string(text.substr(0, colon));
    setup.Password = platform::TSecret(text.substr(colon + 1));
  }
  setup.ServerName = conf.GetServerName();
  setup.From = conf.GetStationName();
  setup.UseOldSSL = conf.GetUseOldSSL23();
  setup.Auth = auth;
  if (const std::vector<std::string>* headers = conf.GetCustomHeaders()) setup.CustomHeaders = *headers;
  return TIntfPtr<IDBSyncRemoteFilesClient>(new TDBSyncWebDAVClient(std::move(setup)));
}

}  // namespace qv
