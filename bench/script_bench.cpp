// Compiling the rule script of a collection of 100 script items (one
// procedure per item, as the reference-based executors generate it) against
// Lua 5.4 loading the same logic as a chunk, in the same run: both sides are
// timed in turn within every iteration and the ratio printed. Goal: the
// compile takes at most four times Lua's load (ours_per_lua <= 4).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <string>

#include <malloc.h>

#include <vector>

#include "base/object/classes.h"
#include "catalogue/catdecl.h"
#include "catalogue/qv7load.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"
#include "script/classes/importer.h"
#include "script/engine/compiler.h"
#include "script/engine/executor.h"
#include "script/httpfuncs.h"
#include "tcpanchor.h"
#include "script/namespaces.h"
#include "script/refexecutor.h"

#ifdef QV_HAVE_LUA
#include <lua.hpp>
#endif

namespace {
namespace script_bench {

// Item n's procedure: the usage mode from the order's lines, a sum, a text
// test and a case, as rule scripts are written.
std::string RuleScript(int items) {
  std::string s;
  for (int n = 1; n <= items; ++n) {
    std::string id = std::to_string(n + 5);
    s += "\r\nprocedure DiscountUsage" + id + "(UsageParameters: TDiscountUsageParameters);\r\n"
         "var i, count: integer; sum: double; name: string;\r\n"
         "begin\r\n"
         "  UsageParameters.UsageMode := umDeny;\r\n"
         "  count := 0; sum := 0;\r\n"
         "  for i := 0 to QVCHECK.CurrentOrder.Sessions.LinesCount - 1 do\r\n"
         "  begin\r\n"
         "    if QVCHECK.CurrentOrder.Sessions.Lines[i].RefItem.Code = " + id + " then\r\n"
         "    begin\r\n"
         "      count := count + 1;\r\n"
         "      sum := sum + QVCHECK.CurrentOrder.Sessions.Lines[i].Sum * 1.5;\r\n"
         "    end;\r\n"
         "  end;\r\n"
         "  name := QVCHECK.CurrentOrder.CustomProps.Values['card'];\r\n"
         "  if (Copy(name, 1, 2) = 'VI') and (sum > 100.25) then\r\n"
         "    UsageParameters.UsageMode := umAllow\r\n"
         "  else case count of\r\n"
         "    0: UsageParameters.UsageMode := umDeny;\r\n"
         "    1..3: UsageParameters.UsageMode := umAuto;\r\n"
         "  end;\r\n"
         "end;\r\n";
  }
  return s + "\r\nbegin\r\nend.\r\n";
}

#ifdef QV_HAVE_LUA
std::string RuleChunk(int items) {
  std::string s;
  for (int n = 1; n <= items; ++n) {
    std::string id = std::to_string(n + 5);
    s += "function DiscountUsage" + id + "(UsageParameters)\n"
         "  local count, sum, name = 0, 0, ''\n"
         "  UsageParameters.UsageMode = umDeny\n"
         "  for i = 0, QVCHECK.CurrentOrder.Sessions.LinesCount - 1 do\n"
         "    if QVCHECK.CurrentOrder.Sessions.Lines[i].RefItem.Code == " + id + " then\n"
         "      count = count + 1\n"
         "      sum = sum + QVCHECK.CurrentOrder.Sessions.Lines[i].Sum * 1.5\n"
         "    end\n"
         "  end\n"
         "  name = QVCHECK.CurrentOrder.CustomProps.Values['card']\n"
         "  if string.sub(name, 1, 2) == 'VI' and sum > 100.25 then\n"
         "    UsageParameters.UsageMode = umAllow\n"
         "  elseif count == 0 then UsageParameters.UsageMode = umDeny\n"
         "  elseif count >= 1 and count <= 3 then UsageParameters.UsageMode = umAuto\n"
         "  end\n"
         "end\n";
  }
  return s;
}
#endif

// What the rule executors' namespaces declare for these scripts.
void DeclareRuleHost(qv::script::TCompiler& c) {
  c.AddType("TUsageMode", "(umDeny,umAllow,umAuto)");
  qv::script::THostClass* ref = c.AddClass("TReferentItem", nullptr);
  c.AddProperty(ref, "Code", "integer", 1);
  qv::script::THostClass* item = c.AddClass("TCheckItem", nullptr);
  c.AddProperty(item, "RefItem", "TReferentItem", 1);
  c.AddProperty(item, "Sum", "double", 1);
  qv::script::THostClass* sessions = c.AddClass("TOrderSessions", nullptr);
  c.AddProperty(sessions, "LinesCount", "integer", 1);
  c.AddProperty(sessions, "Lines", "TCheckItem integer", 1);
  qv::script::THostClass* props = c.AddClass("TCustomProps", nullptr);
  c.AddProperty(props, "Values", "string string", 0);
  qv::script::THostClass* order = c.AddClass("TOrder", nullptr);
  c.AddProperty(order, "Sessions", "TOrderSessions", 1);
  c.AddProperty(order, "CustomProps", "TCustomProps", 1);
  qv::script::THostClass* check = c.AddClass("TQVCheck", nullptr);
  c.AddProperty(check, "CurrentOrder", "TOrder", 1);
  c.AddProperty(c.AddClass("TDiscountUsageParameters", nullptr), "UsageMode", "TUsageMode", 0);
  c.AddVariable("QVCHECK", "TQVCheck");
}

void BM_CompileRuleScript100VsLua(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  qv::script::TCompiler compiler;
  DeclareRuleHost(compiler);
  const std::string script = RuleScript(100);
  // Two texts in turn: the compiler answers a text it has just compiled
  // from its cache, and the benchmark measures the compile.
  const std::string texts[2] = {script, script + "\r\n"};
  if (!compiler.Compile(script).Ok()) {
    state.SkipWithError("the rule script does not compile");
    return;
  }
#ifdef QV_HAVE_LUA
  const std::string chunk = RuleChunk(100);
  lua_State* L = luaL_newstate();
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "rules", "t") != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  lua_pop(L, 1);
#endif
  double oursSec = 0, luaSec = 0;
  size_t turn = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    qv::script::TCompileResult r = compiler.Compile(texts[++turn % 2]);
    benchmark::DoNotOptimize(r.Program.get());
    r = {};  // freeing the program is part of a recompile
    auto t1 = Clock::now();
#ifdef QV_HAVE_LUA
    luaL_loadbufferx(L, chunk.data(), chunk.size(), "rules", "t");
    lua_pop(L, 1);
    lua_gc(L, LUA_GCSTEP, 0);
#endif
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    luaSec += std::chrono::duration<double>(t2 - t1).count();
  }
#ifdef QV_HAVE_LUA
  lua_close(L);
  state.counters["lua_us"] = luaSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ours_per_lua"] = oursSec / luaSec;  // goal: <= 4
#endif
  state.counters["ours_us"] = oursSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["script_kB"] = static_cast<double>(script.size()) / 1024;
}
BENCHMARK(BM_CompileRuleScript100VsLua)->Unit(benchmark::kMicrosecond);

}  // namespace script_bench
}  // namespace

// ---- Running scripts, each beside Lua 5.4 doing the same in the same run ----
// Goals: the integer loop and the calls at most three times Lua's time, the
// card-reader string work at most two times.

namespace {
namespace script_bench {

struct TRunCase {
  const char* Name;
  const char* Script;  // a function Work(n: integer): integer
  const char* Chunk;   // the same as a Lua function Work(n)
  const char* Text;    // the string the string case works on ("" for none)
};

const TRunCase kRunCases[] = {
    {"loop",
     "function Work(n: integer): integer;\r\n"
     "var i, s: integer;\r\n"
     "begin\r\n"
     "  s := 0;\r\n"
     "  for i := 1 to n do\r\n"
     "    if i mod 3 = 0 then s := s + i else s := s - 1;\r\n"
     "  Result := s;\r\n"
     "end;\r\nbegin end.",
     "function Work(n)\n"
     "  local s = 0\n"
     "  for i = 1, n do\n"
     "    if i % 3 == 0 then s = (s + i) & 0xFFFFFFFF else s = s - 1 end\n"
     "  end\n"
     "  return s\n"
     "end\n",
     ""},
    {"strings",
     "var Card: string;\r\n"
     "function Work(n: integer): integer;\r\n"
     "var i, k: integer; t: string;\r\n"
     "begin\r\n"
     "  k := 0;\r\n"
     "  for i := 1 to n do\r\n"
     "    if Copy(Card, 1, 2) = 'VI' then\r\n"
     "    begin\r\n"
     "      t := Copy(Card, 3, 8);\r\n"
     "      k := k + Pos(';', Card) + Length(t);\r\n"
     "    end;\r\n"
     "  Result := k;\r\n"
     "end;\r\nbegin end.",
     "function Work(n)\n"
     "  local k = 0\n"
     "  for i = 1, n do\n"
     "    if string.sub(Card, 1, 2) == 'VI' then\n"
     "      local t = string.sub(Card, 3, 10)\n"
     "      k = k + (string.find(Card, ';', 1, true) or 0) + #t\n"
     "    end\n"
     "  end\n"
     "  return k\n"
     "end\n",
     "VI4276123412341234;0412=2512"},
    {"calls",
     "function Add(a, b: integer): integer;\r\n"
     "begin\r\n"
     "  Result := a + b;\r\n"
     "end;\r\n"
     "function Work(n: integer): integer;\r\n"
     "var i, s: integer;\r\n"
     "begin\r\n"
     "  s := 0;\r\n"
     "  for i := 1 to n do s := Add(s, i);\r\n"
     "  Result := s;\r\n"
     "end;\r\nbegin end.",
     "local function Add(a, b) return (a + b) & 0xFFFFFFFF end\n"
     "function Work(n)\n"
     "  local s = 0\n"
     "  for i = 1, n do s = Add(s, i) end\n"
     "  return s\n"
     "end\n",
     ""},
};

void BM_RunVsLua(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const TRunCase& k = kRunCases[state.range(0)];
  state.SetLabel(k.Name);
  const int n = 100000;
  qv::script::TCompiler compiler;
  qv::script::TCompileResult r = compiler.Compile(k.Script);
  if (!r.Ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  qv::script::TExecutor x;
  x.Load(r.Program);
  if (*k.Text) x.SetText(x.GlobalIndex("Card"), k.Text);
  int32_t proc = x.FindProc("Work");
#ifdef QV_HAVE_LUA
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushstring(L, k.Text);
  lua_setglobal(L, "Card");
  if (luaL_dostring(L, k.Chunk) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
#endif
  double oursSec = 0, luaSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::vector<qv::script::TRunParam> params{{qv::script::TParamBase::Integer, n, "", nullptr}};
    if (!x.RunProc(proc, params)) {
      state.SkipWithError(x.Error().Text.c_str());
      break;
    }
    auto t1 = Clock::now();
#ifdef QV_HAVE_LUA
    lua_getglobal(L, "Work");
    lua_pushinteger(L, n);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
#endif
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    luaSec += std::chrono::duration<double>(t2 - t1).count();
  }
#ifdef QV_HAVE_LUA
  lua_close(L);
  state.counters["lua_us"] = luaSec / static_cast<double>(state.iterations()) * 1e6;
  // Goal: <= 3 for the loop and the calls, <= 2 for the strings.
  state.counters["ours_per_lua"] = oursSec / luaSec;
#endif
  state.counters["ours_us"] = oursSec / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_RunVsLua)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The heap a compiled 100-procedure rule script holds, printed.
void BM_CompiledScriptMemory(benchmark::State& state) {
  qv::script::TCompiler compiler;
  DeclareRuleHost(compiler);
  const std::string script = RuleScript(100);
  double kb = 0;
  for (auto _ : state) {
    // The compiler keeps its last program: make that a tiny one first.
    compiler.Compile("begin end.");
    struct mallinfo2 m0 = mallinfo2();
    qv::script::TCompileResult r = compiler.Compile(script);
    struct mallinfo2 m1 = mallinfo2();
    size_t before = m0.uordblks + m0.hblkhd, after = m1.uordblks + m1.hblkhd;
    benchmark::DoNotOptimize(r.Program.get());
    kb = static_cast<double>(after - before) / 1024;
  }
  state.counters["program_kB"] = kb;
}
BENCHMARK(BM_CompiledScriptMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace script_bench
}  // namespace

// ---- A property chain of host objects, beside Lua 5.4 ----
// A.B.C.Count read many times: ours through the compiler-executor with the
// published properties of the reflection layer; Lua through light userdata
// whose __index calls C, which finds the property by name in the same
// reflection layer and reads it with the same getters. Goal: at most two
// times Lua's time (ours_per_lua <= 2).

namespace qv {

class TBenchLeaf : public TPersistent {
  QV_CLASS_INLINE(TBenchLeaf, TPersistent)
 public:
  int32_t FCount = 3;

 private:
  QV_PROPERTIES { QV_FIELD(Count); }
};

class TBenchMid : public TPersistent {
  QV_CLASS_INLINE(TBenchMid, TPersistent)
 public:
  TBenchLeaf Leaf;
  TBenchLeaf* GetC() const { return const_cast<TBenchLeaf*>(&Leaf); }

 private:
  QV_PROPERTIES { QV_PROP_RO(C, GetC); }
};

class TBenchTop : public TPersistent {
  QV_CLASS_INLINE(TBenchTop, TPersistent)
 public:
  TBenchMid Mid;
  TBenchMid* GetB() const { return const_cast<TBenchMid*>(&Mid); }

 private:
  QV_PROPERTIES { QV_PROP_RO(B, GetB); }
};

}  // namespace qv

namespace {
namespace script_bench {

#ifdef QV_HAVE_LUA
// __index of a host object: its published property of that name, an object
// as another light userdata.
int HostIndex(lua_State* L) {
  auto* obj = static_cast<qv::TObject*>(lua_touserdata(L, 1));
  const char* key = lua_tostring(L, 2);
  const qv::TPropInfo* p = obj && key ? obj->ClassType()->FindProp(key) : nullptr;
  if (!p) return luaL_error(L, "no property %s", key ? key : "?");
  if (p->Kind() == qv::tkClass) lua_pushlightuserdata(L, qv::GetObjectProp(obj, p));
  else lua_pushinteger(L, qv::GetOrdProp(obj, p));
  return 1;
}
#endif

void BM_PropertyChainVsLua(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int n = 100000;
  qv::TBenchTop top;
  qv::script::TCompilerExecutor ce;
  ce.AddPlugin(std::make_unique<qv::script::TClassesPlugin>());
  ce.OnCompImport = [](qv::script::TCompilerExecutor&, qv::script::TCompileTimeImporter& ci) {
    qv::script::THostClass* pers = ci.FindClass("TPERSISTENT");
    qv::script::THostClass* leaf = ci.AddClass(pers, qv::TBenchLeaf::ClassInfo());
    ci.RegisterProperty(leaf, "Count", "integer", qv::script::kAccessRead);
    qv::script::THostClass* mid = ci.AddClass(pers, qv::TBenchMid::ClassInfo());
    ci.RegisterProperty(mid, "C", "TBenchLeaf", qv::script::kAccessRead);
    qv::script::THostClass* a = ci.AddClass(pers, qv::TBenchTop::ClassInfo());
    ci.RegisterProperty(a, "B", "TBenchMid", qv::script::kAccessRead);
    ci.AddUsedVariable("A", "TBenchTop");
  };
  ce.OnExecImport = [](qv::script::TCompilerExecutor&, qv::script::TRuntimeImporter& rt) {
    rt.AddClass(qv::TBenchLeaf::ClassInfo());
    rt.AddClass(qv::TBenchMid::ClassInfo());
    rt.AddClass(qv::TBenchTop::ClassInfo());
  };
  ce.OnExecute = [&top](qv::script::TCompilerExecutor& x) {
    qv::script::FindClassesPlugin(x)->SetVariantToClass("A", &top);
  };
  if (!ce.Compile("function Work(n: integer): integer;\r\n"
                  "var i, s: integer;\r\n"
                  "begin\r\n"
                  "  s := 0;\r\n"
                  "  for i := 1 to n do s := s + A.B.C.Count;\r\n"
                  "  Result := s;\r\n"
                  "end;\r\nbegin end.")) {
    state.SkipWithError("the script does not compile");
    return;
  }
  int32_t proc = ce.Exec().FindProc("Work");
#ifdef QV_HAVE_LUA
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushlightuserdata(L, nullptr);
  lua_newtable(L);
  lua_pushcfunction(L, HostIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, static_cast<qv::TObject*>(&top));
  lua_setglobal(L, "A");
  if (luaL_dostring(L,
                    "function Work(n)\n"
                    "  local s = 0\n"
                    "  for i = 1, n do s = s + A.B.C.Count end\n"
                    "  return s\n"
                    "end\n") != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
#endif
  double oursSec = 0, luaSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::vector<qv::script::TRunParam> params{{qv::script::TParamBase::Integer, n, "", nullptr}};
    if (!ce.Exec().RunProc(proc, params)) {
      state.SkipWithError(ce.Exec().Error().Text.c_str());
      break;
    }
    auto t1 = Clock::now();
#ifdef QV_HAVE_LUA
    lua_getglobal(L, "Work");
    lua_pushinteger(L, n);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
#endif
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    luaSec += std::chrono::duration<double>(t2 - t1).count();
  }
#ifdef QV_HAVE_LUA
  lua_close(L);
  state.counters["lua_us"] = luaSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ours_per_lua"] = oursSec / luaSec;  // goal <= 2
#endif
  state.counters["ours_us"] = oursSec / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_PropertyChainVsLua)->Unit(benchmark::kMicrosecond);

}  // namespace script_bench
}  // namespace

// ---- The rule run of a reference-based executor ----
// One rule of an unchanged 100-item script collection run the way the rule
// executors run it (BeginExecutionFor, the parameter object, the item's
// procedure, EndExecution), beside a bare run of the same
// compiled procedure by the engine and beside Lua 5.4 calling a loaded
// function with a table argument, in the same run. Goals: at most 1.5 times
// the bare run (nothing is rebuilt; ours_per_bare <= 1.5) and at most three
// times Lua's call (ours_per_lua <= 3). The collection is held in memory (as
// a collection synchronised from the server is): the cost of a storage's
// data version is the storage's.

namespace qv {

class TBenchUsage : public TPersistent {
  QV_CLASS_INLINE(TBenchUsage, TPersistent)
 public:
  int32_t FAmount = 150;
  int32_t FMode = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Amount);
    QV_FIELD(Mode);
  }
};

// Declares the parameter class.
class TBenchRuleNamespace : public TCommonScriptsNamespace {
  QV_CLASS_INLINE(TBenchRuleNamespace, TCommonScriptsNamespace)
 public:
  void CompileTimeImport(script::TCompileTimeImporter& importer) override {
    script::THostClass* cls = nullptr;
    ImportClassAtCompile(importer, TBenchUsage::ClassInfo(), cls, script::kAccessReadWrite);
  }
  void RuntimeImport(script::TRuntimeImporter& importer) override {
    script::TRuntimeClass* cls = nullptr;
    ImportClassAtRuntime(importer, TBenchUsage::ClassInfo(), cls);
  }
};

class TBenchRuleExecutor : public TReferenceBasedScriptExecutor {
 public:
  uint16_t GetCollectionNumber() override { return 143; }
  void GetProcName(TReferentItem* item, std::string& text) override {
    text = "DiscountUsage" + std::to_string(item->GetIdent());
  }
  void GetProcParams(TReferentItem*, std::string& text) override { text = "(P: TBenchUsage)"; }
  bool AcceptsItem(TReferentItem* item) override { return item != nullptr; }
  void GetItemScript(TReferentItem* item, std::vector<std::string>& lines) override {
    lines.push_back("begin");
    lines.push_back("  if P.Amount > " + std::to_string(item->GetIdent()) + " then P.Mode := 1 else P.Mode := 2;");
    lines.push_back("end;");
  }
};

}  // namespace qv

namespace {
namespace script_bench {

void BM_RuleRunVsBareRunAndLua(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kItems = 100;
  qv::InitRefs();
  qv::InitCatalogueModule();
  qv::SetRefsSyncMode(3);
  qv::CreateReferences("", qv::crfAllowRepeat);
  qv::TReferentCollection* scripts = qv::FindReferenceByNumber(143);
  for (int i = 1; i <= kItems; ++i) scripts->AddNew(5 + i);
  scripts->SetLoaded(true);
  {
    qv::TBenchRuleNamespace ns;
    qv::RegisterScriptNamespace(&ns);
    qv::TBenchRuleExecutor x;
    qv::TBenchUsage usage;
    std::vector<qv::TReferentItem*> items;
    std::vector<int32_t> procs;
    if (x.BeginExecution()) {
      for (qv::TReferentItem* item : x.Items()) {
        int32_t index = -1;
        x.FindProc(x.ProcNameOf(item), index);
        items.push_back(item);
        procs.push_back(index);
      }
      x.EndExecution();
    }
    if (items.size() != size_t(kItems)) {
      state.SkipWithError(("the rule script does not compile: " + x.CompileErrors().Text()).c_str());
    } else {
#ifdef QV_HAVE_LUA
      lua_State* L = luaL_newstate();
      std::string chunk;
      for (int i = 1; i <= kItems; ++i) {
        std::string id = std::to_string(5 + i);
        chunk += "function DiscountUsage" + id + "(p) if p.Amount > " + id +
                 " then p.Mode = 1 else p.Mode = 2 end end\n";
      }
      luaL_dostring(L, chunk.c_str());
      lua_newtable(L);
      lua_pushinteger(L, usage.FAmount);
      lua_setfield(L, -2, "Amount");
      int table = luaL_ref(L, LUA_REGISTRYINDEX);
      std::vector<std::string> luaNames;
      for (int i = 1; i <= kItems; ++i) luaNames.push_back("DiscountUsage" + std::to_string(5 + i));
#endif
      constexpr int kRuns = 1000;
      double oursSec = 0, bareSec = 0, luaSec = 0;
      qv::script::TExecutor& engine = x.Engine().Exec();
      // The three sides in turn: each starts a round as often as the others.
      int first = 0;
      for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
          const int side = (first + k) % 3;
          auto t0 = Clock::now();
          if (side == 0) {
            for (int i = 0; i < kRuns; ++i) {
              qv::TReferentItem* item = items[size_t(i % kItems)];
              if (!x.BeginExecutionFor(item)) break;
              x.AddParams({static_cast<qv::TObject*>(&usage)});
              benchmark::DoNotOptimize(x.RunItemProc(item));
              benchmark::DoNotOptimize(usage.FMode);
              x.EndExecution();
            }
          } else if (side == 1) {
            for (int i = 0; i < kRuns; ++i) {
              std::vector<qv::script::TRunParam> params{{qv::script::TParamBase::Object, 0, "", &usage}};
              benchmark::DoNotOptimize(engine.RunProc(procs[size_t(i % kItems)], params));
              benchmark::DoNotOptimize(usage.FMode);
            }
          } else {
#ifdef QV_HAVE_LUA
            for (int i = 0; i < kRuns; ++i) {
              lua_getglobal(L, luaNames[size_t(i % kItems)].c_str());
              lua_rawgeti(L, LUA_REGISTRYINDEX, table);
              lua_call(L, 1, 0);
            }
#endif
          }
          const double t = std::chrono::duration<double>(Clock::now() - t0).count();
          (side == 0 ? oursSec : side == 1 ? bareSec : luaSec) += t;
        }
        first = (first + 1) % 3;
      }
      const double runs = static_cast<double>(state.iterations()) * kRuns;
      state.counters["ours_ns"] = oursSec / runs * 1e9;
      state.counters["bare_ns"] = bareSec / runs * 1e9;
      state.counters["ours_per_bare"] = oursSec / bareSec;  // goal <= 1.5
#ifdef QV_HAVE_LUA
      lua_close(L);
      state.counters["lua_ns"] = luaSec / runs * 1e9;
      state.counters["ours_per_lua"] = oursSec / luaSec;  // goal <= 3
#endif
    }
  }
  qv::FreeCatalogue();
  qv::DoneCatalogueModule();
  qv::DoneRefs();
}
BENCHMARK(BM_RuleRunVsBareRunAndLua)->Unit(benchmark::kMillisecond);

}  // namespace script_bench
}  // namespace

// HttpGet of a small local page against a bare libcurl GET of the same
// server, in turn within every iteration. Goal: HttpGet takes at most 1.3
// times the bare transfer (ours_per_curl <= 1.3); both open a connection per
// request.
namespace {
namespace script_bench {

// Answers every connection's request with the same small page and closes it.
class TPageServer {
 public:
  TPageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const std::string page = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 512\r\n\r\n" + std::string(512, 'x');
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
        std::string head;
        char buf[2048];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, size_t(n));
        }
        qv::bench::WriteAll(c, page.data(), page.size());
      }
    });
  }
  ~TPageServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_HttpGetVsCurl(benchmark::State& state) {
  TPageServer server;
  std::string url = server.Url();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto sink = [](char*, size_t size, size_t count, void*) -> size_t { return size * count; };
  using Clock = std::chrono::steady_clock;
  double oursSec = 0, curlSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string text;
    int32_t rc = qv::HttpGet(url, text);
    benchmark::DoNotOptimize(rc);
    auto t1 = Clock::now();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, static_cast<size_t (*)(char*, size_t, size_t, void*)>(sink));
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    auto t2 = Clock::now();
    oursSec += std::chrono::duration<double>(t1 - t0).count();
    curlSec += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ours_us"] = oursSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["curl_us"] = curlSec / static_cast<double>(state.iterations()) * 1e6;
  state.counters["ours_per_curl"] = oursSec / curlSec;  // goal: <= 1.3
}
BENCHMARK(BM_HttpGetVsCurl)->Unit(benchmark::kMicrosecond);

}  // namespace script_bench
}  // namespace
