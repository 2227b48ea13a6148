#include "catalogue/catstorage.h"

#include "db/sqlrefs/refsbase.h"
#include "db/sqlrefs/sqlqueries.h"

namespace qv {

IItemSaveLoadIntf* ReferenceDatabaseStorage() {
  TItemSaveLoadIntfPtr intf = TRefsBaseIntf::getItemSaveLoadIntf();
  return intf.Get();  // kept by the reference database until it closes
}

IItemSaveLoadIntf* LocalDatabaseStorage() {
  TItemSaveLoadIntfPtr intf = getLocalDBItemSaveLoadIntf();
  return intf.Get();  // kept by the local database until it closes
}

void RegisterSpecialQuerySets() { dbSetSpecialQueries(); }

}  // namespace qv
