/*
 * Brings up the modules an order calculation needs in a fixed order, then opens the reference
 * database and loads the catalogue from it. A standard exception from any step ends the start and
 * becomes a false answer with its text in error.
 */
#include "shell/calcworld.h"

#include <exception>

#include "calc/calcinit.h"
#include "catalogue/qv7load.h"
#include "db/dbintf.h"
#include "db/sqlite/dbinit.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"
#include "orders/cashstart.h"
#include "orders/modelinit.h"
#include "refs/init/refsinit.h"
#include "shell/checkns.h"

namespace qv {

bool StartCalculationWorld(const std::string& refDb, std::string& error) {
  try {
    InitRefs();
    InitDatabases();
    InitSQLRefs();
    InitCatalogueModule();
    InitOrderModelRefs();
    InitCashStateModule({});
    InitCalcModule();
    // The discount rules ask the usage rules of the script host.
    InitCheckScriptModule();
    const TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
    // The reference layer gets its engine before the database is opened under that layer's own
    // name.
    TRefsBaseIntf::setDBIntfClass(engine);
    openNamedDataBase(engine, refDb, {}, TRefsBaseIntf::getDBName());
    TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
    return LoadCatalogue(error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace qv
