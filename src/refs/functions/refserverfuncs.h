#pragma once
// The server functions of the reference server: through them other stations
// load collections, lock, read, write and delete items, commit action lists,
// add and remove children, take numbers and read and write blobs of this
// process's reference data. They exist only in reference-server mode, and
// every call is checked against the stations the configuration allows
// (refs/model/refserver.h) by the caller's kernel identity. Locks and rights
// are the calling station's; the "user" word of the arguments names nobody.
// The argument positions of each function: docs/reference-data.md
// "Reference-server functions". "RefWriteRecord" and "RefCommit" also have
// an object factory (kind 6) that gives the objects a caller's item or
// action list is read into.
#include <string>
#include <vector>

namespace qv {

// The functions, in the order they are registered.
const std::vector<std::string>& ReferenceServerFunctionNames();

// Registers them in the process's server-function registry when
// reference-server mode is on (ReferenceServerFunctionsEnabled); with the
// mode off nothing is registered. The number registered.
int RegisterReferenceServerFunctions();

// Turns reference-server mode on with the stations allowed to change
// reference data (upper-cased; none: every call is refused) and registers
// the functions. The start-up calls it at its reference step when the
// configuration asks for the mode; off is the default.
int StartReferenceServer(const std::vector<std::string>& stations);

}  // namespace qv
