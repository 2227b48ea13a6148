// What the real program's HTTPS port answers, and what its request log
// keeps, stays within bounds whatever the reference data and the requests
// bring: a charset of the reference data that would add header fields is
// not used, a failed command's texts copied from a request keep the answer
// within XmlMaxAnswerMB, and a secret the answer's text repairs (a byte
// that begins no UTF-8 character) is masked in both files of the log.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/lang/langconv.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace answerbounds_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "answerbounds-e2e-installation-key-0123456789";

// The station ST01 with its HTTPS port on 127.0.0.1, a users file with
// "operator"/"pa55", system parameter 301 holding a line end and a header
// of its own, answers of at most 1 MiB and a request log that masks the
// "Password" of every "QV7Command2".
class AnswerBoundsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
    Http = test::FreePort();
    const std::string db = test::MakeStationDatabase(
        Dir, test::HttpsStationRows(Http) +
                 "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Cash station', 0, 0);\n"
                 "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, "
                 "STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
                 "  (301, 'HTTP charset', 1, 'HttpCharset', 2, 0, 0, 'utf-8' || char(13, 10) || "
                 "'Set-Cookie: injected=1', '', 0, 0, 0, 0, 0, 0);\n");
    ASSERT_FALSE(db.empty());
    const std::string usersLine = test::UsersFileLine(Dir);
    ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
    const std::string users = Dir.Write("users", usersLine);
    const int port = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(Cash->Port, port);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9,
                "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\nXmlMaxAnswerMB=1\n");
    ini += "[XmlLog]\nLogDir=" + Dir.File("xmllog") + "\nMaskAttributes=QV7Command2:Password\n";
    Program.Start(Dir.Write("morlex.ini", ini), {});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  void TearDown() override {
    if (Program.Pid > 0) {
      kill(Program.Pid, SIGTERM);
      EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
    }
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(Http); }
  // The answer's text to a request sent as it stands (from a file: no
  // command line holds a large one), with the user's credentials.
  std::string Ask(const std::string& request) {
    const std::string file = Dir.Write("request.xml", request);
    return test::CommandOutput(Dir, "curl -sk --user operator:pa55 --data-binary @" + file + " " + Base() +
                                        "/qv7api/v0/xmlinterface.xml");
  }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  int Http = 0;
};

// Parameter 301's text holds CR LF and a "Set-Cookie" field: the status
// page (no credentials needed) goes without a charset and with no field the
// program did not make, and the log says why, once.
TEST_F(AnswerBoundsEndToEnd, TheStatusPageCarriesNoHeaderFieldOfTheReferenceData) {
  for (const char* page : {"/status", "/anything"}) {
    const std::string answer = test::CommandOutput(Dir, "curl -sk -D - -o /dev/null " + Base() + page);
    SCOPED_TRACE(page);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer << Log();
    EXPECT_NE(answer.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("injected"), std::string::npos) << answer;
  }
  const std::string stk = test::ReadFile(Dir.File("e2e.stk"));
  const std::string told = "the charset of system parameter 301, \"utf-8\\r\\nSet-Cookie: injected=1\", is no HTTP token";
  const size_t at = stk.find(told);
  EXPECT_NE(at, std::string::npos) << stk;
  EXPECT_EQ(stk.find(told, at + 1), std::string::npos) << stk;
}

// With XmlMaxAnswerMB=1, a request of 3 MB whose command fails with texts
// naming what it sent (an unknown command's name; a "QV7Command2" copied
// into its result) is answered well within the bound, saying what was
// cut or refused; the station answers on.
TEST_F(AnswerBoundsEndToEnd, AFailedCommandsAnswerStaysWithinTheBound) {
  const std::string name(3 << 20, 'n');
  const std::string bound = "The answer to the request would take more than 1048576 bytes, the most one request is answered with";
  struct TCase {
    std::string request, status, errorText;
  } cases[] = {
      {"<QV7Query><QV7Command CMD=\"" + name + "\"/></QV7Query>", "Bad Query Parameters", "Unknown command nnn"},
      {"<QV7Query><QV7CMD CMD=\"" + name + "\"/></QV7Query>", "Bad Query Parameters", "Unknown command nnn"},
      {"<QV7Query><QV7Command2 CMD=\"" + name + "\"/></QV7Query>", "Query Executing Error", bound},
      {"<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" note=\"" + name + "\"/></QV7Query>", "Query Executing Error",
       bound},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const std::string text = Ask(c.request);
    EXPECT_LE(text.size(), 64u << 10) << Log();
    pugi::xml_document answer;
    ASSERT_TRUE(answer.load_string(text.c_str())) << text.substr(0, 500) << Log();
    pugi::xml_node root = answer.child("QV7QueryResult");
    EXPECT_STREQ(root.attribute("Status").value(), c.status.c_str()) << text.substr(0, 500);
    const std::string errorText = root.attribute("ErrorText").value();
    EXPECT_EQ(errorText.rfind(c.errorText, 0), 0u) << errorText.substr(0, 300);
    if (c.errorText != bound) {
      EXPECT_NE(errorText.find("(cut from "), std::string::npos) << errorText.substr(0, 300);
    }
    EXPECT_TRUE(IsValidUtf8(text));
  }
  pugi::xml_document answer;
  ASSERT_TRUE(answer.load_string(Ask("<QV7Query><QV7Command2 CMD=\"GetSystemInfo\"/></QV7Query>").c_str()));
  EXPECT_STREQ(answer.child("QV7QueryResult").attribute("Status").value(), "Ok") << Log();
  EXPECT_TRUE(answer.child("QV7QueryResult").child("CommandResult").child("SourceCommand"));
}

// A client writing an 8-bit code page without saying so: the answer's copy
// of its command carries the byte as U+FFFD, and neither file of the
// request log holds any part of the secret.
TEST_F(AnswerBoundsEndToEnd, TheRequestLogHoldsNoPartOfASecretTheAnswerRepairs) {
  const std::string text =
      Ask("<QV7Query><QV7Command2 CMD=\"GetSystemInfo\" Password=\"Kitch\xE9nPass2026\"/></QV7Query>");
  EXPECT_NE(text.find("Password=\"Kitch\xEF\xBF\xBDnPass2026\""), std::string::npos) << text << Log();
  const std::vector<std::string> texts = test::RequestLogTexts(Dir.File("xmllog"), 2, kWaitMs);
  ASSERT_EQ(texts.size(), 2u) << Log();
  bool answerLogged = false;
  for (const std::string& file : texts) {
    for (const char* part : {"Kitch", "nPass2026"}) EXPECT_EQ(file.find(part), std::string::npos) << part << "\n" << file;
    answerLogged = answerLogged || file.find("SourceCommand") != std::string::npos;
  }
  EXPECT_TRUE(answerLogged);
}

}  // namespace answerbounds_e2e
}  // namespace
}  // namespace qv
