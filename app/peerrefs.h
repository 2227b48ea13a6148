#pragma once
// The reference data the test peer holds as the cash server: collections it
// owns, each with a data version, a change-event number of its own (from
// 200, in the order the collections are first named) and items kept as
// class name and property texts. A station that synchronises one of them
// loads it ("RefGetCollection"), reads single items ("RefReadRecord") and
// follows the change events the peer sends when told.
#include <functional>
#include <string>

namespace qv::peer {

// Registers "RefGetCollection" and "RefReadRecord" in the process's
// registry; print writes one output line of the peer.
void RegisterReferenceFunctions(std::function<void(const std::string& line)> print);

// The commands on the peer's input; false for a line that is none of them.
//   refitem COLLECTION IDENT CLASS [PROP=VALUE...]  sets the item, a new version
//   refdelete COLLECTION IDENT                       removes it, a new version
//   refevent COLLECTION KIND IDENT                   sends the change event of that kind
//                                                    (a TSynchroEventType number) to the
//                                                    collection's subscribers
//   refwrite STATION COLLECTION IDENT PROP=VALUE     as a client station of STATION's
//                                                    reference server: reads the collection,
//                                                    writes the item with the property changed
//                                                    and reads it back
// Each prints "REFITEM", "REFDELETE" or "REFEVENT" with the collection, the
// ident and the version (for refevent the subscribers, comma-separated);
// refwrite prints "REFREAD COLLECTION ITEMS VERSION" and "REFWRITE
// COLLECTION IDENT PROP=VALUE" with the value read back.
bool ReferenceCommand(const std::string& line);

// Serves the collection as that stream from now on (a new data version).
void SetCollectionData(const std::string& name, std::string data);

}  // namespace qv::peer
