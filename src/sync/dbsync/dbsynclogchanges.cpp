/*
 * Writes an indented text log of how objects change when database values replace their old ones.
 * LogItem writes a line for an object and opens it, LogPropChange and LogText add lines beneath
 * it, and EndItem closes it. The list of open objects and the depth derived from it are shared by
 * these calls, so they must come in nested order. Every line goes through Write into one queued
 * file, which CheckFile exchanges for a newly named one. Failures while writing or comparing are
 * reported as a coded error rather than thrown to the caller.
 */
#include "sync/dbsync/dbsynclogchanges.h"

#include <cmath>
#include <fstream>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/datefmt.h"
#include "db/dataset.h"
#include "platform/clock.h"
#include "refs/model/referent.h"
#include "refs/values/propconv.h"

namespace qv {

namespace {

// clang-format off
tErrorDescriptor erChangeLogFailed{.Code = 739, .SkipOSError = true, .Text = "Can not log change property of %s (%s)"};
// clang-format on

constexpr const char* kChangeLogModule = "DBSyncLogChanges";

// The queued file of one change log: no size limit of its own (the logger
// starts new files by time), two copies kept of a name used again.
constexpr int64_t kChangeLogMaxSize = 2147483647;
constexpr int kChangeLogArchives = 2;
constexpr int kChangeLogBuffer = 65536;

// A null object gives "nil". The error reports call this too, so a failing ClassName gives a
// placeholder instead of a second failure.
std::string ClassNameOf(TObject* obj) {
  try {
    return obj ? obj->ClassName() : std::string("nil");
  } catch (...) {
    // Must run inside the handler: the catch-all would otherwise swallow a request to end the
    // task.
    RethrowIfTaskTerminate();
    return "unknown class";
  }
}

// Two-digit upper-case hexadecimal per byte, no separators.
std::string HexBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps both table indexes within 0 to 15; byte 0xAF gives 10 and 15, hence
  // "AF".
  for (unsigned char c : bytes) {
    out += "0123456789ABCDEF"[c >> 4];
    out += "0123456789ABCDEF"[c & 15];
  }
  return out;
}

// The item line of LogItem and LogDelete for the three kinds of objects.
std::string ObjectLine(TObject* obj, const std::string& text, bool deleted) {
  // The role of text depends on the object: for a referent item it is a prefix put directly before
  // the class name, and is left out on deletion; for the others it names the place after "in". A
  // null object fails both casts and ends in the last form, as "nil: in ...".
  const std::string cls = ClassNameOf(obj);
  if (auto* item = dynamic_cast<TReferentItem*>(obj)) {
    std::string caption, name;
    item->GetCollectionCaption(caption);
    item->GetName(name);
    if (deleted)
      return FormatText("Delete %s in %s[%d] code=%d name=\"%s\"", cls.c_str(), caption.c_str(), item->GetIdent(),
                        item->GetCode(), name.c_str());
    return FormatText("%s%s in %s[%d] code=%d name=\"%s\"", text.c_str(), cls.c_str(), caption.c_str(),
                      item->GetIdent(), item->GetCode(), name.c_str());
  }
  if (auto* ident = dynamic_cast<TIdentItem*>(obj))
    return FormatText(deleted ? "Delete %s in %s[%d]" : "%s in %s[%d]", cls.c_str(), text.c_str(), ident->GetIdent());
  return FormatText(deleted ? "Delete %s: in %s" : "%s: in %s", cls.c_str(), text.c_str());
}

// Byte and blob fields are compared as strings as well; IsBytesField picks out those whose values
// are then shown in hexadecimal.
bool IsTextField(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftMemo || t == ftBytes || t == ftVarBytes || t == ftBlob;
}
bool IsBytesField(TFieldType t) { return t == ftBytes || t == ftVarBytes; }
// Dates belong here because a date-time is a floating-point number of days.
bool IsFloatField(TFieldType t) { return t == ftFloat || t == ftBCD || t == ftDate || t == ftDateTime; }

}  // namespace

// An empty folder gives the bare "%s.log", a relative name, not one in the root directory.
std::string ChangeLogFileNameFormat(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder + "%s.log";
  return folder + "/%s.log";
}

TChangeLogger::TChangeLogger(std::string fileNameFormat, std::string dateTimeFormat)
    : FFileNameFormat(std::move(fileNameFormat)), FDateTimeFormat(std::move(dateTimeFormat)) {
  OpenFile();
}

TChangeLogger::~TChangeLogger() = default;

std::string TChangeLogger::FileName() const { return FFile ? FFile->GetFileName() : std::string(); }

void TChangeLogger::OpenFile() {
  // Read once, so that the stamp in the name and the age tested by CheckFile refer to the same
  // moment.
  FOpenedAt = platform::Clock().Now();
  // The "%s" is replaced as text: a '%' in the folder's name stays a '%'.
  std::string name = FFileNameFormat;
  const std::string stamp = FormatDateTime(FDateTimeFormat, FOpenedAt);
  // With the stamp "0105", "logs/%s.log" becomes "logs/0105.log"; a format without "%s" gets the
  // stamp at its end.
  if (size_t at = name.find("%s"); at != std::string::npos)
    name.replace(at, 2, stamp);
  else
    name += stamp;
  auto file = std::make_shared<TQueuedWriteFile>(name, kChangeLogMaxSize, kChangeLogArchives, kChangeLogBuffer, 0);
  // The queued writer creates its file with the first line; the log's file
  // is there from its opening on (an empty one says the log is on).
  std::ofstream(file->GetFileName(), std::ios::binary | std::ios::app).flush();
  FFile = std::move(file);  // the old file's writer finishes and closes it
}

// Each flag bit adds a condition for keeping the current file. Bit 1 keeps it until it is more
// than one day old (1.0 in date-time values); with no flags a new file is opened on every call.
void TChangeLogger::CheckFile(uint32_t flags) {
  if ((flags & 1) && platform::Clock().Now() - FOpenedAt <= 1.0) return;
  if ((flags & 2) && !FWritten) return;
  OpenFile();
}

void TChangeLogger::Write(const std::string& text) {
  FWritten = true;
  FFile->Write(text.data(), static_cast<int32_t>(text.size()));
}

void TChangeLogger::WriteLine(TObject* obj, const std::string& text) {
  try {
    // Only an outermost line carries the time, after an empty line that separates it from the
    // previous block. Deeper lines are indented two spaces per level, so depth 3 gives six.
    if (FDepth == 0)
      Write("\r\n" + FormatDateTime("dd.mm yyyy. hh:nn:ss ", platform::Clock().Now()) + text + "\r\n");
    else
      Write(std::string(static_cast<size_t>(2 * FDepth), ' ') + text + "\r\n");
  } catch (const std::exception& e) {
    ReportCodedError(erChangeLogFailed, {ClassNameOf(obj), text + ": " + e.what()});
  }
}

// A deleted object is not opened, so no EndItem is due for it.
void TChangeLogger::LogDelete(TObject* obj, const std::string& text) { WriteLine(obj, ObjectLine(obj, text, true)); }

// The line is written before the object is opened, so it stands at its parent's depth and what
// follows is one level deeper.
void TChangeLogger::LogItem(TObject* obj, const std::string& text) {
  WriteLine(obj, ObjectLine(obj, text, false));
  FOpen.push_back(obj);
  // Only the indentation is capped; FOpen keeps growing, so that EndItem still finds objects below
  // the cap.
  if (FDepth < kChangeLogMaxDepth) ++FDepth;
}

void TChangeLogger::LogText(TObject* obj, const std::string& text) {
  if (text.empty()) return;
  try {
    Write(std::string(static_cast<size_t>(2 * FDepth), ' ') + text + "\r\n");
  } catch (const std::exception& e) {
    ReportCodedError(erChangeLogFailed, {ClassNameOf(obj), text + ": " + e.what()});
  }
}

// The old value is read from the object and the new one from the field, so this must be called
// before the field's value is stored in the object. Equal values write nothing.
void TChangeLogger::LogPropChange(TObject* obj, const TPropInfo* prop, TField* baseField) {
  auto* field = dynamic_cast<TDBField*>(baseField);
  if (!field || !prop) return;  // only a database field's value is compared
  // Stands outside the try, so wrong nesting is not reported as a mere logging failure.
  QV_ASSERT(!FOpen.empty() && FOpen.back() == obj, kChangeLogModule,
            "TChangeLogger.LogPropChange: the object is not the innermost open one");
  std::string text;
  try {
    TPropConv& conv = GetPropConv();
    const TFieldType type = field->DataType();
    const char* name = prop->Name.c_str();
    if (IsTextField(type)) {
      const std::string before = conv.ToString(obj, prop), after = field->AsString();
      if (before == after) return;
      text = IsBytesField(type) ? FormatText("%s: \"%s\" -> \"%s\"", name, HexBytes(before).c_str(), HexBytes(after).c_str())
                                : FormatText("%s: \"%s\" -> \"%s\"", name, before.c_str(), after.c_str());
    } else if (type == ftSmallint || type == ftInteger) {
      const int32_t before = static_cast<int32_t>(conv.ToLongInt(obj, prop)), after = field->AsInteger();
      if (before == after) return;
      text = FormatText("%s: %d -> %d", name, before, after);
    } else if (type == ftLargeint) {
      const int64_t before = conv.ToLongInt(obj, prop), after = field->AsLargeInt();
      if (before == after) return;
      text = FormatText("%s: %lld -> %lld", name, static_cast<long long>(before), static_cast<long long>(after));
    } else if (IsFloatField(type)) {
      const double before = static_cast<double>(conv.ToFloat(obj, prop)), after = field->AsFloat();
      // Floating-point values need a tolerance: 0.1 + 0.2 against 0.3 differs by about 5e-17 and
      // counts as unchanged.
      if (std::fabs(before - after) < 1e-10) return;
      if (type == ftDate || type == ftDateTime)
        text = FormatText("%s: \"%s\" -> \"%s\"", name, FormatDateTime("yyyy-mm-dd hh:nn:ss", before).c_str(),
                          FormatDateTime("yyyy-mm-dd hh:nn:ss", after).c_str());
      else
        text = FormatText("%s: %.10f -> %.10f", name, before, after);
    } else {
      return;  // other types count as equal
    }
  } catch (const std::exception& e) {
    // While text is still empty the conversion itself failed, and the exception's message is
    // reported instead.
    ReportCodedError(erChangeLogFailed, {ClassNameOf(obj), text.empty() ? std::string(e.what()) : text});
    return;
  }
  LogText(obj, text);
}

// Searches from the innermost object outwards and also closes whatever was left open inside the
// one found. With A, B and C open, ending B finds index 1, leaves only A and sets the depth to 1.
// An object that is not open changes nothing.
void TChangeLogger::EndItem(TObject* obj) {
  for (size_t i = FOpen.size(); i-- > 0;) {
    if (FOpen[i] != obj) continue;
    FOpen.resize(i);
    FDepth = static_cast<int32_t>(std::min<size_t>(i, kChangeLogMaxDepth));
    return;
  }
}

// The constructor opens the first file, so the log exists on disk before any change is logged.
TIntfPtr<IRefsChangeLogger> tDBSyncLogChanges::CreateLogger(const std::string& fileNameFormat,
                                                            const std::string& dateTimeFormat) {
  return TIntfPtr<IRefsChangeLogger>(new TChangeLogger(fileNameFormat, dateTimeFormat));
}

}  // namespace qv
