#pragma once
// The replication's configuration: section [DBSync] of the configuration
// file, read once at start-up (or given by the caller for a repair run), and
// the checks that no two stations share a journal folder by mistake.
//
// Folders are absolute and end in "/". The logins ("user:password") are
// secrets: read from a private file when one is named (ReqSourceLoginInfoFile,
// ServerLoginInfoFile; that file wins over the key), never logged or shown.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/object/intf.h"
#include "platform/secret.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

class TIniFile;

// The sides ReadDBSyncConf reads.
enum : uint32_t {
  dbsInput = 1u << 0,   // incoming journals and their download
  dbsOutput = 1u << 1,  // journals and backups produced for others
};

// The source URL that stands for "ask the uplink cash server".
constexpr const char* kDBSyncAutoUplink = "<AUTOUPLINK>";
// The password of the replication service of the suite as installed; the
// default of both logins (":" and this) unless the caller gives another.
constexpr const char* kDBSyncDefaultPassword = "5e0c7a19d3b84f26a1e9c07d4b3f8a62";

// The configuration of the data folder baseFolder (absolute, with a
// trailing "/") from ini; nullptr when replication is off ([DBSync]
// UseDBSync, default useDBSyncDefault). An empty loginDefault selects the
// suite's default login. The folder checks raise their coded errors (735,
// 727, 734, 728); a login file that cannot be read raises Exception.
TIntfPtr<IDBSyncConf> ReadDBSyncConf(const std::string& baseFolder, const TIniFile& ini, uint32_t sides,
                                     bool useDBSyncDefault, const platform::TSecret& loginDefault,
                                     const std::string& serverName, const std::string& stationName);

// A configuration from explicit values (no file): the interval is fixed,
// station and server names stay empty; the folder checks run as above.
struct TDBSyncExplicitConf {
  std::string InputPath;
  bool RemoveProcessed = false;
  std::string OutputPath;
  std::string SourceURL;
  platform::TSecret LoginInfo;
  int32_t ReqInterval = 0;
  int32_t ReqStartLoadBackupMultiplier = 0;
  int32_t ReqJournalCountCorrection = 0;
  int32_t BackupCountLimit = 0;
  int32_t BackupMaxTotalSizeMultiplier = 0;
  int32_t BackupOnVersionsDelta = 0;
  int32_t BackupOnJournalSizeMultiplier = 0;
};
TIntfPtr<IDBSyncConf> CreateDBSyncConf(const TDBSyncExplicitConf& values);

// Which logins of conf are the suite's default one (nothing configured): a
// line for the log saying so, empty when none is.
std::string DBSyncDefaultLoginNote(const TIntfPtr<IDBSyncConf>& conf);

// The header lines of a "CustomHeaders" value, as both HTTP clients of the
// replication read it ([DBSync] and [KestrixHttp]): lines separated by "|";
// the two characters "\n" (an older form) and a line break separate them
// too. Lines are trimmed, empty ones dropped.
std::vector<std::string> SplitCustomHeaders(const std::string& value);
// The header fields of such lines: the name before the first ":" and the
// value after it, both trimmed; a line without a name and a ":" is skipped.
std::vector<std::pair<std::string, std::string>> CustomHeaderFields(const std::vector<std::string>& lines);

// "ssaNothing", "ssaRestartApp", "ssaReloadReferences".
std::string StopSyncActionName(TDBSyncStopSyncAction action);

}  // namespace qv
