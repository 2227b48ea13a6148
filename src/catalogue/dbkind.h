#pragma once
// The engine of a reference-database kind (Config/DataBaseKind).
#include <string>

#include "base/object/sysutils.h"
#include "db/dbintf.h"

namespace qv {

QV_EXCEPTION_CLASS(EBaseKindError, Exception)

// "SQLiteCMN" the plain SQLite engine, "SQLiteYNX" the encrypted one,
// "ABSviaSQL" and "ABSviaUDB" the embedded engine; compared without regard
// to case. Any other text raises EBaseKindError "Unknown database kind: %s".
TQVDBIntfClass DatabaseKindClass(const std::string& kind);

}  // namespace qv
