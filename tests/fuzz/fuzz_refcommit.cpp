// libFuzzer target of the "RefCommit" stream reader: stations send their
// action lists in it, so any input must end in a list of actions or a clean
// refusal that leaves the list empty, never a crash, a leak or an item that
// is not an action.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_refcommit && build-fuzz/tests/fuzz/fuzz_refcommit -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "refs/model/refactions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qv::TActionCollection actions;
  try {
    qv::ReadRefCommitStream(bytes, actions);
  } catch (const std::exception&) {
    if (actions.Count() != 0) std::abort();
    return 0;
  }
  if (actions.ItemClass() == nullptr || !actions.ItemClass()->InheritsFrom(qv::TActionItem::ClassInfo())) std::abort();
  for (int32_t i = 0; i < actions.Count(); ++i)
    if (actions.GetAction(i) == nullptr) std::abort();
  // What was read is written and read back to a list of the same actions.
  std::string again = qv::WriteRefCommitStream(actions);
  qv::TActionCollection copy;
  qv::ReadRefCommitStream(again, copy);
  if (copy.Count() != actions.Count()) std::abort();
  for (int32_t i = 0; i < copy.Count(); ++i) {
    const qv::TActionItem* a = actions.GetAction(i);
    const qv::TActionItem* b = copy.GetAction(i);
    if (a->GetIdent() != b->GetIdent()) std::abort();
  }
  return 0;
}
