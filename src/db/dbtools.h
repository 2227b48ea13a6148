#pragma once
// Services around the engines shared by the database tools, the table
// copier and replication: the data version and integrity check of a file,
// copier progress, the tools' messages and log, saving new translations at
// shutdown, TStringValuesList and three stream functions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/streams.h"
#include "base/text/varrecut.h"
#include "platform/secret.h"

namespace qv {

// ---- files ------------------------------------------------------------------

// -1 when the file does not exist; otherwise the data version of the row
// versionName, opened by detected engine with the caller's password under
// the file's name (connection text "<file>,multiusers" when multiUser).
int64_t GetDatabaseDataVersion(const std::string& fileName, const std::string& versionName, bool multiUser,
                               const platform::TSecret& password);
// False when the file does not exist; otherwise the structure version
// record (version, minimal compatible version) of the row versionName,
// opened as GetDatabaseDataVersion opens it.
bool GetDatabaseStructureVersion(const std::string& fileName, const std::string& versionName,
                                 const platform::TSecret& password, int32_t& version, int32_t& minCompatible);
// 0 when the file does not exist; otherwise the engine's integrity check,
// with the caller's password, under the temporary name "<file>-int_check".
int CheckDatabaseFile(const std::string& fileName, const platform::TSecret& password);

// ---- copier progress ------------------------------------------------------------

// kind: 1 error, 2 started, 3 finished, 4 failed.
using TCopyCallback = std::function<void(uint8_t kind, const std::string& text, TOpenArray values, int32_t)>;

// Reports a copy error once per message text and process. Exceptions outside
// the platform's family are raised again.
void ReportCopyError(std::exception_ptr error, const std::string& context, const TCopyCallback& callback);
// The title of the current copy operation (set by the table copier).
void SetCopyTitle(const std::string& title);
// Only the outermost start and the final end or failure are reported.
void ReportCopyStage(uint8_t kind, TOpenArray values, const TCopyCallback& callback);
void ResetCopyProgressForTest();

// ---- tool messages ----------------------------------------------------------------

// Takes over the whole output: kind, format (at most 255 characters), values, answer.
using TToolMessageHandler = std::function<void(int kind, const std::string& format, TOpenArray values,
                                               std::string& answer)>;
TToolMessageHandler SetToolMessageHandler(TToolMessageHandler handler);
// Kinds: 1, 2 a line (2 also to the tools' log); 3 a prompt whose answer is
// read from the console; 4 text without line end; 6 an error shown once per
// prefix and text; 7 an error that ends the process.
void ShowToolMessage(int kind, const std::string& format, TOpenArray values, std::string& answer,
                     const std::string& prefix = "");
// The tools' log: written while tool option 5 is active.
constexpr int kToolOptionLog = 5;
void SetToolOption(int option, bool active, const std::string& logFile = "");
void WriteToolLog(const std::string& text);

// The dictionaries whose new translations are saved at shutdown (the
// language layer registers them). 0 main, 1 alternative.
class ITranslationStore {
 public:
  virtual ~ITranslationStore() = default;
  virtual bool HasNewTranslations(int dictionary) = 0;
  virtual std::string DictionaryFile(int dictionary) = 0;
  virtual bool IsReadOnly(int dictionary) = 0;
  virtual void SaveDictionaries() = 0;
};
void SetTranslationStore(ITranslationStore* store);
// Module end of the tool messages: saves new translations unless a
// dictionary file is read only (then says so), closes the tools' log.
void DoneToolMessages();
void ResetToolMessagesForTest();

// ---- TStringValuesList -----------------------------------------------------------------

// N text columns ("stores") named "0" … "N-1"; a row is one entry of each.
class TStringValuesList {
 public:
  explicit TStringValuesList(int count);
  int StringCount() const { return static_cast<int>(FStores.size()); }
  int addValue(TOpenArray values);
  void DeleteRow(int row);
  int FindValue(int column, const std::string& text) const;
  TStringList& getValuesStore(int column);
  std::string getValue(int row, int column);
  void setValue(int row, int column, const std::string& text);

 private:
  std::vector<std::unique_ptr<TStringList>> FStores;
};

// ---- streams --------------------------------------------------------------------------------

int64_t ReadInt64LE(TStream& stream);
std::string StreamToString(TStream& stream);
bool StreamsEqual(TStream* a, TStream* b);

}  // namespace qv
