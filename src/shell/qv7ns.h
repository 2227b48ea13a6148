#pragma once
// The module of the "QV7" namespace, as the start-up calls it: a header of
// its own, so that the start-up need not see the reference classes.
#include <string>

namespace qv {

class TQV7NameSpace;

// The namespace the module start made; nil before it and after its end.
TQV7NameSpace* QV7NameSpace();

// The module start: the namespace made and registered, the layout engine's
// shift variables pointed at the cash state. Answers the start-up line.
std::string InitQV7ScriptModule();
void DoneQV7ScriptModule();

}  // namespace qv
