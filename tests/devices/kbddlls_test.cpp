// The station's keyboard libraries bound by name through the registry: the
// test keyboard library under the names of two keyboards, each a copy of its
// own in a drivers folder of the test; every call it gets is in its log.
#include "devices/kbddlls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/modvane.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class KeyboardDlls : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_kbddlls_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Put("Keyvane");
    Put("Keymimic");
    Log = Dir + "/calls.log";
    setenv("QV_TEST_DRIVER_LOG", Log.c_str(), 1);
    unsetenv("QV_TEST_KBD_INIT");
    modvane::SetDriversFolder(Dir);
  }
  void TearDown() override {
    DoneKeyboardDlls();
    modvane::SetDriversFolder("");
    unsetenv("QV_TEST_DRIVER_LOG");
    unsetenv("QV_TEST_KBD_INIT");
    fs::remove_all(Dir);
  }
  // A copy (not a link: the loader would take both for one library) of the
  // test keyboard under another name.
  void Put(const std::string& name) {
    fs::copy_file(std::string(QV_TEST_DRIVERS_DIR) + "libTestKbd.so", Dir + "/lib" + name + ".so");
  }
  std::vector<std::string> Calls() {
    std::ifstream in(Log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string Dir;
  std::string Log;
};

// A second load of a bound name loads nothing: one unload really unloads it.
TEST_F(KeyboardDlls, LoadingKeyvaneTwiceLoadsItOnce) {
  ASSERT_TRUE(LoadKeyboardDll("Keyvane.dll", ""));
  ASSERT_TRUE(LoadKeyboardDll("Keyvane.dll", ""));
  EXPECT_EQ(KeyboardDllNames(), std::vector<std::string>{"Keyvane.dll"});
  EXPECT_EQ(CurrentKeyboardDll(), "Keyvane.dll");
  UnloadKeyboardDll("Keyvane.dll");
  EXPECT_EQ(Calls(), std::vector<std::string>{"TestKbd unload"});
  EXPECT_TRUE(KeyboardDllNames().empty());
  EXPECT_EQ(CurrentKeyboardDll(), "");
}

// Newest first; the two calls reach the current library only, found by its
// exact name; without a current library nothing is called.
TEST_F(KeyboardDlls, TheCallsReachTheCurrentLibraryFoundByItsExactName) {
  ASSERT_TRUE(LoadKeyboardDll("Keyvane.dll", ""));
  ASSERT_TRUE(LoadKeyboardDll("Keymimic.dll", ""));
  EXPECT_EQ(KeyboardDllNames(), (std::vector<std::string>{"Keymimic.dll", "Keyvane.dll"}));
  EXPECT_EQ(KeyboardDllInitDevice(3, 77), 0);
  EXPECT_EQ(KeyboardDllSetVirtualCode(3, 12, 1, 65, 255, 0), 12);

  // Letter case counts: no library is current now.
  EXPECT_FALSE(FindKeyboardDll("keyvane.dll"));
  EXPECT_EQ(KeyboardDllInitDevice(1, 77), kKeyboardInitFailed);
  EXPECT_EQ(KeyboardDllSetVirtualCode(1, 5, 0, 8, 1, 0), kKeyboardNotCalled);

  // A load of a bound name makes it current again.
  ASSERT_TRUE(LoadKeyboardDll("Keyvane.dll", ""));
  setenv("QV_TEST_KBD_INIT", "255", 1);
  EXPECT_EQ(KeyboardDllInitDevice(0, 78), kKeyboardInitFailed);
  UnloadKeyboardDll("Keyvane.dll");
  EXPECT_EQ(KeyboardDllSetVirtualCode(0, 5, 0, 8, 1, 0), kKeyboardNotCalled);
  EXPECT_TRUE(FindKeyboardDll("Keymimic.dll"));
  EXPECT_EQ(KeyboardDllSetVirtualCode(4, 6, 0, 9, 1, 1), 6);
  DoneKeyboardDlls();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TestKbd init 3 77", "TestKbd code 3 12 1 65 255 0",
                                               "TestKbd init 0 78", "TestKbd unload", "TestKbd code 4 6 0 9 1 1",
                                               "TestKbd unload"}));
  EXPECT_TRUE(KeyboardDllNames().empty());
}

// A library that is not there is not kept: the answer is false each time,
// and true once it has come. Names that are not plain file names of the
// drivers folder load nothing.
TEST_F(KeyboardDlls, AFailedLoadIsNotKeptAndOnlyPlainNamesLoad) {
  EXPECT_FALSE(LoadKeyboardDll("Keymimicw.dll", ""));
  EXPECT_FALSE(LoadKeyboardDll("Keymimicw.dll", ""));
  EXPECT_TRUE(KeyboardDllNames().empty());
  EXPECT_EQ(KeyboardDllInitDevice(0, 1), kKeyboardInitFailed);
  Put("Keymimicw");
  EXPECT_TRUE(LoadKeyboardDll("Keymimicw.dll", ""));

  for (const char* name : {"../Keyvane.dll", "Keyvane.dll;Keymimic.dll", "/tmp/Keyvane.dll", ""})
    EXPECT_FALSE(LoadKeyboardDll(name, "")) << name;
  EXPECT_EQ(KeyboardDllNames(), std::vector<std::string>{"Keymimicw.dll"});
  // A folder in front is a candidate the registry refuses: the plain name loads.
  EXPECT_TRUE(LoadKeyboardDll("Keyvane.dll", "/opt/elsewhere/"));
  EXPECT_EQ(CurrentKeyboardDll(), "Keyvane.dll");
}

}  // namespace
}  // namespace qv
