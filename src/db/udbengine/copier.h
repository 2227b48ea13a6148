#pragma once
// The table copier: copies, moves, removes, lists or verifies the records of
// tables between two database files, table by table, steered by a copy
// script (db/udbengine/copyscript.h). Fields are matched by name (or by
// position), values are converted between field types, and every mismatch
// or conversion loss is reported once per run through OnMessage.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbintf.h"
#include "db/dbtools.h"
#include "db/udbengine/copyscript.h"
#include "db/udbset/udbdataset.h"

namespace qv {

QV_EXCEPTION_CLASS(ECopierError, EQVDBIntfError)

// 0 empty the destination and append (fields by name); 1 update a record
// found by the destination key, append otherwise; 2 as 1 but leave a found
// record alone; 3 as 0 with fields matched by position.
enum TCopyMode : int { cmReplace = 0, cmUpdate = 1, cmKeepExisting = 2, cmReplaceByPosition = 3 };

class TCopier;
using TCopyTableEvent = std::function<void(TCopier& copier, IqvTable* source, IqvTable* dest)>;
using TCopyFieldEvent = std::function<void(TCopier& copier, TUdbDataField* source, TUdbDataField* dest)>;
using TCopyFilterEvent = std::function<void(const std::string& table, IqvTable* source, bool& accept)>;

class TCopier {
 public:
  TCopier();
  virtual ~TCopier();
  TCopier(const TCopier&) = delete;
  TCopier& operator=(const TCopier&) = delete;

  TCopyScript& Script() { return FScript; }
  TCopyMode Mode = cmReplace;
  TCopyTableEvent OnAfterTable, OnBeforeTable, OnBeforeRecord, OnAfterRecord;
  TCopyFieldEvent OnBeforeField, OnAfterField;
  TCopyFilterEvent OnFilterRecord;
  // Appended to every table name to find the source table.
  std::string SourceSuffix;
  // Errors inside a table or a field pass on after being reported.
  bool StopOnError = false;
  // kind 0 a message (code in the last argument), 1 an error, 2-4 the
  // stages, 5 table progress, 6 overall progress.
  TCopyCallback OnMessage;

  int OverallTotal() const { return FOverallTotal; }
  int OverallDone() const { return FOverallDone; }

  virtual void CopyFieldAsText(IqvTable& source, IqvTable& dest, TUdbDataField& destField, TUdbDataField& sourceField);
  virtual void CopyBlobField(IqvTable& source, IqvTable& dest, TUdbDataField& destField, TUdbDataField& sourceField);
  virtual bool SameFieldName(const std::string& destName, const std::string& sourceName);
  virtual bool NeedsReserve(const std::string& table);
  // Nothing happens without a source, or without a destination unless the
  // operation is View or Remove.
  virtual void Run(IqvDatabase* source, IqvDatabase* dest, bool allTables, TCopyCallback callback,
                   TCopyTask operation);
  virtual void CopyTable(const std::string& name, IqvTable* source, bool emptyDest, int index, TCopyTask operation,
                         IqvTable* dest);

 private:
  struct TFieldPair {
    TUdbDataField* Source;
    TUdbDataField* Dest;
  };
  // Reports a numbered message once per run (by its formatted text).
  void Message(int code, const char* format, std::initializer_list<TConstArg> args);
  void Progress(int kind, const std::string& text, int done, int total);
  void ReportError(const std::string& context);
  void TablePass(IqvDatabase* source, IqvDatabase* dest, const std::vector<TScriptTable>& tables, TCopyTask pass,
                 TCopyTask runOp);
  void CopyField(IqvTable& source, IqvTable& dest, TUdbDataField& s, TUdbDataField& d);
  void ConvertField(IqvTable& source, IqvTable& dest, TUdbDataField& s, TUdbDataField& d);
  bool VerifyRecord(IqvTable& source, IqvTable& dest, const std::vector<TFieldPair>& pairs);
  bool RecordsEqual(TUdbDataTable& source, const std::vector<TFieldPair>& pairs);

  TCopyScript FScript;
  std::string FTableName;
  std::string FLabel;
  int FOverallTotal = 0, FOverallDone = 0;
  std::set<std::string> FReported;
};

// Copies whole tables of one database into another.
class TQVDBCopierPlus : public TQVDBCopier {
  QV_CLASS(TQVDBCopierPlus, TQVDBCopier)
 public:
  // Appends "TABLE Task(condition){variables}" to lines.
  static void addScriptTable(std::vector<std::string>& lines, const std::string& table, TCopyTask task,
                             const std::string& variables, const std::string& condition);
  // Copies every listed table (nothing without a list).
  static void CopyTables(IqvDatabase* source, IqvDatabase* dest, const std::vector<std::string>* tables);
};

}  // namespace qv
