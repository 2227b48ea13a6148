// The real program starts its station's keyboard from the reference
// database: the keyboard line of the station's device configuration names
// the test keyboard library, whose keyboard type and layouts are in the
// catalogue. The library is bound, initialised with the device number, given
// the keys of the default layout, and unloaded when the program stops.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace keyboard_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "keyboard-e2e-installation-key-0123456789";

// The station's keyboard line, its keyboard types, layouts and keys, and the
// usage condition that makes layout 1 the default.
const char* const kKeyboardRows =
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'TestKbd.dll', 4, 0, '', 0, 1130, 0, 0);\n"
      "INSERT INTO KBDTYPES (SIFR, NAME, MODULENAME, MODULEIDENT, KITCHENKEYB, DBSTATUS) VALUES\n"
      "  (1, 'POS keyboard', 'TestKbd.dll', 4, 0, 0), (2, 'Other', 'TestKbd.dll', 5, 0, 0);\n"
      // Layout 1 is the default of the usage conditions; 2 is inactive.
      "INSERT INTO KBDLAYOUTS (SIFR, NAME, CODE, STATUS, KBDTYPE, FLAGS, DBSTATUS) VALUES\n"
      "  (1, 'Main', 1, 3, 1, 3, 0), (2, 'Old', 2, 2, 1, 3, 0);\n"
      // Key 1 types "A" and "a"; key 2 opens dish 8, its alternative dish 9.
      "INSERT INTO KBDLAYOUTKEYS (KBDLAYOUT, KEYIDENT, TRADEOBJECT, OBJECTSIFR, ALTTRADEOBJECT, ALTOBJECTSIFR,\n"
      "  MAINCHAR, ALTCHAR, FLAGS, DBSTATUS) VALUES\n"
      "  (1, 1, 0, 0, 0, 0, 65, 97, 48, 0), (1, 2, 4, 8, 4, 9, 32, 32, 0, 0), (2, 1, 4, 7, 0, 0, 32, 32, 0, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
      "  (21, 6, 1, 1, 10, 0, 0);\n";
// The calls the test keyboard library logs for the default layout's keys.
const char* const kLayoutKeys =
    "TestKbd code 0 1 0 0 0 0\nTestKbd code 0 1 0 0 0 1\nTestKbd code 0 1 1 65 255 0\nTestKbd code 0 1 1 97 255 1\n"
    "TestKbd code 0 2 0 8 4 0\nTestKbd code 0 2 0 9 4 1\nTestKbd code 0 2 1 8 4 0\nTestKbd code 0 2 1 9 4 1\n";

TEST(KeyboardEndToEnd, TheStationsKeyboardGetsItsDefaultLayoutFromTheCatalogue) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, kKeyboardRows);
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  // Keyboards load only when the configuration says so.
  std::string ini = test::StationIni(dir, db, kKey, port);
  std::string text = test::ReadFile(ini);
  text.replace(text.find("[Config]\n"), 9, "[Config]\nDEBUGKBD=0\n");
  ini = dir.Write("morlex.ini", text);

  test::TProgramProcess program(dir);
  namespace fs = std::filesystem;
  fs::create_directories(program.Folder());
  fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / "libTestKbd.so", fs::path(program.Folder()) / "libTestKbd.so");
  const std::string calls = dir.File("keyboard.log");
  program.Start(ini, {}, {"QV_TEST_DRIVER_LOG=" + calls});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string got = test::ReadFile(calls);
  EXPECT_EQ(got.rfind("TestKbd init 0 ", 0), 0u) << got << log();
  EXPECT_NE(got.find(kLayoutKeys), std::string::npos) << got;
  EXPECT_EQ(log().find("3506"), std::string::npos) << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
  EXPECT_NE(test::ReadFile(calls).find("TestKbd unload\n"), std::string::npos) << test::ReadFile(calls);
}

// A desktop start without a network kernel: the station's devices start
// and stop as with one (the keyboard bound, given its layout, unloaded at the
// end), the configured error numbers apply (-33 keeps the start's own lines
// that follow out of the log file) and the station's start line is written.
// Nothing waits for, pings or follows a cash server.
TEST(KeyboardEndToEnd, WithoutTheKernelTheStationsDevicesStartAndStop) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, kKeyboardRows);
  ASSERT_FALSE(db.empty());
  const std::string ini = dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nDEBUGKBD=0\nDebugMessages=-33\n"
                                                  "BasePath=" + db + "\nERRORLOG=" + dir.File("e2e.stk") +
                                                  "\n[UPDATE]\nNoUpdate=1\n");
  test::TProgramProcess program(dir);
  namespace fs = std::filesystem;
  fs::create_directories(program.Folder());
  fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / "libTestKbd.so", fs::path(program.Folder()) / "libTestKbd.so");
  const std::string calls = dir.File("keyboard.log");
  program.Start(ini, {}, {"QV_TEST_DRIVER_LOG=" + calls});
  auto log = [&] { return test::ReadFile(dir.File("err.log")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();

  const std::string got = test::ReadFile(calls);
  EXPECT_EQ(got.rfind("TestKbd init 0 ", 0), 0u) << got << log();
  EXPECT_NE(got.find(kLayoutKeys), std::string::npos) << got;
  for (const char* line : {"*** Quorvel 7 station started, OSType = 'LINUX', version = '", "name = 'ST01'",
                           "InitDevices: Enter", "Devices Loaded.", "section [KESTRIX] of "})
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  EXPECT_EQ(log().find("Connecting to server"), std::string::npos) << log();
  // The error numbers of the configuration: area 33 stays on the screen but
  // out of the log file from there on; the station's area 43 line is in it.
  const std::string file = test::ReadFile(dir.File("e2e.stk"));
  EXPECT_NE(log().find("Reference database \"" + db + "/refsdata.udb\" opened"), std::string::npos) << log();
  EXPECT_EQ(file.find("Reference database \""), std::string::npos) << file;
  EXPECT_NE(file.find("*** Quorvel 7 station started"), std::string::npos) << file;

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
  EXPECT_NE(log().find("DoneDevices"), std::string::npos) << log();
  EXPECT_NE(test::ReadFile(calls).find("TestKbd unload\n"), std::string::npos) << test::ReadFile(calls);
}

}  // namespace keyboard_e2e
}  // namespace
}  // namespace qv
