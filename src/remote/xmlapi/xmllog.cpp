#include "remote/xmlapi/xmllog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/log/queuedfile.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/text/makeguid.h"
#include "base/text/xmldepth.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmlscan.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kXmlLogArea = 99;
constexpr int32_t kCannotCreateFolder = 703;
constexpr int kPackAbove = 2000;
// Where old files are packed, under the log folder.
constexpr char kPackedFolder[] = "PackedLogs/";
constexpr int kPackPerPass = 1000;
constexpr int kPackPasses = 10;
constexpr int kArchiveKeepDays = 30;
constexpr int kThreadWaitMs = 60000;
// Requests whose secrets are kept for their answers' masking: more than
// interleave in one log.
constexpr size_t kPendingAnswers = 256;

struct TMaskPairs {
  platform::TMutex Lock;
  std::vector<std::pair<std::string, std::string>> Pairs GUARDED_BY(Lock);
};
TMaskPairs& MaskPairs() {
  static TMaskPairs p;
  return p;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The file's modification time as a local date-time (0 when it is gone).
double FileTime(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return platform::LocalDateTimeOf(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

void MakeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) LogFormatted(kCannotCreateFolder, "Can not create directory: '%s' (error code: %s)", {folder, std::to_string(ec.value())});
}

// The "_out.xml" twin of a request file ("" when the name has no "_in.xml").
std::string AnswerName(const std::string& requestFile) {
  const size_t at = requestFile.find("_in.xml");
  if (at == std::string::npos) return {};
  return requestFile.substr(0, at) + "_out.xml" + requestFile.substr(at + 7);
}

// A value as XML writes it in an attribute: "&", "<" and '"' as entities,
// with gt the ">" too, with apos the "'" too (how clients write it).
std::string EscapedForm(const std::string& value, bool gt, bool apos) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += gt ? "&gt;" : ">"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apos ? "&apos;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

// value as the XML library writes it in an attribute and as an element's
// text (the answer's copy of a request, an error text): whatever escapes it
// uses, control characters among them.
std::vector<std::string> WrittenForms(const std::string& value) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("a");
  e.append_attribute("v").set_value(value.c_str());
  e.append_child(pugi::node_pcdata).set_value(value.c_str());
  struct TWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
  } out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // <a v="ATTR">TEXT</a>
  const std::string& t = out.Text;
  const size_t attrEnd = t.find('"', 6);
  if (t.compare(0, 6, "<a v=\"") != 0 || attrEnd == std::string::npos || t.size() < attrEnd + 2 + 4) return {};
  return {t.substr(6, attrEnd - 6), t.substr(attrEnd + 2, t.size() - attrEnd - 2 - 4)};
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Where upper (upper case) is in text from from on, case ignored; npos when not.
size_t FindNoCase(std::string_view text, std::string_view upper, size_t from) {
  if (upper.empty() || text.size() < upper.size()) return std::string_view::npos;
  const char first = upper[0];
  const char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : first;
  for (size_t at = from; at + upper.size() <= text.size(); ++at) {
    const char c = text[at];
    if (c != first && c != lower) continue;
    size_t i = 1;
    while (i < upper.size() && UpperAscii(text[at + i]) == upper[i]) ++i;
    if (i == upper.size()) return at;
  }
  return std::string_view::npos;
}

// Every occurrence of each value (case ignored) as as many "X": as it was
// read, and as the texts write it escaped (the answer's copy of a request,
// a client's request). No copy of the text is made to search it.
std::string Masked(std::string text, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (value.empty()) continue;
    std::vector<std::string> forms = {value, EscapedForm(value, false, false), EscapedForm(value, true, false),
                                      EscapedForm(value, true, true)};
    for (std::string& form : WrittenForms(value)) forms.push_back(std::move(form));
    for (const std::string& form : forms) {
      if (form.empty()) continue;
      std::string upper = form;
      for (char& c : upper) c = UpperAscii(c);
      for (size_t at = FindNoCase(text, upper, 0); at != std::string::npos; at = FindNoCase(text, upper, at + upper.size()))
        text.replace(at, upper.size(), upper.size(), 'X');
    }
  }
  return text;
}

bool XmlNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80 || c == '_' || c == '-' || c == '.' || c == ':';
}

// A request that does not read as XML, or that no reader walks: where
// clients meant its attributes to be is unsure, so from the first place a
// secret attribute's name stands as a name of its own (case ignored, the
// name alone, whether "=" and a quoted value follow or not) to its end the
// text is masked. A text of another encoding than ASCII's (NUL bytes,
// UTF-16) cannot be searched so: only its length is logged.
std::string UnreadMasked(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return text;
  if (text.find('\0') != std::string::npos)
    return "<!-- The request of " + std::to_string(text.size()) +
           " bytes does not read as XML in an encoding the log masks: it is not logged, for it may hold secrets -->";
  size_t from = text.size();
  for (const auto& pair : pairs) {
    const std::string name = Upper(pair.second);
    if (name.empty()) continue;
    for (size_t at = FindNoCase(text, name, 0); at != std::string::npos && at < from;
         at = FindNoCase(text, name, at + 1)) {
      const size_t end = at + name.size();
      if ((at > 0 && XmlNameChar(text[at - 1])) || (end < text.size() && XmlNameChar(text[end]))) continue;
      from = end;
      break;
    }
  }
  if (from < text.size()) text.replace(from, text.size() - from, text.size() - from, 'X');
  return text;
}

// Counts a read's nodes and tells, once in kXmlStopLookNodes of them,
// whether the program is stopping: the read of a large request then ends,
// and the request is masked as one that does not read.
class TStopLook {
 public:
  bool StopNow() {
    if (++FNodes % kXmlStopLookNodes != 0 || !XmlProgramStopping()) return false;
    Stopped = true;
    return true;
  }
  bool Stopped = false;

 private:
  int64_t FNodes = 0;
};

// The request's secrets: the value of each secret attribute (every one,
// an attribute given twice too), as the executor's reader gives it.
class TSecretCollector : public IXmlScanVisitor, public TStopLook {
 public:
  TSecretCollector(const std::vector<std::pair<std::string, std::string>>& pairs, std::vector<std::string>& values)
      : FPairs(pairs), FValues(values) {}
  // Past the executor's bound of nodes (the request was refused) the read
  // ends: the text is masked as one that does not read, and the read's
  // list of an element's attribute names stays within the bound.
  bool Element(std::string_view, int) override { return ++FNodes <= FMostNodes && !StopNow(); }
  bool Attribute(std::string_view element, std::string_view name, std::string_view raw, size_t) override {
    if (++FNodes > FMostNodes || StopNow()) return false;
    for (const auto& [e, a] : FPairs)
      if (element == e && name == a) {
        std::string value = DecodeXmlValue(raw, TXmlValueKind::Attribute);
        if (!value.empty() && std::find(FValues.begin(), FValues.end(), value) == FValues.end())
          FValues.push_back(std::move(value));
        break;
      }
    return true;
  }
  bool Text(std::string_view, size_t, bool) override { return ++FNodes <= FMostNodes && !StopNow(); }

 private:
  const std::vector<std::pair<std::string, std::string>>& FPairs;
  std::vector<std::string>& FValues;
  int64_t FNodes = 0;
  const int64_t FMostNodes = XmlMaxRequestNodes();
};

// Masks in out every place where an attribute's value, a text or character
// data holds a secret as the reader gives it, however the request spells
// it (references, line ends): the spelling goes, as many "X" as it has bytes.
class TSecretMasker : public IXmlScanVisitor, public TStopLook {
 public:
  TSecretMasker(std::string& out, const std::vector<std::string>& values) : FOut(out) {
    for (const std::string& v : values) {
      std::string upper = v;
      for (char& c : upper) c = UpperAscii(c);
      FUpper.push_back(std::move(upper));
    }
  }
  bool Element(std::string_view, int) override { return !StopNow(); }
  bool Attribute(std::string_view, std::string_view, std::string_view raw, size_t at) override {
    MaskIn(raw, at, TXmlValueKind::Attribute);
    return !StopNow();
  }
  bool Text(std::string_view raw, size_t at, bool cdata) override {
    MaskIn(raw, at, cdata ? TXmlValueKind::CharacterData : TXmlValueKind::Text);
    return !StopNow();
  }

 private:
  void MaskIn(std::string_view raw, size_t at, TXmlValueKind kind) {
    // Text without references or line ends reads as it is written
    // (character data has no references).
    const char* changed = kind == TXmlValueKind::Attribute ? "&\r\n\t" : kind == TXmlValueKind::Text ? "&\r" : "\r";
    const bool plain = raw.find_first_of(changed) == std::string_view::npos;
    std::string decodedText;
    if (!plain) decodedText = DecodeXmlValue(raw, kind);
    const std::string_view decoded = plain ? raw : std::string_view(decodedText);
    FRanges.clear();
    for (const std::string& v : FUpper)
      for (size_t d = FindNoCase(decoded, v, 0); d != std::string::npos; d = FindNoCase(decoded, v, d + v.size()))
        FRanges.emplace_back(d, d + v.size());
    if (FRanges.empty()) return;
    if (!plain) {
      FOffsets.clear();
      for (const auto& [b, e] : FRanges) {
        FOffsets.push_back(b);
        FOffsets.push_back(e);
      }
      std::sort(FOffsets.begin(), FOffsets.end());
      FOffsets.erase(std::unique(FOffsets.begin(), FOffsets.end()), FOffsets.end());
      std::vector<size_t> spelled = FOffsets;
      XmlSpellingOffsets(raw, kind, spelled);
      auto spelling = [&](size_t d) {
        return spelled[static_cast<size_t>(std::lower_bound(FOffsets.begin(), FOffsets.end(), d) - FOffsets.begin())];
      };
      for (auto& [b, e] : FRanges) {
        b = spelling(b);
        e = spelling(e);
      }
    }
    for (const auto& [b, e] : FRanges)
      if (e > b) FOut.replace(at + b, e - b, e - b, 'X');
  }

  std::string& FOut;
  std::vector<std::string> FUpper;
  std::vector<std::pair<size_t, size_t>> FRanges;
  std::vector<size_t> FOffsets;
};

// The request's text with every secret masked: the values of the secret
// attributes, read as the executor's reader reads them, wherever an
// attribute, a text or character data holds them however spelled, and
// wherever else the text spells them as written or escaped. values: the
// secrets as read (the answer may repeat them). The text is read without a
// document and masked in place: no copy of it is made. unread: the secrets
// are not known, for the read ended at a stop of the program; the answer,
// which may copy a command, is masked as a text that does not read too.
std::string MaskedRequest(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs,
                          std::vector<std::string>& values, bool& unread) {
  values.clear();
  unread = false;
  if (pairs.empty()) return text;
  TSecretCollector collector(pairs, values);
  std::string error;
  if (!ScanXml(text, collector, error)) {
    values.clear();
    unread = collector.Stopped;
    return UnreadMasked(std::move(text), pairs);
  }
  if (values.empty()) return text;
  // Masked in place as the read goes: a spelling is masked once the read
  // has passed it, and "X" changes nothing of the markup still to come.
  TSecretMasker masker(text, values);
  ScanXml(text, masker, error);
  if (masker.Stopped) text = UnreadMasked(std::move(text), pairs);
  return Masked(std::move(text), values);
}

}  // namespace

void RegisterXmlLogMaskPair(const std::string& element, const std::string& attribute) {
  platform::TLockGuard g(MaskPairs().Lock);
  MaskPairs().Pairs.emplace_back(element, attribute);
}

void ClearXmlLogMaskPairs() {
  platform::TLockGuard g(MaskPairs().Lock);
  MaskPairs().Pairs.clear();
}

// ---- the files list ------------------------------------------------------------------------------

TLogFilesList::TLogFilesList(const TXmlLogParams& params) : FParams(params) {
  FBase = WithSlash(params.LogDir) + params.LogFilePref;
  if (params.LogDir.empty()) return;
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  std::vector<TEntry> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(params.LogDir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || name.rfind(params.LogFilePref, 0) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".xml") != 0)
      continue;
    files.push_back({name, e.path().string(), FileTime(e.path())});
  }
  MakeFolder(params.LogDir);
  std::sort(files.begin(), files.end(),
            [](const TEntry& a, const TEntry& b) { return a.Time != b.Time ? a.Time < b.Time : a.Name < b.Name; });
  int64_t last = 0;
  if (!files.empty() && params.FilesNumRule == TXmlLogFileNumRule::nrNum) {
    const std::string rest = files.back().Name.substr(params.LogFilePref.size());
    const std::string digits = rest.substr(0, rest.find('_'));
    if (!digits.empty() && digits.size() < 18 && std::all_of(digits.begin(), digits.end(), ::isdigit))
      last = std::stoll(digits);
  }
  {
    platform::TLockGuard g(FLock);
    FFiles = std::move(files);
    FLastNumber = last;
  }
  StopXmlProfile(profile, 1000, "TLogFilesList.FillFilesList");
}

int TLogFilesList::Count() {
  platform::TLockGuard g(FLock);
  return static_cast<int>(FFiles.size());
}

int64_t TLogFilesList::LastNumber() {
  platform::TLockGuard g(FLock);
  return FLastNumber;
}

void TLogFilesList::Add(const std::string& fileName) {
  platform::TLockGuard g(FLock);
  FFiles.push_back({fs::path(fileName).filename().string(), fileName, platform::Clock().Now()});
}

std::string TLogFilesList::NewFileName(const std::string& namePart) {
  std::string name;
  for (;;) {
    name = FBase;
    if (!namePart.empty()) name += namePart + "_";
    if (FParams.FilesNumRule == TXmlLogFileNumRule::nrNum) {
      platform::TLockGuard g(FLock);
      name += std::to_string(++FLastNumber);
    } else {
      for (char c : TMakeGUID::NewGUIDString())
        if (c != '-' && c != '{' && c != '}') name += c;
    }
    name += "_in.xml";
    std::error_code ec;
    if (FParams.FilesNumRule != TXmlLogFileNumRule::nrNum || !fs::exists(name, ec)) break;
  }
  Add(name);
  return name;
}

void TLogFilesList::DeleteOldFiles() {
  if (FParams.MaxLogFiles <= 0) return;
  std::vector<std::string> drop;
  {
    platform::TLockGuard g(FLock);
    // Requests are counted; each goes with its answer.
    auto isRequest = [](const TEntry& e) { return e.Name.find("_in.xml") != std::string::npos; };
    int requests = static_cast<int>(std::count_if(FFiles.begin(), FFiles.end(), isRequest));
    while (requests > FParams.MaxLogFiles) {
      auto oldest = std::find_if(FFiles.begin(), FFiles.end(), isRequest);
      const std::string path = oldest->Path, answer = AnswerName(oldest->Path);
      drop.push_back(path);
      FFiles.erase(oldest);
      std::erase_if(FFiles, [&answer](const TEntry& e) { return e.Path == answer; });
      --requests;
    }
  }
  for (const std::string& path : drop) TXmlLogThread::Instance().Queue([path] { RunXmlLogDelete(path); });
}

void TLogFilesList::Clear() {
  platform::TLockGuard g(FLock);
  FFiles.clear();
}

// ---- the tasks -----------------------------------------------------------------------------------

void RunXmlLogWrite(const std::string& fileName, const std::string& text) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  MakeFolder(fs::path(fileName).parent_path().string());
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    std::error_code ec;
    // Requests may hold what only the station's operators should read.
    fs::permissions(fileName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, ec);
    out << text;
    out.close();
    if (!out) LogFormatted(kXmlLogArea, "Error writing file %s: %s", {fileName, std::string(std::strerror(errno))});
  }
  StopXmlProfile(profile, 1000, "TXmlLogWriteFileTask.RunTask: " + fileName);
}

void RunXmlLogDelete(const std::string& fileName) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  for (const std::string& name : {fileName, AnswerName(fileName)}) {
    std::error_code ec;
    if (name.empty() || !fs::exists(name, ec)) continue;
    if (!fs::remove(name, ec) && ec) LogFormatted(kXmlLogArea, "Cannot delete file %s: %s", {name, ec.message()});
  }
  StopXmlProfile(profile, 1000, "TXmlLogDeleteFileTask.RunTask: " + fileName);
}

void RunXmlLogPack(const std::string& logFolder, const std::string& packFolder) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  try {
    for (int pass = 0; pass < kPackPasses; ++pass) {
      std::vector<std::pair<double, std::string>> files;
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(logFolder, ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".xml")
          files.emplace_back(FileTime(e.path()), e.path().string());
      if (static_cast<int>(files.size()) < kPackAbove) break;
      std::sort(files.begin(), files.end());
      MakeFolder(packFolder);
      const platform::TLocalTime t = platform::DecodeLocalTime(platform::Clock().Now());
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", t.Year % 100, t.Month, t.Day, t.Hour, t.Minute,
                    t.Second);
      const std::string base = FormatText("%s%s_%s", packFolder.c_str(), "QvArch", stamp);
      std::string archive = base + ".zip";
      for (int i = 1; fs::exists(archive, ec); ++i) {
        if (i == 100) throw Exception("Can't create archive with name " + base);
        archive = FormatText("%s_%d.zip", base.c_str(), i);
      }
      std::vector<std::string> pass1;
      for (size_t i = 0; i < files.size() && static_cast<int>(i) < kPackPerPass; ++i) pass1.push_back(files[i].second);
      ZipFilesInto(archive, pass1, [](const std::string& file) {
        std::error_code gone;
        fs::remove(file, gone);
      });
    }
  } catch (const std::exception& e) {
    LogFormatted(kXmlLogArea, "Cannot pack log files: %s", {std::string(e.what())});
  }
  try {
    const double oldest = platform::Clock().Now() - kArchiveKeepDays;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(packFolder, ec))
      if (e.path().extension() == ".zip" && FileTime(e.path()) < oldest) fs::remove(e.path(), ec);
  } catch (const std::exception& e) {
    LogFormatted(kXmlLogArea, "Cannot delete old packed log files: %s", {std::string(e.what())});
  }
  StopXmlProfile(profile, 10000, "TXmlLogPackLogFiles.RunTask");
}

// ---- the writer thread ---------------------------------------------------------------------------

struct TXmlLogThread::TState {
  platform::TMutex Lock;
  platform::TCondVar Wake, Idle;
  std::deque<TTask> Tasks GUARDED_BY(Lock);
  bool Running GUARDED_BY(Lock) = false;
  bool Stop GUARDED_BY(Lock) = false;
  std::map<std::string, std::unique_ptr<TLogFilesList>> Lists GUARDED_BY(Lock);
  std::thread Worker;
};

TXmlLogThread& TXmlLogThread::Instance() {
  static TXmlLogThread thread;
  return thread;
}

TXmlLogThread::TXmlLogThread() : FState(new TState) {
  FState->Worker = std::thread([s = FState.get()] {
    for (;;) {
      TTask task;
      {
        platform::TUniqueLock<platform::TMutex> lock(s->Lock);
        if (s->Tasks.empty() && !s->Stop) s->Wake.wait_for(lock, std::chrono::milliseconds(kThreadWaitMs));
        if (s->Tasks.empty()) {
          if (s->Stop) return;
          continue;
        }
        task = std::move(s->Tasks.front());
        s->Tasks.pop_front();
        s->Running = true;
      }
      try {
        task();
      } catch (const std::exception& e) {
        LogMessage(kXmlLogArea, std::string("Error in TXmlLogThread.ProcessOneTask: ") + e.what());
      }
      platform::TLockGuard g(s->Lock);
      s->Running = false;
      s->Idle.notify_all();
    }
  });
}

TXmlLogThread::~TXmlLogThread() {
  {
    platform::TLockGuard g(FState->Lock);
    FState->Stop = true;
  }
  FState->Wake.notify_all();
  if (FState->Worker.joinable()) FState->Worker.join();
}

void TXmlLogThread::Queue(TTask task) {
  {
    platform::TLockGuard g(FState->Lock);
    FState->Tasks.push_back(std::move(task));
  }
  FState->Wake.notify_all();
}

void TXmlLogThread::Flush() {
  platform::TUniqueLock<platform::TMutex> lock(FState->Lock);
  while (!FState->Tasks.empty() || FState->Running) FState->Idle.wait(lock);
}

TLogFilesList& TXmlLogThread::FilesList(const TXmlLogParams& params) {
  const std::string key = WithSlash(params.LogDir) + params.LogFilePref;
  platform::TLockGuard g(FState->Lock);
  std::unique_ptr<TLogFilesList>& list = FState->Lists[key];
  if (!list) list = std::make_unique<TLogFilesList>(params);
  return *list;
}

// ---- the logger ----------------------------------------------------------------------------------

TXmlLogger::TXmlLogger(TXmlLogParams params) : FParams(std::move(params)) {}

bool TXmlLogger::NeedLog(const pugi::xml_document& request) {
  if (FParams.LogDir.empty()) return false;
  const std::string skipped = ";" + Upper(FParams.NoLogQueries) + ";";
  for (pugi::xml_node c : request.document_element().children()) {
    const std::string tag = Upper(c.name());
    if (tag != "QV7COMMAND" && tag != "QV7COMMAND2" && tag != "QV7CMD") continue;
    const std::string name = c.attribute("CMD").value();
    TXMLCommandEntry entry;
    if (FindXMLCommand(name, entry) && (entry.Flags & kXmlCmdHidden)) continue;
    if (skipped.find(";" + Upper(name) + ";") == std::string::npos) return true;
  }
  return false;
}

void TXmlLogger::CollectMaskedValues(const pugi::xml_document& request) {
  if (Pairs().empty()) return;
  // The masking's walk takes one call per level: a request nested deeper
  // than any reader takes is refused (the executor refuses it before).
  if (!XmlNestingWithinLimit(request))
    throw EXMLError("The request nests its elements deeper than " + std::to_string(kMaxXmlNesting) + " levels");
}

std::vector<std::pair<std::string, std::string>> TXmlLogger::Pairs() {
  platform::TLockGuard g(MaskPairs().Lock);
  return MaskPairs().Pairs;
}

void TXmlLogger::WriteLog(const std::string& fileName, std::string masked, TLogFilesList& list) {
  TXmlLogThread& thread = TXmlLogThread::Instance();
  thread.Queue([fileName, masked = std::move(masked)] { RunXmlLogWrite(fileName, masked); });
  if (!FParams.NeedPackLogs) {
    list.DeleteOldFiles();
  } else if (list.Count() > kPackAbove) {
    const std::string folder = WithSlash(FParams.LogDir);
    thread.Queue([folder] { RunXmlLogPack(folder, folder + kPackedFolder); });
    list.Clear();
  }
}

std::string TXmlLogger::LogRequestNamed(std::string request, const std::string& namePart) {
  if (FParams.LogDir.empty()) return {};
  TLogFilesList& list = TXmlLogThread::Instance().FilesList(FParams);
  const std::string name = list.NewFileName(namePart);
  std::vector<std::string> values;
  bool unread = false;
  std::string masked = MaskedRequest(std::move(request), Pairs(), values, unread);
  {
    // The answer comes later, maybe after other requests of this log.
    platform::TLockGuard g(FPendingLock);
    if (FPending.size() >= kPendingAnswers) FPending.pop_front();
    FPending.push_back({name, std::move(values), unread});
  }
  WriteLog(name, std::move(masked), list);
  return name;
}

std::string TXmlLogger::LogRequest(std::string request) { return LogRequestNamed(std::move(request), ""); }

void TXmlLogger::LogResponse(const std::string& response, const std::string& requestFile) {
  if (requestFile.empty() || FParams.LogDir.empty()) return;
  const std::string answer = AnswerName(requestFile);
  if (answer.empty()) return;
  TLogFilesList& list = TXmlLogThread::Instance().FilesList(FParams);
  list.Add(answer);
  // Masked as the commands wrote it, then made valid UTF-8 as the client
  // got it: the repair turns a secret's bytes that begin no character into
  // U+FFFD, after which the secret would no longer be found.
  TPending pending = TakePending(requestFile);
  std::string masked = Masked(response, pending.Values);
  if (pending.Unread) masked = UnreadMasked(std::move(masked), Pairs());
  WriteLog(answer, ValidUtf8(masked), list);
}

TXmlLogger::TPending TXmlLogger::TakePending(const std::string& requestFile) {
  platform::TLockGuard g(FPendingLock);
  for (auto it = FPending.begin(); it != FPending.end(); ++it)
    if (it->File == requestFile) {
      TPending pending = std::move(*it);
      FPending.erase(it);
      return pending;
    }
  return {};
}

void TXmlLogger::DeleteLog(const std::string& requestFile) {
  if (requestFile.empty()) return;
  TakePending(requestFile);
  TXmlLogThread::Instance().Queue([requestFile] { RunXmlLogDelete(requestFile); });
}

std::vector<std::string> XmlLogFileMasks(const TXmlLogParams& params) {
  if (params.LogDir.empty()) return {};
  const std::string base = WithSlash(params.LogDir) + params.LogFilePref;
  return {base + "*_in.xml", base + "*_out.xml", WithSlash(params.LogDir) + kPackedFolder + "QvArch_*.zip"};
}

std::string InitXmlLogModule(const TXmlLogParams& params) {
  if (params.LogDir.empty()) {
    SetXmlRequestLogFactory({});
    return "XML request log off";
  }
  SetXmlRequestLogFactory([params](TXMLExecutor&) -> std::unique_ptr<IXmlRequestLog> {
    return std::make_unique<TXmlLogger>(params);
  });
  return "XML request log in " + params.LogDir;
}

}  // namespace qv
