// Linked into every test program, ahead of the C++ runtime library.
//
// Every vtable of a class with a pure virtual function points at
// __cxa_pure_virtual, some 25,000 slots in a large test program. Resolved
// in the runtime library, each is a relocation the loader applies at every
// start, and each page of vtables it writes is copied for the process; a
// test program starts once for each of its cases. Defined here, in a
// position-dependent program, the link fills the slots in and the pages stay
// shared. The behaviour is the runtime library's: a call through such a slot
// is a bug and ends the process.
#include <cstdio>
#include <exception>

extern "C" void __cxa_pure_virtual() {
  std::fputs("pure virtual method called\n", stderr);
  std::terminate();
}
