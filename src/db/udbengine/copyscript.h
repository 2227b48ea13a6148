#pragma once
// The copy script of the table copier: one line per table with an optional
// operation word, record conditions "(...)" and variable bindings "{...}"
// that carry key values of copied records to the conditions of later lines.
//
//   ORDERS Copy {ORD = SIFR}
//   ITEMS Copy (NOT ORDERID = ORD, KIND = 2)
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/object/sysutils.h"

namespace qv {

class TUdbDataField;

// The operations of a script line and of a whole run.
enum TCopyTask : int { ctView = 0, ctCopy = 1, ctMove = 2, ctRemove = 3, ctVerify = 4 };

// "View", "Copy", "Move", "Remove", "Verify".
const char* CopyTaskWord(TCopyTask task);
// Matched ignoring case; false for any other word.
bool CopyTaskFromWord(const std::string& word, TCopyTask& task);

class EParseError : public Exception {
  QV_CLASS(EParseError, Exception)
 public:
  // line counts from 1, blank lines included.
  EParseError(int code, int line, const std::string& text);
  int Code() const { return FCode; }
  int Line() const { return FLine; }
  const std::string& Text() const { return FText; }

 private:
  int FCode;
  int FLine;
  std::string FText;
};

struct TScriptTable {
  std::string Name;  // upper case
  bool HasTask = false;
  TCopyTask Task = ctView;
};

// A variable (named) or the constant of one numeric condition (unnamed):
// tuples of integers with a fixed number of columns.
struct TTermItem {
  std::string Name;
  std::unique_ptr<TIntValuesList> Values;
};

// A condition or a variable binding of one script line.
struct TBoundItem {
  std::string Table;
  std::vector<std::string> FieldNames;  // in script order, duplicates allowed
  bool Negated = false;
  int Line = 0;  // index into the table list
  TTermItem* Term = nullptr;
  // The fields of the open source table, bound by the copier.
  std::vector<TUdbDataField*> Fields;
};

class TCopyScript {
 public:
  TCopyScript() = default;
  TCopyScript(const TCopyScript&) = delete;
  TCopyScript& operator=(const TCopyScript&) = delete;

  const std::vector<std::string>& Text() const { return FLines; }
  // Parses every line; on the first bad line the script is left empty and
  // the EParseError passes on.
  void SetText(const std::vector<std::string>& lines);
  void SetText(const std::string& text);
  // Parses the stored lines again: every variable starts empty.
  void Reset();
  bool Empty() const { return FTables.empty(); }

  const std::vector<TScriptTable>& Tables() const { return FTables; }
  std::vector<TBoundItem>& Conditions() { return FConditions; }
  std::vector<TBoundItem>& Bindings() { return FBindings; }
  // nullptr when no line binds a variable of that name (case ignored).
  TTermItem* FindVariable(const std::string& name) const;

 private:
  void Clear();
  void ParseLine(const std::string& line, int lineNo);
  std::vector<std::string> ReadFields(const std::string& part, int lineNo) const;

  std::vector<std::string> FLines;
  std::vector<TScriptTable> FTables;
  std::vector<std::unique_ptr<TTermItem>> FTerms;
  std::vector<TBoundItem> FConditions;
  std::vector<TBoundItem> FBindings;
};

}  // namespace qv
