#include "shell/stopguard.h"
#include "shell/launcher.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdio>
#include <optional>
#include <set>

#include "base/log/qverrman.h"
#include "base/object/textutils.h"
#include "shell/shelllog.h"
#include "testing/standins.h"
#include "shell/svcunit.h"
#include "shell_test_util.h"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace qv {
namespace {
namespace launcher {

TCommandLine Cmd(std::vector<std::string> args, const std::string& exe = "/opt/qv/QuorvelPrnServer") {
  args.insert(args.begin(), exe);
  return TCommandLine(args, exe);
}

// Output of a launch, captured in a temporary file.
struct TCapture {
  TCapture() : File(std::tmpfile()) {}
  ~TCapture() { std::fclose(File); }
  std::string Text() {
    std::fflush(File);
    std::rewind(File);
    std::string r;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, File)) r.append(buf, n);
    return r;
  }
  FILE* File;
};

TEST(Launcher, HelpText) {
  const std::string text = BuildHelpText("QuorvelPrnServer", "QuorvelPrnServer", false, true, true);
  EXPECT_EQ(text.substr(0, text.find("/srvname")),
            "Usage: QuorvelPrnServer /desktop | /install | /Uninstall | /? [switches]\n"
            "No command line parameters specified. Available parameters:\n"
            "\n"
            "/desktop               run server as usual application\n"
            "/install               install server as system service\n"
            "/Uninstall             uninstall previously installed service\n"
            "/ininame:somefile.ini  specify ini file name\n");
  // Every switch's description begins in the same column, with no tab that
  // a terminal could place elsewhere.
  EXPECT_EQ(text.find('\t'), std::string::npos);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '/') continue;
    EXPECT_EQ(line.find_first_not_of(' ', line.find(' ')), 23u) << line;
  }
  const std::string offer = "\n\nDo you wish to install this application as service?";
  EXPECT_EQ(text.substr(text.size() - offer.size()), offer);
  // Every switch the program knows is in it.
  for (const std::string& name : KnownSwitches())
    EXPECT_NE(LowerCase(text).find("\n/" + name), std::string::npos) << name;
  // Parameters given: no claim that there were none, and no question unless asked for.
  std::string given = BuildHelpText("QuorvelPrnServer", "QuorvelPrnServer", false, false, false);
  EXPECT_EQ(given.find("No command line parameters"), std::string::npos);
  EXPECT_EQ(given.find("Do you wish"), std::string::npos);
  std::string installed = BuildHelpText("QuorvelPrnServer", "QuorvelPrnServer", true, true, true);
  EXPECT_NE(installed.find("\n\nThis application already installed as service, to start it:\n"
                           "1. Use Administration tools or\n2. Type 'systemctl start QuorvelPrnServer'"),
            std::string::npos);
}

// What a command line asks for, decided once: the roads that only print
// come before the rest, whatever else is given.
TEST(Launcher, LaunchRoadTable) {
  using R = TLaunchRoad;
  struct {
    std::vector<std::string> args;
    bool serviceProcess;
    TLaunchRoad road;
  } cases[] = {
      {{}, false, R::Help},
      {{}, true, R::Service},
      {{"/?", "/desktop"}, false, R::Help},
      {{"-?"}, true, R::Help},
      {{"/desktop"}, false, R::Desktop},
      {{"-DESKTOP"}, true, R::Desktop},
      {{"/install"}, false, R::Install},
      {{"/Uninstall"}, false, R::Uninstall},
      {{"/etc/passwd"}, false, R::Help},  // an existing file and no run mode
      {{"--version", "/desktop"}, false, R::Version},
      {{"/VERSION", "/?"}, true, R::Version},
      {{"--version", "--bogus"}, false, R::UnknownSwitch},
      {{"/bogus"}, false, R::UnknownSwitch},
      {{"/?", "/bogus"}, false, R::UnknownSwitch},
      {{"/no/such/morlex.ini"}, false, R::MissingConfig},
      {{"/ininame:/no/such/morlex.ini"}, false, R::MissingConfig},
      {{"/desktop", "/no/such/morlex.ini"}, true, R::MissingConfig},
      {{"/install", "/ininame:/no/such/morlex.ini"}, false, R::Install},  // install says it itself
      {{"/?", "/no/such/morlex.ini"}, false, R::Help},
  };
  TStandInServices standIns;
  platform::TEventLoop loop;
  for (const auto& c : cases) {
    TCommandLine cmd = Cmd(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.serviceProcess ? " as a service" : ""));
    EXPECT_EQ(LaunchRoad(cmd, c.serviceProcess), c.road);
    TLaunchOptions o;
    o.ServiceProcess = c.serviceProcess;
    TLauncher launcher(standIns.Services(), loop, cmd, o);
    EXPECT_EQ(launcher.NeedHelp(), c.road == R::Help);
  }
}

class LauncherHelp : public ::testing::Test {
 protected:
  int Launch(std::vector<std::string> args) {
    TCommandLine cmd = Cmd(std::move(args));
    TLaunchOptions o;
    o.ServiceProcess = false;
    o.UnitDir = Units.Path;
    o.Out = Out.File;
    o.AskInstall = [this] {
      ++Asked;
      return Answer;
    };
    o.StartInstall = [this] {
      ++Installs;
      return 0;
    };
    TLauncher launcher(StandIns.Services(), Loop, cmd, o);
    return launcher.Launch(TLaunchParams{});
  }
  test::TTempDir Units;
  TCapture Out;
  TStandInServices StandIns;
  platform::TEventLoop Loop;
  bool Answer = false;
  int Asked = 0, Installs = 0;
};

TEST_F(LauncherHelp, OffersToInstallAndStartsTheInstallOnYes) {
  EXPECT_EQ(Launch({}), 0);
  EXPECT_NE(Out.Text().find("Do you wish to install this application as service?"), std::string::npos);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Installs, 0);
  Answer = true;
  EXPECT_EQ(Launch({"/?"}), 0);
  EXPECT_EQ(Installs, 1);
  EXPECT_FALSE(StandIns.Called("StationStartup"));
}

TEST_F(LauncherHelp, InstalledServiceGetsTheStartHintWithTheBaseName) {
  Units.Write("QuorvelPrnServer.service", "");
  EXPECT_EQ(Launch({"/srvname:X"}), 0);
  std::string text = Out.Text();
  EXPECT_NE(text.find("2. Type 'systemctl start QuorvelPrnServer'"), std::string::npos) << text;
  EXPECT_EQ(Asked, 0);
}

class LauncherInstall : public ::testing::Test {
 protected:
  int Launch(std::vector<std::string> args) {
    TCommandLine cmd = Cmd(std::move(args));
    TLaunchOptions o;
    o.ServiceProcess = false;
    o.UnitDir = UnitDir.empty() ? Units.Path : UnitDir;
    o.Out = Out.File;
    o.Err = Out.File;
    o.TellServiceManager = TellManager;
    o.Systemctl = [this](const std::vector<std::string>& args) {
      std::string line;
      for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
      Systemctl.push_back(line);
      return FailingSystemctl.count(args[0]) ? 1 : 0;
    };
    TLauncher launcher(StandIns.Services(), Loop, cmd, o);
    return launcher.Launch(TLaunchParams{});
  }
  test::TTempDir Units;
  std::string UnitDir;
  std::optional<bool> TellManager;
  std::vector<std::string> Systemctl;         // the commands run, with their arguments
  std::set<std::string> FailingSystemctl;     // the commands that fail
  TCapture Out;
  TStandInServices StandIns;
  platform::TEventLoop Loop;
};

// The working folder for a while (the program's is the executable's folder).
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& dir) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FOld); }

 private:
  std::filesystem::path FOld;
};

TEST_F(LauncherInstall, InstallWritesTheUnitWithTheSwitchesAndUninstallRemovesIt) {
  std::string unit = Units.File("QuorvelPrnServer_Server001.service");
  test::TTempDir conf(test::InstallableBase());
  std::string ini = conf.Write("a.ini", "[Config]\n");
  {
    // A relative name goes into the unit as the absolute path it has now.
    TWorkingFolder wf(conf.Path);
    ASSERT_EQ(Launch({"/install", "/srvname:Server001", "/ininame:a.ini"}), 0) << Out.Text();
  }
  EXPECT_NE(Out.Text().find("Service QuorvelPrnServer_Server001 installed: unit " + unit + ", configuration file " +
                            ini + "\n"),
            std::string::npos)
      << Out.Text();
  EXPECT_TRUE(Systemctl.empty());  // a folder of its own: systemd is not told
  std::string text = test::ReadFile(unit);
  EXPECT_NE(text.find("\nDescription=Quorvel 7 Printers Server (Server001)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExecStart=/opt/qv/QuorvelPrnServer  /srvname:Server001 /ininame:" + ini + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(text.find("\nWorkingDirectory=/opt/qv\n"), std::string::npos);
  EXPECT_NE(text.find(FormatText("\nRestartForceExitStatus=%d\n", kRestartExitStatus)), std::string::npos);
  // A start that hangs fails in the end, and a failed server is started again.
  EXPECT_NE(text.find(FormatText("\nTimeoutStartSec=%d\n", kServiceStartTimeoutSec)), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
  EXPECT_FALSE(StandIns.Called("StationStartup"));  // installing starts no server

  EXPECT_EQ(Launch({"-INSTALL", "/srvname:Server001"}), 1);  // already there
  EXPECT_NE(test::ReadFile(unit).find("/ininame:" + ini), std::string::npos);  // left as it was

  EXPECT_EQ(Launch({"/Uninstall", "/srvname:Server001"}), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_EQ(Launch({"/uninstall", "/srvname:Server001"}), 1);  // nothing to remove
}

TEST_F(LauncherInstall, PlainInstallAndUnsafeNames) {
  ASSERT_EQ(Launch({"/install", "/silent"}), 0);
  std::string text = test::ReadFile(Units.File("QuorvelPrnServer.service"));
  EXPECT_NE(text.find("\nExecStart=/opt/qv/QuorvelPrnServer \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nDescription=Quorvel 7 Printers Server\n"), std::string::npos);
  // A service name suffix that would leave the unit folder is refused.
  EXPECT_EQ(Launch({"/install", "/srvname:../../etc/x"}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Units.Path), {}), 1);
}

TEST_F(LauncherInstall, ControlCharactersInUnitValuesAreRefused) {
  // File names may hold line ends: each of these configuration files exists.
  test::TTempDir conf(test::InstallableBase());
  const char* names[] = {"a.ini\nExecStartPre=touch owned", "a.ini\rx", "a\tb.ini", "a\x1B.ini", "a\x7F.ini"};
  const std::string message = "Illegal value of /ininame: control characters can not go into the unit file\n";
  for (const char* name : names) {
    std::string ini = conf.Write(name, "[Config]\n");
    EXPECT_EQ(Launch({"/install", "/ininame:" + ini}), 1) << name;
    std::string out = Out.Text();
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), message.size())), message) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Units.Path), {}), 0);  // nothing written
  // The same check for every value, whoever calls.
  std::string error;
  EXPECT_FALSE(InstallService("QuorvelPrnServer", "A\nB", Cmd({}), Units.Path, error));
  EXPECT_EQ(error, "Illegal value of the service's description: control characters can not go into the unit file");
  EXPECT_FALSE(InstallService("QuorvelPrnServer", "A", Cmd({}, "/opt/q\nv/QuorvelPrnServer"), Units.Path, error));
  EXPECT_EQ(error, "Illegal value of the program's path: control characters can not go into the unit file");
  ASSERT_EQ(Launch({"/install", "/ininame:" + conf.Write("a.ini", "[Config]\n")}), 0) << Out.Text();
  const std::string unit = test::ReadFile(Units.File("QuorvelPrnServer.service"));
  EXPECT_NE(unit.find("\nPrivateTmp=yes\n"), std::string::npos);
  // The service holds the database key: it writes no core file.
  EXPECT_NE(unit.find("\nLimitCORE=0\n"), std::string::npos);
  // Descriptors for the HTTP server's default connection cap, with room.
  EXPECT_NE(unit.find("\nLimitNOFILE=4096\n"), std::string::npos);
}

TEST_F(LauncherInstall, AMissingConfigurationFileIsRefusedAndAMissingDefaultIsNamed) {
  std::string missing = Units.File("none.ini");
  EXPECT_EQ(Launch({"/install", "/ininame:" + missing}), kConfigExitStatus);
  EXPECT_NE(Out.Text().find("Configuration file \"" + missing + "\" not found"), std::string::npos) << Out.Text();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Units.Path), {}), 0);
  // Without /ininame the service reads morlex.ini beside the executable: said when it is not there.
  EXPECT_EQ(Launch({"/install"}), 0);
  EXPECT_NE(Out.Text().find("Warning: the configuration file \"/opt/qv/morlex.ini\" does not exist"),
            std::string::npos)
      << Out.Text();
}

TEST_F(LauncherInstall, AUnitFolderThatCannotBeWrittenGivesTheRealCause) {
  // A folder below a plain file: the error of the failed call, not an older one.
  std::string file = Units.Write("plain", "");
  UnitDir = file + "/units";
  EXPECT_EQ(Launch({"/install"}), 1);
  EXPECT_NE(Out.Text().find("Can not write " + file + "/units/QuorvelPrnServer.service: Not a directory"),
            std::string::npos)
      << Out.Text();
  if (geteuid() != 0) {  // root writes anywhere
    UnitDir = Units.Path;
    chmod(Units.Path.c_str(), 0555);
    EXPECT_EQ(Launch({"/install"}), 1);
    chmod(Units.Path.c_str(), 0755);
    EXPECT_NE(Out.Text().find("Permission denied (installing a service needs root: run it with sudo)"),
              std::string::npos)
        << Out.Text();
  }
}

TEST(ServiceUnit, SpecialCharactersAreEscaped) {
  TCommandLine cmd = Cmd({"/ininame:/srv/my conf/100%.ini"}, "/opt/q v/QuorvelPrnServer");
  EXPECT_EQ(BuildServiceCommandLine(cmd), "\"/opt/q v/QuorvelPrnServer\"  \"/ininame:/srv/my conf/100%%.ini\"");
  const std::string unit = BuildServiceUnit("A 50% server", cmd, {"/srv/my data", "/srv/100%$"});
  EXPECT_NE(unit.find("Description=A 50%% server\n"), std::string::npos);
  // In a path setting '%' is a specifier, '$' is nothing special.
  EXPECT_NE(unit.find("\nReadWritePaths=-\"/srv/my data\"\nReadWritePaths=-/srv/100%%$\n"), std::string::npos) << unit;
}

// The unit leaves writable exactly the folders the configuration makes the
// server write, each once.
TEST(ServiceUnit, TheWritableFoldersComeFromTheConfiguration) {
  struct {
    const char* config;
    std::vector<std::string> folders;
  } cases[] = {
      {"", {"/opt/qv"}},
      {"[Config]\nBasePath=../data\nERRORLOG=logs/morlex.stk\n", {"/opt/qv", "/opt/data"}},
      {"[Config]\nBasePath=/srv/qv/\nUDBFILE=/srv/refs/refs.sqlite\nERRORLOG=/var/log/qv/m.stk\n",
       {"/opt/qv", "/srv/qv", "/srv/refs", "/var/log/qv"}},
      {"[Config]\nBasePath=/srv/qv\nERRORLOG=/srv/qv/logs/m.stk\nUDBFILE=/srv/qv/r.sqlite\n", {"/opt/qv", "/srv/qv"}},
      {"[Config]\nBasePath=/\n", {"/"}},
      {"[Config]\nERRORLOG=\n", {"/opt/qv"}},  // no log file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(ServiceWritableFolders("/opt/qv/", TIniFile::FromText(c.config)), c.folders);
  }
}

// The configuration file's folder (the replication's token file) and the
// folders the further settings name are written too.
TEST(ServiceUnit, TheConfigurationsFolderAndTheNamedFoldersAreWritable) {
  const TIniFile ini = TIniFile::FromText("[Config]\nBasePath=/srv/qv\n[XmlLog]\nLogDir=/var/log/qvxml\n[DBSync]\n"
                                          "InputPath=/srv/qv/in/\nOutputPath=/srv/out\n",
                                          "/etc/qv/morlex.ini");
  EXPECT_EQ(ServiceWritableFolders("/opt/qv/", ini),
            (std::vector<std::string>{"/opt/qv", "/srv/qv", "/etc/qv", "/var/log/qvxml", "/srv/out"}));
}

// /install refuses a folder the unit's PrivateTmp=yes hides from the
// service, naming it and what it is for; elsewhere nothing is said.
TEST(ServiceUnit, AFolderTheSandboxHidesIsNamed) {
  struct {
    const char* exe;
    const char* config;
    const char* file;
    const char* said;  // "" none
  } cases[] = {
      {"/opt/qv/", "[Config]\nBasePath=/srv/qv\n", "/etc/qv/morlex.ini", ""},
      {"/tmp/qv/", "", "/etc/qv/morlex.ini", "the program's folder /tmp/qv is under /tmp"},
      {"/opt/qv/", "[Config]\nBasePath=/var/tmp/data\n", "/etc/qv/morlex.ini",
       "the data folder (Config/BasePath) /var/tmp/data is under /var/tmp"},
      {"/opt/qv/", "", "/tmp/conf/morlex.ini", "the configuration file's folder /tmp/conf is under /tmp"},
      {"/opt/qv/", "[XmlLog]\nLogDir=/tmp/xml\n", "/etc/qv/morlex.ini", "the folder of XmlLog/LogDir /tmp/xml is under /tmp"},
      {"/opt/tmpfiles/", "", "/etc/qv/morlex.ini", ""},  // a name that begins so is no folder of /tmp
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe) + " " + c.config + " " + c.file);
    const std::string problem = ServiceSandboxProblem(c.exe, TIniFile::FromText(c.config, c.file));
    if (*c.said == 0) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind(c.said, 0), 0u) << problem;
      EXPECT_NE(problem.find("PrivateTmp=yes"), std::string::npos) << problem;
    }
  }
}

TEST_F(LauncherInstall, AFolderTheSandboxHidesIsRefused) {
  test::TTempDir conf;  // under /tmp
  const std::string ini = conf.Write("a.ini", "[Config]\n");
  EXPECT_EQ(Launch({"/install", "/ininame:" + ini}), 1);
  EXPECT_NE(Out.Text().find("Not installed: the configuration file's folder " + conf.Path + " is under /tmp, which the "
                            "service does not see"),
            std::string::npos)
      << Out.Text();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Units.Path), {}), 0);  // nothing written
}

// What /install and /Uninstall did with the service manager is what they say.
TEST_F(LauncherInstall, TheServiceManagerIsToldAndWhatItDidIsSaid) {
  TellManager = true;
  const std::string unit = Units.File("QuorvelPrnServer_M1.service");
  struct {
    std::set<std::string> failing;
    int status;
    std::vector<std::string> said, notSaid;
  } cases[] = {
      {{}, 0, {"systemd has reloaded its units and the service is enabled", "systemctl start QuorvelPrnServer_M1\n"},
       {"daemon-reload\n", "enable --now"}},
      {{"daemon-reload"}, 1, {"systemctl daemon-reload failed", "Next steps (as root): systemctl daemon-reload\n",
                              "systemctl enable --now QuorvelPrnServer_M1\n"}, {"is enabled"}},
      {{"enable"}, 1, {"systemctl enable QuorvelPrnServer_M1.service failed",
                       "Next step (as root): systemctl enable --now QuorvelPrnServer_M1\n"}, {"is enabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.failing));
    FailingSystemctl = c.failing;
    Systemctl.clear();
    std::remove(unit.c_str());
    const size_t before = Out.Text().size();
    EXPECT_EQ(Launch({"/install", "/srvname:M1"}), c.status);
    const std::string out = Out.Text().substr(before);
    EXPECT_TRUE(std::filesystem::exists(unit));  // written whatever systemd said
    EXPECT_NE(out.find("Service QuorvelPrnServer_M1 installed: unit " + unit), std::string::npos) << out;
    for (const std::string& t : c.said) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    for (const std::string& t : c.notSaid) EXPECT_EQ(out.find(t), std::string::npos) << t << "\n" << out;
    // No enable after a failed reload: the manager would not know the unit.
    const std::vector<std::string> run =
        c.failing.count("daemon-reload") ? std::vector<std::string>{"daemon-reload"}
                                         : std::vector<std::string>{"daemon-reload", "enable QuorvelPrnServer_M1.service"};
    EXPECT_EQ(Systemctl, run);
  }
  // Silent: nothing on success.
  FailingSystemctl.clear();
  std::remove(unit.c_str());
  size_t before = Out.Text().size();
  EXPECT_EQ(Launch({"/install", "/srvname:M1", "/silent"}), 0);
  EXPECT_EQ(Out.Text().substr(before).find("installed"), std::string::npos) << Out.Text().substr(before);

  Systemctl.clear();
  before = Out.Text().size();
  EXPECT_EQ(Launch({"/Uninstall", "/srvname:M1"}), 0);
  EXPECT_EQ(Systemctl, (std::vector<std::string>{"disable QuorvelPrnServer_M1.service", "daemon-reload"}));
  EXPECT_NE(Out.Text().substr(before).find("systemd has disabled the service and reloaded its units"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(unit));
}

// ---- running the server through the main routine with stand-ins

class MainRoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=ST05\nServer=CASH1\nERRORLOG=" + Dir.File("morlex.stk") + "\n");
    setenv("NOTIFY_SOCKET", Notify.Path.c_str(), 1);
    OldSink = SetShellLogSink([this](int n, TLineLevel level, const std::string& t) {
      std::lock_guard<std::mutex> g(LogLock);
      Log.push_back((level == TLineLevel::Error ? "E" : level == TLineLevel::Warning ? "W" : "A") + std::to_string(n) + " " + t);
    });
  }
  void TearDown() override {
    TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
    unsetenv("NOTIFY_SOCKET");
    SetShellLogSink(std::move(OldSink));
  }
  // Runs the program; shuts it down once the station is marked started
  // (unless the start-up ends it itself).
  int Run(std::vector<std::string> args, bool serviceProcess = false) {
    args.push_back("/ininame:" + Ini);
    Cmdl = Cmd(args, Dir.File("QuorvelPrnServer"));
    TLaunchOptions o;
    o.ServiceProcess = serviceProcess;
    o.ConsoleView = false;
    o.UnitDir = Dir.Path;
    TLauncher launcher(StandIns.Services(), Loop, Cmdl, o);
    StandIns.OnCall = [&](const std::string& call) {
      if (Hook) Hook(call);
      if (call == "SetStationStarted(1)") Loop.Post([&] { launcher.Form()->RequestShutdown(); });
    };
    test::TClockTicker ticker(Clock);
    return launcher.MainRoutine(TLaunchParams{});
  }
  // Every timer is due at once: the clock moves a second every millisecond.
  platform::TScopedManualClock Clock;
  platform::TEventLoop Loop;
  TStandInServices StandIns{&Loop};
  test::TTempDir Dir;
  test::TNotifySocket Notify{Dir.File("notify")};
  std::string Ini;
  TCommandLine Cmdl;
  std::function<void(const std::string&)> Hook;
  TShellLogSink OldSink;
  std::mutex LogLock;
  std::vector<std::string> Log;
};

const std::set<std::string> kSequence = {
    "RegisterXMLExecuteFunction", "SetTaskDriverSuspended", "RunSelfUpdateCheck", "RestartSelf", "StationStartup",
    "InitStationLowLevel", "NewTask", "InitDevices", "SetParamsServerName", "StartPrinters",
    "FirePrinterServerReadyEvent", "IgnoreKernelTestMessages", "ApplyErrorCodeList", "StartHTTPDaemon",
    "SetPluginValue", "SetStationStarted", "ListenKernelEvent", "StopHTTPServer", "SetReferenceManagerStopping",
    "StopListenObjectEvents", "StopPrinters", "DoneDevices", "DonePrinters", "StopReferenceManager", "RPCFinalize",
    "TerminateAll"};

const std::vector<std::string> kStartup = {
    "RegisterXMLExecuteFunction()", "SetTaskDriverSuspended(0)", "RunSelfUpdateCheck(1,ST05,CASH1)",
    "StationStartup(ST05,7.25.12.2003,3)", "InitStationLowLevel()", "NewTask(Device signals dispatcher)",
    "InitDevices()", "SetParamsServerName(CASH1)", "StartPrinters()", "FirePrinterServerReadyEvent()",
    "IgnoreKernelTestMessages()", "NewTask(Ping server)", "ApplyErrorCodeList()", "StartHTTPDaemon(0,0)",
    "SetPluginValue(httpport,0)", "SetStationStarted(1)", "ListenKernelEvent(1000104,CASH1)",
    "ListenKernelEvent(1000112,CASH1)"};
const std::vector<std::string> kShutdown = {"StopListenObjectEvents()", "StopPrinters()",        "DoneDevices()",
                                            "DonePrinters()",           "StopReferenceManager()", "RPCFinalize()",
                                            "TerminateAll()"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(MainRoutineTest, DesktopStartsInOrderAndShutsDownInOrder) {
  EXPECT_EQ(Run({"/desktop"}), 0);
  std::vector<std::string> want = kStartup;
  want.push_back("StopHTTPServer()");
  EXPECT_EQ(StandIns.CallsOf(kSequence), Concat(want, kShutdown));
  // The service manager hears of every step of the start; the station has
  // no HTTP port, so no HTTP server is said to start.
  EXPECT_EQ(Notify.Drain(true),
            (std::vector<std::string>{"STATUS=Checking for updates", "STATUS=Station start-up",
                                      "STATUS=Starting the devices", "STATUS=Starting the printers",
                                      "STATUS=Started", "READY=1", "STOPPING=1"}));
}

// Without an HTTP server the start-up starts none and says nothing of one.
TEST_F(MainRoutineTest, WithoutAnHttpServerTheStatusNamesNone) {
  StandIns.HttpServer = false;
  EXPECT_EQ(Run({"/desktop"}), 0);
  EXPECT_FALSE(StandIns.Called("StartHTTPDaemon"));
  EXPECT_EQ(Notify.Drain(true),
            (std::vector<std::string>{"STATUS=Checking for updates", "STATUS=Station start-up",
                                      "STATUS=Starting the devices", "STATUS=Starting the printers", "STATUS=Started",
                                      "READY=1", "STOPPING=1"}));
}

TEST_F(MainRoutineTest, ServiceStopWaitsForOpenTransactionsExtendingTheTimeOut) {
  StandIns.OpenTransactions = 3;
  EXPECT_EQ(Run({}, /*serviceProcess=*/true), 0);
  std::vector<std::string> want = kStartup;
  want.push_back("StopHTTPServer()");
  want.push_back("SetReferenceManagerStopping()");
  EXPECT_EQ(StandIns.CallsOf(kSequence), Concat(want, kShutdown));
  // Asked until none is open: 3, 2, 1, 0.
  EXPECT_EQ(StandIns.CallsOf({"OpenServerTransactions"}).size(), 4u);
  EXPECT_EQ(Notify.Drain(),
            (std::vector<std::string>{"READY=1", "STOPPING=1", "EXTEND_TIMEOUT_USEC=10000000",
                                      "EXTEND_TIMEOUT_USEC=10000000", "EXTEND_TIMEOUT_USEC=10000000", "STOPPING=1"}));
}

// Transactions that stay open hold the service's stop a while, not past
// the stop's bound: the stop goes on after its wait and says so.
TEST_F(MainRoutineTest, ServiceStopWaitsForOpenTransactionsBoundedly) {
  StandIns.OpenTransactions = 1 << 30;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({}, /*serviceProcess=*/true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kStopBoundMs));
  EXPECT_GE(StandIns.CallsOf({"OpenServerTransactions"}).size(), 2u);
}

class FailingStartupStep : public MainRoutineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailingStartupStep, ShutsDownWithAFailureStatusAndStillSubscribes) {
  const std::string step = GetParam();
  StandIns.Fail = {step};
  EXPECT_EQ(Run({"/desktop"}), 1);
  std::vector<std::string> calls = StandIns.CallsOf(kSequence);
  EXPECT_FALSE(StandIns.Called("SetStationStarted"));
  EXPECT_FALSE(StandIns.Called("StartHTTPDaemon"));
  // The failure ends the program through the shutdown request; the window
  // still subscribes to the cash server's events, then the shutdown runs in order.
  auto stop = std::find(calls.begin(), calls.end(), "StopHTTPServer()");
  ASSERT_NE(stop, calls.end());
  EXPECT_EQ(std::vector<std::string>(stop + 1, calls.end()),
            Concat({"ListenKernelEvent(1000104,CASH1)", "ListenKernelEvent(1000112,CASH1)"}, kShutdown));
  std::vector<std::string> notes = Notify.Drain(true);
  EXPECT_EQ(std::vector<std::string>(notes.end() - 2, notes.end()),
            (std::vector<std::string>{"STATUS=Start-up failed: " + step + " failed", "STOPPING=1"}));  // never ready
  std::lock_guard<std::mutex> g(LogLock);
  EXPECT_NE(std::find_if(Log.begin(), Log.end(),
                         [&](const std::string& l) { return l.find(step + " failed") != std::string::npos; }),
            Log.end());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStartupStep,
                         ::testing::Values("StationStartup", "InitStationLowLevel", "InitDevices", "StartPrinters"));

TEST_F(MainRoutineTest, AFailingShutdownStepDoesNotKeepTheOthersFromRunning) {
  StandIns.Fail = {"StopPrinters", "StopReferenceManager"};
  EXPECT_EQ(Run({"/desktop"}), 0);
  std::vector<std::string> calls = StandIns.CallsOf(kSequence);
  EXPECT_EQ(std::vector<std::string>(calls.end() - kShutdown.size(), calls.end()), kShutdown);
}

TEST_F(MainRoutineTest, UpdateAtStartRestartsInsteadOfStarting) {
  StandIns.SelfUpdateResult = 0;
  EXPECT_EQ(Run({"/desktop"}), 0);
  EXPECT_TRUE(StandIns.Called("RestartSelf"));
  EXPECT_FALSE(StandIns.Called("StationStartup"));
  EXPECT_FALSE(StandIns.Called("ListenKernelEvent"));
  EXPECT_TRUE(StandIns.Called("StopHTTPServer"));
  EXPECT_EQ(Notify.Drain(), (std::vector<std::string>{"STOPPING=1"}));
}

TEST_F(MainRoutineTest, ServiceRestartAfterAnUpdateEndsWithTheRestartStatus) {
  StandIns.SelfUpdateResult = 0;
  // The self-update of a service asks the service manager for the restart.
  Hook = [](const std::string& call) {
    if (call.rfind("RestartSelf(", 0) == 0) RequestRestartExit();
  };
  EXPECT_EQ(Run({}, /*serviceProcess=*/true), kRestartExitStatus);
  EXPECT_FALSE(StandIns.Called("StationStartup"));
  EXPECT_EQ(StandIns.CallsOf({"StopReferenceManager", "RPCFinalize", "TerminateAll"}).size(), 3u);
  EXPECT_FALSE(RestartExitRequested());  // taken by the main routine
}

struct TStationChangeCase {
  bool Service, Configuration;
  int Status;
};
class StationChangeExit : public MainRoutineTest, public ::testing::WithParamInterface<TStationChangeCase> {};

TEST_P(StationChangeExit, EndsTheProgramInOrderWithItsStatus) {
  const TStationChangeCase c = GetParam();
  Hook = [&](const std::string& call) {
    if (call == "SetStationStarted(1)")
      StandIns.StationChanged("Station configuration was changed. Reboot system.", c.Configuration);
  };
  EXPECT_EQ(Run(c.Service ? std::vector<std::string>{} : std::vector<std::string>{"/desktop"}, c.Service), c.Status);
  EXPECT_EQ(StandIns.CallsOf({"WatchOwnStation"}), (std::vector<std::string>{"WatchOwnStation(ST05,CASH1)"}));
  // The watch ends before the devices, then the shutdown runs in order.
  std::vector<std::string> calls = StandIns.CallsOf(kSequence);
  EXPECT_EQ(std::vector<std::string>(calls.end() - kShutdown.size(), calls.end()), kShutdown);
  EXPECT_TRUE(StandIns.Called("StopWatchingOwnStation"));
}

// The station record: 1; its configuration: a normal end on the desktop, the
// restart status as a service.
INSTANTIATE_TEST_SUITE_P(Changes, StationChangeExit,
                         ::testing::Values(TStationChangeCase{false, false, 1}, TStationChangeCase{true, false, 1},
                                           TStationChangeCase{false, true, 0},
                                           TStationChangeCase{true, true, kRestartExitStatus}));

TEST_F(MainRoutineTest, UpdateWhoseRestartCouldNotBeLaunchedStartsAsUsual) {
  StandIns.SelfUpdateResult = 0;
  StandIns.RestartLaunched = false;
  EXPECT_EQ(Run({"/desktop"}), 0);
  EXPECT_TRUE(StandIns.Called("RestartSelf"));
  EXPECT_TRUE(StandIns.Called("SetStationStarted"));
}

}  // namespace launcher
}  // namespace
}  // namespace qv
