// The printers as the program runs them: the main window's start-up starts
// the station's devices on our driver libraries from the program's folder,
// the grid shows them, and the window's end stops them.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log/qverrman.h"
#include "devices/devclasses.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "shell/cmdline.h"
#include "shell/morlexers.h"
#include "shell/shelllog.h"
#include "shell_test_util.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"

namespace qv {
namespace {

TCashConfig PrinterLine(const std::string& file, int cls, int number, const std::string& host) {
  TCashConfig c;
  c.FileName = file;
  c.ModClass = cls;
  c.Number = number;
  c.HostName = host;
  return c;
}

class StationPrinters : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* lib : {"libPARAMORA.so", "libFilePrn.so", "libEscPrn.so"})
      fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / lib, fs::path(Dir.Path) / lib);
    std::string ini =
        Dir.Write("morlex.ini", "[Config]\nStation=ST05\nServer=CASH1\nERRORLOG=" + Dir.File("morlex.stk") + "\n");
    Cmdl = TCommandLine({"x", "/desktop", "/ininame:" + ini}, Dir.File("QuorvelPrnServer"));
    InitDeviceClasses();
    InitPrinterModule();
    Services = StandIns.Services();
    Services.Printers = &Printers;
    Form = std::make_unique<TfmMorlexers>(Services, Loop, Cmdl);
    Form->TerminateApplication = [] {};
  }
  void TearDown() override {
    Form.reset();
    DonePrinterModule();
    DoneDeviceClasses();
    TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
  }
  platform::TScopedManualClock Clock;
  platform::TEventLoop Loop;
  TStandInServices StandIns{&Loop};
  TStationStandIns Station;
  TPrinterServer Printers{Station, TPrinterEnv{}, nullptr, &StandIns};
  TShellServices Services;
  test::TTempDir Dir;
  TCommandLine Cmdl;
  std::unique_ptr<TfmMorlexers> Form;
};

TEST_F(StationPrinters, StartShowsTheDevicesAndTheEndStopsThem) {
  Station.ConfLines = {PrinterLine("FilePrn.dll", 1180, 0, "bar.prn"), PrinterLine("EscPrn.dll", 1180, 1, "kitchen.prn"),
                       PrinterLine("Missing.dll", 1180, 2, "")};
  Form->WMStartServer();
  ASSERT_FALSE(Form->StartupFailed()) << Form->FailureText();
  EXPECT_TRUE(PrintersReady());
  // The announcement still goes through the stand-in, after the start.
  std::vector<std::string> calls = StandIns.CallsOf({"StartPrinters", "FirePrinterServerReadyEvent"});
  EXPECT_EQ(calls, std::vector<std::string>{"FirePrinterServerReadyEvent()"});
  // The grid: a header row, then the newest device first.
  Form->Timer1Timer();
  EXPECT_EQ(Form->GridRowCount(), 3);
  EXPECT_EQ(Form->GridText(1, 1), "EscPrn.dll");
  EXPECT_EQ(Form->GridText(1, 2), "1");
  EXPECT_EQ(Form->GridText(1, 5), "Offline");  // nothing heard of it yet
  EXPECT_EQ(Form->GridText(1, 6), "");
  EXPECT_EQ(Form->GridText(2, 1), "FilePrn.dll");
  // The device prints into its file.
  iCashPrinterPtr bar = FindPrinter("FilePrn.dll", 0);
  EXPECT_TRUE(bar->GetPrinter()->Entries().PrintingWithRes(bar->GetHandle(), "Table 4\r\n", 9));
  EXPECT_EQ(test::ReadFile(Dir.File("printouts/bar.prn")), "Table 4\r\n");
  Form.reset();
  EXPECT_FALSE(PrintersReady());
  EXPECT_EQ(GetPrintersCount(), 0);
}

TEST_F(StationPrinters, AFailingDeviceFailsTheStart) {
  Station.ConfLines = {PrinterLine("FilePrn.dll", 2130, 0, "")};  // a terminal without the terminal entries
  Form->WMStartServer();
  EXPECT_TRUE(Form->StartupFailed());
  EXPECT_NE(Form->FailureText().find("Exception in printers initialization"), std::string::npos)
      << Form->FailureText();
  EXPECT_FALSE(PrintersReady());
}

}  // namespace
}  // namespace qv
