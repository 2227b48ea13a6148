// The printer server's own XML commands over a catalogue loaded from a real
// SQLite reference database, with the order model's cash state: how a
// request names items and the checks they pass, device menus by the
// station's driver lines, parameter values in an order's context (and the
// context given back on every path), who and where the station is, and the
// log providers a caller registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "orders/cashstate_fixture.h"
#include "platform/clock.h"
#include "refs/model/referent.h"
#include "remote/techdata/techreg.h"
#include "remote/xmlapi/morlexcmds.h"
#include "remote/xmlapi/morlexexec.h"
#include "remote/xmlapi/xmlapi_fixture.h"

namespace qv {
namespace {
namespace morlexcmds_test {

// Stands in for the requester in the permission checks. With the null caller that Run passes by
// default it gives three situations: nobody, a caller that is not authenticated, and one that is.
// The answer is fixed at construction.
class TCaller : public TCountedIntf<IXmlCaller> {
 public:
  explicit TCaller(bool authenticated) : FAuthenticated(authenticated) {}
  std::string CallerName() override { return "POS1"; }
  bool IsAuthenticated() override { return FAuthenticated; }

 private:
  bool FAuthenticated;
};

// Restaurant R1 (1, code 12) with cash group G1 and the stations S1 (1,
// this one), S3 (3, inactive); restaurant R5 (5) with cash group G5 and
// station S2 (2, code 1 as S1 has). Waiters Walter (5) and the system
// employee (9001, inactive). The devices: Kitchen (1) on S1's driver line
// "FilePrn.dll" 0; the interfaces Tester (2), flagged to its second list
// "Test.dll" (line 0), and Lost (3), whose drivers S1 does not run. The
// order category Staff (2) bans the currency Card (6); Cash (5) is allowed.
class MorlexCommandsTest : public cattest::CashStateCatalogueTest {
 protected:
  // The order matters. The base class prepares the database first, the rows go in before
  // LoadCatalogue reads them, and the station state is fetched only once the catalogue holds
  // station 1.
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    // The command table is shared by the process, so the previous one is kept for TearDown.
    // Starting from an empty table leaves just the commands registered on the next line, which the
    // last test of this fixture relies on when it compares the complete list.
    FSaved = ReplaceXMLCommandTable({});
    RegisterMorlexXMLCommands();
    Executor = TIntfPtr<TMorlexXMLExecutor>(new TMorlexXMLExecutor);
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0),\n"
        "  (5, 'R5', 15, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0), (5, 'G5', 5, 3, 5, 'OTHER', 0);\n"
        "INSERT INTO CASHES (SIFR, GUIDSTRING, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, '{11111111-2222-3333-4444-555555555555}', 'S1', 1, 3, 1, 'S1', 1, 0),\n"
        "  (2, '', 'S2', 1, 3, 5, 'S2', 1, 0), (3, '', 'S3', 3, 1, 1, 'S3', 1, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBLANG, DBSTATUS) VALUES (5, 'Walter', 5, 3, 0, 0),\n"
        "  (9001, 'System', 9001, 1, 0, 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, DBSTATUS) VALUES\n"
        "  (10, 'Waiter', 10, 3, 1, X'0E', 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0);\n"
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS,\n"
        "  DBSTATUS) VALUES (71, 1, 'FilePrn.dll', 0, 0, 'k.prn', 0, 1180, 0, 0),\n"
        "  (71, 1, 'Test.dll', 0, 0, 't.prn', 0, 1180, 0, 0);\n"
        "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, FLAGS, MODULE, MODULEIDENT, MODULENUM,\n"
        "  DEFINTFDLL, DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 1, 1, 0, 'FilePrn.dll', 0, 0, '', 0),\n"
        "  (2, 'Tester', 2, 3, 1, 8, 8, 'Fiscal.dll', 0, 3, 'Test.dll', 0),\n"
        "  (3, 'Lost', 3, 3, 1, 8, 0, 'Fiscal.dll', 0, 3, 'Test.dll', 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (20, 'Tip', 1, 'TIP', 1, 1, 5, '', '', 0, 0, 0), (21, 'Portion', 1, 'PORTION', 2, 0, 0, 'kg', '', 0, 0, 0);\n"
        // Password parameters (flag 4): a text, and a number, whose value
        // is no secret (GetRefData shows it).
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, SHORTVALUE, STRINGVALUE, ALTSTRINGVALUE,\n"
        "  FLAGS, DBSTATUS) VALUES (22, 'Link', 1, 'LINKPASS', 2, 0, 'Tomcat42', 'Tomcat43', 4, 0),\n"
        "  (23, 'Pin length', 1, 'PINLEN', 1, 6, 'Tomcat44', '', 4, 0);\n"
        "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
        "  (52, 'Currencies', 'CURRENCIES', 1, '', 1, 0);\n"
        "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Restaurant', 1, 3, 0),\n"
        "  (2, 'Staff', 2, 3, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Money', 1, 3, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (5, 'Cash', 5, 3, 1, 0),\n"
        "  (6, 'Card', 6, 3, 1, 0);\n"
        "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (2, 6, 2, 0);\n");
    std::string error;
    // A fatal failure here makes the test framework skip the test body but still run TearDown, so
    // the saved command table is put back even when the catalogue does not load.
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // State is a plain pointer that the fixture does not delete. The check on the next line keeps
    // the shift call, and every test body, from running on null.
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    // Two of these values are read back later: day 46000 comes out as the shift date 2025-12-09,
    // and the closing 2 as the shift number in the answer to GetSystemInfo2.
    State->ApplyShiftInfo(TArrayOfConst{4, 46000, int64_t(0), 0, 0, 40, 2});
  }
  void TearDown() override {
    // Puts back the table taken in SetUp before the base class clears up. Moving it empties
    // FSaved, which is fine because each test gets a fixture object of its own.
    ReplaceXMLCommandTable(std::move(FSaved));
    CashStateCatalogueTest::TearDown();
  }
  // The command's result of a request with one command.
  pugi::xml_node Run(const std::string& command, IInterface* caller = nullptr) {
    // The command is wrapped in the query element and goes through the executor as text in and
    // text out, so parsing and error reporting are exercised too. Without a caller argument the
    // request comes from nobody.
    TStringStream in("<QV7Query>" + command + "</QV7Query>"), out;
    Executor->Process(caller, in, out, 0);
    // The raw answer is kept beside the parsed one for the failure messages, and for checks that
    // must see the whole text and not one attribute of it.
    Text = out.DataString();
    // The node returned below points into Answer, so it is valid only until the next Run. A test
    // must finish with one result, or copy what it needs, before it sends another command.
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text;
    return Answer.child("QV7QueryResult").child("CommandResult");
  }
  // A missing attribute reads as an empty text, and so does an attribute of an empty node. An
  // empty return therefore means that no error was reported, and the tests add a check of the
  // content where they expect an answer.
  static std::string Error(pugi::xml_node result) { return result.attribute("ErrorText").value(); }

  TIntfPtr<TMorlexXMLExecutor> Executor;
  TCashState* State = nullptr;
  std::string Text;
  // Owns the nodes that Run hands out.
  pugi::xml_document Answer;
  // Time stands at noon of day 46000, 2025-12-09, the same day as the shift set in SetUp. As a
  // member it is in force before SetUp begins and until after TearDown.
  platform::TScopedManualClock Clock{1000000, 46000.5};

 private:
  // The command table as it was before this test, held between SetUp and TearDown.
  std::vector<TXMLCommandEntry> FSaved;
};

// Each row reads one item from a small element and expects either an ident or a coded error. The
// row's flags and its permission to read attributes are part of the case, so the same XML can
// appear twice with different outcomes.
TEST_F(MorlexCommandsTest, ItemsAreNamedByIdentCodeOrGuidAndChecked) {
  struct TCase {
    const char* Xml;
    const TXmlItemKind* Kind;
    uint32_t Flags;
    bool Attributes;
    int32_t Ident;     // the item found (0: none)
    int32_t Code;      // the coded error (0: none)
  };
  // The code tells which step failed: 406 for an unknown id, 3181 for an unknown code, 3407 for an
  // unknown guid, 2303 for an inactive item and 3428 for one of another restaurant. A zero code
  // counts as nothing named, and becomes 3181 only when the item is required. The quiet flag turns
  // 2303 into a null item, but not when combined with the required flag.
  const TCase cases[] = {
      {"<C><Station id='1'/></C>", &kXmlStationItem, 0, false, 1, 0},
      {"<C><Station code='1'/></C>", &kXmlStationItem, 0, false, 1, 0},  // this restaurant's first
      {"<C><Station guid='{11111111-2222-3333-4444-555555555555}'/></C>", &kXmlStationItem, 0, false, 1, 0},
      {"<C><Station id='77'/></C>", &kXmlStationItem, 0, false, 0, 406},
      {"<C><Station code='77'/></C>", &kXmlStationItem, 0, false, 0, 3181},
      {"<C><Station guid='{00000000-0000-0000-0000-000000000000}'/></C>", &kXmlStationItem, 0, false, 0, 3407},
      {"<C><Station code='0'/></C>", &kXmlStationItem, 0, false, 0, 0},
      {"<C><Station code='0'/></C>", &kXmlStationItem, kXmlItemRequired, false, 0, 3181},
      {"<C><Station/></C>", &kXmlStationItem, 0, false, 0, 0},
      {"<C/>", &kXmlStationItem, 0, false, 0, 0},
      {"<C StationID='0'/>", &kXmlStationItem, kXmlItemRequired, true, 0, 406},
      {"<C><Station id='3'/></C>", &kXmlStationItem, 0, false, 0, 2303},  // inactive
      {"<C><Station id='3'/></C>", &kXmlStationItem, kXmlItemQuiet, false, 0, 0},
      {"<C><Station id='3'/></C>", &kXmlStationItem, kXmlItemQuiet | kXmlItemRequired, false, 0, 2303},
      {"<C><Station id='2'/></C>", &kXmlStationItem, 0, false, 0, 3428},  // another restaurant's
      {"<C StationID='1'/>", &kXmlStationItem, 0, true, 1, 0},
      {"<C StationCode='1'/>", &kXmlStationItem, 0, true, 1, 0},
      {"<C StationID='1'/>", &kXmlStationItem, 0, false, 0, 0},  // attributes not read
      {"<C StationID='2'><Station id='1'/></C>", &kXmlStationItem, 0, true, 1, 0},  // the child wins
      {"<C WaiterCode='5'/>", &kXmlWaiterItem, 0, true, 5, 0},
      {"<C><Waiter id='9001'/></C>", &kXmlWaiterItem, 0, false, 9001, 0},  // the system employee, never checked
  };
  for (const TCase& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.Xml));
    // The -1 differs from the 0 that stands for a null item, so a call that threw cannot be
    // mistaken for one that found nothing. The code stays 0 unless an exception sets it.
    int32_t found = -1, code = 0;
    try {
      TReferentItem* item = ReadXmlRefItem(doc.first_child(), *c.Kind, c.Flags, c.Attributes);
      found = item ? item->GetIdent() : 0;
    } catch (const std::exception& e) {
      code = CodeOf(e);
    }
    EXPECT_EQ(code, c.Code) << c.Xml << " flags " << c.Flags;
    // The ident is compared only in rows that expect success. After an exception found is still
    // -1, while those rows carry 0.
    if (c.Code == 0) {
      EXPECT_EQ(found, c.Ident) << c.Xml << " flags " << c.Flags;
    }
  }
  pugi::xml_document doc;
  doc.load_string("<C/>");
  // For a required device that is not named only the exception type is checked. The wording is
  // checked through ListDeviceMenu in the next test.
  EXPECT_THROW(ReadXmlRefItem(doc.first_child(), kXmlDeviceItem, kXmlItemRequired, false), EXMLError);
}

// Three ways a device meets the configured driver lines. Kitchen matches by its own module.
// Tester's module has no line, but its flag 8 lets "Test.dll" serve instead. Lost names the same
// two modules without the flag, so it ends in an error and not in an empty menu.
TEST_F(MorlexCommandsTest, DeviceMenusAreFoundByTheStationsDriverLines) {
  // Without a running driver there is no menu: the answer is the empty menu.
  for (const char* device : {"<Device id='1'/>", "<Device code='2'/>"}) {
    // One device is named by id and the other by code, so both ways of naming reach the menu
    // lookup through a whole command.
    pugi::xml_node result = Run(std::string("<QV7Command CMD='ListDeviceMenu'>") + device + "</QV7Command>");
    EXPECT_EQ(Error(result), "") << device << Text;
    EXPECT_TRUE(result.child("DeviceMenu")) << device << Text;
  }
  pugi::xml_node lost = Run("<QV7Command CMD='ListDeviceMenu'><Device id='3'/></QV7Command>");
  // The request gave only the id. The code in the message shows that the item was found and that
  // the failure came later, at the driver.
  EXPECT_NE(Error(lost).find("Driver for device with id=3, code=3"), std::string::npos) << Text;
  EXPECT_FALSE(lost.child("DeviceMenu"));
  EXPECT_NE(Error(Run("<QV7Command CMD='ListDeviceMenu'/>")).find("Device"), std::string::npos) << Text;
  // Running an operation changes the station: not for a caller nobody vouched for.
  const std::string call = "<QV7Command CMD='CallDeviceMenu'><Device id='1'/><MENUOPERATION operationId='x'/></QV7Command>";
  // No caller at all is refused just like one that is not authenticated.
  EXPECT_NE(Error(Run(call)).find("authenticated caller"), std::string::npos) << Text;
  TIntfPtr<IXmlCaller> stranger(new TCaller(false)), station(new TCaller(true));
  EXPECT_NE(Error(Run(call, stranger.Get())).find("authenticated caller"), std::string::npos) << Text;
  // The same request from an authenticated caller gets past the permission check and stops at the
  // next obstacle, the absent menu. This proves that the two refusals above were about the caller
  // and not about the device or the operation.
  EXPECT_NE(Error(Run(call, station.Get())).find("has no driver menu"), std::string::npos) << Text;
}

TEST_F(MorlexCommandsTest, ParamValuesAreReadInTheRequestsContextWhichIsGivenBack) {
  State->SetEmployeeID(5);
  State->SetGuestTypeID(0);
  // Taken once, before any command, so each case is compared with the original session and a
  // change left by an earlier case would show as well.
  const TSessionKey key = State->GetCurrentSessionKey();
  // Lists what a command may change for its own duration: the employee, the current session, the
  // temporary sessions and the station. All must read as before, whether the command answered or
  // failed.
  auto expectRestored = [&](const std::string& what) {
    EXPECT_EQ(State->GetEmployeeID(), 5) << what;
    EXPECT_EQ(State->GetCurrentSessionKey(), key) << what;
    EXPECT_EQ(State->GetTempSessions(), nullptr) << what;
    EXPECT_EQ(State->GetStationIdent(), 1) << what;
  };
  struct TCase {
    const char* Attributes;
    const char* Value;
    const char* Error;
  };
  // Value is compared exactly, while Error is a part of the message and empty for success. TIP is
  // numeric and answers its SHORTVALUE 5; Portion is a text and answers "kg". Neither has other
  // values for a time, waiter or station, so the rows with a context show that it is accepted and
  // undone, not that it alters the result.
  const TCase cases[] = {
      {"ParamName='TIP'", "5", ""},
      {"ParamName='Portion'", "kg", ""},
      {"ParamName='TIP' DateTime='2025-12-09T10:30'", "5", ""},
      {"ParamName='TIP' WaiterID='5' StationCode='1'", "5", ""},
      {"ParamName='#SYS#RestautantCode'", "", "not found in collection"},
      // A password parameter's text is answered to no caller.
      {"ParamName='LINKPASS'", "", "The parameter LINKPASS holds a password: no XML command answers its value"},
      {"ParamName='linkpass' WaiterID='5'", "", "holds a password"},
      {"ParamName='PINLEN'", "6", ""},
      {"ParamName='NOSUCH'", "", "Item with name 'NOSUCH' not found in collection"},
      // Failures met inside the context give it back as well.
      {"ParamName='TIP' WaiterID='77'", "", "is not found"},
      {"ParamName='TIP' DateTime='soon'", "", "soon"},
  };
  for (const TCase& c : cases) {
    pugi::xml_node result = Run(std::string("<QV7Command CMD='GetParamValue' ") + c.Attributes + "/>");
    if (*c.Error) {
      EXPECT_NE(Error(result).find(c.Error), std::string::npos) << c.Attributes << ": " << Text;
    } else {
      EXPECT_EQ(Error(result), "") << c.Attributes << ": " << Text;
      EXPECT_STREQ(result.attribute("Value").value(), c.Value) << c.Attributes << ": " << Text;
    }
    // The texts stored with both password parameters begin alike, so one search of the entire
    // answer covers the main text, the alternative one and the text behind PINLEN, error messages
    // included.
    EXPECT_EQ(Text.find("Tomcat4"), std::string::npos) << c.Attributes << ": " << Text;
    expectRestored(c.Attributes);
  }
}

// Staff is category 2 and its ban row names currency 6, so Card drops out and Cash stays.
// Restaurant has no ban, and without a category in the request the station's own category 0
// applies, so both currencies remain.
TEST_F(MorlexCommandsTest, FilteredRefDataLeavesOutWhatTheOrderCategoryBans) {
  // The starting category, compared again after each request: the one named in a request must not
  // stay on the station.
  State->SetUOT(0);
  const std::pair<const char*, const char*> cases[] = {
      {"", "Cash,Card"}, {"<OrderCategory id='1'/>", "Cash,Card"}, {"<OrderCategory code='2'/>", "Cash"}};
  for (const auto& [context, want] : cases) {
    pugi::xml_node result = Run(std::string("<QV7Command CMD='GetRefDataFiltered' RefName='CURRENCIES' "
                                            "PropMask='{Name}'>") + context + "</QV7Command>");
    std::string names;
    // Names are joined in the order of the answer, so a change in the order of the items fails the
    // test as well as a missing one.
    for (pugi::xml_node item : result.child("QV7Reference").child("Items").children("Item"))
      names += (names.empty() ? "" : ",") + std::string(item.attribute("Name").value());
    EXPECT_EQ(names, want) << context << ": " << Text;
    EXPECT_EQ(State->GetUOT(), 0) << context;
  }
}

TEST_F(MorlexCommandsTest, SystemInfoNamesTheStationCashGroupRestaurantAndShift) {
  State->SetEmployeeID(5);
  pugi::xml_node info = Run("<QV7Command CMD='GetSystemInfo'/>").child("SystemInfo");
  ASSERT_TRUE(info) << Text;
  // Only their presence is checked; a process number, for one, differs from run to run.
  for (const char* base : {"SystemTime", "ReqSysVer", "NetName", "ProcessID"}) EXPECT_TRUE(info.attribute(base)) << base;
  EXPECT_STREQ(info.attribute("CashServerVersion").value(), "7.25.12.2003");
  EXPECT_STREQ(info.attribute("ShiftDate").value(), "20251209") << Text;
  // This is the restaurant's code 12, not its ident 1.
  EXPECT_STREQ(info.attribute("RestCode").value(), "12");
  const std::pair<const char*, const char*> children[] = {
      {"Cash", "S1"}, {"CashGroup", "G1"}, {"Restaurant", "R1"}, {"Waiter", "Walter"}};
  for (const auto& [child, name] : children) EXPECT_STREQ(info.child(child).attribute("name").value(), name) << child << Text;
  EXPECT_STREQ(info.child("Cash").attribute("guid").value(), "{11111111-2222-3333-4444-555555555555}");

  // With no employee on the station the Waiter element must disappear, not stay with an empty
  // name.
  State->SetEmployeeID(0);
  info = Run("<QV7Command CMD='GetSystemInfo2'/>").child("SystemInfo");
  ASSERT_TRUE(info) << Text;
  EXPECT_STREQ(info.attribute("RestCode").value(), "12");
  EXPECT_TRUE(info.attribute("uptime")) << Text;
  for (const auto& [child, name] : children)
    if (std::string(child) != "Waiter") {
      EXPECT_STREQ(info.child(child).attribute("name").value(), name) << child << Text;
    }
  EXPECT_FALSE(info.child("Waiter")) << Text;
  pugi::xml_node shift = info.child("CommonShift");
  // The shift date is the whole day 46000, hence midnight, although the clock stands at noon. Here
  // it is written with its time, where GetSystemInfo gave eight digits.
  EXPECT_STREQ(shift.attribute("ShiftDate").value(), "2025-12-09T00:00:00") << Text;
  EXPECT_STREQ(shift.attribute("ShiftNum").value(), "2") << Text;

  // A shift the cash server cannot tell (no server to ask): "ShiftDate" is
  // there, empty, and the rest of the block still answers.
  State->ApplyShiftInfo(TArrayOfConst{0, 0, int64_t(0), 0, 0, 0, 0});
  info = Run("<QV7Command CMD='GetSystemInfo'/>").child("SystemInfo");
  ASSERT_TRUE(info) << Text;
  // The presence check is needed because a missing attribute would also read as an empty text and
  // pass the comparison below.
  ASSERT_TRUE(info.attribute("ShiftDate")) << Text;
  EXPECT_STREQ(info.attribute("ShiftDate").value(), "") << Text;
  EXPECT_STREQ(info.attribute("RestCode").value(), "12") << Text;
  EXPECT_STREQ(info.child("Cash").attribute("name").value(), "S1") << Text;
}

TEST_F(MorlexCommandsTest, RegisterLogsFeedsTheRegistryForAnAuthenticatedCallerOnly) {
  const std::filesystem::path dir = Dir / "tech";
  std::filesystem::create_directories(dir / "logs");
  TTechDataEnv env;
  // Masks must point into this folder to be accepted. The log, snapshot and common folders all lie
  // under the test's own directory, so nothing is written to the machine's real ones.
  env.LogRoots = {(dir / "logs").string()};
  env.SnapshotBase = dir.string();
  env.CommonAppDataFolder = (dir / "common").string();
  env.RegisterFunctions = false;
  InitTechDataModule(env);
  // Shuts the module down on every way out, including a failed ASSERT. It is declared before the
  // registry pointer, so that pointer is released first and the shutdown runs after it.
  struct TDone {
    ~TDone() { DoneTechDataModule(); }
  } done;
  TTechDataRegistryPtr registry = TechDataRegistryObject();
  registry->Init("QVStation", "S1");
  const std::string logs = (dir / "logs").string();
  // The first log is acceptable in every call and only the second varies. A refusal that took the
  // logs one by one would leave "pos" registered, which the loop below would notice.
  auto command = [&](const std::string& mask) {
    return "<QV7Command CMD='RegisterLogs'><Logs><Log Module='pos' Labels='cash'>" + logs +
           "/pos*.log</Log><Log Module='other'>" + mask + "</Log></Logs></QV7Command>";
  };
  TIntfPtr<IXmlCaller> stranger(new TCaller(false)), station(new TCaller(true));
  // The mask used here is a good one, so the caller is the only possible reason for the refusal.
  EXPECT_NE(Error(Run(command(logs + "/o.log"))).find("authenticated caller"), std::string::npos) << Text;
  EXPECT_NE(Error(Run(command(logs + "/o.log"), stranger.Get())).find("authenticated caller"), std::string::npos);
  // One mask outside the log folders: nothing is taken.
  // Nor a key, password or database file inside them.
  for (const std::string& refused : {std::string("/etc/*.conf"), logs + "/kestrix.key", logs + "/*.udb"}) {
    // The message must repeat the refused mask, which tells the caller which of several entries to
    // correct.
    EXPECT_NE(Error(Run(command(refused), station.Get())).find(refused), std::string::npos) << Text;
    EXPECT_EQ(registry->GetRegisteredData().find("S1/pos"), std::string::npos) << refused;
  }
  EXPECT_EQ(Error(Run(command(logs + "/o.log"), station.Get())), "") << Text;
  const std::string data = registry->GetRegisteredData();
  EXPECT_NE(data.find("Module=\"S1/pos\" Labels=\"cash\""), std::string::npos) << data;
  EXPECT_NE(data.find("Module=\"S1/other\""), std::string::npos) << data;
  // The monitoring agent's list is written with them.
  WaitTechDataSaved();
  std::ifstream in(dir / "common/YNX/Korvexagent/Config/LogList.json");
  const nlohmann::json list = nlohmann::json::parse(in);
  // Both logs of the one command belong to a single provider. The path given in the request is
  // split at its last slash into a directory and a file mask.
  ASSERT_EQ(list["Providers"].size(), 1u);
  EXPECT_EQ(list["Providers"][0]["Masks"][0]["Mask"], "pos*.log");
  EXPECT_EQ(list["Providers"][0]["Masks"][0]["Directory"], logs);
  // Sent by the authenticated caller, so the error is about the absent element and not about
  // permission.
  EXPECT_NE(Error(Run("<QV7Command CMD='RegisterLogs'/>", station.Get())).find("Logs"), std::string::npos);
}

// Compares the whole table, so adding, removing or moving a command means changing this text too.
// It works only because SetUp began with an empty table.
TEST_F(MorlexCommandsTest, TheCommandsAreRegisteredInTheirOrder) {
  std::string names;
  for (const TXMLCommandEntry& e : XMLCommands()) names += e.Text() + " ";
  EXPECT_EQ(names,
            "ListDeviceMenu=0 CallDeviceMenu=0 GetParamValue=0 GetRefDataFiltered=0 GetSystemInfo2=0 RegisterLogs=0 "
            "GetOrder=0 WaiterMessage=0 GetWaiterMessages=0 DelWaiterMessages=0 ");
}

}  // namespace morlexcmds_test
}  // namespace
}  // namespace qv
