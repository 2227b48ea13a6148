// HttpGet and HttpPost take the script's texts in the code page the cash
// state's parameters 82, 83, 4 and 5 choose and send them as UTF-8; called
// from a thread outside the task thread while the task driver runs, the
// transfer runs on that thread, the parameters are read by a task and the
// other tasks go on. Real catalogue, real HTTP server on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/taskdriver.h"
#include "catalogue/params.h"
#include "orders/cashstate_fixture.h"
#include "platform/eventloop.h"
#include "script/classes/importer.h"
#include "script/httpfuncs.h"
#include "script/httpserver.h"

namespace qv {
namespace {
namespace httpcodepage_test {

using testing::THttpTestReply;
using testing::THttpTestRequest;
using testing::THttpTestServer;

// Station 1 of cash group 1 is the current station; the four language
// parameters are in the references.
class HttpCodePageTest : public cattest::CashStateCatalogueTest {
 protected:
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (4, 'Main language', 1, 'MAINLANG', 1, 0, 0, '', '', 0, 0, 0),\n"
        "  (5, 'Alternative language', 1, 'ALTLANG', 1, 0, 0, '', '', 0, 0, 0),\n"
        "  (82, 'Main charset', 1, 'MAINCHARSET', 1, 0, 1, '', '', 0, 0, 0),\n"
        "  (83, 'Alternative charset', 1, 'ALTCHARSET', 1, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    ASSERT_NE(CurrentStation(1, 1), nullptr);
  }
  static void SetParameters(int32_t mainCharset, int32_t altCharset, int32_t mainLang, int32_t altLang) {
    for (auto [id, value] : {std::pair{82, mainCharset}, {83, altCharset}, {4, mainLang}, {5, altLang}})
      dynamic_cast<TParameter&>(*FindReferentItem(78, id, true)).SetShortValue(value);
  }
};

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
  return out;
}

// A reply naming what arrived: the path and the body.
THttpTestReply Echo(const THttpTestRequest& r) { return {200, r.Path + "|" + r.Body, ""}; }

TEST_F(HttpCodePageTest, UrlAndPostTextGoOutAsUtf8OfTheChosenCodePage) {
  THttpTestServer server(Echo);
  struct TCase {
    int32_t MainCharset, AltCharset, MainLang, AltLang;
    std::string Text, Utf8;
  } cases[] = {
      {204, 0, 0x419, 0x409, "\xC0\xB2", "\xD0\x90\xD0\x86"},          // code page 1251
      {238, 204, 0x415, 0x419, "\xC0\xB2", "\xC5\x94\xCB\x9B"},        // code page 1250
      {204, 0, 0x437, 0x409, "\xC0", "\xE1\x82\xA0"},                  // Georgian table
      {0, 0, 0x409, 0x42B, "\xB2", "\xD4\xB1"},                        // Armenian beside English
      {1, 0, 0x437, 0x409, "\xC0", "\xD0\x90"},                        // plain: the process's code page
      {85, 0, 0x409, 0, "\xD0\x90", "\xD0\x90"},                       // UTF-8 kept
  };
  for (const TCase& c : cases) {
    SetParameters(c.MainCharset, c.AltCharset, c.MainLang, c.AltLang);
    std::string text;
    EXPECT_EQ(HttpGet(server.Url("/q?x=" + c.Text), text), 0) << c.MainCharset;
    EXPECT_EQ(text, "/q?x=" + Hex(c.Utf8) + "|") << c.MainCharset;
    EXPECT_EQ(HttpPost(server.Url("/p"), "t=" + c.Text, text), 0) << c.MainCharset;
    EXPECT_EQ(text, "/p|t=" + c.Utf8) << c.MainCharset;
  }

  // A script's own texts take the same way.
  SetParameters(238, 0, 0x415, 0);
  script::TCompilerExecutor ce;
  std::vector<std::string> out;
  ce.OnCompile = [&out](script::TCompilerExecutor& e) {
    DeclareHttpFunctions(e);
    e.AddFunction("procedure Put(const s: string);", [&out](script::TNativeCall& call) { out.push_back(call.Str(0)); });
  };
  ASSERT_TRUE(ce.Compile("var s: string; begin Put(IntToStr(HttpPost('" + server.Url("/s?a=") +
                         "'#192, #192, s))); Put(s); end."));
  ASSERT_TRUE(ce.Execute()) << ce.Exec().Error().Text;
  EXPECT_EQ(out, (std::vector<std::string>{"0", "/s?a=%C5%94|\xC5\x94"}));

  // A charset without a code page is refused before anything is sent.
  const size_t sent = server.Requests().size();
  SetParameters(128, 0, 0x411, 0);
  std::string text;
  EXPECT_EQ(HttpGet(server.Url("/j?x=\xC0"), text), -1);
  EXPECT_FALSE(HttpLastErrorMessage().empty());
  EXPECT_EQ(server.Requests().size(), sent);
}

// The driver runs the tasks from the main thread's loop; another thread's
// request reads the parameters through a task and transfers on its own
// thread, and a task keeps running while the server holds the answer back.
TEST_F(HttpCodePageTest, ARequestFromAnotherThreadWhileTheTaskDriverRuns) {
  SetParameters(204, 0, 0x419, 0x409);
  std::atomic<bool> taskRan{false}, serverHeld{false};
  THttpTestServer server([&](const THttpTestRequest& r) -> THttpTestReply {
    if (r.Path == "/missing") return {404, "nf", ""};
    serverHeld = true;
    // Answered only once a task has run meanwhile.
    for (int i = 0; i < 10000 && !taskRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {200, r.Path + (taskRan ? " after the task" : " without the task"), ""};
  });
  platform::TEventLoop loop;
  TaskDriverSuspended = false;
  auto driver = std::make_unique<tMyObject>(loop);

  std::atomic<bool> done{false};
  int32_t status = 1, missing = 0;
  std::string text, error, mainError = "the task thread's own";
  SetLastHttpError(mainError);
  std::thread caller([&] {
    status = HttpGet(server.Url("/c?x=\xC0"), text);
    std::string nf;
    missing = HttpGet(server.Url("/missing"), nf);
    error = HttpLastErrorMessage();
    done = true;
  });
  bool started = false;
  std::atomic<bool> stopPosting{false};
  std::thread poster([&] {
    while (!stopPosting) {
      loop.Post([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 20000 && !done; ++i) {
    if (serverHeld && !started) {
      started = true;
      NewTask([&](void*) { taskRan = true; }, 32764, true, "meanwhile", nullptr);
    }
    loop.HandleMessage();
  }
  stopPosting = true;
  poster.join();
  caller.join();
  driver.reset();
  TerminateAll();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "/c?x=%D0%90 after the task");
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(error, "nf");
  EXPECT_EQ(LastHttpError(), mainError);  // each thread reads its own call's error
}

}  // namespace httpcodepage_test
}  // namespace
}  // namespace qv
