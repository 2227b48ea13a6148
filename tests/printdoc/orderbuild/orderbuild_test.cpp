// Order data sources filled from a real order: a receipt with a bound dish,
// its payment, a voided dish and a buy-back, over a catalogue loaded from a
// real SQLite reference database.
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text/datefmt.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/customprops.h"
#include "catalogue/layouts.h"
#include "catalogue/stations.h"
#include "orders/bindings.h"
#include "orders/cashstart.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/orderrecs.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "printdoc/orderbuild/orderbuild.h"
#include "printdoc/orderbuild/orderrecords.h"
#include "refs/functions/qv7func.h"

namespace qv {
namespace {
namespace orderbuild_test {

using namespace printdoc;

// Keeps every object offered to it, under any name and class it is given.
class TRecorder : public Tqv7PDDataSet {
  QV_CLASS_INLINE(TRecorder, Tqv7PDDataSet)
 public:
  TRecorder(std::string name, TClass accepted, std::function<void(TObject*)> onRecord = {})
      : FName(std::move(name)), FOnRecord(std::move(onRecord)) {
    SetAcceptedClass(accepted);
    Construct();
  }
  void GetFixedName(std::string& name) override { name = FName; }
  void DefineFields() override { FieldDefs()->Add(printdoc::vtInteger, "N"); }
  bool AddRecord(TObject* object) override {
    if (FOnRecord) FOnRecord(object);
    Got.push_back(object);
    return true;
  }
  std::vector<TObject*> Got;

 private:
  std::string FName;
  std::function<void(TObject*)> FOnRecord;
};

class OrderBuildTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderModelRefs();
    // A charge that is not fiscal (flag 9; only charges keep it) and a
    // discount that is.
    cattest::ExecRefs(
        "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, "
        "CHARGEMENUITEM, DBSTATUS) VALUES (1, 'Service', 1, 3, 0, 512, 0, 1, 1, 8, 0), "
        "(2, 'Happy hour', 2, 3, 0, 0, 0, 1, 1, 0, 0);\n"
        "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES\n"
        "  (1, 'VAT', 1, 3, 16, 10, 0), (2, 'Service', 2, 3, 17, 20, 0);\n"
        // The station whose cash state a card is read on.
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    InitOrderDataSources();
    MakeOrder();
  }
  void TearDown() override {
    Content.reset();
    Order.reset();
    DoneOrderDataSources();
    SetPDReferenceHooks({});
    DoneOrderModelRefs();
    CatalogueTest::TearDown();
  }

  template <class T>
  T* AddLine(TOrderSession* session, T* line) {
    line->SetSession(session);
    session->GetLines()->Add(line);
    return line;
  }
  TDish* AddDish(TOrderSession* session, TDish* dish, int64_t quantity, int64_t price) {
    dish->SetSrcQuantity(TQuantity(quantity));
    dish->RecalcQuantity();
    dish->SetPrice(TMoney(price));
    dish->PRListSum = TMoney(price * quantity / 1000);
    return AddLine(session, dish);
  }

  // A dish of two bound to the receipt's currency line and paid in cash, a
  // dish voided on this receipt, a buy-back paid by this receipt.
  void MakeOrder() {
    Order = std::make_unique<TOrder>(256);
    Order->MainWaiter = 1;
    Content = std::make_unique<TOrderSessions>();
    Content->SetOrder(Order.get());
    Session = static_cast<TOrderSession*>(Content->Add(new TOrderSession));
    Steak = AddDish(Session, new TDish, 2000, 2500);
    Burger = AddDish(Session, new TDish, 1000, 1500);
    Receipt = AddLine(Session, new tPrintCheckItem);
    Line = static_cast<TCheckCurrLine*>(Receipt->GetCurrLines()->Add(new TCheckCurrLine));
    Binding = static_cast<tPayBinding*>(Steak->GetPayBindings()->Add(new tPayBinding));
    Binding->Quantity = TQuantity(2000);
    Binding->SetPriceSum(TMoney(5000));
    Binding->SetCurrLine(Line);
    Binding->RecalcPaySum();
    auto* voided = static_cast<TVoidItem*>(Burger->GetVoids()->Add(new TVoidItem));
    voided->SetSession(Session);
    voided->Quantity = TQuantity(1000);
    voided->PrintCheckUNI = Receipt->GetUNI();
    auto* other = static_cast<TVoidItem*>(Burger->GetVoids()->Add(new TVoidItem));
    other->SetSession(Session);
    other->PrintCheckUNI = Receipt->GetUNI() + 1000;
    Burger->RecalcQuantity();
    Cash = AddLine(Session, new TPayLine);
    Cash->OriginalSum = TMoney(5000);
    Cash->SetCurrLine(Line);
    Cash->SetReceipt(Receipt->GetReceiptLink());
    BuyBack = static_cast<TPurchaseDish*>(AddDish(Session, new TPurchaseDish, 1000, 700));
    BuyBack->PurchasePrepayUNI = Cash->GetUNI();
  }

  std::unique_ptr<TOrder> Order;
  std::unique_ptr<TOrderSessions> Content;
  TOrderSession* Session = nullptr;
  TDish *Steak = nullptr, *Burger = nullptr;
  TPurchaseDish* BuyBack = nullptr;
  tPrintCheckItem* Receipt = nullptr;
  TCheckCurrLine* Line = nullptr;
  tPayBinding* Binding = nullptr;
  TPayLine* Cash = nullptr;
};

// A receipt fills "Dishes" with its bound parts and buy-backs and
// "Payments" with its payments; a source without "Dishes" drops what is
// offered to "Dishes" by name, though another data set takes that class.
TEST_F(OrderBuildTest, AReceiptFillsItsDataSetsAndOnlyThoseThatExist) {
  for (bool withDishes : {true, false}) {
    Tqv7PDDataSource source;
    auto* dishes = static_cast<TRecorder*>(
        source.AddSystem(std::make_unique<TRecorder>(withDishes ? "Dishes" : "Lines", tPayBinding::ClassInfo())));
    auto* payments = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Payments", TObject::ClassInfo())));
    BuildFrom(source, Receipt);
    std::vector<TObject*> expectDishes;
    if (withDishes) expectDishes = {Binding, BuyBack};
    EXPECT_EQ(dishes->Got, expectDishes) << withDishes;
    // "Payments" takes every class: the order, the receipt, the pay line
    // by name, the noted session; once each.
    std::vector<TObject*> expectPayments = {Order.get(), Receipt, Cash, Session};
    EXPECT_EQ(payments->Got, expectPayments) << withDishes;
    EXPECT_EQ(source.BuildNesting(), 0);
    EXPECT_EQ(source.BuildObject(), nullptr);
  }
}

// The receipt's data sets as a layout reads them.
TEST_F(OrderBuildTest, TheReceiptDataSetsHoldTheOrderTheBoundDishesAndThePayments) {
  std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
  BuildFrom(*source, Receipt);
  TPDDataSet* order = source->FindDataSet("Order", true);
  TPDDataSet* dishes = source->FindDataSet("Dishes", true);
  TPDDataSet* payments = source->FindDataSet("Payments", true);
  ASSERT_EQ(order->RawRecCount(), 1);
  EXPECT_EQ(order->RawValue(0, order->FieldIndexByName("OrderNo")).Number, 1);
  ASSERT_EQ(dishes->RawRecCount(), 2);
  // The bound part: its quantity and the sum paid; the buy-back negative.
  const int qty = dishes->FieldIndexByName("Qty"), sum = dishes->FieldIndexByName("Sum");
  EXPECT_EQ(dishes->RawValue(0, qty).Number, 2000000);
  EXPECT_EQ(dishes->RawValue(0, sum).Number, 50000000);
  EXPECT_EQ(dishes->RawValue(1, qty).Number, -1000000);
  EXPECT_EQ(dishes->RawValue(1, sum).Number, -7000000);
  ASSERT_EQ(payments->RawRecCount(), 1);
  EXPECT_EQ(payments->RawValue(0, payments->FieldIndexByName("Sum")).Number, 50000000);
  // The buy-back is offered negated and keeps its own quantity.
  EXPECT_EQ(BuyBack->GetQuantity().value, 1000);
}

// The order's totals and the receipt's currency lines, one record per line.
TEST_F(OrderBuildTest, TheReceiptDataSetsHoldTheTotalsAndTheCurrencyLines) {
  Order->PriceListSum = TMoney(6500);
  Order->DiscountSum = TMoney(-500);
  Order->ToPaySum = TMoney(6000);
  Order->PaidSum = TMoney(5000);
  Line->SetOwnerInfo("Anna");
  auto* second = static_cast<TCheckCurrLine*>(Receipt->GetCurrLines()->Add(new TCheckCurrLine));
  second->OriginalSum = TMoney(800);
  second->SetBasicSum(TMoney(1000));
  std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
  BuildFrom(*source, Receipt);
  TPDDataSet* order = source->FindDataSet("Order", true);
  struct {
    const char* Field;
    int64_t Value;
  } const totals[] = {{"PriceListSum", 65000000}, {"DiscountSum", -5000000}, {"ToPaySum", 60000000},
                      {"PaidSum", 50000000}};
  for (const auto& t : totals) EXPECT_EQ(order->RawValue(0, order->FieldIndexByName(t.Field)).Number, t.Value) << t.Field;
  TPDDataSet* lines = source->FindDataSet("CurrLines", true);
  ASSERT_EQ(lines->RawRecCount(), 2);
  EXPECT_EQ(lines->RawValue(0, lines->FieldIndexByName("Owner")).Text, "Anna");
  EXPECT_EQ(lines->RawValue(0, lines->FieldIndexByName("Basic")).Number, Line->GetBasicSum().value * 10000);
  EXPECT_EQ(lines->RawValue(1, lines->FieldIndexByName("Original")).Number, 8000000);
  EXPECT_EQ(lines->RawValue(1, lines->FieldIndexByName("Basic")).Number, 10000000);
}

// The tax parts of the bound dish parts, one record each, in percents and
// money as the layout formats them.
TEST_F(OrderBuildTest, TheReceiptsTaxesAreTheTaxPartsOfItsBindings) {
  struct TPart {
    int32_t Tax;
    int32_t Rate;
    int64_t Base, Sum;
    bool Added;
  } const parts[] = {{1, 1000, 4545, 455, false}, {2, 500, 5000, 250, true}};
  for (const TPart& p : parts) {
    auto* item = static_cast<TTaxItem*>(Binding->GetTaxes()->Add(TCheckItem::CreateWithSifr(TTaxItem::ClassInfo(), p.Tax)));
    item->SetTaxRate(p.Rate);
    item->BaseForTax = TMoney(p.Base);
    item->Sum = TMoney(p.Sum);
    if (p.Added) item->TaxFlags.Include(tfAddToPrice);
  }
  std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
  BuildFrom(*source, Receipt);
  TPDDataSet* taxes = source->FindDataSet("Taxes", true);
  ASSERT_EQ(taxes->RawRecCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(taxes->RawValue(i, taxes->FieldIndexByName("Name")).Text, i == 0 ? "VAT" : "Service") << i;
    EXPECT_EQ(taxes->RawValue(i, taxes->FieldIndexByName("Rate")).Number, parts[i].Rate * 10000) << i;
    EXPECT_EQ(taxes->RawValue(i, taxes->FieldIndexByName("Base")).Number, parts[i].Base * 10000) << i;
    EXPECT_EQ(taxes->RawValue(i, taxes->FieldIndexByName("Sum")).Number, parts[i].Sum * 10000) << i;
    EXPECT_EQ(taxes->RawValue(i, taxes->FieldIndexByName("Added")).Number, parts[i].Added ? 1 : 0) << i;
  }
}

// The discount lines the receipt shows, with what the calculation gave
// them: the receipt's seat's, neither charges nor closed ones; the parts of
// the bound dishes are no lines.
TEST_F(OrderBuildTest, TheReceiptDataSetsHoldTheDiscountLines) {
  auto line = [&](int32_t discount, int64_t amount) {
    auto* d = AddLine(Session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(),
                                                                                      discount)));
    d->CalcAmount = TMoney(amount);
    return d;
  };
  line(2, -750);
  AddLine(Session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(tChargeLine::ClassInfo(), 1)));
  line(2, -100)->SetState(disClosed, false);
  auto* part = static_cast<TDiscPartItem*>(Binding->GetDiscParts()->Add(new TDiscPartItem));
  part->SetSession(Session);
  std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
  BuildFrom(*source, Receipt);
  TPDDataSet* discounts = source->FindDataSet("Discounts", true);
  ASSERT_EQ(discounts->RawRecCount(), 1);
  EXPECT_EQ(discounts->RawValue(0, discounts->FieldIndexByName("Name")).Text, "Happy hour");
  EXPECT_EQ(discounts->RawValue(0, discounts->FieldIndexByName("Sum")).Number, -7500000);
}

// A layout printed from an order, its list of sessions or one session
// gets the order, each session and every line of those sessions, and the
// "System" row of whoever and wherever the object names.
TEST_F(OrderBuildTest, AnOrderItsSessionsOrOneSessionFillTheDataSetsWithTheirLines) {
  Order->StationID = 3;
  Session->SetAuthor(7);
  Session->iStation = 4;
  struct TCase {
    const char* Name;
    TObject* Object;
    std::vector<TObject*> Offered;
    int64_t Waiter, Station;
    int32_t Dishes;
  } const cases[] = {
      {"the order's sessions", Content.get(), {Order.get(), Session, Steak, Burger, Receipt, Cash, BuyBack}, 1, 3, 3},
      {"one session", Session, {Session, Order.get(), Steak, Burger, Receipt, Cash, BuyBack}, 7, 4, 3},
      {"the order alone keeps no sessions", Order.get(), {Order.get()}, 1, 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Tqv7PDDataSource recorded;
    auto* all = static_cast<TRecorder*>(recorded.AddSystem(std::make_unique<TRecorder>("All", TCheckItem::ClassInfo())));
    BuildFrom(recorded, c.Object);
    EXPECT_EQ(all->Got, c.Offered);
    EXPECT_EQ(recorded.BuildNesting(), 0);
    EXPECT_EQ(recorded.BuildObject(), nullptr);

    // The receipt layout's data sets over the same object: the whole
    // dishes (not parts of them), the payments, one order row.
    std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
    BuildFrom(*source, c.Object);
    TPDDataSet* system = source->FindDataSet("System", true);
    ASSERT_EQ(system->RawRecCount(), 1);
    EXPECT_EQ(system->RawValue(0, system->FieldIndexByName("Waiter")).Number, c.Waiter);
    EXPECT_EQ(system->RawValue(0, system->FieldIndexByName("Station")).Number, c.Station);
    EXPECT_EQ(source->FindDataSet("Order", true)->RawRecCount(), 1);
    TPDDataSet* dishes = source->FindDataSet("Dishes", true);
    ASSERT_EQ(dishes->RawRecCount(), c.Dishes);
    if (c.Dishes == 3) {
      const int qty = dishes->FieldIndexByName("Qty");
      EXPECT_EQ(dishes->RawValue(0, qty).Number, 2000000);
      EXPECT_EQ(dishes->RawValue(1, qty).Number, 0);  // the voided burger
      EXPECT_EQ(dishes->RawValue(2, qty).Number, 1000000);
      EXPECT_EQ(source->FindDataSet("Payments", true)->RawRecCount(), 1);
    }
  }
}

// A card's data read for the order the station works on builds that order
// first (its System row, the order, its sessions and lines), then the card
// itself; a card naming another order's discount line, or read with no
// order at hand, builds only itself.
TEST_F(OrderBuildTest, ACardReadForAnOrderBuildsThatOrderFirst) {
  auto* station = dynamic_cast<TCashStation*>(FindReferentItem(71, 1, true));
  ASSERT_NE(station, nullptr);
  SetCurrentStation(station);
  SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, 1, true)));
  SetCurrentCashStation(station);
  InitCashStateModule({});
  struct TStationOff {
    ~TStationOff() {
      if (TCashState* state = GetCurrentCashState()) state->SetTempSessions(nullptr);
      SetCurrentCashStation(nullptr);
      SetCurrentStation(nullptr);
      SetCurrentCashGroup(nullptr);
    }
  } stationOff;
  TCashState* state = GetCurrentCashState();
  ASSERT_NE(state, nullptr);
  auto* discount = AddLine(Session, new TDiscountItem);
  ASSERT_NE(discount->GetUNI(), 0);
  TOrderSessionsView view(Content.get());
  const std::vector<TObject*> whole{Order.get(), Session, Steak, Burger, Receipt, Cash, BuyBack, discount};
  struct TCase {
    const char* Name;
    bool OrderAtHand;
    int32_t DiscountUNI;
    std::vector<TObject*> Offered;
  } const cases[] = {
      {"no order at hand", false, 0, {}},
      {"the order at hand", true, 0, whole},
      {"the card of the order's discount", true, discount->GetUNI(), whole},
      {"the card of another order's discount", true, discount->GetUNI() + 1000, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    state->SetTempSessions(c.OrderAtHand ? &view : nullptr);
    TCardInfoObj card;
    card.CardCode = "7001";
    card.DiscountUNI = c.DiscountUNI;
    Tqv7PDDataSource recorded;
    auto* all = static_cast<TRecorder*>(recorded.AddSystem(std::make_unique<TRecorder>("All", TCheckItem::ClassInfo())));
    auto* cards =
        static_cast<TRecorder*>(recorded.AddSystem(std::make_unique<TRecorder>("Cards", TCardInfoObj::ClassInfo())));
    BuildFrom(recorded, &card);
    EXPECT_EQ(all->Got, c.Offered);
    EXPECT_EQ(cards->Got, std::vector<TObject*>{&card});
    EXPECT_EQ(recorded.BuildNesting(), 0);
    EXPECT_EQ(recorded.BuildObject(), nullptr);
  }
}

// A list of sessions that belongs to no order builds each of its sessions;
// the filter still decides.
TEST_F(OrderBuildTest, SessionsWithoutAnOrderBuildEachSessionThroughTheFilter) {
  TOrderSessions loose;
  auto* first = static_cast<TOrderSession*>(loose.Add(new TOrderSession));
  auto* second = static_cast<TOrderSession*>(loose.Add(new TOrderSession));
  TDish* tea = AddDish(first, new TDish, 1000, 300);
  TDish* cake = AddDish(second, new TDish, 1000, 500);
  TDish* water = AddDish(second, new TDish, 1000, 100);
  Tqv7PDDataSource source;
  auto* dishes = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Dishes", TDish::ClassInfo())));
  auto* sessions =
      static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Sessions", TOrderSession::ClassInfo())));
  BuildFrom(source, &loose, [&](TObject* object) { return object != water; });
  // A session without an order offers nil as its order, which every data
  // set is offered.
  EXPECT_EQ(dishes->Got, (std::vector<TObject*>{nullptr, tea, nullptr, cake}));
  EXPECT_EQ(sessions->Got, (std::vector<TObject*>{first, nullptr, second, nullptr}));
  EXPECT_EQ(source.BuildNesting(), 0);
}

// A receipt outside any order offers nil where its order would be: the
// receipt's data sets take no record of it, and "System" is still filled.
TEST_F(OrderBuildTest, AReceiptWithoutAnOrderBuildsItsSystemRowOnly) {
  tPrintCheckItem loose;
  loose.iPrinter = 12;
  std::unique_ptr<Tqv7PDDataSource> source = NewReceiptDataSource();
  BuildFrom(*source, &loose);
  for (const char* name : {"Order", "Dishes", "Payments", "CurrLines", "Taxes", "Discounts"})
    EXPECT_EQ(source->FindDataSet(name, true)->RawRecCount(), 0) << name;
  TPDDataSet* system = source->FindDataSet("System", true);
  ASSERT_EQ(system->RawRecCount(), 1);
  EXPECT_EQ(system->RawValue(0, system->FieldIndexByName("Printer")).Number, 12);
}

// A build that fails ends, restores the caller's filter and the buy-back's
// quantity, and passes the failure on.
TEST_F(OrderBuildTest, AFailedBuildPutsTheBuyBacksQuantityBack) {
  Tqv7PDDataSource source;
  int64_t seen = 0;
  source.AddSystem(std::make_unique<TRecorder>("Dishes", TDish::ClassInfo(), [&](TObject* object) {
    if (object == BuyBack) {
      seen = BuyBack->GetQuantity().value;
      throw std::runtime_error("disk full");
    }
  }));
  bool callerFilterRan = false;
  source.SetFilter([&](TObject*) { return callerFilterRan = true; });
  EXPECT_THROW(BuildFrom(source, Receipt, [](TObject*) { return true; }), std::runtime_error);
  EXPECT_EQ(seen, -1000);
  EXPECT_EQ(BuyBack->GetQuantity().value, 1000);
  EXPECT_EQ(source.BuildNesting(), 0);
  EXPECT_EQ(source.BuildObject(), nullptr);
  ASSERT_TRUE(source.Filter());
  source.Filter()(nullptr);
  EXPECT_TRUE(callerFilterRan);
}

// The filter decides what any data set receives.
TEST_F(OrderBuildTest, TheFilterKeepsObjectsFromEveryDataSet) {
  Tqv7PDDataSource source;
  auto* dishes = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Dishes", TDish::ClassInfo())));
  BuildFrom(source, Receipt, [&](TObject* object) { return object != Binding; });
  EXPECT_EQ(dishes->Got, std::vector<TObject*>{BuyBack});
}

// On a fiscal document a part of a dish with a discount that is not fiscal
// stays off "Dishes"; any other discount, or a document that is not fiscal,
// lets it through.
TEST_F(OrderBuildTest, AFiscalDocumentLeavesOutDishesWithAnUnfiscalDiscount) {
  auto* discount = static_cast<TDiscountItem*>(Steak->GetDiscounts()->Add(new TDiscountItem));
  discount->SetSession(Session);
  struct Case {
    bool FiscalDocument;
    int32_t Discount;
    bool Offered;
  } cases[] = {{true, 1, false}, {true, 2, true}, {false, 1, true}};
  for (const Case& c : cases) {
    discount->Sifr = c.Discount;
    ASSERT_NE(discount->GetDiscount(), nullptr);
    Tqv7PDDataSource source;
    TQV7Document document(5);
    document.FIsFiscal = c.FiscalDocument;
    source.SetDocument(&document);
    auto* dishes = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Dishes", TObject::ClassInfo())));
    BuildFrom(source, Receipt);
    const bool offered = std::find(dishes->Got.begin(), dishes->Got.end(), Binding) != dishes->Got.end();
    EXPECT_EQ(offered, c.Offered) << c.FiscalDocument << " " << c.Discount;
  }
}

// A fully voided dish by the layout's document: its voids of this receipt,
// of the seat, all of them, the dish itself with flag bit 0, or nothing.
TEST_F(OrderBuildTest, AVoidedDishPrintsAsTheDocumentWants) {
  TVoidItem* ours = static_cast<TVoidItem*>(Burger->GetVoids()->GetItem(0));
  TVoidItem* other = static_cast<TVoidItem*>(Burger->GetVoids()->GetItem(1));
  struct Case {
    int32_t Document;
    uint32_t Flags;
    uint8_t DishSeat;
    std::vector<TObject*> Voids;
    bool DishPrinted;
  } cases[] = {
      {1, 0, 0, {ours}, false},   {27, 1, 0, {}, true},          {61, 0, 0, {ours}, false},
      {2, 0, 0, {ours, other}, false}, {105, 1, 0, {}, true},    {2, 0, 3, {}, false},
      {9, 0, 0, {}, false},      {20, 1, 0, {}, false},          {0, 0, 0, {ours, other}, false},
      {44, 1, 0, {ours, other}, false},
  };
  Receipt->Seat = 2;
  for (const Case& c : cases) {
    Burger->Seat = c.DishSeat;
    Tqv7PDDataSource source;
    auto* voids = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Voids", TObject::ClassInfo())));
    auto* dishes = static_cast<TRecorder*>(source.AddSystem(std::make_unique<TRecorder>("Dishes", TObject::ClassInfo())));
    TQV7Document document(c.Document);
    if (c.Document) source.SetDocument(&document);
    source.SetFlags(c.Flags);
    OfferVoidedDish(source, Burger, Receipt);
    EXPECT_EQ(voids->Got, c.Voids) << c.Document;
    EXPECT_EQ(dishes->Got == std::vector<TObject*>{Burger}, c.DishPrinted) << c.Document;
  }
}

TEST_F(OrderBuildTest, AFiscalDocumentIsTheDocumentsOwnFlagOrTheBillParameter) {
  struct Case {
    int32_t Document;
    bool IsFiscal;
    bool Expected;
  } cases[] = {{0, false, false}, {5, true, true}, {5, false, false}, {2, true, false}, {105, true, false}};
  for (const Case& c : cases) {
    Tqv7PDDataSource source;
    TQV7Document document(c.Document);
    document.FIsFiscal = c.IsFiscal;
    if (c.Document) source.SetDocument(&document);
    // Without a cash state the bill parameter reads false.
    EXPECT_EQ(IsFiscalDocument(source), c.Expected) << c.Document;
  }
}

// A correction receipt offers the order's properties with its seven values;
// an empty, false or zero value removes the key.
TEST_F(OrderBuildTest, ACorrectionReceiptOffersTheOrdersPropertiesWithItsValues) {
  Order->GetCustomProps()->SetValue("Table note", "by the window");
  Order->GetCustomProps()->SetValue(kCorrGuidKey, "stale");
  struct Case {
    TCorrectionReceiptType Type;
    bool Deleted;
    std::vector<std::pair<std::string, std::string>> Expected;
  } cases[] = {
      {crtNone, false, {{"Table note", "by the window"}, {kCorrGuidKey, "stale"}}},
      {crtArbitraryCorrection, true, {{"Table note", "by the window"}, {kCorrGuidKey, "stale"}}},
      {crtArbitraryCorrection, false,
       {{"Table note", "by the window"}, {kCorrReturnKey, "1"}, {kCorrInjunctionNumberKey, "77/1"},
        {kCorrDateKey, "2025-12-14T09:05:30"}, {kCorrShowInReportsKey, "1"}}},
  };
  Receipt->CorrCheckReturn = true;
  Receipt->CorrCheckInjunctionNumber = "77/1";
  // 2025-12-14 09:05:30.
  Receipt->CorrCheckCorrectionDate = TDateTime(DayOfCivilDate(2025, 12, 14) + (9 * 3600 + 5 * 60 + 30) / 86400.0);
  Receipt->CorrCheckShowInReports = true;
  for (const Case& c : cases) {
    Receipt->CorrectionReceiptType = c.Type;
    Receipt->SetDeleted(c.Deleted);
    Tqv7PDDataSource source;
    std::vector<std::pair<std::string, std::string>> got;
    source.AddSystem(std::make_unique<TRecorder>("Props", TCustomProp::ClassInfo(), [&](TObject* object) {
      auto* p = static_cast<TCustomProp*>(object);
      got.emplace_back(p->PropName(), p->Value());
    }));
    OfferOrderProperties(source, Receipt);
    std::sort(got.begin(), got.end());
    auto expected = c.Expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << int(c.Type) << c.Deleted;
  }
  // The order's own list is untouched.
  EXPECT_EQ(Order->GetCustomProps()->GetValue(kCorrGuidKey), "stale");
}

}  // namespace orderbuild_test
}  // namespace
}  // namespace qv
