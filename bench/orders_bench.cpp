// Attaching the owner of an order's content (TOrderSessions::SetOwner) whose
// lines look each other up by UNI while attached, as a modifier finds its
// dish: 1,000 lines (the anchor) and 10,000 lines in the same run. Reports
// the cost per line of each and "ratio" (per line at 10,000 over per line at
// 1,000; about 1 when the look-ups do not scan the lines).
//
// Reading the demo order (examples/demo-order/content.net) scaled to 500
// session lines: the net string read into an order's content, its states
// restored and its lines attached (TOrderSessions::LoadFromText), beside
// protobuf parsing the same values (every stored value of every item,
// typed, with lists and sub-objects as children) in the same loop. Reports
// net_us, pb_us and "ratio" (net over protobuf; the goal is at most 3).
// The lines' reference idents are cleared (no catalogue is loaded here).
// Without protobuf only the net side runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "orders/modelinit.h"
#include "orders/sessions.h"

#ifdef QV_BENCH_PROTOBUF
#include "orders_bench.pb.h"
#endif

namespace qv {
namespace {
namespace orders_bench {

// A line that finds another line of its order by number when attached.
class TLinkedLine : public TCheckItem {
  QV_CLASS_INLINE(TLinkedLine, TCheckItem)
 public:
  void AttachToOwner(TObject* owner) override {
    TCheckItem::AttachToOwner(owner);
    Link = static_cast<TOrderSessions*>(owner)->FindByUNI(LinkUNI);
  }
  int32_t LinkUNI = 0;
  TCheckItem* Link = nullptr;
};

constexpr int kLinesPerSession = 10;

std::unique_ptr<TOrderSessions> MakeOrder(int lines) {
  auto sessions = std::make_unique<TOrderSessions>();
  TOrderSession* session = nullptr;
  for (int i = 0; i < lines; ++i) {
    if (i % kLinesPerSession == 0) session = static_cast<TOrderSession*>(sessions->Add(new TOrderSession));
    auto* line = new TLinkedLine;
    session->GetLines()->AddWithoutNotify(line);
    line->SetSessionField(session);
    line->SetUNI(-(10000 + i));
    line->LinkUNI = -(10000 + int32_t((int64_t(i) * 7919) % lines));
  }
  return sessions;
}

// Seconds per line of one attachment of an order of that many lines.
double AttachPerLine(int lines, int64_t& found) {
  auto sessions = MakeOrder(lines);
  auto t0 = std::chrono::steady_clock::now();
  sessions->SetOwner(sessions.get());
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < sessions->GetLineCount(); ++i)
    found += static_cast<TLinkedLine*>(sessions->GetLine(i))->Link != nullptr;
  return std::chrono::duration<double>(t1 - t0).count() / lines;
}

void BM_AttachOwnersOfLines(benchmark::State& state) {
  InitComprw();
  InitOrderSessions();
  double small = 0, large = 0;
  int64_t found = 0, runs = 0;
  for (auto _ : state) {
    const double s = AttachPerLine(1000, found);
    const double l = AttachPerLine(10000, found);
    small += s;
    large += l;
    ++runs;
    state.SetIterationTime(s * 1000 + l * 10000);
  }
  if (found != runs * 11000) state.SkipWithError("a line did not find its link");
  state.counters["ns_per_line_1000"] = small / double(runs) * 1e9;
  state.counters["ns_per_line_10000"] = large / double(runs) * 1e9;
  state.counters["ratio"] = large / small;
}
BENCHMARK(BM_AttachOwnersOfLines)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kDemoLines = 500;

// examples/ of the checkout: QV_EXAMPLES_DIR when set, else two folders
// above the program (build/bench/qv_bench), else the working folder's.
std::string ReadDemoContent() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("QV_EXAMPLES_DIR")) dirs.push_back(env);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs.push_back((exe.parent_path().parent_path().parent_path() / "examples").string());
  dirs.push_back("examples");
  for (const std::string& dir : dirs) {
    std::ifstream in(dir + "/demo-order/content.net", std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return {};
}

// The demo content's sessions copied (renumbered) until the order holds at
// least that many session lines, as a net string.
// The benchmark runs without a catalogue: the lines' reference idents are
// cleared first, so no line looks up a menu item, discount or currency.
std::string ScaledDemoOrder(const std::string& demoText, int lines) {
  TOrderSessions demo;
  NetStringToObject(&demo, demoText);
  demo.ForEachItem(nullptr, [](TCheckItemList*, void*, TCheckItem* item) { item->Sifr = 0; }, true);
  demo.LoadFromText(ObjectToNetString(&demo));
  TOrderSessions big;
  while (big.GetLineCount() < lines)
    for (int32_t i = 0; i < demo.GetCount() && big.GetLineCount() < lines; ++i) {
      auto* copy = static_cast<TOrderSession*>(big.Add(new TOrderSession));
      AssignRenumbered(copy, demo.GetSession(i));
    }
  big.SetOwner(&big);
  return ObjectToNetString(&big);
}

#ifdef QV_BENCH_PROTOBUF
// Every stored value of obj in property order, typed, with the items of its
// lists and its sub-objects as children: what the net string carries.
void ToProto(TObject* obj, qvbench::OrderItem& item) {
  item.set_class_name(obj->ClassName());
  if (auto* list = dynamic_cast<TDrawItemList*>(obj))
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (TDrawItem* it = list->GetItem(i)) ToProto(it, *item.add_children());
  for (const TPropInfo* p : obj->ClassType()->Props()) {
    if (!p->HasGetter() || !IsStoredProp(obj, p)) continue;
    switch (p->Kind()) {
      case tkInteger: case tkChar: case tkEnumeration: case tkSet: case tkWChar:
        if (p->HasSetter()) item.add_ints(GetOrdProp(obj, p));
        break;
      case tkInt64:
        if (p->HasSetter()) item.add_ints(GetInt64Prop(obj, p));
        break;
      case tkFloat:
        if (p->HasSetter()) item.add_floats(GetFloatProp(obj, p));
        break;
      case tkString: case tkLString: case tkWString:
        if (p->HasSetter()) item.add_strings(GetStrProp(obj, p));
        break;
      case tkClass:
        // A list's holders are its items, taken above.
        if (TObject* sub = GetObjectProp(obj, p); sub && !dynamic_cast<TCollection*>(sub))
          ToProto(sub, *item.add_children());
        break;
      default:
        break;
    }
  }
}
#endif

void BM_ReadDemoOrder500(benchmark::State& state) {
  InitComprw();
  InitOrderModelRefs();
  const std::string demo = ReadDemoContent();
  if (demo.empty()) {
    state.SkipWithError("examples/demo-order/content.net not found");
    return;
  }
  const std::string text = ScaledDemoOrder(demo, kDemoLines);
  int32_t lines = 0;
#ifdef QV_BENCH_PROTOBUF
  std::string bytes;
  {
    TOrderSessions read;
    read.LoadFromText(text);
    qvbench::OrderItem root;
    ToProto(&read, root);
    bytes = root.SerializeAsString();
  }
#endif
  double net = 0;
#ifdef QV_BENCH_PROTOBUF
  double pb = 0;
#endif
  int64_t runs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      TOrderSessions read;
      read.LoadFromText(text);
      lines = read.GetLineCount();
      benchmark::DoNotOptimize(lines);
    }
    auto t1 = std::chrono::steady_clock::now();
    net += std::chrono::duration<double>(t1 - t0).count();
#ifdef QV_BENCH_PROTOBUF
    {
      qvbench::OrderItem parsed;
      parsed.ParseFromString(bytes);
      benchmark::DoNotOptimize(parsed);
    }
    pb += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
#endif
    ++runs;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (lines < kDemoLines) state.SkipWithError("the scaled order lost lines");
  state.counters["lines"] = lines;
  state.counters["net_bytes"] = double(text.size());
  state.counters["net_us"] = net / double(runs) * 1e6;
#ifdef QV_BENCH_PROTOBUF
  state.counters["pb_bytes"] = double(bytes.size());
  state.counters["pb_us"] = pb / double(runs) * 1e6;
  state.counters["ratio"] = net / pb;
#endif
}
BENCHMARK(BM_ReadDemoOrder500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace orders_bench
}  // namespace
}  // namespace qv
