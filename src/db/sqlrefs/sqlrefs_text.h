#pragma once
// A statement text as the line list the database links take, shared by the
// reference-data sources.
#include <string>

#include "base/object/classes.h"
#include "base/object/sysutils.h"

namespace qv::sqlrefs {

inline TStringList StatementLines(const std::string& text) {
  TStringList l;
  l.SetText(text);
  return l;
}

}  // namespace qv::sqlrefs
