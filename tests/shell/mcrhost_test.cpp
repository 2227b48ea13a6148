// Card-reader input over algorithms and device types loaded from a real
// SQLite reference file: the script of a device type, the algorithms that
// need no script, the filters of the results.
#include <memory>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/salerefs.h"
#include "kernel/modvane.h"
#include "catalogue/qv7load.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "shell/morlexers.h"
#include "shell/mcrhost.h"

namespace qv {
namespace {
namespace mcrhost {

class McrHostTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
  }
  void TearDown() override {
    Host.reset();
    AttachLogFileInterface(0, nullptr);
    CatalogueTest::TearDown();
  }
  // Device types 1 (signal 33025, "MCR1") and 2 (33026), the algorithms
  // given as rows (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE,
  // PREFIX, MCRMASK, DLLNAME, LOOKUPTABLEMODE, MCRDEVICEIDENT, ONLYLONELY).
  void Load(const std::string& algorithms, const std::string& extra = {}) {
    cattest::ExecRefs(
        "INSERT INTO INPDEVTYPES (SIFR, NAME, DEVICESIGNAL, DEVICESIGNALCONST, DBSTATUS) VALUES\n"
        "  (1, 'Reader', 33025, 'MCR1', 0), (2, 'Scanner', 33026, '', 0);\n"
        "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE, PREFIX, MCRMASK, DLLNAME,\n"
        "  LOOKUPTABLEMODE, MCRDEVICEIDENT, ONLYLONELY, DBSTATUS) VALUES\n" +
        algorithms + ";\n" + extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    Host = std::make_unique<TMcrScriptHost>();
  }
  static TMcrAlgorithm* Algorithm(int32_t ident) {
    return static_cast<TMcrAlgorithm*>(FindReferenceByNumber(98)->FindItem(ident));
  }
  // The algorithm reads input of device type 1 with that script.
  static void Script(int32_t ident, const std::vector<std::string>& lines, int32_t type = 1) {
    TMcrAlgorithm* a = Algorithm(ident);
    for (const std::string& l : lines) a->GetMcrScrpt()->Add(l);
    a->GetMcrDevTypes()->SetBit(type, true);
  }
  static void ForType(int32_t ident, int32_t type = 1) { Algorithm(ident)->GetMcrDevTypes()->SetBit(type, true); }
  std::vector<std::string> Input(const std::string& text, int signal = 33025, int device = 1) {
    TMCRParseResult result(text, static_cast<uint16_t>(device), static_cast<uint16_t>(signal));
    Host->ProcessMcrInput(signal, device, text, result);
    std::vector<std::string> lines;
    for (int i = 0; i < result.Count(); ++i) lines.push_back(result.Get(i));
    return lines;
  }
  using TLines = std::vector<std::string>;
  std::unique_ptr<TMcrScriptHost> Host;
  std::shared_ptr<logtest::TLogCapture> Log;
};

constexpr const char* kPercent =
    "begin Result := Copy(Parameter,1,1) = '%'; if Result then Parameter := Copy(Parameter,2,100); end;";

TEST_F(McrHostTest, AScriptAlgorithmAcceptsItsInputThroughTheMainBlock) {
  Load("  (12, 'Percent', 112, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0)");
  Script(12, {kPercent});
  EXPECT_EQ(Input("%123"), (TLines{"12/123"}));
  EXPECT_EQ(Input("123"), TLines{});
  // Another signal, or one no device type has: nothing.
  EXPECT_EQ(Input("%123", 33026), TLines{});
  EXPECT_EQ(Input("%123", 4711), TLines{});
  EXPECT_EQ(Log->Count("Algorighm.Code=112"), 1) << Log->Get();
}

TEST_F(McrHostTest, TheScriptOfADeviceTypeIsBuiltOnceAndAsWritten) {
  Load("  (12, 'Percent', 112, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0),\n"
       "  (13, 'Headed', 113, 3, 1, 6, 0, '', '', '', 0, 0, 0, 0),\n"
       "  (14, 'Device five', 114, 3, 1, 7, 0, '', '', '', 0, 5, 0, 0)");
  Script(12, {kPercent});
  const std::string header13 =
      "function MCR13(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;";
  // A script that begins with its header is not given a second one.
  Script(13, {header13, "begin Result := Parameter = 'H'; end;"});
  Script(14, {"begin Result := DeviceSignal = MCR1; end;"});
  TMCRParseResult result("%1", 1, 33025);
  TMcrExecutor x;
  TInpDevType* type = static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(1));
  ASSERT_TRUE(x.ProcessInternal(type, 1, result, "%1"));
  EXPECT_EQ(x.MainText(),
            "str := _EXEC_DEVICE_INPUT;\r\n"
            "if MCR12(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) then"
            "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 12, str);\r\n"
            "str := _EXEC_DEVICE_INPUT;\r\n"
            "if MCR13(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) then"
            "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 13, str);\r\n");
  EXPECT_EQ(x.DeclarationsText(),
            "function MCR12(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;\r\n" +
                std::string(kPercent) + "\r\n" + header13 + "\r\nbegin Result := Parameter = 'H'; end;\r\n");
  EXPECT_EQ(x.ConstLineCount(), 2);
  EXPECT_EQ(result.Count(), 1);
  EXPECT_EQ(x.CompileCount(), 1);
  // Device 5 adds its algorithm, guarded by the device test; the compiled
  // script of device 1 is kept.
  result.Clear();
  ASSERT_TRUE(x.ProcessInternal(type, 5, result, "H"));
  EXPECT_NE(x.MainText().find("if MCR14(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) and (_EXEC_DEVICE_IDENT=5) then"
                              "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 14, str);\r\n"),
            std::string::npos);
  EXPECT_EQ(x.CompileCount(), 1);
  EXPECT_EQ(result.Count(), 1);
  EXPECT_EQ(result.Get(0), "13/H");
  // A change of the algorithms compiles again, now with device 5's too.
  x.AlgorithmsChanged(nullptr, 0, 0, nullptr, 0, TNotifyChangeType{}, nullptr);
  result.Clear();
  ASSERT_TRUE(x.ProcessInternal(type, 5, result, "H"));
  EXPECT_EQ(x.CompileCount(), 2);
  EXPECT_EQ(result.Count(), 2);
  EXPECT_EQ(result.Get(1), "14/H");
}

TEST_F(McrHostTest, WithoutScriptAlgorithmsNothingCompiles) {
  Load("  (20, 'Prefix', 120, 3, 1, 5, 2, 'AB', '', '', 0, 0, 0, 0),\n"
       "  (21, 'Mask', 121, 3, 1, 5, 4, '', '7aii', '', 0, 0, 0, 0),\n"
       "  (22, 'Header only', 122, 3, 7, 0, 0, '', '', '', 0, 0, 0, 0),\n"
       "  (23, 'Inactive', 123, 2, 1, 5, 2, '', '', '', 0, 0, 0, 0)");
  ForType(20);
  ForType(21);
  Script(22, {"begin Result := True; end;"});
  ForType(23);
  TMCRParseResult result("AB7123", 1, 33025);
  TMcrExecutor x;
  TInpDevType* type = static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(1));
  EXPECT_TRUE(x.ProcessInternal(type, 1, result, "AB7123"));
  EXPECT_EQ(x.CompileCount(), 0);
  EXPECT_EQ(result.Count(), 1);
  EXPECT_EQ(result.Get(0), "20/7123");
  EXPECT_EQ(Input("7123"), (TLines{"21/1;23"}));
  EXPECT_EQ(Log->Count("Mask:7aii Parameter="), 1) << Log->Get();
  EXPECT_EQ(Log->Count(" Algorithm.Code=121"), 1);
  // Card data shows in the log by its length and end only.
  EXPECT_EQ(Log->Count("1;23"), 1);
  EXPECT_EQ(Log->Count("7123 Algorithm.Code=120"), 0);
}

TEST_F(McrHostTest, ABrokenAlgorithmIsLeftOutAndTheOthersRun) {
  Load("  (12, 'Percent', 112, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0),\n"
       "  (30, 'Broken', 130, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0)");
  Script(12, {kPercent});
  Script(30, {"begin Result := ; end;"});
  EXPECT_EQ(Input("%5"), (TLines{"12/5"}));
  EXPECT_EQ(Log->Count("3104"), 0) << Log->Get();
  // A constant of the device types that does not compile breaks every
  // script: 3104 with the whole program, nothing runs.
  static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(2))->SetDeviceSignalConst("Not a name");
  auto x = std::make_unique<TMcrExecutor>();
  TMCRParseResult result("%5", 1, 33025);
  TInpDevType* type = static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(1));
  EXPECT_FALSE(x->ProcessInternal(type, 1, result, "%5"));
  EXPECT_EQ(Log->Count("3104"), 1) << Log->Get();
  EXPECT_EQ(Log->Count("var str:string;"), 1) << Log->Get();
  EXPECT_EQ(x->McrScriptText(), "");
  EXPECT_TRUE(x->Dirty());
}

TEST_F(McrHostTest, LonelyAlgorithmsGiveWayToOthers) {
  Load("  (40, 'A', 140, 3, 1, 5, 2, 'A', '', '', 0, 0, 1, 0),\n"
       "  (41, 'B', 141, 3, 1, 5, 2, 'AB', '', '', 0, 0, 1, 0),\n"
       "  (42, 'C', 142, 3, 1, 5, 2, 'ABC', '', '', 0, 0, 0, 0)");
  ForType(40);
  ForType(41);
  ForType(42);
  EXPECT_EQ(Input("ABC1"), (TLines{"42/1"}));     // A, B and C: only C
  EXPECT_EQ(Input("AB1"), (TLines{"40/B1"}));     // A and B: the first
  EXPECT_EQ(Input("A1"), (TLines{"40/1"}));
}

TEST_F(McrHostTest, BlockedCardDataIsRefusedWithItsEndOnly) {
  Load("  (50, 'Blocking', 150, 3, 1, 5, 2, '', '', '', 3, 0, 0, 0)",
       "INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, DBSTATUS) VALUES\n"
       "  (1, '4111222233334444', 3, 'Stolen', 0);\n");
  ForType(50);
  TMCRParseResult result("4111222233334444", 1, 33025);
  EXPECT_EQ(ErrorOf([&] { Host->ProcessMcrInput(33025, 1, "4111222233334444", result); }), 3525);
  EXPECT_EQ(Log->Count("4111222233334444"), 0) << Log->Get();
  EXPECT_EQ(Log->Count("[16 chars, ...4444]"), 2) << Log->Get();
  // The task's entry logs and goes on.
  Host->ProcessMcrInput(33025, 1, "4111222233334444");
  EXPECT_EQ(Input("5000"), (TLines{"50/5000"}));
}

TEST_F(McrHostTest, ParserLibrariesComeFromTheDriversFolderOnly) {
  Load("  (60, 'Parser', 160, 3, 1, 5, 1, '', '', 'TestParser.dll', 0, 0, 0, 0),\n"
       "  (61, 'Outside', 161, 3, 1, 5, 1, '', '', '../x', 0, 0, 0, 0),\n"
       "  (62, 'Missing', 162, 3, 1, 5, 1, '', '', 'NoSuchParser.dll', 0, 0, 0, 0)");
  ForType(60);
  ForType(61);
  ForType(62);
  modvane::SetDriversFolder(QV_TEST_DRIVERS_DIR);
  const struct {
    const char* Input;
    TLines Lines;
  } cases[] = {
      {"card", {"60/1:7:card"}},
      {"big", {}},        // 300: not accepted
      {"zero", {"60/"}},  // 0: accepted, no parameter
      {"open", {}},       // no end within its buffer
  };
  for (const auto& c : cases) EXPECT_EQ(Input(c.Input, 33025, 7), c.Lines) << c.Input;
  // Refused and missing libraries are said once and never tried again.
  EXPECT_EQ(Log->Count("DLL:../x refused"), 1) << Log->Get();
  EXPECT_EQ(Log->Count("DLL:NoSuchParser.dll refused"), 1) << Log->Get();
  modvane::SetDriversFolder("");
}

// The shell's device-signal task hands card-reader signals to the host.
TEST_F(McrHostTest, TheDeviceSignalTaskReachesTheAlgorithms) {
  Load("  (20, 'Prefix', 120, 3, 1, 5, 2, ';', '', '', 0, 0, 0, 0)");
  ForType(20);
  TShellServices services;
  services.Scripts = Host.get();
  TTaskSignal signal;
  signal.Code = 33025;
  signal.Param2 = 3;
  signal.Text = ";4711";
  DispatchDeviceSignal(services, signal);
  EXPECT_EQ(Log->Count("Prefix:; Parameter=[4 chars, ...4711] Algorithm.Code=120"), 1) << Log->Get();
}

TEST_F(McrHostTest, AScriptThatRunsTooLongEndsAndIsCompiledAgain) {
  Load("  (12, 'Percent', 112, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0),\n"
       "  (70, 'Forever', 170, 3, 1, 5, 0, '', '', '', 0, 0, 0, 0)",
       "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
       "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
       "  (287, 'MCR time', 1, 'McrTime', 1, 0, 1, '', '', 0, 0, 0, 0, 0, 0);\n"
       "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
       "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
       "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
       "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
       "  (1, 'S1', 1, 3, 1, 'S1', 1, 0);\n");
  TOrderModelHooks hooks = OrderModelHooks();
  hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TCashState>(station); };
  SetOrderModelHooks(hooks);
  InitCashStateModule({[] { return std::string("CARVANE"); }, [] { return 1000; }});
  auto* station = dynamic_cast<TCashStation*>(FindReferentItem(71, 1, true));
  SetCurrentStation(station);
  SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, 1, true)));
  SetCurrentCashStation(station);
  struct TStationReset {
    ~TStationReset() {
      SetCurrentCashStation(nullptr);
      SetCurrentStation(nullptr);
      SetCurrentCashGroup(nullptr);
      InitCashStateModule({});
    }
  } reset;
  Script(12, {kPercent});
  Script(70, {"begin while true do ; end;"});
  ASSERT_NE(GetCurrentCashState(), nullptr);
  ASSERT_EQ(GetCurrentCashState()->GetParamValue(287), 1);
  TMCRParseResult result("%1", 1, 33025);
  TMcrExecutor x;
  TInpDevType* type = static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(1));
  EXPECT_FALSE(x.ProcessInternal(type, 1, result, "%1"));
  // The results so far stay; the script is built again next time.
  EXPECT_EQ(result.Count(), 1);
  EXPECT_EQ(Log->Count("MCR Script execution timeout elapsed."), 2) << Log->Get();
  EXPECT_EQ(Log->Count("3105"), 1) << Log->Get();
  EXPECT_TRUE(x.Dirty());
  Algorithm(70)->FonlyLonely = true;
  Algorithm(70)->GetMcrScrpt()->Clear();
  Algorithm(70)->GetMcrScrpt()->Add("begin Result := False; end;");
  result.Clear();
  EXPECT_TRUE(x.ProcessInternal(type, 1, result, "%1"));
  EXPECT_EQ(x.CompileCount(), 2);
}

// Results of after-processing algorithms are looked up; before-processing
// algorithms read the substituted input.
TEST_F(McrHostTest, LookUpsReplaceOrDropResults) {
  Load("  (80, 'Staff', 180, 3, 1, 5, 2, 'S', '', '', 2, 0, 0, 0),\n"
       "  (81, 'Plain', 181, 3, 1, 5, 2, 'S', '', '', 0, 0, 0, 0),\n"
       "  (82, 'Before', 182, 3, 1, 5, 2, 'B', '', '', 1, 0, 0, 0)",
       "INSERT INTO DEVICEDATALOOKUPITEMS (SIFR, RAWINPUTDATA, SUBSTITUDEMODE, DECODEDDATA, OBJREFNO, OBJIDENT,\n"
       "  DBSTATUS) VALUES\n"
       "  (1, '111', 2, 'E111', 0, 5, 0), (2, '222', 2, 'E222', 0, 6, 0), (3, 'X9', 1, 'B77', 0, 0, 0);\n");
  ForType(80);
  ForType(81);
  ForType(82);
  TMCRParseResult result("S111", 1, 33025);
  Host->ProcessMcrInput(33025, 1, "S111", result);
  ASSERT_EQ(result.Count(), 2);
  EXPECT_EQ(result.Info(0)->Parameter, "E111");
  EXPECT_EQ(result.Info(0)->LookUpKey, "111");
  EXPECT_EQ(result.Info(0)->Ident, 5);
  EXPECT_NE(result.Info(0)->RefNo, 0);
  EXPECT_EQ(result.Info(1)->Parameter, "111");  // no look-up for 81
  // The part before ";" is looked up; the rest is the parameter.
  Host->ProcessMcrInput(33025, 1, "S222;7", result);
  ASSERT_EQ(result.Count(), 2);
  EXPECT_EQ(result.Info(0)->LookUpKey, "222");
  EXPECT_EQ(result.Info(0)->Parameter, "7");
  EXPECT_EQ(result.Info(0)->Ident, 6);
  // Nothing found: 80's line goes.
  EXPECT_EQ(Input("S333"), (TLines{"81/333"}));
  EXPECT_EQ(Input("X9"), (TLines{"82/77"}));
}

// The scripts fill the result list too: an object a script attaches to a
// line (the list itself, an object it frees) is neither freed by the list
// nor read as a line's information, and lines a script moves keep theirs.
TEST_F(McrHostTest, TheResultListFreesAndReadsOnlyWhatItMade) {
  Load("  (12, 'Attach', 112, 3, 1, 5, 0, '', '', '', 2, 0, 0, 0),\n"
       "  (20, 'Prefix', 120, 3, 1, 5, 2, '%', '', '', 2, 0, 0, 0)");
  Script(12, {"var l: TStringList; begin",
              "  _EXEC_RESULT_STRINGS.AddObject('12/self', _EXEC_RESULT_STRINGS);",
              "  l := TStringList.Create; _EXEC_RESULT_STRINGS.AddObject('12/gone', l); l.Free;",
              "  _EXEC_RESULT_STRINGS.Move(0, 2); _EXEC_RESULT_STRINGS.Add('12/none');",
              "  Result := True; end;"});
  ForType(20);
  TMCRParseResult result("%1", 1, 33025);
  TMcrExecutor x;
  TInpDevType* type = static_cast<TInpDevType*>(FindReferenceByNumber(99)->FindItem(1));
  ASSERT_TRUE(x.ProcessInternal(type, 1, result, "%1")) << Log->Get();
  ASSERT_EQ(result.Count(), 5);
  const TLines want{"12/self", "12/gone", "20/1", "12/none", "12/%1"};
  for (int i = 0; i < result.Count(); ++i) {
    EXPECT_EQ(result.Get(i), want[size_t(i)]);
    const bool made = want[size_t(i)] == "20/1" || want[size_t(i)] == "12/%1";
    EXPECT_EQ(result.Info(i) != nullptr, made) << i;
    if (made) {
      EXPECT_EQ(result.Info(i)->Algorithm, Algorithm(want[size_t(i)][1] == '0' ? 20 : 12)) << i;
    }
  }
  // The filters read only what the list made; lines without information
  // stay, those of after-processing algorithms without a look-up go.
  ApplyLookUp(result);
  EXPECT_EQ(result.Count(), 3);
  result.Clear();
  EXPECT_EQ(result.Count(), 0);
  // The whole way again, the list freed at the end.
  EXPECT_EQ(Input("%2"), (TLines{"12/self", "12/gone", "12/none"}));
}

}  // namespace mcrhost
}  // namespace
}  // namespace qv
