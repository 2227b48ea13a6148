/*
 * Supplies what all database engines share: two stores for query results, default behaviour for
 * operations an engine lacks, registries of engines and copiers, and helpers that work on a
 * database by name. Registration comes first, and has to be finished before other threads use the
 * look-ups. findQVDBFormat then picks an engine for a file, openNamedDataBase sets up the
 * transaction manager and opens the database, the script and query helpers hand statements to the
 * engine, and closeNamedDataBase takes both down again. Results come back in a row storage, or in
 * a row block whose cells TDBCellValue turns into tagged values.
 */
#include "db/dbintf.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <type_traits>

#include "base/errors/logareas.h"
#include "base/object/assertion.h"
#include "base/errors/errors.h"
#include "base/io/qvfileut.h"
#include "base/io/resaccess.h"

namespace qv {

// ---- values ---------------------------------------------------------------------

IQVDatabaseConfigPtr CreateDatabaseConfig(const std::string& fileName, const platform::TSecret& password,
                                          const std::string& versionName, int32_t options) {
  return IQVDatabaseConfigPtr(new TQVDatabaseConfig(fileName, password, versionName, options));
}

IQVDBIntfHolderPtr CreateDBIntfHolder(TQVDBIntfClass engine) {
  return IQVDBIntfHolderPtr(new TQVDBIntfHolder(engine));
}

IDBBlobValuePtr CreateBlobValue(std::string bytes) { return IDBBlobValuePtr(new TdbBlobValue(std::move(bytes))); }

// Names are folded to upper case once here, so that a look-up folds just the name it is given and
// then compares plainly.
tVarRecStorage::tVarRecStorage(const std::vector<std::string>& columns) {
  FColumns.reserve(columns.size());
  for (const auto& c : columns) FColumns.push_back(AnsiUpperCase(c));
}

std::string tVarRecStorage::GetColumnName(int index) const {
  if (index < 0 || index >= ColumnCount()) return std::string();
  return FColumns[static_cast<size_t>(index)];
}

// A linear search that ignores case. When a query gives two columns the same name, the first wins:
// with columns "Id" and "ID", looking up "id" gives 0, and the second can be reached by index
// only.
int tVarRecStorage::IndexOfColumn(const std::string& name) const {
  std::string up = AnsiUpperCase(name);
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i] == up) return static_cast<int>(i);
  return -1;
}

// The reference stays good while rows are added, since a deque does not move its elements when it
// grows at the end.
const TArrayOfConst& tVarRecStorage::GetRow(int index) const {
  QV_ASSERT(index >= 0 && index < RowCount(), "db/dbintf", "tVarRecStorage.GetRow: row index out of range");
  return FRows[static_cast<size_t>(index)];
}

int tVarRecStorage::AddRow() {
  FRows.emplace_back();
  // The row gets its full width at once, because SetValues and Cell write into existing cells and
  // never widen a row.
  FRows.back().SetLength(FColumns.size());
  return RowCount() - 1;
}

void tVarRecStorage::Reserved(int, int) { AssertionFailed("not implemented", "db/dbintf", __LINE__); }

void tVarRecStorage::SetValues(int row, int first, TOpenArray values) {
  QV_ASSERT(row >= 0 && row < RowCount(), "db/dbintf", "tVarRecStorage.SetValues: row index out of range");
  // The test for a negative first must come before the cast, which would turn -1 into a huge
  // number. With 5 columns and first = 3, two values fit (3 + 2 <= 5) and three fail the
  // assertion. Cells outside the given span keep their values.
  QV_ASSERT(first >= 0 && static_cast<size_t>(first) + values.size() <= FColumns.size(), "db/dbintf",
            "tVarRecStorage.SetValues: column index out of range");
  TArrayOfConst& r = FRows[static_cast<size_t>(row)];
  for (size_t i = 0; i < values.size(); ++i) CopyVarRec(values[i], r.At(static_cast<size_t>(first) + i));
}

// Makes no assertion about the row, unlike GetRow and SetValues, as engines call it for each cell
// they fill. The reference can be written through.
TVarRec& tVarRecStorage::Cell(int row, int column) {
  return FRows[static_cast<size_t>(row)].At(static_cast<size_t>(column));
}

IDBRowStoragePtr CreateRowStorage(const std::vector<std::string>& columns) {
  return IDBRowStoragePtr(new tVarRecStorage(columns));
}

// ---- the compact row block ---------------------------------------------------------------

namespace {
// Blocks of about 64 KB: below the allocator's threshold for mapping fresh
// pages, so that the blocks of a load reuse the heap of the previous one.
constexpr size_t kBlockBytes = 64 * 1024;
}  // namespace

// A block holds whole rows only. With 16-byte cells, 65536 bytes make 4096 cells, so 10 columns
// give 409 rows per block. The inner max keeps a result without columns from dividing by zero, and
// the outer one gives a row wider than a block a block of its own. Row relies on this number
// staying fixed for the life of the object.
TDBRowBlock::TDBRowBlock(const std::vector<std::string>& columns)
    : FRowsPerBlock(std::max<size_t>(1, kBlockBytes / sizeof(TDBCell) / std::max<size_t>(1, columns.size()))) {
  FColumns.reserve(columns.size());
  for (const auto& c : columns) FColumns.push_back(AnsiUpperCase(c));
}

int TDBRowBlock::IndexOfColumn(const std::string& name) const {
  std::string up = AnsiUpperCase(name);
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i] == up) return static_cast<int>(i);
  return -1;
}

// AddRow hands out memory in which no constructor has run, and TFreeCells gives it back without
// running destructors. A member that owns something, such as a string, would break both, so texts
// are kept in the blocks of characters and a cell just points to them.
static_assert(std::is_trivially_destructible_v<TDBCell> && std::is_trivially_copyable_v<TDBCell>,
              "cells are allocated as plain memory and written in place");

// Called by AddRow when no row is left in the last block. Earlier blocks stay where they are, so
// pointers to their cells remain good.
void TDBRowBlock::NewCellBlock() {
  // Cells are plain data: the rows' writers create them.
  FCells.emplace_back(static_cast<TDBCell*>(::operator new[](FRowsPerBlock * FColumns.size() * sizeof(TDBCell))));
  FNextRow = FCells.back().get();
  FRowsLeft = FRowsPerBlock;
}

void TDBRowBlock::NewTextBlock(size_t bytes) {
  // A text larger than a block gets a block of its own (with room for the
  // largest alignment a wide text needs).
  size_t size = std::max(kBlockBytes, bytes + alignof(char16_t));
  // Notes how many rows existed when the previous block was closed. FRows already counts the row
  // being written, whose earlier texts may lie in that block: if row 29 causes the change, the
  // entry is 30, and the block is kept until rows 0 to 29 are done. The first block has no
  // predecessor, so FTextEnds stays one entry shorter than FTexts.
  if (!FTexts.empty()) FTextEnds.push_back(FRows);
  FTexts.emplace_back(new char[size]);
  // Whatever was left in the previous block is given up; later texts go into the new one only.
  FTextFree = FTexts.back().get();
  FTextLeft = size;
}

// Frees whole blocks only, so rows just before the given one may stay in memory. With 409 rows per
// block, row = 1000 gives 1000 / 409 = 2, which frees the blocks of rows 0 to 817. The freed
// entries stay in the vectors as null, so that Row still finds later blocks by their number. The
// two released counters only go up, so a repeated call or a smaller row frees nothing twice.
void TDBRowBlock::ReleaseRowsBefore(int row) {
  const size_t done = static_cast<size_t>(std::clamp(row, 0, FRows));
  // A block of cells goes once every row it has room for is done (the one
  // being filled has rows to come and stays).
  for (const size_t whole = done / FRowsPerBlock; FCellsReleased < whole; ++FCellsReleased)
    FCells[FCellsReleased].reset();
  // A block of texts goes once every row that may have a text in it is done;
  // the last one, which takes the texts to come, stays.
  for (; FTextsReleased < FTextEnds.size() && static_cast<size_t>(FTextEnds[FTextsReleased]) <= done;
       ++FTextsReleased)
    FTexts[FTextsReleased].reset();
}

// Takes bytes from the current text block at an aligned address, and starts a new block if padding
// and text do not fit together.
char* TDBRowBlock::Reserve(size_t bytes, size_t align) {
  // The outer remainder turns a full step into 0 for an address that is already aligned. For an
  // alignment of 2, an odd address gives (2 - 1) % 2 = 1 and an even one (2 - 0) % 2 = 0. Byte
  // texts kept by KeepText can leave the free position odd.
  size_t pad = (align - reinterpret_cast<uintptr_t>(FTextFree) % align) % align;
  if (!FTextFree || pad + bytes > FTextLeft) {
    NewTextBlock(bytes);
    // The new block starts at another address, so the padding worked out for the old one no longer
    // applies.
    pad = (align - reinterpret_cast<uintptr_t>(FTextFree) % align) % align;
  }
  char* p = FTextFree + pad;
  FTextFree = p + bytes;
  FTextLeft -= pad + bytes;
  return p;
}

// The record returned points into this object for every kind but kNone and kInteger, so the next
// call changes what an earlier reference shows. To hold two cells at once, use two objects or copy
// the value.
const TVarRec& TDBCellValue::Of(const TDBCell& cell) {
  // Starts from an empty record, which is also the answer for kNone, so that nothing of the
  // previous cell shows through.
  FRec = TVarRec();
  switch (cell.Kind) {
    case TDBCell::kNone:
      break;
    case TDBCell::kInteger:
      FRec.VType = vtInteger;
      // Only the low 32 bits are kept: whoever fills the cell must choose kInt64 for a value
      // outside the 32-bit range.
      FRec.VInteger = static_cast<int32_t>(cell.Int);
      break;
    case TDBCell::kInt64:
      FInt64 = cell.Int;
      FRec.VType = vtInt64;
      FRec.VInt64 = &FInt64;
      break;
    case TDBCell::kFloat:
      FExtended = cell.Float;
      FRec.VType = vtExtended;
      FRec.VExtended = &FExtended;
      break;
    case TDBCell::kText:
      FRec.VType = vtAnsiString;
      if (cell.Len) {
        FText.assign(cell.TextView());
        FRec.VAnsiString = &FText;
      } else {
        // An empty text is given as a nil string, the way the row storage holds it, and cell.Text
        // is not looked at.
        FRec.VAnsiString = nullptr;
      }
      break;
    case TDBCell::kWideText:
      FWide.assign(cell.WideView());
      FRec.VType = vtWideString;
      FRec.VWideString = &FWide;
      break;
    case TDBCell::kIntegerText: {
      // The text SQLite itself gives for the integer: plain decimal digits.
      char digits[24];
      // The longest 64-bit value, the lowest negative one, takes 20 characters, so 24 are enough
      // and the conversion cannot run out of room. to_chars writes no terminating zero; the end it
      // returns sets the length of the text.
      FText.assign(digits, std::to_chars(digits, digits + sizeof digits, cell.Int).ptr);
      FRec.VType = vtAnsiString;
      FRec.VAnsiString = &FText;
      break;
    }
  }
  return FRec;
}

// Goes through Reserve, not KeepText, because 16-bit characters need an even address. An empty
// text takes no space and gives nullptr, so its cell must have a Len of 0.
const char16_t* TDBRowBlock::KeepWide(std::u16string_view text) {
  if (text.empty()) return nullptr;
  char* p = Reserve(text.size() * sizeof(char16_t), alignof(char16_t));
  std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  return reinterpret_cast<const char16_t*>(p);
}

// ---- the engine interface: base behaviour ----------------------------------------------

void TQVDBIntf::Abstract(const char* operation) const {
  // ClassName gives the class of the actual engine, so the message names the engine that lacks the
  // operation even though the code runs in the base class.
  throw EAbstractError("Abstract error: " + ClassName() + "." + operation + " is not provided by this engine");
}

// Abstract does not return, which is why the functions here that should give a value can end
// without a return statement.
int TQVDBIntf::executeQueries(const std::string&, const TStrings&, TOpenArray) const { Abstract("executeQueries"); }
int TQVDBIntf::getQueryParams(const std::string&, const TStrings&, TStrings&) const { Abstract("getQueryParams"); }
void TQVDBIntf::openQVDataBase(const std::string&, const IQVDatabaseConfigPtr&) const { Abstract("openQVDataBase"); }
bool TQVDBIntf::closeQVDataBase(const std::string&) const { Abstract("closeQVDataBase"); }

// Registers a new manager for this engine and name. The qv:: prefix is needed: without it the name
// would mean this method itself.
IDBTransactionManagerPtr TQVDBIntf::createTransactionManager(const std::string& db) const {
  return qv::createTransactionManager(this, db);
}

// A file that cannot be opened raises an error, while one shorter than the signature just answers
// false. The comparison is byte by byte from the start of the file, and an empty signature matches
// every file that opens.
bool TQVDBIntf::checkFileSignature(const std::string& fileName, std::string_view signature) const {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::string(strerror(errno)));
  std::string head(signature.size(), '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (static_cast<size_t>(f.gcount()) < signature.size()) return false;
  return head == signature;
}

void TQVDBIntf::InternalStartTransaction(const std::string&) const { Abstract("InternalStartTransaction"); }
void TQVDBIntf::InternalCommit(const std::string&) const { Abstract("InternalCommit"); }
void TQVDBIntf::InternalRollback(const std::string&) const { Abstract("InternalRollback"); }
bool TQVDBIntf::InternalIsInTransaction(const std::string&) const { Abstract("InternalIsInTransaction"); }
// No configuration is a normal answer, not an error: openNamedDataBase then builds one from its
// own arguments.
IQVDatabaseConfigPtr TQVDBIntf::getDatabaseConfig(const std::string&) const { return nullptr; }
void TQVDBIntf::setDatabaseConfig(const std::string&, const IQVDatabaseConfigPtr&) const {}
bool TQVDBIntf::isDataBaseFile(const std::string&) const { Abstract("isDataBaseFile"); }
void TQVDBIntf::createDataBase(const std::string&, const platform::TSecret&) const { Abstract("createDataBase"); }
void TQVDBIntf::createTable(const std::string&, const std::string&, const TFieldDefs&) const {
  Abstract("createTable");
}
void TQVDBIntf::setTableIndexFields(const std::string&, TDataSet*, const std::string&) const {
  Abstract("setTableIndexFields");
}
void TQVDBIntf::getTableIndex(const std::string&, TDataSet*, TStrings&) const { Abstract("getTableIndex"); }
int TQVDBIntf::checkIntegrity(const IQVDatabaseConfigPtr&, const std::string&) const { Abstract("checkIntegrity"); }

void TQVDBIntf::qvDataBaseInfo(const std::string&, TStrings&) const {
  // Raises EQVDBIntfError, as backupDataBase does, and not the EAbstractError of the other missing
  // operations, so a handler for EAbstractError does not catch it.
  throw EQVDBIntfError(ClassName() + ".qvDataBaseInfo: unable to load database info");
}

IDBVersionManagerPtr TQVDBIntf::getVersionManager(const std::string&) const { Abstract("getVersionManager"); }

void TQVDBIntf::backupDataBase(const std::string& db, const std::string& target) const {
  throw EQVDBIntfError(ClassName() + ".backupDataBase('" + db + "', '" + target + "'): unable to backup database");
}

IDBTranInfoPtr TQVDBIntf::getTranInfo(const std::string&) const { return nullptr; }
IDBCheckerPtr TQVDBIntf::getDBChecker(const std::string&) const { return nullptr; }
TIntfPtr<IDataSetLnk> TQVDBIntf::executeQuery(const std::string&, const TStrings&, TOpenArray) const {
  Abstract("executeQuery");
}
// Nil here, in readQuery and as the empty runner of textRunner means "not offered". Callers must
// test for it and fall back to executeQuery or executeQueries.
IDBRowStoragePtr TQVDBIntf::prepareQuery(const std::string&, const TStrings&, TOpenArray) const { return nullptr; }
TDBRowBlockPtr TQVDBIntf::readQuery(const std::string&, const TStrings&, TOpenArray) const { return nullptr; }
TQVDBIntf::TTextRunner TQVDBIntf::textRunner(const std::string&) const { return {}; }

int TQVDBIntf::executeQueriesDirect(const std::string&, const TStrings&, TOpenArray) const {
  Abstract("executeQueriesDirect");
}
void TQVDBIntf::attachDataBase(const std::string&, const std::string&, const std::string&) const {
  Abstract("attachDataBase");
}
void TQVDBIntf::attachDataBaseTran(const std::string&, const std::string&, const std::string&) const {
  Abstract("attachDataBaseTran");
}
void TQVDBIntf::getTableList(const std::string&, const std::string&, TStrings&) const { Abstract("getTableList"); }
TIntfPtr<IDataSetLnk> TQVDBIntf::openTable(const std::string&, const std::string&) const { Abstract("openTable"); }

bool TQVDBIntf::findKey(const std::string&, TDataSet*, TOpenArray) const {
  AssertionFailed("TQVDBIntf.findKey: not implemented", "db/dbintf", __LINE__);
}

bool TQVDBIntf::inheritsFromClass(TClass cls) const { return ClassType()->InheritsFrom(cls); }
void TQVDBIntf::setDBNotify(const std::string&, const IQVDBNotifyPtr&) const { Abstract("setDBNotify"); }

void TQVDBIntf::setReadOnly(const std::string&, bool readOnly) const {
  // Turning read-only mode off is accepted and changes nothing; turning it on fails the assertion
  // unless the engine overrides this.
  QV_ASSERT(!readOnly, "db/dbintf", "ReadOnly mode don't supported");
}

void TQVDBIntf::ClearTable(const std::string&, const std::string&) const {
  AssertionFailed("ClearTable wasn't implemented", "db/dbintf", __LINE__);
}

// ---- registries ---------------------------------------------------------------------------

namespace {

// Written during module start only; read afterwards without locking.
struct TRegistries {
  std::vector<std::pair<std::string, TQVDBIntfClass>> Engines;
  std::vector<std::pair<std::string, TQVDBCopierClass>> Copiers;
};
TRegistries& Registries() {
  // Created on first use, so that registration works whatever the order in which the modules
  // start.
  static TRegistries r;
  return r;
}

// The direction is part of the key: a copier registered for A to B is not found for B to A.
std::string CopierKey(TQVDBIntfClass source, TQVDBIntfClass target) {
  return source->ClassName() + "->" + target->ClassName();
}

}  // namespace

void RegisterQVDBEngine(const std::string& kind, TQVDBIntfClass engine) {
  auto& list = Registries().Engines;
  // The engine object is compared, not the kind: a second registration of one engine is dropped,
  // while two engines may share a kind.
  for (auto& e : list)
    if (e.second == engine) return;
  list.emplace_back(kind, engine);
}

std::vector<std::pair<std::string, TQVDBIntfClass>> RegisteredQVDBEngines() { return Registries().Engines; }

// Registration order decides when several engines would accept a file. An engine must override
// isDataBaseFile before it is registered, since the base version raises and that would end the
// search before later engines are asked.
TQVDBIntfClass findQVDBFormat(const std::string& fileName) {
  for (auto& e : Registries().Engines)
    if (e.second->isDataBaseFile(fileName)) return e.second;
  throw EQVDBIntfUnsupportedDbFormat("(TQVDBIntf.findQVDBFormat) File is not QVDB: " + fileName);
}

void RegisterQVDBCopier(TQVDBIntfClass source, TQVDBIntfClass target, TQVDBCopierClass copier) {
  // Nothing is replaced: when a pair is registered twice, FindQVDBCopier keeps answering the first
  // copier.
  Registries().Copiers.emplace_back(CopierKey(source, target), copier);
}

TQVDBCopierClass FindQVDBCopier(TQVDBIntfClass source, TQVDBIntfClass target) {
  std::string key = CopierKey(source, target);
  for (auto& c : Registries().Copiers)
    if (c.first == key) return c.second;
  return nullptr;
}

// ---- named databases -------------------------------------------------------------------------

void openNamedDataBase(TQVDBIntfClass engine, const std::string& fileName, const platform::TSecret& password,
                       const std::string& db) {
  // The manager is set up before the database opens and is not removed if opening fails, so a
  // caller clears up with closeNamedDataBase in that case too.
  engine->createTransactionManager(db);
  // A configuration the engine already holds for this name is used as it stands; fileName and
  // password count only when there is none.
  IQVDatabaseConfigPtr config = engine->getDatabaseConfig(db);
  if (!config) config = CreateDatabaseConfig(fileName, password, "", 0);
  try {
    engine->openQVDataBase(db, config);
  } catch (const Exception& e) {
    // Every failure to open reaches the caller as this one class, with just the message of the
    // original error kept.
    throw EQVDBIntfCannotOpenDbFile(e.Message());
  }
}

void closeNamedDataBase(TQVDBIntfClass engine, const std::string& db) {
  // The manager goes first, so that the name has none left even if closing the database raises.
  RemoveTransactionManager(db);
  engine->closeQVDataBase(db);
}

namespace {

// Runs the batches in order and gives the result of the last one. If a batch raises, the rest are
// not run, and nothing here undoes those before it. A null tm means the manager is looked up by
// name for each batch.
int RunScript(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TOpenArray params,
              IDBTransactionManager* tm) {
  // Statements of a script never join another thread's transaction.
  auto checkThread = [&] {
    if (tm) tm->IsOtherThreadTransaction(true);
    else getTransactionManager(engine, db)->IsOtherThreadTransaction(true);
  };
  int result = -1;
  int count = script.Count();
  // Without a separator line the script is its one batch: run as it stands,
  // not copied line by line first.
  if (!scriptHasSeparator(script)) {
    if (count == 0) return result;
    checkThread();
    return engine->executeQueries(db, script, params);
  }
  TStringList batch;
  // Goes one step past the last line, so that the final batch runs without a closing separator.
  // The lines "A", "GO", "GO", "B" run A at i = 1, skip the empty batch at i = 2 and run B at i =
  // 4, whose result is returned.
  for (int i = 0; i <= count; ++i) {
    // The test for the end must stay first: it keeps Get from being called with an index beyond
    // the last line.
    bool separator = i == count || SameText(script.Get(i), "GO");
    if (!separator) {
      batch.Add(script.Get(i));
      continue;
    }
    if (batch.Count() == 0) continue;
    checkThread();
    result = engine->executeQueries(db, batch, params);
    batch.Clear();
  }
  return result;
}

}  // namespace

bool scriptHasSeparator(const TStrings& script) {
  for (int i = 0; i < script.Count(); ++i)
    if (SameText(script.Get(i), "GO")) return true;
  return false;
}

int executeScript(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TOpenArray params) {
  return RunScript(engine, db, script, params, nullptr);
}

// The manager must be the one that belongs to db: it is used for the thread check without being
// compared with the name or the engine.
int executeScript(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TOpenArray params,
                  IDBTransactionManager& tm) {
  return RunScript(engine, db, script, params, &tm);
}

// The text goes to the engine as one script. It is not cut at "GO" lines, so it must not contain
// any.
TIntfPtr<IDataSetLnk> executeQueryText(TQVDBIntfClass engine, const std::string& db, const std::string& sql,
                                       TOpenArray params) {
  TStringList script;
  script.SetText(sql);
  return engine->executeQuery(db, script, params);
}

int getQueryParamNames(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TStrings& names) {
  // Names left from an earlier call would otherwise stay in the list if an engine only adds to it.
  names.Clear();
  return engine->getQueryParams(db, script, names);
}

std::u16string DBWideText(const TVarRec& v) {
  // The three wide kinds are taken over unit by unit. The last, generic case catches all other
  // kinds and goes through their byte text, so a number comes out as its digits.
  return VisitVarRec(v, overloaded{
      [](vr::WideChar c) { return std::u16string(1, c.Value); },
      [](vr::PWideChar t) { return std::u16string(t.Value); },
      [](vr::WideString t) { return std::u16string(t.Value); },
      [&](auto) { return AnsiToWide(VarRecToStr(v)); }});
}

int DBParamKind(const TVarRec& v) {
  if (v.VType == vtChar || v.VType == vtVariant) return vrkText;
  return VarRecKind(v);
}

// Fills the values by position and leaves the names alone. The collection must already have one
// entry for each value, as it is not resized here.
void queryParamToParamsCollection(TOpenArray params, TParams& collection) {
  QV_ASSERT(collection.size() == params.size(), "db/dbintf",
            "TQVDBIntf.queryParamToParamsCollection: params count mistmatch");
  for (size_t i = 0; i < params.size(); ++i) {
    const TVarRec& v = params[i];
    TParam& p = collection[i];
    int kind = DBParamKind(v);
    switch (kind) {
      case vrkText:
        p.SetAsString(VarRecToStr(v));
        break;
      case vrkWideText:
        p.Value = Variant(DBWideText(v));
        break;
      case vrkInteger:
        p.Value = Variant(VarRecToInt64(v));
        break;
      case vrkFloat:
        p.SetAsFloat(static_cast<double>(VarRecToExtended(v)));
        break;
      case vrkInterface: {
        // A nil interface leaves the parameter's Value as it was, unlike a null pointer below,
        // which sets it to NULL.
        if (!v.VInterface) break;
        auto* blob = dynamic_cast<IDBBlobValue*>(v.VInterface);
        if (!blob)
          throw Exception(FormatText("TqvdbSQLite.saveStatementParam: unknown interface kind at param %d",
                                     static_cast<int>(i)));
        // The length is passed along, so zero bytes inside the blob survive the copy into the
        // string.
        p.SetAsString(std::string(static_cast<const char*>(blob->Data()), static_cast<size_t>(blob->Length())));
        break;
      }
      case vrkPointer:
        QV_ASSERT(v.VPointer == nullptr, "db/dbintf",
                  "TQVDBIntf.queryParamToParamsCollection: pointer params must be null");
        p.Clear();
        break;
      default:
        throw EQVDBIntfError("(TQVDBIntf.queryParamToParamsCollection) Param type unsupported: " +
                             IntToStr(kind));
    }
  }
}

// The name may be given in any case: "stations" and "Stations" both load "SQL_STATIONS".
std::string loadSQLResource(const std::string& name) {
  std::string text;
  LoadResourceText(0, RT_RCDATA, "SQL_" + UpperCase(name), text, true);
  return text;
}

// Failures that arrive as Exception are logged, not passed on, so the caller has to look at the
// result. Fields not reached keep their defaults: a DataVersion of -1, an empty GUID and a
// structure version of -1. A failure halfway keeps what was read before it.
TInitDBInfo GetDatabaseInitDBInfoByFile(TQVDBIntfClass engine, const IQVDatabaseConfigPtr& config) {
  TInitDBInfo info;
  const std::string file = config->GetFileName();
  if (!FileExists(file)) {
    LogFormatted(kLogAreaGeneral, "GetDatabaseInitDBInfoByFile: file \"%s\" does not exists", {file});
    return info;
  }
  // Every call opens its file under this one name, so the database has to be closed again before
  // the next call.
  static const std::string kName = "GetDatabaseInitDBInfoByFile";
  const std::string versionName = config->GetVersionName();
  try {
    openNamedDataBase(engine, file, config->GetPassword(), kName);
    // vm lives inside this try block, so its reference to the version manager is dropped before
    // the database is closed below.
    IDBVersionManagerPtr vm = engine->getVersionManager(kName);
    info.DataVersion = vm->ReadDataVersion(versionName);
    // An engine whose version manager keeps no GUID still reports the rest.
    try {
      info.CurrrentGUID = vm->ReadTransactionGUID(versionName);
    } catch (const EAbstractError&) {
    }
    // Read into locals first, so that info keeps its default structure version if the read raises.
    int32_t version = -1, minCompatible = 0, crc = 0;
    vm->ReadStructureVersion(versionName, version, minCompatible, crc);
    info.structureVersion = {version, minCompatible, crc};
    LogFormatted(kLogAreaGeneral,
                 "GetDatabaseInitDBInfoByFile: Data version in %s is %d, guid=%s, structureVersion.Version=%d, "
                 "structureVersion.MinCompatible=%d",
                 {file, info.DataVersion, info.CurrrentGUID, version, minCompatible});
  } catch (const Exception& e) {
    LogFormatted(kLogAreaGeneral, "GetDatabaseInitDBInfoByFile: Wrong referent database %s: %s(%s)",
                 {file, e.ClassName(), e.Message()});
  }
  // Runs after a failed open as well, because the transaction manager exists by then. It has a try
  // block of its own so that an error on closing does not lose the values already read.
  try {
    closeNamedDataBase(engine, kName);
  } catch (const Exception& e) {
    LogFormatted(kLogAreaGeneral, "GetDatabaseInitDBInfoByFile: Wrong referent database %s: %s(%s)",
                 {file, e.ClassName(), e.Message()});
  }
  return info;
}

void InitQVDataBaseIntf() { AddIgnoreStackDelphiExceptionClassName("EQVDBIntfUnsupportedDbFormat"); }

// Drops the transaction managers only; it closes no database and leaves the registries filled.
void DoneQVDataBaseIntf() { ClearTransactionManagers(); }

}  // namespace qv

namespace qv {
// One line for each class that the header declares with QV_CLASS or QV_EXCEPTION_CLASS; a class
// added there gets its line here.
QV_CLASS_IMPL(EQVDBIntfError)
QV_CLASS_IMPL(EQVDBFilterError)
QV_CLASS_IMPL(EQVDBIntfUnsupportedDbFormat)
QV_CLASS_IMPL(EQVDBIntfCannotOpenDbFile)
QV_CLASS_IMPL(ETransactionException)
QV_CLASS_IMPL(EOtherTransactionExists)
QV_CLASS_IMPL(TQVDatabaseConfig)
QV_CLASS_IMPL(TQVDBIntfHolder)
QV_CLASS_IMPL(tVarRecStorage)
QV_CLASS_IMPL(TdbBlobValue)
QV_CLASS_IMPL(TQVDBIntf)
QV_CLASS_IMPL(TQVDBCopier)
}  // namespace qv
