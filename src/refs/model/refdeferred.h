#pragma once
// Deferred collections: a remote collection whose whole content is kept as
// one blob, "Data", of an entry of another collection, its deferred store.
// The entry is found by the collection's name (case ignored) and created with
// the collection's number as ident when missing; the store lists "Data" among
// its blob names. RereadDeffered fetches the collection from the server into
// the entry, ActualizeDeferredCollection (refs/refblobs.h) rebuilds the
// collection from it.
#include <cstdint>
#include <string>

#include "refs/model/referent.h"

namespace qv {

// The blob of a store entry that holds the collection as a "net" stream.
inline constexpr const char* kDeferredDataBlob = "Data";

class TDeferredStoreItem : public TReferentItem {
  QV_CLASS(TDeferredStoreItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  void GetName(std::string& name) override { name = FName; }
  void SetName(const std::string& name) override { FName = name; }
  // The collection's data version that Data holds; 0: not set.
  TRefDataVersion StoredVersion() const { return FDataVersion; }
  void SetStoredVersion(TRefDataVersion v) { FDataVersion = v; }
  double FetchTime() const { return FFetchTime; }
  void SetFetchTime(double t) { FFetchTime = t; }
  // Data changed since the collection was last rebuilt from it.
  bool IsStale() const { return FStale; }
  void SetStale(bool v) { FStale = v; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(DataVersion);
    QV_FIELD(FetchTime);
    QV_FIELD(Stale);
  }
  std::string FName;
  int32_t FDataVersion = 0;
  double FFetchTime = 0;
  bool FStale = false;
};

}  // namespace qv
