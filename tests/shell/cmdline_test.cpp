#include "shell/cmdline.h"

#include <gtest/gtest.h>

#include "shell/shelllog.h"
#include "shell_test_util.h"

namespace qv {
namespace {

TCommandLine CmdLine(std::vector<std::string> args, const std::string& exe = "/opt/qv/QuorvelPrnServer") {
  args.insert(args.begin(), exe);
  return TCommandLine(args, exe);
}

TEST(CommandLine, SwitchTable) {
  struct {
    std::vector<std::string> args;
    const char* name;
    bool found;
  } cases[] = {
      {{"/desktop"}, "DESKTOP", true},
      {{"-DeskTop"}, "Desktop", true},
      {{"/DESKTOP"}, "desktop", true},
      {{"/desktopx"}, "DESKTOP", false},
      {{"desktop"}, "DESKTOP", false},
      {{"/install"}, "INSTALL", true},
      {{"-Uninstall"}, "UNINSTALL", true},
      {{"/?"}, "?", true},
      {{"-?"}, "?", true},
      {{"/WINE"}, "wine", true},
      // An absolute path is no switch, even when it ends in a switch's name.
      {{"/desktop/morlex.ini"}, "DESKTOP", false},
      {{"/home/desktop"}, "desktop", false},
      // The GNU forms.
      {{"--desktop"}, "DESKTOP", true},
      {{"--Install"}, "INSTALL", true},
      {{"--help"}, "?", true},
      {{"--desktopx"}, "DESKTOP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CmdLine(c.args).FindCmdLineSwitch(c.name), c.found) << c.args[0];

  EXPECT_TRUE(TCommandLine::IsSwitchArg("/ininame:/etc/a.ini"));
  EXPECT_TRUE(TCommandLine::IsSwitchArg("-anything"));
  EXPECT_FALSE(TCommandLine::IsSwitchArg("/etc/morlex.ini"));
  EXPECT_FALSE(TCommandLine::IsSwitchArg("/"));
  EXPECT_FALSE(TCommandLine::IsSwitchArg("morlex.ini"));
}

// An argument written as a switch must name one of the program's switches.
TEST(CommandLine, UnknownSwitches) {
  struct {
    std::vector<std::string> args;
    const char* unknown;
  } cases[] = {
      {{}, ""},
      {{"/desktop", "-silent", "--noupdate", "-testmode", "/testport:7000", "/wine", "--help"}, ""},
      {{"--ininame=/tmp/a.ini", "-srvname:X", "/etc/morlex.ini", "plain.ini"}, ""},
      {{"/desktop", "-bogus"}, "-bogus"},
      {{"--desktop", "--colour=red", "-x"}, "--colour=red"},
      {{"-ininame"}, "-ininame"},   // a value switch without its value
      {{"-desktop:1"}, "-desktop:1"},
      {{"/bogus"}, "/bogus"},       // no switch, and no such path either
      {{"/bogus:1", "/desktop"}, "/bogus:1"},
      {{"/tmp"}, ""},               // an existing path is a plain parameter
      {{"/no/such.ini"}, ""},       // a path: its absence is the configuration's (MissingIniFile)
      {{"--version", "/VERSION"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CmdLine(c.args).UnknownSwitch(), c.unknown) << ::testing::PrintToString(c.args);
}

TEST(CommandLine, SwitchValues) {
  TCommandLine cmd = CmdLine({"/etc/x.ini", "/SRVNAME:Server001", "-ininame:/tmp/a.ini", "/ininame:second.ini",
                          "/srvnamex:no", "/testport:"});
  EXPECT_EQ(cmd.FindSwitchValue("srvname"), "Server001");
  EXPECT_EQ(cmd.FindSwitchValue("ININAME"), "/tmp/a.ini");  // the first match wins
  EXPECT_EQ(cmd.FindSwitchValue("testport"), "");           // nothing after the colon
  EXPECT_EQ(cmd.FindSwitchValue("noupdate"), "");
  EXPECT_EQ(CmdLine({"--ininame=/tmp/g.ini", "--srvname:S2"}).FindSwitchValue("ininame"), "/tmp/g.ini");
  EXPECT_EQ(CmdLine({"--ininame=/tmp/g.ini", "--srvname:S2"}).FindSwitchValue("srvname"), "S2");
  EXPECT_EQ(CmdLine({"--ininame=/tmp/a=b.ini"}).FindSwitchValue("ininame"), "/tmp/a=b.ini");
  EXPECT_EQ(cmd.ParamCount(), 6);
  EXPECT_EQ(cmd.ParamStr(0), "/opt/qv/QuorvelPrnServer");
  EXPECT_EQ(cmd.ParamStr(7), "");
  EXPECT_EQ(cmd.ExeFolder(), "/opt/qv/");
  EXPECT_EQ(cmd.ExeFileName(), "QuorvelPrnServer");
}

class ResolveIni : public ::testing::Test {
 protected:
  void SetUp() override {
    Exe = Dir.File("QuorvelPrnServer");
    OldSink = SetShellLogSink([this](int n, TLineLevel, const std::string& t) { Log.push_back(std::to_string(n) + " " + t); });
  }
  void TearDown() override { SetShellLogSink(std::move(OldSink)); }
  std::string Resolve(std::vector<std::string> args) { return CmdLine(std::move(args), Exe).ResolveIniFile("morlex.ini"); }
  test::TTempDir Dir;
  std::string Exe;
  std::vector<std::string> Log;
  TShellLogSink OldSink;
};

TEST_F(ResolveIni, SwitchThenPlainParameterThenDefault) {
  std::string a = Dir.Write("a.ini", "[Config]\n");
  std::string b = Dir.Write("b.ini", "[Config]\n");
  std::string def = Dir.Write("morlex.ini", "[Config]\n");
  EXPECT_EQ(Resolve({b, "/ininame:" + a}), a);
  // An absolute path as the plain parameter, with an empty ininame value before it.
  EXPECT_EQ(Resolve({"/ininame:", "/desktop", b}), b);
  // The executable itself as the first parameter is skipped.
  EXPECT_EQ(Resolve({Exe, b}), b);
  EXPECT_EQ(Resolve({"/desktop"}), def);
}

TEST_F(ResolveIni, FileNamesMatchWithoutCase) {
  std::string a = Dir.Write("Morlex.INI", "[Config]\n");
  EXPECT_EQ(Resolve({"/ininame:" + Dir.File("MORLEX.ini")}), a);
  // The default beside the executable is found whatever its case.
  EXPECT_EQ(CmdLine({}, Exe).ResolveIniFile("morlex.INI"), a);
}

TEST_F(ResolveIni, MissingFileLogsAndFallsBackToTheDefaultBesideTheExecutable) {
  std::string missing = Dir.File("missing.ini");
  EXPECT_EQ(Resolve({missing}), Dir.File("morlex.ini"));  // whether or not it exists
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_EQ(Log[0], "33 ini file \"" + missing + "\" not found. Use default file \"" + Dir.File("morlex.ini") + "\"");
  // Said once per name; a run that names no file says nothing.
  Resolve({missing});
  Resolve({"/desktop"});
  EXPECT_EQ(Log.size(), 1u);
}

// Only a configuration file that was named and is not there counts as missing.
TEST_F(ResolveIni, MissingNamedFile) {
  std::string a = Dir.Write("A.ini", "[Config]\n");
  EXPECT_EQ(CmdLine({"/desktop"}, Exe).MissingIniFile(), "");  // the implicit one may be missing
  EXPECT_EQ(CmdLine({"/ininame:" + Dir.File("a.INI")}, Exe).MissingIniFile(), "");
  EXPECT_EQ(CmdLine({"/ininame:" + Dir.File("b.ini")}, Exe).MissingIniFile(), Dir.File("b.ini"));
  EXPECT_EQ(CmdLine({"--desktop", Dir.File("sub/../c.ini")}, Exe).MissingIniFile(), Dir.File("c.ini"));
}

TEST_F(ResolveIni, ConfigurationIsParsedOnceAndSharedByCopies) {
  std::string a = Dir.Write("a.ini", "[Config]\nStation=ST07\n");
  TCommandLine cmd = CmdLine({a}, Exe);
  const TIniFile& first = cmd.Config();
  EXPECT_EQ(first.FileName(), a);
  EXPECT_EQ(first.ReadString("Config", "Station", ""), "ST07");
  // A later change of the file is not seen: the run keeps what it started with.
  Dir.Write("a.ini", "[Config]\nStation=ST99\n");
  TCommandLine copy = cmd;
  EXPECT_EQ(&copy.Config(), &first);
  EXPECT_EQ(copy.Config().ReadString("Config", "Station", ""), "ST07");
}

TEST_F(ResolveIni, DefaultWithAFolderIsAProgrammingError) {
  EXPECT_THROW(CmdLine({}, Exe).ResolveIniFile("etc/morlex.ini"), std::logic_error);
}

}  // namespace
}  // namespace qv
