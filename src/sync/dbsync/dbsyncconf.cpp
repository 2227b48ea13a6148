/*
 * Turns the replication settings, read from the ini file or given as explicit values, into one
 * object that serves as input, output, backup, server and download configuration alike.
 * ReadDBSyncConf fills the sides asked for, then CheckOutputOwner and CheckInputOwner look at the
 * owner files in the folders and may raise, clear the source URL or switch off the removal of
 * processed journals. After that the settings stay fixed, except for the current URL, the run-time
 * interval and the list of update processors, which change under a lock while the program runs.
 * The custom header helpers and the login note work on the same settings.
 */
#include "sync/dbsync/dbsyncconf.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/errors/coded.h"
#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "base/object/intfobj.h"
#include "base/object/oserror.h"
#include "base/object/textutils.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/mutex.h"
#include "platform/privfile.h"
#include "sync/dbsync/statuslogs.h"

namespace qv {

namespace {

constexpr const char* kSection = "DBSync";
constexpr const char* kOwnerMask = "owner_*.id";
// A station's name becomes part of a file name: none of these may occur.
constexpr const char* kForbiddenNameChars = "/\\ ?*:|\"<>";
constexpr const char* kForbiddenNameCharsText = "/,\\, ,,?,*,:,|,\",<,>";
constexpr int32_t kRunTimeIntervalStart = 2;

tErrorDescriptor erBadStationName{.Code = 735, .SkipOSError = true,
                                  .Text = "Bad server network name \"%s\". It contain forbidden characters (\"%s\")"};
tErrorDescriptor erOutputNotUnique{.Code = 727, .SkipOSError = true,
                                   .Text = "DBSync: output folder for \"%s\" is not unique. If you sure you can delete file \"%s\""};
tErrorDescriptor erOwnerFile{.Code = 734, .SkipOSError = true, .Text = "Can not create file \"%s\". %s"};
tErrorDescriptor erInputInUse{.Code = 728, .SkipOSError = true,
                              .Text = "DBSync: input folder \"%s\" is in use as DBSync.output by \"%s\""};
tErrorDescriptor erRemoveProcessedOff{.Code = 729, .SkipOSError = true,
                                      .Text = "DBSync: file \"%s\" exists. Setting RemoveProcessed to false"};

// folder made absolute against the current folder, ending in "/".
std::string AbsoluteFolder(const std::string& folder) {
  // If the absolute path cannot be formed, the folder is used as given. Normalising makes later
  // text comparisons meaningful: with the current folder /srv/app, "data/../in" becomes
  // "/srv/app/in/".
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder, ec);
  std::string text = (ec ? std::filesystem::path(folder) : full).lexically_normal().string();
  return IncludeTrailingPathDelimiter(text);
}

// The name of the first file of folder matching the owner mask; empty when none.
std::string FindOwnerFile(const std::string& folder) {
  // Returns the bare name without the folder, and matches the file of any station, including this
  // one.
  for (const std::string& name : platform::FolderEntries(folder))
    if (MatchesMask(name, kOwnerMask)) return name;
  return "";
}

std::string OwnerFileName(const std::string& station) { return "owner_" + station + ".id"; }

// The interfaces are views of a single object, and each getter hands out a counted pointer to it,
// so holding one view keeps all the settings alive. The public fields are written only while
// ReadDBSyncConf or CreateDBSyncConf builds the object, which is why they are read without FLock.
class TDBSyncConf : public TInterfacedObject,
                    public IDBSyncConf,
                    public IDBSyncInputConf,
                    public IDBSyncOutputConf,
                    public IDBSyncBackupConf,
                    public IDBSyncServerConf,
                    public IDBSyncDownloadConf {
 public:
  // ---- IDBSyncConf
  TIntfPtr<IDBSyncInputConf> GetInputConf() override { return TIntfPtr<IDBSyncInputConf>(this); }
  TIntfPtr<IDBSyncOutputConf> GetOutputConf() override { return TIntfPtr<IDBSyncOutputConf>(this); }
  TIntfPtr<IDBSyncDownloadConf> GetDownloadConf() override {
    // Judged by the configured URL, not the current one: after CheckInputOwner has cleared the
    // current URL this view still exists, and GetSourceURL returns an empty string.
    return ConfiguredURL.empty() ? nullptr : TIntfPtr<IDBSyncDownloadConf>(this);
  }
  TIntfPtr<IDBSyncBackupConf> GetBackupConf() override { return TIntfPtr<IDBSyncBackupConf>(this); }
  TIntfPtr<IDBSyncServerConf> GetServerConf() override { return TIntfPtr<IDBSyncServerConf>(this); }
  bool GetJournalInDB() override { return JournalInDB; }
  bool GetUseCipher() override { return UseCipher; }

  // ---- IDBSyncInputConf (GetInputPath also serves the download side)
  std::string GetInputPath() override { return InputPath; }
  bool GetRemoveProcessed() override { return RemoveProcessed; }
  TDBSyncStopSyncAction GetStopSyncAction() override { return StopSyncAction; }
  int32_t GetNoJournalMinutesStopSync() override { return NoJournalMinutes; }
  bool GetFastStart() override { return FastStart; }
  int32_t GetJournalTimeLimit() override { return JournalTimeLimit; }
  int32_t GetJournalLengthLimit() override { return JournalLengthLimit; }
  int32_t GetJournalHeapLimit() override { return JournalHeapLimit; }

  // ---- IDBSyncOutputConf, IDBSyncBackupConf, IDBSyncServerConf
  std::string GetOutputPath() override { return OutputPath; }
  int32_t GetBackupCountLimit() override { return BackupCountLimit; }
  int32_t GetBackupMaxTotalSizeMultiplier() override { return BackupMaxTotalSizeMultiplier; }
  int32_t GetMinSaveJournalHours() override { return MinSaveJournalHours; }
  int32_t GetBackupOnVersionsDelta() override { return BackupOnVersionsDelta; }
  int32_t GetBackupOnJournalSizeMultiplier() override { return BackupOnJournalSizeMultiplier; }
  std::string GetStationName() override { return StationName; }
  platform::TSecret GetServerLoginInfo() override { return ServerLoginInfo; }

  // ---- IDBSyncDownloadConf
  std::string GetSourceURL() override {
    platform::TLockGuard g(FLock);
    return FCurrentURL;
  }
  std::string GetConfiguredSourceURL() override { return ConfiguredURL; }
  platform::TSecret GetLoginInfo() override {
    const std::string_view info = SourceLoginInfo.Reveal();
    // A login without a colon is a bare password, and one that starts with a colon lacks only the
    // user; both get the station's name as user. For station ST1, "pw" and ":pw" both become
    // "ST1:pw", while "bob:pw" is returned unchanged.
    if (info.find(':') == std::string_view::npos) return platform::TSecret(StationName + ":" + std::string(info));
    if (info.front() == ':') return platform::TSecret(StationName + std::string(info));
    return SourceLoginInfo;
  }
  // The value is stored in any case, but GetReqInterval returns it only when the interval was not
  // configured.
  void SetReqInterval(int32_t seconds) override {
    platform::TLockGuard g(FLock);
    FRunTimeInterval = seconds;
  }
  int32_t GetReqInterval() override {
    // An interval from the settings wins over whatever SetReqInterval was given at run time.
    if (!IntervalNotConfigured) return ConfiguredInterval;
    platform::TLockGuard g(FLock);
    return FRunTimeInterval;
  }
  int32_t GetReqStartLoadBackupMultiplier() override { return StartLoadBackupMultiplier; }
  std::string GetServerName() override { return ServerName; }
  int32_t GetReqJournalCountCorrection() override { return JournalCountCorrection; }
  bool GetUseOldSSL23() override { return UseOldSSL23; }
  // Null tells the caller that no headers were configured, as opposed to a configured text that
  // yields an empty list.
  const std::vector<std::string>* GetCustomHeaders() override { return HasCustomHeaders ? &CustomHeaders : nullptr; }
  void UpdateConfig(const TIntfPtr<IDBSyncExtConf>& update) override {
    // The new URL is in place before the processors are told, because they read it back. The list
    // is copied under the lock, so processors may be added or cleared meanwhile; one that is
    // cleared during the round may still be told once.
    SetCurrentURL(update->GetSourceURL());
    std::vector<TIntfPtr<IDBSyncConfigUpdateProcessor>> told;
    {
      platform::TLockGuard g(FLock);
      told = FProcessors;
    }
    // Outside the lock: a processor reads the new URL back from here.
    for (const auto& processor : told) processor->ConfigUpdated();
  }
  void AddUpdateProcessor(const TIntfPtr<IDBSyncConfigUpdateProcessor>& processor) override {
    platform::TLockGuard g(FLock);
    FProcessors.push_back(processor);
  }
  void ClearUpdateProcessors() override {
    // Swapped out under the lock and released after it, so that no processor's destruction runs
    // while FLock is held.
    std::vector<TIntfPtr<IDBSyncConfigUpdateProcessor>> dropped;
    {
      platform::TLockGuard g(FLock);
      dropped.swap(FProcessors);
    }
  }

  void SetCurrentURL(const std::string& url) {
    platform::TLockGuard g(FLock);
    FCurrentURL = url;
  }

  // A station that writes journals for others marks its output folder as
  // its own, so that two stations never mix their journals in one folder.
  void CheckOutputOwner() {
    // Without an output folder there is nothing to mark, and without a station name there is no
    // name for the file.
    if (OutputPath.empty() || StationName.empty()) return;
    if (StationName.find_first_of(kForbiddenNameChars) != std::string::npos)
      RaiseCodedError(erBadStationName, {StationName, kForbiddenNameCharsText});
    const std::string own = OutputPath + OwnerFileName(StationName);
    // The search has to come before the own file is created. Station ST1 accepts a folder that
    // holds owner_ST1.id, even next to other owner files, but raises if only owner_ST2.id is
    // there.
    const std::string found = FindOwnerFile(OutputPath);
    if (!found.empty()) {
      if (!qv::FileExists(own)) RaiseCodedError(erOutputNotUnique, {StationName, found});
      return;
    }
    ForceDirectories(OutputPath);
    const int fd = platform::OpenFile(own, platform::ofReadWrite | platform::ofCreate | platform::ofTruncate, 0644);
    // errno has to be read directly after the failed open, before another call can change it.
    if (fd < 0) RaiseCodedError(erOwnerFile, {own, SysErrorMessage(errno)});
    platform::CloseFile(fd);
  }

  // An input folder that another station fills as its output folder: the
  // journals come from there, never also from a download, and they stay for
  // their producer to clean.
  void CheckInputOwner() {
    if (ConfiguredURL.empty() || InputPath.empty()) return;
    const std::string found = FindOwnerFile(InputPath);
    if (found.empty()) return;
    const std::string current = GetSourceURL();
    if (!current.empty()) {
      // Only the automatic uplink gives way quietly to the local producer. An address set
      // explicitly contradicts the folder's use, so the start fails instead of picking one of the
      // two.
      if (current != kDBSyncAutoUplink) RaiseCodedError(erInputInUse, {InputPath, found});
      SetCurrentURL("");
    }
    // The producer's journals may still be needed by others, so the setting is overruled even if
    // it was configured, and the change is reported.
    if (RemoveProcessed) {
      ReportCodedError(erRemoveProcessedOff, {InputPath + kOwnerMask});
      RemoveProcessed = false;
    }
  }

  std::string InputPath;
  bool RemoveProcessed = false;
  std::string OutputPath;
  int32_t BackupCountLimit = 0;
  int32_t BackupMaxTotalSizeMultiplier = 0;
  int32_t MinSaveJournalHours = 0;
  std::string ConfiguredURL;
  std::string StationName;
  std::string ServerName;
  platform::TSecret SourceLoginInfo;
  // True only when ReadInputSide found no interval key; it selects FRunTimeInterval over
  // ConfiguredInterval.
  bool IntervalNotConfigured = false;
  int32_t ConfiguredInterval = 0;
  int32_t StartLoadBackupMultiplier = 0;
  int32_t JournalCountCorrection = 0;
  bool UseOldSSL23 = false;
  TDBSyncStopSyncAction StopSyncAction = ssaNothing;
  int32_t NoJournalMinutes = 0;
  int32_t BackupOnVersionsDelta = 0;
  int32_t BackupOnJournalSizeMultiplier = 0;
  platform::TSecret ServerLoginInfo;
  bool JournalInDB = false;
  bool UseCipher = false;
  bool FastStart = false;
  int32_t JournalTimeLimit = kDBSyncJournalTimeLimitDefault;
  int32_t JournalLengthLimit = kDBSyncJournalLengthLimitDefault;
  int32_t JournalHeapLimit = kDBSyncJournalHeapLimitDefault;
  bool HasCustomHeaders = false;
  std::vector<std::string> CustomHeaders;
  // Which logins are the suite's default one (for the note at start).
  bool SourceLoginIsDefault = false;
  bool ServerLoginIsDefault = false;

 private:
  platform::TMutex FLock;
  // The URL in use now. It starts as ConfiguredURL and can be cleared by CheckInputOwner or
  // replaced by UpdateConfig, while ConfiguredURL keeps the original setting.
  std::string FCurrentURL GUARDED_BY(FLock);
  int32_t FRunTimeInterval GUARDED_BY(FLock) = 0;
  std::vector<TIntfPtr<IDBSyncConfigUpdateProcessor>> FProcessors GUARDED_BY(FLock);
};

int32_t ReadInt(const TIniFile& ini, const char* key, int32_t def) {
  return static_cast<int32_t>(ini.ReadInteger(kSection, key, def));
}

// A login: the private file named by fileKey wins over key; then the key,
// then def. isDefault tells whether def was taken.
platform::TSecret ReadLogin(const TIniFile& ini, const char* key, const char* fileKey, const platform::TSecret& def,
                            bool& isDefault) {
  // Cleared first, so that a login from the file or the key is not taken for the default. A key
  // that is present but empty counts as configured and gives an empty login.
  isDefault = false;
  platform::TSecret login;
  const std::string file = ini.ReadString(kSection, fileKey, "");
  if (!file.empty()) {
    std::string error;
    // A named file that cannot be read stops the start; falling back to the key or the default
    // would hide the mistake. The message carries the file's name and the error, not the login.
    if (!platform::ReadPrivateFile(file, login, error))
      throw Exception(FormatText("[%s] %s %s: %s", kSection, fileKey, file.c_str(), error.c_str()));
    // Text files usually end in a line break, which would otherwise become part of the password.
    login.TrimLineEnd();
  } else if (ini.ValueExists(kSection, key)) {
    login = ini.ReadString(kSection, key, "");
  } else {
    login = def;
    isDefault = true;
  }
  // A configured login makes the process keep its memory out of core files
  // (the suite's default password is no secret of this installation).
  if (!isDefault && !login.Empty()) platform::KeepSecretsFromDumps();
  return login;
}

void ReadInputSide(TDBSyncConf& conf, const TIniFile& ini, const std::string& baseFolder,
                   const platform::TSecret& defaultLogin) {
  // A missing key means the automatic uplink; a key set to an empty value means no download, and
  // GetDownloadConf then returns null.
  conf.ConfiguredURL = ini.ReadString(kSection, "ReqSourceURL", kDBSyncAutoUplink);
  conf.SetCurrentURL(conf.ConfiguredURL);
  const std::string defaultInput = baseFolder + "DBSync/incoming/";
  conf.InputPath = ini.ReadString(kSection, "InputPath", defaultInput);
  conf.SourceLoginInfo =
      ReadLogin(ini, "ReqSourceLoginInfo", "ReqSourceLoginInfoFile", defaultLogin, conf.SourceLoginIsDefault);
  // Whether the key exists is noted separately, because the value alone cannot tell a configured 2
  // from the default 2.
  conf.IntervalNotConfigured = !ini.ValueExists(kSection, "ReqInterval");
  conf.SetReqInterval(kRunTimeIntervalStart);
  conf.ConfiguredInterval = ReadInt(ini, "ReqInterval", kRunTimeIntervalStart);
  conf.StartLoadBackupMultiplier = ReadInt(ini, "ReqStartLoadBackupMultiplier", 100);
  conf.JournalCountCorrection = ReadInt(ini, "ReqJournalCountCorrection", 20480);
  conf.UseOldSSL23 = ini.ReadBool(kSection, "TempParam_UseOldSSL23", false);
  if (!conf.InputPath.empty()) {
    conf.InputPath = AbsoluteFolder(conf.InputPath);
    // Journals in the program's own folder are its own to clean; elsewhere
    // they may be someone else's.
    conf.RemoveProcessed = ini.ReadBool(kSection, "RemoveProcessed", conf.InputPath == defaultInput);
  }
  const std::string action = ini.ReadString(kSection, "StopSyncAction", "ReloadReferences");
  // The ini file uses the names without their three-letter prefix, so "ssaRestartApp" is compared
  // as "RestartApp". A text that matches none of them leaves the field at ssaNothing, whereas a
  // missing key gives ReloadReferences.
  for (TDBSyncStopSyncAction a : {ssaNothing, ssaRestartApp, ssaReloadReferences})
    if (SameText(action, StopSyncActionName(a).substr(3))) conf.StopSyncAction = a;
  conf.NoJournalMinutes = ReadInt(ini, "NoJournalMinutesStopSync", 60);
  conf.FastStart = ini.ReadBool(kSection, "FastStart", false);
  // A negative number becomes 0, which the applier takes as no limit. It must not get through as
  // -1, the value by which the applier's own times refer back to this configuration.
  conf.JournalTimeLimit = std::max<int32_t>(0, ReadInt(ini, "JournalTimeLimit", kDBSyncJournalTimeLimitDefault));
  conf.JournalLengthLimit =
      std::max<int32_t>(0, ReadInt(ini, "JournalLengthLimit", kDBSyncJournalLengthLimitDefault));
  conf.JournalHeapLimit = std::max<int32_t>(0, ReadInt(ini, "JournalHeapLimit", kDBSyncJournalHeapLimitDefault));
  // The inner read supplies the default of the outer one, so a key in the replication section
  // hides the general one.
  const std::string headers =
      ini.ReadString(kSection, "CustomHeaders", ini.ReadString("KestrixHttp", "CustomHeaders", ""));
  if (!headers.empty()) {
    conf.HasCustomHeaders = true;
    conf.CustomHeaders = SplitCustomHeaders(headers);
  }
}

void ReadOutputSide(TDBSyncConf& conf, const TIniFile& ini, const std::string& baseFolder,
                    const platform::TSecret& defaultLogin) {
  conf.OutputPath = AbsoluteFolder(ini.ReadString(kSection, "OutputPath", baseFolder + "DBSync/outgoing/"));
  conf.BackupCountLimit = ReadInt(ini, "BackupCountLimit", 2);
  conf.BackupMaxTotalSizeMultiplier = ReadInt(ini, "BackupMaxTotalSizeMultiplier", 300);
  conf.MinSaveJournalHours = ReadInt(ini, "MinSaveJournalHours", 8);
  conf.BackupOnVersionsDelta = ReadInt(ini, "BackupOnVersionsDelta", 1000);
  // A percentage: the backup manager divides by 100, so 30 asks for a new backup once the journals
  // exceed 30 percent of the last backup's size.
  conf.BackupOnJournalSizeMultiplier = ReadInt(ini, "BackupOnJournalSizeMultiplier", 30);
  conf.ServerLoginInfo =
      ReadLogin(ini, "ServerLoginInfo", "ServerLoginInfoFile", defaultLogin, conf.ServerLoginIsDefault);
}

}  // namespace

std::vector<std::string> SplitCustomHeaders(const std::string& value) {
  std::vector<std::string> lines;
  std::string line;
  // Ends the current line. Blank ones are dropped here, so doubled separators, as in a "\r\n"
  // pair, add no empty entries.
  auto take = [&] {
    std::string t = Trim(line);
    if (!t.empty()) lines.push_back(std::move(t));
    line.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '|' || c == '\n' || c == '\r') {
      // Besides real line breaks and "|", the two characters backslash and n also separate,
      // because an ini value sits on one line. A backslash before another character is kept as
      // text.
      take();
    } else if (c == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      take();
      ++i;
    } else {
      line += c;
    }
  }
  // The last line has no separator after it and would be lost without this call.
  take();
  return lines;
}

std::vector<std::pair<std::string, std::string>> CustomHeaderFields(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& line : lines) {
    // Only the first colon separates, so "X-Ref: a:b" gives the name "X-Ref" and the value "a:b".
    // A line without a colon or with an empty name is skipped; an empty value is kept.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    if (!name.empty()) fields.emplace_back(std::move(name), Trim(line.substr(colon + 1)));
  }
  return fields;
}

// The names serve both the status log and the parsing in ReadInputSide, which cuts off the first
// three characters; a new name needs the same prefix.
std::string StopSyncActionName(TDBSyncStopSyncAction action) {
  switch (action) {
    case ssaRestartApp:
      return "ssaRestartApp";
    case ssaReloadReferences:
      return "ssaReloadReferences";
    default:
      return "ssaNothing";
  }
}

TIntfPtr<IDBSyncConf> ReadDBSyncConf(const std::string& baseFolder, const TIniFile& ini, uint32_t sides,
                                     bool useDBSyncDefault, const platform::TSecret& loginDefault,
                                     const std::string& serverName, const std::string& stationName) {
  // The raw pointer gives access to the fields, while the counted pointers own the object and free
  // it if a check below raises.
  auto* conf = new TDBSyncConf;
  TIntfPtr<IDBSyncConf> result(conf);
  // The status lines below read the settings also when replication is off
  // and the result is empty: this holds them until then.
  const TIntfPtr<IDBSyncConf> held(result);
  conf->StationName = stationName;
  conf->ServerName = serverName;
  const std::string base = IncludeTrailingPathDelimiter(baseFolder);
  // The built-in default has an empty user part, so GetLoginInfo puts the station's name in front
  // of the colon.
  const platform::TSecret defaultLogin =
      loginDefault.Empty() ? platform::TSecret(std::string(":") + kDBSyncDefaultPassword) : loginDefault;
  // Only the suite's own default counts as "the default login" for the note.
  if (sides & dbsInput) {
    ReadInputSide(*conf, ini, base, defaultLogin);
    conf->SourceLoginIsDefault = conf->SourceLoginIsDefault && loginDefault.Empty();
  }
  // A side that is not asked for keeps the empty paths and zeros of the member defaults, and its
  // owner check then returns at once.
  if (sides & dbsOutput) {
    ReadOutputSide(*conf, ini, base, defaultLogin);
    conf->ServerLoginIsDefault = conf->ServerLoginIsDefault && loginDefault.Empty();
  }
  conf->JournalInDB = ini.ReadBool(kSection, "JournalInDB", false);
  conf->UseCipher = ini.ReadBool(kSection, "UseCipher", false);
  const bool use = ini.ReadBool(kSection, "UseDBSync", useDBSyncDefault);
  if (use) {
    // The output folder is marked first. If input and output are the same folder, the input check
    // therefore finds the station's own mark and treats the journals as locally produced.
    conf->CheckOutputOwner();
    conf->CheckInputOwner();
  } else {
    // With replication off the owner checks are skipped, so no folder is made or marked.
    result = nullptr;
  }
  TStatusLogs::AddBool("[USEDBSYNC] PARAMETER", use);
  TStatusLogs::AddOnOff("[USEDBSYNC] INTERFACE", result ? 1 : 0);
  TStatusLogs::Add("[USEDBSYNC] STOPSYNCACTION=" + StopSyncActionName(conf->StopSyncAction));
  TStatusLogs::AddInt("[USEDBSYNC] NOJOURNALMINUTESSTOPSYNC", conf->NoJournalMinutes);
  TStatusLogs::AddInt("[USEDBSYNC] BACKUP_ONJOURNALSIZEMULTIPLIER", conf->BackupOnJournalSizeMultiplier);
  TStatusLogs::AddInt("[USEDBSYNC] BACKUP_MAXTOTALSIZEMULTIPLIER", conf->BackupMaxTotalSizeMultiplier);
  TStatusLogs::AddInt("[USEDBSYNC] BACKUP_COUNTLIMIT", conf->BackupCountLimit);
  return result;
}

TIntfPtr<IDBSyncConf> CreateDBSyncConf(const TDBSyncExplicitConf& values) {
  auto* conf = new TDBSyncConf;
  TIntfPtr<IDBSyncConf> result(conf);
  conf->InputPath = values.InputPath.empty() ? "" : AbsoluteFolder(values.InputPath);
  conf->RemoveProcessed = values.RemoveProcessed;
  conf->OutputPath = values.OutputPath.empty() ? "" : AbsoluteFolder(values.OutputPath);
  // IntervalNotConfigured stays false here, so the given interval holds and SetReqInterval has no
  // visible effect.
  conf->ConfiguredURL = values.SourceURL;
  conf->SetCurrentURL(values.SourceURL);
  conf->SourceLoginInfo = values.LoginInfo;
  conf->ConfiguredInterval = values.ReqInterval;
  conf->StartLoadBackupMultiplier = values.ReqStartLoadBackupMultiplier;
  conf->JournalCountCorrection = values.ReqJournalCountCorrection;
  conf->BackupCountLimit = values.BackupCountLimit;
  conf->BackupMaxTotalSizeMultiplier = values.BackupMaxTotalSizeMultiplier;
  conf->BackupOnVersionsDelta = values.BackupOnVersionsDelta;
  conf->BackupOnJournalSizeMultiplier = values.BackupOnJournalSizeMultiplier;
  conf->CheckOutputOwner();
  conf->CheckInputOwner();
  return result;
}

std::string DBSyncDefaultLoginNote(const TIntfPtr<IDBSyncConf>& conf) {
  // A null configuration, as ReadDBSyncConf returns with replication off, or another
  // implementation of the interface gives an empty note.
  auto* own = conf ? dynamic_cast<TDBSyncConf*>(conf.Get()) : nullptr;
  if (!own) return "";
  // The source's login matters only where something is downloaded.
  const bool source = own->SourceLoginIsDefault && !own->ConfiguredURL.empty();
  const bool server = own->ServerLoginIsDefault;
  if (!source && !server) return "";
  std::string keys = source ? "ReqSourceLoginInfo" : "";
  if (server) keys += std::string(keys.empty() ? "" : " and ") + "ServerLoginInfo";
  return "Replication uses the suite's default login for [DBSync] " + keys +
         " (set the key or its private file, " + (source ? "ReqSourceLoginInfoFile" : "ServerLoginInfoFile") +
         ", to use another)";
}

}  // namespace qv
