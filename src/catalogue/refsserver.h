#pragma once
// The name of the cash server the catalogue was created with: the reference
// server its remote calls go to. Apart from the loader's header, which
// declares the classes that call it.
#include <string>

namespace qv {

std::string RefsServerName();

}  // namespace qv
