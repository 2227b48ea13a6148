#pragma once
// The collection classes as the net stream sees them: recognising sorted
// collections, identified items and platform collections among objects.
#include <array>
#include <atomic>
#include <string>
#include <typeinfo>

#include "base/object/classes.h"

namespace qv {

class TSortCollection;
class TIdentItem;
class TCollection;

// Answers about classes or types, which never change, remembered for the
// last few keys (per process, racy slots of whole pointers; a lost store
// costs only asking again). Keys are class or type objects, which live as
// long as the process.
template <class K>
class TPointerMemo {
 public:
  // Whether cls inherits from base (K a class).
  bool Inherits(K cls, K base) {
    const int known = Known(cls);
    if (known >= 0) return known != 0;
    const bool r = cls->InheritsFrom(base);
    Remember(cls, r);
    return r;
  }
  // A remembered answer: 1 yes, 0 no, -1 not known.
  int Known(K key) const {
    for (const auto& e : Yes)
      if (e.load(std::memory_order_relaxed) == key) return 1;
    for (const auto& e : No)
      if (e.load(std::memory_order_relaxed) == key) return 0;
    return -1;
  }
  void Remember(K key, bool answer) {
    auto& slots = answer ? Yes : No;
    auto& next = answer ? NextYes : NextNo;
    slots[next.fetch_add(1, std::memory_order_relaxed) % slots.size()].store(key, std::memory_order_relaxed);
  }

 private:
  std::array<std::atomic<K>, 4> Yes{};
  std::array<std::atomic<K>, 4> No{};
  std::atomic<unsigned> NextYes{0}, NextNo{0};
};
using TClassMemo = TPointerMemo<TClass>;

TSortCollection* AsSortCollection(TObject* obj);
TIdentItem* AsIdentItem(TObject* obj);
TCollection* AsPlatformCollection(TObject* obj);
bool ItemCanBeTransfered(TIdentItem* item);
bool IsIdentItemClass(TClass cls);
// Whether objects of cls are persistent (remembered per class).
bool IsPersistentClass(TClass cls);
int32_t IdentOf(TIdentItem* item);
// The transfer filter every writer installs first: a writer whose chain is
// this filter alone asks the items directly.
const void* NetTransferFilterIdentity();
// The message of the exception being handled (call inside a catch block).
std::string CurrentExceptionMessage();
// True when obj's class is known to define no properties of its own: its
// DefineProperties is TPersistent's (told where the compiler can tell it).
bool DefinesNothing(TPersistent* obj);
// True when item runs no code of its own while the net writer writes it:
// its CanBeTransfered is TIdentItem's, its GetIdent TIntegerID's (so the
// item is a TIntegerID) and it defines nothing (told where the compiler can
// tell it; false elsewhere).
bool ItemRunsNoCode(TIdentItem* item);
// Both answers for item's C++ type: whether it defines properties of its own
// (not DefinesNothing) and whether it runs no code of its own. The types found
// to run none are remembered for the process (a few, racy slots of whole
// pointers; type objects live as long as the process).
struct TItemTypeCode {
  bool Defines;
  bool NoCode;
};
TItemTypeCode ItemTypeCode(TIdentItem* item, const std::type_info& type);
// NetReaderMayCreate for a class known to be the registered one of its name.
bool NetReaderMayCreateRegistered(TClass cls);

}  // namespace qv
