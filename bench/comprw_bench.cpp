// The net stream against its anchor, protobuf, on the same record: ten
// properties and a nested collection of five items. Each benchmark times the
// net stream and protobuf side by side in the same loop and reports
//   net_ns, pb_ns   nanoseconds per record (per call for the single record)
//   ratio           pb_ns / net_ns: 1 or more means the net stream is as fast
//   net_B, pb_B     bytes per record
// Without protobuf (a benchmark-only dependency) only the net stream runs.
// The sorted collection of 10000 small items keeps its own benchmarks.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/netstream/comprw.h"
#include "base/collections/sortcoll.h"

#ifdef QV_BENCH_PROTOBUF
#include "comprw_bench.pb.h"
#endif

namespace qv {
namespace {
namespace comprw_bench {

// ------------------------------------------------------------------ small items

class TBenchItem : public TIntegerID {
  QV_CLASS_INLINE(TBenchItem, TIntegerID)
 public:
  TBenchItem() = default;
  explicit TBenchItem(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  int32_t Qty = 0;
  double Price = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Price, Price, Price);
  }
};

class TBenchItems : public TSortCollection {
  QV_CLASS_INLINE(TBenchItems, TSortCollection)
 public:
  TBenchItems() { SetItemClass(TBenchItem::ClassInfo()); }
};

std::unique_ptr<TBenchItems> MakeItems(int n) {
  auto c = std::make_unique<TBenchItems>();
  for (int i = 1; i <= n; ++i) {
    auto* it = static_cast<TBenchItem*>(c->AddNew(i));
    it->Name = "item " + std::to_string(i);
    it->Qty = i % 100;
    it->Price = i * 1.25;
  }
  return c;
}

void BM_WriteCollection(benchmark::State& state) {
  InitComprw();
  auto items = MakeItems(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = ObjectToNetString(items.get());
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteCollection)->Arg(10000);

void BM_ReadCollection(benchmark::State& state) {
  auto items = MakeItems(int(state.range(0)));
  std::string s = ObjectToNetString(items.get());
  for (auto _ : state) {
    TBenchItems back;
    NetStringToObject(&back, s);
    benchmark::DoNotOptimize(back.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCollection)->Arg(10000);

// ------------------------------------------------------------------ the record

QV_ENUM(TBenchKind, bkDish, bkDrink, bkService, bkDiscount)

class TBenchModifier : public TIntegerID {
  QV_CLASS_INLINE(TBenchModifier, TIntegerID)
 public:
  TBenchModifier() = default;
  explicit TBenchModifier(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  TMoney Price;
  int32_t Qty = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Price, Price, Price);
    QV_PROP(Qty, Qty, Qty);
  }
};

class TBenchModifiers : public TSortCollection {
  QV_CLASS_INLINE(TBenchModifiers, TSortCollection)
 public:
  TBenchModifiers() { SetItemClass(TBenchModifier::ClassInfo()); }
};

class TBenchRecord : public TIntegerID {
  QV_CLASS_INLINE(TBenchRecord, TIntegerID)
 public:
  TBenchRecord() = default;
  explicit TBenchRecord(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  int32_t Code = 0;
  TMoney Price;
  TQuantity Qty;
  TBenchKind Kind = bkDish;
  bool Active = false;
  TDateTime Created;
  std::string Comment;
  int32_t Group = 0;
  double Rate = 0;
  TBenchModifiers* GetModifiers() const { return FModifiers.get(); }

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Code, Code, Code);
    QV_PROP(Price, Price, Price);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Kind, Kind, Kind);
    QV_PROP(Active, Active, Active);
    QV_PROP(Created, Created, Created);
    QV_PROP(Comment, Comment, Comment);
    QV_PROP(Group, Group, Group);
    QV_PROP(Rate, Rate, Rate);
    QV_PROP_RO(Modifiers, GetModifiers);
  }
  std::unique_ptr<TBenchModifiers> FModifiers = std::make_unique<TBenchModifiers>();
};

class TBenchRecords : public TSortCollection {
  QV_CLASS_INLINE(TBenchRecords, TSortCollection)
 public:
  TBenchRecords() { SetItemClass(TBenchRecord::ClassInfo()); }
};

constexpr int kModifiers = 5;

void FillRecord(TBenchRecord& r, int i) {
  r.Name = "Caesar salad " + std::to_string(i % 100);
  r.Code = 1000 + i % 5000;
  r.Price = TMoney(12550 + i % 1000);
  r.Qty = TQuantity(1000 * (1 + i % 3));
  r.Kind = TBenchKind(i % 4);
  r.Active = i % 2 == 0;
  r.Created.Value = 46000.5 + i / 86400.0;
  r.Comment = "no onions, extra sauce";
  r.Group = i % 40;
  r.Rate = 0.125 * (i % 8);
  for (int m = 1; m <= kModifiers; ++m) {
    auto* mod = static_cast<TBenchModifier*>(r.GetModifiers()->AddNew(m));
    mod->Name = "extra " + std::to_string(m);
    mod->Price = TMoney(150 * m);
    mod->Qty = m;
  }
}

std::unique_ptr<TBenchRecords> MakeRecords(int n) {
  auto c = std::make_unique<TBenchRecords>();
  for (int i = 1; i <= n; ++i) FillRecord(*static_cast<TBenchRecord*>(c->AddNew(i)), i);
  return c;
}

void RegisterBenchClasses() {
  static bool done = [] {
    InitComprw();  // as the program starts: the trace area is off
    RegisterClasses({TBenchRecord::ClassInfo(), TBenchModifier::ClassInfo(), TBenchRecords::ClassInfo(),
                     TBenchModifiers::ClassInfo()});
    return true;
  }();
  (void)done;
}

#ifdef QV_BENCH_PROTOBUF
void ToProto(TBenchRecord& r, qvbench::Record& p) {
  p.set_ident(r.GetIdent());
  p.set_name(r.Name);
  p.set_code(r.Code);
  p.set_price(r.Price.value);
  p.set_qty(r.Qty.value);
  p.set_kind(r.Kind);
  p.set_active(r.Active);
  p.set_created(r.Created.Value);
  p.set_comment(r.Comment);
  p.set_group(r.Group);
  p.set_rate(r.Rate);
  for (int i = 0; i < r.GetModifiers()->Count(); ++i) {
    auto* m = static_cast<TBenchModifier*>(r.GetModifiers()->GetItem(i));
    qvbench::Modifier* pm = p.add_modifiers();
    pm->set_ident(m->GetIdent());
    pm->set_name(m->Name);
    pm->set_price(m->Price.value);
    pm->set_qty(m->Qty);
  }
}
#endif

using TClock = std::chrono::steady_clock;
double Ns(TClock::duration d) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

// Each side runs on a thread of its own, and so allocates from its own malloc
// arena (glibc gives each new thread one). On one shared heap the chunks one
// side leaves behind change the other's allocation time: with the net
// stream's reads and protobuf's in one arena, protobuf's parse took twice as
// long as on a heap of its own. The two sides still alternate, job by job,
// so both meet the same load of the machine; only the job is timed, not the
// hand-over. Both threads are kept on one processor (ShareOneCpu): the
// processors of a shared machine differ in speed, and two threads left to
// settle on two of them made one process's ratio half or twice another's.
class TSideThread {
 public:
  TSideThread() : Worker([this] { Loop(); }) {}
  ~TSideThread() {
    {
      std::lock_guard<std::mutex> g(M);
      Quit = true;
    }
    Cv.notify_all();
    Worker.join();
  }
  void PinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(Worker.native_handle(), sizeof set, &set);
  }
  // Runs job on the side's thread; answers its time in nanoseconds.
  double Run(const std::function<void()>& job) {
    std::unique_lock<std::mutex> g(M);
    Job = &job;
    Done = false;
    Cv.notify_all();
    Cv.wait(g, [this] { return Done; });
    return LastNs;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> g(M);
    for (;;) {
      Cv.wait(g, [this] { return Quit || Job; });
      if (Quit) return;
      const std::function<void()>* job = Job;
      Job = nullptr;
      g.unlock();
      auto t0 = TClock::now();
      (*job)();
      double ns = Ns(TClock::now() - t0);
      g.lock();
      LastNs = ns;
      Done = true;
      Cv.notify_all();
    }
  }
  std::mutex M;
  std::condition_variable Cv;
  const std::function<void()>* Job = nullptr;
  bool Done = false, Quit = false;
  double LastNs = 0;
  std::thread Worker;
};

// Both sides on the processor the benchmark runs on.
void ShareOneCpu(TSideThread& a, TSideThread& b) {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  a.PinTo(cpu);
  b.PinTo(cpu);
}

// Sums of the two sides over the run, reported per record.
struct TSideBySide {
  double NetNs = 0, PbNs = 0;
  size_t NetBytes = 0, PbBytes = 0;
  // records: per job; perValue: records in one value (bytes are per record).
  void Report(benchmark::State& state, int records, int perValue = 0) {
    if (perValue == 0) perValue = records;
    double n = double(state.iterations()) * records;
    state.counters["net_ns"] = NetNs / n;
    state.counters["net_B"] = double(NetBytes) / perValue;
#ifdef QV_BENCH_PROTOBUF
    state.counters["pb_ns"] = PbNs / n;
    state.counters["pb_B"] = double(PbBytes) / perValue;
    state.counters["ratio"] = NetNs > 0 ? PbNs / NetNs : 0;
#endif
    state.SetItemsProcessed(int64_t(n));
  }
};

constexpr int kBatch = 1000;
constexpr int kOneRepeat = 100;

void BM_RecordBatchWrite(benchmark::State& state) {
  RegisterBenchClasses();
  auto records = MakeRecords(kBatch);
#ifdef QV_BENCH_PROTOBUF
  qvbench::Batch batch;
  for (int i = 0; i < records->Count(); ++i)
    ToProto(*static_cast<TBenchRecord*>(records->GetItem(i)), *batch.add_records());
#endif
  TSideBySide r;
  TSideThread net, pb;
  ShareOneCpu(net, pb);
  std::function<void()> netJob = [&] {
    std::string s = ObjectToNetString(records.get());
    r.NetBytes = s.size();
    benchmark::DoNotOptimize(s);
  };
#ifdef QV_BENCH_PROTOBUF
  std::function<void()> pbJob = [&] {
    std::string p = batch.SerializeAsString();
    r.PbBytes = p.size();
    benchmark::DoNotOptimize(p);
  };
#endif
  for (auto _ : state) {
    r.NetNs += net.Run(netJob);
#ifdef QV_BENCH_PROTOBUF
    r.PbNs += pb.Run(pbJob);
#endif
  }
  r.Report(state, kBatch);
}
BENCHMARK(BM_RecordBatchWrite)->Unit(benchmark::kMicrosecond);

void BM_RecordBatchRead(benchmark::State& state) {
  RegisterBenchClasses();
  auto records = MakeRecords(kBatch);
  std::string s = ObjectToNetString(records.get());
#ifdef QV_BENCH_PROTOBUF
  qvbench::Batch batch;
  for (int i = 0; i < records->Count(); ++i)
    ToProto(*static_cast<TBenchRecord*>(records->GetItem(i)), *batch.add_records());
  std::string p = batch.SerializeAsString();
#endif
  TSideBySide r;
  r.NetBytes = s.size();
  TSideThread net, pb;
  ShareOneCpu(net, pb);
  std::function<void()> netJob = [&] {
    TBenchRecords back;
    NetStringToObject(&back, s);
    benchmark::DoNotOptimize(back.Count());
  };
#ifdef QV_BENCH_PROTOBUF
  r.PbBytes = p.size();
  std::function<void()> pbJob = [&] {
    qvbench::Batch back;
    back.ParseFromString(p);
    benchmark::DoNotOptimize(back.records_size());
  };
#endif
  for (auto _ : state) {
    r.NetNs += net.Run(netJob);
#ifdef QV_BENCH_PROTOBUF
    r.PbNs += pb.Run(pbJob);
#endif
  }
  r.Report(state, kBatch);
}
BENCHMARK(BM_RecordBatchRead)->Unit(benchmark::kMicrosecond);

void BM_RecordOneWrite(benchmark::State& state) {
  RegisterBenchClasses();
  TBenchRecord record(7);
  FillRecord(record, 7);
#ifdef QV_BENCH_PROTOBUF
  qvbench::Record proto;
  ToProto(record, proto);
  std::string p;
#endif
  TSideBySide r;
  TSideThread net, pb;
  ShareOneCpu(net, pb);
  // A single record is too short to time alone: each job writes it a
  // hundred times.
  std::function<void()> netJob = [&] {
    for (int k = 0; k < kOneRepeat; ++k) {
      std::string s = ObjectToNetString(&record);
      r.NetBytes = s.size();
      benchmark::DoNotOptimize(s);
    }
  };
#ifdef QV_BENCH_PROTOBUF
  std::function<void()> pbJob = [&] {
    for (int k = 0; k < kOneRepeat; ++k) {
      p = proto.SerializeAsString();
      r.PbBytes = p.size();
      benchmark::DoNotOptimize(p);
    }
  };
#endif
  for (auto _ : state) {
    r.NetNs += net.Run(netJob);
#ifdef QV_BENCH_PROTOBUF
    r.PbNs += pb.Run(pbJob);
#endif
  }
  r.Report(state, kOneRepeat, 1);
}
BENCHMARK(BM_RecordOneWrite);

void BM_RecordOneRead(benchmark::State& state) {
  RegisterBenchClasses();
  TBenchRecord record(7);
  FillRecord(record, 7);
  std::string s = ObjectToNetString(&record);
#ifdef QV_BENCH_PROTOBUF
  qvbench::Record proto;
  ToProto(record, proto);
  std::string p = proto.SerializeAsString();
#endif
  TSideBySide r;
  r.NetBytes = s.size();
  TSideThread net, pb;
  ShareOneCpu(net, pb);
  std::function<void()> netJob = [&] {
    for (int k = 0; k < kOneRepeat; ++k) {
      std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, s));
      benchmark::DoNotOptimize(back.get());
    }
  };
#ifdef QV_BENCH_PROTOBUF
  r.PbBytes = p.size();
  std::function<void()> pbJob = [&] {
    for (int k = 0; k < kOneRepeat; ++k) {
      qvbench::Record back;
      back.ParseFromString(p);
      benchmark::DoNotOptimize(back.modifiers_size());
    }
  };
#endif
  for (auto _ : state) {
    r.NetNs += net.Run(netJob);
#ifdef QV_BENCH_PROTOBUF
    r.PbNs += pb.Run(pbJob);
#endif
  }
  r.Report(state, kOneRepeat, 1);
}
BENCHMARK(BM_RecordOneRead);

}  // namespace comprw_bench
}  // namespace
}  // namespace qv
