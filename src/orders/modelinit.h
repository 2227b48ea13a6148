#pragma once
// The order model's module start, as the program's start-up calls it; a
// header of its own, so that the start-up need not see the model's classes.
#include <string>

namespace qv {

// Hands the catalogue the visits' classes and the stations' cash state, and
// starts the order model's items (their classes, coded errors, streaming);
// answers what it put in place, for the start-up log.
std::string InitOrderModelRefs();
// At shutdown: releases what the model's start cached.
void DoneOrderModelRefs();

}  // namespace qv
