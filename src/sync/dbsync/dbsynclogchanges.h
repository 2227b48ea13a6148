#pragma once
// The reference change log: every item that replication inserts, changes or
// deletes in the reference database, and every property value it changes,
// written for people to a plain-text file, one file per period.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log/queuedfile.h"
#include "base/object/intfobj.h"
#include "refs/model/refchangelog.h"

namespace qv {

// The deepest indentation level of the change log.
inline constexpr int32_t kChangeLogMaxDepth = 8;

class TChangeLogger : public TInterfacedObject, public IRefsChangeLogger {
 public:
  // fileNameFormat: the file's name with one "%s" for the opening time
  // formatted by dateTimeFormat. The first file opens at once.
  TChangeLogger(std::string fileNameFormat, std::string dateTimeFormat);
  ~TChangeLogger() override;

  // "Delete <class> in <collection>[ident] code=.. name=".."" and its other forms.
  void ItemDeleted(TObject* item) override { LogDelete(item, ""); }
  // The item's line; the item is open (one level deeper) until EndItem.
  void ItemBegins(TObject* item, const std::string& text) override { LogItem(item, text); }
  void TextLine(TObject* item, const std::string& text) override { LogText(item, text); }
  // The property's old and new value when the field's value differs.
  void PropertyAssigned(TObject* obj, const TPropInfo* prop, TField* field) override { LogPropChange(obj, prop, field); }
  void ItemEnds(TObject* item) override { EndItem(item); }
  void CheckFile(uint32_t flags) override;

  void LogDelete(TObject* obj, const std::string& text);
  void LogItem(TObject* obj, const std::string& text);
  void LogText(TObject* obj, const std::string& text);
  void LogPropChange(TObject* obj, const TPropInfo* prop, TField* field);
  void EndItem(TObject* obj);

  int32_t Depth() const { return FDepth; }
  std::string FileName() const;

 private:
  void OpenFile();
  void WriteLine(TObject* obj, const std::string& text);
  void Write(const std::string& text);

  std::shared_ptr<TQueuedWriteFile> FFile;
  bool FWritten = false;
  std::vector<TObject*> FOpen;
  int32_t FDepth = 0;
  double FOpenedAt = 0;
  std::string FFileNameFormat;
  std::string FDateTimeFormat;
};

class tDBSyncLogChanges {
 public:
  // The change log with its first file open, in fileNameFormat's folder.
  static TIntfPtr<IRefsChangeLogger> CreateLogger(const std::string& fileNameFormat,
                                                  const std::string& dateTimeFormat);
};

// The change-log file name format and time format of a folder.
std::string ChangeLogFileNameFormat(const std::string& folder);
inline constexpr const char* kChangeLogDateTimeFormat = "yyyy_mm_dd_hh_nn_ss";

}  // namespace qv
