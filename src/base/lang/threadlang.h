#pragma once
// The language of a thread: a language identifier (0 until set). The
// devices' start sets the thread that loads the drivers to the main
// language of the system parameters.
namespace qv {

void SetThreadLangID(int id);
int ThreadLangID();

}  // namespace qv
