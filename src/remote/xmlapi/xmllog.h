#pragma once
// The XML request log: every logged request and its answer in numbered files
// of a log folder ("<prefix><n>_in.xml" and "<prefix><n>_out.xml"), secret
// attribute values masked, the number of files bounded or old files packed
// into zip archives. All file work runs on one background thread in queue
// order, so that no request waits for the disk.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "remote/xmlapi/xmlhooks.h"

namespace qv {

enum class TXmlLogFileNumRule { nrNum, nrGuid };

struct TXmlLogParams {
  std::string LogDir;        // empty: nothing is logged
  int32_t MaxLogFiles = 0;   // request files kept (each with its answer); 0 = no limit
  std::string LogFilePref;
  std::string NoLogQueries;  // ";"-separated command names not logged (case ignored)
  TXmlLogFileNumRule FilesNumRule = TXmlLogFileNumRule::nrNum;
  bool NeedPackLogs = false;  // pack old files into zip archives instead of deleting them
};

// A secret: the attribute's value of every element of that name never
// reaches a log file. Registered at start-up.
void RegisterXmlLogMaskPair(const std::string& element, const std::string& attribute);
void ClearXmlLogMaskPairs();

// The log files of one folder and prefix, oldest first.
class TLogFilesList {
 public:
  explicit TLogFilesList(const TXmlLogParams& params);
  // Request and answer files together.
  int Count();
  // The new request file's full name (already listed).
  std::string NewFileName(const std::string& namePart);
  void Add(const std::string& fileName);
  // Queues the deletion of the oldest requests beyond MaxLogFiles.
  void DeleteOldFiles();
  void Clear();
  int64_t LastNumber();

 private:
  struct TEntry {
    std::string Name, Path;
    double Time = 0;
  };
  TXmlLogParams FParams;
  std::string FBase;
  platform::TMutex FLock;
  std::vector<TEntry> FFiles GUARDED_BY(FLock);
  int64_t FLastNumber GUARDED_BY(FLock) = 0;
};

// The one writer thread: tasks run in queue order.
class TXmlLogThread {
 public:
  using TTask = std::function<void()>;
  static TXmlLogThread& Instance();
  void Queue(TTask task);
  // The files list of a folder and prefix, made (and filled) on first use.
  TLogFilesList& FilesList(const TXmlLogParams& params);
  // Waits until every task queued so far has run (tests, the stop).
  void Flush();
  ~TXmlLogThread();

 private:
  TXmlLogThread();
  struct TState;
  std::unique_ptr<TState> FState;
};

// Task bodies, run on the writer thread (public for the tests).
void RunXmlLogWrite(const std::string& fileName, const std::string& text);
void RunXmlLogDelete(const std::string& fileName);
void RunXmlLogPack(const std::string& logFolder, const std::string& packFolder);

// The secrets of a request are found in the text LogRequest is given, read
// as the executor reads it (without a document), and masked in place
// wherever a value or text holds them, however the request spells them; a
// request that does not read as XML (an attribute given twice among it) is
// masked from the first name of a secret attribute on. Its answer is masked with the
// values read from it, kept by the request's file name until it comes.
class TXmlLogger : public IXmlRequestLog {
 public:
  explicit TXmlLogger(TXmlLogParams params);
  bool NeedLog(const pugi::xml_document& request) override;
  void CollectMaskedValues(const pugi::xml_document& request) override;
  std::string LogRequest(std::string request) override;
  void LogResponse(const std::string& response, const std::string& requestFile) override;
  void DeleteLog(const std::string& requestFile) override;
  // With a name part: "<prefix><part>_<n>_in.xml".
  std::string LogRequestNamed(std::string request, const std::string& namePart);

 private:
  struct TPending {
    std::string File;
    std::vector<std::string> Values;
    // The request's read ended at a stop: its secrets are not all known.
    bool Unread = false;
  };
  static std::vector<std::pair<std::string, std::string>> Pairs();
  void WriteLog(const std::string& fileName, std::string masked, TLogFilesList& list);
  // The same for a text the caller keeps: a large one is written from where
  // it is before this returns, a small one copied into the queue.
  void WriteLogOf(const std::string& fileName, const std::string& text, TLogFilesList& list);
  // After a file's write was queued or done: old files deleted, or packed.
  void Written(TLogFilesList& list);
  // The secrets of the request logged in requestFile (none when unknown).
  TPending TakePending(const std::string& requestFile);
  TXmlLogParams FParams;
  platform::TMutex FPendingLock;
  std::deque<TPending> FPending GUARDED_BY(FPendingLock);
};

// The module start: every executor logs with these settings (an empty
// LogDir logs nothing). Answers the start line.
std::string InitXmlLogModule(const TXmlLogParams& params);
// The masks of the files the log writes with these settings: requests,
// answers and the archives they are packed into (none without LogDir).
std::vector<std::string> XmlLogFileMasks(const TXmlLogParams& params);

}  // namespace qv
