// The printer server over the real network kernel on 127.0.0.1: a cash
// server (qv_testpeer, its own process) locks our receipt printer, sends a
// job, reads the XML status and unlocks; the receipt printer writes to a TCP
// listener. The peer's end cancels its locks; the notifications and the
// client stubs reach the cash server with their arguments.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/io/inifile.h"
#include "devices/devclasses.h"
#include "devices/drvcallbacks.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "shell/catstation.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/shell_test_util.h"
#include "shell/stationdevices.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"

namespace qv {
namespace {
namespace printserver_e2e {

using test::FreePort;
using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "printserver-e2e-installation-key-0123";

using TListener = test::TPrinterPort;

std::string Hex(const std::string& bytes) {
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// The plain call's arguments: a short string and a little-endian number.
std::string DeviceArgs(const std::string& name, int32_t number) {
  std::string b(1, static_cast<char>(name.size()));
  b += name;
  b.append(reinterpret_cast<const char*>(&number), 4);
  return b;
}

// The station's data with a print logger of another station (device 9).
class TStationWithRemoteLogger : public TStationStandIns {
 public:
  std::vector<TStationDevice> PrintLoggerDevices() override {
    TStationDevice d;
    d.Ident = 9;
    d.Module = "EscPrn.dll";
    return {d};
  }
};

class PrinterServerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* lib : {"libPARAMORA.so", "libFilePrn.so", "libEscPrn.so"})
      fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / lib, fs::path(Dir.Path) / lib);
    modvane::SetDriversFolder(Dir.Path + "/");
    InitDeviceClasses();
    InitPrinterModule();
  }
  void TearDown() override {
    Printers.reset();
    DonePrinterModule();
    DoneDeviceClasses();
    kestrix::RPCFinalize();
    modvane::SetDriversFolder("");
  }
  // Our station ST01 on port own, the cash server at cash.
  void Join(int own, int cash) {
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    std::string ini = "[Config]\nStation=ST01\n[KESTRIX]\nKeyFile=" + key + "\nST01=127.0.0.1:" +
                      std::to_string(own) + "\nCASH=127.0.0.1:" + std::to_string(cash) + "\n";
    ASSERT_TRUE(JoinNetwork("ST01", TIniFile(Dir.Write("morlex.ini", ini))));
  }
  void StartPrinters(int printerPort) {
    TCashConfig line;
    line.FileName = "EscPrn.dll";
    line.ModClass = 1180;
    line.Number = 0;
    line.HostName = "127.0.0.1";
    line.HostNum = printerPort;
    Station.ConfLines = {line};
    Printers = std::make_unique<TPrinterServer>(Station, TPrinterEnv{}, nullptr, nullptr);
    TPrinterRemoteConfig config;
    config.CashServer = "CASH";
    config.ShortTimeout = 10000;
    config.LongTimeout = 10000;
    config.LongestTimeout = 10000;
    Printers->SetRemoteConfig([config] { return config; });
    Printers->StartPrinters();
    ASSERT_TRUE(PrintersReady());
  }
  TTempDir Dir;
  TStationWithRemoteLogger Station;
  std::unique_ptr<TPrinterServer> Printers;
};

TEST_F(PrinterServerEndToEnd, ACashServerLocksPrintsReadsTheStatusAndUnlocks) {
  TListener printer;
  int own = FreePort();
  auto cash = std::make_unique<TPeerProcess>(Dir, "CASH", kKey,
                                             std::vector<std::string>{"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  ASSERT_GT(cash->Port, 0);
  Join(own, cash->Port);
  StartPrinters(printer.Port);
  TPrinter* device = FindPrinter("EscPrn.dll", 0)->GetPrinter();

  cash->Command("call ST01 LockPrinterVR EscPrn.dll 0 POS1 5000 12");
  std::string answer = cash->WaitLine("ANSWER LockPrinterVR", 10000);
  // 8 status bytes, locked, locked for POS1.
  EXPECT_EQ(answer.rfind("ANSWER LockPrinterVR 0x0000000000000000 ", 0), 0u) << answer;
  EXPECT_NE(answer.find(" POS1 "), std::string::npos) << answer;
  EXPECT_EQ(device->LockedFrom(), "CASH");
  EXPECT_EQ(device->LockedBy(), "POS1");

  cash->Command("call ST01 SendJobVR EscPrn.dll 0 Receipt-for-table-7 2");
  answer = cash->WaitLine("ANSWER SendJobVR", 10000);
  EXPECT_FALSE(answer.empty()) << cash->WaitLine("FAILED", 1);
  EXPECT_TRUE(printer.WaitFor("Receipt-for-table-7", 10000)) << printer.Bytes();

  cash->Command("call ST01 VarRecGetPrinterStatusXML EscPrn.dll 0 2064");
  answer = cash->WaitLine("ANSWER VarRecGetPrinterStatusXML", 10000);
  EXPECT_FALSE(answer.empty()) << cash->WaitLine("FAILED", 1);

  cash->Command("rawcall ST01 UnlockAPrinter " + Hex(DeviceArgs("EscPrn.dll", 0)));
  EXPECT_FALSE(cash->WaitLine("ANSWER UnlockAPrinter", 10000).empty()) << cash->WaitLine("FAILED", 1);
  EXPECT_EQ(device->LockCount(), 0);

  // A job on a device nobody holds.
  cash->Command("call ST01 SendJobVR EscPrn.dll 0 Lost 0");
  EXPECT_EQ(cash->WaitLine("FAILED SendJobVR", 10000), "FAILED SendJobVR 3510");

  // Locked twice, then the cash server ends: its locks go with it.
  cash->Command("call ST01 LockPrinterVR EscPrn.dll 0 POS1 5000 2064");
  cash->Command("call ST01 LockPrinterVR EscPrn.dll 0 POS1 5000 2064");
  for (int i = 0; i < 1000 && device->LockCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(device->LockCount(), 2);
  cash->Stop();
  for (int i = 0; i < 1000 && device->LockCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(device->LockCount(), 0);
  EXPECT_EQ(device->LockedFrom(), "");
}

TEST_F(PrinterServerEndToEnd, NotificationsAndStubsReachTheCashServerWithTheirArguments) {
  TListener printer;
  int own = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  ASSERT_GT(cash.Port, 0);
  Join(own, cash.Port);
  StartPrinters(printer.Port);

  // A job is copied to the other station's logger through the cash server.
  TPrinter* device = FindPrinter("EscPrn.dll", 0)->GetPrinter();
  ASSERT_TRUE(device->Lock("CASH", "POS1"));
  std::string params;
  device->SendJob("Copy-me", false, &params, 20000);
  std::string copy = cash.WaitLine("CALL PrintJobVR", 10000);
  EXPECT_EQ(copy.rfind("CALL PrintJobVR 9 Copy-me 0 10000 0x", 0), 0u) << copy;
  EXPECT_TRUE(printer.WaitFor("Copy-me", 10000));

  Printers->FirePrinterServerReadyEvent();
  // One argument, the description (with spaces, so as PAYLOAD).
  std::string ready = cash.WaitLine("CALL VarRecPrinterServerReady", 10000);
  EXPECT_NE(ready.find(Hex("<HARDWAREINFO").substr(2)), std::string::npos) << ready;

  FireDrawerLogEvent(11, 22, 33, 44, true, 55, 66);
  std::string line = cash.WaitLine("CALL VarRecDrawerLog", 10000);
  // Format 2 first, then the values in the record's order.
  EXPECT_EQ(line, "CALL VarRecDrawerLog 2 11 22 33 True 55 44 66");

  SetStubServer("CASH");
  StubLockPrinter("POS1");
  line = cash.WaitLine("CALL LockPrinter", 10000);
  EXPECT_EQ(line.rfind("CALL LockPrinter 0x04504f5331", 0), 0u) << line;
  StubPrintJob("Hi", 1000);
  EXPECT_EQ(cash.WaitLine("CALL PrintJob ", 10000), "CALL PrintJob 0x020000004869");
  StubUnlockPrinter();
  EXPECT_EQ(cash.WaitLine("CALL UnlockPrinter", 10000), "CALL UnlockPrinter");
}

// The station's drawer task, as the program wires it: a drawer that opens
// and closes again reaches the cash server as "VarRecDrawerLog" each time.
TEST_F(PrinterServerEndToEnd, TheDrawerTaskTellsTheCashServerOfADrawerOpenedAndClosed) {
  namespace fs = std::filesystem;
  fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / "libTestDrawer.so", fs::path(Dir.Path) / "libTestDrawer.so");
  int own = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  ASSERT_GT(cash.Port, 0);
  Join(own, cash.Port);
  TPrinterRemoteConfig config;
  config.CashServer = "CASH";
  config.ShortTimeout = 30000;
  SetPrinterRemoteConfig(config);

  TStationStandIns data;
  TCashConfig line;
  line.FileName = "TestDrawer.dll";
  line.ModClass = kDevClassDrawer;
  data.ConfLines = {line};
  TStationDevice drawer;
  drawer.Ident = 501, drawer.Module = "TestDrawer.dll", drawer.ModuleNum = 0, drawer.HasStation = true;
  data.Devices = {drawer};
  data.Employee = 9;
  TStandInServices standIns;
  TCatalogueStation station(data, data, standIns, [] { return false; });
  station.ReportDrawersToCashServer();
  TStationDevicesOptions o;
  TStationDevices devices(station, standIns, o);
  ASSERT_TRUE(devices.InitDevices(1));
  platform::TScopedManualClock clock;  // the drawer is polled at most once a second

  devices.DrawerReportStep();
  devices.OpenDrawer(0, 77);
  clock.Advance(1000);
  devices.DrawerReportStep();
  // Format 2, the device, the employee, the opener, open; the cash state's values as 0.
  EXPECT_EQ(cash.WaitLine("CALL VarRecDrawerLog", 30000), "CALL VarRecDrawerLog 2 501 9 77 True 0 0 0");
  void* lib = dlopen((Dir.Path + "/libTestDrawer.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(lib, "TestSetDrawer"))(0, 0);
  dlclose(lib);
  clock.Advance(1000);
  devices.DrawerReportStep();
  EXPECT_EQ(cash.WaitLine("CALL VarRecDrawerLog 2 501 9 77 False", 30000), "CALL VarRecDrawerLog 2 501 9 77 False 0 0 0");
  EXPECT_EQ(cash.CountLines("CALL VarRecDrawerLog 2 501 9 77 True 0 0 0"), 1);
  EXPECT_TRUE(data.DrawerEvents.empty()) << "the stand-in heard it instead";
  devices.DoneDevices();
}

// A driver that calls back about a device held for another station: the
// station's dialogs and progress go to the cash server, the driver's
// messages become events there.
TEST_F(PrinterServerEndToEnd, DriversCallBackThroughTheCashServer) {
  TListener printer;
  int own = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey,
                    {"--peer", "ST01=127.0.0.1:" + std::to_string(own), "--print-event", "1001099"});
  ASSERT_GT(cash.Port, 0);
  Join(own, cash.Port);
  StartPrinters(printer.Port);
  TPrinter* device = FindPrinter("EscPrn.dll", 0)->GetPrinter();
  ASSERT_TRUE(device->Lock("CASH", "POS1"));
  // The driver names itself by an address inside its library.
  void* lib = dlopen((Dir.Path + "/libEscPrn.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  void* module = dlsym(lib, "InitDevice");
  dlclose(lib);

  uint8_t progress[268] = {};
  const std::string text = "Printing";
  progress[4] = static_cast<uint8_t>(text.size());
  std::memcpy(progress + 5, text.data(), text.size());
  const int32_t position = 30, total = 12;
  std::memcpy(progress + 260, &position, 4);
  std::memcpy(progress + 264, &total, 4);
  for (int32_t size : {267, 268}) {
    std::memcpy(progress, &size, 4);
    DriverGeneralCallback(module, 0, QV_CB_PROGRESS, 0, progress);
  }
  // Only the whole record: one bar, for the holder (ident 0: not in the
  // reference data), with the code, the position and the device's text.
  EXPECT_EQ(cash.WaitLine("CALL ShowProgressBar", 10000),
            "CALL ShowProgressBar 0 12 30 " + Hex("EscPrn.dll#1: Printing"));

  uint8_t dialog[528] = {};
  const std::string message = "Cover-open";
  dialog[4] = static_cast<uint8_t>(message.size());
  std::memcpy(dialog + 5, message.data(), message.size());
  dialog[516] = 2;
  const int16_t buttons = 3;
  std::memcpy(dialog + 518, &buttons, 2);
  const uint32_t timeout = 1000;
  std::memcpy(dialog + 524, &timeout, 4);
  DriverGeneralCallback(module, 0, QV_CB_MESSAGE_DIALOG, 0, dialog);
  std::string shown = cash.WaitLine("CALL VarRecShowMessageDialog", 10000);
  EXPECT_EQ(shown.rfind("CALL VarRecShowMessageDialog 3 0 Cover-open 2 3 ", 0), 0u) << shown;
  EXPECT_NE(shown.find(" 0x EscPrn.dll#1: 1000 "), std::string::npos) << shown;
  int32_t answer;
  std::memcpy(&answer, dialog + 520, 4);
  EXPECT_EQ(answer, 1);

  uint8_t input[1290] = {};
  const std::string prompt = "Amount";
  input[4] = static_cast<uint8_t>(prompt.size());
  std::memcpy(input + 5, prompt.data(), prompt.size());
  DriverGeneralCallback(module, 0, QV_CB_INPUT_BOX, 0, input);
  std::string asked = cash.WaitLine("CALL InputDialogLocker", 10000);
  // The caption (the device when the driver gives none) first, then the texts and the holder.
  EXPECT_EQ(asked.rfind("CALL InputDialogLocker EscPrn.dll#1 Amount", 0), 0u) << asked;
  EXPECT_EQ(input[1029], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(input + 1031), input[1030]), "peer input");

  // A driver message through the parameter source becomes an event.
  auto get = reinterpret_cast<TQvParamoraGetParamValue>(
      dlsym(dlopen((Dir.Path + "/libPARAMORA.so").c_str(), RTLD_NOW | RTLD_NOLOAD), "GetParamValue"));
  ASSERT_NE(get, nullptr);
  char buffer[256] = "25:Printing";
  int32_t value = 5;
  EXPECT_EQ(get("EscPrn.dll", 0, -9, &value, buffer, 255), 1);
  std::string event = cash.WaitLine("EVENT 1001099", 10000);
  std::string payload(9, '\0');
  payload[0] = 5;
  payload[4] = 25;
  payload[8] = 22;
  EXPECT_EQ(event, "EVENT 1001099 " + Hex(payload + "EscPrn.dll#1: Printing")) << event;
  device->Unlock("CASH");
}

}  // namespace printserver_e2e
}  // namespace
}  // namespace qv
