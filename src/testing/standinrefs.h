#pragma once
// A stand-in for the reference catalogue's loader, until the catalogue is in
// place: one collection per named row of the reference database's REFTABLES
// whose table it knows (RESTAURANTS, CASHGROUPS, CASHES, PRINTERS: items with
// the columns NAME and CODE), loaded through the database's item save/load
// interface. Each load is logged with its item count.
#include <string>

namespace qv {

// True when every listed collection loaded (nothing to load without a
// reference database); false with the reason in error.
bool LoadStandInReferences(std::string& error);
// Frees the collections (before the databases close).
void FreeStandInReferences();
// The collections loaded, with their item counts ("CASHES=2"), in load order.
std::string StandInReferencesText();

}  // namespace qv
