// Dishes stored with their sessions in a real SQLite file and read back:
// modifiers, consumators, voids and discounts linked by the dish's UNI, the
// kitchen-display row, charge lines told apart from discounts, and the
// voids of a dish stored with a negative sign.
#include <unistd.h>

#include <filesystem>

#include "base/object/scopeexit.h"

#include "orders/bindings.h"
#include "orders/checkrecs.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/order_fixture.h"
#include "orders/sessions.h"
#include "orders/sqlite_provider.h"
#include "orders/storage.h"

namespace qv::ordertest {
namespace {

// Quantities are integers in thousandths, so 3 * kUnit stands for 3.000 and a void of kUnit takes
// off exactly one.
constexpr int64_t kUnit = 1000;                             // quantity 1.000
// The visit sits in the upper 32 bits and the order in the lower ones: 31 * 4294967296 + 7 =
// 133143986183. The tests set Visit to 31 and OrderIdent to 7 on their session lists to match, and
// the same key is used for saving and loading.
constexpr int64_t kStoredOrder = (int64_t(31) << 32) | 7;          // order 7 of visit 31

// Gives each test a fresh SQLite file with a table and a registered provider for every kind of
// record, so that SaveList and LoadList run against real storage. The helpers build dishes and
// their lines in memory.
class DishStorageTest : public OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrderSessions();
    InitDishClasses();
    InitDishStorage();
    InitBindingClasses();
    InitReceiptClasses();
    InitPayLineClasses();
    // Award records are saved with their receipt once their class is known
    // by name, as in the program.
    InitCheckRecordClasses();
    // The process id keeps test runs in parallel processes apart. Tests within one process share
    // the path, so TearDown has to remove the file before the next SetUp creates its tables.
    Path = (std::filesystem::temp_directory_path() / ("qv_dishes_" + std::to_string(::getpid()) + ".sqlite")).string();
    File = std::make_unique<TSqliteOrderFile>(Path);
    // These three key columns are common to every table made through CreateTable. The lambda below
    // copies them and appends the column that links a row to its parent, such as DishUNI for a
    // modifier or BindingUNI for a tax part.
    const std::vector<std::string> order = {"Visit", "Carvane", "OrderIdent"};
    auto with = [&](const char* extra) {
      auto keys = order;
      keys.push_back(extra);
      return keys;
    };
    File->CreateTable("OrderSessions", TOrderSession::ClassInfo(), order);
    File->CreateTable("SessionDishes", TDish::ClassInfo(), with("SessionUNI"));
    File->CreateTable("DishModifiers", TModiItem::ClassInfo(), with("DishUNI"));
    File->CreateTable("DishConsumators", TConsumItem::ClassInfo(), with("DishUNI"));
    File->CreateTable("DishVoids", TVoidItem::ClassInfo(), with("DishUNI"));
    File->CreateTable("DishDiscounts", tChargeLine::ClassInfo(), with("OwnerUNI"));
    // The table takes its columns from tChargeLine but holds plain discounts too, including those
    // of a whole session. IsCharge is a further column beside the ones CreateTable makes, so it is
    // added by hand.
    File->Exec("ALTER TABLE DishDiscounts ADD COLUMN IsCharge");
    // The kitchen row is keyed by the kitchen ident and the visit and has no DishUNI column, so it
    // is built with plain SQL instead of from a class.
    File->Exec("CREATE TABLE KDSData (KDSSifr, Carvane, Visit, KDSState, InitAT, InitManagerID, KdsStationID)");
    File->CreateTable("PayBindings", tPayBinding::ClassInfo(), with("DishUNI"));
    File->CreateTable("TaxParts", TTaxItem::ClassInfo(), with("BindingUNI"));
    File->CreateTable("DiscParts", TDiscPartItem::ClassInfo(), with("BindingUNI"));
    File->CreateTable("PrintChecks", tPrintCheckItem::ClassInfo(), with("SessionUNI"));
    File->CreateTable("CurrLines", TCheckCurrLine::ClassInfo(), with("CheckUNI"));
    File->CreateTable("AwardsPenaltiesData", TAwardsPenaltiesItem::ClassInfo(), with("CheckUNI"));
    // Each provider is registered under the name of its table, so this list has to stay in step
    // with the tables created above.
    for (const char* t : {"OrderSessions", "SessionDishes", "DishModifiers", "DishConsumators", "DishVoids",
                          "DishDiscounts", "KDSData", "PayBindings", "TaxParts", "DiscParts", "PrintChecks",
                          "CurrLines", "AwardsPenaltiesData"}) {
      auto* p = new TSqliteTableProvider(*File, t);
      RegisterDataProvider(t, p);
      Providers.push_back(p);
    }
  }
  void TearDown() override {
    // The providers were built on *File, so they must go before it. The file is removed from disk
    // only after the object working on it has been destroyed.
    for (TDataProvider* p : Providers) delete p;  // leaves the registry
    File.reset();
    std::filesystem::remove(Path);
    DoneDishStorage();
  }
  // Reads one value straight from the file, so that the stored rows can be checked without going
  // through LoadList.
  int64_t Scalar(const std::string& sql) { return File->Scalar(sql); }

  // Appends a new dish to the session's lines. The quantity is the source quantity, before voids;
  // a test that adds voids and wants the net quantity calls RecalcQuantity itself.
  static TDish* AddDish(TOrderSession* session, int64_t quantity) {
    auto* dish = static_cast<TDish*>(session->GetLines()->Add(new TDish));
    dish->SetSession(session);
    dish->SetSrcQuantity(TQuantity(quantity));
    return dish;
  }
  // The cast is unchecked, so T is simply the class just added. The line takes its session from
  // the dish, which therefore must have been given one first, as AddDish does.
  template <class T>
  static T* AddSub(TDish* dish, TDishSubItemList* list) {
    auto* item = static_cast<T*>(list->Add(new T));
    item->SetSession(dish->GetSessionObj());
    return item;
  }
  // The sum is derived from the quantity so that both have a known value: a void of 1000 gets a
  // PRListSum of 1000 / 10 = 100.
  static TVoidItem* AddVoid(TDish* dish, int64_t quantity) {
    auto* v = AddSub<TVoidItem>(dish, dish->GetVoids());
    v->Quantity = TQuantity(quantity);
    v->PRListSum = TMoney(quantity / 10);
    return v;
  }

  std::string Path;
  std::unique_ptr<TSqliteOrderFile> File;
  // Raw pointers owned by the fixture and deleted in TearDown.
  std::vector<TDataProvider*> Providers;
};

// Builds one order in memory, saves it, checks the rows by SQL, saves it again, changes the
// kitchen row behind the program's back, and then loads everything into a second list to compare.
TEST_F(DishStorageTest, AnOrdersDishesAndTheirLinesAreStoredAndReadBackEqual) {
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  session->OrderIdent = 7;

  TDish* soup = AddDish(session, 3 * kUnit);
  soup->KDSIdent = 12;
  soup->KDSState = kdsStarted;
  soup->InitManagerID = 5;
  soup->KdsStationID = 2;
  auto* modi = AddSub<TModiItem>(soup, soup->GetModifiers());
  modi->SetOpenName("no onion");
  modi->Price = TMoney(1500);
  AddSub<TConsumItem>(soup, soup->GetConsumators())->ConsumSum = TMoney(420);
  // Two equal voids show that lines with the same content stay separate rows. Together they take
  // 2.000 off the 3.000 ordered.
  AddVoid(soup, kUnit);
  AddVoid(soup, kUnit);
  // The discount is added before the charge line, and the checks after loading rely on that order:
  // item 0 is the discount, item 1 the charge.
  auto* discount = AddSub<TDiscountItem>(soup, soup->GetDiscounts());
  discount->SrcAmount = TMoney(300);
  auto* charge = AddSub<tChargeLine>(soup, soup->GetDiscounts());
  charge->ChargeDishUNI = 99;
  soup->RecalcQuantity();
  // A binding of the dish with its share of a tax and of the discount.
  auto* binding = static_cast<tPayBinding*>(soup->GetPayBindings()->Add(new tPayBinding));
  binding->SetPriceSum(TMoney(4500));
  binding->Quantity = TQuantity(kUnit);
  auto* tax = static_cast<TTaxItem*>(binding->GetTaxes()->Add(new TTaxItem));
  tax->Sifr = 3;
  tax->Sum = TMoney(450);
  auto* part = static_cast<TDiscPartItem*>(binding->GetDiscParts()->Add(new TDiscPartItem));
  // The part points at the discount line as an object. Loading has to restore that link to the
  // loaded discount, not merely bring back the sum.
  part->SetDiscountLine(discount);
  part->Sum = TMoney(-300);

  // A dish stored with a negative sign keeps its voids negative in the
  // file and non-negative in memory.
  TDish* bought = AddDish(session, 2 * kUnit);
  AddVoid(bought, kUnit);
  bought->SetQuantitySign(-1);
  // A discount of the whole session is stored under the session's UNI.
  auto* whole = static_cast<TDiscountItem*>(session->GetLines()->Add(new TDiscountItem));
  whole->SetSession(session);
  whole->SrcAmount = TMoney(700);

  // One call on the session list writes the whole tree: sessions, their lines, and the lines and
  // bindings under each dish.
  SaveList(&sessions, TOrderSession::ClassInfo(), kStoredOrder, "", {}, {});
  EXPECT_EQ(Scalar("SELECT count(*) FROM SessionDishes"), 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM DishVoids WHERE DishUNI = " + std::to_string(soup->GetUNI())), 2);
  // The void holds 1000 and 100 in memory; with the dish's sign at -1 the file must show -1000 and
  // -100.
  EXPECT_EQ(Scalar("SELECT Quantity FROM DishVoids WHERE DishUNI = " + std::to_string(bought->GetUNI())), -kUnit);
  EXPECT_EQ(Scalar("SELECT PRListSum FROM DishVoids WHERE DishUNI = " + std::to_string(bought->GetUNI())), -100);
  // Saving must not leave the flipped sign behind in the objects, so the void in memory is still
  // there with its positive quantity.
  EXPECT_EQ(bought->GetVoids()->GetCount(), 1);
  EXPECT_EQ(static_cast<TVoidItem*>(bought->GetVoids()->GetItem(0))->Quantity.value, kUnit);
  // Session discounts share the table with dish discounts; only the UNI in OwnerUNI tells whose
  // they are.
  EXPECT_EQ(Scalar("SELECT count(*) FROM DishDiscounts WHERE OwnerUNI = " + std::to_string(session->GetUNI())), 1);
  EXPECT_EQ(Scalar("SELECT KDSState FROM KDSData WHERE KDSSifr = 12 AND Visit = 31"), int64_t(kdsStarted));
  EXPECT_EQ(Scalar("SELECT count(*) FROM KDSData"), 1);  // the dish without a kitchen ident has none
  EXPECT_EQ(Scalar("SELECT DishUNI FROM PayBindings"), soup->GetUNI());
  EXPECT_EQ(Scalar("SELECT BindingUNI FROM TaxParts"), binding->GetUNI());
  EXPECT_EQ(Scalar("SELECT BindingUNI FROM DiscParts"), binding->GetUNI());

  // Saved again: the records are edited in place.
  soup->InitManagerID = 6;
  SaveList(&sessions, TOrderSession::ClassInfo(), kStoredOrder, "", {}, {});
  // A second insert instead of an update would make these counts 2.
  EXPECT_EQ(Scalar("SELECT count(*) FROM KDSData"), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM DishModifiers"), 1);
  EXPECT_EQ(Scalar("SELECT InitManagerID FROM KDSData"), 6);
  // The kitchen display moved on meanwhile: its row wins over the dish's.
  File->Exec("UPDATE KDSData SET KDSState = " + std::to_string(int(kdsReady)) + ", InitManagerID = 9");

  TOrderSessions loaded;
  loaded.OrderIdent = 7;
  loaded.Visit = 31;
  LoadList(&loaded, TOrderSession::ClassInfo(), kStoredOrder, 0, nullptr, {}, {});
  // The list is filled first and made its own owner afterwards; the checks below run on the order
  // attached this way.
  loaded.SetOwner(&loaded);
  ASSERT_EQ(loaded.GetCount(), 1);
  TOrderSession* back = loaded.GetSession(0);
  // Both dishes and the session's discount come back in one list of mixed classes, in the order
  // they were added, hence the dynamic casts.
  ASSERT_EQ(back->GetLines()->GetCount(), 3);
  auto* soup2 = dynamic_cast<TDish*>(back->GetLines()->GetItem(0));
  auto* bought2 = dynamic_cast<TDish*>(back->GetLines()->GetItem(1));
  auto* whole2 = dynamic_cast<TDiscountItem*>(back->GetLines()->GetItem(2));
  ASSERT_TRUE(soup2 && bought2 && whole2);
  EXPECT_EQ(whole2->SrcAmount.value, 700);

  EXPECT_EQ(soup2->GetUNI(), soup->GetUNI());
  EXPECT_EQ(soup2->GetSrcQuantity().value, 3 * kUnit);
  // The dish was saved as kdsStarted with manager 6, so kdsReady and 9 can only come from the
  // changed kitchen row. The station was not touched there and stays 2.
  EXPECT_EQ(soup2->KDSState, kdsReady);
  EXPECT_EQ(soup2->InitManagerID, 9);
  EXPECT_EQ(soup2->KdsStationID, 2);
  ASSERT_EQ(soup2->GetModifiers()->GetCount(), 1);
  EXPECT_EQ(soup2->GetModifiers()->GetModi(0)->GetOpenName(), "no onion");
  EXPECT_EQ(soup2->GetModifiers()->GetModi(0)->Price.value, 1500);
  ASSERT_EQ(soup2->GetConsumators()->GetCount(), 1);
  EXPECT_EQ(static_cast<TConsumItem*>(soup2->GetConsumators()->GetItem(0))->ConsumSum.value, 420);
  ASSERT_EQ(soup2->GetVoids()->GetCount(), 2);
  ASSERT_EQ(soup2->GetDiscounts()->GetCount(), 2);
  EXPECT_EQ(soup2->GetDiscounts()->GetItem(0)->ClassType(), TDiscountItem::ClassInfo());
  EXPECT_EQ(static_cast<TDiscountItem*>(soup2->GetDiscounts()->GetItem(0))->SrcAmount.value, 300);
  ASSERT_EQ(soup2->GetDiscounts()->GetItem(1)->ClassType(), tChargeLine::ClassInfo());
  EXPECT_EQ(static_cast<tChargeLine*>(soup2->GetDiscounts()->GetItem(1))->ChargeDishUNI, 99);
  // Every line comes back under its own UNI, linked to its dish.
  const std::pair<TDishSubItemList*, TDishSubItemList*> pairs[] = {{soup->GetModifiers(), soup2->GetModifiers()},
                                                                   {soup->GetVoids(), soup2->GetVoids()},
                                                                   {soup->GetDiscounts(), soup2->GetDiscounts()}};
  // The loop runs over the lines read back. Their counts were asserted above, so an empty list
  // cannot slip through here.
  for (const auto& [saved, read] : pairs)
    for (int32_t i = 0; i < read->GetCount(); ++i) {
      EXPECT_EQ(read->GetSubItem(i)->GetUNI(), saved->GetSubItem(i)->GetUNI());
      EXPECT_EQ(read->GetSubItem(i)->OwnerUNI, soup->GetUNI());
      EXPECT_EQ(read->GetSubItem(i)->GetDish(), soup2);
    }
  // The binding comes back with its parts; the discount part finds its line.
  ASSERT_EQ(soup2->GetPayBindings()->GetCount(), 1);
  tPayBinding* binding2 = soup2->GetPayBindings()->GetBinding(0);
  EXPECT_EQ(binding2->GetDish(), soup2);
  EXPECT_EQ(binding2->GetPriceSum().value, 4500);
  ASSERT_EQ(binding2->GetTaxes()->GetCount(), 1);
  EXPECT_EQ(binding2->GetTaxes()->GetTax(0)->Sum.value, 450);
  EXPECT_EQ(binding2->GetTaxes()->GetTax(0)->GetBinding(), binding2);
  ASSERT_EQ(binding2->GetDiscParts()->GetCount(), 1);
  // Compares pointers: the part must refer to the discount of the loaded dish.
  EXPECT_EQ(binding2->GetDiscParts()->GetPart(0)->GetDiscountLine(), soup2->GetDiscounts()->GetItem(0));
  // Only the dish's own discount of 300 makes the difference; the session's 700 does not enter.
  EXPECT_EQ(soup2->GetSumWithDiscounts().value, soup2->PRListSum.value - 300);
  // Attached to the loaded order, the voids count again.
  soup2->RecalcQuantity();
  // 3000 - 2 * 1000 = 1000.
  EXPECT_EQ(soup2->GetQuantity().value, kUnit);

  ASSERT_EQ(bought2->GetVoids()->GetCount(), 1);
  auto* void2 = static_cast<TVoidItem*>(bought2->GetVoids()->GetItem(0));
  // The file holds -1000 and -100 for this void; reading turns both back.
  EXPECT_EQ(void2->Quantity.value, kUnit);
  EXPECT_EQ(void2->PRListSum.value, 100);
  EXPECT_EQ(void2->GetDish(), bought2);
}

// Sessions ask their lines what they are: a dish goes to the kitchen unless
// it is a charge dish, and the kitchen state of the order is the least
// advanced state of its dishes.
TEST_F(DishStorageTest, SessionsSeeTheirDishes) {
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  auto* kitchen = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  kitchen->OrderIdent = 7;
  TDish* soup = AddDish(kitchen, kUnit);
  soup->KDSIdent = 3;
  soup->MenuCookTime = 1200;
  soup->KDSState = kdsReady;
  TDish* tea = AddDish(kitchen, kUnit);
  // The two dishes differ in state so that the least advanced one, the tea, decides for the
  // session.
  tea->KDSState = kdsStarted;
  auto* service = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  service->OrderIdent = 7;
  TDish* charge = AddDish(service, kUnit);
  // A ChargeUNI makes this a charge dish, which leaves its session without any kitchen dish.
  charge->ChargeUNI = 44;

  SaveList(&sessions, TOrderSession::ClassInfo(), kStoredOrder, "", {}, {});
  // Saving alone sets the flag and a first kitchen state. For the kitchen session only "not ready"
  // is expected here; the exact state is checked after UpdateKDSState.
  EXPECT_TRUE(kitchen->HasFlag(sfDishExists));
  EXPECT_NE(kitchen->KDSState, kdsReady);
  EXPECT_FALSE(service->HasFlag(sfDishExists));
  // A session without a kitchen dish is ready at once.
  EXPECT_EQ(service->KDSState, kdsReady);

  sessions.UpdateKDSState();
  EXPECT_EQ(kitchen->KDSState, kdsStarted);
  // The soup's MenuCookTime of 1200 gives 12, a hundredth of it; the tea sets no cook time.
  EXPECT_EQ(kitchen->NormTime, 12);
  // One session is started and the other ready, so the order as a whole is only started.
  EXPECT_EQ(sessions.KDSState, kdsStarted);
}

// A receipt stored with its session keeps its currency lines by its UNI;
// read back, the dish's binding finds its currency line and receipt again,
// and a binding on a closed receipt is closed.
TEST_F(DishStorageTest, AReceiptIsStoredWithItsCurrencyLinesAndTheBindingsFindThem) {
  RegisterSessionLineClass(tPrintCheckItem::ClassInfo(), "SessionUNI");
  // The registration outlives the test body unless undone, and a failed ASSERT returns early, so a
  // scope guard removes it. Declared before the session lists, it runs after they are destroyed.
  TScopeExit unregister([] { UnregisterSessionLineClass(tPrintCheckItem::ClassInfo()); });
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  session->OrderIdent = 7;
  TDish* dish = AddDish(session, kUnit);
  auto* receipt = static_cast<tPrintCheckItem*>(session->GetLines()->Add(new tPrintCheckItem));
  receipt->SetSession(session);
  receipt->Seat = 2;
  receipt->CheckNum = 15;
  auto* line = static_cast<TCheckCurrLine*>(receipt->GetCurrLines()->Add(new TCheckCurrLine));
  line->Sifr = 1;
  line->SetBasicSum(TMoney(4500));
  auto* binding = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
  binding->SetPriceSum(TMoney(4500));
  // The binding is given only the currency line, not the receipt; it reaches the receipt through
  // that line.
  binding->SetCurrLine(line);
  binding->SetPaySum(TMoney(4500));
  receipt->ForceState(disClosed, false);

  SaveList(&sessions, TOrderSession::ClassInfo(), kStoredOrder, "", {}, {});
  EXPECT_EQ(Scalar("SELECT CheckUNI FROM CurrLines"), receipt->GetUNI());
  EXPECT_EQ(Scalar("SELECT CurrUNI FROM PayBindings"), line->GetUNI());
  // The seat was set on the receipt alone, yet it is stored with the binding.
  EXPECT_EQ(Scalar("SELECT Seat FROM PayBindings"), 2);

  TOrderSessions loaded;
  loaded.OrderIdent = 7;
  loaded.Visit = 31;
  LoadList(&loaded, TOrderSession::ClassInfo(), kStoredOrder, 0, nullptr, {}, {});
  loaded.SetOwner(&loaded);
  ASSERT_EQ(loaded.GetCount(), 1);
  TCheckItemList* lines = loaded.GetSession(0)->GetLines();
  ASSERT_EQ(lines->GetCount(), 2);
  auto* dish2 = dynamic_cast<TDish*>(lines->GetItem(0));
  auto* receipt2 = dynamic_cast<tPrintCheckItem*>(lines->GetItem(1));
  ASSERT_TRUE(dish2 && receipt2);
  EXPECT_EQ(receipt2->CheckNum, 15);
  ASSERT_EQ(receipt2->GetCurrLines()->GetCount(), 1);
  TCheckCurrLine* line2 = receipt2->GetCurrLine(0);
  ASSERT_EQ(dish2->GetPayBindings()->GetCount(), 1);
  tPayBinding* binding2 = dish2->GetPayBindings()->GetBinding(0);
  // Both links are compared as pointers into the loaded order.
  EXPECT_EQ(binding2->GetCurrLine(), line2);
  EXPECT_EQ(binding2->GetReceipt(), receipt2);
  EXPECT_TRUE(binding2->IsInState(disClosed));
  // With a single binding whose price and pay sums are both 4500, the line and the receipt must
  // arrive at the same figure.
  EXPECT_EQ(line2->GetBindedSum().value, 4500);
  EXPECT_EQ(receipt2->GetBindedSum().value, 4500);
  EXPECT_EQ(receipt2->GetPRListSum().value, 4500);
}

// The last argument is the flag. Passing false must raise an exception, not quietly skip the
// lines, even for a dish that has no lines at all.
TEST_F(DishStorageTest, ADishSavesItsLinesOnlyWithTheFlagSet) {
  TDish dish;
  EXPECT_ANY_THROW(dish.SaveChildren("", kStoredOrder, false));
}

}  // namespace
}  // namespace qv::ordertest
