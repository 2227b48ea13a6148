#pragma once
// The server functions of the reference server: through them other stations
// commit action lists, add and remove children, take category numbers and
// read and write blobs of this process's reference data. They exist only in
// reference-server mode, and every call is checked against the stations the
// configuration allows (refs/refserver.h) by the caller's kernel identity.
//
// Arguments (positions from 0; "user" is the caller's own word and only
// logged, the caller is the station the kernel authenticated):
//   "RefCommit"        0 user; 1 int time budget in ms (0: none); 2 the
//                      "RefCommit" stream        -> 0 the updated stream
//   "RefAddChild",
//   "RefDeleteChild"   0 collection; 1 int parent ident; 2 server name;
//                      3 int child ident         -> nothing
//   "RefNewNumInGroup" 0 collection; 1 int g     -> 0 int the number
//   "RefReadBlob"      0 collection; 1 int ident; 2 user; 3 blob name;
//                      4 int offset; 5 int length (-1: a part); 6 unused;
//                      7 int handle (-1 or absent: none)
//                                                -> 0 data; 1 bool more; 2 int handle
//   "RefWriteBlob"     0 collection; 1 int ident; 2 user; 3 blob name;
//                      4 data; 5 int offset; 6, 7, 8 bool part flags
//                                                -> 0 bool the record lock was taken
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
