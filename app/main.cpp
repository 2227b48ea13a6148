// Entry point of the printer server.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "base/errors/logareas.h"
#include "base/errors/modstart.h"
#include "base/init/baseinit.h"
#include "base/lang/langconv.h"
#include "base/object/classes.h"
#include "calc/calcinit.h"
#include "calc/rules/dishrestsmod.h"
#include "calc/rules/suithandlers.h"
#include "callback/cbsupport.h"
#include "catalogue/qv7load.h"
#include "db/abs/abscache.h"
#include "db/sqlite/dbinit.h"
#include "db/sqlrefs/custprops.h"
#include "db/udbengine/udbengine.h"
#include "devices/devclasses.h"
#include "devices/kbddlls.h"
#include "devices/drvabi.h"
#include "devices/drvcallbacks.h"
#include "devices/extmenu.h"
#include "devices/glyphmorph.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "devices/station.h"
#include "devices/xmlhttp.h"
#include "layoutscript/pdinterp.h"
#include "orders/cashstart.h"
#include "orders/cashparams.h"
#include "orders/plugindata.h"
#include "orders/modelinit.h"
#include "orders/utilstart.h"
#include "printdoc/graphic/graphprint.h"
#include "printdoc/layout/pdlayout.h"
#include "printdoc/orderds/qv7ds.h"
#include "printdoc/translate/pdtranslate.h"
#include "refs/init/refsinit.h"
#include "remote/http/httpkeys.h"
#include "remote/http/httpserver.h"
#include "remote/metrics/hwinfo.h"
#include "remote/metrics/metricsmod.h"
#include "remote/techdata/techreg.h"
#include "remote/xmlapi/morlexexec.h"
#include "remote/xmlapi/refcmds.h"
#include "remote/xmlapi/xmlbudget.h"
#include "remote/xmlapi/xmllog.h"
#include "remote/xmlapi/xmlremote.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/oldclients.h"
#include "sync/refsync/refmgrtask.h"
#include "script/commonns.h"
#include "script/executor.h"
#include "script/httpfuncs.h"
#include "script/namespaces.h"
#include "script/refclasses.h"
#include "script/sysns.h"
#include "kernel/kestrix.h"
#include "shell/stopguard.h"
#include "shell/catstation.h"
#include "shell/cmdline.h"
#include "platform/eventloop.h"
#include "shell/errman.h"
#include "base/io/inifile.h"
#include "shell/kernelbind.h"
#include "shell/launcher.h"
#include "shell/netstartup.h"
#include "shell/power.h"
#include "shell/handshake.h"
#include "shell/refdb.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "shell/checkns.h"
#include "shell/qv7ns.h"
#include "shell/svcunit.h"
#include "shell/svcupdater.h"
#include "shell/stationstartup.h"
#include "shell/mcrhost.h"
#include "shell/morlexers.h"
#include "shell/nullservices.h"
#include "shell/taskhost.h"

namespace {

// A device's parameter XML from the cash server: the first answer of
// "AGetParamsXML" (driver name, number), as text.
// The cash server's whole modifier stop list as text.
std::string AskModifierStopList() {
  qv::TArrayOfConst results;
  const qv::TArrayOfConst args{int32_t(1)};
  qv::RPCExecVarRec(qv::CashServerName(), "VarRecGetAllModiRests", args, nullptr, 60000, results);
  if (results.empty()) return {};
  return qv::RPCArgToStr(results[0]);
}

std::string AskParamsXML(const std::string& server, const std::string& driver, int32_t number) {
  qv::TArrayOfConst results;
  // The arguments own their values: views of a braced list would point at
  // copies that are gone once the statement that made them ends.
  const qv::TArrayOfConst args{driver, number};
  qv::RPCExecVarRec(server, "AGetParamsXML", args, nullptr, qv::ShortTimeout(), results);
  if (results.empty()) return {};
  return qv::RPCArgToStr(results[0]);
}

// The station start-up as the shell sees it, keeping the task that
// receives device signals: the printers hand it to their drivers too.
class TDeviceTaskKeeper : public qv::IStationStartup {
 public:
  explicit TDeviceTaskKeeper(qv::IStationStartup& inner) : FInner(inner) {}
  bool StationStartup(const qv::TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override {
    return FInner.StationStartup(ini, versionText, tlsMinimum, handshakeValue);
  }
  bool InitDevices(qv::TTaskHandle deviceSignalsTask) override {
    FTask = deviceSignalsTask;
    return FInner.InitDevices(deviceSignalsTask);
  }
  void DoneDevices() override { FInner.DoneDevices(); }
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override {
    return FInner.FindCookCallConfig(key, kind, ident, text);
  }
  int64_t Task() const { return FTask.load(); }

 private:
  qv::IStationStartup& FInner;
  std::atomic<int64_t> FTask{0};
};

}  // namespace

int main(int argc, char** argv) {
  // OpenSSL is never torn down at exit: its clean-up would free the library
  // while a connection's thread may still be ending, and would drop the key of
  // that thread's random-number state before the thread could free it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // The stop signals are blocked before any thread starts; the message loop
  // reads them. A closed terminal or pipe must not end the server.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qv::InitBase(argv[0]);
  struct TBaseDone {
    ~TBaseDone() { qv::DoneBase(); }
  } baseDone;
  // What the start says before its configuration names the log file goes
  // to that file too, once it is open.
  qv::HoldStartLog();
  // The warnings of every layer reach stderr (the journal) and the status
  // screen too, marked as warnings.
  qv::ShowLoggedWarnings();
  // The working folder becomes the executable's before anything reads a file
  // name of the command line (relative names are taken from there).
  qv::SetProcessCommandLine(qv::TCommandLine(std::vector<std::string>(argv, argv + argc)));
  const qv::TCommandLine& cmd = qv::ProcessCommandLine();
  qv::InitLauncherModule(cmd);
  // Help, the version, install, uninstall and a command line the launcher
  // refuses run no server: they print only what they are for and read no
  // configuration.
  const bool runsServer = qv::RunsServer(qv::LaunchRoad(cmd, qv::IsServiceProcess()));
  static const qv::TIniFile noConfiguration = qv::TIniFile::FromText("");
  const qv::TIniFile& config = runsServer ? cmd.Config() : noConfiguration;
  // The code page of every 8-bit text, before anything converts one.
  if (runsServer) {
    if (const std::string why = qv::ApplySystemCodePage(config); !why.empty()) {
      // An error of the start like any other: on stderr and in the log
      // file, opened for it (which takes what was held before it).
      qv::ShellLogError(0, why);
      qv::ApplyErrorLogSettings(config);
      return qv::kConfigExitStatus;
    }
  }
  // Each module start below names what it put in place in the start-up log.
  if (runsServer) qv::SetModuleStartSink([](const std::string& line) { qv::ShellLog(qv::kLogAreaGeneral, line); });
  if (runsServer) qv::NoteModuleStart("texts", "system code page " + std::to_string(qv::GetSystemCodePage()));
  struct TModuleStartSinkDone {
    ~TModuleStartSinkDone() { qv::SetModuleStartSink(nullptr); }
  } moduleStartSinkDone;
  // A desktop restart after a self-update runs the program anew in place of
  // this process, once everything but the foundation has shut down.
  struct TRestart {
    ~TRestart() { qv::ExecPendingRestart(); }
  } restart;
  qv::InitRefs();
  qv::NoteModuleStart("references", "started");
  struct TRefsDone {
    ~TRefsDone() { qv::DoneRefs(); }
  } refsDone;
  qv::InitDatabases();
  qv::NoteModuleStart("databases", "started");
  qv::InitUdbEngine();
  qv::NoteModuleStart("UDB engine", "started");
  struct TDatabasesDone {
    ~TDatabasesDone() { qv::DoneDatabases(); }
  } databasesDone;
  qv::InitABSDatabases();
  qv::NoteModuleStart("embedded-engine databases", "started");
  struct TABSDatabasesDone {
    ~TABSDatabasesDone() { qv::DoneABSDatabases(); }
  } absDatabasesDone;
  qv::InitSQLRefs();
  qv::NoteModuleStart("SQL references", "started");
  struct TSQLRefsDone {
    ~TSQLRefsDone() { qv::DoneSQLRefs(); }
  } sqlRefsDone;
  // The catalogue's tables: their names and classes, the errors it raises;
  // the loader's switches from the command line.
  qv::SetLoaderSwitches(qv::LoaderSwitchesOf(cmd));
  const std::string catalogueStart = qv::InitCatalogueModule();
  qv::SetLoaderLogSink([](const std::string& line) { qv::ShellLog(qv::kLogAreaGeneral, line); });
  qv::NoteModuleStart("catalogue", catalogueStart);
  // The visits' classes and the stations' cash state, for the loader; the
  // order model's item classes and coded errors.
  qv::NoteModuleStart("order model", qv::InitOrderModelRefs());
  struct TOrderModelDone {
    ~TOrderModelDone() { qv::DoneOrderModelRefs(); }
  } orderModelDone;
  // The stations' cash state asks the cash server with the short time-out.
  qv::NoteModuleStart("cash state", qv::InitCashStateModule({[] { return qv::CashServerName(); },
                                                             [] { return qv::ShortTimeout(); }}));
  // The order calculator: its log areas start switched off; its log file
  // is closed at the end.
  qv::NoteModuleStart("order calculation", qv::InitCalcModule());
  struct TCalcDone {
    ~TCalcDone() { qv::DoneCalcModule(); }
  } calcDone;
  // The order rules answer the cash state's suitability questions.
  qv::NoteModuleStart("order rules", qv::InitSuitHandlerModule());
  struct TSuitHandlerDone {
    ~TSuitHandlerDone() { qv::DoneSuitHandlerModule(); }
  } suitHandlerDone;
  struct TCatalogueDone {
    ~TCatalogueDone() {
      qv::SetLoaderLogSink(nullptr);
      qv::DoneCatalogueModule();
    }
  } catalogueDone;
  // The device classes, before any station loads a driver.
  qv::InitDeviceClasses();
  struct TDeviceClassesDone {
    ~TDeviceClassesDone() { qv::DoneDeviceClasses(); }
  } deviceClassesDone;
  // The keyboard libraries the station binds, unloaded at the end.
  struct TKeyboardDllsDone {
    ~TKeyboardDllsDone() { qv::DoneKeyboardDlls(); }
  } keyboardDllsDone;
  // The printers' module: the dialogs' log area, the parameters library at its end.
  qv::InitPrinterModule();
  struct TPrinterModuleDone {
    ~TPrinterModuleDone() { qv::DonePrinterModule(); }
  } printerModuleDone;
  // The callback object that interface and driver libraries receive.
  qv::NoteModuleStart("library callbacks", qv::InitCallBackModule());
  struct TCallBackDone {
    ~TCallBackDone() { qv::DoneCallBackModule(); }
  } callBackDone;
  // Objects cross the network kernel as net streams; the kernel's own codes.
  qv::InitKernelBinding();
  qv::NoteModuleStart("kernel binding", "started");

  // Text layouts: their classes, captions and charset hooks, and the escape
  // table of the working folder (the launcher made it the program's folder).
  qv::NoteModuleStart("layouts", qv::printdoc::InitLayoutModule());
  struct TLayoutModuleDone {
    ~TLayoutModuleDone() { qv::printdoc::DoneLayoutModule(); }
  } layoutModuleDone;
  // Layout translation: a report's translate manager goes with its report.
  qv::NoteModuleStart("layout translation", qv::printdoc::InitTranslateModule());
  struct TTranslateModuleDone {
    ~TTranslateModuleDone() { qv::printdoc::DoneTranslateModule(); }
  } translateModuleDone;
  // Order data sources: their layout variables and the reference hooks
  // through which every data set shows references by name.
  qv::NoteModuleStart("order data sources", qv::printdoc::InitOrderDataSources());
  struct TOrderDataSourcesDone {
    ~TOrderDataSourcesDone() { qv::printdoc::DoneOrderDataSources(); }
  } orderDataSourcesDone;
  // Graphic layouts: "RPCPrintFR4Maket" hands them to the report library.
  qv::NoteModuleStart("graphic layouts", qv::printdoc::InitGraphicPrintModule());
  struct TGraphicPrintDone {
    ~TGraphicPrintDone() { qv::printdoc::DoneGraphicPrintModule(); }
  } graphicPrintDone;
  // The limits of every script run and the scripts' file folder, from
  // "[Scripts]", before any script executor is made.
  qv::NoteModuleStart("script limits", qv::ConfigureScripts([&config](std::string_view key) {
    return config.ReadString("Scripts", std::string(key), "");
  }));
  // The common and HTTP vocabulary of scripts, with the TLS and time-outs of
  // their requests from "[Scripts]".
  qv::NoteModuleStart("script functions", qv::InitScriptFunctionsModule());
  struct TScriptFunctionsDone {
    ~TScriptFunctionsDone() { qv::DoneScriptFunctionsModule(); }
  } scriptFunctionsDone;
  qv::NoteModuleStart("script HTTP", qv::ConfigureScriptHttp([&config](std::string_view key) {
    return config.ReadString("Scripts", std::string(key), "");
  }));
  // HTTP requests that libraries describe in XML, over the same client.
  qv::NoteModuleStart("HTTP requests in XML", qv::xmlhttp::InitHttpClientModule());
  // The SYS and DBG namespaces, and the bridge through which namespaces reach
  // the current order and the properties of the station's objects.
  qv::NoteModuleStart("script SYS and DBG", qv::InitSysScriptModule());
  struct TSysScriptDone {
    ~TSysScriptDone() {
      qv::DoneSysScriptModule();
      qv::DoneReferenceClassesModule();
    }
  } sysScriptDone;
  // The "QV7" namespace with the cash functions; the layouts' shift
  // variables read the cash state through it.
  qv::NoteModuleStart("script QV7", qv::InitQV7ScriptModule());
  struct TQV7ScriptDone {
    ~TQV7ScriptDone() { qv::DoneQV7ScriptModule(); }
  } qv7ScriptDone;
  // The "QVCHECK" namespace and the rule executors the cash state runs.
  qv::NoteModuleStart("script QVCHECK", qv::InitCheckScriptModule());
  struct TCheckScriptDone {
    ~TCheckScriptDone() { qv::DoneCheckScriptModule(); }
  } checkScriptDone;
  // Layout scripts: every report compiles and runs its scripts on the script
  // engine, seeing the SYS and QV7 namespaces.
  qv::NoteModuleStart("layout scripts", qv::printdoc::InitPDInterpModule());
  struct TPDInterpDone {
    ~TPDInterpDone() { qv::printdoc::DonePDInterpModule(); }
  } pdInterpDone;
  // Order utilities: the order link's host from "[Orders] OrderLinkHost"
  // (none by default: no link), the cash server's remote operations.
  qv::NoteModuleStart("order utilities",
                      qv::InitOrderUtilModule(config.ReadString("Orders", "OrderLinkHost", ""),
                                              [] { return qv::CashServerName(); }));
  struct TOrderUtilDone {
    ~TOrderUtilDone() { qv::DoneOrderUtilModule(); }
  } orderUtilDone;
  // The XML API: long conversions yield to other tasks, forwarded commands
  // go to the cash server, one request's answer takes at most
  // "[Config] XmlMaxAnswerMB" MiB; then the program's executor and commands.
  {
    const long long maxAnswerMB =
        config.ReadInteger("Config", "XmlMaxAnswerMB", qv::kDefaultXmlMaxAnswerBytes >> 20);
    qv::TXMLApiEnv env;
    env.CashServer = [] { return qv::CashServerName(); };
    env.MaxAnswerBytes = std::clamp<long long>(maxAnswerMB, 1, 1LL << 20) << 20;
    // What one request may hold: "[Config] XmlMaxRequestNodes" elements,
    // attributes and texts, "[Config] XmlMaxCommands" commands.
    env.MaxRequestNodes = std::max<long long>(
        config.ReadInteger("Config", "XmlMaxRequestNodes", qv::kDefaultXmlMaxRequestNodes), 1);
    env.MaxCommands =
        std::max<long long>(config.ReadInteger("Config", "XmlMaxCommands", qv::kDefaultXmlMaxCommands), 1);
    // What the requests in flight, over HTTPS and the kernel, may take
    // together: "[Config] XmlMaxRequestsMemoryMB" MiB.
    const long long requestsMB =
        config.ReadInteger("Config", "XmlMaxRequestsMemoryMB", qv::kDefaultXmlMaxRequestsMemory >> 20);
    qv::SetXmlMaxRequestsMemory(std::clamp<long long>(requestsMB, 1, 1LL << 20) << 20);
    // A stop asked for ends the requests under way between their commands.
    env.Stopping = &qv::ProgramStopRequested;
    qv::NoteModuleStart("XML API", qv::InitXMLApiModule(std::move(env)));
  }
  struct TXMLApiDone {
    ~TXMLApiDone() { qv::DoneXMLApiModule(); }
  } xmlApiDone;
  // The XML request log from "[XmlLog]" (no LogDir: nothing logged);
  // "MaskAttributes" lists "Element:Attribute" pairs (";"-separated) whose
  // values never reach a log file. Its files are logs a snapshot may copy.
  std::vector<std::string> xmlLogFiles;
  {
    qv::TXmlLogParams xmlLog;
    xmlLog.LogDir = config.ReadString("XmlLog", "LogDir", "");
    xmlLog.MaxLogFiles = static_cast<int32_t>(config.ReadInteger("XmlLog", "MaxLogFiles", 0));
    xmlLog.LogFilePref = config.ReadString("XmlLog", "LogFilePref", "");
    xmlLog.NoLogQueries = config.ReadString("XmlLog", "NoLogQueries", "");
    if (qv::SameText(config.ReadString("XmlLog", "FilesNumRule", "nrNum"), "nrGuid"))
      xmlLog.FilesNumRule = qv::TXmlLogFileNumRule::nrGuid;
    xmlLog.NeedPackLogs = config.ReadBool("XmlLog", "NeedPackLogs", false);
    const std::string masks = config.ReadString("XmlLog", "MaskAttributes", "");
    for (size_t pos = 0; pos < masks.size();) {
      size_t end = masks.find(';', pos);
      if (end == std::string::npos) end = masks.size();
      const std::string pair = masks.substr(pos, end - pos);
      const size_t colon = pair.find(':');
      if (colon != std::string::npos && colon > 0 && colon + 1 < pair.size())
        qv::RegisterXmlLogMaskPair(pair.substr(0, colon), pair.substr(colon + 1));
      pos = end + 1;
    }
    xmlLogFiles = qv::XmlLogFileMasks(xmlLog);
    qv::NoteModuleStart("XML request log", qv::InitXmlLogModule(xmlLog));
  }
  qv::NoteModuleStart("XML commands", qv::InitMorlexXMLCommands());
  qv::NoteModuleStart("XML reference commands", qv::InitXMLCommonCommands());
  // The technical-data registry: the log files the modules registered so far
  // move into it; masks and snapshot copies only inside "[Config] LogRoots"
  // (";"-separated; default the folders the station keeps logs and data in:
  // the program's folder, where its logs are, the data folder and the XML
  // request log's folder).
  {
    qv::TTechDataEnv tech;
    const std::string roots = config.ReadString("Config", "LogRoots", "");
    for (size_t pos = 0; pos <= roots.size();) {
      size_t end = roots.find(';', pos);
      if (end == std::string::npos) end = roots.size();
      if (end > pos) tech.LogRoots.push_back(roots.substr(pos, end - pos));
      pos = end + 1;
    }
    const qv::TStationDatabaseFiles dbFiles = qv::ResolveStationDatabaseFiles(config, cmd.ExeFolder());
    const std::string dataFolder = dbFiles.BaseFolder;
    if (tech.LogRoots.empty()) {
      tech.LogRoots.push_back(cmd.ExeFolder());
      if (!dataFolder.empty()) tech.LogRoots.push_back(dataFolder);
      const std::string xmlLogDir = config.ReadString("XmlLog", "LogDir", "");
      if (!xmlLogDir.empty()) tech.LogRoots.push_back(xmlLogDir);
    }
    tech.SnapshotBase = cmd.ExeFolder();
    // Never handed out, whatever their names: the configuration itself (it
    // may hold the database password and the key pass phrase) and the files
    // it names for keys, users, passwords and the databases.
    std::string usersFile = config.ReadString("Config", "HttpUsersFile", "");
    if (!usersFile.empty() && usersFile[0] != '/') usersFile = cmd.ExeFolder() + usersFile;
    tech.SecretFiles = {config.FileName(),
                        config.ReadString("KESTRIX", "KeyFile", ""),
                        usersFile,
                        config.ReadString("Config", "DBPasswordFile", ""),
                        dbFiles.RefsFile,
                        dbFiles.LocalFile,
                        config.ReadString("DBSync", "ReqSourceLoginInfoFile", ""),
                        config.ReadString("DBSync", "ServerLoginInfoFile", "")};
    // The replication's folders hold journals, database backups and the
    // storage files: the data itself, never a log. Both sides count (a
    // producer's outgoing backups are the same data), configured or not.
    tech.SecretFolders = {config.ReadString("DBSync", "InputPath", ""), config.ReadString("DBSync", "OutputPath", "")};
    if (!dataFolder.empty()) tech.SecretFolders.push_back(dataFolder + (dataFolder.back() == '/' ? "" : "/") + "DBSync");
    tech.ProgramLogs = xmlLogFiles;
    // "[Config] LogSnapshotsMaxMB" bounds the space all snapshot copies take
    // on disk together, "[Config] LogSnapshotsMaxFiles" their number;
    // "[Config] LogSnapshotsKeepMinutes" is how long an unfetched copy stays.
    const long long maxMB = config.ReadInteger("Config", "LogSnapshotsMaxMB", qv::kDefaultSnapshotMaxBytes >> 20);
    tech.SnapshotMaxBytes = std::clamp<long long>(maxMB, 0, 1LL << 30) << 20;
    tech.SnapshotMaxFiles = std::clamp<long long>(
        config.ReadInteger("Config", "LogSnapshotsMaxFiles", qv::kDefaultSnapshotMaxFiles), 0, 1LL << 30);
    const long long keepMinutes =
        config.ReadInteger("Config", "LogSnapshotsKeepMinutes", qv::kDefaultSnapshotKeepMs / 60000);
    tech.SnapshotKeepMs = std::clamp<long long>(keepMinutes, 1, 1LL << 30) * 60000;
    // "[Config] LogEntriesPerCaller" bounds the entries one station or
    // user may register through "RegisterLogs".
    tech.MaxCallerEntries = std::clamp<long long>(
        config.ReadInteger("Config", "LogEntriesPerCaller", qv::kDefaultCallerLogEntries), 0, 1LL << 30);
    // "[Config] LogEntriesMaxMB" bounds what the entries of all callers
    // take together: a kernel caller may call under any station name.
    tech.MaxCallerBytes =
        std::clamp<long long>(config.ReadInteger("Config", "LogEntriesMaxMB", qv::kDefaultCallerLogBytes >> 20), 0,
                              1LL << 20)
        << 20;
    tech.CashServer = [] { return qv::CashServerName(); };
    // The monitoring agent's log list lives under the common application-data
    // folder, by default the station's data folder.
    tech.CommonAppDataFolder = config.ReadString("Config", "CommonAppDataFolder", dataFolder);
    // A stop asked for ends a snapshot under way, between its files and
    // inside a large one, and removes its copies.
    tech.Stopping = &qv::ProgramStopRequested;
    qv::NoteModuleStart("technical data", qv::InitTechDataModule(std::move(tech)));
  }
  struct TTechDataDone {
    ~TTechDataDone() { qv::DoneTechDataModule(); }
  } techDataDone;
  // The HTTP server's content and authentication managers; its users file
  // (a relative name is taken in the program's folder) and key pass phrase
  // from "[Config]".
  {
    qv::THTTPModuleEnv http;
    http.UsersFile = config.ReadString("Config", "HttpUsersFile", "");
    if (!http.UsersFile.empty() && http.UsersFile[0] != '/') http.UsersFile = cmd.ExeFolder() + http.UsersFile;
    http.KeyPassPhrase = config.ReadString("Config", "HttpKeyPassPhrase", qv::kHTTPDefaultPassPhrase);
    http.TestFileList = config.ReadString("Config", "HttpTestFileList", "0") == "1";
    http.Limits = qv::ReadHTTPLimits(config.ReadInteger("Config", "HttpMaxConnections", 0),
                                     config.ReadInteger("Config", "HttpMaxConnectionsPerAddress", 0),
                                     config.ReadInteger("Config", "HttpHeaderTimeout", 0));
    // What the operator is to act on (a users file's line that cannot be
    // used, an address that fails its logins) is a warning there too.
    http.Notice = [](const std::string& text) { qv::ShellShowLogged(qv::kLogAreaGeneral, qv::TLineLevel::Warning, text); };
    qv::NoteModuleStart("HTTP server", qv::InitHTTPServerModule(http));
  }
  struct THTTPServerDone {
    ~THTTPServerDone() { qv::DoneHTTPServerModule(); }
  } httpServerDone;
  // The metrics: the XML API's requests, slow operations in the log, errors
  // by code, and the text for other programs once the station has started.
  qv::NoteModuleStart("metrics", qv::InitMetricsModule([] { return qv::IsStationStarted(); }));
  struct TMetricsDone {
    ~TMetricsDone() { qv::DoneMetricsModule(); }
  } metricsDone;
  // Every script namespace has registered with its module: the namespaces
  // are ordered once, before any script is compiled.
  qv::NoteModuleStart("script host", qv::EndScriptNamespaceRegistration());

  // The main thread is the task thread: the task driver runs the tasks from
  // the application's loop once the start message lets it.
  qv::platform::TEventLoop& loop = qv::platform::Application();
  qv::TTaskLibraryHost tasks;
  tasks.SetTaskDriverSuspended(true);
  // Calls that wait for the network run outside the task thread, calls from
  // other threads run in trusted tasks, and event signals reach tasks.
  qv::kestrix::UseTaskLibrary();
  // While the start-up waits for the cash server on the main task, the
  // kernel's waits there keep the loop running too.
  qv::UseMainLoopInKernelWaits();
  qv::TSystemPower power;
  qv::TCodedErrorManager errors;
  qv::TShellServices services;
  services.Tasks = &tasks;
  services.Power = &power;
  services.Errors = &errors;
  // The stop sequence marks the reference manager stopping, waits for the
  // stations' commits and stops it.
  qv::TRefSyncService refSync;
  services.RefSync = &refSync;
  // "VarRecExecuteXML" and the HTTP(S) server.
  qv::THTTPRemoteInterfaces remote;
  services.Remote = &remote;
  // The system parameters come from the own station's cash state; plug-in
  // values ("httpport") are kept by the order model for its readers.
  qv::TCashStateParams cashParams;
  qv::TOrderModelService orderModel(cashParams);
  services.Orders = &orderModel;
  // The station's reference data lives in the local SQL databases, loaded by
  // the catalogue's loader; collections the cash server holds reach them
  // through the network synchroniser (below, with a configured kernel). What
  // the start-up asks of the station's references that the SQL databases and
  // the catalogue do not answer has no station behind it (noStation).
  qv::TNoStationData noStation;
  qv::TSqlStationReferences sqlRefs(noStation, qv::LoadCatalogue, qv::FreeCatalogue);
  // The own station, its cash group, configuration and devices come from
  // the catalogue once it has loaded from the reference database; before
  // that there is none.
  qv::TCatalogueStation stationRefs(sqlRefs, noStation, noStation,
                                    [&sqlRefs] { return sqlRefs.HasReferenceDatabase(); });
  services.Catalogue = &stationRefs;
  // Once on the network the station chooses between its main and its
  // reserve cash server and follows the one it works with.
  stationRefs.UseUplinkClients();
  // Card-reader input of the devices' signal task becomes parameters by the
  // stored card-reader algorithms; card data shows in the log by its length
  // and end unless "[Scripts] LogCardData=1".
  qv::TMcrScriptHost mcrHost;
  qv::SetLogCardData(config.ReadString("Scripts", "LogCardData", "0") == "1");
  services.Scripts = &mcrHost;
  // The drivers read the system parameters (the lock wait, the dialogs'
  // time-out) of the cash state; one it cannot read counts as not set.
  stationRefs.SetSystemParams([&cashParams](int number) {
    try {
      return cashParams.GetParamText(number);
    } catch (const std::exception&) {
      return std::string();
    }
  });
  // Without the network kernel: no server to ping, no events, no update;
  // the databases open and the references load, then the station's devices
  // start as with the kernel.
  qv::TNoKernel noKernel;
  services.Kernel = &noKernel;
  qv::TLocalStation localDevices(errors, tasks, stationRefs, stationRefs);
  qv::TLocalStationStartup localStation(localDevices, stationRefs, cmd.ExeFolder());
  services.Station = &localStation;
  // The real network kernel once the configuration gives the cash server's
  // address; the station start-up then joins the network, greets the cash
  // server and starts the station's devices. What it reaches of the reference
  // data and the cash state goes through stationRefs.
  qv::TKernelServices kernel;
  // The rests' event subscriptions end before the kernel binding goes.
  struct TDishRestsDone {
    ~TDishRestsDone() { qv::DoneDishRestsModule(); }
  } dishRestsDone;
  qv::TKernelHandshakePeer handshakePeer;
  qv::TStationStartupDeps stationDeps;
  stationDeps.Kernel = &kernel;
  stationDeps.Errors = &errors;
  stationDeps.Tasks = &tasks;
  stationDeps.Refs = &stationRefs;
  stationDeps.DeviceData = &stationRefs;
  stationDeps.Peer = &handshakePeer;
  stationDeps.ExeFolder = cmd.ExeFolder();
  stationDeps.ReferencesLoaded = [] {
    qv::ReferencesLoaded();
    qv::LoadModifierStopList();
  };
  stationDeps.JoinNetwork = [&kernel](const std::string& station, const qv::TIniFile& ini) {
    if (!qv::JoinStationNetwork(kernel, station, ini)) return false;
    // Once on the network the station answers its clock, its uplink's
    // address and its collections' versions, and follows station events.
    qv::SetRefManagerSettings({[] { return qv::CashServerName(); }});
    if (!qv::StartReferenceManager(ini.ReadBool("Config", "ReferenceServer", false), "", true))
      qv::ShellLog(qv::kLogAreaGeneral, "The reference manager did not start");
    return true;
  };
  // While the start-up waits for the cash server the status view and the
  // stop signals go on.
  stationDeps.Sleep = [&loop](int ms) { qv::SleepPumpingLoop(loop, ms); };
  stationDeps.Cancelled = [&loop] { return loop.Terminated(); };
  stationDeps.UplinkServer = [] { return qv::CashServerName(); };
  qv::TStationStartup stationStartup(stationDeps);
  // The station's printers on the driver libraries of the program's folder,
  // their configuration from the station's device data; the announcement to
  // the cash server once the kernel is configured (SetRemoteConfig below).
  qv::TPrinterEnv printerEnv;
  printerEnv.StartupStatus = [](const std::string& text) { qv::WriteStartupStatus(text, true, true); };
  printerEnv.DeviceNotStarted = [](const std::string& device, const std::string& why) {
    qv::SetNotServing("device " + device, why);
  };
  // Drivers that call back get the program's callbacks.
  printerEnv.StartSetCallbacks = &qv::StartSetCallbacks;
  // Driver menus print XML documents through the converter library.
  printerEnv.XmlToPrinterText = [](const std::string& xml) { return qv::ConvertXMLToPRNText(xml, true); };
  // The "MENU" of an XML driver's initialisation answer registers its menu.
  printerEnv.LoadDriverMenu = &qv::LoadDriverMenuXMLText;
  // Jobs that printed and jobs that failed show where the shell's lines go.
  printerEnv.JobReport = [](bool failed, int32_t code, const std::string& text) {
    qv::ShellShowLogged(code, failed ? qv::TLineLevel::Error : qv::TLineLevel::Plain, text);
  };
  qv::TPrinterServer printers(stationRefs, printerEnv, nullptr, nullptr);
  services.Printers = &printers;
  // The drivers the devices' start loads ask the station for their parameters.
  stationRefs.SetDriverParamSource([&printers] { printers.RegisterParamSource(); });
  qv::TSVCUpdater selfUpdate;
  // While the update waits for the cash server the status view and the stop signals go on.
  selfUpdate.Sleep = [&loop](int ms) { qv::SleepPumpingLoop(loop, ms); };
  // A stop ends its retries and waits, as it ends the start-up's.
  selfUpdate.Cancelled = stationDeps.Cancelled;
  // Without the kernel no update is fetched; a restart (after a new backup of
  // the replicated databases) is still the updater's.
  qv::TNoSelfUpdate noSelfUpdate([&selfUpdate](const std::string& station) { return selfUpdate.RestartSelf(station); });
  services.SelfUpdate = &noSelfUpdate;
  if (runsServer) {
    const qv::TIniFile& ini = config;
    // Our file printers write into the station's data folder; said once,
    // before any driver loads.
    setenv(QV_PRINTOUT_FOLDER_ENV, qv::ResolveStationDatabaseFiles(ini, cmd.ExeFolder()).PrintoutFolder.c_str(), 1);
    if (qv::KernelConfigured(ini)) {
      services.Kernel = &kernel;
      services.Station = &stationStartup;
      // The order rules read the cash server's dish rests, batch rests and
      // modifier stop list, kept current from its events.
      qv::NoteModuleStart("dish rests", qv::InitDishRestsModule({&kernel, [] { return qv::CashServerName(); },
                                                                 &AskModifierStopList, [](const std::string& text) {
                                                                   qv::ShellLog(qv::kLogAreaGeneral, text);
                                                                 }}));
      // XML drivers ask the cash server for their parameters.
      printers.SetParamsXMLSource([](const std::string& server, const std::string& driver, int32_t number) {
        return AskParamsXML(server, driver, number);
      });
      // The drawer task tells the cash server when a drawer opens or closes.
      stationRefs.ReportDrawersToCashServer();
      // The catalogue asks the reference server over the kernel (employees by card code).
      qv::UseKernelForReferenceServerCalls();
      // Collections the cash server holds reach it through the network
      // synchroniser; their change events come to a task of its own.
      // Older clients' forms are told apart by these two properties.
      qv::FindBackwardSyncFormProperties(qv::FindClass("TQV7Form"));
      qv::InstallNetSynchronizer({[] { return static_cast<uint32_t>(qv::ShortTimeout()); },
                                  [] { return static_cast<uint32_t>(qv::LongTimeout()); }, true});
      qv::NoteModuleStart("network synchroniser", "synchroniser class TQV7Synchronizer, change events to the "
                                                  "reference events task");
      // The printer server's functions and notifications talk to the cash
      // server; drawers open through the station's drawer service.
      printers.SetRemoteConfig([&stationStartup] {
        qv::TPrinterRemoteConfig config;
        config.CashServer = qv::CashServerName();
        config.ShortTimeout = qv::ShortTimeout();
        config.LongTimeout = qv::LongTimeout();
        config.LongestTimeout = std::max(qv::ShortTimeout(), qv::LongTimeout());
        config.OpenDrawer = [&stationStartup](int32_t drawer, int32_t value) {
          stationStartup.OpenDrawer(drawer, value);
        };
        config.HardwareInfoXml = &qv::GetHardwareInfoXml;
        // The station's log list goes to the cash server once it is ready.
        config.SendLogFileList = [] {
          if (qv::TTechDataRegistryPtr registry = qv::TechDataRegistryObject()) registry->SendToServer("");
        };
        return config;
      });
      // Work modules and the program's own files come from the cash server.
      services.SelfUpdate = &selfUpdate;
    } else {
      // Without the kernel the station serves no station and reaches no
      // cash server: every status line says so from the time the loop
      // runs, where the status view shows it too.
      std::string why = qv::KernelNotConfiguredText(ini);
      loop.Post([why] { qv::SetNotServing("network kernel", why); });
    }
  }

  // The devices' signal task, as the start-up makes it, reaches the printers.
  TDeviceTaskKeeper deviceTask(*services.Station);
  services.Station = &deviceTask;
  printers.SetDeviceMessageTask([&deviceTask] { return deviceTask.Task(); });
  // Drivers' device signals go to the same task, each with its own text.
  qv::SetDeviceSignalSink([&tasks, &deviceTask](const qv::TTaskSignal& signal) {
    if (int64_t task = deviceTask.Task()) tasks.SendSignal(static_cast<qv::TTaskHandle>(task), signal);
  });
  struct TSignalSinkReset {
    ~TSignalSinkReset() { qv::SetDeviceSignalSink({}); }
  } signalSinkReset;

  qv::TLaunchOptions options;
  options.HandleSignals = true;
  qv::TLauncher launcher(services, loop, cmd, options);
  // The restart after an update follows the way the program was launched.
  selfUpdate.ServiceMode = [&launcher] { return launcher.RunningAsService(); };
  // Every stop ends the process within its bound; a kernel call waiting for
  // its answer ends at the stop.
  if (runsServer) {
    qv::ArmStopBound();
    qv::kestrix::SetProgramStopCheck(&qv::ProgramStopRequested);
  }
  const int status = launcher.MainRoutine(qv::TLaunchParams{});
  // A wait of the stop that gave up left a thread running, which may use
  // what the modules' ends below would free: the process ends here.
  qv::EndIfThreadsLeftRunning(status);
  return status;
}
