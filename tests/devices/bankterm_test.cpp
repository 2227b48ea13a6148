// Bank terminals over the terminal simulator (libBankTerm.so, both builds)
// and the printer server's terminal functions as the registry serves them:
// the record as it travels, the order of authorise, confirm and void with
// the texts each kind of driver answers, the refusals, the XML calls and the
// check of a terminal's discount option.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors/errors.h"
#include "devices/bankterm.h"
#include "devices/xmlmask.h"
#include "devices/printer_fixture.h"
#include "devices/prtlist.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Line;
using test::PrinterFixture;

// Runs the terminal functions through the process registry, down to a simulator library loaded as
// a device driver. StartTerminal links the chosen build into the test folder, sets up three
// devices and starts them; it has to come before the first Call. The transaction record carries
// the state: a call returns it as its first result, and the test hands it to the next call, from
// authorising to confirming and voiding. The simulator's journal shows what reached the driver.
// Separate tests cover the record's size, text copying, masking of logged XML and the discount
// currency check.
constexpr int kTerminal = 7;    // the simulator's device item
constexpr int kPrinter = 8;     // a plain printer's
constexpr int kXmlOnly = 9;     // a terminal that speaks XML only

// Makes a full-size record in a given state. The confirm, rollback and break calls take no device
// argument, so the identifier stored here decides which device serves them.
std::string TerminalRecord(uint8_t status, int32_t ident = kTerminal) {
  TTransactionRecord r;
  r.SetDeviceIdent(ident);
  r.Data()[kTrStatus] = status;
  return r.Bytes();
}

class BankTerminal : public PrinterFixture {
 protected:
  // Params is set before Start because the driver's start may ask for it: the discount test passes
  // options that keep the terminal from initialising.
  void StartTerminal(bool plain, const std::string& params = "<BANKTERM/>") {
    // Also names the link, the device's module and the journal file, so it must be set first.
    Lib = plain ? "BankTermPlain" : "BankTerm";
    const fs::path built = plain ? fs::path(QV_BINARY_DIR) / "drivers" / "bankterm-plain" / "libBankTermPlain.so"
                                 : fs::path(QV_BINARY_DIR) / "app" / "libBankTerm.so";
    // The configuration names the library as "BankTerm.dll", while the file in the folder is
    // "libBankTerm.so".
    fs::create_symlink(built, Folder / ("lib" + Lib + ".so"));
    Params = params;
    // Reads Params at each request rather than copying it.
    Env->GetParamsXML = [this](const std::string&, int32_t) { return Params; };
    SetLines({Line(Lib + ".dll", 2130, 0), Line("TestPrnFisc.dll", 1180, 0), Line("TestPrnXml.dll", 2130, 0)});
    for (auto [ident, module] : {std::pair<int, std::string>{kTerminal, Lib + ".dll"},
                                 std::pair<int, std::string>{kPrinter, "TestPrnFisc.dll"},
                                 std::pair<int, std::string>{kXmlOnly, "TestPrnXml.dll"}}) {
      TStationDevice d;
      d.Ident = ident;
      d.Module = module;
      d.ThisStation = true;
      // The station's devices tie the identifiers used in the calls to the modules, and are in
      // place before Start.
      Data.Devices.push_back(d);
    }
    Start();
    Terminal = FindPrinter(Lib + ".dll", 0);
  }
  void TearDown() override {
    // The printer reference is released before the base fixture takes the devices down.
    Terminal = nullptr;
    // The source may be a local of the test body, which is already destroyed by now, so the
    // pointer must not stay registered.
    SetBankTerminalData(nullptr);
    PrinterFixture::TearDown();
  }
  // Goes by function name through the registry, as a request from station CASH1; failures come out
  // as exceptions.
  TArrayOfConst Call(const std::string& function, const TArrayOfConst& args) {
    kestrix::TCallContext ctx;
    ctx.Station = "CASH1";
    ctx.Own = false;
    TArrayOfConst results;
    modvane::ProcessRegistry().CallVarRec(ctx, function, args, results);
    return results;
  }
  std::string CallFails(const std::string& function, const TArrayOfConst& args) {
    try {
      Call(function, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    // A text of its own, so that a search for the expected message fails visibly when the call
    // went through.
    return "(no failure)";
  }
  TArrayOfConst Authorize(long long amount, const std::string& record = TerminalRecord(0)) {
    // The results are the record, a number that is non-zero only after approval, and two texts.
    return Call("TerminalAuthorize", {0, kTerminal, amount, std::string("card"), record, amount, false});
  }
  // Read from disk at each use, so it includes what the latest call wrote.
  std::string Journal() { return test::ReadFile(Folder / ("lib" + Lib + "_0.log")); }
  void CheckAuthorisations(bool plain);

  std::string Lib;
  std::string Params;
  iCashPrinterPtr Terminal;
};

uint8_t StatusOf(const TArrayOfConst& results) { return TTransactionRecord(VarRecToStr(results[0])).Status(); }

TEST(TransactionRecord, AShorterTextIsPaddedWithZerosALongerOneCut) {
  for (size_t size : {size_t(0), size_t(1000), kTransactionSize, size_t(1500)}) {
    // A non-zero filler, so that received bytes can be told from the zero padding.
    std::string received(size, '\x5a');
    std::string bytes = TTransactionRecord(received).Bytes();
    ASSERT_EQ(bytes.size(), kTransactionSize) << size;
    // For 1000 bytes received all 1000 are kept and the rest is zero; for 1500 only the first
    // kTransactionSize are.
    size_t kept = std::min(size, kTransactionSize);
    EXPECT_EQ(bytes.substr(0, kept), received.substr(0, kept)) << size;
    EXPECT_EQ(bytes.substr(kept), std::string(kTransactionSize - kept, '\0')) << size;
  }
}

TEST(TerminalTexts, CopiedUpToTheLengthTheFirstZeroOrNothing) {
  const char text[] = "Approved\0tail";
  EXPECT_EQ(TerminalText(text, 4), "Appr");
  // The 13 characters include the zero and "tail" after it; copying stops at the zero and leaves
  // 8.
  EXPECT_EQ(TerminalText(text, 13), "Approved");
  EXPECT_EQ(TerminalText(text, -1), "");
  EXPECT_EQ(TerminalText(nullptr, 5), "");
}

// The attribute's name decides, in any case and also as part of a longer name; a value "key" or
// text between tags stays. A ">" inside quotes does not end the tag, and a value without a closing
// quote is masked to the end.
TEST(XmlLog, SecretAttributeValuesAreMasked) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<AUTHINIT><P Password=\"x1\" Host='h' PIN=\"1234\"/></AUTHINIT>",
       "<AUTHINIT><P Password=\"***\" Host='h' PIN=\"***\"/></AUTHINIT>"},
      {"<P apiKey = 'k' user_pwd=\"p\" clientSecret=\"s\" Name=\"key\">password=\"text\"</P>",
       "<P apiKey = '***' user_pwd=\"***\" clientSecret=\"***\" Name=\"key\">password=\"text\"</P>"},
      {"<P Note=\"a > b\" Pin=\"9\"/>", "<P Note=\"a > b\" Pin=\"***\"/>"},
      {"no xml at all", "no xml at all"},
      {"<P pass=\"unterminated", "<P pass=\"***"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskXmlSecrets(c.in), c.out) << c.in;
}

// Shared by both builds, whose texts differ. The simulator's answer depends on the amount: 1000 is
// approved, 1051 declined, and 1052 leaves the record at status 3.
void BankTerminal::CheckAuthorisations(bool plain) {
  struct Case {
    bool plain;
    long long amount;
    uint8_t status;
    const char* first;
    const char* secondStart;
  } cases[] = {
      {false, 1000, 4, "", "BANK TERMINAL\r\nPAYMENT 10.00"},
      {false, 1051, 2, "Declined: insufficient funds", ""},
      {false, 1052, 3, "", ""},
      {true, 1000, 4, "", "Approved"},
      {true, 1051, 2, "Declined: insufficient funds", "Declined: insufficient funds"},
  };
  StartTerminal(plain);
  for (const Case& c : cases) {
    // Only the rows of the library this test has loaded apply.
    if (c.plain != plain) continue;
    // A record of 1000 bytes comes back whole, its tail zero but for the status and the request.
    TArrayOfConst r = Authorize(c.amount, std::string(1000, '\0'));
    std::string rec = VarRecToStr(r[0]);
    // Fatal, because the tail is cut out at byte 1000 below.
    ASSERT_EQ(rec.size(), kTransactionSize);
    TTransactionRecord back(rec);
    EXPECT_EQ(back.Status(), c.status) << c.amount;
    EXPECT_EQ(back.DeviceIdent(), kTerminal);
    EXPECT_EQ(uint8_t(rec[kTrRequest]), intf::tsAuthorizing);
    std::string tail = rec.substr(1000);
    // Clears the two bytes the call fills in itself, both beyond byte 1000, so that the rest of
    // the tail can be compared with zeros.
    tail[kTrStatus - 1000] = tail[kTrRequest - 1000] = 0;
    EXPECT_EQ(tail, std::string(kTransactionSize - 1000, '\0'));
    EXPECT_EQ(VarRecToInt64(r[1]) != 0, c.status == 4) << c.amount;
    EXPECT_EQ(VarRecToStr(r[2]), c.first) << plain << " " << c.amount;
    // Tests only how the text begins; an empty start accepts any text, so those rows leave it
    // open.
    EXPECT_EQ(VarRecToStr(r[3]).rfind(c.secondStart, 0), 0u) << plain << " " << c.amount << ": " << VarRecToStr(r[3]);
  }
}

TEST_F(BankTerminal, AuthorisationWritesTheTerminalAndAnswersTheExTexts) { CheckAuthorisations(false); }
TEST_F(BankTerminal, AuthorisationWritesTheTerminalAndAnswersThePlainTexts) { CheckAuthorisations(true); }

// Status 4 means authorised and 5 confirmed. From 2 or 6 the call first authorises and goes on to
// confirm only if that gives 4; when the confirmation is refused the record stays at 4.
TEST_F(BankTerminal, ConfirmingARecordNotYetAuthorisedAuthorisesFirst) {
  struct Case {
    long long amount;
    uint8_t status;     // of the record sent
    uint8_t after;      // of the record answered
    const char* first;
  } cases[] = {
      {2000, 2, 5, ""},                              // authorised, then confirmed
      {2000, 6, 5, ""},                              // a voided one too
      {2051, 2, 2, "Declined: insufficient funds"},  // declined: not confirmed
      {2054, 2, 4, "Confirmation refused"},          // authorised, the confirmation refused
  };
  StartTerminal(false);
  for (const Case& c : cases) {
    TArrayOfConst r = Call("TerminalConfirm", {c.amount, TerminalRecord(c.status), c.amount});
    EXPECT_EQ(StatusOf(r), c.after) << c.amount;
    EXPECT_EQ(VarRecToStr(r[1]), c.first) << c.amount;
  }
  // The two lines stand directly after each other: one confirm call made both driver calls, in
  // this order.
  EXPECT_NE(Journal().find("AUTHORIZE amount=2000 status=4 Approved\nCONFIRM amount=2000 status=5 Confirmed\n"),
            std::string::npos)
      << Journal();
  // An authorised record is confirmed without a second authorisation.
  TArrayOfConst a = Authorize(3000);
  // The last argument tells whether the receipt has been printed already.
  TArrayOfConst c = Call("TerminalConfirm", {3000LL, VarRecToStr(a[0]), 3000LL, false});
  EXPECT_EQ(StatusOf(c), 5);
  EXPECT_EQ(VarRecToStr(c[1]), "");
  EXPECT_EQ(VarRecToStr(c[2]).rfind("BANK TERMINAL\r\nCONFIRMED 30.00", 0), 0u) << VarRecToStr(c[2]);
  // After printing: the driver's after-print entry, the texts stay empty.
  TArrayOfConst a2 = Authorize(4000);
  TArrayOfConst c2 = Call("TerminalConfirm", {4000LL, VarRecToStr(a2[0]), 4000LL, true});
  EXPECT_EQ(StatusOf(c2), 5);
  // Joined, the two texts are empty only if each of them is.
  EXPECT_EQ(VarRecToStr(c2[1]) + VarRecToStr(c2[2]), "");
}

TEST_F(BankTerminal, RollbackByStatus) {
  StartTerminal(false);
  // Starts the simulator's totals from zero, so that the closing at the end counts this test's
  // payments only.
  Call("TerminalCloseShift", {kTerminal});
  EXPECT_NE(CallFails("TerminalRollback", {100LL, TerminalRecord(0), 100LL}).find(
                "RPCTerminalRollback:bad transaction status: tsNoTransaction"),
            std::string::npos);
  EXPECT_NE(CallFails("TerminalRollback", {100LL, TerminalRecord(3), 100LL}).find(
                "RPCTerminalRollback:bad transaction status: tsAuthorizing"),
            std::string::npos);
  // In these states there is nothing to void: the record comes back unchanged, without an error or
  // a text.
  for (uint8_t status : {1, 2, 6}) {
    TArrayOfConst r = Call("TerminalRollback", {100LL, TerminalRecord(status), 100LL});
    EXPECT_EQ(VarRecToStr(r[0]), TerminalRecord(status)) << int(status);
    EXPECT_EQ(VarRecToStr(r[1]) + VarRecToStr(r[2]), "") << int(status);
  }
  // A confirmed payment is voided; the terminal's refusal leaves it voidable (7).
  TArrayOfConst a = Call("TerminalConfirm", {5000LL, TerminalRecord(0), 5000LL});
  TArrayOfConst v = Call("TerminalRollback", {5000LL, VarRecToStr(a[0]), 5000LL});
  EXPECT_EQ(StatusOf(v), 6);
  EXPECT_EQ(VarRecToStr(v[1]), "");
  EXPECT_EQ(VarRecToStr(v[2]).rfind("BANK TERMINAL\r\nVOID 50.00", 0), 0u);
  TArrayOfConst a2 = Call("TerminalConfirm", {5055LL, TerminalRecord(0), 5055LL});
  TArrayOfConst refused = Call("TerminalRollback", {5055LL, VarRecToStr(a2[0]), 5055LL});
  EXPECT_EQ(StatusOf(refused), 7);
  EXPECT_EQ(VarRecToStr(refused[1]), "Void refused, try again");
  // The refused record, now at 7, is sent again and the second attempt succeeds, ending at 6.
  EXPECT_EQ(StatusOf(Call("TerminalRollback", {5055LL, VarRecToStr(refused[0]), 5055LL})), 6);
  // Both payments were confirmed and then voided, so none is left in the shift.
  EXPECT_EQ(VarRecToStr(Call("TerminalCloseShift", {kTerminal})[0]), "Shift closed: 0 payments, total 0.00");
}

TEST_F(BankTerminal, ThePlainTerminalVoidsWithItsOneText) {
  StartTerminal(true);
  Call("TerminalCloseShift", {kTerminal});
  TArrayOfConst a = Call("TerminalConfirm", {700LL, TerminalRecord(0), 700LL});
  ASSERT_EQ(StatusOf(a), 5);
  // 700 is counted in hundredths, hence 7.00. The payment can still be voided after its shift is
  // closed.
  EXPECT_EQ(VarRecToStr(Call("TerminalCloseShift", {kTerminal})[0]), "Shift closed: 1 payments, total 7.00");
  TArrayOfConst v = Call("TerminalRollback", {700LL, VarRecToStr(a[0]), 700LL});
  EXPECT_EQ(StatusOf(v), 6);
  EXPECT_EQ(VarRecToStr(v[1]), "");
  EXPECT_EQ(VarRecToStr(v[2]), "Voided");
  // Not an XML terminal: its XML functions refuse, its break aborts.
  EXPECT_NE(CallFails("TerminalXMLCall", {kTerminal, std::string("<REPORT/>"), std::string("L"), 100}).find(
                "Device BankTermPlain.dll#1 don't support card authorization"),
            std::string::npos);
  // A record at status 3 is still being authorised, which is when a break reaches the driver; the
  // plain build logs the amount, not the text.
  Call("TerminalBreak", {800LL, TerminalRecord(3), std::string("stop")});
  EXPECT_NE(Journal().find("ABORT amount=800\n"), std::string::npos) << Journal();
}

TEST_F(BankTerminal, DevicesWithoutTheEntriesRefuse) {
  StartTerminal(false);
  // Authorising and XML calls name their device directly, the other two through the record. The
  // texts count devices from one, so number 0 appears as "#1".
  struct Case {
    const char* function;
    TArrayOfConst args;
    const char* text;
  } cases[] = {
      {"TerminalAuthorize", {0, kPrinter, 1LL, std::string(), TerminalRecord(0), 1LL, false},
       "Device TestPrnFisc.dll#1 don't support card authorization"},
      {"TerminalXMLCall", {kPrinter, std::string("<REPORT/>"), std::string("L"), 100},
       "Device TestPrnFisc.dll#1 don't support card authorization"},
      {"TerminalConfirm", {1LL, TerminalRecord(4, kXmlOnly), 1LL},
       "Device TestPrnXml.dll#1 don't support card authorization confirmation"},
      {"TerminalRollback", {1LL, TerminalRecord(4, kXmlOnly), 1LL}, "Device TestPrnXml.dll#1 don't support card pay rollback"},
  };
  for (Case& c : cases) EXPECT_NE(CallFails(c.function, c.args).find(c.text), std::string::npos) << c.function;
  // Outside the states that need the driver nothing is refused, and a plain printer closes no shift.
  EXPECT_EQ(StatusOf(Call("TerminalConfirm", {1LL, TerminalRecord(5, kXmlOnly), 1LL})), 5);
  // A device without a shift to close answers an empty text instead of an error.
  EXPECT_EQ(VarRecToStr(Call("TerminalCloseShift", {kPrinter})[0]), "");
}

TEST_F(BankTerminal, XmlCallsHoldTheLockOnlyWhileTheyRunAndAbortReachesTheDriver) {
  StartTerminal(false);
  TArrayOfConst r = Call("TerminalXMLCall", {kTerminal, std::string("<REPORT/>"), std::string("Locker"), 1000});
  EXPECT_NE(VarRecToStr(r[0]).find("<PRINTUNFISCAL><DOCUMENT><LINE>SHIFT REPORT</LINE>"), std::string::npos)
      << VarRecToStr(r[0]);
  // The call has released the lock it took under the name "Locker".
  EXPECT_EQ(Terminal->GetPrinter()->LockCount(), 0);
  // Another holder of the lock does not stop the call: it goes on after the time-out.
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  Terminal->GetPrinter()->InternalLockAPrinter("OTHER", "Other", 0, status, locked, actual);
  ASSERT_TRUE(locked);
  // A short time-out, since the lock stays with "OTHER" throughout and the call has to outwait it.
  r = Call("TerminalXMLCall", {kTerminal, std::string("<CLOSESHIFT/>"), std::string("Locker"), 10});
  EXPECT_NE(VarRecToStr(r[0]).find("SHIFT CLOSED"), std::string::npos);
  // The call must not release a lock it did not get.
  EXPECT_EQ(Terminal->GetPrinter()->LockedFrom(), "OTHER");
  Terminal->GetPrinter()->Unlock("OTHER");

  Call("TerminalXMLAbort", {kTerminal, std::string("cancel")});
  Call("TerminalBreak", {1LL, TerminalRecord(3), std::string("stop")});
  // At status 4 the break is dropped, so its text must not appear in the journal.
  Call("TerminalBreak", {1LL, TerminalRecord(4), std::string("not while authorised")});
  EXPECT_NE(Journal().find("XMLABORT cancel\nXMLABORT stop\n"), std::string::npos) << Journal();
  EXPECT_EQ(Journal().find("not while authorised"), std::string::npos);
}

// The station's data for the discount check.
class TBankData : public IBankTerminalData {
 public:
  // These members are the answers the overrides give whatever identifier is asked for, so a test
  // steers the check by setting them.
  std::optional<int32_t> Currency;
  std::optional<TBankCurrency> Found;
  bool Discount = true;
  std::string SuitProblem, DiscountProblem;
  std::optional<int32_t> DiscountCurrency() override { return Currency; }
  std::optional<TBankCurrency> FindCurrency(int32_t) override { return Found; }
  bool DiscountExists(int32_t) override { return Discount; }
  std::string DiscountCollectionName() override { return "Discounts"; }
  std::string CurrencySuitProblem(const TBankCurrency&) override { return SuitProblem; }
  std::string DiscountSuitProblem(int32_t) override { return DiscountProblem; }
};

TEST_F(BankTerminal, ADiscountOptionNeedsAFittingCurrency) {
  TBankData data;
  SetBankTerminalData(&data);
  const TBankCurrency card{12, "Card", 30, false};
  // The checks run in a fixed order, and each row passes the earlier ones to fail at the next:
  // parameter, currency, its discount, classifier groups, the currency's fit, the discount's
  // existence and its fit. The last row passes them all.
  struct Case {
    std::optional<int32_t> currency;
    std::optional<TBankCurrency> found;
    bool discount;
    const char* suit;
    const char* discountSuit;
    const char* problem;
  } cases[] = {
      {std::nullopt, std::nullopt, true, "", "", "parameter DiscountBankTerminal not filled"},
      {12, std::nullopt, true, "", "", "currency with id=12 not found"},
      {12, TBankCurrency{12, "Card", 0, false}, true, "", "", "field \"Calc as discount\" in currency \"Card\" (id=12) not filled"},
      {12, TBankCurrency{12, "Card", 30, true}, true, "", "", "currency \"Card\" (id=12) used only with some classifier groups"},
      {12, card, true, "not in this order", "", "not in this order"},
      {12, card, false, "", "", "Item 30 id not found in collection 'Discounts'."},
      {12, card, true, "", "not now", "discount: not now"},
      {12, card, true, "", "", ""},
  };
  for (const Case& c : cases) {
    data.Currency = c.currency;
    data.Found = c.found;
    data.Discount = c.discount;
    data.SuitProblem = c.suit;
    data.DiscountProblem = c.discountSuit;
    EXPECT_EQ(TBankTerminalHelper::DiscountProblem(), c.problem);
  }

  // A terminal whose options ask for the discount starts only with a fitting currency.
  data.Currency = std::nullopt;
  StartTerminal(false, "<BANKTERM><OPTIONS><OPTION Name=\"discount\"/></OPTIONS></BANKTERM>");
  TPrinter* p = Terminal->GetPrinter();
  // Starting does not throw: the device stays uninitialised, and the reason comes out with the
  // first call that needs it.
  EXPECT_FALSE(p->Initialised());
  std::string failure = CallFails("TerminalXMLCall", {kTerminal, std::string("<REPORT/>"), std::string("L"), 100});
  EXPECT_NE(failure.find("Bank terminal BankTerm.dll#1: wrong currency in parameter \"DiscountBankTerminal\": "
                         "parameter DiscountBankTerminal not filled"),
            std::string::npos)
      << failure;
  // Without a source of its own the station's data answers: here it has no parameter 355.
  SetBankTerminalData(nullptr);
  EXPECT_EQ(TBankTerminalHelper::DiscountProblem(), "parameter DiscountBankTerminal not filled");
  SetBankTerminalData(&data);
  // Discount and SuitProblem still hold the last row's passing values, so these settings complete
  // a fitting currency.
  data.Currency = 12;
  data.Found = card;
  data.DiscountProblem.clear();
  // The call itself tries the start again, so corrected data takes effect without restarting the
  // station.
  Call("TerminalXMLCall", {kTerminal, std::string("<REPORT/>"), std::string("L"), 100});
  EXPECT_TRUE(p->Initialised());
}

}  // namespace
}  // namespace qv
