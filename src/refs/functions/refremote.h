#pragma once
// The remote call through which reference helpers ask a reference server
// (a remote copy's category numbers). The kernel binding installs it
// (shell/kernelbind.cpp); none installed, such a call raises
// EBaseReferentException.
#include <string>

#include "base/text/varrecut.h"

namespace qv {

using TRefRemoteCall = bool (*)(const std::string& server, const std::string& function, TOpenArray args,
                                TArrayOfConst& results, int timeoutMs);
extern TRefRemoteCall RefRemoteCall;

}  // namespace qv
