#pragma once
// The SQL query sets of reference item classes: four templates per class
// ("SELECT", "INSERT", "UPDATE", "DELETE"), expanded once per class against
// the columns its table has and the properties it publishes. Loading, saving,
// child tables and object rows take all their SQL texts from here.
//
// Rows: SIFR is the key (the item ident, written by the templates from
// ":SIFR"), every SELECT delivers the ident as DATABASEITEMID, RECSTAMP holds
// the GUID of the writing transaction, DBSTATUS -1 marks a deleted row (rows
// are never removed; every update sets 0 again), PARENT links child rows.
//
// Placeholders (replaced case-insensitively, every occurrence):
//   <FIELDSNAMES>  the property columns in brackets, joined with ", "
//   <FIELDSDATAS>  one value expression per property column
//   <UPDATEDATAS>  "[COLUMN] = <expression>" per property column
//   <DBWHEREPART>  the conditions of one SELECT (getSelectQueryText)
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intfobj.h"
#include "base/text/varrecut.h"
#include "db/dataset.h"
#include "refs/model/refprops.h"

namespace qv {

QV_EXCEPTION_CLASS(ESQLRWException, Exception)

enum TSQLQueryKind : int { sqkSelect = 0, sqkInsert = 1, sqkUpdate = 2, sqkDelete = 3 };

// The four templates of a class, each as lines; a kind given empty has none.
struct TSQLQuerySet {
  std::array<std::vector<std::string>, 4> Lines;
  bool HasAny() const;
};

// Upper-cased property name and its descriptor.
using TPersistedProps = TNamedPropList;

// The persisted properties of a class: stored (the stored rule is not the
// constant false) and either writable or object-valued; upper-cased names in
// declaration order. Answers the count.
int32_t GetPersistedPropList(TClass cls, TPersistedProps& list);
bool IsPersistedProp(const TPropInfo* prop);

// The registry of query sets, keyed by the item class name (case ignored).
class IdbSQLRWQueries : public virtual IInterface {
 public:
  virtual bool isSameQueries(const TSQLQuerySet& a, const TSQLQuerySet& b) = 0;
  // Registers the common set; the same texts again change nothing, other
  // texts raise "TdbSQLRWQueries.dbSetComnQueries4Class: dupe sqlQueries
  // data (class: %s)" and keep the first set.
  virtual void dbSetComnQueries4Class(const std::string& className, const std::string& selectText,
                                      const std::string& insertText, const std::string& updateText,
                                      const std::string& deleteText) = 0;
  // SIFR or RECSTAMP columns that the class's own templates handle.
  virtual void dbSetReservedFields4Class(const std::string& className, const std::vector<std::string>& names) = 0;
  virtual bool hasPreparedQueries4Class(const std::string& className) = 0;
  virtual bool hasComnQueries4Class(const std::string& className) = 0;
  // Expands the common set against the table's columns (in table order,
  // with their data types) and the class's persisted properties.
  virtual void prepareQueries4Class(const std::string& className, const TPersistedProps& props,
                                    const TFieldDefs& columns) = 0;
  virtual void getComnUpdateQueryText(const std::string& className, TStrings& lines) = 0;
  virtual void getInsertUpdateQueryText(const std::string& className, TStrings& updateLines,
                                        TStrings& insertLines) = 0;
  virtual void getDeleteQueryText(const std::string& className, TStrings& lines) = 0;
  // Without columns the prepared UPDATE; with columns the common one with
  // "<UPDATEDATAS>" as "COL = :COL" per column.
  virtual void getUpdateQueryText(const std::string& className, const std::vector<std::string>* columns,
                                  TStrings& lines) = 0;
  // The SELECT of one use. conditions: lines "name=value" (a name without
  // blank or "(" becomes "[NAME] = value") or free text, all made by the
  // program itself; deleted rows are left out unless includeDeleted.
  virtual void getSelectQueryText(const std::string& className, const std::vector<std::string>* columns,
                                  TStrings& lines, bool includeDeleted, const TStrings* conditions) = 0;
};
using IdbSQLRWQueriesPtr = TIntfPtr<IdbSQLRWQueries>;

// The process-wide registry, made on first call; DoneSQLRWQueries drops it.
IdbSQLRWQueriesPtr GetSQLRWQueries();
void DoneSQLRWQueries();

// The default set of a collection whose item class registered none; the
// stamping variant also writes RECSTAMP.
void dbSetDefaultQueries4Class(const std::string& className, const std::string& tableName, bool stamping);

// The fixed sets of tables whose key is not SIFR: LOGBOOK, REFLINKS,
// CLASSINFOS, FORMSCHEMECHILDS, CLASSIFICATORGROUPS,
// SCHEDULEDREPORTRECIPIENT (dbSetRefsSpecialQueries), then CASHCONFIG and
// CASHPARAMS (dbSetCashSpecialQueries).
void dbSetRefsSpecialQueries();
void dbSetCashSpecialQueries();
void dbSetSpecialQueries();

// Checks a load condition against the item class: a "name=value" line must
// name a published property of cls (ESQLRWException otherwise). Conditions
// are spliced into SQL, so only the program's own filters may produce them.
void CheckLoadConditions(TClass cls, const TStrings& conditions);
// Turns lines "name=value" into conditions "name=:LOADIF_<n>" (added to
// conditions) and their values into params, in order: the value is never
// put into the SQL text. Each name must be a published property of cls
// (ESQLRWException otherwise); an integer property with an integer text binds
// an integer, anything else binds the text.
void BindLoadConditions(TClass cls, const TStrings& bound, TStrings& conditions, TArrayOfConst& params);

}  // namespace qv
