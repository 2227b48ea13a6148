// The cash server's order-database records: what each class computes, the
// short texts it cuts, the child rows it stores, and every class written
// and read back through the net stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/netstream/comprw.h"
#include "orders/batchrests.h"
#include "orders/order_fixture.h"
#include "orders/orderrecs.h"
#include "orders/sqlite_provider.h"
#include "orders/storage.h"
#include "orders/tasksetters.h"

namespace qv {
namespace {
namespace orderrecs {
using namespace ordertest;

class OrderRecordsTest : public OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrderRecords();
    InitBatchRests();
    InitTaskSetters();
  }
};

// Writes obj, reads the text into a new object of its class and answers
// the copy's text: equal texts mean every published value travelled.
std::string RoundTrip(TPersistent* obj, std::unique_ptr<TObject>& copy) {
  // Identified items are made with their ident, as their collections make them.
  auto* identified = dynamic_cast<TIntegerID*>(obj);
  // The old object in copy is deleted here, so pointers into it from an earlier call end with this
  // line. Classes without an ident are made with the plain Create.
  copy.reset(identified ? obj->ClassType()->Create(identified->GetIdent()) : obj->ClassType()->Create());
  NetStringToObject(static_cast<TPersistent*>(copy.get()), ObjectToNetString(obj));
  return ObjectToNetString(static_cast<TPersistent*>(copy.get()));
}

TEST_F(OrderRecordsTest, EveryRecordClassTravelsThroughTheNetStream) {
  TInvoice invoice;
  invoice.SetEntityName("Demo company");
  invoice.SetRegNo("7701");
  invoice.SetInvoiceNum("INV-17");
  invoice.SetPrinted(true);
  invoice.Visit = 31;
  invoice.OrderIdent = 768;
  invoice.CheckUNI = 4;
  invoice.DateTime = 46000.5;
  invoice.ZipCode = "101000";

  TCashInOutItem cash;
  cash.Sifr = 1;
  cash.OriginalSum = TMoney(-2500);
  cash.Kind = ckEncashment;
  // Beyond 32 bits, so an ident cut to int32_t on the way would change. The operand is widened
  // before the shift, as shifting a plain int by 40 is undefined.
  cash.AccountIdent = int64_t(1) << 40;
  cash.OpenReasonName = "Bank";
  auto* note = static_cast<TCashInOutDetail*>(cash.GetDetails()->Add(new TCashInOutDetail));
  note->FaceValueID = 5;
  note->BanknoteCount = 3;
  note->OriginalSum = TMoney(1500);

  TDishRest rest(8);
  rest.Quantity = TQuantity(2500);
  rest.RestType = drtQntRest;
  rest.RestState = drsModified;
  rest.Carvane = 3;

  TModifierStopListItem stop(4);
  stop.OpenName = "No fries";
  stop.Carvane = 3;

  TWaiterMessage message(42);
  message.Text = "Table %s is waiting";
  message.MessageType = 2;
  message.ExpireDate = 46001;
  message.iAuthor = 7;
  auto* button = static_cast<TWaiterMessageButton*>(message.GetButtons()->Add(new TWaiterMessageButton));
  button->Caption = "Go";
  button->HttpCallURL = "http://127.0.0.1/ack";
  tVarRecsStorage params(0, "%s", TArrayOfConst{"12"}, 0);
  message.SetTextParams(&params);

  TMenuGroupLine group;
  group.AutoOpenGroup = true;

  TBookItem book;
  book.BookId = "B-1";
  book.GuestCnt = 4;
  book.Apply = true;

  TClockRec clock(11);
  clock.EmpID = 5;
  clock.StartTime = 46000.375;
  clock.EndTime = 46000.75;
  clock.ManuallyChanged = true;

  TCheckListData list;
  list.Number = 6;
  list.Carvane = 3;
  auto* answer = static_cast<TCheckListDataDetail*>(list.GetDetails()->Add(new TCheckListDataDetail));
  answer->Value = 1;
  answer->EmpID = 5;

  TCardInfoObj card;
  card.IntfID = 3;
  card.CardCode = "12345";
  card.SetEventInfoString("event");

  TBatchAccountingRest keg;
  keg.SetGTIN("04600000000012");
  keg.MarkingData = "0104600000000012";
  keg.BottleVolume = TQuantity(50000);
  keg.SetFinished(true);

  TTaskSetterItem tariff(10);
  tariff.SetOrderKey(768, 31);
  tariff.Flags = TTariffItemFlags{tifTurnedOn, tifPaused};
  tariff.Sum = TMoney(1250);
  tariff.ExtNumber = "7";

  TPersistent* all[] = {&invoice, &cash,  &rest, &stop, &message, &group,  &book,
                        &clock,   &list,  &card, &keg,  &tariff};
  // Equal texts alone would miss a value that is never written, so the contents of some copies are
  // also looked at after the loop.
  for (TPersistent* obj : all) {
    SCOPED_TRACE(obj->ClassName());
    std::unique_ptr<TObject> copy;
    EXPECT_EQ(RoundTrip(obj, copy), ObjectToNetString(obj));
    EXPECT_EQ(copy->ClassType(), obj->ClassType());
  }
  // The owned lists and argument lists come back with their contents.
  std::unique_ptr<TObject> copy;
  RoundTrip(&message, copy);
  // Valid only until the next RoundTrip into copy, which deletes the message; its checks therefore
  // come before the cash operation's.
  auto* m = static_cast<TWaiterMessage*>(copy.get());
  EXPECT_EQ(m->GetIdent(), 42);
  ASSERT_EQ(m->GetButtons()->GetCount(), 1);
  EXPECT_EQ(m->GetButtons()->GetButton(0)->HttpCallURL, "http://127.0.0.1/ack");
  EXPECT_EQ(m->GetTextParams()->ArgRecs().size(), 1u);
  RoundTrip(&cash, copy);
  ASSERT_EQ(static_cast<TCashInOutItem*>(copy.get())->GetDetails()->GetCount(), 1);
  RoundTrip(&invoice, copy);
  EXPECT_TRUE(static_cast<TInvoice*>(copy.get())->GetPrinted());
  RoundTrip(&keg, copy);
  EXPECT_EQ(static_cast<TBatchAccountingRest*>(copy.get())->GetState(), disClosed);
  // A list of several record classes reads back into the same classes.
  TCheckItemList mixed;
  // Three classes in one list, so the text must carry the class of each item for LoadFromText to
  // create the right one.
  mixed.Add(new TInvoice);
  mixed.Add(new TDishRest(3));
  mixed.Add(new TBatchAccountingRest);
  TCheckItemList back;
  back.LoadFromText(ObjectToNetString(&mixed));
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.GetItem(1)->ClassName(), "TDishRest");
  EXPECT_EQ(back.GetItem(2)->ClassName(), "TBatchAccountingRest");
}

TEST_F(OrderRecordsTest, ShortTextsAreCutToTheirLengthsWhenSet) {
  // Longer than each limit in the table, whose largest is 255, so every property really has
  // something to cut.
  const std::string long300(300, 'x');
  TInvoice invoice;
  struct TCase {
    const char* Prop;
    size_t Length;
  } cases[] = {{"Name", 255},  {"RegNo", 20},     {"Address", 255}, {"Comment", 255},   {"InvoiceNum", 35},
               {"City", 40},   {"Street", 40},    {"House", 10},    {"Intercom", 10},   {"Floor", 5},
               {"Apartments", 20}, {"AddrDopInfo", 255}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Prop);
    const TPropInfo* p = GetPropInfo(&invoice, c.Prop);
    ASSERT_NE(p, nullptr);
    SetStrProp(&invoice, p, long300);
    EXPECT_EQ(GetStrProp(&invoice, p).size(), c.Length);
    SetStrProp(&invoice, p, "ok");
    EXPECT_EQ(GetStrProp(&invoice, p), "ok");
  }
  // ZipCode is a long text.
  invoice.ZipCode = long300;
  EXPECT_EQ(GetStrProp(&invoice, GetPropInfo(&invoice, "ZipCode")).size(), 300u);
  TCashInOutItem cash;
  cash.SetExtFiscID(long300);
  EXPECT_EQ(cash.GetExtFiscID().size(), 35u);
  TBatchAccountingRest keg;
  // 18 characters go in and the first 14 stay: the trailing 3456 is lost.
  keg.SetGTIN("046000000000123456");
  EXPECT_EQ(keg.GetGTIN(), "04600000000012");
}

TEST_F(OrderRecordsTest, AnInvoiceIsPrintedExactlyInThePrintedState) {
  TInvoice invoice;
  EXPECT_FALSE(invoice.GetPrinted());
  invoice.SetPrinted(true);
  EXPECT_EQ(invoice.GetState(), disPrinted);
  invoice.SetPrinted(false);
  EXPECT_EQ(invoice.GetState(), disOpened);
  // A deleted invoice read back (Printed false after its state) stays deleted.
  invoice.ForceState(disDeleted, false);
  // SetPrinted(false) takes back only the printed state. Were it to open the invoice whatever its
  // state, reading Printed after the state would bring a deleted invoice back.
  invoice.SetPrinted(false);
  EXPECT_EQ(invoice.GetState(), disDeleted);
}

TEST_F(OrderRecordsTest, ACashOperationOfNoMoneyIsADeposit) {
  // The sign alone decides, with zero on the deposit side: 0 and 1 are deposits, -1 is not.
  struct {
    int64_t Sum;
    bool Deposit;
  } cases[] = {{0, true}, {1, true}, {250000, true}, {-1, false}, {-250000, false}};
  TCashInOutItem cash;
  for (auto c : cases) {
    cash.OriginalSum = TMoney(c.Sum);
    EXPECT_EQ(cash.GetIsDeposit(), c.Deposit) << c.Sum;
  }
  // A free text stands for the reason; without one the reason's name (none here).
  cash.iReason = 0;
  EXPECT_EQ(cash.GetReasonName(), "");
  cash.OpenReasonName = "Change for the bar";
  // A reason is set as well now, to show that the free text wins over it.
  cash.iReason = 3;
  EXPECT_EQ(cash.GetReasonName(), "Change for the bar");
  // Computed from the free text or the reason, so it is not stored.
  EXPECT_FALSE(IsStoredProp(&cash, GetPropInfo(&cash, "ReasonName")));
}

TEST_F(OrderRecordsTest, TimeClockSpansAreWholeHundredthsOfAnHour) {
  // One hour as a fraction of a day, the unit of all time values below.
  constexpr double kHour = 1.0 / 24;
  const double day = 46000;
  struct TCase {
    const char* Name;
    // Start, End and ShiftStart are day numbers; ShiftLen and Max are lengths in days. The
    // expected spans are in hundredths of an hour, so 8 hours read 800.
    double Start, End, ShiftStart, ShiftLen, Max;
    int64_t Duration, Right, Delay;
    bool Late;
  } cases[] = {
      // 9:00 to 17:00 on a 9:00 shift of 8 hours, no cap reached.
      {"on time", day + 9 * kHour, day + 17 * kHour, day + 9 * kHour, 8 * kHour, 12 * kHour, 800, 800, 0, false},
      // Ends before it starts: nothing counts.
      {"ends before start", day + 17 * kHour, day + 9 * kHour, day + 9 * kHour, 8 * kHour, 12 * kHour, 0, 0, 800,
       true},
      // 20 hours on the clock, capped at 12.
      {"capped", day + 8 * kHour, day + 28 * kHour, day + 8 * kHour, 8 * kHour, 12 * kHour, 1200, 800, 0, false},
      // 15 minutes late on the shift: 25 hundredths of an hour.
      {"late", day + 9.25 * kHour, day + 17 * kHour, day + 9 * kHour, 8 * kHour, 12 * kHour, 775, 775, 25, true},
      // Early and staying past the shift: only the shift's part is right.
      {"early", day + 8 * kHour, day + 18 * kHour, day + 9 * kHour, 8 * kHour, 12 * kHour, 1000, 800, 0, false},
  };
  // Duration runs from start to end, at most Max; the right part is the overlap with the shift;
  // the delay counts from the shift's start and is not negative. In the late case 9:15 to 17:00 is
  // 7.75 hours, or 775, with a delay of 0.25 hours, or 25. In the early case 8:00 to 18:00 gives
  // 1000, but only 9:00 to 17:00 is right, 800.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClockRec rec;
    rec.StartTime = c.Start;
    rec.EndTime = c.End;
    rec.ShiftStartTime = c.ShiftStart;
    rec.ShiftDuration = c.ShiftLen;
    rec.MaxShiftDuration = c.Max;
    EXPECT_EQ(rec.GetDuration(), c.Duration);
    EXPECT_EQ(rec.GetRightDuration(), c.Right);
    EXPECT_EQ(rec.GetDelay(), c.Delay);
    EXPECT_EQ(rec.GetLateness(), c.Late);
  }
  // Spans are truncated, never rounded up; whole hours count whole.
  EXPECT_EQ(ClockSpan(day, day + 0.0099 * kHour), 0);
  // 1.019 hours is 101.9 hundredths, cut to 101, just as the 0.99 above is cut to 0.
  EXPECT_EQ(ClockSpan(day, day + 1.019 * kHour), 101);
  // A 24th of a day has no exact binary form, so the difference can come out a hair under h hours.
  // Plain truncation would then answer h * 100 - 1; the loop checks each whole length from 1 to 24
  // hours for that.
  for (int h = 1; h <= 24; ++h) EXPECT_EQ(ClockSpan(day + 8 * kHour, day + (8 + h) * kHour), h * 100) << h;
  // Every new record has its own GUID.
  TClockRec a, b;
  EXPECT_FALSE(a.GetGUIDString().empty());
  EXPECT_NE(a.GetGUIDString(), b.GetGUIDString());
  // Without an employee there is no name.
  std::string name = "x";
  // The argument starts as x, so the empty result shows that GetName overwrites it rather than
  // leaving it alone.
  a.GetName(name);
  EXPECT_EQ(name, "");
}

TEST_F(OrderRecordsTest, ACheckListIsFinishedWhenNoAnswerIsEmpty) {
  // Without a rating an answer is right when it is 1; an empty one never is.
  struct TCase {
    std::vector<int32_t> Values;
    bool Finished;
    TCheckListFillingQuality Quality;
  } cases[] = {
      {{}, true, clqEmpty},        {{0, 0}, false, clqEmpty}, {{1, 1}, true, clqFully},
      {{1, 0}, false, clqPartly},  {{1, 2}, true, clqPartly},
  };
  // No answers at all counts as finished, since none is empty, yet the quality is clqEmpty. {1, 2}
  // is finished too, but its quality is only clqPartly, because 2 is not the right answer when
  // there is no rating.
  for (const TCase& c : cases) {
    TCheckListData list;
    for (int32_t v : c.Values)
      static_cast<TCheckListDataDetail*>(list.GetDetails()->Add(new TCheckListDataDetail))->Value = v;
    EXPECT_EQ(list.GetFinished(), c.Finished) << c.Values.size();
    EXPECT_EQ(list.GetFillingQuality(), c.Quality) << c.Values.size();
  }
  // Number is stored here, unlike other draw items.
  TCheckListData list;
  EXPECT_TRUE(IsStoredProp(&list, GetPropInfo(&list, "Number")));
}

TEST_F(OrderRecordsTest, RestsAreFoundByTheirMenuItemAndKind) {
  TDishRests rests;
  auto add = [&](int32_t menuItem, TDishRestType type) {
    auto* r = static_cast<TDishRest*>(rests.Add(new TDishRest(menuItem)));
    r->RestType = type;
    return r;
  };
  TDishRest* qnt = add(8, drtQntRest);
  // Same menu item as the first rest on purpose: only the kind tells the two apart, so FindRest
  // has to compare both.
  TDishRest* absent = add(8, drtProhibitedRest);
  EXPECT_EQ(qnt->GetIdent(), 8);
  EXPECT_TRUE(qnt->GetIsQntRest());
  EXPECT_FALSE(qnt->GetAbsent());
  EXPECT_TRUE(absent->GetAbsent());
  EXPECT_EQ(rests.FindRest(8, drtProhibitedRest), absent);
  EXPECT_EQ(rests.FindRest(8, drtSelectedRest), nullptr);
  // Without a menu item three decimals are shown and no minimum is known.
  EXPECT_EQ(qnt->GetQntFormat(), 3);
  EXPECT_EQ(qnt->GetMinRestQnt().value, 0);
  // The number of a rest is not stored.
  EXPECT_FALSE(IsStoredProp(qnt, GetPropInfo(qnt, "UNI")));
  TModifiersStopList stops;
  stops.Add(new TModifierStopListItem(4));
  EXPECT_EQ(stops.FindStopItem(4), stops.GetStopItem(0));
  EXPECT_EQ(stops.FindStopItem(5), nullptr);
}

TEST_F(OrderRecordsTest, AnEventTextKeepsAtMostItsBuffer) {
  TCardInfoObj card;
  card.SetEventInfoString(std::string(2000, 'e'));
  EXPECT_EQ(card.GetEventInfoString(), std::string(1210, 'e'));
  card.SetEventInfoString("short");
  EXPECT_EQ(card.GetEventInfoString(), "short");
  card.SetEventInfoString("");
  EXPECT_EQ(card.GetEventInfoString(), "");
  // Exactly the buffer's size, and bytes past a zero, are kept as given.
  const std::string full = std::string(1209, 'f') + "g";
  // 1209 plus one is 1210. The last byte differs from the rest, so losing it or overwriting it
  // with an end mark would be seen.
  card.SetEventInfoString(full);
  EXPECT_EQ(card.GetEventInfoString(), full);
  // The explicit length carries the zero byte into the string; without it the text would end after
  // the first letter.
  card.SetEventInfoString(std::string("a\0b", 3));
  EXPECT_EQ(card.GetEventInfoString().size(), 3u);
}

// Runs the storage tests on a real SQLite file with two parent tables and two child tables, each
// served by a provider registered under its table name. SetUp builds the file, then the providers
// over it; TearDown deletes the providers, then the file.
class MessageStorageTest : public OrderRecordsTest {
 protected:
  void SetUp() override {
    OrderRecordsTest::SetUp();
    // The process id keeps test processes running at the same time from sharing one file.
    Path = (std::filesystem::temp_directory_path() / ("qv_msgs_" + std::to_string(::getpid()) + ".sqlite")).string();
    File = std::make_unique<TSqliteOrderFile>(Path);
    File->CreateTable("Messages", TWaiterMessage::ClassInfo(), {});
    // The last argument names the key column that ties a row to its parent, here the message's
    // ident, by which the query below selects the buttons.
    File->CreateTable("MessageButtons", TWaiterMessageButton::ClassInfo(), {"MessageIdent"});
    File->CreateTable("CheckListData", TCheckListData::ClassInfo(), {});
    File->CreateTable("CheckListDataDetails", TCheckListDataDetail::ClassInfo(), {"Carvane", "CheckListUNI"});
    for (const char* t : {"Messages", "MessageButtons", "CheckListData", "CheckListDataDetails"}) {
      Providers.push_back(new TSqliteTableProvider(*File, t));
      RegisterDataProvider(t, Providers.back());
    }
  }
  void TearDown() override {
    // The providers were built on the file, so they go first; the file object is released before
    // its path is removed.
    for (TDataProvider* p : Providers) delete p;
    File.reset();
    std::filesystem::remove(Path);
  }
  std::string Path;
  std::unique_ptr<TSqliteOrderFile> File;
  std::vector<TDataProvider*> Providers;
};

TEST_F(MessageStorageTest, SavedButtonsAreNumberedOneTwoThreeUnderTheirMessage) {
  TCheckItemList messages;
  auto* message = static_cast<TWaiterMessage*>(messages.Add(new TWaiterMessage(42)));
  message->Text = "Table 12 calls";
  const char* captions[] = {"Accept", "Later", "Decline"};
  // Deliberately out of sequence, with a negative and a zero, so that 1, 2, 3 afterwards can only
  // come from saving.
  const int32_t unis[] = {17, -4, 0};
  for (int i = 0; i < 3; ++i) {
    auto* b = static_cast<TWaiterMessageButton*>(message->GetButtons()->Add(new TWaiterMessageButton));
    b->Caption = captions[i];
    b->SetUNI(unis[i]);
  }
  SaveList(&messages, TWaiterMessage::ClassInfo(), 0, "", {}, {});
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM MessageButtons WHERE MessageIdent = 42"), 3);
  // Joins the numbers in row order without a separator: 1, 2 and 3 become the text 123, read as
  // the integer 123.
  EXPECT_EQ(File->Scalar("SELECT group_concat(UNI, '') FROM (SELECT UNI FROM MessageButtons ORDER BY rowid)"), 123);
  // The objects in memory are renumbered too, not just the rows, so the second save starts from 1,
  // 2, 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(message->GetButtons()->GetButton(i)->GetUNI(), i + 1);

  // Saved again, the same rows are updated.
  SaveList(&messages, TWaiterMessage::ClassInfo(), 0, "", {}, {});
  // Inserting instead of updating would make it 6.
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM MessageButtons"), 3);

  TCheckItemList back;
  // Reads into a separate list, so the checks below see what the file holds and not the saved
  // objects.
  LoadList(&back, TWaiterMessage::ClassInfo(), 0, 0, nullptr, {}, {});
  ASSERT_EQ(back.GetCount(), 1);
  auto* read = static_cast<TWaiterMessage*>(back.GetItem(0));
  EXPECT_EQ(read->GetIdent(), 42);
  EXPECT_EQ(read->Text, "Table 12 calls");
  ASSERT_EQ(read->GetButtons()->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read->GetButtons()->GetButton(i)->Caption, captions[i]);
    EXPECT_EQ(read->GetButtons()->GetButton(i)->GetUNI(), i + 1);
  }
}

TEST_F(MessageStorageTest, CheckListAnswersAreRowsOfTheirCheckList) {
  TCheckItemList lists;
  auto* list = static_cast<TCheckListData*>(lists.Add(new TCheckListData));
  list->SetUNI(9);
  list->Number = 2;
  for (int32_t v : {1, 0}) {
    auto* d = static_cast<TCheckListDataDetail*>(list->GetDetails()->Add(new TCheckListDataDetail));
    d->SetUNI(v + 20);
    d->Value = v;
  }
  SaveList(&lists, TCheckListData::ClassInfo(), 0, "", {}, {});
  // Both rows carry 9, the UNI of their list, which the test never sets on the answers themselves.
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM CheckListDataDetails WHERE CheckListUNI = 9"), 2);
  EXPECT_EQ(File->Scalar("SELECT Number FROM CheckListData"), 2);
  TCheckItemList back;
  LoadList(&back, TCheckListData::ClassInfo(), 0, 0, nullptr, {}, {});
  ASSERT_EQ(back.GetCount(), 1);
  auto* read = static_cast<TCheckListData*>(back.GetItem(0));
  EXPECT_EQ(read->Number, 2);
  ASSERT_EQ(read->GetDetails()->GetCount(), 2);
  // The answer 0 came back as empty, so the list is unfinished, and the 1 makes it partly filled.
  EXPECT_FALSE(read->GetFinished());
  EXPECT_EQ(read->GetFillingQuality(), clqPartly);
}

}  // namespace orderrecs
}  // namespace
}  // namespace qv
