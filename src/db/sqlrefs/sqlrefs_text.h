#pragma once
// Small text helpers the reference-data sources share: the class name of a
// caught exception for their log lines, and a statement text as the line
// list the database links take.
#include <exception>
#include <string>

#include "base/object/classes.h"
#include "base/object/sysutils.h"

namespace qv::sqlrefs {

inline std::string ExceptionClass(const std::exception& e) {
  if (auto* q = dynamic_cast<const Exception*>(&e)) return q->ClassName();
  return "Exception";
}

inline TStringList StatementLines(const std::string& text) {
  TStringList l;
  l.SetText(text);
  return l;
}

}  // namespace qv::sqlrefs
