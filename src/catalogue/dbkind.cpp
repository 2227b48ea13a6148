/*
 * Maps the text of a database kind to the engine class that serves it, testing the known names in
 * turn and raising EBaseKindError with the given text when none of them fits.
 */
#include "catalogue/dbkind.h"

#include "base/object/textutils.h"
#include "base/text/format.h"
#include "db/abs/absintf.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"

namespace qv {

TQVDBIntfClass DatabaseKindClass(const std::string& kind) {
  if (SameText(kind, "SQLiteCMN")) return &TqvdbSQLiteCMN::Engine();
  if (SameText(kind, "SQLiteYNX")) return &TqvdbSQLiteYNX::Engine();
  if (SameText(kind, "ABSviaSQL") || SameText(kind, "ABSviaUDB")) return &TqvdbABS::Engine();
  throw EBaseKindError(Format("Unknown database kind: %s", {kind}));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EBaseKindError)
}  // namespace qv
