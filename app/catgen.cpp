// The catalogue's generator: writes the texts made from the table
// declarations into a source tree (or the folder given):
//   src/db/sqlrefs/sql/refsBase.sql   the reference database ("SQL_REFSBASE")
//   src/db/sqlrefs/sql/localDB.sql    the local database
//   docs/catalogue-tables.md          the table of every declared table
// Usage: qv_catgen <source folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/init/baseinit.h"
#include "catalogue/catdecl.h"
#include "catalogue/catschema.h"
#include "refs/init/refsinit.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "qv_catgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_catgen <source folder>\n");
    return 2;
  }
  qv::InitBase(argv[0]);
  qv::InitRefs();
  qv::InitCatalogue();
  const std::string root = argv[1];
  bool ok = WriteText(root + "/src/db/sqlrefs/sql/refsBase.sql", qv::MakeRefsBaseScript()) &&
            WriteText(root + "/src/db/sqlrefs/sql/localDB.sql", qv::MakeLocalDBScript()) &&
            WriteText(root + "/docs/catalogue-tables.md", qv::MakeCatalogueTablesDoc());
  qv::DoneRefs();
  qv::DoneBase();
  return ok ? 0 : 1;
}
