#pragma once
// The start-up log's record of the module starts: each module notes what its
// start put in place (a hook installed, a class set, functions registered), so
// that the log shows the start-up order and a test can see that a start ran.
// The program names where the lines go once its log is up; notes made before
// that are kept and passed on then, in order.
#include <functional>
#include <string>

namespace qv {

using TModuleStartSink = std::function<void(const std::string& line)>;

// Lines read "Module start: <module>: <what>". A null sink keeps the notes
// again until the next one is set.
void SetModuleStartSink(TModuleStartSink sink);
void NoteModuleStart(const std::string& module, const std::string& what);

}  // namespace qv
