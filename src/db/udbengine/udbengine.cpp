/*
 * Serves UDB files to the database interface under names given by the caller, and builds new files
 * from a text description. Creation takes three calls in order: createDataBase queues file and
 * password, openQVDataBase gives the queued request a name, and executeQuery on that name sends
 * the script through CreateUdbDatabase, which reads it with ParseDescLine. A request stays queued
 * until closeQVDataBase drops it; until then, opening the same file name finds the request and not
 * the file. Requests and open files sit in one process-wide state behind a lock. The version row
 * and the file copy build on the same tables.
 */
#include "db/udbengine/udbengine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/collections/dbutils.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "db/dbtools.h"
#include "db/udb/udbcodec.h"
#include "db/udb/udbconst.h"
#include "db/udb/udblow.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// Name stays empty until openQVDataBase claims the request; lookups by name pass over empty ones,
// so an unclaimed request is neither closed nor run.
struct TPendingCreation {
  std::string Name, FileName;
  platform::TSecret Password;
};

struct TUdbEngineState {
  platform::TMutex Lock;
  std::vector<TPendingCreation> Pending GUARDED_BY(Lock);
  std::vector<std::unique_ptr<TUdbFile>> Files GUARDED_BY(Lock);
};

TUdbEngineState& State() {
  static TUdbEngineState s;
  return s;
}

// Takes at most ten characters, so stoll cannot overflow, and leaves value alone on failure.
// 3000000000 passes the length test but fails the range test.
bool IsInteger(const std::string& text, int& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  if (text.size() > 10) return false;
  const long long v = std::stoll(text);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool IsPartChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
// Path characters; "/" stands beside "\" on this platform.
bool IsPathChar(char c) { return c == '.' || c == ':' || c == '\\' || c == '/'; }

enum TLineKind { lkSkip, lkPath, lkTable, lkField, lkUnknown };

struct TDescLine {
  TLineKind Kind = lkSkip;
  std::vector<std::string> Parts;
  int Type = 0;
};

// Both tables share one order, because the index found in either is the type code handed to
// AddField: FTLONGINT and L both give 2. Reordering one alone would make the two spellings
// disagree.
const char* const kTypeNames[] = {"FTBYTE", "FTSMALLINT", "FTLONGINT", "FTDOUBLE", "FTDATE",
                                  "FTSTRING", "FTBINARY", "FTBLOB", "FTCOMP"};
const char kTypeLetters[] = "BILNDSVFW";

bool FieldType(const std::string& text, int& type, bool& byName) {
  for (int i = 0; i < 9; ++i) {
    if (SameText(text, kTypeNames[i])) {
      type = i;
      byName = true;
      return true;
    }
  }
  if (text.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    for (int i = 0; i < 9; ++i)
      if (kTypeLetters[i] == c) {
        type = i;
        byName = false;
        return true;
      }
  }
  return false;
}

// Splits a line at any character that is not a name, path or space character; spaces inside parts
// are dropped and a semicolon ends the line. "1, CODE, L, 4" becomes four parts and a field of
// type 2; "ORDERS, 1, 4096" fails the field test at its first part and becomes a table. Blank and
// comment lines keep the default lkSkip.
TDescLine ParseDescLine(const std::string& raw) {
  TDescLine out;
  const std::string line = Trim(raw);
  if (line.empty() || line[0] == ';') return out;
  bool path = false;
  std::string cur;
  bool ended = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsPartChar(c)) {
      cur += c;
    } else if (IsPathChar(c)) {
      cur += c;
      path = true;
    } else if (c == ' ') {
      continue;
    } else {
      out.Parts.push_back(Trim(cur));
      cur.clear();
      if (c == ';') {
        ended = true;
        break;
      }
      // After the file name the rest of the line is taken whole, so a password may hold commas,
      // semicolons or inner spaces without being cut.
      if (path && out.Parts.size() == 1) {
        out.Parts.push_back(Trim(line.substr(i + 1)));
        ended = true;
        break;
      }
    }
  }
  if (!ended) out.Parts.push_back(Trim(cur));
  const auto& p = out.Parts;
  int a = 0, b = 0;
  if (path) {
    out.Kind = lkPath;
  } else if (p.size() >= 4 && IsInteger(p[0], a) && IsValidIdent(p[1]) && [&] {
               bool byName = false;
               if (!FieldType(p[2], out.Type, byName)) return false;
               if (!IsInteger(p[3], b)) {
                 // After a type name the size must be a number.
                 if (byName) throw EConvertError(Format("'%s' is not a valid integer value", {p[3]}));
                 return false;
               }
               return true;
             }()) {
    out.Kind = lkField;
  } else if (p.size() >= 3 && IsValidIdent(p[0]) && IsInteger(p[1], a) && IsInteger(p[2], b)) {
    out.Kind = lkTable;
  } else {
    out.Kind = lkUnknown;
  }
  return out;
}

std::string WithUdbExtension(const std::string& file) {
  std::filesystem::path p(file);
  p.replace_extension(".udb");
  return p.string();
}

TUdbFile* FindFile(const std::string& db) { return FindUdbFileByAlias(db); }

}  // namespace

TUdbCreateReporter UdbConsoleReporter() {
  return [](int level, const std::string& format, TOpenArray args) {
    std::string answer;
    ShowToolMessage(level, format, args, answer);
    return answer;
  };
}

// Failures leave here in two ways: a refused setting, table or field throws EUdbError through
// check, while the outcome of Create is returned for the caller to test. With an empty reporter
// nothing is shown and a question counts as not answered with Y.
int CreateUdbDatabase(const std::string& fileName, const std::vector<std::string>& lines,
                      const TUdbCreateReporter& reporter, const std::string& tableFilterFile,
                      const std::string& password) {
  auto report = [&](int level, const std::string& format, std::initializer_list<TConstArg> args) {
    TArrayOfConst values(args);
    return reporter ? reporter(level, format, values) : std::string();
  };
  TODatabase db;
  auto check = [&](TUdbResult rc, const std::string& table, const std::string& field) {
    if (rc != udbOk) throw EUdbError(rc, fileName, table, field);
  };
  check(db.SetFileName(fileName), "", "");
  if (password == udbconst::kPlainRunPassword) check(db.ReplaceCodec(std::make_unique<TUdbPlainCodec>()), "", "");
  else check(db.SetPassword(password), "", "");

  std::vector<std::string> filter;
  const bool filtered = !tableFilterFile.empty();
  if (filtered) {
    std::ifstream in(tableFilterFile);
    if (!in) throw EFOpenError(Format("Cannot open file \"%s\"", {tableFilterFile}));
    std::string name;
    while (std::getline(in, name)) {
      if (!name.empty() && name.back() == '\r') name.pop_back();
      filter.push_back(UpperCase(Trim(name)));
    }
  }

  bool header = true;
  int current = -1;
  std::string currentName;
  for (size_t i = 0; i < lines.size(); ++i) {
    TDescLine d = ParseDescLine(lines[i]);
    if (d.Kind == lkSkip) continue;
    // The first line that is neither blank nor a comment is dropped whatever it holds, so a
    // description without a header would lose its first table.
    if (header) {
      header = false;
      continue;
    }
    switch (d.Kind) {
      case lkTable: {
        if (filtered && std::find(filter.begin(), filter.end(), UpperCase(d.Parts[0])) == filter.end()) {
          // With no current table the field lines that follow are passed over, so a filtered table
          // drops out together with its fields.
          current = -1;
          break;
        }
        check(db.AddTable(d.Parts[0], std::stoi(d.Parts[1]), std::stoi(d.Parts[2])), d.Parts[0], "");
        current = db.TableCount() - 1;
        currentName = d.Parts[0];
        break;
      }
      case lkField:
        if (current >= 0) check(db.AddField(current, d.Parts[1], d.Type, std::stoi(d.Parts[3])), currentName, d.Parts[1]);
        break;
      default: report(6, "Unrecognized string at line %d", {static_cast<int>(i) + 1}); break;
    }
  }

  int rc = db.Create();
  // A file that cannot be opened gets one more try, and just when the answer is Y in either case;
  // other failures go straight to the result.
  if (rc == udbCantOpen) {
    const std::string bare = std::filesystem::path(fileName).filename().string();
    const std::string full = std::filesystem::absolute(fileName).string();
    const std::string answer = report(3, "Error creating file %s. Create file %s? (Y/N)", {full, bare});
    if (UpperCase(Trim(answer)) == "Y") rc = db.Create();
  }
  report(2, "Database creation result: %d.", {rc});
  report(3, "Press ENTER...", {});
  db.Close();
  return rc;
}

// ---- the engine ----------------------------------------------------------------------

const TqvdbUDB& TqvdbUDB::Engine() {
  static const TqvdbUDB engine;
  return engine;
}

// A queued creation for the same file is given the name and no file is opened, as none may exist
// yet. File names are compared as exact text, so config must spell the name as createDataBase got
// it.
void TqvdbUDB::openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const {
  TUdbEngineState& s = State();
  const std::string file = config->GetFileName();
  {
    platform::TLockGuard g(s.Lock);
    for (auto& p : s.Pending) {
      if (p.FileName != file) continue;
      QV_ASSERT(p.Password == config->GetPassword(), "db/udbengine", "TqvdbUDB.openQVDataBase: password mistmatchs");
      p.Name = db;
      return;
    }
  }
  // Opened outside the lock, so slow file access does not hold up other callers. If Open throws,
  // the file object is freed and the list stays as it was.
  auto f = std::make_unique<TUdbFile>();
  f->SetAlias(db);
  f->SetFileName(file);
  f->SetPassword(config->GetPassword());
  f->Open();
  platform::TLockGuard g(s.Lock);
  s.Files.push_back(std::move(f));
}

bool TqvdbUDB::closeQVDataBase(const std::string& db) const {
  TUdbEngineState& s = State();
  // Declared outside the locked block, so the file object is destroyed after the lock is released.
  std::unique_ptr<TUdbFile> gone;
  {
    platform::TLockGuard g(s.Lock);
    for (auto it = s.Pending.begin(); it != s.Pending.end(); ++it) {
      if (!it->Name.empty() && SameText(it->Name, db)) {
        s.Pending.erase(it);
        return true;
      }
    }
    for (auto it = s.Files.begin(); it != s.Files.end(); ++it) {
      if (SameText((*it)->GetAlias(), db)) {
        gone = std::move(*it);
        s.Files.erase(it);
        break;
      }
    }
  }
  return gone != nullptr;
}

// Builds the number from bytes, low byte first, so the test does not depend on the machine's byte
// order. The fifth byte is not compared but must exist: a file of four bytes is refused.
bool TqvdbUDB::isDataBaseFile(const std::string& fileName) const {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  unsigned char b[5] = {};
  in.read(reinterpret_cast<char*>(b), 5);
  if (in.gcount() < 5) return false;
  const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return v == udbconst::kMagic;
}

void TqvdbUDB::createDataBase(const std::string& fileName, const platform::TSecret& password) const {
  platform::TLockGuard g(State().Lock);
  State().Pending.push_back({"", fileName, password});
}

void TqvdbUDB::getTableIndex(const std::string&, TDataSet* table, TStrings& fields) const {
  auto* t = dynamic_cast<TUdbDataTable*>(table);
  QV_ASSERT(t != nullptr, "db/udbengine", "TqvdbUDB.getTableIndex: invalid dataset type");
  fields.Clear();
  t->Open();
  for (int i = 0; i < t->KeyFieldCount(); ++i) fields.Add(t->KeyField(i)->FieldName());
}

void TqvdbUDB::qvDataBaseInfo(const std::string& db, TStrings& info) const {
  TUdbFile* f = FindFile(db);
  if (!f) throw EQVDBIntfError("TqvdbUDB.qvDataBaseInfo: unable to find database (" + db + ")");
  const TOpenMode mode = f->GetMode();
  info.SetValue("filename", f->GetFileName());
  info.SetValue("multiusr", mode == TOpenMode::Share || mode == TOpenMode::ReadOnly ? "-1" : "0");
}

IDBVersionManagerPtr TqvdbUDB::getVersionManager(const std::string& db) const {
  return IDBVersionManagerPtr(new TqvdbUDBVersionManager(db));
}

// Works on a copy of the request, so the lock is not held while the file is written. The request's
// own file name and password win over those on the script's path line, which fill in when the
// request has none.
TIntfPtr<IDataSetLnk> TqvdbUDB::executeQuery(const std::string& db, const TStrings& script, TOpenArray) const {
  TPendingCreation pending;
  bool found = false;
  {
    platform::TLockGuard g(State().Lock);
    for (auto& p : State().Pending)
      if (!p.Name.empty() && SameText(p.Name, db)) {
        pending = p;
        found = true;
      }
  }
  QV_ASSERT(found, "db/udbengine", "TqvdbUDB.executeQuery: allows only create requests");

  std::vector<std::string> lines;
  for (int i = 0; i < script.Count(); ++i) lines.push_back(script.Get(i));
  // The header line names the pending file and password.
  std::string file, password;
  size_t at = 0;
  for (; at < lines.size(); ++at)
    if (ParseDescLine(lines[at]).Kind != lkSkip) break;
  if (at < lines.size() && ParseDescLine(lines[at]).Kind == lkPath) {
    TDescLine d = ParseDescLine(lines[at]);
    file = d.Parts[0];
    if (d.Parts.size() > 1) password = d.Parts[1];
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    at = 0;
  }
  if (!pending.FileName.empty()) file = pending.FileName;
  if (!pending.Password.Empty()) password = std::string(pending.Password.Reveal());
  file = WithUdbExtension(file);
  // CreateUdbDatabase drops the first meaningful line, so one must stand there for it to take.
  // Putting it back in the place of the erased path line keeps reported line numbers equal to
  // those of the script.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), file + ", " + password);

  // Levels 6 and 7 become exceptions. A question gets its own text back, which is not Y, so a
  // failed creation is not tried again here.
  auto reporter = [](int level, const std::string& format, TOpenArray args) -> std::string {
    const std::string text = Format(format, args);
    if (level == 6 || level == 7) throw EQVDBIntfError(text);
    return text;
  };
  const int rc = CreateUdbDatabase(file, lines, reporter, "", password);
  // A file that was not created is an error, never a quiet result.
  if (rc != udbOk) throw EUdbError(rc, file, "", "");
  return nullptr;
}

void TqvdbUDB::getTableList(const std::string& db, const std::string&, TStrings& names) const {
  names.Clear();
  TUdbFile* f = FindFile(db);
  if (!f) return;
  for (int i = 0; i < f->TableCount(); ++i) names.Add(f->GetTableName(i));
}

TIntfPtr<IDataSetLnk> TqvdbUDB::openTable(const std::string& db, const std::string& table) const {
  std::unique_ptr<TUdbTable> t = OpenUdbTable(db, table, true);
  // Ownership passes to the data set. Release follows construction, so t still frees the table if
  // the data set cannot be built.
  auto set = std::make_unique<TUdbDataTable>(t.get(), true);
  t.release();
  set->Open();
  return TIntfPtr<IDataSetLnk>(new TDataSetOwnerLink(std::move(set)));
}

bool TqvdbUDB::findKey(const std::string&, TDataSet* table, TOpenArray keyValues) const {
  auto* t = dynamic_cast<TUdbDataTable*>(table);
  QV_ASSERT(t != nullptr, "db/udbengine", "Assertion failure");
  std::vector<int32_t> values;
  for (const TVarRec& v : keyValues) values.push_back(static_cast<int32_t>(VarRecToInt64(v)));
  return t->FindKey(values);
}

// ---- version row ---------------------------------------------------------------------

namespace {
// Positions the table at the version row; false when there is none.
bool FindVersionRow(TUdbTable& t, const std::string& name) {
  TUdbField* key = t.FindField("UDBName");
  t.First();
  // Without a name column the first record serves for any name. Only reading gets here, since
  // setRefsDataBaseFileVersion insists on the column.
  if (!key) return !t.Eof() && t.RecordCount() > 0;
  // RecNo counts from 0 here, so the last record still passes the test and the position after it
  // does not.
  while (!t.Eof() && t.RecNo() < t.RecordCount()) {
    if (SameText(key->AsString(), name)) return true;
    t.Next();
  }
  return false;
}
}  // namespace

// Answers -1, 0, 0 when the row is absent or an Exception occurs on the way. Columns are gathered
// in locals first, so the caller does not get half a row; a missing column leaves its default.
void TqvdbUDBVersionManager::ReadStructureVersion(const std::string& name, int32_t& version,
                                                  int32_t& minCompatible, int32_t& crc) {
  version = -1;
  minCompatible = 0;
  crc = 0;
  try {
    std::unique_ptr<TUdbTable> t = OpenUdbTable(FDb, "Version", true);
    if (!FindVersionRow(*t, name)) return;
    int32_t v = -1, m = 0, c = 0;
    if (TUdbField* f = t->FindField("NUMBER")) v = f->AsInteger();
    if (TUdbField* f = t->FindField("MINCOMPATIBLE")) m = f->AsInteger();
    if (TUdbField* f = t->FindField("CRC")) c = f->AsInteger();
    version = v;
    minCompatible = m;
    crc = c;
  } catch (const Exception&) {
    version = -1;
    minCompatible = 0;
    crc = 0;
  }
}

void TqvdbUDBVersionManager::setRefsDataBaseFileVersion(const std::string& name, int32_t version,
                                                        int32_t minCompatible, int32_t crc) {
  std::unique_ptr<TUdbTable> t = OpenUdbTable(FDb, "Version", true);
  QV_ASSERT(t->FindField("UDBName") != nullptr, "db/udbengine",
            "getRefsDataBaseFileVersion: illegal database structure");
  if (FindVersionRow(*t, name)) t->Edit();
  else t->Append();
  try {
    t->FieldByName("UDBName")->SetAsString(name);
    t->FieldByName("NUMBER")->SetAsInteger(version);
    // Older files lack these two.
    try {
      // A failed write here is swallowed so that the name and version number are still posted.
      if (TUdbField* f = t->FindField("MINCOMPATIBLE")) f->SetAsInteger(minCompatible);
    } catch (const Exception&) {
    }
    try {
      if (TUdbField* f = t->FindField("CRC")) f->SetAsInteger(crc);
    } catch (const Exception&) {
    }
    t->Post();
  } catch (const Exception&) {
    t->Cancel();
    throw;
  }
}


// ---- copier ------------------------------------------------------------------------------

const TQVDBCopier4UDB& TQVDBCopier4UDB::Copier() {
  static const TQVDBCopier4UDB copier;
  return copier;
}

// Both files must already exist and start with the UDB mark, or the answer is false; the target is
// not created here. A script of blank lines counts as none and goes to CopyTables as null.
bool TQVDBCopier4UDB::copyDataBase(const std::string& sourceFile, const std::string& sourcePassword,
                                   TStrings& script, const std::string& targetPassword,
                                   const std::string& targetFile) const {
  const TqvdbUDB& e = TqvdbUDB::Engine();
  if (!e.isDataBaseFile(sourceFile) || !e.isDataBaseFile(targetFile)) return false;
  TUdbDatabase src, dst;
  src.SetAlias(sourceFile);
  src.SetFileName(sourceFile);
  if (!sourcePassword.empty()) src.SetPassword(sourcePassword);
  dst.SetAlias(targetFile);
  dst.SetFileName(targetFile);
  if (!targetPassword.empty()) dst.SetPassword(targetPassword);
  // The setters above close the file, so opening comes after all of them.
  src.Open();
  dst.Open();
  std::vector<std::string> names;
  for (int i = 0; i < script.Count(); ++i)
    if (!Trim(script.Get(i)).empty()) names.push_back(Trim(script.Get(i)));
  CopyTables(&src, &dst, names.empty() ? nullptr : &names);
  return true;
}

// The engine is registered as both sides of the copier. The objects are function statics, so the
// pointers stay good until program exit.
void InitUdbEngine() {
  RegisterQVDBEngine("udb", &TqvdbUDB::Engine());
  RegisterQVDBCopier(&TqvdbUDB::Engine(), &TqvdbUDB::Engine(), &TQVDBCopier4UDB::Copier());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TqvdbUDB)
QV_CLASS_IMPL(TqvdbUDBVersionManager)
QV_CLASS_IMPL(TQVDBCopier4UDB)
}  // namespace qv
