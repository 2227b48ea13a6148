/*
 * Keeps item rows and collection versions in memory behind the save/load interface, so reference
 * code can go through its storage calls without a real database. Writing turns an item into text
 * and reading parses that text back into the item. Transactions work by copying both maps, and
 * public counters let a test see how many starts, commits and rollbacks took place.
 */
#pragma once
// A local database for the reference tests: rows as "net" strings per
// (collection, ident), data versions per collection, and one transaction at
// a time (nested starts count; the outermost rollback restores the rows and
// versions of its start). Busy makes every start fail as a database held by
// another commit would.
#include <map>
#include <string>
#include <utility>

#include "base/netstream/comprw.h"
#include "refs/model/provider.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"

namespace qv {

class TTestDatabase : public IItemSaveLoadIntf {
 public:
  explicit TTestDatabase(std::string name = "DB1") : Name(std::move(name)) {}

  // Constant counts mean that releasing an interface reference never deletes the object; its
  // creator must keep it alive for as long as anyone holds it.
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  TObject* GetSaveLoadObject() override { return nullptr; }
  bool LoadBlob(TReferentItem*, const std::string&, std::string&) override { return false; }
  bool SaveBlob(TReferentItem*, const std::string&, const std::string&) override { return false; }
  int32_t GetBlobSize(TReferentItem*, const std::string&) override { return -1; }
  // Draws from the same counter as generateID: the first value from either is 1001, the next 1002.
  // A rollback doesn't rewind it.
  void GenerateIdent(TReferentCollection*, int32_t& ident) override { ident = ++Generator; }
  void generateID(const std::string&, int64_t& value) override { value = ++Generator; }
  void RollbackGeneratorValue(const std::string&, int64_t) override {}
  void SetGeneratorValue(const std::string&, int64_t) override {}
  void GetVersion(TReferentCollection* c, TRefDataVersion& version) override { version = Versions[c->Name()]; }
  void SetVersion(TReferentCollection* c, TRefDataVersion version) override { Versions[c->Name()] = version; }
  void BegLoading(TReferentCollection*) override {}
  void EndLoading(TReferentCollection*, bool) override {}
  void ReadItemRecord(TReferentItem* item) override {
    auto it = Rows.find(Key(item));
    if (it == Rows.end()) throw EBaseReferentException("record not found");
    NetStringToObject(item, it->second);
  }
  void WriteItemRecord(TReferentItem* item) override { Rows[Key(item)] = ObjectToNetString(item); }
  void DeleteItemRecord(TReferentItem* item) override { Rows.erase(Key(item)); }
  bool LoadCollection(TReferentCollection*, IInterface*) override { return false; }
  bool IsDatabase(const std::string& name) override { return name == Name; }
  bool TryStartTransaction(int32_t, bool raiseOnFailure, int32_t) override {
    ++StartTries;
    // Busy is tested first and so uses up no BusyTries. With Busy off and BusyTries at 2, two
    // calls fail and the third starts.
    if (Busy || (BusyTries > 0 && BusyTries-- > 0)) {
      if (raiseOnFailure)
        throw EBaseReferentException("Time out waiting for SQL transaction starting for TTestDatabase(" + Name +
                                     "). Existing transaction: other");
      return false;
    }
    // Only the step from 0 to 1 takes the copies; copying again at a nested start would make the
    // outer rollback keep changes made before it.
    if (Depth++ == 0) {
      SavedRows = Rows;
      SavedVersions = Versions;
      ++Started;
    }
    return true;
  }
  void CommitTransaction() override {
    if (Depth > 0 && --Depth == 0) ++Committed;
  }
  void RollbackTransaction() override {
    if (Depth == 0) return;
    // From Depth 2 this only drops to 1 and undoes nothing: the inner changes vanish if the outer
    // level rolls back and stay if it commits.
    if (--Depth == 0) {
      Rows = SavedRows;
      Versions = SavedVersions;
      ++RolledBack;
    }
  }

  std::string Row(const std::string& collection, int32_t ident) const {
    auto it = Rows.find({collection, ident});
    return it == Rows.end() ? std::string() : it->second;
  }

  std::string Name;
  std::map<std::pair<std::string, int32_t>, std::string> Rows, SavedRows;
  std::map<std::string, TRefDataVersion> Versions, SavedVersions;
  int Depth = 0, Started = 0, Committed = 0, RolledBack = 0, StartTries = 0;
  int BusyTries = 0;  // this many starts fail first
  bool Busy = false;
  int32_t Generator = 1000;

 private:
  static std::pair<std::string, int32_t> Key(TReferentItem* item) {
    return {item->Collection() ? item->Collection()->Name() : std::string(), item->GetIdent()};
  }
};

}  // namespace qv
