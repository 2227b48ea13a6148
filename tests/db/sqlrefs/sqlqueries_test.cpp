/*
 * Checks, as exact strings, the SQL texts that a registry of query sets builds for persistent
 * classes. A set is first registered under a class name, then prepared against the class's
 * properties and a table's columns, and only then can its select, insert, update and delete texts
 * be fetched. The tests in the SQLQueries fixture share that one registry, reached through Q(),
 * and TearDown drops it so that registrations don't carry over. The last test checks load
 * conditions from class information alone and needs no registry.
 */
#include "db/sqlrefs/sqlqueries.h"

#include <gtest/gtest.h>

#include "refs/values/propconv.h"

namespace qv {

// FStamp and FWhen have the same type on purpose: Columns() gives them different column types, so
// one kind of property is seen taking two conversions.
class TQueryItem : public TPersistent {
  QV_CLASS_INLINE(TQueryItem, TPersistent)
 public:
  int32_t FCode = 0;
  std::string FName;
  TDateTime FStamp;
  TDateTime FWhen;

 private:
  QV_PROPERTIES {
    QV_FIELD(Code);
    QV_FIELD(Name);
    QV_FIELD(Stamp);
    QV_FIELD(When);
  }
};

namespace {

class SQLQueries : public ::testing::Test {
 protected:
  // Without this, a later test that registers TQueryItem with other texts would be refused as a
  // duplicate.
  void TearDown() override { DoneSQLRWQueries(); }
  IdbSQLRWQueriesPtr Q() { return GetSQLRWQueries(); }
  // A line break goes only between lines, so an empty list gives an empty string and a query split
  // over several lines would not match the one-line texts expected below.
  static std::string Text(const TStrings& lines) {
    std::string r;
    for (int i = 0; i < lines.Count(); ++i) r += (i ? "\n" : "") + lines.Get(i);
    return r;
  }
  // The properties are those of TQueryItem whatever cls is; cls only selects the registered set,
  // which must exist by then.
  void Prepare(const std::string& cls, const TFieldDefs& columns) {
    TPersistedProps props;
    GetPersistedPropList(TQueryItem::ClassInfo(), props);
    Q()->prepareQueries4Class(cls, props, columns);
  }
  // The order here sets the order of the column lists in the expected texts. SIFR, RECSTAMP and
  // DBSTATUS match no property of TQueryItem, so they get into the queries through the set itself.
  static TFieldDefs Columns() {
    TFieldDefs c;
    c.Add("SIFR", ftInteger);
    c.Add("NAME", ftString, 40);
    c.Add("CODE", ftInteger);
    c.Add("STAMP", ftLargeint);
    c.Add("WHEN", ftDateTime);
    c.Add("RECSTAMP", ftString, 38);
    c.Add("DBSTATUS", ftInteger);
    return c;
  }
  // Fetches all four texts even though one is returned, so it throws unless the class has a
  // complete prepared set.
  std::string Prepared(const std::string& cls, int kind) {
    TStringList upd, ins, del, sel;
    Q()->getInsertUpdateQueryText(cls, upd, ins);
    Q()->getDeleteQueryText(cls, del);
    Q()->getSelectQueryText(cls, nullptr, sel, false, nullptr);
    // kind is the index here, so the order must agree with the values of sqkSelect, sqkInsert,
    // sqkUpdate and sqkDelete.
    const TStringList* all[] = {&sel, &ins, &upd, &del};
    return Text(*all[kind]);
  }
};

// The default sets, expanded against a table in its column order; the
// date-time property goes through milliseconds in the 64-bit column and
// through the text function in the date-time column.
TEST_F(SQLQueries, DefaultSetsExpandByteForByte) {
  dbSetDefaultQueries4Class("TQueryItem", "ITEMS", true);
  Prepare("TQueryItem", Columns());
  EXPECT_EQ(Prepared("TQueryItem", sqkSelect),
            "SELECT [SIFR] + 0 AS DATABASEITEMID, [NAME], [CODE], [STAMP], [WHEN] FROM [ITEMS] WHERE "
            "IFNULL([DBSTATUS], 0) <> -1");
  // A day has 86400000 milliseconds, so a :STAMP of 1.5 days is stored as 129600000.
  EXPECT_EQ(Prepared("TQueryItem", sqkInsert),
            "INSERT INTO [ITEMS] ([NAME], [CODE], [STAMP], [WHEN], [SIFR], [RECSTAMP]) VALUES (:NAME, :CODE, "
            "Round(:STAMP * 86400000), TDateTimeToTXT(:WHEN), :SIFR, :RECSTAMP)");
  EXPECT_EQ(Prepared("TQueryItem", sqkUpdate),
            "UPDATE [ITEMS] SET [NAME] = :NAME, [CODE] = :CODE, [STAMP] = Round(:STAMP * 86400000), [WHEN] = "
            "TDateTimeToTXT(:WHEN), [RECSTAMP] = :RECSTAMP, [DBSTATUS] = 0 WHERE [SIFR] = :SIFR");
  // Deleting only marks the row with DBSTATUS -1, which the select filters out; IFNULL makes a row
  // with a null status count as present. The update sets DBSTATUS to 0, so updating a marked row
  // makes it visible again.
  EXPECT_EQ(Prepared("TQueryItem", sqkDelete),
            "UPDATE [ITEMS] SET [DBSTATUS] = -1, [RECSTAMP] = :RECSTAMP WHERE [SIFR] = :SIFR");

  // The registry has to go first, since the same class is now registered with different texts.
  // With the flag false RECSTAMP is absent from the writing queries, while SIFR and DBSTATUS still
  // appear although the one-column table lists neither.
  DoneSQLRWQueries();
  dbSetDefaultQueries4Class("TQueryItem", "ITEMS", false);
  TFieldDefs c;
  c.Add("CODE", ftInteger);
  Prepare("TQueryItem", c);
  EXPECT_EQ(Prepared("TQueryItem", sqkInsert), "INSERT INTO [ITEMS] ([CODE], [SIFR]) VALUES (:CODE, :SIFR)");
  EXPECT_EQ(Prepared("TQueryItem", sqkUpdate), "UPDATE [ITEMS] SET [CODE] = :CODE, [DBSTATUS] = 0 WHERE [SIFR] = :SIFR");
  EXPECT_EQ(Prepared("TQueryItem", sqkDelete), "UPDATE [ITEMS] SET [DBSTATUS] = -1 WHERE [SIFR] = :SIFR");
}

// Names that hold a "]" (of a table, a column, a condition or a requested
// column) stay one identifier in every query of the set.
TEST_F(SQLQueries, NamesWithAClosingBracketStayOneIdentifier) {
  dbSetDefaultQueries4Class("TQueryItem", "I]X", false);
  TFieldDefs c;
  c.Add("CODE", ftInteger);
  Prepare("TQueryItem", c);
  EXPECT_EQ(Prepared("TQueryItem", sqkInsert), "INSERT INTO `I]X` ([CODE], [SIFR]) VALUES (:CODE, :SIFR)");
  EXPECT_EQ(Prepared("TQueryItem", sqkDelete), "UPDATE `I]X` SET [DBSTATUS] = -1 WHERE [SIFR] = :SIFR");
  TStringList conds, out;
  // A backtick inside a backtick-quoted name is doubled and the name is put in upper case, so a]`b
  // becomes `A]``B`.
  conds.Add("a]`b=5");
  std::vector<std::string> columns{"N]AME", "CODE"};
  Q()->getSelectQueryText("TQueryItem", &columns, out, true, &conds);
  EXPECT_EQ(Text(out), "SELECT [SIFR] + 0 AS DATABASEITEMID, `N]AME`,[CODE] FROM `I]X` WHERE `A]``B` = 5");
}

TEST_F(SQLQueries, SelectConditionsAndColumns) {
  dbSetDefaultQueries4Class("TQueryItem", "ITEMS", true);
  Prepare("TQueryItem", Columns());
  const std::string head = "SELECT [SIFR] + 0 AS DATABASEITEMID, [NAME], [CODE], [STAMP], [WHEN] FROM [ITEMS] WHERE ";
  // A condition is rewritten only if the part before "=" is a plain name: Code=5 becomes [CODE] =
  // 5, while the others pass through unchanged. Blank conditions are dropped, and 0 = 0 keeps the
  // WHERE clause valid when nothing else is left.
  struct {
    std::vector<std::string> conditions;
    bool includeDeleted;
    std::string where;
  } cases[] = {
      {{}, true, "0 = 0"},
      {{}, false, "IFNULL([DBSTATUS], 0) <> -1"},
      {{"Code=5"}, false, "[CODE] = 5 AND IFNULL([DBSTATUS], 0) <> -1"},
      {{"Code=:CODE", "  "}, true, "[CODE] = :CODE"},
      {{"Code = 5"}, true, "Code = 5"},                       // a blank in the name part
      {{"UPPER(Name)='A'"}, true, "UPPER(Name)='A'"},         // a bracket in the name part
      {{"SIFR > 3"}, true, "SIFR > 3"},                       // no "="
  };
  for (auto& c : cases) {
    TStringList conds, out;
    for (auto& l : c.conditions) conds.Add(l);
    Q()->getSelectQueryText("TQueryItem", nullptr, out, c.includeDeleted, &conds);
    EXPECT_EQ(Text(out), head + c.where) << c.where;
  }
  // Requested columns: "*" and a single " AS " expression stay as written.
  struct {
    std::vector<std::string> columns;
    std::string names;
  } cols[] = {{{"*"}, "*"}, {{"COUNT(*) as N"}, "COUNT(*) as N"}, {{"NAME", "CODE"}, "[NAME],[CODE]"}, {{"CODE"}, "[CODE]"}};
  // The DATABASEITEMID expression stays in front whatever is requested, and requested names are
  // joined by a comma without a blank, unlike the prepared list.
  for (auto& c : cols) {
    TStringList out;
    Q()->getSelectQueryText("TQueryItem", &c.columns, out, true, nullptr);
    EXPECT_EQ(Text(out), "SELECT [SIFR] + 0 AS DATABASEITEMID, " + c.names + " FROM [ITEMS] WHERE 0 = 0");
  }
  TStringList upd;
  // PICTURE is neither a property nor a listed column, yet it is accepted and written without
  // brackets; only the requested column and the bookkeeping fields are set.
  std::vector<std::string> blob{"PICTURE"};
  Q()->getUpdateQueryText("TQueryItem", &blob, upd);
  EXPECT_EQ(Text(upd), "UPDATE [ITEMS] SET PICTURE = :PICTURE, [RECSTAMP] = :RECSTAMP, [DBSTATUS] = 0 WHERE [SIFR] = :SIFR");
}

TEST_F(SQLQueries, RegistrationAndPreparationChecks) {
  Q()->dbSetComnQueries4Class("TQueryItem", "SELECT 1", "INSERT 1", "UPDATE 1", "");
  // Repeating a registration with identical texts is harmless, and the class name is matched
  // without regard to case.
  EXPECT_NO_THROW(Q()->dbSetComnQueries4Class("tqueryitem", "SELECT 1", "INSERT 1", "UPDATE 1", ""));
  try {
    Q()->dbSetComnQueries4Class("TQueryItem", "SELECT 2", "INSERT 1", "UPDATE 1", "");
    FAIL();
  } catch (const ESQLRWException& e) {
    EXPECT_STREQ(e.what(), "TdbSQLRWQueries.dbSetComnQueries4Class: dupe sqlQueries data (class: TQueryItem)");
  }
  TStringList upd;
  // The registered text can be read without any preparation, unlike the prepared texts below.
  Q()->getComnUpdateQueryText("TQueryItem", upd);
  EXPECT_EQ(Text(upd), "UPDATE 1");  // the first set stays

  // Without a prepared set every prepared text is refused.
  TStringList a, b;
  // Only ESQLRWException is turned into text; any other exception escapes and fails the test. Both
  // returns must be std::string for the return type to be deduced.
  auto message = [](auto f) {
    try {
      f();
    } catch (const ESQLRWException& e) {
      return std::string(e.what());
    }
    return std::string("<none>");
  };
  EXPECT_EQ(message([&] { Q()->getInsertUpdateQueryText("TOther", a, b); }),
            "Unable to find queries for items of class TOther");
  EXPECT_EQ(message([&] { Q()->getDeleteQueryText("TOther", a); }),
            "Unable to find delete queries for items of class TOther");
  EXPECT_EQ(message([&] { Q()->getSelectQueryText("TOther", nullptr, a, false, nullptr); }),
            "TdbSQLRWQueries.getSelectQueryText: unable to find queries for items of class TOther");
  EXPECT_EQ(message([&] { Q()->getUpdateQueryText("TOther", nullptr, a); }),
            "TdbSQLRWQueries.getUpdateQueryText: unable to find queries for items of class TOther");

  // A SIFR property column is refused unless the class handles SIFR itself;
  // the refusal keeps the earlier prepared set.
  TPersistedProps props{{"SIFR", GetPropInfo(TQueryItem::ClassInfo(), "Code")},
                        {"CODE", GetPropInfo(TQueryItem::ClassInfo(), "Code")}};
  TFieldDefs cols;
  cols.Add("SIFR", ftInteger);
  cols.Add("CODE", ftInteger);
  dbSetDefaultQueries4Class("TSifrItem", "S", false);
  EXPECT_EQ(message([&] { Q()->prepareQueries4Class("TSifrItem", props, cols); }),
            "Queries for item TSifrItem contains reserved field name SIFR");
  EXPECT_FALSE(Q()->hasPreparedQueries4Class("TSifrItem"));
  // The lower-case name also lifts the refusal. SIFR then appears once in the insert, at the end,
  // and is not repeated as a property column.
  Q()->dbSetReservedFields4Class("TSifrItem", {"sifr"});
  Q()->prepareQueries4Class("TSifrItem", props, cols);
  EXPECT_EQ(Prepared("TSifrItem", sqkInsert), "INSERT INTO [S] ([CODE], [SIFR]) VALUES (:CODE, :SIFR)");
}

TEST_F(SQLQueries, FixedSetsOfOtherKeys) {
  dbSetSpecialQueries();
  EXPECT_NO_THROW(dbSetSpecialQueries());  // the same texts again
  TFieldDefs cols;
  cols.Add("IDENT", ftInteger);
  cols.Add("SIFR", ftInteger);
  cols.Add("NAME", ftString, 40);
  TPersistedProps props{{"NAME", GetPropInfo(TQueryItem::ClassInfo(), "Name")},
                        {"SIFR", GetPropInfo(TQueryItem::ClassInfo(), "Code")}};
  Q()->prepareQueries4Class("TClassificatorGroup", props, cols);  // SIFR is its own
  // One key is split over three columns by integer division. For :SIFR = 1000, IDENT gets 1000,
  // SIFR gets 1000 / 256 = 3, and NUMINGROUP gets the remainder 1000 - 768 = 232.
  EXPECT_EQ(Prepared("TClassificatorGroup", sqkInsert),
            "INSERT INTO [CLASSIFICATORGROUPS] ([NAME], [IDENT], [SIFR], [NUMINGROUP], [RECSTAMP]) VALUES (:NAME, "
            ":SIFR, :SIFR / 256 - ((:SIFR / 256) / 65536)*65536, :SIFR - (:SIFR / 256) * 256, :RECSTAMP)");
  TStringList del;
  // TRefLink is already registered, as the loop below confirms, but registration alone gives no
  // delete text.
  EXPECT_THROW(Q()->getDeleteQueryText("TRefLink", del), ESQLRWException);  // not prepared yet
  for (const char* cls : {"TRefsLogsItem", "TRefLink", "TClassInfo", "TFormSchemeChild", "TClassificatorGroup",
                          "TScheduledReportRecipient", "TCashConfig", "TCashParamValue"})
    EXPECT_TRUE(Q()->hasComnQueries4Class(cls)) << cls;
  TPersistedProps nameOnly{{"NAME", GetPropInfo(TQueryItem::ClassInfo(), "Name")}};
  Q()->prepareQueries4Class("TCashConfig", nameOnly, cols);
  // The update reuses a row marked as deleted: of those matching REFN and CASH, the one with the
  // lowest ROWID. If there is none, MIN yields null, the comparison matches nothing and no row
  // changes.
  EXPECT_EQ(Prepared("TCashConfig", sqkUpdate),
            "UPDATE [CASHCONFIG] SET [NAME] = :NAME, RECSTAMP = :RECSTAMP, [DBSTATUS]=0 WHERE ROWID = (SELECT "
            "MIN(ROWID) FROM [CASHCONFIG] WHERE [DBSTATUS]=-1 AND [REFN] = :CUSTOMID AND [CASH] = :SIFR)");
}

// Code is a published property and passes, Secret is not and throws. IFNULL(X, 0) passes although
// X is no property, because its left side is an expression and not a plain name.
TEST(LoadConditions, NameOnlyPublishedProperties) {
  TStringList ok, bad;
  ok.Add("Code=5");
  ok.Add("IFNULL(X, 0) = 1");
  EXPECT_NO_THROW(CheckLoadConditions(TQueryItem::ClassInfo(), ok));
  bad.Add("Secret=1");
  EXPECT_THROW(CheckLoadConditions(TQueryItem::ClassInfo(), bad), ESQLRWException);
}

}  // namespace
}  // namespace qv
