// The small sale references loaded from a reference database made from the
// generated script: course flags and the menu items served in the course,
// service checks and their devices, layouts and printed categories, order
// voids, deposit reasons and their markups, card-reader algorithms and the
// objects they lead to, employee groups, colour schemes, scripts and the
// warehouse connection.
#include <algorithm>

#include "catalogue/classif.h"
#include "catalogue/discounts.h"
#include "catalogue/salerefs.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

// Fixture for the sale reference tests. Nothing is loaded in a constructor or set-up step here, so
// a test calls Load first, with rows of its own if it needs them, and then fetches typed items by
// reference number and ident.
class SaleRefsTest : public CatalogueTest {
 protected:
  // The text in extra is appended to the last base statement and runs in the same script, so it
  // must be made of complete statements. Its rows can point at the base rows: an algorithm with
  // OBJTYPE 0 and OBJID 2 leads to the currency Visa, and employees 4 and 5 are there for groups
  // and cards.
  void Load(const std::string& extra = {}) {
    // The rows depend on each other by number. Device 1 matches the CASHCONFIG row by module
    // FilePrn.dll, ident 0 and number 0; device 2 asks for number 1, which has no row. Changing
    // either side changes which service checks count as active.
    ExecRefs(
        // A station with a driver for the kitchen printer only: the bar's
        // printer is not active.
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Demo', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'GROUP', 1, 3, 1, 'GROUP', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, OSTYPE, DBSTATUS) VALUES\n"
        "  (1, 'DEMO', 1, 3, 1, 'DEMO', 1, 1, 0);\n"
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS)\n"
        "  VALUES (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0);\n"
        "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS)\n"
        "  VALUES (1, 'Kitchen printer', 1, 3, 1, 1, 'FilePrn.dll', 0, 0, 0),\n"
        "  (2, 'Bar printer', 2, 3, 1, 1, 'FilePrn.dll', 0, 1, 0);\n"
        "INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Tickets', 1, 3, 0);\n"
        "INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, DBSTATUS) VALUES (1, 'Kitchen ticket', 3, 1, 42, 0);\n"
        "INSERT INTO SERVICESCHEMES (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 1, 0);\n"
        "INSERT INTO SERVICECHECKS (SIFR, NAME, STATUS, PARENT, ORDERNUM, GROUPSIFR, PRINTER, MAKET, DBSTATUS) VALUES\n"
        "  (1, 'Hot', 3, 1, 1, 1792, 1, 1, 0), (2, 'Bar', 3, 1, 2, 1792, 2, 1, 0);\n"
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
        "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 0, 0), (1793, 7, 1, 'Hot', 1, 3, 1792, 0, 0),\n"
        "  (1794, 7, 2, 'Cold', 2, 3, 1792, 0, 0);\n"
        "INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, SORTNUM, FLAGS, TIMESHIFT, DBSTATUS) VALUES\n"
        "  (1, 'Starter', 1, 3, 1, 0, 0, 0), (2, 'Main course', 2, 3, 2, 16, 900, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, KURS, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 1, 0), (2, 'Salad', 2, 3, 1, 0), (3, 'Old pie', 3, 1, 2, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (4, 'Anna', 4, 3, 0), (5, 'Ben', 5, 3, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Cards', 1, 3, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (2, 'Visa', 2, 3, 1, 0);\n" +
        extra);
    std::string error;
    // A failed ASSERT leaves Load but not the test that called it, so the test body would go on
    // with a catalogue that did not load.
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  // The cast gives null for an item of another class as well as for a null item, so a wrong
  // reference number or type shows up in the ASSERT_NE checks of the tests.
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
};

TEST_F(SaleRefsTest, ACourseServingActiveItemsStaysAutomaticAndManualOffClearsTheDelay) {
  Load();
  auto* starter = Item<TKurs>(9, 1);
  auto* main = Item<TKurs>(9, 2);
  ASSERT_NE(starter, nullptr);
  // Soup and Salad are active and have KURS 1, so both are named in the refusal. The exact text
  // also fixes the order in which they are listed.
  EXPECT_EQ(RaisedText([&] { starter->SetManually(true); }),
            "YNXERR(5067):Can not set flag 'Manually' while following menu items references course 'Starter': "
            "MENUITEMS 'Soup', MENUITEMS 'Salad'");
  EXPECT_EQ(ErrorOf([&] { starter->SetDraft(true); }), 5067);
  // The refusal must come before anything is stored: both flags still read false after the two
  // failed calls.
  EXPECT_FALSE(starter->GetManually());
  EXPECT_FALSE(starter->GetDraft());
  // Only an inactive item is served in the main course.
  main->SetManually(true);
  EXPECT_TRUE(main->GetManually());
  // Switching the flag on leaves the cooking delay and its stored 900 in place. This is checked
  // first so that the zero further down can be put down to switching it off.
  EXPECT_TRUE(main->GetDelayCooking());
  EXPECT_EQ(int32_t(main->FTimeShift), 900);
  main->SetManually(false);
  EXPECT_FALSE(main->GetManually());
  EXPECT_FALSE(main->GetDelayCooking());
  EXPECT_EQ(int32_t(main->FTimeShift), 0);
  // The courses are in their serving order.
  auto* courses = dynamic_cast<TKurses*>(FindReferenceByNumber(9));
  ASSERT_NE(courses, nullptr);
  // Starter has SORTNUM 1 and Main course 2, so the item after the starter is the main course.
  EXPECT_EQ(courses->NextItem(starter), main);
}

TEST_F(SaleRefsTest, AServiceCheckPrintsOnOneKindOfOutputAndNeedsALayoutAndAnActiveDevice) {
  Load();
  auto* hot = Item<TServiceCheck>(49, 1);
  auto* bar = Item<TServiceCheck>(49, 2);
  ASSERT_NE(hot, nullptr);
  EXPECT_TRUE(hot->IsActive());
  EXPECT_FALSE(bar->IsActive());  // its only device has no driver
  // The check's own printer is still device 2, so the reserve printer alone is enough to make it
  // active.
  bar->FReservPrinter = TLinkToPrinterDevice4ServChck(1);
  EXPECT_TRUE(bar->IsActive());

  // The two kinds of output exclude each other. Setting the XML printer clears the ordinary
  // printer and the reserve one, and setting an ordinary printer clears the XML one.
  bar->SetXMLPrinter(TLinkToPrinterDevice4ServChck(2));
  EXPECT_EQ(bar->GetPrinter(), 0);
  EXPECT_EQ(bar->FReservPrinter, 0);
  bar->SetPrinter(TLinkToPrinterDevice4ServChck(1));
  EXPECT_EQ(bar->GetXMLPrinter(), 0);
  // With both kinds set to 0, and the reserve already emptied above, no device is left and the
  // check is inactive again.
  bar->SetPrinter(TLinkToPrinterDevice4ServChck(0));
  bar->SetXMLPrinter(TLinkToPrinterDevice4ServChck(0));
  EXPECT_FALSE(bar->IsActive());

  // Activation passes with layout 1 first, so the refusal that follows can come only from the
  // layout.
  EXPECT_EQ(ErrorOf([&] { hot->ValidateActivation(); }), 0);
  // Layout 7 does not exist, as MAKETS has the single row 1. Writing the field directly puts the
  // bad link in place without going through a setter.
  hot->FMaket = 7;
  EXPECT_EQ(RaisedText([&] { hot->ValidateActivation(); }),
            "YNXERR(518):You have to assign existent Layout to save Service Check 'Hot'.");

  // Another classification empties the printed categories.
  hot->GetPrintGroups()->Include(1);
  // 1792 is the classification the check already has, so setting it again must keep the chosen
  // categories; 2048 is a real change and empties them.
  hot->SetGroupSifr(1792);
  EXPECT_TRUE(hot->GetPrintGroups()->Contains(1));
  hot->SetGroupSifr(2048);
  EXPECT_TRUE(hot->GetPrintGroups()->IsEmpty());
}

TEST_F(SaleRefsTest, ACategoryAServiceCheckPrintsStaysActive) {
  Load();
  // The set holds numbers within the classification, not idents: 1 means the category with
  // NUMINGROUP 1 under 1792, which is Hot, ident 1793. Cold has number 2, is not in the set and
  // may be deactivated.
  Item<TServiceCheck>(49, 1)->GetPrintGroups()->Include(1);
  auto* hotCategory = Item<TCustomNamedClassifierItem>(8, 1793);
  auto* coldCategory = Item<TCustomNamedClassifierItem>(8, 1794);
  ASSERT_NE(hotCategory, nullptr);
  EXPECT_EQ(ErrorOf([&] { hotCategory->ValidateDeactivation(); }), 5093);
  EXPECT_EQ(ErrorOf([&] { coldCategory->ValidateDeactivation(); }), 0);
}

TEST_F(SaleRefsTest, NewVoidsAskForAServicePrintAndNewReasonsTransmitTheSpentSum) {
  Load();
  // The void and the reason are built here rather than loaded, so the values read are the defaults
  // of new objects and do not depend on any row.
  TOrderVoid orderVoid;
  EXPECT_TRUE(GetOrdProp(&orderVoid, GetPropInfo(&orderVoid, "NeedServPrint")));
  EXPECT_FALSE(GetOrdProp(&orderVoid, GetPropInfo(&orderVoid, "InputName")));
  TDepositCollectReason reason;
  EXPECT_TRUE(GetOrdProp(&reason, GetPropInfo(&reason, "TransmitSpent")));
  EXPECT_FALSE(reason.GetPrepay());
  // Members above the set's width are ignored.
  SetOrdProp(&orderVoid, GetPropInfo(&orderVoid, "ImplOnDishVoid"), 1);
  // Comparing the whole word shows that the default flag survives the write and that no other bit
  // is set.
  EXPECT_EQ(orderVoid.FFlags.Bits(), (1u << ovfNeedServPrint) | (1u << ovfImplOnDishVoid));
}

TEST_F(SaleRefsTest, DepositReasonsNameTheirMarkupAndCurrency) {
  Load(
      "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Charges', 1, 3, 0);\n"
      "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES\n"
      "  (4, 'Deposit fee', 14, 3, 1, 0, 1, 3, 0), (5, 'Cash fee', 15, 3, 1, 0, 1, 3, 0);\n"
      "INSERT INTO DEPOSITCOLLECTREASONS (SIFR, NAME, CODE, STATUS, CASHIN, CARDDEPOSIT, UNDISTRMARKUP,\n"
      "  TRANSACTIONCODE, DBSTATUS) VALUES (1, 'Card top-up', 21, 3, 0, 2, 4, 7, 0);\n");
  auto* reason = Item<TDepositCollectReason>(146, 1);
  ASSERT_NE(reason, nullptr);
  auto* cashFee = Item<TDiscount>(65, 5);
  ASSERT_NE(cashFee, nullptr);
  // The flag goes on markup 5 alone, after loading. Markup 4, which the reason uses at first,
  // stays fiscal, so the two checks below pass before the markup is swapped.
  cashFee->SetFlag(dfUnfiscalOperation, true);
  ASSERT_TRUE(cashFee->GetFlag(dfUnfiscalOperation));
  EXPECT_EQ(ErrorOf([&] { reason->ValidateActivation(); }), 0);
  EXPECT_EQ(ErrorOf([&] { reason->Validate(); }), 0);
  // Another markup resets the transaction code; the unfiscal one is refused
  // on saving the fiscal reason.
  reason->SetUndistrMarkup(TLinkToUndistributedMarkup(5));
  // The stored code was 7; it belonged to the earlier markup and is dropped with it.
  EXPECT_EQ(reason->FTransactionCode, 0);
  EXPECT_EQ(RaisedText([&] { reason->Validate(); }),
            "YNXERR(5114):Fiscal Card Deposit Reason (21: Card top-up) can not use unfiscal Markup (15: Cash fee)");
  // The markup is still the unfiscal one. Changing the card deposit from its stored 2 to nyfYes is
  // enough to lift the refusal.
  reason->FCardDeposit = nyfYes;
  EXPECT_EQ(ErrorOf([&] { reason->Validate(); }), 0);  // no longer fiscal
  // A fiscal cash-in needs its markup; a prepayment its currency.
  reason->FCashIn = nyfFiscal;
  reason->SetUndistrMarkup(TLinkToUndistributedMarkup(0));
  EXPECT_EQ(RaisedText([&] { reason->ValidateActivation(); }),
            "YNXERR(5112):If Card Deposit Reason is Fiskal, then Makrup must be specified.");
  // Leaving nyfFiscal removes the demand for a markup, which is still 0, so error 5115 comes from
  // the prepayment without a currency.
  reason->FCashIn = nyfYes;
  reason->SetPrepay(true);
  EXPECT_EQ(ErrorOf([&] { reason->ValidateActivation(); }), 5115);
  reason->FUseOfAdvanceCurrency = TLinkToCurrency(2);
  EXPECT_EQ(ErrorOf([&] { reason->ValidateActivation(); }), 0);
  // The currency belongs to the prepayment, so switching the prepayment off clears the link set
  // above.
  reason->SetPrepay(false);
  EXPECT_EQ(reason->FUseOfAdvanceCurrency, 0);
}

// A preset reason may be made inactive, never deleted.
TEST_F(SaleRefsTest, APresetReasonGoesInactiveButStays) {
  Load("INSERT INTO DEPOSITCOLLECTREASONS (SIFR, NAME, CODE, STATUS, YNXPRESET, DBSTATUS) VALUES\n"
       "  (1, 'Float', 21, 3, 4, 0);\n");
  auto* reason = Item<TDepositCollectReason>(146, 1);
  ASSERT_NE(reason, nullptr);
  // Deletion is tried while the reason is active, and the status must still be active afterwards;
  // the change to inactive then goes through from that same state.
  EXPECT_EQ(ErrorOf([&] { reason->SetStatus(rsDeleted); }), 513);
  EXPECT_EQ(reason->GetStatus(), rsActive);
  EXPECT_EQ(ErrorOf([&] { reason->SetStatus(rsInactive); }), 0);
  EXPECT_EQ(reason->GetStatus(), rsInactive);
}

TEST_F(SaleRefsTest, AnAlgorithmKeepsItsObjectUntilDetachedAndIsFoundInObjectOrder) {
  Load(
      "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE, DBSTATUS) VALUES\n"
      "  (1, 'Visa reader', 1, 3, 0, 2, 0, 0), (2, 'Staff card', 2, 3, 1, 4, 0, 0),\n"
      "  (3, 'Old staff card', 3, 1, 1, 5, 0, 0), (4, 'Ben card', 4, 3, 1, 5, 0, 0),\n"
      "  (5, 'Lost card', 5, 3, 1, 99, 2, 0);\n");
  auto* visa = Item<TMcrAlgorithm>(98, 1);
  ASSERT_NE(visa, nullptr);
  // The algorithm points at currency 2, Visa, which exists, so its kind is locked. The message
  // names the object first and the algorithm second, and both kind and object stay as they were.
  EXPECT_EQ(RaisedText([&] { visa->SetObjType(mtEmployee); }),
            "YNXERR(593):Change MCR Algorithm of 'Visa' prior to type modification of Algorithm 'Visa reader'.");
  EXPECT_EQ(visa->GetObjType(), mtCurrency);
  EXPECT_EQ(visa->GetObjID(), 2);
  // Its object gone, the kind changes and the object is dropped.
  auto* lost = Item<TMcrAlgorithm>(98, 5);
  // Algorithm 5 points at employee 99, who has no row, so nothing holds the kind. The ident is
  // reset to 0 because it would mean something else under the new kind.
  lost->SetObjType(mtScriptHeader);
  EXPECT_EQ(lost->GetObjID(), 0);
  lost->GetMcrScrpt()->Add("begin end.");
  // A script algorithm keeps the script header kind; going over to a mask check moves the kind
  // back to mtCurrency.
  lost->SetAlgType(mcrScript70);
  EXPECT_EQ(lost->GetObjType(), mtScriptHeader);
  lost->SetAlgType(mcrCheckMask);
  EXPECT_EQ(lost->GetObjType(), mtCurrency);

  // Ben has an inactive algorithm first in the order, then an active one.
  EXPECT_EQ(FindMcrAlgorithm(mtEmployee, 5, false), Item<TMcrAlgorithm>(98, 3));
  EXPECT_EQ(FindMcrAlgorithm(mtEmployee, 5, true), Item<TMcrAlgorithm>(98, 4));
  EXPECT_EQ(FindMcrAlgorithm(mtEmployee, 4, true), Item<TMcrAlgorithm>(98, 2));
  // Kind and ident are matched together: ident 4 has an algorithm as an employee but none as a
  // discount.
  EXPECT_EQ(FindMcrAlgorithm(mtDiscount, 4, false), nullptr);
  // A re-pointed algorithm is found under its new object at once.
  Item<TMcrAlgorithm>(98, 2)->SetObjID(7);
  // Both lookups are needed: the old object must lose the algorithm and the new one must gain it,
  // or the search order would be out of date after SetObjID.
  EXPECT_EQ(FindMcrAlgorithm(mtEmployee, 4, false), nullptr);
  EXPECT_EQ(FindMcrAlgorithm(mtEmployee, 7, false), Item<TMcrAlgorithm>(98, 2));

  // A copy starts as a draft.
  TMcrAlgorithm copy;
  // The source is active, yet assigning its Status property leaves the copy a draft.
  copy.AssignProperty(visa, GetPropInfo(visa, "Status"));
  EXPECT_EQ(copy.GetStatus(), rsDraft);
}

TEST_F(SaleRefsTest, GroupsHoldTheirMembersAndOneCardProcessingScriptIsActive) {
  Load(
      "INSERT INTO EMPLOYEEGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Waiters', 1, 3, 0),\n"
      "  (2, 'Cooks', 2, 3, 0);\n"
      "INSERT INTO EMPLOYEEGROUPDETAILS (SIFR, EMPLOYEE, EMPLOYEEGROUP, DBSTATUS) VALUES (1, 4, 1, 0), (2, 5, 2, 0);\n"
      "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (8, 'Other systems card processing', 8, 0, 0),\n"
      "  (9, 'Reports', 9, 0, 0);\n"
      "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Loyalty', 1, 3, 8, 0),\n"
      "  (2, 'Gift cards', 2, 1, 8, 0), (3, 'Daily', 3, 3, 9, 0), (4, 'Weekly', 4, 1, 9, 0);\n");
  auto* waiters = Item<TEmployeeGroup>(131, 1);
  ASSERT_NE(waiters, nullptr);
  // Membership comes from the EMPLOYEEGROUPDETAILS rows: the first ties employee 4 to group 1, the
  // second employee 5 to group 2.
  EXPECT_TRUE(waiters->HasEmployee(4));
  EXPECT_FALSE(waiters->HasEmployee(5));
  EXPECT_TRUE(Item<TEmployeeGroup>(131, 2)->HasEmployee(5));

  // Loyalty is already active under script type 8, so Gift cards is refused. Weekly passes
  // although Daily is active beside it, because type 9 has no such limit.
  EXPECT_EQ(RaisedText([&] { Item<TQV7PasScript>(143, 2)->ValidateActivation(); }),
            "YNXERR(4107):Only one active script allowed for script type 'Other systems card processing'");
  EXPECT_EQ(ErrorOf([&] { Item<TQV7PasScript>(143, 4)->ValidateActivation(); }), 0);
  // Once Loyalty is inactive the place is free, and the same call that was refused succeeds.
  Item<TQV7PasScript>(143, 1)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Item<TQV7PasScript>(143, 2)->ValidateActivation(); }), 0);
}

TEST_F(SaleRefsTest, TheWarehouseServerFollowsHostAndPortAndThePasswordStaysHidden) {
  Load("INSERT INTO DEPOTRACONFIGS (SIFR, NAME, CODE, STATUS, DEPOTRASERV, DEPOTRAPASS, DBSTATUS) VALUES\n"
       "  (1, 'Store', 1, 3, 'old:1', 'secret', 0);\n");
  auto* config = Item<TDepotraConfig>(169, 1);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetDepotraServ(), "old:1");  // taken as stored
  config->SetDepotraHost("store.example");
  config->SetDepotraTcpPort(8080);
  // Host and port are joined with a colon, replacing the stored old:1.
  EXPECT_EQ(config->GetDepotraServ(), "store.example:8080");
  // Hidden applies to listings: code that asks for the value still gets it, and changing host and
  // port leaves it alone.
  EXPECT_EQ(config->GetDepotraPass(), "secret");
  EXPECT_TRUE(config->IsHiddenProp("DepotraPass"));
  EXPECT_FALSE(config->IsHiddenProp("DepotraUser"));
  // No listing shows the password.
  const TPropInfo* password = GetPropInfo(config, "DepotraPass");
  EXPECT_TRUE(IsHiddenPropInfo(config, password));
  const TPropList listed = GetClassPropListCallback(config->ClassType(), 0);
  // The search compares descriptor pointers, so it looks for the same property object that
  // GetPropInfo returned.
  EXPECT_EQ(std::find(listed.begin(), listed.end(), password), listed.end());
}

TEST_F(SaleRefsTest, AColourSchemeOffersTheMappingsThatHaveLeaves) {
  Load(
      "INSERT INTO COLORMAPPINGS (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Buttons', 0, 0), (2, 'Pay', 1, 0),\n"
      "  (3, 'Text', 0, 0);\n"
      "INSERT INTO COLORSCHEMES (SIFR, NAME, CODE, STATUS, GRAPHSTYLE, DBSTATUS) VALUES (1, 'Night', 1, 3, 1, 0);\n"
      "INSERT INTO COLORSCHEMEDETAILS (COLORSCHEME, COLORMAPPING, MAPPEDVALUE, DBSTATUS) VALUES (1, 2, 255, 0);\n");
  auto* scheme = Item<TQV7ColorScheme>(133, 1);
  ASSERT_NE(scheme, nullptr);
  EXPECT_EQ(scheme->FGraphStyle, stGrad);
  ASSERT_EQ(scheme->GetDetails()->Count(), 1);
  auto* detail = dynamic_cast<TQV7ColorSchemeDetail*>(scheme->GetDetails()->GetItem(0));
  // A detail row has no SIFR of its own; its ident is the number of the colour mapping it sets,
  // here 2.
  EXPECT_EQ(detail->GetIdent(), 2);
  EXPECT_EQ(detail->FMappedValue, 255);
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(TQV7ColorScheme::ClassInfo()).GetRefPropTypes(kinds);
  // The size is asserted because the lines below index the first entry.
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].LinkedCollection, 134);
  // Buttons has the child Pay and is offered; Text is a root with nothing under it and is filtered
  // out.
  EXPECT_TRUE(kinds[0].ItemFilter(nullptr, Item<TReferentItem>(134, 1)));
  EXPECT_FALSE(kinds[0].ItemFilter(nullptr, Item<TReferentItem>(134, 3)));
}

}  // namespace
}  // namespace qv::cattest
