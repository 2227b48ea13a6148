#pragma once
// Start-up and shut-down of the reference-data framework's modules: called by
// the main routine after the foundation has started, and undone before it.

namespace qv {

void InitRefs();
void DoneRefs();

}  // namespace qv
