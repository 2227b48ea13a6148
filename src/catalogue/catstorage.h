#pragma once
// What the catalogue's loader reaches of the databases, kept apart from the
// reference classes (the database layer's field types and the reference
// layer's enumerations do not meet in one file): the item save/load
// interfaces of both databases and the query sets of the tables with
// special keys.
#include <string>

namespace qv {

class IItemSaveLoadIntf;

// The reference database's interface; nil while it is not open.
IItemSaveLoadIntf* ReferenceDatabaseStorage();
// The local database's interface; nil while it is not open.
IItemSaveLoadIntf* LocalDatabaseStorage();
void RegisterSpecialQuerySets();

}  // namespace qv
