// libFuzzer target of memo texts, which come from stored layouts: any text
// must expand, print and aggregate without a crash, a leak or a hang.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_memo && build-fuzz/tests/fuzz/fuzz_memo -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "printdoc/memo/pdmemo.h"
#include "printdoc/output/outbuf.h"

using namespace qv::printdoc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TPDReport report;
  TPDDataSource source;
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Lines");
  ds->FieldDefs()->Add(vtString, "Name");
  ds->FieldDefs()->Add(vtFrac, "Price");
  ds->FieldDefs()->Add(vtInteger, "Qty");
  ds->FieldDefs()->Add(vtDateTime, "At");
  ds->SetRawRecCount(3);
  for (int i = 0; i < 3; ++i) {
    ds->SetValue(i, 0, VarType::Str(i == 1 ? "x" : "y"));
    ds->SetValue(i, 1, VarType::Frac(int64_t(i) * 1500000 - 1));
    ds->SetValue(i, 2, VarType::Integer(i == 2 ? INT64_MAX : i));
    VarType at;
    at.SetDateTimeMs(int64_t(i) * 86400000 * 40000);
    ds->SetValue(i, 3, at);
  }
  ds->Open();
  TPDDataSet* lines = source.AddDataSet(std::move(ds));
  report.SetDataSource(&source);
  auto* doc = new TPDDocument(&report);
  auto* band = new TPDBand(doc);
  band->SetHeight(6);
  band->SetDataSetName("Lines");
  band->FGroupFields = data[0] & 1 ? "Name" : "";
  band->LinkNames = data[0] & 2 ? "Name" : "";
  band->LinkValues = "x";
  auto* memo = new TPDMemo(band);
  memo->SetTop(1 + data[1] % 4);
  memo->SetWidth(1 + data[1] % 40);
  memo->SetHeight(1);
  memo->FWordWrap = data[0] & 4;
  memo->FAlignment = TPDAlignment((data[0] >> 3) % 3);
  memo->FHideZeros = data[0] & 32;
  memo->FAltLang = data[0] & 64;
  memo->Content()->SetText(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  report.RunningBand = band;
  report.CurrentDataSet = lines;
  try {
    RegisterBandAggregates(*band);
    for (int stage = 0; stage < 3; ++stage) ComputeAggregates(*band, stage);
    report.SetStage(stShowing);
    report.Printer()->BeginOutput();
    band->FirstMemo = true;
    PrintMemo(*memo);
    (void)MemoText(*memo);
  } catch (const qv::Exception&) {
    // Only the memo's script may raise (no interpreter here); expressions never do.
    if (memo->Script()->Count() == 0) __builtin_trap();
  }
  return 0;
}
