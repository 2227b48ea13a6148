// "GetRefData" of 20,000 menu items as a client asks for it: posted over
// HTTPS to the program running as app/ starts it (bench/ourprogram.h), its
// station database a copy of the bench's reference database
// (catalogue_benchdb.cpp: 50,000 menu items, 200,000 prices) with the menu's
// export flag on; the program checks the Basic credentials, runs the command
// through the XML executor in its task thread and times it in its metrics.
// Its anchor, in the same run and in turn with it (after one untimed round
// of each): the same document (the result's root, the command's result, the
// "Item" elements with the same attributes) built with pugixml straight from
// the items' values, loaded in this process from the same database, and
// written to text.
// Reports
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
#include "ourprogram.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"

namespace qv::catbench {

const std::string& BenchDatabase(int menuItems, int prices);
void OpenBenchDatabase(const std::string& file);
void CloseBenchDatabase();
void StartSQLRefs();
void StopSQLRefs();

namespace {
namespace refxml_bench {

constexpr int kRefXmlItems = 20000;

using TClock = std::chrono::steady_clock;

struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// The anchor: the answer's document built from the items and written.
std::string AnchorAnswer(TReferentCollection* menu) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("QV7QueryResult");
  root.append_attribute("Status") = "Ok";
  pugi::xml_node result = root.append_child("CommandResult");
  result.append_attribute("CMD") = "GetRefData";
  result.append_attribute("Status") = "Ok";
  pugi::xml_node reference = result.append_child("QV7Reference");
  pugi::xml_node items = reference.append_child("Items");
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
  TStringWriter out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(out.Text);
}

size_t CountItems(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("<Item "); at != std::string::npos; at = text.find("<Item ", at + 1)) ++n;
  return n;
}

void BM_GetRefDataVsPugixml(benchmark::State& state) {
  // The catalogue benchmark's database (its menu and prices), of which the
  // first 20,000 menu items are written.
  const std::string& database = BenchDatabase(50000, 200000);
  // The XML API shows a collection only with its export flag.
  bench::TOurProgram ours(database,
                          "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) "
                          "VALUES (10, 'Menu items', 'MENUITEMS', 1, '', 1, 0);\n");
  if (!ours.Ok) {
    state.SkipWithError("the program did not start");
    return;
  }
  InitRefs();
  StartSQLRefs();
  InitCatalogueModule();
  OpenBenchDatabase(database);
  SetRefsSyncMode(3);
  CreateReferences("", crfAllowRepeat);
  LoadCollectionByName("MENUITEMS");
  TReferentCollection* menu = FindReferenceByNumber(10);
  {
    const std::string post = bench::TOurProgram::XmlApiPost(
        "<QV7Query><QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" "
        "PropMask=\"{Name,Code,ShortName,PortionWeight}\" ItemCount=\"" +
        std::to_string(kRefXmlItems) + "\"/></QV7Query>");
    bench::TConn conn(ours.Port, post, true);
    double refTime = 0, anchorTime = 0;
    size_t written = 0, bytes = 0, anchorBytes = 0;
    int turn = 0;
    const auto ourSide = [&] {
      const auto t0 = TClock::now();
      const std::string answer = conn.Once();
      refTime += std::chrono::duration<double>(TClock::now() - t0).count();
      written = CountItems(answer);
      bytes = answer.size();
    };
    const auto anchorSide = [&] {
      const auto t0 = TClock::now();
      const std::string text = AnchorAnswer(menu);
      anchorTime += std::chrono::duration<double>(TClock::now() - t0).count();
      anchorBytes = text.size();
    };
    // The first answers of a process are no measure of either side: the
    // server's threads take their heaps' pages, pugixml's and the client's
    // buffers are new. One round of each goes untimed.
    ourSide();
    anchorSide();
    refTime = anchorTime = 0;
    if (written != size_t(kRefXmlItems)) state.SkipWithError("wrong item count");
    for (auto _ : state) {
      if (turn++ % 2 == 0) {
        ourSide();
        anchorSide();
      } else {
        anchorSide();
        ourSide();
      }
      if (written != size_t(kRefXmlItems)) {
        state.SkipWithError("wrong item count");
        break;
      }
    }
    const double n = double(state.iterations());
    state.counters["ref_ms"] = refTime / n * 1000;
    state.counters["anchor_ms"] = anchorTime / n * 1000;
    state.counters["ratio"] = refTime / anchorTime;
    state.counters["bytes"] = double(bytes);
    state.counters["anchor_bytes"] = double(anchorBytes);
    state.SetItemsProcessed(state.iterations() * kRefXmlItems);
  }
  FreeCatalogue();
  CloseBenchDatabase();
  DoneCatalogueModule();
  StopSQLRefs();
  DoneRefs();
}
// A round takes some 20 to 40 ms: enough of them for a run of about a second.
BENCHMARK(BM_GetRefDataVsPugixml)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace refxml_bench
}  // namespace
}  // namespace qv::catbench
