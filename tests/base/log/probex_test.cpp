/*
 * Checks how the test mode is read from the command line, how it changes date texts, and how error
 * records travel to a loadable test-support library. Mode, port and library folder are static
 * state of TProbex, so tests set them first and several put them back at the end. The sending
 * tests load a double of the library themselves and ask it how many lines arrived and what the
 * last one said.
 */
#include "base/log/probex.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/text/datefmt.h"
#include "base/errors/errors.h"
#include "base/text/format.h"

namespace qv {
namespace {

// The build passes in QV_BINARY_DIR. The subfolders hold library doubles that differ in what they
// export.
const std::string kDoubles = std::string(QV_BINARY_DIR) + "/drivers/";

TEST(Probex, TestModeAndPortFromTheCommandLine) {
  // The mode needs a leading "-" or "/" and the exact word in either case, while the port is found
  // anywhere inside a parameter. 70000 in 16 bits gives 4464, -1 gives 65535, and text that is no
  // number gives 0. The empty last case shows that each reading starts afresh and does not keep
  // the previous port.
  struct {
    std::vector<std::string> params;
    bool mode;
    uint16_t port;
  } cases[] = {
      {{"-testMode"}, true, 0},
      {{"/TESTMODE", "TestPort:1234"}, true, 1234},
      {{"testMode", "x", "/testport:70000"}, false, 70000 & 0xFFFF},  // kept in 16 bits
      {{"-testModeX", "testport:abc"}, false, 0},
      {{"-testmode", "--testport:5", "testport:6"}, true, 5},  // the first one holding it
      {{"testport:-1"}, false, 0xFFFF},
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    TProbex::ReadCommandLine(c.params);
    EXPECT_EQ(TProbex::IsTestMode(), c.mode) << ::testing::PrintToString(c.params);
    EXPECT_EQ(TProbex::TestPort(), c.port) << ::testing::PrintToString(c.params);
  }
}

TEST(Probex, DateTextIsThePatternInTestMode) {
  ResetErrorsForTest();
  TProbex::ReadCommandLine({});
  EXPECT_EQ(TProbex::DateText(46000.25), "09.12.2025");
  // The half day is noon, and 1.5 / 86400 adds one and a half seconds.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", 46000.5 + 1.5 / 86400), "2025-12-09 12:00:01.500");
  // Day 2 is 1 January 1900. One hour and five minutes are added, and the single-letter fields
  // print without leading zeros.
  EXPECT_EQ(FormatDateTime("d/m/yy h:mm", 2.0 + 1.0 / 24 + 5.0 / 1440), "1.1.00 1:05");  // mm after h: minutes
  // Beyond the calendar: logged and given as a number.
  EXPECT_EQ(TProbex::DateText(1e10), FloatToStr(1e10));
  TProbex::ReadCommandLine({"-testMode"});
  // The pattern stands in for the date, which keeps output equal from day to day. A zero date
  // gives an empty text even in test mode.
  EXPECT_EQ(TProbex::DateText(46000.25), "dd.mm.yyyy");
  EXPECT_EQ(TProbex::DateText(0), "");
  TProbex::ReadCommandLine({});
}

// Sends error records through a test double of the test-support library.
class ProbexSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    TProbex::SetLibraryFolder(kDoubles + "probex");
    TProbex::ReadCommandLine({"-testMode", "testport:4321"});
    // Opening a library that is already loaded yields the same instance, so the counters read
    // through this handle are the ones that TProbex's own sends change.
    lib_ = dlopen((kDoubles + "probex/libProbex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib_) << dlerror();
    count_ = reinterpret_cast<int (*)()>(dlsym(lib_, "ProbexDoubleCount"));
    last_ = reinterpret_cast<const char* (*)()>(dlsym(lib_, "ProbexDoubleLast"));
  }
  void TearDown() override {
    TProbex::ReadCommandLine({});
    ResetErrorsForTest();
  }
  static void Send(int32_t code, const std::string& form, std::initializer_list<TConstArg> args) {
    // The record is zeroed before its fields are set, so those the tests do not fill have a
    // defined value.
    auto rec = std::make_unique<tNewErrorInfo>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->Size = kErrorInfoSize;
    rec->Code = code;
    SetShortString(rec->Text, form);
    // The open array is built over this vector, which therefore has to live until SendTestLog
    // returns.
    std::vector<TVarRec> v = VarRecViews(args);
    TProbex::SendTestLog(*rec, TOpenArray(v));
  }
  void* lib_ = nullptr;
  int (*count_)() = nullptr;
  const char* (*last_)() = nullptr;
};

TEST_F(ProbexSend, LinesGoToThePortWithTimeCodeAndText) {
  // The double counts for the whole process, across tests, so expectations are relative to this
  // value.
  int before = count_();
  Send(2101, "Printer %s not found (%d)", {"P1", 7});
  ASSERT_EQ(count_(), before + 1);
  std::string line = last_();
  // "dd.mm.yyyy hh:nn:ss:zzz 2101: text"
  ASSERT_GE(line.size(), 24u);
  EXPECT_EQ(line[2], '.');
  EXPECT_EQ(line[19], ':');
  EXPECT_EQ(line.substr(23), " 2101: Printer P1 not found (7)");
  EXPECT_EQ(reinterpret_cast<int (*)()>(dlsym(lib_, "ProbexDoublePort"))(), 4321);

  // Arguments that do not fit the form do not stop the line. The form goes out unfilled with a
  // note behind it.
  Send(2102, "count %d", {"not a number"});
  EXPECT_NE(std::string(last_()).find("count %d** Illegal parameters **"), std::string::npos);
}

TEST_F(ProbexSend, OnlyLinesThatAreOnAndCode43Always) {
  IgnoreError(43);
  // Both codes are switched off, yet 43 still goes out below. The last two sends show that the
  // mode and a port are both required, as each lacks one of them.
  IgnoreError(44);
  int before = count_();
  Send(44, "area 44 is off", {});
  EXPECT_EQ(count_(), before);
  Send(43, "area 43 always goes", {});
  EXPECT_EQ(count_(), before + 1);
  TProbex::ReadCommandLine({"-testMode"});  // no port
  Send(2101, "no port", {});
  TProbex::ReadCommandLine({"testport:4321"});  // not in test mode
  Send(2101, "no test mode", {});
  EXPECT_EQ(count_(), before + 1);
}

TEST_F(ProbexSend, MissingLibraryIsSilentLibraryWithoutEntryRaisesOnce) {
  TProbex::SetLibraryFolder(kDoubles + "nowhere");
  EXPECT_NO_THROW(Send(2101, "nobody listens", {}));

  TProbex::SetLibraryFolder(kDoubles + "probex-nosend");
  // The library is found but lacks the function, and this is raised on the first send. The second
  // send to the same folder must stay quiet, so a faulty library does not disturb every line
  // logged.
  try {
    Send(2101, "first", {});
    ADD_FAILURE() << "no exception";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 658);
    EXPECT_NE(std::string(e.what()).find("Function 'SendToSocket' not found in DLL 'Probex.dll'."),
              std::string::npos);
  }
  EXPECT_NO_THROW(Send(2101, "second", {}));
}

TEST_F(ProbexSend, EndOfModuleStopsListening) {
  // The library has to be loaded by a send first, or DoneProbex would have nothing to stop.
  Send(2101, "loads the library", {});
  auto stops = reinterpret_cast<int (*)()>(dlsym(lib_, "ProbexDoubleStops"));
  int before = stops();
  DoneProbex();
  EXPECT_EQ(stops(), before + 1);
}

}  // namespace
}  // namespace qv
