// The station's keyboard as the program starts it on the demo database: the
// keyboard type of the line's library, its active layouts, the layout the
// usage conditions choose for the line's employee and that layout's keys,
// all read from the reference catalogue, reach the keyboard library.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "shell/program_process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::TProgramProcess;

constexpr int kWaitMs = 20000;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class KeyboardEndToEnd : public ::testing::Test {
 protected:
  // The demo database with the keyboard line of DEMO (the test keyboard
  // library as the demo's keyboard type), its parameter 1 the employee code.
  std::string MakeDatabase(const std::string& employeeCode) {
    const std::string db = Dir.File("db");
    fs::create_directories(db);
    const std::string extra = Dir.Write(
        "keyboard.sql",
        "UPDATE KBDTYPES SET MODULENAME = 'TestKbd.dll' WHERE SIFR = 1;\n"
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS)\n"
        "  VALUES (71, 1, 'TestKbd.dll', 0, 0, '', 0, 1130, 0, 0);\n"
        "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, DBSTATUS) VALUES\n"
        "  (71, 1, 'TestKbd.dll', 0, 1, 0, '" + employeeCode + "', 0);\n");
    const std::string src = QV_SOURCE_DIR;
    const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql " +
                            extra + " | sqlite3 " + db + "/refsdata.udb";
    return std::system(cmd.c_str()) == 0 ? db : std::string();
  }
  // Runs the program until it is ready; the keyboard library's calls.
  std::vector<std::string> RunAndReadKeyboard(const std::string& db) {
    TProgramProcess program(Dir);
    fs::create_directories(program.Folder());
    fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / "libTestKbd.so", fs::path(program.Folder()) / "libTestKbd.so");
    const std::string ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nDEBUGKBD=0\nERRORLOG=" +
                                                        Dir.File("e2e.stk") + "\nBasePath=" + db +
                                                        "\n[UPDATE]\nNoUpdate=1\n");
    const std::string log = Dir.File("kbd.log");
    program.Start(ini, {}, {"QV_TEST_DRIVER_LOG=" + log});
    EXPECT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
    const std::string err = test::ReadFile(Dir.File("err.log"));
    EXPECT_EQ(err.find("Unknown keyboard type"), std::string::npos) << err;
    EXPECT_EQ(err.find("No default keyboard layout"), std::string::npos) << err;
    kill(program.Pid, SIGTERM);
    EXPECT_EQ(program.WaitExit(kWaitMs), 0);
    std::vector<std::string> calls;
    if (!fs::exists(log)) ADD_FAILURE() << "no keyboard library call: " << err;
    for (const std::string& l : Lines(test::ReadFile(log)))
      if (l.rfind("TestKbd code", 0) == 0) calls.push_back(l);
    return calls;
  }
  test::TTempDir Dir;
};

// Without an employee the default condition chooses the main layout: key 1
// types its own characters, key 2 opens menu item 8 or, as the
// alternative, 9. With Walter's code (2) his layout's key 1 opens menu item 22.
TEST_F(KeyboardEndToEnd, TheChosenLayoutsKeysReachTheKeyboard) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const struct {
    const char* employeeCode;
    std::vector<std::string> calls;  // (device, key, table, code, kind, level)
  } cases[] = {
      {"", {"TestKbd code 0 1 0 0 0 0", "TestKbd code 0 1 0 0 0 1", "TestKbd code 0 1 1 65 255 0",
            "TestKbd code 0 1 1 97 255 1", "TestKbd code 0 2 0 8 1 0", "TestKbd code 0 2 0 9 1 1",
            "TestKbd code 0 2 1 8 1 0", "TestKbd code 0 2 1 9 1 1"}},
      {"2", {"TestKbd code 0 1 0 22 1 0", "TestKbd code 0 1 0 0 0 1", "TestKbd code 0 1 1 22 1 0",
             "TestKbd code 0 1 1 22 1 1"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Dir.File("db"));
    fs::remove_all(Dir.File("prog"));
    fs::remove(Dir.File("kbd.log"));
    const std::string db = MakeDatabase(c.employeeCode);
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(RunAndReadKeyboard(db), c.calls) << "employee code '" << c.employeeCode << "'";
  }
}

}  // namespace
}  // namespace qv
