// Scripts over the demo catalogue the program loaded (real SQLite files), with
// the "QV7" namespace and the cash functions as the program's start-up
// registers them; the cash server is qv_testpeer in another process, over the
// program's kernel on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/io/inifile.h"
#include "kernel/kestrix.h"
#include "orders/modelinit.h"
#include "shell/catstation.h"
#include "shell/kernelbind.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/shellsvc.h"
#include "demo_databases.h"
#include "qv7script_probe.h"

namespace qv {
namespace {
namespace qv7script_test {

// The demo with a parameter named as a built-in constant, the restaurant
// prefix (parameter 108), the time a waiter's notice stays (128: ten
// minutes), an operation, an employee without a role and a discount's
// upper limit of 123.45.
const char* const kExtra =
    "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
    "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
    "  (300, 'Visit comment', 1, 'UseVisitComment1', 0, 0, 1, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (108, 'Restaurant prefix', 1, 'RestaurantPrefix', 1, 0, 5, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (128, 'Waiter notice time', 1, 'WaiterNoticeTime', 1, 0, 600000, '', '', 0, 0, 0, 0, 0, 0);\n"
    "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (29, 'Dishes', 3, 0, 0);\n"
    "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, OPERATION, FLAGS, DBSTATUS) VALUES\n"
    "  (41, 'Void', 3, 29, 'VoidDish', 0, 0);\n"
    "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, CARDCODE, DEFAULTRESTAURANT, DBSTATUS) VALUES\n"
    "  (3, 'Nora', 3, 3, '', 1, 0);\n"
    "UPDATE DISCOUNTS SET MAXAMOUNT = 12345 WHERE SIFR = 1;\n";

const std::string kKey = "qv7-e2e-installation-key-0123456789";

class QV7Scripts : public test::DemoDatabases {
 protected:
  void SetUp() override {
    DemoDatabases::SetUp();
    ResetErrorsForTest();
  }
  void TearDown() override {
    SetCatalogueRefServerCall(nullptr);
    kestrix::RPCFinalize();
    ApplyShellSettings(TIniFile(Net.Write("plain.ini", "[Config]\n")), "");
    DemoDatabases::TearDown();
    ResetErrorsForTest();
  }
  // The demo station found as the program finds it.
  void StartDemo() {
    const std::string src = QV_SOURCE_DIR;
    MakeDemoDatabases(kExtra);
    InitOrderModelRefs();
    ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
    Station = std::make_unique<TCatalogueStation>(Refs, Stand, Rest, [] { return true; });
    ASSERT_TRUE(Station->FindStation("DEMO"));
    Station->StationFound("CARVANE");
  }
  // The station joins the network with the peer as its cash and reference server.
  bool JoinPeer(int port) {
    const std::string keyFile = Net.Write("station.key", kKey);
    ::chmod(keyFile.c_str(), 0600);
    const std::string ini = "[Config]\nStation=DEMO\nServer=CARVANE\nLongTimeout=20000\n[KESTRIX]\nKeyFile=" +
                            keyFile + "\nDEMO=127.0.0.1:0\nCARVANE=127.0.0.1:" + std::to_string(port) + "\n";
    TIniFile settings(Net.Write("net.ini", ini));
    ApplyShellSettings(settings, "");
    if (!JoinNetwork("DEMO", settings)) return false;
    UseKernelForReferenceServerCalls();
    return true;
  }
  test::TTempDir Net;
  std::unique_ptr<TCatalogueStation> Station;
};

// The station's context and the reference constants: a parameter named
// UseVisitComment1 wins over the built-in 68; names of parameters compare
// without regard to case; the restaurant's code carries the prefix of
// parameter 108.
TEST_F(QV7Scripts, TheStationsContextAndConstantsComeFromTheLoadedCatalogue) {
  StartDemo();
  probe::TScriptModules modules("CARVANE", 1);
  struct TCase {
    const char* Expression;
    const char* Value;
  } cases[] = {
      {"StrParam('restaurantname')", "Demo restaurant"},
      {"StrParam('PORTIONNAME')", "portion"},
      {"IntToStr(prmUseVisitComment1)", "300"},
      {"IntToStr(prmUseVisitComment2)", "213"},
      {"IntToStr(prmPortionName)", "97"},
      {"IntToStr(VoidDish) + IntToStr(qvoDishesSearch)", "41488"},
      {"IntToStr(qvRefVisits)", "231"},
      {"IntToStr(IntParam('RestaurantCode')) + ' ' + IntToStr(RestaurantCode) + ' ' + IntToStr(QV7.RestaurantCode)",
       "50001 50001 50001"},
      {"ThisStation + ' ' + QV7.Cash.Name + ' ' + QV7.Restaurant.Name", "DEMO DEMO Demo restaurant"},
      {"QV7.ProgramVersion + ' ' + IntToStr(QV7.ActiveHallID)", "7.25.12.2003 0"},
      {"getItemBySIFRNum('EMPLOYEES', 2).RightLangName + getClassName(getItemBySIFRNum('nowhere', 2))", "Walter"},
      {"QV7.FindItemBySifr(63, 1).RightLangName + ' ' + QV7.FindItemByCode(63, 2).RightLangName", "Maria Walter"},
      {"IntToStr(QV7.RefCollectionByName(63).Count)", "3"},
      {"getClassName(QV7.Cash) + ' ' + getClassName(nil)", "TCashStation "},
      // Without a role in the current restaurant the answer is 0 whatever is asked.
      {"IntToStr(EmployeeHasSomeThing(3, 1, 0)) + IntToStr(EmployeeHasSomeThing(2, 1, 0)) + "
       "IntToStr(EmployeeHasSomeThing(99, 1, 0))",
       "010"},
      {"IntToStr(getCheckObjectsCount) + IntToStr(PerformOperation(1, 2)) + getCurrentCardCode", "-10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    EXPECT_EQ(probe::RunScript(std::string("QV7.StrTag := ") + c.Expression + ";"), c.Value);
  }
}

// Values that scripts keep: the card information object is one, RetParam is
// shared by every executor, a variable's number is its own and no address,
// an item's tag stays with the item; the card-data look-ups read the loaded
// substitutions.
TEST_F(QV7Scripts, WhatScriptsKeepAndLookUp) {
  StartDemo();
  probe::TScriptModules modules("CARVANE", 1);
  EXPECT_EQ(probe::RunScript("if QV7.GetCardInfo(1, 'a') = QV7.GetCardInfo(2, 'b') then QV7.StrTag := 'same';"),
            "same");
  EXPECT_EQ(probe::RunScript("QV7.RetParam := 42;"), "");
  EXPECT_EQ(probe::RunScript("QV7.StrTag := IntToStr(QV7.RetParam);"), "42");
  EXPECT_EQ(probe::RunScript("a := SaveVarInt(i); b := SaveVarInt(i); c := SaveVarInt(j);\n"
                             "if (a = b) and (a <> c) and (a > 0) and (c < 1000000) then QV7.StrTag := 'kept';",
                             "i, j, a, b, c: integer;"),
            "kept");
  EXPECT_EQ(probe::RunScript("QV7.Cash.Tag := -7;"), "");
  EXPECT_EQ(probe::RunScript("QV7.StrTag := IntToStr(QV7.Cash.Tag) + IntToStr(TCashStation(QV7.FindItemBySifr(71, 2)).Tag);"), "-70");
  EXPECT_EQ(probe::RunScript("if QV7.lookUpCardData(';100200300?', s) then QV7.StrTag := s;\n"
                             "if not QV7.lookUpCardData('nothing', s) then QV7.StrTag := QV7.StrTag + ' ' + s;\n"
                             "if MenuItemBarcode('4006381333948') and not MenuItemBarcode('1') then\n"
                             "  QV7.StrTag := QV7.StrTag + ' barcode';",
                             "s: string;"),
            ";100200301? nothing barcode");
  // Amounts of reference items in natural units (read only); a collection
  // number beyond 255 is the script's error.
  EXPECT_EQ(probe::RunScript("QV7.StrTag := FloatToStr(TDiscount(QV7.FindItemBySifr(65, 1)).MaxAmount);"), "123.45");
  const std::string beyond = probe::RunScript("QV7.StrTag := IntToStr(QV7.RefCollectionByName(300).Count);");
  EXPECT_NE(beyond.find("Illegal fixed reference number 300"), std::string::npos) << beyond;
  // Properties of the namespace are read only but for RetParam, Tag and StrTag.
  EXPECT_NE(probe::RunScript("QV7.ShiftNum := 1;").find("compile: "), std::string::npos);
}

// Without reference data there is no station: reading it is coded error
// 3521, which the script sees as its run-time error.
TEST_F(QV7Scripts, WithoutStationsTheStationCannotBeRead) {
  const std::string src = QV_SOURCE_DIR;
  InitOrderModelRefs();
  Start(TIniFile(src + "/examples/morlex.ini"));
  probe::TScriptModules modules("CARVANE", 1);
  const std::string answer = probe::RunScript("QV7.StrTag := QV7.Cash.Name;");
  EXPECT_NE(answer.find("The script cannot be compiled: there are no stations in the database"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.rfind("run: ", 0), 0u) << answer;
}

// The set declared twice into one compile (the namespace and a host of its
// own) is declared once.
TEST_F(QV7Scripts, TheCashSetDeclaredTwiceIsDeclaredOnce) {
  StartDemo();
  probe::TScriptModules modules("CARVANE", 1);
  EXPECT_EQ(probe::RunScriptWithCashSetTwice("QV7.StrTag := StrParam('RestaurantName') + DateSeparator;"),
            "Demo restaurant.");
}

// Through the cash server: a shift that has not started, the waiter's notice
// with its five arguments (an unknown waiter makes no call), the employees
// the reference server finds by card and the card account sums.
TEST_F(QV7Scripts, TheCashServerAnswersShiftWaitersCardsAndAccounts) {
  StartDemo();
  test::TPeerProcess peer(Net, "CARVANE", kKey,
                          {"--shift-info", "12,46000,0,3,4,345,9,0,1700000000000", "--employee", "4711=2",
                           "--card-info", "12345|-250"});
  ASSERT_GT(peer.Port, 0);
  ASSERT_TRUE(JoinPeer(peer.Port));
  probe::TScriptModules modules("CARVANE", 1);
  EXPECT_EQ(probe::RunScript("QV7.StrTag := IntToStr(CurShiftNum) + ' ' + IntToStr(QV7.ShiftNum) + ' ' +\n"
                             "  FloatToStr(CurShiftDate) + ' ' + IntToStr(CurCashShiftNum);\n"
                             "if not QV7.ShiftIsOpened and (QV7.ShiftStartTime = QV7.ShiftCreateTime) then\n"
                             "  QV7.StrTag := QV7.StrTag + ' not open';"),
            "345 345 46000 9 not open");
  EXPECT_EQ(probe::LayoutShiftNum(), 345);
  EXPECT_EQ(probe::LayoutShiftDateMs(), probe::DateMs(2025, 12, 9));

  EXPECT_EQ(probe::RunScript("WaiterMessage(99, 'nobody', Now);\n"
                             "WaiterMessage(2, 'Table7', EncodeDate(2026, 12, 24));"),
            "");
  // The first notice the peer sees is the known waiter's: (employee at the
  // station, waiter, text, valid until in ms, 7).
  const std::string notice =
      "CALL RPCWaiterNotifyMessage 1 2 Table7 " + std::to_string(probe::DateMs(2026, 12, 24)) + " 7";
  EXPECT_EQ(peer.WaitLine("CALL RPCWaiterNotifyMessage", 5000), notice);

  // Without a date of its own a notice stays for the waiter's parameter 128.
  const int64_t sent = probe::SendDefaultWaiterNotice(2, "later");
  const std::string later = peer.WaitLine("CALL RPCWaiterNotifyMessage 1 2 later ", 5000);
  ASSERT_FALSE(later.empty());
  const int64_t until = std::stoll(later.substr(later.rfind("later ") + 6));
  EXPECT_GE(until - sent, 600000);
  EXPECT_LT(until - sent, 610000);

  EXPECT_EQ(probe::RunScript("QV7.StrTag := IntToStr(FindEmployee('4711')) + IntToStr(FindEmployee('9999'));\n"
                             "if EmployeeCardCode('4711') and not EmployeeCardCode('9999') then\n"
                             "  QV7.StrTag := QV7.StrTag + ' cards';"),
            "20 cards");
  EXPECT_EQ(probe::RunScript("QV7.InterfaceGetAccountSum(30, 9000000001, 1, s1, s2, s3, s4);\n"
                             "QV7.StrTag := FloatToStr(s1) + ' ' + FloatToStr(s2) + ' ' + FloatToStr(s3 + s4);",
                             "s1, s2, s3, s4: double;"),
            "123.45 -2.5 0");
  const std::string log = peer.Stop();
  EXPECT_EQ(peer.CountLines(notice), 1) << log;
  EXPECT_EQ(peer.CountLines(later), 1) << log;
}

}  // namespace qv7script_test
}  // namespace
}  // namespace qv
