#pragma once
// What the engine's tests share: the engine and the plain-run password.
#include "db/udbengine/udbengine.h"

namespace qv {

inline const TqvdbUDB& E() { return TqvdbUDB::Engine(); }
inline constexpr const char* kPlain = "**PLAINRUN**";

}  // namespace qv
