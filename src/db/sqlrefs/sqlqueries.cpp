/*
 * Keeps SQL templates per item class name and turns them into statement texts. A common set is
 * registered first, by the default or special setters; prepareQueries4Class then writes a table's
 * persisted columns into it and stores the result as the prepared set, which the getters hand out.
 * Calls that name their own columns start from the common set again. The WHERE placeholder of a
 * SELECT stays open through preparation and is filled per use from condition lines, which
 * CheckLoadConditions tests and BindLoadConditions builds from bound values.
 */
#include "db/sqlrefs/sqlqueries.h"

#include <charconv>
#include <map>

#include "platform/mutex.h"
#include "base/object/assertion.h"
#include "base/object/floattext.h"
#include "base/object/textutils.h"
#include "base/object/variants.h"
#include "db/dbintf.h"
#include "db/sqlite/sqliteengine.h"

namespace qv {

namespace {

// CR, LF and CR LF each end one line. A break at the very end adds no empty line, while a doubled
// one in the middle does: "a\r\n\r\nb" gives "a", "" and "b", and "a\n" gives just "a".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    lines.push_back(text.substr(i, j - i));
    if (j < n && text[j] == '\r') ++j;
    if (j < n && text[j] == '\n') ++j;
    i = j;
  }
  return lines;
}

// Puts CR LF between the lines, so that a placeholder can be replaced in the whole statement and
// SplitLines can take the result apart again.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string r;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) r += "\r\n";
    r += lines[i];
  }
  return r;
}

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// Every occurrence of what (ASCII case ignored) replaced by with.
std::string ReplaceNoCase(const std::string& text, std::string_view what, const std::string& with) {
  // The search runs on an upper-cased copy while the pieces are cut from text at the same offsets,
  // so UpperCase has to keep the byte length. The key must not be empty, because the loop moves on
  // by its length.
  std::string upper = UpperCase(text), key = UpperCase(what), r;
  size_t from = 0;
  // The replacement goes straight to r and is not searched again, so a placeholder inside it would
  // stay as it is.
  for (size_t at; (at = upper.find(key, from)) != std::string::npos; from = at + key.size()) {
    r.append(text, from, at - from);
    r += with;
  }
  r.append(text, from, std::string::npos);
  return r;
}

void ToStrings(const std::vector<std::string>& lines, TStrings& out) {
  out.Clear();
  for (auto& l : lines) out.Add(l);
}

// "*" or a single expression with " AS " stays as written; every other name
// goes in brackets.
std::vector<std::string> BracketNames(const std::vector<std::string>& names) {
  if (names.size() == 1 && (names[0] == "*" || UpperCase(names[0]).find(" AS ") != std::string::npos))
    return names;
  std::vector<std::string> r;
  r.reserve(names.size());
  for (auto& n : names) r.push_back(BracketIdent(n));
  return r;
}

bool IsIntegerColumn(TFieldType t) { return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLargeint; }

// Chooses how a bound value is written into its column. The parameter carries the column's name,
// so whoever binds the values must use that name too.
std::string ValueExpression(const TFieldDef& column, const TPropInfo* prop) {
  const std::string& n = column.Name;
  if (IsIntegerColumn(column.DataType)) {
    // The value is scaled before it is stored: 0.5 becomes 43200000. prop may be null, and the
    // parameter is then used as it is.
    if (prop && prop->PropType == TypeInfo<TDateTime>()) return "Round(:" + n + " * 86400000)";
    return ":" + n;
  }
  switch (column.DataType) {
    case ftDate:
      return "TDateOnlyToTXT(:" + n + ")";
    case ftTime:
      return "TTimeOnlyToTXT(:" + n + ")";
    case ftDateTime:
      return "TDateTimeToTXT(:" + n + ")";
    default:
      return ":" + n;
  }
}

struct TClassEntry {
  TSQLQuerySet Common;
  TSQLQuerySet Prepared;
  std::vector<std::string> Reserved;  // upper case
};

// Ordering by CompareText lets class names that differ only in case share one map entry.
struct TNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
};

// Texts leave the registry as copies in the caller's TStrings, so no caller holds on to map data
// once FLock is released.
class TdbSQLRWQueries : public TInterfacedObject, public IdbSQLRWQueries {
 public:
  // Takes no lock, since dbSetComnQueries4Class calls it while holding FLock. It compares split
  // lines, so texts that differ only in their kind of line break count as the same.
  bool isSameQueries(const TSQLQuerySet& a, const TSQLQuerySet& b) override { return a.Lines == b.Lines; }

  void dbSetComnQueries4Class(const std::string& className, const std::string& selectText,
                              const std::string& insertText, const std::string& updateText,
                              const std::string& deleteText) override {
    TSQLQuerySet set;
    set.Lines[sqkSelect] = SplitLines(selectText);
    set.Lines[sqkInsert] = SplitLines(insertText);
    set.Lines[sqkUpdate] = SplitLines(updateText);
    set.Lines[sqkDelete] = SplitLines(deleteText);
    platform::TLockGuard g(FLock);
    auto it = FCommon.find(className);
    if (it != FCommon.end()) {
      if (!isSameQueries(it->second, set))
        throw ESQLRWException("TdbSQLRWQueries.dbSetComnQueries4Class: dupe sqlQueries data (class: " + className +
                              ")");
      return;
    }
    FCommon.emplace(className, std::move(set));
  }

  // Names add up over several calls, and duplicates do no harm because prepareQueries4Class only
  // asks whether a name is present. They are stored in upper case because that test compares
  // exactly.
  void dbSetReservedFields4Class(const std::string& className, const std::vector<std::string>& names) override {
    platform::TLockGuard g(FLock);
    auto& list = FReserved[className];
    for (auto& n : names) list.push_back(UpperCase(n));
  }

  // An entry whose four texts are all empty counts as no entry, the same rule as in Prepared.
  bool hasPreparedQueries4Class(const std::string& className) override {
    platform::TLockGuard g(FLock);
    auto it = FPrepared.find(className);
    return it != FPrepared.end() && it->second.HasAny();
  }

  bool hasComnQueries4Class(const std::string& className) override {
    platform::TLockGuard g(FLock);
    auto it = FCommon.find(className);
    return it != FCommon.end() && it->second.HasAny();
  }

  void prepareQueries4Class(const std::string& className, const TPersistedProps& props,
                            const TFieldDefs& columns) override {
    // 1. The table's columns that are persisted properties, in table order.
    struct TCol {
      TFieldDef Def;
      const TPropInfo* Prop;
    };
    std::vector<TCol> cols;
    // A column enters once, with the first property that matches its name; columns without a
    // property are left out.
    for (int i = 0; i < columns.Count(); ++i) {
      const TFieldDef& c = columns[i];
      for (auto& [name, prop] : props)
        if (SameText(name, c.Name)) {
          cols.push_back({c, prop});
          break;
        }
    }
    platform::TLockGuard g(FLock);
    // 2. Reserved names: dropped when the class handles them, refused otherwise.
    auto reserved = FReserved.find(className);
    // Templates can write these two columns on their own, and a generated list holding them too
    // would name a column twice in one statement. A refusal comes even when the class has no
    // common set, because that is looked up later.
    for (const char* name : {"SIFR", "RECSTAMP"}) {
      for (size_t i = 0; i < cols.size(); ++i) {
        if (!SameText(cols[i].Def.Name, name)) continue;
        bool handled = false;
        if (reserved != FReserved.end())
          for (auto& r : reserved->second) handled = handled || r == name;
        if (!handled)
          throw ESQLRWException("Queries for item " + className + " contains reserved field name " + name);
        // The erase shifts the later entries, so the scan for this name stops here.
        cols.erase(cols.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
    // 3. Nothing to prepare without a common set.
    auto common = FCommon.find(className);
    // Returns without an error, so hasPreparedQueries4Class is the way to learn whether the class
    // has a prepared set.
    if (common == FCommon.end()) return;
    // 4. Names, value expressions and assignments.
    std::vector<std::string> plain, exprs, assigns;
    for (auto& c : cols) {
      plain.push_back(c.Def.Name);
      exprs.push_back(ValueExpression(c.Def, c.Prop));
    }
    std::vector<std::string> names = BracketNames(plain);
    // Names and expressions are paired by index below, so both lists need one entry per column.
    QV_ASSERT(names.size() == exprs.size(), "sqlqueries", "TdbSQLRWQueries.buildUpdateDatasPart");
    // A date column D gives "[D] = TDateOnlyToTXT(:D)", an integer column N normally gives "[N] =
    // :N".
    for (size_t i = 0; i < names.size(); ++i) assigns.push_back(names[i] + " = " + exprs[i]);
    const std::string fieldNames = Join(names, ", "), fieldDatas = Join(exprs, ", "),
                      updateDatas = Join(assigns, ", ");
    // 5. Expand.
    auto expand = [&](const std::vector<std::string>& lines, bool withNames, bool withDatas, bool withUpdates) {
      std::vector<std::string> r;
      // Works line by line, so a placeholder must not be split over two lines. One that the flags
      // do not cover passes through unchanged, which is how <DBWHEREPART> reaches
      // getSelectQueryText.
      for (auto l : lines) {
        if (withNames) l = ReplaceNoCase(l, "<FIELDSNAMES>", fieldNames);
        if (withDatas) l = ReplaceNoCase(l, "<FIELDSDATAS>", fieldDatas);
        if (withUpdates) l = ReplaceNoCase(l, "<UPDATEDATAS>", updateDatas);
        r.push_back(std::move(l));
      }
      return r;
    };
    const TSQLQuerySet& src = common->second;
    TSQLQuerySet prepared;
    prepared.Lines[sqkSelect] = expand(src.Lines[sqkSelect], true, false, false);
    prepared.Lines[sqkInsert] = expand(src.Lines[sqkInsert], true, true, false);
    prepared.Lines[sqkUpdate] = expand(src.Lines[sqkUpdate], false, false, true);
    // No placeholder is expanded in the DELETE text; it is copied as registered.
    prepared.Lines[sqkDelete] = src.Lines[sqkDelete];
    // Preparing a class again replaces its earlier set, so a changed column list takes effect with
    // the next call.
    FPrepared[className] = std::move(prepared);
  }

  // Gives the template with its placeholder still in it. An unknown class yields an empty list
  // here, where the other getters throw.
  void getComnUpdateQueryText(const std::string& className, TStrings& lines) override {
    platform::TLockGuard g(FLock);
    auto it = FCommon.find(className);
    ToStrings(it == FCommon.end() ? std::vector<std::string>{} : it->second.Lines[sqkUpdate], lines);
  }

  void getInsertUpdateQueryText(const std::string& className, TStrings& updateLines, TStrings& insertLines) override {
    // Both texts are read under one lock, so they come from the same preparation.
    platform::TLockGuard g(FLock);
    const TSQLQuerySet* set = Prepared(className);
    if (!set) throw ESQLRWException("Unable to find queries for items of class " + className);
    ToStrings(set->Lines[sqkUpdate], updateLines);
    ToStrings(set->Lines[sqkInsert], insertLines);
  }

  // The exception is for a class with no prepared text at all. A class registered with an empty
  // DELETE, such as TRefLink, passes once it is prepared and leaves lines empty.
  void getDeleteQueryText(const std::string& className, TStrings& lines) override {
    platform::TLockGuard g(FLock);
    const TSQLQuerySet* set = Prepared(className);
    if (!set) throw ESQLRWException("Unable to find delete queries for items of class " + className);
    ToStrings(set->Lines[sqkDelete], lines);
  }

  void getUpdateQueryText(const std::string& className, const std::vector<std::string>* columns,
                          TStrings& lines) override {
    platform::TLockGuard g(FLock);
    // The prepared text has its assignments filled in already, so a caller's own column list has
    // to start from the common template.
    const TSQLQuerySet* set = columns ? Common(className) : Prepared(className);
    if (!set)
      throw ESQLRWException("TdbSQLRWQueries.getUpdateQueryText: unable to find queries for items of class " +
                            className);
    if (!columns) {
      ToStrings(set->Lines[sqkUpdate], lines);
      return;
    }
    std::vector<std::string> assigns;
    // Columns go in as given, without brackets or a value expression: A and B give "A = :A,B =
    // :B". The caller must therefore bind values in the form the column stores.
    for (auto& c : *columns) assigns.push_back(c + " = :" + c);
    std::string text = ReplaceNoCase(JoinLines(set->Lines[sqkUpdate]), "<UPDATEDATAS>", Join(assigns, ","));
    ToStrings(SplitLines(text), lines);
  }

  void getSelectQueryText(const std::string& className, const std::vector<std::string>* columns, TStrings& lines,
                          bool includeDeleted, const TStrings* conditions) override {
    std::string text;
    {
      // Only copying the template needs the lock; the conditions are worked in after it is
      // released.
      platform::TLockGuard g(FLock);
      const TSQLQuerySet* set = columns ? Common(className) : Prepared(className);
      if (!set)
        throw ESQLRWException("TdbSQLRWQueries.getSelectQueryText: unable to find queries for items of class " +
                              className);
      text = JoinLines(set->Lines[sqkSelect]);
    }
    // In a prepared text the names are already filled in, so this step is needed only for a
    // caller's own list.
    if (columns) text = ReplaceNoCase(text, "<FIELDSNAMES>", Join(BracketNames(*columns), ","));
    std::vector<std::string> where;
    if (conditions)
      for (int i = 0; i < conditions->Count(); ++i) {
        const std::string& line = conditions->Get(i);
        // The first "=" splits the line, so the value may hold more of them: "KIND=3" becomes
        // "[KIND] = 3". In "A >= 1" the part before the "=" has a blank, so the line is kept as
        // free text.
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0) {
          std::string name = line.substr(0, eq);
          if (name.find(' ') == std::string::npos && name.find('(') == std::string::npos) {
            where.push_back(BracketIdent(UpperCase(name)) + " = " + line.substr(eq + 1));
            continue;
          }
        }
        // Blank lines are dropped. Free text is joined with AND as it stands, so a line with OR at
        // its top level must bring its own parentheses.
        if (!Trim(line).empty()) where.push_back(line);
      }
    // IFNULL makes a row without a DBSTATUS count as live; otherwise NULL <> -1 would be NULL and
    // the row would be filtered out.
    if (!includeDeleted) where.push_back("IFNULL([DBSTATUS], 0) <> -1");
    // The templates have WHERE or AND in front of the placeholder, so with no conditions something
    // true must still stand there.
    if (where.empty()) where.push_back("0 = 0");
    text = ReplaceNoCase(text, "<DBWHEREPART>", Join(where, " AND "));
    ToStrings(SplitLines(text), lines);
  }

 private:
  // The pointer leads into the map, so it may be used only while FLock is held. The same goes for
  // Prepared.
  const TSQLQuerySet* Common(const std::string& className) REQUIRES(FLock) {
    auto it = FCommon.find(className);
    return it != FCommon.end() && it->second.HasAny() ? &it->second : nullptr;
  }
  const TSQLQuerySet* Prepared(const std::string& className) REQUIRES(FLock) {
    auto it = FPrepared.find(className);
    return it != FPrepared.end() && it->second.HasAny() ? &it->second : nullptr;
  }

  // Loads prepare classes on the task thread while saves read prepared texts
  // on any thread.
  platform::TMutex FLock;
  std::map<std::string, TSQLQuerySet, TNoCaseLess> FCommon GUARDED_BY(FLock);
  std::map<std::string, TSQLQuerySet, TNoCaseLess> FPrepared GUARDED_BY(FLock);
  std::map<std::string, std::vector<std::string>, TNoCaseLess> FReserved GUARDED_BY(FLock);
};

platform::TMutex gRegistryLock;
IdbSQLRWQueriesPtr& RegistrySlot() REQUIRES(gRegistryLock) {
  static IdbSQLRWQueriesPtr slot GUARDED_BY(gRegistryLock);
  return slot;
}

}  // namespace

bool TSQLQuerySet::HasAny() const {
  for (auto& l : Lines)
    if (!l.empty()) return true;
  return false;
}

bool IsPersistedProp(const TPropInfo* prop) {
  // A stored function counts as stored without being called, since there is no object here to ask.
  bool stored = prop->StoredProc != nullptr || prop->StoredConst;
  return stored && (prop->HasSetter() || prop->Kind() == tkClass);
}

int32_t GetPersistedPropList(TClass cls, TPersistedProps& list) {
  // Cleared first, so a null class answers 0 with an empty list and not with old entries.
  list.clear();
  if (!cls) return 0;
  for (const TPropInfo* p : GetPropList(cls))
    if (IsPersistedProp(p)) list.emplace_back(UpperCase(p->Name), p);
  return static_cast<int32_t>(list.size());
}

IdbSQLRWQueriesPtr GetSQLRWQueries() {
  platform::TLockGuard g(gRegistryLock);
  auto& slot = RegistrySlot();
  // After DoneSQLRWQueries the next call makes an empty registry, and the query sets have to be
  // registered again.
  if (!slot) slot = IdbSQLRWQueriesPtr(new TdbSQLRWQueries);
  return slot;
}

void DoneSQLRWQueries() {
  platform::TLockGuard g(gRegistryLock);
  RegistrySlot() = nullptr;
}

// Builds the set for a table keyed by SIFR and leaves the property columns as placeholders for
// prepareQueries4Class. A second call for the same class with another table or stamping throws,
// because the texts then differ. Deleting is an UPDATE that sets DBSTATUS to -1.
void dbSetDefaultQueries4Class(const std::string& className, const std::string& tableName, bool stamping) {
  const std::string t = BracketIdent(tableName);
  // The key is selected under its own name, apart from <FIELDSNAMES>, because prepareQueries4Class
  // keeps SIFR out of that list.
  std::string select = "SELECT [SIFR] + 0 AS DATABASEITEMID, <FIELDSNAMES> FROM " + t + " WHERE <DBWHEREPART>";
  if (stamping)
    GetSQLRWQueries()->dbSetComnQueries4Class(
        className, select,
        "INSERT INTO " + t + " (<FIELDSNAMES>, [SIFR], [RECSTAMP]) VALUES (<FIELDSDATAS>, :SIFR, :RECSTAMP)",
        "UPDATE " + t + " SET <UPDATEDATAS>, [RECSTAMP] = :RECSTAMP, [DBSTATUS] = 0 WHERE [SIFR] = :SIFR",
        "UPDATE " + t + " SET [DBSTATUS] = -1, [RECSTAMP] = :RECSTAMP WHERE [SIFR] = :SIFR");
  else
    GetSQLRWQueries()->dbSetComnQueries4Class(
        className, select, "INSERT INTO " + t + " (<FIELDSNAMES>, [SIFR]) VALUES (<FIELDSDATAS>, :SIFR)",
        "UPDATE " + t + " SET <UPDATEDATAS>, [DBSTATUS] = 0 WHERE [SIFR] = :SIFR",
        "UPDATE " + t + " SET [DBSTATUS] = -1 WHERE [SIFR] = :SIFR");
}

// The key is bound as :SIFR in each of these sets, whatever the key column is called. An empty
// last text means that the class has no DELETE statement. If one of these classes already has
// other texts, such as a default set, its registration here throws.
void dbSetRefsSpecialQueries() {
  IdbSQLRWQueriesPtr q = GetSQLRWQueries();
  q->dbSetComnQueries4Class(
      "TRefsLogsItem", "SELECT [IDENT] + 0 AS DATABASEITEMID, <FIELDSNAMES> FROM [LOGBOOK] WHERE <DBWHEREPART>",
      "INSERT INTO [LOGBOOK] (<FIELDSNAMES>, [IDENT], RECSTAMP) VALUES (<FIELDSDATAS>, :SIFR, :RECSTAMP)",
      "UPDATE [LOGBOOK] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS] = 0 WHERE [IDENT] = :SIFR", "");
  // The ident packs two columns. TABLE 5 and NUMINTABLE 3 give 5 * 256 + 3 = 1283; the INSERT gets
  // them back by integer division, 1283 / 256 = 5 and 1283 - 5 * 256 = 3. This needs an integer
  // bound to :SIFR and a NUMINTABLE from 0 to 255.
  q->dbSetComnQueries4Class(
      "TRefLink",
      "SELECT [REFLINKS].[TABLE] * 256 + [REFLINKS].[NUMINTABLE] AS DATABASEITEMID, <FIELDSNAMES> FROM [REFLINKS] "
      "WHERE <DBWHEREPART>",
      "INSERT INTO [REFLINKS] (<FIELDSNAMES>, [TABLE], [NUMINTABLE], [RECSTAMP]) VALUES (<FIELDSDATAS>, :SIFR / "
      "256, :SIFR - (:SIFR / 256) * 256, :RECSTAMP)",
      "UPDATE [REFLINKS] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS] = 0 WHERE [REFLINKS].[TABLE] * 256 + "
      "[REFLINKS].[NUMINTABLE] = :SIFR",
      "");
  // Packed like TRefLink, with REFNO above NUM: REFNO 2 and NUM 10 give 522.
  q->dbSetComnQueries4Class(
      "TClassInfo",
      "SELECT [CLASSINFOS].[REFNO] * 256 + [CLASSINFOS].[NUM] AS DATABASEITEMID, <FIELDSNAMES> FROM [CLASSINFOS] "
      "WHERE <DBWHEREPART>",
      "INSERT INTO [CLASSINFOS] (<FIELDSNAMES>, [REFNO], [NUM], [RECSTAMP]) VALUES (<FIELDSDATAS>, :SIFR / 256, "
      ":SIFR - (:SIFR / 256) * 256, :RECSTAMP)",
      "UPDATE [CLASSINFOS] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS] = 0 WHERE [CLASSINFOS].[REFNO] * 256 "
      "+ [CLASSINFOS].[NUM] = :SIFR",
      "");
  // The key column here is SIFT; only the parameter is called :SIFR.
  q->dbSetComnQueries4Class(
      "TFormSchemeChild", "SELECT SIFT + 0 AS DATABASEITEMID, <FIELDSNAMES> FROM [FORMSCHEMECHILDS] WHERE <DBWHEREPART>",
      "INSERT INTO [FORMSCHEMECHILDS] (<FIELDSNAMES>, SIFT, RECSTAMP) VALUES (<FIELDSDATAS>, :SIFR, :RECSTAMP)",
      "UPDATE [FORMSCHEMECHILDS] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS] = 0 WHERE SIFT = :SIFR", "");
  // IDENT holds the whole ident, and SIFR and NUMINGROUP are cut out of it. For 33555719, dividing
  // by 256 gives 131077, less 2 * 65536 leaves SIFR 5, and the remainder of the first division is
  // NUMINGROUP 7. The UPDATE writes both again, so they stay in step with IDENT.
  q->dbSetComnQueries4Class(
      "TClassificatorGroup",
      "SELECT [CLASSIFICATORGROUPS].[IDENT]+0 AS DATABASEITEMID, <FIELDSNAMES> FROM [CLASSIFICATORGROUPS] WHERE "
      "<DBWHEREPART>",
      "INSERT INTO [CLASSIFICATORGROUPS] (<FIELDSNAMES>, [IDENT], [SIFR], [NUMINGROUP], [RECSTAMP]) VALUES "
      "(<FIELDSDATAS>, :SIFR, :SIFR / 256 - ((:SIFR / 256) / 65536)*65536, :SIFR - (:SIFR / 256) * 256, :RECSTAMP)",
      "UPDATE [CLASSIFICATORGROUPS] SET <UPDATEDATAS>, [SIFR] = :SIFR / 256 - ((:SIFR / 256) / 65536)*65536, "
      "[NUMINGROUP] = :SIFR - (:SIFR / 256) * 256, [RECSTAMP] = :RECSTAMP, [DBSTATUS] = 0 WHERE "
      "[CLASSIFICATORGROUPS].[IDENT] = :SIFR",
      "");
  // The templates above compute SIFR themselves. With this entry prepareQueries4Class drops a
  // persisted SIFR column from the lists; without it the class would be refused.
  q->dbSetReservedFields4Class("TClassificatorGroup", {"SIFR"});
  // Keyed by SIFR like the default set, but without a DELETE text.
  q->dbSetComnQueries4Class(
      "TScheduledReportRecipient",
      "SELECT [SIFR] + 0 AS DATABASEITEMID, <FIELDSNAMES> FROM [SCHEDULEDREPORTRECIPIENT] WHERE <DBWHEREPART>",
      "INSERT INTO [SCHEDULEDREPORTRECIPIENT] (<FIELDSNAMES>, [SIFR], [RECSTAMP]) VALUES (<FIELDSDATAS>, :SIFR, "
      ":RECSTAMP)",
      "UPDATE [SCHEDULEDREPORTRECIPIENT] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS] = 0 WHERE SIFR = :SIFR",
      "");
}

// Rows here belong to an owner given by :CUSTOMID and :SIFR together, and the SELECTs deliver no
// DATABASEITEMID. The DELETE marks the owner's whole group of rows, and each UPDATE then revives
// one marked row.
void dbSetCashSpecialQueries() {
  IdbSQLRWQueriesPtr q = GetSQLRWQueries();
  // The UPDATE takes the marked row with the lowest ROWID. When none is left, MIN gives NULL and
  // no row changes, so the value needs an INSERT.
  q->dbSetComnQueries4Class(
      "TCashConfig", "SELECT <FIELDSNAMES> FROM [CASHCONFIG] WHERE [REFN] = :CUSTOMID AND [CASH] = :SIFR AND <DBWHEREPART>",
      "INSERT INTO [CASHCONFIG] (<FIELDSNAMES>, [REFN], [CASH], [RECSTAMP]) VALUES (<FIELDSDATAS>, :CUSTOMID, :SIFR, "
      ":RECSTAMP)",
      "UPDATE [CASHCONFIG] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS]=0 WHERE ROWID = (SELECT MIN(ROWID) "
      "FROM [CASHCONFIG] WHERE [DBSTATUS]=-1 AND [REFN] = :CUSTOMID AND [CASH] = :SIFR)",
      "UPDATE [CASHCONFIG] SET [DBSTATUS]=-1 WHERE [REFN] = :CUSTOMID AND [CASH] = :SIFR");
  // A revived row may have held another parameter, so the UPDATE also rewrites FILENAME, NUMBER
  // and PARNUM from the _KEY parameters. With three marked rows and two values, two rows come back
  // and the third stays deleted. The SELECT has a fixed column list, so a caller's columns do not
  // change it.
  q->dbSetComnQueries4Class(
      "TCashParamValue",
      "SELECT [FILENAME], [NUMBER], [PARNUM], [VALINT], [VALSTR], [VALBLB] FROM [CASHPARAMS] WHERE [REFN] = "
      ":CUSTOMID AND [CASH] = :SIFR AND <DBWHEREPART>",
      "INSERT INTO [CASHPARAMS] (<FIELDSNAMES>, REFN, CASH, [FILENAME], [NUMBER], [PARNUM], [RECSTAMP]) VALUES "
      "(<FIELDSDATAS>, :CUSTOMID, :SIFR, :FILENAME_KEY, :NUMBER_KEY, :PARNUM_KEY, :RECSTAMP)",
      "UPDATE [CASHPARAMS] SET <UPDATEDATAS>, RECSTAMP = :RECSTAMP, [DBSTATUS]=0, [FILENAME]=:FILENAME_KEY, "
      "[NUMBER]=:NUMBER_KEY, [PARNUM]=:PARNUM_KEY WHERE ROWID = (SELECT MIN(ROWID) FROM [CASHPARAMS] WHERE "
      "[DBSTATUS]=-1 AND [REFN] = :CUSTOMID AND [CASH] = :SIFR)",
      "UPDATE [CASHPARAMS] SET [DBSTATUS]=-1 WHERE [REFN] = :CUSTOMID AND [CASH] = :SIFR");
}

void dbSetSpecialQueries() {
  dbSetRefsSpecialQueries();
  dbSetCashSpecialQueries();
}

// Splits lines by the same tests as getSelectQueryText, so the names checked are those which that
// method puts in brackets. Free text passes unchecked. The two sets of tests have to be changed
// together.
void CheckLoadConditions(TClass cls, const TStrings& conditions) {
  for (int i = 0; i < conditions.Count(); ++i) {
    const std::string& line = conditions.Get(i);
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = line.substr(0, eq);
    if (name.find(' ') != std::string::npos || name.find('(') != std::string::npos) continue;
    if (!cls || !GetPropInfo(cls, name))
      throw ESQLRWException("Load condition names no published property of class " +
                            (cls ? cls->ClassName() : std::string("?")) + ": " + name);
  }
}

void BindLoadConditions(TClass cls, const TStrings& bound, TStrings& conditions, TArrayOfConst& params) {
  for (int i = 0; i < bound.Count(); ++i) {
    const std::string& line = bound.Get(i);
    size_t eq = line.find('=');
    // Without "=" the whole line becomes the name and prop stays null, so the line is refused
    // below.
    std::string name = line.substr(0, eq);
    const TPropInfo* prop = cls && eq != std::string::npos ? GetPropInfo(cls, name) : nullptr;
    if (!prop)
      throw ESQLRWException("Load condition names no published property of class " +
                            (cls ? cls->ClassName() : std::string("?")) + ": " + name);
    const std::string value = line.substr(eq + 1);
    // Numbering goes on from what params already holds, so the number is the entry's position:
    // with two entries present the next one is :LOADIF_3.
    const std::string param = ":LOADIF_" + std::to_string(params.size() + 1);
    // The value is bound in the form the saver stores the property in
    // (TdbConverter::fillParams): a value bound otherwise never equals the
    // stored column, since SQLite holds a text and a blob unequal. A text
    // property is stored as a blob of its bytes; rows written by other tools
    // may hold it as text, so both forms are asked for.
    TTypeKind kind = prop->PropType ? prop->PropType->Kind : tkUnknown;
    int64_t number = 0;
    const char* end = value.data() + value.size();
    switch (kind) {
      case tkInteger:
      case tkChar:
      case tkWChar:
      case tkEnumeration:
      case tkSet:
      case tkInt64:
        conditions.Add(name + "=" + param);
        // A number is bound only if parsing stops at the end of the text: "-7" binds an integer,
        // while "12x" stops early and binds the text.
        if (!value.empty() && std::from_chars(value.data(), end, number).ptr == end)
          params.Append(VarRecInt64(&number));
        else
          params.Append(VarRecAnsiString(&value));
        break;
      case tkFloat: {
        conditions.Add(name + "=" + param);
        long double v = 0;
        // The same rule for floats: a text that is read only in part is bound as text.
        if (!value.empty() && ParseCFloat(value, v) == value.size())
          params.Append(VarRecExtended(&v));
        else
          params.Append(VarRecAnsiString(&value));
        break;
      }
      case tkString:
      case tkLString:
      case tkClass: {
        const std::string column = BracketIdent(UpperCase(name));
        // With params empty, "Name=abc" gives "([NAME] = :LOADIF_1 OR [NAME] = :LOADIF_2)". The
        // opening parenthesis makes getSelectQueryText keep the line as free text, and the pair
        // holds the OR together among the ANDs.
        conditions.Add("(" + column + " = " + param + " OR " + column + " = :LOADIF_" +
                       std::to_string(params.size() + 2) + ")");
        IDBBlobValuePtr blob = CreateBlobValue(value);
        // The blob goes first and the text second, matching the two numbers given out above.
        params.Append(VarRecInterface(blob.Get()));
        params.Append(VarRecAnsiString(&value));
        break;
      }
      case tkWString: {
        conditions.Add(name + "=" + param);
        std::u16string wide = AnsiToWide(value);
        params.Append(VarRecWideString(&wide));
        break;
      }
      default:
        // Other kinds, among them a property without type information, bind the text.
        conditions.Add(name + "=" + param);
        params.Append(VarRecAnsiString(&value));
    }
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(ESQLRWException)
}  // namespace qv
