// The smaller check records and the check unit: return data copied whole,
// marking results, award records that follow their receipt's session,
// printed-document records, the raw pay extra information, void totals,
// the session-line rules (closed discounts stay, the dish flag follows the
// lines) and the temporary session list's own number generator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "base/netstream/comprw.h"
#include "orders/checkrecs.h"
#include "orders/checkunit.h"
#include "orders/bindings.h"
#include "orders/receipts.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/session_fixture.h"

namespace qv::ordertest {
namespace {
namespace checkrecs {

class CheckRecsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    InitOrders();
    InitDishClasses();
    InitBindingClasses();
    InitReceiptClasses();
    InitPayLineClasses();
    InitCheckUnit();
  }
  // The unit's registrations are the process's: undone so that the tests
  // after these meet the classes as their own fixtures set them up.
  void TearDown() override {
    // The unit is registered last in SetUp and so is undone first, while the base fixture is still
    // in place.
    DoneCheckUnit();
    SessionTest::TearDown();
  }
  // A line given its session before it enters the lines, as the order's
  // own code adds them, so the list's rules see it.
  template <class T>
  static T* AddSessionLine(TOrderSession* session, T* line) {
    line->SetSession(session);
    session->GetLines()->Add(line);
    return line;
  }
  // Builds a loose dish from its entered quantity. RecalcQuantity derives the current quantity
  // from that figure and the voids, so it has to run again whenever a void is added. The caller
  // owns the dish until it goes into a list.
  static TDish* NewDish(int64_t quantity) {
    auto* dish = new TDish;
    dish->SetSrcQuantity(TQuantity(quantity));
    dish->RecalcQuantity();
    return dish;
  }
};

template <class T>
T* ReadBack(T* source) {
  // Writes the source to text and loads a fresh object from it, so only streamed values can
  // arrive. The caller owns the result and should put it into a unique_ptr.
  auto* copy = new T;
  NetStringToObject(copy, ObjectToNetString(source));
  return copy;
}

TEST_F(CheckRecsTest, ReturnDataIsCopiedWhole) {
  TReturnOrderData source;
  source.ReturnVisit = 1;
  source.ReturnOrderIdent = 2;
  source.ReturnOrderGUIDString = "{A1}";
  source.ReturnCheckUNI = 3;
  source.ReturnGlobalFiscalID = "G-4";
  source.ReturnCarvane = 5;
  source.ReturnStationID = 6;
  source.ReturnCheckNum = 7;
  source.ReturnCheckDateTime = 45000.5;
  source.ReturnExtFiscID = "E-8";
  source.ReturnPrintNumber = 9;
  source.ReturnFiscDocNumber = 10;
  source.ReturnReasonID = 11;
  source.ReturnOrderXML = "<Order Visit=\"1\"/>";
  source.ReturnGuidString = "{B2}";
  TReturnOrderData target;
  target.ReturnExtFiscID = "old";
  target.Assign(&source);
  // Comparing the streamed texts covers the streamed fields in one go. The source values differ
  // from each other, so a field that Assign skipped or swapped changes the text.
  EXPECT_EQ(ObjectToNetString(&target), ObjectToNetString(&source));
  EXPECT_EQ(target.ReturnOrderXML, "<Order Visit=\"1\"/>");
  EXPECT_EQ(target.ReturnExtFiscID, "E-8");
  EXPECT_EQ(double(target.ReturnCheckDateTime), 45000.5);
  // An empty source empties the target.
  TReturnOrderData empty;
  target.Assign(&empty);
  EXPECT_EQ(target.ReturnGuidString, "");
  EXPECT_EQ(target.ReturnReasonID, 0);
  // Anything but return data is refused.
  TCheckMarkingData other;
  EXPECT_ANY_THROW(target.Assign(&other));
}

TEST_F(CheckRecsTest, RecordsTravelThroughTheNetStream) {
  EXPECT_EQ(TCheckMarkingData().GetTableName(), "CheckMarkResults");
  EXPECT_EQ(TAwardsPenaltiesItem().GetTableName(), "AwardsPenaltiesData");
  EXPECT_EQ(tPrintedDocFullInfo().GetTableName(), "PrintedDocuments");
  EXPECT_EQ(TAwardsPenaltiesItem().GetRefColNum(), 178);

  TCheckMarkingResults results;
  auto* mark = static_cast<TCheckMarkingData*>(results.Add(new TCheckMarkingData));
  EXPECT_EQ(mark->MaxPrice, 0);
  mark->MarkingData = "0104600439931256215abc";
  // The driver's message is cut to 255 characters, so 300 go in and 255 come back; a longer text
  // is not an error.
  mark->SetMessageFromDriver(std::string(300, 'm'));
  EXPECT_EQ(mark->GetMessageFromDriver().size(), 255u);
  mark->CheckMarkingMethod = cmmCheckedByTSPIoT;
  mark->ReqTimestamp = 1700000000123;
  mark->MinPrice = TMoney(12345);
  mark->Realizable = true;
  results.Add(new TCheckMarkingData)->SetState(disPrinted, false);
  std::unique_ptr<TCheckMarkingResults> readResults(ReadBack(&results));
  ASSERT_EQ(readResults->GetCount(), 2);
  EXPECT_EQ(readResults->GetResult(0)->MarkingData, mark->MarkingData);
  EXPECT_EQ(readResults->GetResult(0)->CheckMarkingMethod, cmmCheckedByTSPIoT);
  EXPECT_EQ(readResults->GetResult(0)->ReqTimestamp, 1700000000123);
  EXPECT_EQ(readResults->GetResult(0)->MinPrice, 12345);
  EXPECT_EQ(readResults->GetResult(1)->GetState(), disPrinted);

  TAwardsPenaltiesItem award;
  // The type and Sifr are one value under two names: setting 4 through SetTypeID shows in Sifr,
  // and writing 6 to Sifr shows in GetTypeID.
  award.SetTypeID(4);
  EXPECT_EQ(award.Sifr, 4);
  award.Sifr = 6;
  EXPECT_EQ(award.GetTypeID(), 6);
  award.Amount = TMoney(-250);
  award.CheckUNI = 77;
  award.Comment = "late";
  award.FactorValue = TMoney(150);
  std::unique_ptr<TAwardsPenaltiesItem> readAward(ReadBack(&award));
  EXPECT_EQ(readAward->GetTypeID(), 6);
  EXPECT_EQ(readAward->Amount, -250);
  EXPECT_EQ(readAward->Comment, "late");
  EXPECT_EQ(ObjectToNetString(readAward.get()), ObjectToNetString(&award));

  tPrintedDocFullInfo doc;
  doc.OperationId = 3;
  doc.JSONFiscalData = "{\"fd\":1}";
  doc.UVO = MakeOrderKey(512, 9);
  doc.Amount = TMoney(9900);
  std::unique_ptr<tPrintedDocFullInfo> readDoc(ReadBack(&doc));
  EXPECT_EQ(readDoc->JSONFiscalData, "{\"fd\":1}");
  EXPECT_EQ(readDoc->UVO, MakeOrderKey(512, 9));
  EXPECT_EQ(ObjectToNetString(readDoc.get()), ObjectToNetString(&doc));
}

TEST_F(CheckRecsTest, AnAwardRecordTakesItsReceiptsSession) {
  TOrderSessions sessions;
  AddSession(sessions);
  TOrderSession* second = AddSession(sessions);
  // The receipt sits in the second session on purpose, since a search that stopped at the first
  // session would miss it. It needs its session before AssignNewUNI, as the number comes from the
  // container.
  TLinePay* receipt = AddLine<TLinePay>(second);
  receipt->AssignNewUNI();
  TAwardsPenaltiesItem award;
  // The number is the award's only link to the receipt. AttachToOwner looks it up among the
  // sessions and takes over the session of the line it finds; for an unknown number such as 9999
  // the session stays null and nothing is thrown.
  award.CheckUNI = receipt->GetUNI();
  award.AttachToOwner(&sessions);
  EXPECT_EQ(award.GetSessionObj(), second);
  TAwardsPenaltiesItem stray;
  stray.CheckUNI = 9999;
  stray.AttachToOwner(&sessions);
  EXPECT_EQ(stray.GetSessionObj(), nullptr);
}

TEST_F(CheckRecsTest, PayExtraInfoKeepsItsOwnCopyOfTheRecord) {
  // The pay lines' record is the object's record.
  TPayExtraInfoRecord record;
  static_assert(std::is_same_v<TPayExtraInfoRecord, TPayExtraInfoObj::TRecord>);
  // Byte i holds i * 7 cut to 8 bits, so byte 0 is 0 and byte 1143 is 8001 mod 256 = 65. Changing
  // record[0] after construction must not show in the object.
  for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7);
  TPayExtraInfoObj info(record);
  record[0] = 0xFF;
  EXPECT_EQ(info.Record()[0], 0);
  EXPECT_EQ(info.Record()[1143], uint8_t(1143 * 7));
  EXPECT_EQ(TPayExtraInfoObj().Record()[5], 0);
}

TEST_F(CheckRecsTest, VoidTotalsSumQuantityAndPriceListSum) {
  TDish dish;
  // Two voids with different figures: 1000 + 500 = 1500 for the quantity and 250 + 125 = 375 for
  // the sum.
  for (auto [q, sum] : {std::pair{1000, 250}, std::pair{500, 125}}) {
    auto* v = static_cast<TVoidItem*>(dish.GetVoids()->Add(new TVoidItem));
    v->Quantity = TQuantity(q);
    v->PRListSum = TMoney(sum);
  }
  EXPECT_EQ(dish.GetVoids()->TotalQuantity(), 1500);
  EXPECT_EQ(dish.GetVoids()->TotalPRListSum(), 375);
}

TEST_F(CheckRecsTest, AClosedDiscountLineCannotBeRemoved) {
  TOrderSessions sessions;
  TOrderSession* session = AddSession(sessions);
  for (TDrawItemState state : {disPartClosed, disClosed}) {
    auto* discount = AddSessionLine(session, new TDiscountItem);
    discount->SetState(state, false);
    const int32_t count = session->GetLines()->GetCount();
    // Stays empty if Remove does not throw, and the search for the expected text then fails. That
    // is why the try block needs no failure call of its own.
    std::string message;
    try {
      session->GetLines()->Remove(discount);
    } catch (const ProcessErrorException& e) {
      EXPECT_EQ(e.ErrorCode, 2211);
      message = e.Message();
    }
    const std::string expected =
        "Can not delete discount \"\"(UNI " + std::to_string(discount->GetUNI()) + "). It is partially closed.";
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(session->GetLines()->GetCount(), count);
    // The refused line must keep its place as well as its existence: it was added last, so its
    // index is still count - 1.
    EXPECT_EQ(session->GetLines()->IndexOf(discount), count - 1);
  }
  auto* open = AddSessionLine(session, new TDiscountItem);
  session->GetLines()->Remove(open);
  // The two closed discounts from the loop are still there; only the open one could go.
  EXPECT_EQ(session->GetLines()->GetCount(), 2);
}

TEST_F(CheckRecsTest, ARemovedDiscountLineLeavesEveryDishsBindings) {
  TOrderSessions sessions;
  TOrderSession* first = AddSession(sessions);
  TOrderSession* second = AddSession(sessions);
  auto* discount = AddSessionLine(first, new TDiscountItem);
  auto* other = AddSessionLine(first, new TDiscountItem);
  // Hangs a discount part under a new pay binding of the dish and points it at the given discount
  // line. The binding is returned so that the test can look into its parts after the removal.
  auto addPart = [&](TDish* dish, TDiscountItem* line) {
    auto* binding = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    auto* part = static_cast<TDiscPartItem*>(binding->GetDiscParts()->Add(new TDiscPartItem));
    part->SetDiscountLine(line);
    return binding;
  };
  TDish* steak = AddSessionLine(first, NewDish(1000));
  // The soup lies in another session than the discount, so the clean-up has to go through the
  // dishes of the whole container and not only those of the line's own session.
  TDish* soup = AddSessionLine(second, NewDish(1000));
  ASSERT_NE(steak->GetPayBindings(), nullptr);
  tPayBinding* onSteak = addPart(steak, discount);
  tPayBinding* onSoup = addPart(soup, discount);
  tPayBinding* onSoupOther = addPart(soup, other);
  ASSERT_NE(onSteak->GetDiscParts()->FindByDiscount(discount), nullptr);
  first->GetLines()->Remove(discount);
  EXPECT_EQ(onSteak->GetDiscParts()->FindByDiscount(discount), nullptr);
  EXPECT_EQ(onSoup->GetDiscParts()->FindByDiscount(discount), nullptr);
  // Only parts of the removed line go; the soup's part for the other discount has to survive.
  EXPECT_NE(onSoupOther->GetDiscParts()->FindByDiscount(other), nullptr);
}

TEST_F(CheckRecsTest, TheDishFlagFollowsTheLinesAndTheContainerIsMarkedChanged) {
  TOrderSessions sessions;
  TOrderSession* session = AddSession(sessions);
  // Cleared by hand because setting up the session may already have marked the container; the
  // check after the next line then proves that adding a dish marks it.
  sessions.Changed = false;
  TDish* dish = AddSessionLine(session, NewDish(2000));
  EXPECT_TRUE(session->HasFlag(sfDishExists));
  EXPECT_TRUE(sessions.Changed);
  // A dish with nothing left after voids but entered as some: no dish.
  TDish* voided = AddSessionLine(session, NewDish(1000));
  voided->GetVoids()->Add(new TVoidItem);
  // The void takes the whole entered quantity, 1000 - 1000 = 0, while the source quantity stays
  // 1000. That difference separates this dish from one entered with 0, which does count.
  static_cast<TVoidItem*>(voided->GetVoids()->GetItem(0))->Quantity = TQuantity(1000);
  voided->RecalcQuantity();
  session->GetLines()->Remove(dish);
  EXPECT_FALSE(session->HasFlag(sfDishExists));
  // A charge line counts while it has an amount or was not added automatically.
  auto* charge = new tChargeLine;
  // An automatic charge without an amount must leave the flag down. The manual charge below has no
  // amount either and differs only in its source, yet it raises the flag.
  charge->ChargeSource = chsAuto;
  AddSessionLine(session, charge);
  EXPECT_FALSE(session->HasFlag(sfDishExists));
  session->GetLines()->Remove(charge);
  auto* manual = new tChargeLine;
  AddSessionLine(session, manual);
  EXPECT_TRUE(session->HasFlag(sfDishExists));
  // A dish entered with no quantity counts; a deleted one does not.
  session->GetLines()->Remove(manual);
  TDish* zero = AddSessionLine(session, NewDish(0));
  EXPECT_TRUE(session->HasFlag(sfDishExists));
  zero->SetState(disDeleted, false);
  AddSessionLine(session, new TDiscountItem);
  EXPECT_TRUE(session->HasFlag(sfDishExists));  // other lines leave the flag
  // Neither the state change nor the new discount line made the session work out the flag again.
  // Removing a dish line does, and what is left, a deleted dish and a discount, does not count.
  session->GetLines()->Remove(voided);
  EXPECT_FALSE(session->HasFlag(sfDishExists));
}

TEST_F(CheckRecsTest, TheTemporarySessionListKeepsItsGenerator) {
  TVisit visit(4);
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(256));
  TTempOrderSessions temp;
  IUNIGenerator* generator = temp.GetUNIGenerator();
  temp.SetOrder(order);
  EXPECT_TRUE(temp.HasUNIGenerator());
  EXPECT_EQ(temp.GetUNIGenerator(), generator);
  TOrderSessions plain;
  // Asked for once so that the plain list has a generator to lose. SetOrder makes it give up its
  // own, whereas the temporary list must return the very same pointer after SetOrder as before.
  plain.GetUNIGenerator();
  plain.SetOrder(order);
  EXPECT_FALSE(plain.HasUNIGenerator());
}

TEST_F(CheckRecsTest, TheUnitRegistersTheStoredClassesByName) {
  for (const char* name : {"TOrderSessions", "TOrderSession", "TDish", "TModiItem", "TConsumItem", "TVoidItem",
                           "TDiscountItem", "TTaxItem", "tPayBinding", "tChargeLine", "TPayLine", "tPrintCheckItem",
                           "TDiscPartItem", "TCheckCurrLine", "TMcrPay", "TAwardsPenaltiesItem", "tPrintedDocFullInfo",
                           "TReturnOrderData", "TCheckMarkingData", "TCheckMarkingResults", "TCheckItemError"})
    EXPECT_NE(GetClass(name), nullptr) << name;
  // Receipts are stored lines of their session.
  std::string key;
  // If the receipt class were not among the session's line classes, key would stay empty and the
  // comparison below would fail.
  for (const auto& line : SessionLineClasses())
    if (line.Class == tPrintCheckItem::ClassInfo()) key = line.KeyName;
  EXPECT_EQ(key, "SessionUNI");
}

}  // namespace checkrecs
}  // namespace
}  // namespace qv::ordertest
