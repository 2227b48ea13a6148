// "GetRefData" of 20,000 menu items, loaded from the bench's reference
// database (catalogue_benchdb.cpp), against its anchor: the same "Item"
// elements with the same attributes built with pugixml straight from the
// items' values in the same run. Reports
//   ref_ms, anchor_ms   milliseconds per answer
//   ratio               ref_ms / anchor_ms (the goal: at most 3)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <pugixml.hpp>

#include "catalogue/catdecl.h"
#include "catalogue/menuitems.h"
#include "catalogue/qv7load.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"
#include "remote/xmlapi/refcmds.h"

namespace qv::catbench {

const std::string& BenchDatabase(int menuItems, int prices);
void OpenBenchDatabase(const std::string& file);
void CloseBenchDatabase();
void StartSQLRefs();
void StopSQLRefs();

namespace {

constexpr int kRefXmlItems = 20000;

void BM_GetRefDataVsPugixml(benchmark::State& state) {
  InitRefs();
  StartSQLRefs();
  InitCatalogueModule();
  // The catalogue benchmark's database (its menu and prices), of which the
  // first 20,000 menu items are written.
  OpenBenchDatabase(BenchDatabase(50000, 200000));
  SetRefsSyncMode(3);
  CreateReferences("", crfAllowRepeat);
  LoadCollectionByName("MENUITEMS");
  TReferentCollection* menu = FindReferenceByNumber(10);
  menu->XMLExport = true;
  pugi::xml_document request;
  pugi::xml_node command = request.append_child("QV7Command");
  command.append_attribute("RefName") = "MENUITEMS";
  command.append_attribute("PropMask") = "{Name,Code,ShortName,PortionWeight}";
  command.append_attribute("ItemCount") = kRefXmlItems;
  double refTime = 0, anchorTime = 0;
  size_t written = 0;
  for (auto _ : state) {
    pugi::xml_document answer;
    auto t0 = std::chrono::steady_clock::now();
    GetRefData(command, answer.append_child("CommandResult"));
    auto t1 = std::chrono::steady_clock::now();
    pugi::xml_document anchor;
    pugi::xml_node items = anchor.append_child("CommandResult").append_child("QV7Reference").append_child("Items");
    const int32_t count = std::min<int32_t>(menu->Count(), kRefXmlItems);
    for (int32_t i = 0; i < count; ++i) {
      auto* m = static_cast<TQV7MenuItem*>(menu->ItemAt(i));
      pugi::xml_node item = items.append_child("Item");
      item.append_attribute("Ident") = m->GetIdent();
      item.append_attribute("Name") = m->Name().c_str();
      item.append_attribute("Code") = m->GetCode();
      item.append_attribute("ShortName") = m->GetShortName().c_str();
      item.append_attribute("PortionWeight") = static_cast<long long>(m->GetPortionWeight());
    }
    auto t2 = std::chrono::steady_clock::now();
    refTime += std::chrono::duration<double>(t1 - t0).count();
    anchorTime += std::chrono::duration<double>(t2 - t1).count();
    written = 0;
    for (pugi::xml_node n : answer.child("CommandResult").child("QV7Reference").child("Items").children()) {
      (void)n;
      ++written;
    }
    benchmark::DoNotOptimize(anchor);
  }
  if (written != size_t(kRefXmlItems)) state.SkipWithError("wrong item count");
  const double n = double(state.iterations());
  state.counters["ref_ms"] = refTime / n * 1000;
  state.counters["anchor_ms"] = anchorTime / n * 1000;
  state.counters["ratio"] = refTime / anchorTime;
  state.SetItemsProcessed(state.iterations() * kRefXmlItems);
  FreeCatalogue();
  CloseBenchDatabase();
  DoneCatalogueModule();
  StopSQLRefs();
  DoneRefs();
}
BENCHMARK(BM_GetRefDataVsPugixml)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qv::catbench
