#pragma once
// The client of the replication service: lists the service's folders with
// WebDAV PROPFIND, downloads journals, backups and the fixed files of one
// database alias with HEAD and ranged GETs over HTTPS, checks every answer
// against the request's id and the CRC-32C the server sends, and stores the
// result into the replication's storages.
//
// Service layout under the base URL (source URL + alias + "/"):
//   Journal/<16 digits: N div 1000>/<19 digits: N>.dat
//   Backups/<19 digits: N>.dat
//   filter.dat, guid.txt
// A large GET goes in ranges of 524288 bytes and resumes from what a broken
// transfer left behind; every range is written at its own offset, so a
// resumed file is byte for byte the server's.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/intf.h"
#include "base/object/sysutils.h"
#include "platform/secret.h"
#include "sync/dbsync/dbsyncintf.h"
#include "sync/dbsync/dbsynctools.h"

namespace qv {

// Transfer failures. A protocol error carries the server's status and the
// text of its answer; a socket error means that no answer came.
QV_EXCEPTION_CLASS(EWebDAVClientException, Exception)
QV_EXCEPTION_CLASS(EWebDAVAlreadyExistsException, EWebDAVClientException)
QV_EXCEPTION_CLASS(EWebDAVDefaultURLException, EWebDAVClientException)
QV_EXCEPTION_CLASS(EWebDAVSocketError, EWebDAVClientException)
// The transfer ended because its thread is being stopped.
QV_EXCEPTION_CLASS(EWebDAVStopped, EWebDAVClientException)
class EWebDAVProtocolException : public EWebDAVClientException {
  QV_CLASS(EWebDAVProtocolException, EWebDAVClientException)
 public:
  EWebDAVProtocolException(std::string message, int32_t code, std::string errorMessage)
      : EWebDAVClientException(std::move(message)), FErrorCode(code), FErrorMessage(std::move(errorMessage)) {}
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// A listing the service answered with 404: it offers no such folder (an
// alias it does not replicate, or not yet). The answer came, so the
// connection is sound: this is no failure of the transfer.
class EWebDAVFolderMissing : public EWebDAVProtocolException {
  QV_CLASS(EWebDAVFolderMissing, EWebDAVProtocolException)
 public:
  EWebDAVFolderMissing(std::string message, std::string url, std::string errorMessage)
      : EWebDAVProtocolException(std::move(message), 404, std::move(errorMessage)), FUrl(std::move(url)) {}
  const std::string& Url() const { return FUrl; }

 private:
  std::string FUrl;
};

constexpr int32_t kWebDAVTimeoutMs = 30000;
constexpr int64_t kWebDAVChunkSize = 524288;
constexpr int64_t kWebDAVResumeOverlap = 4096;
// The most of an answer that is no XML kept in "GetDirectoryXML.txt".
constexpr size_t kWebDAVBadAnswerKeep = 1 << 20;
// What one download may bring, in memory and on disk alike: a larger answer,
// or one whose length (Content-Length, a HEAD's file length) says more, fails
// the download naming its URL. A journal is held to UnpackLimit() (the
// applier refuses a larger one anyway).
constexpr int64_t kWebDAVBackupLimit = int64_t(4) << 30;      // a backup file
constexpr int64_t kWebDAVListingLimit = int64_t(64) << 20;    // a PROPFIND answer
constexpr int64_t kWebDAVSmallFileLimit = int64_t(16) << 20;  // filter.dat, guid.txt, makebackup's answer
// Of an error status's text, kept for the message; the rest is dropped.
constexpr int64_t kWebDAVErrorBodyKeep = 64 << 10;
// A transfer slower than this for a whole read time-out (30 s) fails: a
// server that drips keeps no download, and so no stop, waiting forever.
constexpr int32_t kWebDAVMinBytesPerSecond = 1024;
// Every download asks its thread's stop check (TThreadStopCheck) at least once
// a second and ends with EWebDAVStopped when it says stop.

// The files of the service of one database alias.
class IDBSyncRemoteFilesClient : public virtual IInterface {
 public:
  // The newest backup on the server: n = -1 and size 0 when there is none.
  virtual void GetLastBackupInfo(int64_t& n, int64_t& size) = 0;
  // The consecutive journals after current the server holds, up to target
  // (-1: no limit).
  virtual void GetJournalInfo(TDBSyncJournalInfo& info, int64_t current, int64_t target) = 0;
  virtual void GetBackupFile(IDBSyncSimpleStorage& target, int64_t n) = 0;
  // False when the server has no journal n.
  virtual bool GetJournalFile(IDBSyncSimpleStorage& target, int64_t n) = 0;
  virtual void Reconnect() = 0;
  // "filter.dat" and "guid.txt" into the alias folder; failures are logged only.
  virtual void GetFilterFile() = 0;
  virtual void GetGuidFile() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetURL(const std::string& url) = 0;
  virtual void RequestNewBackup(int64_t transactionId) = 0;
  virtual TIntfPtr<IDBSyncRemoteFilesClient> Clone() = 0;
};

// The suite's CA bundle: "ca-bundle.crt" of the current folder, made
// absolute, when it is a file there; "" otherwise. The clients of the
// replication service (WebDAV, tokens) and the kernel's HTTP calls trust it
// beside the system store, looked up anew for each request; it never turns
// verification off.
std::string SuiteCABundle();

// The client of alias from the download configuration; auth (may be null)
// supplies tokens; its requests trust SuiteCABundle.
TIntfPtr<IDBSyncRemoteFilesClient> CreateWebDAVClient(IDBSyncDownloadConf& conf, const std::string& alias,
                                                      const TIntfPtr<IDBSyncClientAuth>& auth);

// One entry of a PROPFIND answer.
struct TWebDAVEntry {
  enum TKind : uint8_t { wkNeither = 0, wkFile = 1, wkFolder = 2 };
  std::string Name;
  int64_t Size = 0;
  TKind Kind = wkNeither;
};
// The entries of a multistatus answer, matched by the literal "D:" element
// names; false when the text is no XML.
bool ParseWebDAVListing(std::string_view xml, std::vector<TWebDAVEntry>& entries, std::string& error);

// The CRC-32C of a "Digest" header's values ("crc32c=<decimal>", signed or
// unsigned 32-bit); false when none is given.
bool DigestCRC32C(const std::vector<std::string>& digestValues, uint32_t& crc);

}  // namespace qv
