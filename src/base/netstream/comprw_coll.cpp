#include "base/netstream/comprw_coll.h"

#include <exception>

#include "base/collections/sortcoll.h"

namespace qv {

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {  // catch-all: inspects
    return "Unknown exception";
  }
}

// By the class objects (a walk up the parents, remembered for a few classes)
// rather than dynamic_cast, which compares type names: the stream asks for
// every object value.
namespace {
TClassMemo gSortCollections, gIdentItems, gPersistents;
}  // namespace

TSortCollection* AsSortCollection(TObject* obj) {
  return obj && gSortCollections.Inherits(obj->ClassType(), TSortCollection::ClassInfo())
             ? static_cast<TSortCollection*>(obj)
             : nullptr;
}
TIdentItem* AsIdentItem(TObject* obj) {
  return obj && gIdentItems.Inherits(obj->ClassType(), TIdentItem::ClassInfo()) ? static_cast<TIdentItem*>(obj)
                                                                                 : nullptr;
}
TCollection* AsPlatformCollection(TObject* obj) {
  return obj && obj->InheritsFrom(TCollection::ClassInfo()) ? static_cast<TCollection*>(obj) : nullptr;
}
bool IsPersistentClass(TClass cls) { return gPersistents.Inherits(cls, TPersistent::ClassInfo()); }
bool ItemCanBeTransfered(TIdentItem* item) { return item && item->CanBeTransfered(nullptr, nullptr); }
bool IsIdentItemClass(TClass cls) { return cls && cls->InheritsFrom(TIdentItem::ClassInfo()); }
int32_t IdentOf(TIdentItem* item) { return item ? item->GetIdent() : 0; }

#if defined(__GNUC__) && !defined(__clang__)
namespace {
// GCC converts a member function pointer bound to an object into the plain
// function a virtual call on that object reaches: an item class whose
// DefineProperties is TPersistent's own defines nothing, and its items need
// not leave the run of values for it.
struct TDefineProbe : TPersistent {
  using TFn = void (*)(TPersistent*, TFiler&);
  static TFn Target(TPersistent* obj) {
    void (TPersistent::*pmf)(TFiler&) = &TDefineProbe::DefineProperties;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    return reinterpret_cast<TFn>(obj->*pmf);
#pragma GCC diagnostic pop
  }
};
}  // namespace

bool DefinesNothing(TPersistent* obj) {
  static const TDefineProbe::TFn base = [] {
    TPersistent plain;
    return TDefineProbe::Target(&plain);
  }();
  return TDefineProbe::Target(obj) == base;
}

// The plain functions the item's CanBeTransfered and GetIdent reach.
struct TItemTargets {
  void* Transfer;
  void* Ident;
  static TItemTargets Of(TIdentItem* item) {
    bool (TIdentItem::*transfer)(TObject*, TObject*) = &TIdentItem::CanBeTransfered;
    int32_t (TIdentItem::*ident)() const = &TIdentItem::GetIdent;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    return {reinterpret_cast<void*>(item->*transfer), reinterpret_cast<void*>(item->*ident)};
#pragma GCC diagnostic pop
  }
};

bool ItemRunsNoCode(TIdentItem* item) {
  static const TItemTargets base = [] {
    TIntegerID plain;
    return TItemTargets::Of(&plain);
  }();
  const TItemTargets t = TItemTargets::Of(item);
  return t.Transfer == base.Transfer && t.Ident == base.Ident && DefinesNothing(item);
}
#else
bool DefinesNothing(TPersistent*) { return false; }  // not known: always asked
bool ItemRunsNoCode(TIdentItem*) { return false; }
#endif

TItemTypeCode ItemTypeCode(TIdentItem* item, const std::type_info& type) {
  static TPointerMemo<const std::type_info*> noCodeTypes;
  if (noCodeTypes.Known(&type) == 1) return {false, true};
  const bool defines = !DefinesNothing(item);
  const bool noCode = !defines && ItemRunsNoCode(item);
  if (noCode) noCodeTypes.Remember(&type, true);
  return {defines, noCode};
}

}  // namespace qv
