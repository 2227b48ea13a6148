// libFuzzer target of the reference event readers: other stations send
// these events, so any input must end in a read or a refused event, never a
// crash, a leak or an allocation larger than the input allows. An input is
// read twice: as an event record, and as the event data of a whole kernel
// block that ReadEvent takes apart (the signature, the collection's name, the
// record), with a registered collection "CODES" for it to find; an input
// whose first byte is odd is also taken as a whole block, header included.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_refevent && build-fuzz/tests/fuzz/fuzz_refevent -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/object/streams.h"
#include "kernel/kestrix.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "sync/refsync/refevents.h"

namespace {

// The record: read, written again, read back to the same record.
void CheckRecord(const std::string& bytes) {
  qv::TStringStream in(bytes);
  qv::TRefEventUserInfo e;
  if (!e.ReadFromStream(in)) return;
  // A record that was read holds no more than the input carried.
  if (e.Payload.size() > bytes.size()) std::abort();
  // A child ident is written whenever a payload follows it, zero or not.
  bool childEvent = e.EventType == qv::seItemChildAdded || e.EventType == qv::seItemChildDeleted ||
                    e.EventType == qv::sePriorityOrderChanged;
  qv::TStringStream out("");
  e.WriteToStream(out);
  out.SetPosition(0);
  qv::TRefEventUserInfo again;
  if (!again.ReadFromStream(out)) std::abort();
  if (again.Source != e.Source || again.EventType != e.EventType || again.DataVersion != e.DataVersion ||
      again.Ident != e.Ident || again.Payload != e.Payload || (childEvent && again.ChildIdent != e.ChildIdent))
    std::abort();
}

// The collection events are read for.
void StartRegistry() {
  static const bool started = [] {
    qv::StartBaseReferenceManager(false, "");
    auto* c = new qv::TReferentCollection();
    c->SetName("CODES");
    c->SetSynchronizer(std::make_unique<qv::TRefSynchronizer>(c));
    c->SetLoaded(true);
    return true;
  }();
  (void)started;
}

void CheckBlock(const std::string& block) {
  try {
    std::unique_ptr<qv::TRefEventUserInfo> e =
        qv::ReadEvent(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    if (!e || e->CollectionName != "CODES" || e->Payload.size() > block.size()) std::abort();
  } catch (const std::exception&) {
    // refused
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartRegistry();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckRecord(bytes);
  // The input as event data under a sound header.
  std::string block(qv::kestrix::kEventHeaderSize, '\0');
  block += bytes;
  const auto total = static_cast<uint32_t>(block.size());
  std::memcpy(block.data(), &total, 4);
  CheckBlock(block);
  // The input as a whole block.
  if (size > 0 && (data[0] & 1)) CheckBlock(bytes);
  return 0;
}
