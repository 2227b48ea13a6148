/*
 * Opens database files to read their versions or check them, reports copier progress, prints and
 * logs tool messages, keeps text in parallel columns and reads streams. The file functions test
 * that the file exists, then let the detected engine do the work. Copier progress and tool
 * messages each keep process-wide state in a function-local static with its own mutex. Callbacks
 * and handlers are called after that mutex is released, so they may call back into these
 * functions. DoneToolMessages reports through ShowToolMessage and closes the log last, so its own
 * messages can still be logged.
 */
#include "db/dbtools.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "base/object/assertion.h"
#include "base/errors/errors.h"
#include "base/text/format.h"
#include "base/lang/localize.h"
#include "base/io/qvfileut.h"
#include "db/dbintf.h"
#include "platform/mutex.h"

namespace qv {

// ---- files ------------------------------------------------------------------------

namespace {
// Runs read on the version manager of the file, opened by its detected
// engine under the file's own name, and closes it again whatever happens.
template <class TRead>
void ReadFileVersions(const std::string& fileName, const std::string& connection, const platform::TSecret& password,
                      TRead read) {
  // Detection and opening stand outside the try: if either throws, there is no completed open to
  // undo. From there on, both the normal and the throwing path close the name exactly once.
  TQVDBIntfClass engine = findQVDBFormat(fileName);
  openNamedDataBase(engine, connection, password, fileName);
  try {
    read(*engine->getVersionManager(fileName));
  } catch (...) {
    closeNamedDataBase(engine, fileName);
    // Passes the reader's exception on unchanged after the close, so callers see the original
    // error.
    throw;
  }
  closeNamedDataBase(engine, fileName);
}
}  // namespace

int64_t GetDatabaseDataVersion(const std::string& fileName, const std::string& versionName, bool multiUser,
                               const platform::TSecret& password) {
  if (!FileExists(fileName)) return -1;
  int64_t version = 0;
  ReadFileVersions(fileName, multiUser ? fileName + ",multiusers" : fileName, password,
                   [&](IDBVersionManager& vm) { version = vm.ReadDataVersion(versionName); });
  return version;
}

bool GetDatabaseStructureVersion(const std::string& fileName, const std::string& versionName,
                                 const platform::TSecret& password, int32_t& version, int32_t& minCompatible) {
  // Cleared before the existence test, so a caller that gets false finds zeros and not old values.
  // The crc read below is dropped.
  version = minCompatible = 0;
  if (!FileExists(fileName)) return false;
  int32_t crc = 0;
  ReadFileVersions(fileName, fileName, password,
                   [&](IDBVersionManager& vm) { vm.ReadStructureVersion(versionName, version, minCompatible, crc); });
  return true;
}

int CheckDatabaseFile(const std::string& fileName, const platform::TSecret& password) {
  if (!FileExists(fileName)) return 0;
  TQVDBIntfClass engine = findQVDBFormat(fileName);
  return engine->checkIntegrity(CreateDatabaseConfig(fileName, password, "", 0),
                                fileName + "-int_check");
}

// ---- copier progress ----------------------------------------------------------------

namespace {
struct TCopyState {
  platform::TMutex Lock;
  std::set<std::string> Reported GUARDED_BY(Lock);
  int Depth GUARDED_BY(Lock) = 0;
  std::string Title GUARDED_BY(Lock);
};
TCopyState& CopyState() {
  static TCopyState s;
  return s;
}
}  // namespace

// Unpacks the exception by rethrowing it, so error must not be null. An exception of another
// family leaves from here even when there is no callback. Without a callback the message is not
// recorded as reported, so a later call that has one still delivers it.
void ReportCopyError(std::exception_ptr error, const std::string& context, const TCopyCallback& callback) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    message = e.Message();
  }  // anything else passes on
  if (!callback) return;
  TCopyState& s = CopyState();
  {
    platform::TLockGuard g(s.Lock);
    // The insert both tests and marks the message in one step under the lock, so two threads with
    // the same text cannot both report it. The context plays no part: the same message from a
    // second table is dropped.
    if (!s.Reported.insert(message).second) return;
  }
  SaveExceptionInfo(ErrorFrameDepth, false);
  TVarRec values[] = {VarRecAnsiString(&context)};
  callback(1, message, values, 0);
}

void SetCopyTitle(const std::string& title) {
  platform::TLockGuard g(CopyState().Lock);
  CopyState().Title = title;
}

// Depth counts nested operations so that inner ones stay silent. Kinds 2, 2, 4, 3 give depths 1,
// 2, 1, 0: the first reports "Started", the last "Finished", and the inner failure is not reported
// here. The title is read at the moment of reporting, so it must be set before the outermost
// start.
void ReportCopyStage(uint8_t kind, TOpenArray values, const TCopyCallback& callback) {
  TCopyState& s = CopyState();
  std::string text;
  {
    platform::TLockGuard g(s.Lock);
    if (kind == 2) {
      s.Depth = std::max(s.Depth, 0) + 1;
      if (s.Depth > 1) return;
      text = "Started " + s.Title;
    } else if (kind == 3 || kind == 4) {
      // Clamped at zero, so an end without a start cannot push the count negative and swallow the
      // next start; such an end is itself reported.
      s.Depth = std::max(s.Depth - 1, 0);
      if (s.Depth != 0) return;
      text = (kind == 3 ? "Finished " : "Failed ") + s.Title;
    } else {
      return;
    }
  }
  if (callback) callback(kind, TranslateText(text), values, 0);
}

void ResetCopyProgressForTest() {
  platform::TLockGuard g(CopyState().Lock);
  CopyState().Reported.clear();
  CopyState().Depth = 0;
  CopyState().Title.clear();
}

// ---- tool messages -------------------------------------------------------------------

namespace {
struct TToolState {
  platform::TMutex Lock;
  std::set<std::string> Shown GUARDED_BY(Lock);
  std::set<int> Options GUARDED_BY(Lock);
  // Kind of the last message printed to the console; tells whether the cursor may still stand
  // behind unfinished text.
  int LastKind GUARDED_BY(Lock) = 0;
  TToolMessageHandler Handler GUARDED_BY(Lock);
  std::ofstream Log GUARDED_BY(Lock);
  ITranslationStore* Store GUARDED_BY(Lock) = nullptr;
};
TToolState& Tools() {
  static TToolState s;
  return s;
}
}  // namespace

TToolMessageHandler SetToolMessageHandler(TToolMessageHandler handler) {
  platform::TLockGuard g(Tools().Lock);
  return std::exchange(Tools().Handler, std::move(handler));
}

void SetToolOption(int option, bool active, const std::string& logFile) {
  TToolState& t = Tools();
  platform::TLockGuard g(t.Lock);
  if (active) t.Options.insert(option);
  else t.Options.erase(option);
  if (option == kToolOptionLog) {
    // Closing first lets a second call switch to another file. Text is appended, so earlier logs
    // are kept. With an empty name the option is active but no file is open, and log writes do
    // nothing.
    if (t.Log.is_open()) t.Log.close();
    if (active && !logFile.empty()) t.Log.open(logFile, std::ios::app);
  }
}

namespace {
// The caller must already hold t.Lock. Each entry is flushed, so it has left the stream's buffer
// even if the process ends right afterwards, as with kind 7.
void WriteLogLocked(TToolState& t, const std::string& text) REQUIRES(t.Lock) {
  if (t.Options.count(kToolOptionLog) && t.Log.is_open()) t.Log << text << "\n" << std::flush;
}
}  // namespace

void WriteToolLog(const std::string& text) {
  platform::TLockGuard g(Tools().Lock);
  WriteLogLocked(Tools(), text);
}

void ShowToolMessage(int kind, const std::string& format, TOpenArray values, std::string& answer,
                     const std::string& prefix) {
  TToolState& t = Tools();
  const std::string text = Format(format, values);
  TToolMessageHandler handler;
  {
    platform::TLockGuard g(t.Lock);
    // Tested before the handler is chosen, so repeats are kept from handlers too. A dropped repeat
    // leaves answer untouched.
    if (kind == 6 && !t.Shown.insert(prefix + text).second) return;
    handler = t.Handler;
  }
  if (handler) {
    // The handler gets the unformatted text with its values, cut to 255 characters. The console
    // part below, including the log and the exit of kind 7, is then skipped.
    handler(kind, format.substr(0, 255), values, answer);
    return;
  }
  platform::TLockGuard g(t.Lock);
  answer.clear();
  switch (kind) {
    case 1:
    case 2:
      std::cout << text << std::endl;
      if (kind == 2) WriteLogLocked(t, text);
      break;
    case 3:
      std::cout << text << std::flush;
      std::getline(std::cin, answer);
      break;
    case 4:
      std::cout << text << std::flush;
      break;
    case 6:
    case 7:
      // A prompt or text without line end may have left the line open; the break puts the error on
      // a line of its own.
      if (t.LastKind == 3 || t.LastKind == 4) std::cout << std::endl;
      std::cout << text << std::endl;
      WriteLogLocked(t, text);
      if (kind == 7) std::exit(1);
      break;
    default:
      // An unknown kind prints nothing and leaves LastKind as it was, though answer has been
      // cleared.
      return;
  }
  t.LastKind = kind;
}

void SetTranslationStore(ITranslationStore* store) {
  platform::TLockGuard g(Tools().Lock);
  Tools().Store = store;
}

void DoneToolMessages() {
  TToolState& t = Tools();
  ITranslationStore* store;
  {
    platform::TLockGuard g(t.Lock);
    // Copied so the lock can be released: ShowToolMessage takes the same mutex. The store is not
    // owned and must outlive this call.
    store = t.Store;
  }
  if (store && (store->HasNewTranslations(0) || store->HasNewTranslations(1))) {
    std::string answer;
    // One read-only dictionary with new entries stops the whole save, because SaveDictionaries
    // takes no dictionary number. If both are affected, the main one alone is named.
    if (store->HasNewTranslations(0) && store->IsReadOnly(0)) {
      std::string file = store->DictionaryFile(0);
      TVarRec v[] = {VarRecAnsiString(&file)};
      ShowToolMessage(6, "Can not save new main translations: dictionary file %s is read only.", v, answer);
    } else if (store->HasNewTranslations(1) && store->IsReadOnly(1)) {
      std::string file = store->DictionaryFile(1);
      TVarRec v[] = {VarRecAnsiString(&file)};
      ShowToolMessage(6, "Can not save new alt translations: dictionary file %s is read only.", v, answer);
    } else {
      store->SaveDictionaries();
    }
  }
  platform::TLockGuard g(t.Lock);
  t.Shown.clear();
  if (t.Log.is_open()) t.Log.close();
}

void ResetToolMessagesForTest() {
  TToolState& t = Tools();
  platform::TLockGuard g(t.Lock);
  t.Shown.clear();
  t.Options.clear();
  t.LastKind = 0;
  t.Handler = nullptr;
  if (t.Log.is_open()) t.Log.close();
  t.Store = nullptr;
}

// ---- TStringValuesList ------------------------------------------------------------------

TStringValuesList::TStringValuesList(int count) {
  for (int i = 0; i < count; ++i) FStores.push_back(std::make_unique<TStringList>());
}

// Adds one entry to each column and returns the index the last column gave. Both checks run before
// the first Add, so a wrong number of values leaves the columns equally long.
int TStringValuesList::addValue(TOpenArray values) {
  QV_ASSERT(StringCount() > 0, "db/strCont", "TStringValuesList.addValue: StringCount is 0");
  QV_ASSERT(static_cast<int>(values.size()) == StringCount(), "db/strCont",
            "TStringValuesList.addValue: incomplete values list");
  int row = 0;
  for (size_t i = 0; i < values.size(); ++i) row = FStores[i]->Add(VarRecToText(values[i]));
  return row;
}

void TStringValuesList::DeleteRow(int row) {
  for (auto& s : FStores)
    if (row >= 0 && row < s->Count()) s->Delete(row);
}

// Searches from the top without regard to case and returns the first matching row, or -1.
int TStringValuesList::FindValue(int column, const std::string& text) const {
  QV_ASSERT(column >= 0 && column < StringCount(), "db/strCont", "TStringValuesList.getValuesStore: illegal string index");
  const TStringList& s = *FStores[static_cast<size_t>(column)];
  for (int i = 0; i < s.Count(); ++i)
    if (AnsiSameText(s.Get(i), text)) return i;
  return -1;
}

// The reference gives direct access to one column. Adding or deleting through it shifts that
// column against the others, so rows should be changed with addValue and DeleteRow.
TStringList& TStringValuesList::getValuesStore(int column) {
  QV_ASSERT(column >= 0 && column < StringCount(), "db/strCont", "TStringValuesList.getValuesStore: illegal string index");
  return *FStores[static_cast<size_t>(column)];
}

std::string TStringValuesList::getValue(int row, int column) {
  TStringList& s = getValuesStore(column);
  QV_ASSERT(row >= 0 && row < s.Count(), "db/strCont", "TStringValuesList.getValue: illegal value index");
  return s.Get(row);
}

void TStringValuesList::setValue(int row, int column, const std::string& text) {
  TStringList& s = getValuesStore(column);
  QV_ASSERT(row >= 0 && row < s.Count(), "db/strCont", "TStringValuesList.setValue: illegal value index");
  s.Put(row, text);
}

// ---- streams ----------------------------------------------------------------------------------

int64_t ReadInt64LE(TStream& stream) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t b = 0;
    stream.ReadBuffer(&b, 1);
    // Places byte i at bit 8*i, whatever the byte order of the machine: bytes 01 02 followed by
    // six zeros give 1 + 2*256 = 513.
    v |= static_cast<uint64_t>(b) << (8 * i);
  }
  return static_cast<int64_t>(v);
}

// Reads from the start whatever the current position, and does not restore that position. An empty
// stream gives an empty string without a read.
std::string StreamToString(TStream& stream) {
  stream.SetPosition(0);
  std::string r(static_cast<size_t>(stream.Size()), '\0');
  if (!r.empty()) stream.ReadBuffer(r.data(), static_cast<int32_t>(r.size()));
  return r;
}

// A null stream equals nothing, not even another null. Differing sizes settle the result before
// either stream is read or moved.
bool StreamsEqual(TStream* a, TStream* b) {
  if (!a || !b || a->Size() != b->Size()) return false;
  return StreamToString(*a) == StreamToString(*b);
}

}  // namespace qv
