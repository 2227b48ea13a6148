#pragma once
// The row filter of replicated reference data. A station needs only part of
// the replicated tables: rows of other restaurants and deleted rows can stay
// in the database when the reference collections load. The filter builds, per
// table, an SQL condition that keeps the rows relevant to this station; it
// learns the station's restaurant (with its concept, region and franchise)
// from the replicated tables themselves, and which tables to restrict from a
// small configuration file:
//
//   [<station's network name> or *]
//   restFilterIn=RESTAURANTS, EMPLOYEES, 4     tables restricted by restaurant
//   skipDeleteIn=MENUITEMS                     tables whose deleted rows stay out
//
// A number 0..255 in a list stands for the table of the reference collection
// with that number. Nothing read from the file reaches the SQL: its names are
// only compared with the program's own table names, the network name is a
// bound parameter, and the conditions are built from the program's own
// identifiers and printed integers.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/object/intf.h"
#include "base/object/intfobj.h"
#include "db/dbintf.h"

namespace qv {

class ILoadFilterProvider;

// What the filter knows of a table of the reference collections.
struct TRowFilterTableInfo {
  int32_t Number = 0;        // the collection's fixed number
  int32_t ParentNumber = 0;  // the collection that holds its items' parents, 0 for none
  bool HasStatus = true;     // its rows carry STATUS
  // The collections its rows link to: (collection number, link column).
  std::vector<std::pair<int32_t, std::string>> Links;
};

// The tables of the reference collections, as the filter sees them.
class IRowFilterCatalogue : public virtual IInterface {
 public:
  // False when no collection keeps its items in the table (any letter case).
  virtual bool FindTable(const std::string& table, TRowFilterTableInfo& info) = 0;
  // The upper-case table of collection number, empty when there is none.
  virtual std::string TableOfNumber(int32_t number) = 0;
  // Whether collection number is a classifier (a tree of named items).
  virtual bool IsClassifier(int32_t number) = 0;
};
using IRowFilterCataloguePtr = TIntfPtr<IRowFilterCatalogue>;

// The registered reference collections of the program.
IRowFilterCataloguePtr CreateReferenceRowFilterCatalogue();

// The row filter as the reference database uses it.
class IDBSyncRowFilter : public virtual IInterface {
 public:
  // The SQL condition for the table's rows, empty for none. Resolving the
  // station may raise EQVDBFilterError.
  virtual std::string GetFilter(const std::string& table) = 0;
  // Whether the table is in either list.
  virtual bool IsFiltered(const std::string& table) = 0;
  // Writes the lists as a configuration file (folders made, file replaced).
  virtual void SaveToFile(const std::string& fileName) = 0;
  virtual std::string GetSelfNetName() = 0;
  virtual std::string GetSelfTable() = 0;
  virtual std::string GetRestFilterIn() = 0;
  virtual std::string GetSkipDeleteIn() = 0;
};
using IDBSyncRowFilterPtr = TIntfPtr<IDBSyncRowFilter>;

// The filter itself, without knowledge of the collections: the tables come
// from its descendant.
class TItemFilterBase : public TInterfacedObject, public IDBSyncRowFilter {
 public:
  // database runs the station's queries on alias.
  TItemFilterBase(const IQVDBIntfHolderPtr& database, const std::string& alias, const std::string& selfNetName,
                  const std::string& selfTable);

  // Reads the lists from the file's section for the station, else "*".
  void LoadFromIni(const std::string& fileName);
  void AddRestFilterTable(const std::string& table) { FRestFilterIn.insert(UpperName(table)); }
  void AddSkipDeleteTable(const std::string& table) { FSkipDeleteIn.insert(UpperName(table)); }
  bool Empty() const { return FRestFilterIn.empty() && FSkipDeleteIn.empty(); }

  // ---- IDBSyncRowFilter
  std::string GetFilter(const std::string& table) override;
  bool IsFiltered(const std::string& table) override;
  void SaveToFile(const std::string& fileName) override;
  std::string GetSelfNetName() override { return FSelfNetName; }
  std::string GetSelfTable() override { return FSelfTable; }
  std::string GetRestFilterIn() override;
  std::string GetSkipDeleteIn() override;

  // Finds this station's restaurant, concept, region and franchise; false
  // (or EQVDBFilterError when raising) when it cannot.
  virtual bool ResolveSelf(bool raise);

  int32_t Restaurant() const { return FRestaurant; }
  int32_t Concept() const { return FConcept; }
  int32_t Region() const { return FRegion; }
  int32_t Franchise() const { return FFranchise; }

 protected:
  virtual bool HasStatus(const std::string& table) = 0;
  // The restaurant condition of a table.
  virtual std::string GetTableFilter(const std::string& table, bool complete) = 0;
  virtual bool TableExists(const std::string& table) = 0;
  // The table a list entry names: a collection number stands for its table.
  virtual std::string ListEntryTable(const std::string& entry);

  static std::string UpperName(const std::string& name);
  bool InRestFilter(const std::string& table) const { return FRestFilterIn.count(UpperName(table)) > 0; }
  bool InSkipDelete(const std::string& table) const { return FSkipDeleteIn.count(UpperName(table)) > 0; }
  // "[column] IN (SELECT [key] FROM [table] WHERE [STATUS] <> 0 AND live)".
  static std::string LiveLink(const std::string& column, const std::string& table, const std::string& key);

  std::string FAlias;
  std::set<std::string> FSkipDeleteIn;
  std::set<std::string> FRestFilterIn;
  std::string FSelfNetName;
  std::string FSelfTable;
  int32_t FRestaurant = 0;
  int32_t FConcept = 0;
  int32_t FRegion = 0;
  int32_t FFranchise = 0;
  IQVDBIntfHolderPtr FDatabase;
};

// The filter over the tables of the reference collections.
class TItemFilter : public TItemFilterBase {
 public:
  TItemFilter(const IQVDBIntfHolderPtr& database, const std::string& alias, const std::string& selfNetName,
              const std::string& selfTable, const IRowFilterCataloguePtr& catalogue);

 protected:
  bool HasStatus(const std::string& table) override;
  std::string GetTableFilter(const std::string& table, bool complete) override;
  bool TableExists(const std::string& table) override;
  std::string ListEntryTable(const std::string& entry) override;

 private:
  std::string SpecialCondition(const std::string& table);
  std::string LinkRestriction(const std::string& column, const std::string& table, const std::string& key,
                              bool allowNull);
  std::string RestaurantFilter();  // RF: the FILTERS rows of this restaurant
  std::string FilterObjects(int32_t type, int32_t parent);
  bool AllExist(std::initializer_list<const char*> tables);

  IRowFilterCataloguePtr FCatalogue;
  // Tables whose condition is being built: a cycle of links ends there.
  std::set<std::string> FBuilding;
};

// The filter of the station: the lists from fileName (empty: "syncconf.ini"
// of the current folder, which may be missing), the station found in
// selfTable ("CASHES", "CASHGROUPS" or "REPORTINGSERVERS") by selfNetName.
// nullptr when both lists are empty. A named file that does not exist raises
// Exception "Unable to load scheduled sync config: there is no file "…"".
IDBSyncRowFilterPtr CreateItemFilter(const IQVDBIntfHolderPtr& database, const std::string& alias,
                                     const std::string& selfNetName, const std::string& fileName,
                                     const std::string& selfTable, const IRowFilterCataloguePtr& catalogue);

// The default file of an alias's lists: <input path><alias>/filter.dat.
std::string DefaultRowFilterFile(const std::string& inputPath, const std::string& alias);

// The filter as the load filter of the reference database: a collection
// whose table the filter restricts loads only the rows its condition keeps.
TIntfPtr<ILoadFilterProvider> CreateRowFilterLoadProvider(const IDBSyncRowFilterPtr& filter);

}  // namespace qv
