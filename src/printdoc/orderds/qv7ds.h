#pragma once
// The data sources layouts read when they print an order: Tqv7PDDataSource
// fills its data sets from the objects offered to it, Tqv7PDDataSet is the
// base of the data sets that turn accepted objects into records, and
// TSystemInfoDataSet is the one-row data set "System" (operator, station,
// cash group, restaurant, printer of the print).
//
// The module start installs the reference hooks every data set of the
// process uses (reference idents shown as names, reference-attribute paths
// followed through the reference data) and adds the layout variables of the
// restaurant, the station and the operator.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printdoc/data/pddb.h"

namespace qv {
class TReferentItem;
}

namespace qv::printdoc {

class Tqv7PDDataSource;

// A data set that takes the objects of one class as records.
class Tqv7PDDataSet : public TPDDataSet {
  QV_CLASS(Tqv7PDDataSet, TPDDataSet)
 public:
  Tqv7PDDataSet() = default;

  // The sort keys applied when the outermost build ends (none here).
  virtual void GetSortKeys(std::string& keys) { keys.clear(); }
  // The field definitions of the data set (none here).
  virtual void DefineFields() {}
  // Whether the object's class inherits from the accepted class.
  virtual bool Accepts(TObject* object);
  // A one-row data set gets its one record.
  virtual void Reset();
  // The data set's fixed name (none here).
  virtual void GetFixedName(std::string& name) { name.clear(); }
  // Writes the object as the record at the cursor; False: no record.
  virtual bool AddRecord(TObject* object);

  TClass AcceptedClass() const { return FAcceptedClass; }
  void SetAcceptedClass(TClass cls) { FAcceptedClass = cls; }
  Tqv7PDDataSource* Owner() const { return FOwner; }
  void SetOwner(Tqv7PDDataSource* owner) { FOwner = owner; }
  // The records the build has written; the outermost build trims to it.
  int32_t UsedRecCount() const { return FUsedRecCount; }
  void SetUsedRecCount(int32_t count) { FUsedRecCount = count; }

 protected:
  // What a subclass's constructor calls: the internal name and Name become
  // the fixed name, then the fields are defined.
  void Construct();

 private:
  TClass FAcceptedClass = nullptr;
  Tqv7PDDataSource* FOwner = nullptr;
  int32_t FUsedRecCount = 0;
};

// "System": one row of the operator, station, cash group, restaurant and
// printer (reference fields, shown by name) and when the layout was made.
class TSystemInfoDataSet : public Tqv7PDDataSet {
  QV_CLASS(TSystemInfoDataSet, Tqv7PDDataSet)
 public:
  TSystemInfoDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "System"; }
  // Only puts the cursor on the one record.
  bool AddRecord(TObject* object) override;
};

class Tqv7PDDataSource : public TPDDataSource {
  QV_CLASS(Tqv7PDDataSource, TPDDataSource)
 public:
  using TObjectFilter = std::function<bool(TObject* object)>;

  explicit Tqv7PDDataSource(TComponent* owner = nullptr);
  ~Tqv7PDDataSource() override;

  // As inherited, and a "System" data set is added.
  TPDDataSource* GetDataSource() override;
  // Appends the data set and becomes its owner; when one of the same Name
  // is there already, the new one is freed and the one there is answered.
  Tqv7PDDataSet* AddSystem(std::unique_ptr<Tqv7PDDataSet> dataSet);
  // Reset of every data set.
  void ResetAll();

  // To the named data set (when there is one) or to every data set that
  // accepts the object (every one for nil); with the one-row-only flag only
  // one-row data sets receive objects.
  void Offer(TObject* object, std::string_view dataSetName = {});
  // A record of the object in the data set, when it is one of ours and the
  // filter takes the object.
  void AddToDataSet(TObject* object, TPDDataSet* dataSet);

  // Builds nest: only the outermost sizes the data sets when it begins and
  // trims (and sorts) them when it ends.
  void BeginBuild();
  void EndBuild(bool cancelled);
  int32_t BuildNesting() const { return FNesting; }

  // The "System" record (the data set made when missing): operator,
  // station, the station's cash group and its restaurant (else the current
  // restaurant), when the layout was made, printer.
  void FillSystem(int32_t operatorIdent, int32_t station, const std::string& whenGenerated, int32_t printer);

  int32_t StationIdent() const { return FStationIdent; }
  uint32_t Flags() const { return FFlags; }
  void SetFlags(uint32_t flags) { FFlags = flags; }
  const TObjectFilter& Filter() const { return FFilter; }
  void SetFilter(TObjectFilter filter) { FFilter = std::move(filter); }
  // The layout's document (collection 72), set by whoever makes the source.
  TReferentItem* Document() const { return FDocument; }
  void SetDocument(TReferentItem* document) { FDocument = document; }
  bool OneRowOnly() const { return FOneRowOnly; }
  void SetOneRowOnly(bool v) { FOneRowOnly = v; }

  // The objects being built from; the top is the running build's.
  void PushBuildObject(TObject* object) { FBuildStack.push_back(object); }
  void PopBuildObject() {
    if (!FBuildStack.empty()) FBuildStack.pop_back();
  }
  TObject* BuildObject() const { return FBuildStack.empty() ? nullptr : FBuildStack.back(); }

 private:
  std::vector<TObject*> FBuildStack;
  int32_t FStationIdent = 0;
  std::vector<int32_t> FIntfEvents;
  void* FIntfRef = nullptr;
  uint32_t FFlags = 0;
  TObjectFilter FFilter;
  int32_t FNesting = 0;
  TReferentItem* FDocument = nullptr;
  bool FOneRowOnly = false;
};

// Module start: the layout variables added, the reference hooks installed.
// Answers a line for the start-up log. The end removes the resolver.
std::string InitOrderDataSources();
void DoneOrderDataSources();

}  // namespace qv::printdoc
