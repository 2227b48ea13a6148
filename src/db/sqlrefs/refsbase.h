#pragma once
// The two local databases of reference data: the reference database ("qv7",
// file "refsdata.udb" by default), whose item save/load interface writes
// RECSTAMP and keeps table versions in UPDATEVERSIONS, and the local database
// ("local_db"), accepted only at structure version 807020002 (versioned
// under "local_db.abs"), which keeps them in DATAVERSIONS without stamping.
#include <cstdint>
#include <string>

#include "db/sqlrefs/itemsaveload.h"

namespace qv {

class TRefsItemSaveLoadIntf : public TItemSaveLoadIntf {
  QV_CLASS(TRefsItemSaveLoadIntf, TItemSaveLoadIntf)
 public:
  using TItemSaveLoadIntf::TItemSaveLoadIntf;
  TVersionTableInfo GetVersionTableInfo() const override;
};

class TLocalDBItemSaveLoadIntf : public TItemSaveLoadIntf {
  QV_CLASS(TLocalDBItemSaveLoadIntf, TItemSaveLoadIntf)
 public:
  using TItemSaveLoadIntf::TItemSaveLoadIntf;
  TVersionTableInfo GetVersionTableInfo() const override;
};

// The reference database (class-level operations only).
class TRefsBaseIntf {
 public:
  // Created on first call, without engine class until start-up sets the
  // configured kind.
  static IQVDBIntfHolderPtr getDBIntfHolder();
  static TQVDBIntfClass getDBIntfClass();
  static void setDBIntfClass(TQVDBIntfClass engine);
  // False without engine class; else whether it is cls or derives from it.
  static bool isDBIntfKindOf(TClass cls);
  static std::string getDBName() { return "qv7"; }
  static std::string getFileName() { return "refsdata.udb"; }
  // CRC-32 of the schema script "SQL_REFSBASE" compiled into the program.
  static int32_t getStructureCRC();
  // Creates the interface (stamping, with version table) and keeps it,
  // replacing an earlier one.
  static void createItemSaveLoadIntf(ILoadFilterProviderPtr filterProvider);
  static TItemSaveLoadIntfPtr getItemSaveLoadIntf();
  static bool hasItemSaveLoadIntf();
  static TVersionTableInfo getVersionTableInfo();
};

// The structure version the program needs of the reference database.
constexpr int32_t kRefsDBStructureVersion = 770200000;

// ---- the local database --------------------------------------------------------------
constexpr int32_t kLocalDBStructureVersion = 807020002;
IQVDBIntfHolderPtr getLocalDBIntfHolder();
TQVDBIntfClass getLocalDBIntfClass();
// False when the file does not exist (nothing opened, nothing logged) or when
// its versions do not fit (logged, closed again). Opening failures raise.
bool openLocalDataBase(const std::string& fileName, const platform::TSecret& password, bool readOnly);
// The local database's interface once opened, else nil.
TItemSaveLoadIntfPtr getLocalDBItemSaveLoadIntf();
TVersionTableInfo getLocalDBVersionTableInfo();

// Releases both interfaces and holders (program end, tests).
void DoneRefsBase();

}  // namespace qv
