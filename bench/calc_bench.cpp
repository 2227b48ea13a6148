// Calculating an order of 100 dish lines as a cash station does before it
// prints (IOrderCalculator::CalcOrder: the receipt, its bindings, currency
// lines and taxes, the order's totals) beside reading the same order from
// the net streams a cash server sends (the visit with its order, then the
// order's sessions with their lines restored and attached), in the same
// loop. The order is the demo order paid in two currencies
// (examples/demo-order-two-currencies: steaks for guest 1, a salad with VAT
// inside its price for guest 2, a card and a cash payment) copied until it
// holds 100 dish lines, on the demo catalogue (the schema script and
// examples/demo-refs.sql in a fresh SQLite file, as scripts/run makes it). Reports calc_us (wall),
// calc_cpu_us (the thread's CPU), read_us, calcs_per_s and "ratio"
// (calculation over reading; the goal is at most 3).
// The run with argument 3 puts three discounts on the order (ten percent,
// happy hour and a discount on every second unit), spread over every dish.
// The calculation measured is the first one of the order as the cash server
// sends it (calc_us, calc_cpu_us, "ratio"): with three discounts that one
// cuts the dish lines a discount acts on in part and starts again. The
// recalculation of the order as a station holds it once calculated (the
// cut made, read and calculated again as after a change) is printed beside
// it (recalc_us, recalc_cpu_us, recalc_ratio). Both are set against reading
// the order as the cash server sends it (read_us); each iteration reads and
// calculates in turn.
// Beside it, the rules' question of what a currency could pay on that order
// (IOrderCachedCalculator::GetPaySum) answered from the cache, against its
// anchor in the same loop: the first question, which calculates a copy of
// the order. Reports hit_us, miss_us and "ratio" (hit over miss; the goal
// is at most 0.01).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "base/netstream/netpersist.h"
#include "calc/calculator.h"
#include "calc/rules/cachedcalc.h"
#include "catalogue/stations.h"
#include "db/sqlite/sqliteengine.h"
#include "orders/cashstate.h"
#include "orders/check.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "shell/calcworld.h"

namespace qv {
namespace {
namespace calc_bench {

constexpr int kDishLines = 100;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The checkout's root: QV_SOURCE_ROOT when set, else three folders above the
// program (build/bench/qv_bench), else the working folder.
std::string SourceRoot() {
  if (const char* env = std::getenv("QV_SOURCE_ROOT")) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto root = exe.parent_path().parent_path().parent_path();
    if (std::filesystem::exists(root / "examples/demo-refs.sql")) return root.string();
  }
  return ".";
}

// The demo reference database in a fresh temporary file, loaded as the
// catalogue with the order model, the cash state and the calculation
// started as the program starts them. Answers "" or what failed.
std::string LoadDemoCatalogue(const std::string& root, std::string& dbFile) {
  const std::string refs = ReadWholeFile(root + "/examples/demo-refs.sql");
  if (refs.empty()) return "examples/demo-refs.sql not found";
  dbFile = (std::filesystem::temp_directory_path() / ("qvcalc_bench_" + std::to_string(::getpid()) + ".db")).string();
  std::filesystem::remove(dbFile);
  TSQLite3Library& L = PlainSQLite();
  sqlite3* db = nullptr;
  L.sqlite3_open()(dbFile.c_str(), &db);
  const std::string script = ReadWholeFile(root + "/src/db/sqlrefs/sql/refsBase.sql") + refs;
  const int rc = L.sqlite3_exec()(db, script.c_str(), nullptr, nullptr, nullptr);
  std::string error = rc == 0 ? "" : "the demo database: " + std::string(L.sqlite3_errmsg()(db));
  L.sqlite3_close()(db);
  // The catalogue is read into memory: the file is not needed after.
  struct TRemove {
    std::string File;
    ~TRemove() { std::filesystem::remove(File); }
  } removeAfter{dbFile};
  if (!error.empty()) return error;
  if (!StartCalculationWorld(dbFile, error)) return error.empty() ? "the catalogue was not loaded" : error;
  return {};
}

// The order as a cash server sends it, read into VISITS: the visit (made
// anew under the content's visit ident) with its order from visitText, and
// the order's sessions into content. Answers the order.
TOrder* ReadOrder(const std::string& visitText, const std::string& contentText, int32_t visitIdent,
                  TOrderSessions& content) {
  auto* visits = dynamic_cast<TSortCollection*>(FindReferenceByNumber(kRefVisits));
  if (TIdentItem* old = visits->FindByIdent(visitIdent)) visits->FreeAt(visits->IndexOf(old));
  auto* visit = static_cast<TVisit*>(visits->AddNew(visitIdent));
  NetStringToObject(visit, visitText);
  TOrder* order = visit->GetOrder(0);
  if (!order) return nullptr;
  content.SetOrder(order);
  content.LoadFromText(contentText);
  return order;
}

// The order calculated by the station's cash state, which holds its visit
// for editing in the shift the cash server keeps. Answers the receipt.
tPrintCheckItem* Calculate(TCashState* state, TOrder* order, TOrderSessions& content) {
  state->ApplyShiftInfo(
      TArrayOfConst{1, int32_t(platform::Clock().Now()), 0, order->iBasicCurrency, order->iNationalCurrency, 1, 1});
  state->SetEmployeeID(order->MainWaiter);
  TVisit* visit = order->GetVisit();
  state->SetCurrentOrder(order->GetIdent(), visit->GetIdent());
  visit->SetEditing(true);
  TIntfPtr<IOrderCalculator> calculator = CreateOrderCalculator(order, state);
  tPrintCheckItem* receipt = calculator->CalcOrder(&content, state, nullptr, 0);
  visit->SetEditing(false);
  state->SetCurrentOrder(0, 0);
  return receipt;
}

// The calling thread's CPU time in seconds: beside the wall time it shows
// whether the calculation computes or waits (a gap on a loaded machine is
// the scheduler's queue when the process makes no blocking call).
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

int32_t DishLines(TOrderSessions& content) {
  int32_t n = 0;
  for (int32_t i = 0; i < content.GetLineCount(); ++i) n += dynamic_cast<TDish*>(content.GetLine(i)) != nullptr;
  return n;
}

// The demo order's sessions copied (renumbered), payments with their dishes,
// until the order holds kDishLines dish lines, with that many of the demo
// catalogue's discounts on the order, as a net string.
std::string ScaledContent(const std::string& visitText, const std::string& contentText, int32_t visitIdent,
                          int32_t discounts) {
  TOrderSessions demo;
  TOrder* order = ReadOrder(visitText, contentText, visitIdent, demo);
  TOrderSessions big;
  big.SetOrder(order);
  big.Visit = demo.Visit;
  while (DishLines(big) < kDishLines)
    for (int32_t i = 0; i < demo.GetCount(); ++i) {
      auto* copy = static_cast<TOrderSession*>(big.Add(new TOrderSession));
      AssignRenumbered(copy, demo.GetSession(i));
    }
  big.SetOwner(&big);
  const int32_t demoDiscounts[] = {1, 11, 129};
  for (int32_t i = 0; i < discounts && i < 3 && big.GetCount() > 0; ++i) {
    auto* line = static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), demoDiscounts[i]));
    line->SetSession(big.GetSession(0));
    big.GetSession(0)->GetLines()->Add(line);
    if (line->GetUNI() == 0) line->AssignNewUNI();
    line->Localization = chlOrder;
    line->ChargeSource = chsHuman;
  }
  return ObjectToNetString(&big);
}

// Google Benchmark calls a function more than once; the catalogue is loaded
// in the first call only (a second load would start every module again over
// the loaded collections).
const std::string& DemoCatalogue(const std::string& root) {
  static std::string dbFile;
  static const std::string loadError = LoadDemoCatalogue(root, dbFile);
  return loadError;
}

// The demo order scaled to kDishLines dish lines, as net strings, on the
// demo station DEMO made current.
struct TDemoOrder {
  std::string VisitText, ContentText;
  int32_t VisitIdent = 0;
  TCashState* Cash = nullptr;
};

// Loads the catalogue (once) and the demo order with that many of the
// catalogue's discounts on it; answers "" or what failed.
std::string PrepareDemoOrder(TDemoOrder& demo, int32_t discounts) {
  InitComprw();
  const std::string root = SourceRoot();
  if (const std::string& error = DemoCatalogue(root); !error.empty()) return error;
  const std::string dir = root + "/examples/demo-order-two-currencies";
  demo.VisitText = ReadWholeFile(dir + "/visit.net");
  const std::string demoContent = ReadWholeFile(dir + "/content.net");
  TCashStation* station = FindStationByNetName("DEMO", 0);
  if (demo.VisitText.empty() || demoContent.empty() || !station) return "the demo order or its station DEMO is missing";
  SetCurrentStation(station);
  SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, station->GetMainParentIdent(), false)));
  SetCurrentCashStation(station);
  demo.Cash = GetCurrentCashState();
  // The visit's stream does not carry its ident; the content's key does.
  {
    TOrderSessions keys;
    NetStringToObject(&keys, demoContent);
    demo.VisitIdent = keys.Visit;
  }
  demo.ContentText = ScaledContent(demo.VisitText, demoContent, demo.VisitIdent, discounts);
  return {};
}

// One read and one calculation of the order in contentText; false when it
// was not calculated. Adds the times to read, calc and cpu.
bool ReadAndCalculate(const TDemoOrder& demo, const std::string& contentText, TOrderSessions& content, double& read,
                      double& calc, double& cpu) {
  auto t0 = std::chrono::steady_clock::now();
  TOrder* order = ReadOrder(demo.VisitText, contentText, demo.VisitIdent, content);
  auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = ThreadCpuSeconds();
  tPrintCheckItem* receipt = order ? Calculate(demo.Cash, order, content) : nullptr;
  cpu += ThreadCpuSeconds() - cpu1;
  auto t2 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(receipt);
  read += std::chrono::duration<double>(t1 - t0).count();
  calc += std::chrono::duration<double>(t2 - t1).count();
  return receipt != nullptr;
}

void BM_CalcOrder100VsReadingIt(benchmark::State& state) {
  TDemoOrder demo;
  if (const std::string error = PrepareDemoOrder(demo, int32_t(state.range(0))); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The order as the station holds it after its first calculation: what a
  // discount cut stays cut, so a recalculation after a change starts from
  // it. The goal is about the first calculation of the order as sent; the
  // recalculation is printed beside it.
  std::string calculatedText;
  {
    TOrderSessions content;
    double read = 0, calc = 0, cpu = 0;
    if (!ReadAndCalculate(demo, demo.ContentText, content, read, calc, cpu)) {
      state.SkipWithError("the order was not calculated");
      return;
    }
    calculatedText = ObjectToNetString(&content);
  }
  // The anchor is the reading of the order as the cash server sends it.
  double readSeconds = 0, calcSeconds = 0, calcCpuSeconds = 0;
  double recalcSeconds = 0, recalcCpuSeconds = 0, readAgainSeconds = 0;
  int64_t runs = 0;
  int32_t dishes = 0;
  for (auto _ : state) {
    double read = 0, calc = 0;
    TOrderSessions first;
    if (!ReadAndCalculate(demo, demo.ContentText, first, read, calc, calcCpuSeconds)) {
      state.SkipWithError("the order was not calculated");
      break;
    }
    TOrderSessions again;
    if (!ReadAndCalculate(demo, calculatedText, again, readAgainSeconds, recalcSeconds, recalcCpuSeconds)) {
      state.SkipWithError("the calculated order was not calculated again");
      break;
    }
    dishes = DishLines(again);
    readSeconds += read;
    calcSeconds += calc;
    ++runs;
    state.SetIterationTime(read + calc);
  }
  if (runs == 0) return;
  if (dishes < kDishLines) state.SkipWithError("the order holds fewer dish lines than it should");
  state.counters["dish_lines"] = dishes;
  state.counters["calc_us"] = calcSeconds / double(runs) * 1e6;
  state.counters["calc_cpu_us"] = calcCpuSeconds / double(runs) * 1e6;
  state.counters["read_us"] = readSeconds / double(runs) * 1e6;
  state.counters["calcs_per_s"] = double(runs) / calcSeconds;
  state.counters["ratio"] = calcSeconds / readSeconds;
  state.counters["recalc_us"] = recalcSeconds / double(runs) * 1e6;
  state.counters["recalc_cpu_us"] = recalcCpuSeconds / double(runs) * 1e6;
  state.counters["recalc_ratio"] = recalcSeconds / readSeconds;
}
BENCHMARK(BM_CalcOrder100VsReadingIt)->Arg(0)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CachedPaySumVsCalculating(benchmark::State& state) {
  TDemoOrder demo;
  if (const std::string error = PrepareDemoOrder(demo, 0); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Each question of the loop after the first is a hit.
  constexpr int kHits = 100;
  double missSeconds = 0, hitSeconds = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    TOrderSessions content;
    TOrder* order = ReadOrder(demo.VisitText, demo.ContentText, demo.VisitIdent, content);
    if (!order) {
      state.SkipWithError("the demo order was not read");
      break;
    }
    demo.Cash->ApplyShiftInfo(
        TArrayOfConst{1, int32_t(platform::Clock().Now()), 0, order->iBasicCurrency, order->iNationalCurrency, 1, 1});
    demo.Cash->SetEmployeeID(order->MainWaiter);
    TIntfPtr<IOrderCachedCalculator> cached = CreateOrderCachedCalculator(&content, demo.Cash);
    bool canPay = false;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(cached->GetPaySum(nullptr, 0, canPay));
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kHits; ++i) benchmark::DoNotOptimize(cached->GetPaySum(nullptr, 0, canPay));
    auto t2 = std::chrono::steady_clock::now();
    // The demo order is paid in full: what matters is that the answer was kept.
    if (dynamic_cast<TOrderCachedCalculator*>(cached.Get())->CachedCount() == 0) {
      state.SkipWithError("the order's calculation failed: nothing was cached");
      break;
    }
    const double miss = std::chrono::duration<double>(t1 - t0).count();
    const double hits = std::chrono::duration<double>(t2 - t1).count();
    missSeconds += miss;
    hitSeconds += hits / kHits;
    ++runs;
    state.SetIterationTime(miss + hits);
  }
  if (runs == 0) return;
  state.counters["miss_us"] = missSeconds / double(runs) * 1e6;
  state.counters["hit_us"] = hitSeconds / double(runs) * 1e6;
  state.counters["ratio"] = hitSeconds / missSeconds;
}
BENCHMARK(BM_CachedPaySumVsCalculating)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace calc_bench
}  // namespace
}  // namespace qv
