#pragma once
// A process-wide registry mapping a name to an interface, consulted when a
// reference collection is given its storage interface. Names compare
// without regard to (ASCII) case. Safe to use from any thread.
#include <string>
#include <string_view>

#include "base/object/intfobj.h"

namespace qv {

void RegisterNamedInterface(std::string_view Name, TIntfPtr<IInterface> Intf);
void UnregisterNamedInterface(std::string_view Name);
// False and Intf cleared when the name is absent.
bool FindNamedInterface(std::string_view Name, TIntfPtr<IInterface>& Intf);
void ClearNamedInterfaces();

// The interface registered under Name queried for T (the item save/load
// interface of the storage layer); false and Intf cleared when the name is
// absent or the object does not implement T.
template <class T>
bool FindSaveLoadIntf(std::string_view Name, TIntfPtr<T>& Intf) {
  TIntfPtr<IInterface> found;
  Intf = FindNamedInterface(Name, found) ? QueryIntf<T>(found) : TIntfPtr<T>();
  return static_cast<bool>(Intf);
}

}  // namespace qv
