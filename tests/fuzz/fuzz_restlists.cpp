// libFuzzer target of the cash server's rest events: the payload of a dish
// rests, batch rest or modifier stop-list event, merged into the lists the
// order rules read. The first byte picks the event; the rest is the payload,
// either as it stands or written over a valid list of that kind (pairs of
// offset and byte), which the fuzzer could hardly build on its own. Any
// payload must end merged or refused, never a crash, a leak or a hang, and
// the lists stay readable after it.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_restlists && build-fuzz/tests/fuzz/fuzz_restlists -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/init/baseinit.h"
#include "base/netstream/comprw.h"
#include "calc/rules/dishrests.h"
#include "catalogue/qv7load.h"
#include "orders/modelinit.h"
#include "refs/init/refsinit.h"

namespace {

// Valid payloads of each kind: two items, one of them deleted.
struct TTemplates {
  std::string Rests, Batch, Stops;
};

const TTemplates& Templates() {
  static const TTemplates t = [] {
    qv::InitBase("fuzz_restlists");
    qv::InitRefs();
    qv::InitCatalogueModule();
    qv::InitOrderModelRefs();
    qv::InitDishRestsModule({});
    TTemplates out;
    qv::TDishRests rests;
    auto* rest = static_cast<qv::TDishRest*>(rests.Add(new qv::TDishRest(1)));
    rest->RestType = qv::drtQntRest;
    rest->Quantity = qv::TQuantity{2000};
    static_cast<qv::TDishRest*>(rests.Add(new qv::TDishRest(2)))->ForceState(qv::disDeleted, false);
    out.Rests = qv::ObjectToNetString(&rests);
    qv::TBatchAccountingRest batch;
    batch.SetUNI(7);
    batch.SetGTIN("04600000000001");
    out.Batch = qv::ObjectToNetString(&batch);
    qv::TModifiersStopList stops;
    stops.Add(new qv::TModifierStopListItem(1));
    static_cast<qv::TCheckItem*>(stops.Add(new qv::TModifierStopListItem(2)))->ForceState(qv::disDeleted, false);
    out.Stops = qv::ObjectToNetString(&stops);
    return out;
  }();
  return t;
}

std::string Spliced(std::string out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 2 < size; i += 3) {
    const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % (out.size() + 1);
    if (at == out.size()) out.push_back(char(data[i + 2]));
    else out[at] = char(data[i + 2]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TTemplates& t = Templates();
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  const bool splice = data[0] & 4;
  ++data;
  --size;
  const std::string& base = kind == 0 ? t.Rests : kind == 1 ? t.Batch : t.Stops;
  const std::string payload =
      splice ? Spliced(base, data, size) : std::string(reinterpret_cast<const char*>(data), size);
  switch (kind) {
    case 0: qv::MergeDishRests(payload); break;
    case 1: qv::MergeBatchRest(payload); break;
    default: qv::MergeStopList(payload); break;
  }
  // What was merged is read as the rules read it.
  qv::IsInStopList(1);
  qv::TBatchAccountingRestList batches;
  qv::CopyBatchRests(batches);
  // The lists must not grow without bound over a run.
  if (qv::DishRestCount() > 1000 || qv::StopListCount() > 1000 || qv::BatchRestCount() > 1000) {
    qv::DoneDishRestsModule();
    qv::InitDishRestsModule({});
  }
  return 0;
}
