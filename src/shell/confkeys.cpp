/*
 * Checks the sections and keys of a parsed configuration file against one constant table and
 * builds the warning text for those the table lacks. UnknownConfigWarning formats what
 * UnknownConfigEntries collects; that walk asks the IsKnown functions first and turns to the Meant
 * functions only for a name that failed, which then search the same table by edit distance.
 * LanguageCharsetWarning stands apart: it compares two numbers passed by the caller and uses
 * neither the table nor the file. Nothing here changes shared state or needs an earlier call.
 */
#include "shell/confkeys.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/io/inifile.h"
#include "base/lang/langconv.h"
#include "base/object/textutils.h"

namespace qv {

namespace {

struct TKnownSection {
  const char* Name;
  // nullptr: any key (names the operator chooses).
  std::initializer_list<const char*> Keys;
  // When set, Keys stays empty and is not consulted: IsKnownConfigKey accepts the key before
  // looking at the list, and MeantConfigKey has nothing to suggest from.
  bool AnyKey = false;
};

// Every section and key some part of the program reads from the
// configuration file. A new setting goes here too, or the start warns of it.
const TKnownSection kKnownSections[] = {
    {"Config",
     {"ArchiveByDate", "BasePath", "CommonAppDataFolder", "DataBaseKind", "DBPassword", "DBPasswordCredential",
      "DBPasswordFile", "DEBUGKBD", "DebugMessages", "ERRORLOG", "ErrorLogSize", "ExternalCheckLib", "HttpAuthMode",
      "HttpHeaderTimeout", "HttpKeyPassPhrase", "HttpMaxConnections", "HttpMaxConnectionsPerAddress",
      "HttpTestFileList", "HttpUsersFile", "LogEntriesMaxMB", "LogEntriesPerCaller", "LogRoots", "LogSnapshotsKeepMinutes", "LogSnapshotsMaxFiles", "LogSnapshotsMaxMB", "LongTimeout",
      "MaxArchiveLogs", "NoSetSysTime", "RefChangeLogsPath", "ReferenceServer", "ReferenceServerStations",
      "ReserveServer", "ReserveServerTimeout", "Server", "ShortTimeout", "Station", "SyncSchdFile", "SystemCodePage",
      "TempParam_UseOldSSL23", "TLSVersionMinimum", "UDBFILE", "WatchdogTimeout", "WriteLogsSync",
      "XmlMaxAnswerMB", "XmlMaxCommands", "XmlMaxRequestNodes", "XmlMaxRequestsMemoryMB"}},
    {"DBSync",
     {"BackupCountLimit", "BackupMaxTotalSizeMultiplier", "BackupOnJournalSizeMultiplier", "BackupOnVersionsDelta",
      "CustomHeaders", "FastStart", "InputPath", "JournalHeapLimit", "JournalInDB", "JournalLengthLimit", "JournalTimeLimit", "MinSaveJournalHours",
      "NoJournalMinutesStopSync", "OutputPath", "RemoveProcessed", "ReqInterval", "ReqJournalCountCorrection",
      "ReqSourceLoginInfo", "ReqSourceLoginInfoFile", "ReqSourceURL", "ReqStartLoadBackupMultiplier",
      "ServerLoginInfo", "ServerLoginInfoFile", "StopSyncAction", "TempParam_UseOldSSL23", "UseCipher", "UseDBSync"}},
    // The kernel's key file and test messages, and the stations' addresses by name.
    {"KESTRIX", {}, true},
    {"KestrixHttp",
     {"ConnectTimeout", "CustomHeaders", "ProxyBasicAuthentication", "ProxyPassword", "ProxyPort", "ProxyServer",
      "ProxyUsername"}},
    // Host names and their addresses.
    {"KestrixHttpDNS", {}, true},
    {"Orders", {"OrderLinkHost"}},
    {"Preload", {"BufDir", "FindServerTimeout", "IgnoreThisOSType"}},
    {"Reserve", {"MainServer", "ReserveServer", "ReserveServerFlag", "ReserveServerTimeout"}},
    {"Scripts",
     {"CallDepthLimit", "FileFolder", "HttpCAFile", "HttpConnectTimeout", "HttpInsecureTLS", "HttpReadTimeout",
      "LogCardData", "MemoryLimitMB", "StepLimit", "TimeLimitMs"}},
    {"UPDATE", {"NoUpdate", "PreloadTimeout"}},
    {"XmlLog",
     {"FilesNumRule", "LogDir", "LogFilePref", "MaskAttributes", "MaxLogFiles", "NeedPackLogs", "NoLogQueries"}},
};

// The pointer refers to an element of the constant table, so callers neither free it nor copy it;
// null means the section is not listed.
const TKnownSection* FindKnown(const std::string& section) {
  for (const TKnownSection& s : kKnownSections)
    if (SameText(section, s.Name)) return &s;
  return nullptr;
}

// Edits (a letter put in, left out or changed) between a and b, letter case ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: after pass i, row[j] is the distance between the
  // first i letters of a and the first j of b. Before the first pass a is empty, so row[j] is j
  // insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Kept before row[j] is overwritten, because the next column needs the previous pass's value
      // as its diagonal.
      const size_t above = row[j];
      // The casts matter for letters above 127: std::tolower is undefined for a negative char.
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of dropping a letter of a, adding one of b, or keeping or changing the
      // current one. "Confg" to "Config" costs 1; two swapped neighbours cost 2, as in "Sevrer" to
      // "Server".
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The name of names closest to name, when it is close enough to be the one
// meant: a quarter of its letters wrong at most (one for a short name).
std::string ClosestName(const std::string& name, const std::vector<std::string>& names) {
  // Integer division: 13 letters ("SystemCodePag") allow 3 edits, 5 letters ("Confg") allow 1.
  // "Sevrer", with 6 letters, also allows 1, so its distance of 2 from "Server" brings no
  // suggestion.
  const size_t allowed = std::max<size_t>(1, name.size() / 4);
  std::string best;
  // Starting one above the limit lets the single strict comparison below do two jobs: it rejects
  // candidates that are too far away and, on a tie, keeps the one listed first. With no candidate
  // in range, best stays empty.
  size_t bestDistance = allowed + 1;
  for (const std::string& candidate : names) {
    const size_t d = EditDistance(name, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

bool IsKnownConfigSection(const std::string& section) { return FindKnown(section) != nullptr; }

std::string MeantConfigSection(const std::string& section) {
  std::vector<std::string> names;
  for (const TKnownSection& s : kKnownSections) names.emplace_back(s.Name);
  return ClosestName(section, names);
}

std::string MeantConfigKey(const std::string& section, const std::string& key) {
  const TKnownSection* s = FindKnown(section);
  // Null has to be tested before AnyKey is read. An empty result makes the caller leave out the
  // hint.
  if (!s || s->AnyKey) return {};
  return ClosestName(key, std::vector<std::string>(s->Keys.begin(), s->Keys.end()));
}

bool IsKnownConfigKey(const std::string& section, const std::string& key) {
  const TKnownSection* s = FindKnown(section);
  if (!s) return false;
  if (s->AnyKey) return true;
  for (const char* k : s->Keys)
    if (SameText(key, k)) return true;
  return false;
}

std::vector<std::string> UnknownConfigEntries(const TIniFile& ini) {
  std::vector<std::string> out;
  for (const std::string& section : ini.ReadSections()) {
    if (!IsKnownConfigSection(section)) {
      const std::string meant = MeantConfigSection(section);
      out.push_back("[" + section + "]" + (meant.empty() ? "" : " (did you mean [" + meant + "]?)"));
      // A section that is not known is reported once as a whole; its keys are skipped, since there
      // is no key list to check them against. "[Confg]" gives "[Confg] (did you mean [Config]?)".
      continue;
    }
    for (const std::string& key : ini.ReadSection(section))
      if (!IsKnownConfigKey(section, key)) {
        const std::string meant = MeantConfigKey(section, key);
        out.push_back("[" + section + "] " + key + (meant.empty() ? "" : " (did you mean " + meant + "?)"));
      }
  }
  return out;
}

std::string UnknownConfigWarning(const TIniFile& ini) {
  const std::vector<std::string> unknown = UnknownConfigEntries(ini);
  if (unknown.empty()) return {};
  std::string list;
  for (const std::string& entry : unknown) list += (list.empty() ? "" : ", ") + entry;
  return "the configuration file \"" + ini.FileName() + "\" has " +
         (unknown.size() == 1 ? "a setting" : "settings") + " the program does not read (misspelt?), " +
         (unknown.size() == 1 ? "it is" : "they are") + " ignored: " + list;
}

std::string LanguageCharsetWarning(int mainCharset, int systemCodePage) {
  // Charset 1 is the system code page itself; UTF-8 texts pass unchanged.
  if (mainCharset == 1 || mainCharset == CharsetUtf8) return {};
  // Zero stands for "no code page" from here on, and the message below tests for it to choose its
  // wording.
  int page = 0;
  try {
    page = CharsetToCodePage(mainCharset);
  } catch (const std::exception&) {
    page = 0;  // a charset without a code page: told as such
  }
  if (page == systemCodePage) return {};
  // The charsets of the system code pages, for the advice.
  static const std::pair<int, int> kCharsetOfPage[] = {{874, 222},  {1250, 238}, {1251, 204}, {1252, 0},  {1253, 161},
                                                       {1254, 162}, {1255, 177}, {1256, 178}, {1257, 186}, {1258, 163}};
  // The mark for "not found" must be negative because 0 is a real charset here, the one paired
  // with page 1252.
  int matching = -1;
  for (const auto& [codePage, charset] : kCharsetOfPage)
    if (codePage == systemCodePage) matching = charset;
  std::string text = "system parameter 82 (the main language's charset) is " + std::to_string(mainCharset) +
                     (page ? ", code page " + std::to_string(page) : std::string(", a charset without a code page")) +
                     ", but [Config] SystemCodePage is " + std::to_string(systemCodePage) +
                     ": the reference data's texts are stored in " + std::to_string(systemCodePage) +
                     " and the XML API and the layouts read them as " +
                     (page ? std::to_string(page) : std::string("another charset")) + " (letters come out wrong); set parameter 82 to ";
  // With charset 204 and system page 1252, matching is 0 and the advice reads "0 (or 1, the system
  // code page)". A page outside the list, such as 932, leaves -1, and only 1 is offered.
  text += matching >= 0 ? std::to_string(matching) + " (or 1, the system code page)" : std::string("1 (the system code page)");
  text += " or SystemCodePage to the page the texts are in";
  return text;
}

}  // namespace qv
