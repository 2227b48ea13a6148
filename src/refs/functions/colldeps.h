#pragma once
// Which collections' data follow the data of another collection when the
// server hands collection data out through a filter (TCollDataDependencies),
// and the process-wide notificator that keeps process settings in step with
// a few collections: the system parameters (78), the scheduled reports
// (175), the filters (79) and the class infos (96).
// Contract: docs/reference-data.md "Data dependencies and the change notificator".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "refs/model/referent.h"

namespace qv {

class TIntValuesList;

// A fixed table, built at construction and never changed. Every user makes
// its own instance for one question; nothing is cached.
class TCollDataDependencies : public TObject {
  QV_CLASS(TCollDataDependencies, TObject)
 public:
  // collection number -> numbers in the order of registration, no 0, no repeats
  using TDependencyMap = std::map<int32_t, std::vector<int32_t>>;

  TCollDataDependencies();

  // The masters of a collection (ListDependencies) or the collections that
  // depend on it (ListDependents), added sorted and unique to a one-column
  // list: -1 (list untouched) when the table has no such key, else the
  // list's count afterwards.
  int32_t ListDependencies(int32_t number, TIntValuesList& list) const;
  int32_t ListDependents(int32_t number, TIntValuesList& list) const;
  // An assertion failure for a list of more than one column when the key
  // exists (nothing added).
  static int32_t listCollDataDependencies(const TDependencyMap& map, int32_t key, TIntValuesList& list);

  const TDependencyMap& Dependencies() const { return FDependencies; }
  const TDependencyMap& Dependents() const { return FDependents; }

 private:
  void FillDependencyTable();
  void AddDependency(int32_t collection, int32_t master);
  TDependencyMap FDependencies;
  TDependencyMap FDependents;
};

// The number of the collection whose item a filter of that TFilterType
// designates; 0 for a type that designates none (and for unknown values).
int32_t FilterTypeCollection(int32_t filterType);

// What the notificator calls in the layers that register their part at
// start (the catalogue). An empty hook is skipped.
struct TCollChangesHooks {
  // Rebuilds the catalogue's price kinds from parameters 248..250.
  std::function<void()> ApplyPriceKindParameters;
};
void SetCollChangesHooks(TCollChangesHooks hooks);

// One per process (CreateQV7CollChangesNotificator). Its handlers run in the
// task library's synchronised context (subscriber list 2).
class TQV7CollChangesNotificator : public TObject {
  QV_CLASS(TQV7CollChangesNotificator, TObject)
 public:
  // Subscribes to 78, 175, 79 and 96 where they are registered; a missing
  // collection is not watched.
  TQV7CollChangesNotificator();
  ~TQV7CollChangesNotificator() override;

  // Subscribes to one of those four when it is registered and not yet
  // watched (a collection made after the notificator); any other number
  // does nothing.
  void WatchCollection(int32_t number);
  // Applies system parameter ident, or every one for -1.
  void ApplyParameters(int32_t ident);

  // Parameters 248, 249, 250 (false until first applied). The catalogue
  // reads them at any time.
  std::atomic<bool> BonusPrices{false};
  std::atomic<bool> ConsummationPrices{false};
  std::atomic<bool> LoLimitPrices{false};

  void OnParametersChanged(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
                           uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  void OnScheduledReportsChanged(TReferentCollection* collection, int32_t ident, intptr_t argument,
                                 TReferentItem* other, uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  // On the side that owns the filters: an inserted or updated filter bumps
  // the data version of every local collection that depends on the
  // collection its type designates, so their data are handed out anew.
  void OnFiltersChanged(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
                        uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  void OnClassInfosChanged(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
                           uint8_t origin, TNotifyChangeType change, TReferentItem* item);

 private:
  // The collections subscribed to.
  std::set<const TReferentCollection*> FWatched;
  static void ResetCodeUniqueness();
};

// The process's notificator, or nil.
TQV7CollChangesNotificator* QV7CollChangesNotificator();
// Made by the reference loader once every collection is registered; an
// existing one is kept.
TQV7CollChangesNotificator& CreateQV7CollChangesNotificator();
void FreeQV7CollChangesNotificator();

// Called last by the reference load: every parameter through the
// notificator, or without one only the four language settings.
void ApplyAllParameters();

}  // namespace qv
