#pragma once
// The module of the "QVCHECK" namespace and the rule executors, as the
// start-up calls it: a header of its own, so that the start-up need not see
// the order model.
#include <string>

namespace qv {

class TCheckNameSpace;

// The namespace the module start made; nil before it and after its end.
TCheckNameSpace* CheckNameSpace();

// The module start: the namespace made and registered, the cash state told of
// the rule executors and of the namespace to point at during a rule run.
std::string InitCheckScriptModule();
void DoneCheckScriptModule();

}  // namespace qv
