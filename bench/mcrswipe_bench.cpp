// A card swipe through the 20 card-reader algorithms of an input type
// (prefixes, masks and script algorithms mixed) after the type's first
// compile, beside Lua 5.4 doing the same tests on the same text in the same
// run: both sides are timed in turn within every iteration and the ratio
// printed. Goal: a swipe takes at most three times Lua's (ours_per_lua <= 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/errors/coded.h"
#include "catalogue/catdecl.h"
#include "catalogue/qv7load.h"
#include "catalogue/salerefs.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"
#include "shell/mcrhost.h"

#ifdef QV_HAVE_LUA
#include <lua.hpp>
#endif

namespace {
namespace mcrswipe_bench {

// One algorithm: its kind (2 prefix, 4 mask, 0 script), its text (the
// prefix, the mask or the script's body) and the same test as a Lua
// function body of the input s that answers the parameter or nil (a mask
// as the Lua pattern a Lua programmer writes for it).
struct TSwipeAlgorithm {
  int Kind;
  const char* Text;
  const char* Lua;
};


const TSwipeAlgorithm kAlgorithms[] = {
    {2, ";", "if s:sub(1, 1) == ';' then return s:sub(2) end"},
    {4, "?iiiiiiiiiiiiiiii=*", "return s:match('^.(%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d)=')"},
    {0, "begin Result := Copy(Parameter,1,1) = ';'; if Result then Parameter := Copy(Parameter,2,16); end;",
     "if s:sub(1, 1) == ';' then return s:sub(2, 17) end"},
    {2, ";4111", "if s:sub(1, 5) == ';4111' then return s:sub(6) end"},
    {4, "?4111aaaaaaaaaaaa*", "return s:match('^.4111(............)')"},
    {0, "begin Result := Pos('=', Parameter) = 18; if Result then Parameter := Copy(Parameter,19,4); end;",
     "if s:find('=', 1, true) == 18 then return s:sub(19, 22) end"},
    {2, ";5500", "if s:sub(1, 5) == ';5500' then return s:sub(6) end"},
    {4, "?5500iiii*", "return s:match('^.5500(%d%d%d%d)')"},
    {0, "begin Result := Length(Parameter) > 40; end;", "if #s > 40 then return s end"},
    {2, "%B", "if s:sub(1, 2) == '%B' then return s:sub(3) end"},
    {4, "?iiiiiiiiiiiiiiii=jjjj*", "local a, b = s:match('^.(%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d)=(%d%d%d%d)') if a then return a .. ';' .. b end"},
    {0, "begin Result := Copy(Parameter,1,2) = '%B'; if Result then Parameter := Copy(Parameter,3,16); end;",
     "if s:sub(1, 2) == '%B' then return s:sub(3, 18) end"},
    {2, ";6011", "if s:sub(1, 5) == ';6011' then return s:sub(6) end"},
    {4, "?4111????????????" "=iiii*", "return s:match('^.4111............=(%d%d%d%d)')"},
    {0,
     "begin Result := (Copy(Parameter,2,4) = '4111') and (Length(Parameter) >= 17);"
     " if Result then Parameter := Copy(Parameter,14,4); end;",
     "if s:sub(2, 5) == '4111' and #s >= 17 then return s:sub(14, 17) end"},
    {2, ";41112222", "if s:sub(1, 9) == ';41112222' then return s:sub(10) end"},
    {4, "E1234iii", "return s:match('^E1234(%d%d%d)$')"},
    {0,
     "begin Result := Copy(Parameter,Length(Parameter),1) = '?';"
     " if Result then Parameter := Copy(Parameter,1,Length(Parameter)-1); end;",
     "if s:sub(-1) == '?' then return s:sub(1, -2) end"},
    {2, "E", "if s:sub(1, 1) == 'E' then return s:sub(2) end"},
    {4, "+iii-aa", "local n, t = s:match('^%+(%d%d%d)%-(..)$') if n then return t .. ';' .. n end"},
};
constexpr int kCount = static_cast<int>(sizeof kAlgorithms / sizeof kAlgorithms[0]);
static_assert(kCount == 20);

constexpr const char* kSwipe = ";4111222233334711=25121010000?";
constexpr uint16_t kSignal = 33025;

void BM_SwipeThrough20AlgorithmsVsLua(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  qv::InitRefs();
  qv::InitCatalogueModule();
  qv::SetRefsSyncMode(3);
  qv::CreateReferences("", qv::crfAllowRepeat);
  {
    qv::TReferentCollection* types = qv::FindReferenceByNumber(99);
    auto* type = static_cast<qv::TInpDevType*>(types->AddNew(1));
    type->FDeviceSignal = kSignal;
    types->SetLoaded(true);
    qv::TReferentCollection* algorithms = qv::FindReferenceByNumber(98);
    for (int i = 0; i < kCount; ++i) {
      auto* a = static_cast<qv::TMcrAlgorithm*>(algorithms->AddNew(10 + i));
      const TSwipeAlgorithm& k = kAlgorithms[i];
      a->SetCode(100 + i);
      a->SetStatus(qv::rsActive);
      a->SetAlgType(static_cast<qv::TMcrType>(k.Kind));
      if (k.Kind == 2) a->SetPrefix(k.Text);
      if (k.Kind == 4) a->SetMCRMask(k.Text);
      if (k.Kind == 0) a->GetMcrScrpt()->Add(k.Text);
      a->GetMcrDevTypes()->SetBit(1, true);
    }
    algorithms->SetLoaded(true);

    // The card readers' log area (40) is off, as on a station that does
    // not list it in its debug messages.
    qv::IgnoreError(40);
    qv::TMcrScriptHost host;
    qv::TMCRParseResult result(kSwipe, 1, kSignal);
    host.ProcessMcrInput(kSignal, 1, kSwipe, result);  // the first compile
    std::vector<std::string> ours;
    for (int i = 0; i < result.Count(); ++i) ours.push_back(result.Get(i));
#ifdef QV_HAVE_LUA
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string chunk = "local algorithms = {\n";
    for (int i = 0; i < kCount; ++i)
      chunk += "  {" + std::to_string(10 + i) + ", function(s) " + kAlgorithms[i].Lua + " end},\n";
    chunk += "}\nfunction Swipe(s)\n  local results = {}\n"
             "  for _, a in ipairs(algorithms) do\n"
             "    local p = a[2](s)\n"
             "    if p then results[#results + 1] = string.format('%d/%s', a[1], p) end\n"
             "  end\n  return results\nend\n";
    if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_close(L);
      return;
    }
    std::vector<std::string> theirs;
    lua_getglobal(L, "Swipe");
    lua_pushstring(L, kSwipe);
    lua_call(L, 1, 1);
    for (lua_Integer i = 1, n = luaL_len(L, -1); i <= n; ++i) {
      lua_rawgeti(L, -1, i);
      theirs.push_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Script algorithms add their lines after the others: the same lines.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs) {
      std::string both = "the two sides disagree:";
      for (const std::string& s : ours) both += " " + s;
      both += " |";
      for (const std::string& s : theirs) both += " " + s;
      state.SkipWithError(both.c_str());
      lua_close(L);
      return;
    }
#endif
    if (ours.size() < 10) {
      state.SkipWithError(("too few algorithms take the swipe: " + std::to_string(ours.size())).c_str());
    } else {
      constexpr int kSwipes = 200;
      double oursSec = 0, luaSec = 0;
      for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kSwipes; ++i) {
          host.ProcessMcrInput(kSignal, 1, kSwipe, result);
          benchmark::DoNotOptimize(result.Count());
        }
        auto t1 = Clock::now();
#ifdef QV_HAVE_LUA
        for (int i = 0; i < kSwipes; ++i) {
          lua_getglobal(L, "Swipe");
          lua_pushstring(L, kSwipe);
          lua_call(L, 1, 1);
          benchmark::DoNotOptimize(luaL_len(L, -1));
          lua_pop(L, 1);
        }
#endif
        auto t2 = Clock::now();
        oursSec += std::chrono::duration<double>(t1 - t0).count();
        luaSec += std::chrono::duration<double>(t2 - t1).count();
      }
      const double swipes = static_cast<double>(state.iterations()) * kSwipes;
      state.counters["accepted"] = static_cast<double>(ours.size());
      state.counters["ours_us"] = oursSec / swipes * 1e6;
#ifdef QV_HAVE_LUA
      state.counters["lua_us"] = luaSec / swipes * 1e6;
      state.counters["ours_per_lua"] = oursSec / luaSec;  // goal <= 3
#endif
    }
#ifdef QV_HAVE_LUA
    lua_close(L);
#endif
  }
  qv::ClearErrorSpecials(40);
  qv::FreeCatalogue();
  qv::DoneCatalogueModule();
  qv::DoneRefs();
}
BENCHMARK(BM_SwipeThrough20AlgorithmsVsLua)->Unit(benchmark::kMicrosecond);

}  // namespace mcrswipe_bench
}  // namespace
