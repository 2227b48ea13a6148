// The demo order on the demo catalogue as the program loaded it: a visit of
// two guests at table 10 with one order, whose content has two sessions:
// the first sent to the kitchen (two Ribeye steaks done "Rare" with a
// discount of ten percent, a Burger voided), the second paying in cash.
#include "demoorder_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "base/netstream/comprw.h"
#include "catalogue/currencies.h"
#include "catalogue/menuitems.h"
#include "catalogue/qv7load.h"
#include "refs/model/refindex.h"
#include "orders/bindings.h"
#include "orders/checkunit.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderprops.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "visits_probe.h"

namespace qv::probe {
namespace {

constexpr int32_t kVisit = 101;
constexpr int32_t kOrder = 256;
constexpr double kOpened = 46000.5;  // noon

std::string ReadProbeBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A line of session: it takes its session (and its number) first, then
// enters the list, as the order's own code adds lines.
template <class T>
T* AddLine(TOrderSession* session, T* line) {
  line->SetSession(session);
  session->GetLines()->Add(line);
  return line;
}

template <class T>
T* AddSub(TOrderSession* session, TDishSubItemList* list, T* item) {
  list->Add(item);
  item->SetSession(session);
  if (item->GetUNI() == 0) item->AssignNewUNI();
  return item;
}

TDish* AddDish(TOrderSession* session, int32_t sifr, int64_t quantity, int64_t price) {
  auto* dish = static_cast<TDish*>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), sifr));
  dish->SetSrcQuantity(TQuantity(quantity));
  dish->RecalcQuantity();
  dish->SetPrice(TMoney(price));
  dish->PRListSum = TMoney(price * quantity / 1000);
  dish->Seat = 1;
  return AddLine(session, dish);
}

// The visit with its order.
void BuildVisit(TVisit& visit) {
  visit.Creator = 1;
  visit.GuestType = 0;
  visit.SetStartGuestCnt(2);
  visit.GetGuests()->GetGuest(0)->SetMnemonic("Anna");
  visit.StartTime = kOpened;
  visit.SetGUIDString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0101}");
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(kOrder));
  order->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0256}");
  order->TableID = 10;
  order->NumOnTable = 1;
  order->MainWaiter = 1;
  order->SetCreator(1);
  order->UOT = 1;
  order->SetCOT(1);
  order->iBasicCurrency = 1;
  order->iNationalCurrency = 1;
  order->OpenTime = kOpened;
  order->StartService = kOpened;
  order->PriceListSum = TMoney(5000);
  order->DiscountSum = TMoney(-500);
  order->ToPaySum = TMoney(4500);
  order->PaidSum = TMoney(4500);
}

// The order's content, written while the order is the loaded one.
std::string BuildContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  content.PriceListSum = TMoney(5000);
  content.DiscountSum = TMoney(-500);
  content.ToPaySum = TMoney(4500);
  content.PaidSum = TMoney(4500);

  auto* kitchen = static_cast<TOrderSession*>(content.Add(new TOrderSession));
  kitchen->StartService = kOpened;
  kitchen->iStation = 1;
  kitchen->PrintFlag = pfPrinted;
  kitchen->RemindFlag = pfPrinted;
  kitchen->SetCreator(1);
  kitchen->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1001}");
  TDish* steak = AddDish(kitchen, 8, 2000, 2500);
  steak->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C2001}");
  auto* rare = AddSub(kitchen, steak->GetModifiers(), static_cast<TModiItem*>(
                                                           TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), 1)));
  rare->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C2002}");
  auto* discount = AddSub(kitchen, steak->GetDiscounts(), static_cast<TDiscountItem*>(
                                                              TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 1)));
  discount->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C2003}");
  discount->CountType = ctPercent;
  discount->SrcAmount = TMoney(-1000);
  discount->CalcAmount = TMoney(-500);
  discount->DiscountBase = TMoney(5000);
  discount->CreateTime = kOpened;
  TDish* burger = AddDish(kitchen, 10, 1000, 1500);
  burger->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C2004}");
  auto* voided = AddSub(kitchen, burger->GetVoids(), new TVoidItem);
  voided->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C2005}");
  voided->Quantity = TQuantity(1000);
  voided->PRListSum = TMoney(1500);
  voided->DateTime = kOpened + 0.01;
  burger->RecalcQuantity();
  // Sent to the kitchen: the session and its lines are printed.
  kitchen->SetState(disPrinted, true);

  auto* payment = static_cast<TOrderSession*>(content.Add(new TOrderSession));
  payment->StartService = kOpened + 0.05;
  payment->iStation = 1;
  payment->SetCreator(1);
  payment->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1002}");
  // The receipt, its cash line, and the steaks bound to it with their VAT
  // (the binding and its parts belong to the dish's session).
  auto* receipt = AddLine(payment, new tPrintCheckItem);
  receipt->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C4001}");
  auto* currency = dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true));
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(currency, "Anna", false);
  line->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C4002}");
  auto* binding = static_cast<tPayBinding*>(steak->GetPayBindings()->Add(new tPayBinding));
  binding->SetSession(kitchen);
  if (binding->GetUNI() == 0) binding->AssignNewUNI();
  binding->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C4003}");
  binding->Quantity = TQuantity(2000);
  binding->SetPriceSum(TMoney(5000));
  binding->SetCurrLine(line);
  auto* part = static_cast<TDiscPartItem*>(binding->GetDiscParts()->Add(new TDiscPartItem));
  part->SetSession(kitchen);
  if (part->GetUNI() == 0) part->AssignNewUNI();
  part->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C4004}");
  part->SetDiscountLine(discount);
  part->Sum = TMoney(-500);
  auto* vat = static_cast<TTaxItem*>(binding->GetTaxes()->Add(TCheckItem::CreateWithSifr(TTaxItem::ClassInfo(), 1)));
  vat->SetSession(kitchen);
  if (vat->GetUNI() == 0) vat->AssignNewUNI();
  vat->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C4005}");
  vat->SetTaxRateId(1);
  vat->BaseForTax = TMoney(4500);
  vat->Sum = TMoney(409);
  binding->RecalcPaySum();
  auto* cash = AddLine(payment, static_cast<TPayLine*>(TCheckItem::CreateWithSifr(TPayLine::ClassInfo(), 1)));
  cash->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C3001}");
  cash->OriginalSum = TMoney(4500);
  cash->NationalSum = TMoney(4500);
  cash->SetBasicSum(TMoney(4500));
  cash->SetCurrLine(line);
  cash->SetReceipt(receipt->GetReceiptLink());

  return ObjectToNetString(&content);
}

// An order of the visit as the demo's waiter Maria opens it: dine in, in
// cash (basic and national), at the table under its number there.
TOrder* AddDemoOrder(TVisit& visit, int32_t ident, const char* guid, int32_t table, int32_t numOnTable) {
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(ident));
  order->SetGuidString(guid);
  order->TableID = table;
  order->NumOnTable = numOnTable;
  order->MainWaiter = 1;
  order->SetCreator(1);
  order->UOT = 1;
  order->SetCOT(1);
  order->iBasicCurrency = 1;
  order->iNationalCurrency = 1;
  order->OpenTime = kOpened;
  order->StartService = kOpened;
  return order;
}

// A session of Maria's at the demo station, priced with the base prices;
// printed: sent to the kitchen when the order opened, else a later one.
TOrderSession* AddDemoSession(TOrderSessions& content, bool printed, const char* guid) {
  auto* session = static_cast<TOrderSession*>(content.Add(new TOrderSession));
  session->StartService = printed ? kOpened : kOpened + 0.05;
  session->iStation = 1;
  session->iPriceScale = 1;
  session->iTradeGroup = 1;
  if (printed) {
    session->PrintFlag = pfPrinted;
    session->RemindFlag = pfPrinted;
  }
  session->SetCreator(1);
  session->SetGuidString(guid);
  return session;
}

struct TDemoPay {
  int32_t Currency;
  int64_t Amount;
  const char* Guid;
};

// Payments on no receipt yet, in the currencies' own money at rate 1.
void AddOpenPays(TOrderSession* session, std::initializer_list<TDemoPay> pays) {
  for (const TDemoPay& p : pays) {
    auto* pay = AddLine(session, new TPayLine);
    pay->SetCurrency(dynamic_cast<TCurrency*>(FindReferentItem(52, p.Currency, true)));
    pay->SetGuidString(p.Guid);
    pay->OriginalSum = TMoney(p.Amount);
    pay->NationalSum = TMoney(p.Amount);
    pay->SetBasicSum(TMoney(p.Amount));
  }
}

// A visit of two guests, the first named guest, with an order opened by
// Maria at the table; without a name, one guest alone.
void BuildOpenVisit(TVisit& visit, const char* guest, const char* visitGuid, int32_t orderIdent,
                    const char* orderGuid, int32_t table, int32_t numOnTable) {
  visit.Creator = 1;
  visit.SetStartGuestCnt(guest ? 2 : 1);
  if (guest) visit.GetGuests()->GetGuest(0)->SetMnemonic(guest);
  visit.StartTime = kOpened;
  visit.SetGUIDString(visitGuid);
  AddDemoOrder(visit, orderIdent, orderGuid, table, numOnTable);
}

constexpr int32_t kTwoVisit = 102;
constexpr int32_t kTwoOrder = 512;
constexpr int32_t kTaxVisit = 103;
constexpr int32_t kTaxOrder = 768;
constexpr int32_t kDiscountVisit = 104;
constexpr int32_t kDiscountOrder = 1024;

// The visit of the order paid in two currencies: two guests at table 10,
// the order opened by Maria.
void BuildTwoCurrencyVisit(TVisit& visit) {
  BuildOpenVisit(visit, "Ben", "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0102}", kTwoOrder,
                 "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0512}", 10, 2);
}

// Two Ribeye steaks for guest 1 and a Greek salad for guest 2, sent to the
// kitchen; 15.00 paid by card and 7.00 in cash, on no receipt yet.
std::string BuildTwoCurrencyContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  TOrderSession* kitchen = AddDemoSession(content, true, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5001}");
  TDish* steak = AddDish(kitchen, 8, 2000, 800);
  steak->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5002}");
  TDish* salad = AddDish(kitchen, 4, 1000, 600);
  salad->Seat = 2;
  salad->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5003}");
  kitchen->SetState(disPrinted, true);
  AddOpenPays(AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5004}"),
              {{2, 1500, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5005}"}, {1, 700, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C5006}"}});
  return ObjectToNetString(&content);
}

// The visit of the order whose dishes carry taxes: one guest at table 10.
void BuildTaxVisit(TVisit& visit) {
  BuildOpenVisit(visit, nullptr, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0103}", kTaxOrder,
                 "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0768}", 10, 3);
}

// A house wine (VAT in its price, the bar's service charge on top) and a
// Greek salad (VAT in its price), sent to the kitchen; 25.43 paid in cash,
// on no receipt yet.
std::string BuildTaxContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  TOrderSession* kitchen = AddDemoSession(content, true, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C6001}");
  TDish* wine = AddDish(kitchen, 29, 1000, 1850);
  wine->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C6002}");
  TDish* salad = AddDish(kitchen, 4, 1000, 600);
  salad->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C6003}");
  kitchen->SetState(disPrinted, true);
  AddOpenPays(AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C6004}"),
              {{1, 2543, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C6005}"}});
  return ObjectToNetString(&content);
}

// The visit of the order with discounts: two guests at table 7, where happy
// hour is automatic, the order opened by Maria.
void BuildDiscountVisit(TVisit& visit) {
  BuildOpenVisit(visit, "Cleo", "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0104}", kDiscountOrder,
                 "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1024}", 7, 1);
}

// A lunch menu (a Tomato soup and a Burger) for guest 1 and a Cheesecake for
// guest 2, sent to the kitchen; 20.00 paid in cash, on no receipt yet.
std::string BuildDiscountContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  TOrderSession* kitchen = AddDemoSession(content, true, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7001}");
  TDish* menu = AddDish(kitchen, 31, 1000, 1200);
  menu->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7002}");
  const struct {
    int32_t MenuItem;
    int64_t Price;
    const char* Guid;
  } components[] = {{1, 450, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7003}"},
                    {10, 900, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7004}"}};
  for (const auto& c : components) {
    auto* dish = static_cast<TDish*>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), c.MenuItem));
    dish->SetSrcQuantity(TQuantity(1000));
    dish->RecalcQuantity();
    dish->SetPrice(TMoney(c.Price));
    dish->Seat = 1;
    dish->ComboDishUNI = menu->GetUNI();
    AddLine(kitchen, dish)->SetGuidString(c.Guid);
  }
  TDish* cake = AddDish(kitchen, 17, 1000, 1250);
  cake->Seat = 2;
  cake->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7005}");
  kitchen->SetState(disPrinted, true);
  AddOpenPays(AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7006}"),
              {{1, 2000, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7007}"}});
  return ObjectToNetString(&content);
}

// The visit of a demo order in dir as the cash server's load puts it into
// VISITS (its stream written again byte for byte), and the text of the
// order's content; with QV_WRITE_DEMO_ORDER both files are written anew
// first from the code that builds them. Nil when a file is missing.
TVisit* LoadDemoVisit(tVisits* visits, const std::string& dir, int32_t visitIdent, void (*buildVisit)(TVisit&),
                      std::string (*buildContent)(TOrder*), std::string& contentText) {
  const std::string visitPath = dir + "/visit.net", contentPath = dir + "/content.net";
  if (std::getenv("QV_WRITE_DEMO_ORDER")) {
    TVisit source(visitIdent);
    buildVisit(source);
    WriteBytes(visitPath, ObjectToNetString(&source));
    visits->SetLoaded(false);
    auto* held = static_cast<TVisit*>(visits->AddNew(visitIdent));
    NetStringToObject(held, ReadProbeBytes(visitPath));
    visits->SetLoaded(true);
    WriteBytes(contentPath, buildContent(held->GetOrder(0)));
    visits->RemoveAndFree(held);
  }
  const std::string visitText = ReadProbeBytes(visitPath);
  contentText = ReadProbeBytes(contentPath);
  EXPECT_FALSE(visitText.empty()) << visitPath;
  EXPECT_FALSE(contentText.empty()) << contentPath;
  if (visitText.empty() || contentText.empty()) return nullptr;
  visits->SetLoaded(false);
  auto* visit = static_cast<TVisit*>(visits->AddNew(visitIdent));
  NetStringToObject(visit, visitText);
  visits->SetLoaded(true);
  EXPECT_EQ(ObjectToNetString(visit), visitText);
  return visit;
}

// A demo order of a visit loaded as LoadDemoVisit does, its content read
// for the loaded order (the content's text kept); nil when it is missing.
TOrder* LoadDemoOrder(const std::string& dir, int32_t visitIdent, int32_t orderIdent, void (*buildVisit)(TVisit&),
                      std::string (*buildContent)(TOrder*), TVisit*& visit, TOrderSessions& content,
                      std::string& contentText) {
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
  EXPECT_NE(visits, nullptr);
  visit = visits ? LoadDemoVisit(visits, dir, visitIdent, buildVisit, buildContent, contentText) : nullptr;
  TOrder* order = visit ? FindOrder(2, orderIdent, visitIdent) : nullptr;
  EXPECT_NE(order, nullptr);
  if (!order) return nullptr;
  content.SetOrder(order);
  content.LoadFromText(contentText);
  return order;
}

void FreeDemoVisit(TVisit* visit) {
  if (auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits)); visits && visit)
    visits->RemoveAndFree(visit);
}

constexpr int32_t kTariffVisit = 105;
constexpr int32_t kTariffOrder = 1280;

// The visit of the order with a game of pool: one guest at table 10.
void BuildTariffVisit(TVisit& visit) {
  visit.Creator = 1;
  visit.SetStartGuestCnt(1);
  visit.StartTime = kOpened;
  visit.SetGUIDString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0105}");
  AddDemoOrder(visit, kTariffOrder, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1280}", 10, 4);
}

// A game on the pool table from 17:00 to 19:00, its last hour in the
// evening detail; 18.00 paid in cash, on no receipt yet.
std::string BuildTariffContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  TOrderSession* game = AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C8001}");
  auto* pool = static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), 32));
  pool->SetSrcQuantity(TQuantity(1000));
  pool->RecalcQuantity();
  pool->Seat = 1;
  pool->TariffSifr = 1;
  pool->DeviceID = 11;
  pool->TarifDetailID = 1;
  pool->TariffStartTime = TDateTime(kOpened + 5.0 / 24);
  pool->TariffEndTime = TDateTime(kOpened + 7.0 / 24);
  AddLine(game, pool);
  pool->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C8002}");
  TOrderSession* payment = AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C8003}");
  auto* cash = AddLine(payment, new TPayLine);
  cash->SetCurrency(dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true)));
  cash->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C8004}");
  cash->OriginalSum = TMoney(1800);
  cash->NationalSum = TMoney(1800);
  cash->SetBasicSum(TMoney(1800));
  return ObjectToNetString(&content);
}

}  // namespace

void CheckTheTwoCurrencyOrderOnTheDemoCatalogue(const std::string& dir) {
  TVisit* visit = nullptr;
  TOrderSessions content;
  std::string contentText;
  TOrder* order = LoadDemoOrder(dir, kTwoVisit, kTwoOrder, BuildTwoCurrencyVisit, BuildTwoCurrencyContent, visit,
                                content, contentText);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->GetTableNameText(), "10.2");
  ASSERT_EQ(content.GetCount(), 2);
  TOrderSession* kitchen = content.GetSession(0);
  ASSERT_EQ(kitchen->GetLines()->GetCount(), 2);
  auto* steak = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
  auto* salad = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(1));
  ASSERT_TRUE(steak && salad);
  EXPECT_EQ(steak->GetName(), "Ribeye steak");
  EXPECT_EQ(steak->Seat, 1);
  EXPECT_EQ(salad->GetName(), "Greek salad");
  EXPECT_EQ(salad->Seat, 2);
  EXPECT_EQ(steak->GetState(), disPrinted);
  TOrderSession* payment = content.GetSession(1);
  ASSERT_EQ(payment->GetLines()->GetCount(), 2);
  auto* card = dynamic_cast<TPayLine*>(payment->GetLines()->GetItem(0));
  auto* cash = dynamic_cast<TPayLine*>(payment->GetLines()->GetItem(1));
  ASSERT_TRUE(card && cash);
  EXPECT_EQ(card->GetName(), "Card");
  EXPECT_EQ(card->GetBasicSum(), 1500);
  EXPECT_EQ(cash->GetName(), "Cash");
  EXPECT_EQ(cash->GetBasicSum(), 700);
  EXPECT_TRUE(card->IsPrepay && cash->IsPrepay);
  EXPECT_EQ(card->GetCurrLine(), nullptr);
  EXPECT_EQ(ObjectToNetString(&content), contentText);
  content.Clear();
  FreeDemoVisit(visit);
}

constexpr int32_t kSecondHalfVisit = 129;
constexpr int32_t kSecondHalfOrder = 7424;

// The visit of the order with the second-half discount: two guests at
// table 8, the order opened by Maria.
void BuildSecondHalfVisit(TVisit& visit) {
  BuildOpenVisit(visit, "Dora", "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C0129}", kSecondHalfOrder,
                 "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C7424}", 8, 1);
}

// Three Tomato soups on one line and a Burger for guest 1, sent to the
// kitchen, with "Second half" on the order; 20.00 paid in cash, on no
// receipt yet.
std::string BuildSecondHalfContent(TOrder* order) {
  TOrderSessions content;
  content.SetOrder(order);
  content.COT = 1;
  content.StartService = kOpened;
  TOrderSession* kitchen = AddDemoSession(content, true, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1291}");
  TDish* soups = AddDish(kitchen, 1, 3000, 450);
  soups->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1292}");
  TDish* burger = AddDish(kitchen, 10, 1000, 900);
  burger->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1293}");
  auto* discount =
      AddLine(kitchen, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 129)));
  discount->SetGuidString("{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1294}");
  discount->Localization = chlOrder;
  discount->ChargeSource = chsHuman;
  discount->CountType = ctPercent;
  discount->CreateTime = kOpened;
  kitchen->SetState(disPrinted, true);
  AddOpenPays(AddDemoSession(content, false, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1295}"),
              {{1, 2000, "{6C1D5B1E-0D0A-4C1B-9A51-3F0E2D7C1296}"}});
  return ObjectToNetString(&content);
}

void CheckTheSecondHalfOrderOnTheDemoCatalogue(const std::string& dir) {
  TVisit* visit = nullptr;
  TOrderSessions content;
  std::string contentText;
  TOrder* order = LoadDemoOrder(dir, kSecondHalfVisit, kSecondHalfOrder, BuildSecondHalfVisit,
                                BuildSecondHalfContent, visit, content, contentText);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->GetTableNameText(), "8.1");
  ASSERT_EQ(content.GetCount(), 2);
  TOrderSession* kitchen = content.GetSession(0);
  ASSERT_EQ(kitchen->GetLines()->GetCount(), 3);
  auto* soups = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
  auto* discount = dynamic_cast<TDiscountItem*>(kitchen->GetLines()->GetItem(2));
  ASSERT_TRUE(soups && discount);
  EXPECT_EQ(soups->GetQuantity(), 3000);
  EXPECT_EQ(discount->GetName(), "Second half");
  EXPECT_EQ(ObjectToNetString(&content), contentText);
  content.Clear();
  FreeDemoVisit(visit);
}

void CheckTheDiscountOrderOnTheDemoCatalogue(const std::string& dir) {
  TVisit* visit = nullptr;
  TOrderSessions content;
  std::string contentText;
  TOrder* order = LoadDemoOrder(dir, kDiscountVisit, kDiscountOrder, BuildDiscountVisit, BuildDiscountContent, visit,
                                content, contentText);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->GetTableNameText(), "7.1");
  ASSERT_EQ(content.GetCount(), 2);
  TOrderSession* kitchen = content.GetSession(0);
  ASSERT_EQ(kitchen->GetLines()->GetCount(), 4);
  auto* menu = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
  auto* cake = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(3));
  ASSERT_TRUE(menu && cake);
  EXPECT_EQ(menu->GetName(), "Lunch menu");
  EXPECT_TRUE(menu->GetIsCombo());
  ASSERT_EQ(menu->GetComboItems()->GetCount(), 2);
  EXPECT_EQ(menu->GetComboItems()->GetDish(0)->GetName(), "Tomato soup");
  EXPECT_EQ(menu->GetComboItems()->GetDish(1)->GetComboDish(), menu);
  EXPECT_EQ(cake->Seat, 2);
  ASSERT_NE(menu->GetMenuItem(), nullptr);
  EXPECT_EQ(int32_t(menu->GetMenuItem()->GetComboDiscount()), 12);
  EXPECT_EQ(ObjectToNetString(&content), contentText);
  content.Clear();
  FreeDemoVisit(visit);
}

void CheckTheDemoOrderOnTheDemoCatalogue(const std::string& dir) {
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
  ASSERT_NE(visits, nullptr);
  // The program's start registered what stations stream by class name.
  for (const char* name : {"TOrderSessions", "TOrderSession", "TDish", "TModiItem", "TConsumItem", "TVoidItem",
                           "TDiscountItem", "tChargeLine", "TPayLine", "TCheckCurrLine", "TMcrPay",
                           "TAwardsPenaltiesItem", "tPrintedDocFullInfo", "TReturnOrderData", "TCheckMarkingData",
                           "TCheckMarkingResults", "TCheckItemError", "TVisitOrderProps"})
    EXPECT_NE(GetClass(name), nullptr) << name;

  std::string contentText;
  TVisit* visit = LoadDemoVisit(visits, dir, kVisit, BuildVisit, BuildContent, contentText);
  ASSERT_NE(visit, nullptr);
  TOrder* order = FindOrder(2, kOrder, kVisit);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->GetTableNameText(), "10.1");

  // The content, read for the loaded order: links resolved, states restored.
  TOrderSessions content;
  content.SetOrder(order);
  content.LoadFromText(contentText);
  ASSERT_EQ(content.GetCount(), 2);
  TOrderSession* kitchen = content.GetSession(0);
  ASSERT_EQ(kitchen->GetLines()->GetCount(), 2);
  auto* steak = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
  auto* burger = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(1));
  ASSERT_TRUE(steak && burger);
  EXPECT_EQ(steak->GetState(), disPrinted);
  EXPECT_EQ(steak->GetModifiers()->GetModi(0)->GetItemName(0), "Rare");
  ASSERT_EQ(steak->GetModifiers()->GetCount(), 1);
  EXPECT_EQ(steak->GetModifiers()->GetModi(0)->GetDish(), steak);
  ASSERT_EQ(steak->GetDiscounts()->GetCount(), 1);
  auto* discount = static_cast<TDiscountItem*>(steak->GetDiscounts()->GetItem(0));
  EXPECT_EQ(discount->GetDish(), steak);
  EXPECT_EQ(discount->GetName(), "Ten percent");
  ASSERT_EQ(burger->GetVoids()->GetCount(), 1);
  EXPECT_EQ(static_cast<TVoidItem*>(burger->GetVoids()->GetItem(0))->GetDish(), burger);
  EXPECT_EQ(burger->GetQuantity(), 0);
  EXPECT_EQ(burger->GetVoids()->TotalPRListSum(), 1500);
  TOrderSession* payment = content.GetSession(1);
  ASSERT_EQ(payment->GetLines()->GetCount(), 2);
  auto* receipt = dynamic_cast<tPrintCheckItem*>(payment->GetLines()->GetItem(0));
  auto* cash = dynamic_cast<TPayLine*>(payment->GetLines()->GetItem(1));
  ASSERT_TRUE(receipt && cash);
  EXPECT_EQ(cash->OriginalSum, 4500);
  // receipt -> currency line -> bindings -> dishes, parts; pay lines.
  ASSERT_EQ(receipt->GetCurrLineCount(), 1);
  auto* line = dynamic_cast<TCheckCurrLine*>(receipt->GetCurrLines()->GetItem(0));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(cash->GetReceipt(), receipt->GetReceiptLink());
  EXPECT_EQ(line->GetReceipt(), receipt->GetReceiptLink());
  EXPECT_EQ(cash->GetCurrLine(), line);
  ASSERT_EQ(line->GetBindingCount(), 1);
  auto* binding = static_cast<tPayBinding*>(line->GetBinding(0)->GetBindingItem());
  EXPECT_EQ(binding->GetDish(), steak);
  EXPECT_EQ(steak->GetPayBindings()->GetItem(0), binding);
  EXPECT_EQ(binding->GetCurrLine(), line);
  EXPECT_EQ(binding->GetReceipt(), receipt);
  ASSERT_EQ(binding->GetDiscParts()->GetCount(), 1);
  EXPECT_EQ(static_cast<TDiscPartItem*>(binding->GetDiscParts()->GetItem(0))->GetDiscountLine(), discount);
  ASSERT_EQ(binding->GetTaxes()->GetCount(), 1);
  EXPECT_EQ(static_cast<TTaxItem*>(binding->GetTaxes()->GetItem(0))->GetTaxRate(), TPercent(1000));
  EXPECT_EQ(receipt->GetBindedSum(), line->GetBindedSum());
  // Every line has its own number and its session.
  for (int32_t i = 0; i < content.GetLineCount(); ++i) {
    EXPECT_NE(content.GetLine(i)->GetUNI(), 0);
    EXPECT_EQ(content.FindByUNI(content.GetLine(i)->GetUNI()), content.GetLine(i));
  }
  // Written again, byte for byte.
  EXPECT_EQ(ObjectToNetString(&content), contentText);

  // The header of the loaded order as the property objects carry it.
  TIntfPtr<IVisitOrderProps> props(new TVisitOrderProps(order));
  TOrderProps* header = props->GetVisitOrderProps()->GetOrder();
  EXPECT_EQ(header->TableID, 10);
  EXPECT_EQ(header->MainWaiterID, 1);
  EXPECT_EQ(header->UVO, MakeOrderKey(kOrder, kVisit));
  EXPECT_EQ(props->GetVisitOrderProps()->GetVisit()->GetGuests()->GetGuest(0)->GetMnemonic(), "Anna");
  visits->RemoveAndFree(visit);
}

void CheckTheTaxOrderOnTheDemoCatalogue(const std::string& dir) {
  TVisit* visit = nullptr;
  TOrderSessions content;
  std::string contentText;
  TOrder* order =
      LoadDemoOrder(dir, kTaxVisit, kTaxOrder, BuildTaxVisit, BuildTaxContent, visit, content, contentText);
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(content.GetCount(), 2);
  TOrderSession* kitchen = content.GetSession(0);
  ASSERT_EQ(kitchen->GetLines()->GetCount(), 2);
  auto* wine = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
  auto* salad = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(1));
  ASSERT_TRUE(wine && salad);
  EXPECT_EQ(wine->GetName(), "House wine");
  EXPECT_EQ(salad->GetName(), "Greek salad");
  // The wine's menu item is of the bar's fiscal group.
  ASSERT_NE(wine->GetMenuItem(), nullptr);
  EXPECT_EQ(int32_t(wine->GetMenuItem()->GetTaxDishType()), 2);
  auto* cash = dynamic_cast<TPayLine*>(content.GetSession(1)->GetLines()->GetItem(0));
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(cash->GetBasicSum(), 2543);
  EXPECT_EQ(ObjectToNetString(&content), contentText);
  content.Clear();
  FreeDemoVisit(visit);
}

void CheckTheTariffOrderOnTheDemoCatalogue(const std::string& dir) {
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
  ASSERT_NE(visits, nullptr);
  std::string contentText;
  TVisit* visit = LoadDemoVisit(visits, dir, kTariffVisit, BuildTariffVisit, BuildTariffContent, contentText);
  ASSERT_NE(visit, nullptr);
  TOrder* order = FindOrder(2, kTariffOrder, kTariffVisit);
  ASSERT_NE(order, nullptr);
  TOrderSessions content;
  content.SetOrder(order);
  content.LoadFromText(contentText);
  ASSERT_EQ(content.GetCount(), 2);
  auto* pool = dynamic_cast<TRatedDish*>(content.GetSession(0)->GetLines()->GetItem(0));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->DeviceID, 11);
  EXPECT_EQ(pool->GetName(), "11 Pool: Day");
  EXPECT_EQ(ObjectToNetString(&content), contentText);
  visits->RemoveAndFree(visit);
}

}  // namespace qv::probe
