/*
 * Brings a station's work modules in line with the server's descriptions and keeps a table of what
 * is installed. Run drives it in a fixed order: connect, load the station's settings, load the
 * descriptions, select into Needed, strike out what the local table already covers, download, save
 * the table, check the files. Descriptions holds the module objects and Needed merely points into
 * it, while Local has its own objects, read from the table and renewed by downloads. Downloads are
 * staged in the buffer folder and reach the program folder after their checksums match. Most
 * failures are reported where they occur and come back as false; a stop request also ends the
 * steps with false.
 */
#include "shell/modupdater.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/io/inifile.h"
#include "base/netstream/comprw.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "shell/dbftable.h"
#include "shell/kernelbind.h"
#include "shell/modfiles.h"
#include "shell/netstartup.h"
#include "shell/shellsvc.h"

namespace qv {

namespace {

// Arguments must follow the order of the placeholders; texts that begin with [%.8x] take
// ThreadTag() first.
tErrorDescriptor erCanNotUnpack{.Code = 4001, .Text = "Can not unpack module: %s"};
tErrorDescriptor erCanNotCreateDir{.Code = 4002, .Text = "[%.8x] Can not create directory: %s"};
tErrorDescriptor erReceiving{.Code = 4003, .Text = "[%.8x] Exception during receiving modules"};
tErrorDescriptor erStationNotDefined{.Code = 4004, .Text = "[%.8x] This station is not defined (%s)"};
tErrorDescriptor erStationInfo{.Code = 4005, .Text = "Exception during receiving cash station info for '%s'"};
tErrorDescriptor erDescriptions{.Code = 4006, .Text = "[%.8x] Exception during modules description receiving"};
tErrorDescriptor erBadOSType{.Code = 4007,
                             .Text = "Bad OS type: \"%s\" is in station property, but this OS type is \"%s\" (see "
                                    "IgnoreThisOSType parameter)"};
tErrorDescriptor erVerifying{.Code = 4009, .Text = "Exception during modules verifying"};
tErrorDescriptor erChecksum{.Code = 4029, .Text = "[%.8x] File checksum verify fail (%s)"};
tErrorDescriptor erUnpackArchive{.Code = 4032, .Text = "Can't unpack module %s (%s), Windows error: %d"};
tErrorDescriptor erValidateArchive{.Code = 4034, .Text = "Unable to open packed module for validation: %s"};
tErrorDescriptor erListFormat{.Code = 4035, .Text = "File skipped due to format incompatibility: %s"};
// The cash server keeps this station's modules as they are: no update, and no fault.
tErrorDescriptor erSyncOff{.Code = 4036,
                           .Text = "[%.8x] Exception during modules description receiving: Work Modules sync is off",
                           .Severity = 5};
// Faults the server or the files bring that have no code of their own.
tErrorDescriptor erRefusedPath{.Code = 4037, .Text = "Module %s refused: %s"};
tErrorDescriptor erEmptyList{.Code = 4038, .Text = "[%.8x] The server sent an empty work module description list"};

constexpr int kLogAreaLoading = 30;

uint32_t ThreadTag() { return platform::CurrentThreadId(); }

// A value that is neither known type keeps its number in the text, so that a report shows what the
// server really sent.
std::string OSTypeName(int t) {
  switch (t) {
    case kOSTypeDOS: return "ostDOS";
    case kOSTypeWindows: return "ostWindows";
    default: return FormatText("ostUnknown(%d)", t);
  }
}

// Rethrows the exception being handled to get at its text, so it may be called only while a
// handler is active; elsewhere the bare throw would end the program.
std::string CurrentText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {  // catch-all: inspects
    return "unknown exception";
  }
}

// A short string argument: length byte, then at most 255 characters.
struct TShortString {
  // The length must fit one byte, so longer text is cut: 300 characters give a length byte of 255
  // and the first 255 characters, which fill Buf exactly. Buf is zeroed before this body runs, so
  // the bytes after a short name are zero.
  explicit TShortString(const std::string& s) {
    size_t n = std::min<size_t>(s.size(), 255);
    Buf[0] = static_cast<unsigned char>(n);
    std::memcpy(Buf + 1, s.data(), n);
  }
  unsigned char Buf[256] = {};
};

// The result includes the dot. A dot before the last slash belongs to a folder name, so "a.b/c"
// gives an empty string while "a.b/c.7z" gives ".7z".
std::string ExtractFileExtOf(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// These rows carry bookkeeping times in the list table, not modules; the list code must keep them
// from being treated as files.
bool IsSpecialRow(const std::string& name) { return name == kPreloadRowName || name == kLastModRowName; }

// A class set by the server decides alone. The extension counts only when the class is 0, so a
// ".7z" file with some other class is not treated as an archive.
bool IsArchive(int aclass, const std::string& fileName) {
  return aclass == kModClassArchive || (aclass == 0 && SameText(ExtractFileExtOf(fileName), ".7z"));
}

}  // namespace

// ---------------------------------------------------------------- local list

bool ValidatePackedModule(const std::string& archive) {
  // An exception during validation counts as an invalid archive. It is reported here, while a
  // plain negative answer drops its error text and is left to the caller.
  try {
    std::string error;
    return Validate7z(archive, error);
  } catch (...) {
    // Has to come before the reporting, or the end of the task would be swallowed as an ordinary
    // failure.
    RethrowIfTaskTerminate();
    ReportCodedError(erValidateArchive, {archive + ": " + CurrentText()});
    return false;
  }
}

// Compares size and time first, so that a changed file is turned down before its contents are read
// for the archive test and the checksums.
bool IsLocalFileValid(const std::string& path, const TWMFile& row) {
  if (IsSpecialRow(row.FFileName)) return false;
  int64_t size = 0;
  int32_t age = 0;
  if (!LocalFileInfo(path, size, age)) return false;
  if (age != row.FFileAge || size != row.FFileSize) return false;
  if (IsArchive(row.FAClass, row.FFileName) && !ValidatePackedModule(path)) return false;
  try {
    // A recorded checksum of 0 means there is none to compare. With both at 0, the size, the time
    // and, for archives, the validation decide.
    if (row.FModuleCRC != 0 && FileCRC32(path) != uint32_t(row.FModuleCRC)) return false;
    if (row.FModuleROL != 0) return FileROL32(path) == uint32_t(row.FModuleROL);
  } catch (...) {
    RethrowIfTaskTerminate();
    return false;
  }
  return true;
}

// Adds to the list those rows whose files are still present and unchanged. A dropped row makes its
// module look absent, so CompareWithLocal leaves it in Needed and it is fetched again. A missing
// table leaves the list as it was.
void ReadPreloadList(const std::string& fileName, const std::string& programFolder, TWModDescList& list) {
  if (!platform::IsRegularFile(fileName)) return;
  TDbfTable t;
  t.SetFileName(fileName);
  try {
    t.Open();
  } catch (...) {
    RethrowIfTaskTerminate();
    ReportCodedError(erListFormat, {fileName});
    return;
  }
  for (const char* f : {"FileName", "ModIdent", "Version", "FileSize", "FileAge", "SubDir", "ModCRC32", "ModROL32"})
    if (!t.FindField(f)) {
      ReportCodedError(erListFormat, {fileName});
      return;
    }
  // This column may be absent, unlike those tested above; the class then starts as 0 and the file
  // extension can still mark an archive.
  TDbfField* aclass = t.FindField("AClass");
  try {
    // The list is written with its own row first: without it, it is not a
    // whole list of ours (an empty table reads as no modules at all).
    t.First();
    if (t.Eof() || t.FieldByName("FileName").AsString() != kPreloadRowName) {
      ReportCodedError(erListFormat, {fileName});
      return;
    }
    for (; !t.Eof(); t.Next()) {
      auto row = std::make_unique<TWMFile>(0);
      row->FFileName = t.FieldByName("FileName").AsString();
      if (IsSpecialRow(row->FFileName)) continue;
      row->FModIdent = static_cast<int32_t>(t.FieldByName("ModIdent").AsInteger());
      row->FVersion = static_cast<int32_t>(t.FieldByName("Version").AsInteger());
      row->FFileSize = static_cast<int32_t>(t.FieldByName("FileSize").AsInteger());
      row->FFileAge = static_cast<int32_t>(t.FieldByName("FileAge").AsInteger());
      row->FSubDir = t.FieldByName("SubDir").AsString();
      row->FModuleCRC = static_cast<int32_t>(t.FieldByName("ModCRC32").AsInteger());
      row->FModuleROL = static_cast<int32_t>(t.FieldByName("ModROL32").AsInteger());
      row->FAClass = aclass ? static_cast<int32_t>(aclass->AsInteger()) : 0;
      // Stores the class that the extension implies, because later code tests FAClass alone.
      if (row->FAClass == 0 && SameText(ExtractFileExtOf(row->FFileName), ".7z")) row->FAClass = kModClassArchive;
      std::string path, error;
      // A row whose path would leave the program folder is passed over; the remaining rows are
      // still read.
      if (!ConfinedPath(programFolder, ModuleRelPath(row->FSubDir, row->FFileName), false, path, error)) continue;
      if (!IsLocalFileValid(path, *row)) continue;
      // The list takes ownership here; rows skipped above are freed by their unique_ptr.
      list.Add(static_cast<TIdentItem*>(row.release()));
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    // Rows added before the error stay in the list: each has already passed its own file check.
    ReportCodedError(erListFormat, {fileName});
  }
}

// Each column that ReadPreloadList requires must be defined here, or the next start would refuse
// the table as incompatible. Widths count characters, sign included: 11 for ModIdent has room for
// -2147483648.
void DefinePreloadListFields(TDbfTable& t) {
  t.AddField("FileName", 'C', 80, 0);
  t.AddField("ModIdent", 'N', 11, 0);
  t.AddField("Version", 'N', 10, 0);
  t.AddField("FileSize", 'N', 10, 0);
  t.AddField("FileAge", 'N', 10, 0);
  t.AddField("SubDir", 'C', 80, 0);
  t.AddField("ModCRC32", 'N', 12, 0);
  t.AddField("ModROL32", 'N', 12, 0);
  t.AddField("AClass", 'N', 12, 0);
}

// Returns false on failure without reporting it; Run prints the outcome.
bool WritePreloadList(const std::string& fileName, TWModDescList& list, double lastReceived) {
  try {
    // The table goes in place whole when it is closed: a reader (or the next
    // start, after a crash) finds the old list or the new one.
    TDbfTable t;
    t.SetFileName(fileName);
    DefinePreloadListFields(t);
    t.CreateTable();
    // Writes a row with just a name and a time; the time goes into FileAge in DOS date form, as a
    // number.
    auto special = [&](const char* name, double when) {
      t.Append();
      t.FieldByName("FileName").SetAsString(name);
      t.FieldByName("FileAge").SetAsInteger(DateTimeToDosDateTime(when));
      t.Post();
    };
    // This row must be the first, because ReadPreloadList rejects a table that starts with
    // anything else.
    special(kPreloadRowName, platform::Clock().Now());
    // Zero means that no module was received in this run, and then the row is left out.
    if (lastReceived != 0) special(kLastModRowName, lastReceived);
    for (int32_t i = 0; i < list.Count(); ++i) {
      TWModDescript* m = list.Items(i);
      // Size and time exist only in TWMFile. A plain description would be written with zeros
      // there.
      auto* f = dynamic_cast<TWMFile*>(m);
      t.Append();
      t.FieldByName("FileName").SetAsString(m->FFileName);
      t.FieldByName("ModIdent").SetAsInteger(m->FModIdent);
      t.FieldByName("Version").SetAsInteger(m->FVersion);
      t.FieldByName("FileSize").SetAsInteger(f ? f->FFileSize : 0);
      t.FieldByName("FileAge").SetAsInteger(f ? f->FFileAge : 0);
      t.FieldByName("SubDir").SetAsString(m->FSubDir);
      t.FieldByName("ModCRC32").SetAsInteger(m->FModuleCRC);
      t.FieldByName("ModROL32").SetAsInteger(m->FModuleROL);
      t.FieldByName("AClass").SetAsInteger(m->FAClass);
      t.Post();
    }
    // Closing belongs inside the try: it is the step that puts the new table in place, so an error
    // here has to yield false.
    t.Close();
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    return false;
  }
}

// ---------------------------------------------------------------- the updater

TModulesUpdater::TModulesUpdater(const std::string& iniFile, const std::string& serverName,
                                 const std::string& stationName, int kind)
    : IniFile(iniFile), Kind(kind), SelfName(stationName), ServName(serverName) {
  RegisterWorkModuleClasses();
  TIniFile ini(iniFile);
  IgnoreOS = ini.ReadBool("Preload", "IgnoreThisOSType", false);
  BufDir = ini.ReadString("Preload", "BufDir", "PRELOAD");
  ServerWaitMs = static_cast<int>(ini.ReadInteger("Preload", "FindServerTimeout", 5000));
  // ProgramFolder must end in a slash, because file and folder names are appended to it directly:
  // "/opt/a/prog" gives "/opt/a/", and a path without a slash gives "./".
  std::string exe = platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  ProgramFolder = slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

TModulesUpdater::~TModulesUpdater() = default;

// With a Status callback the text passes unchanged, including fragments such as "." and line ends.
// Without one, each call becomes a log line of its own, so trailing line breaks are removed and
// blank text is dropped.
void TModulesUpdater::Out(const std::string& text) {
  if (Status) {
    Status(text);
    return;
  }
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty() && NeedProcessForCode(kLogAreaGeneral)) LogMessage(kLogAreaGeneral, line);
}

bool UpdaterWait(const std::function<void(int ms)>& sleep, const std::function<bool()>& cancelled, int ms) {
  // The program's sleep returns at once once the program is stopping: a loop
  // that went on after it would call the server without pause.
  if (cancelled && cancelled()) return false;
  if (sleep)
    sleep(ms);
  else
    platform::Clock().SleepMs(ms);
  // Asks again, since a stop may have come during the sleep. False tells the caller to leave its
  // loop.
  return !(cancelled && cancelled());
}

bool TModulesUpdater::Stopped() const { return Cancelled && Cancelled(); }

bool TModulesUpdater::Wait(int ms) { return UpdaterWait(Sleep, Cancelled, ms); }

// The result ends in a slash: "/opt/a/" with BufDir "PRELOAD" gives "/opt/a/PRELOAD/".
std::string TModulesUpdater::BufferFolder() const {
  std::string b = ProgramFolder + BufDir;
  if (!b.empty() && b.back() != '/') b += '/';
  return b;
}

std::string TModulesUpdater::PreloadListFile() const { return ProgramFolder + kPreloadListName; }

// Self-update modules are looked for in the buffer folder, because ReceiveModule leaves them
// there. A refused path gives an empty string, which callers must test for.
std::string TModulesUpdater::InstalledPath(const TWModDescript& m) const {
  std::string path, error;
  const std::string base = m.FAClass == kModClassSelfUpdate ? BufferFolder() : ProgramFolder;
  if (!ConfinedPath(base, ModuleRelPath(m.FSubDir, m.FFileName), false, path, error)) return {};
  return path;
}

// Joins the network if this process has no server name yet, then pings until an answer, a stop or
// the end of ServerWaitMs. The time is tested after a failed ping, so even a limit of 0 allows one
// attempt.
bool TModulesUpdater::Connect() {
  if (kestrix::ThisServer().empty() && !JoinNetwork(SelfName, TIniFile(IniFile))) {
    Out("Error: " + LastErrorMessage() + "\r\n");
    return false;
  }
  Out("Connect to " + ServName);
  int64_t start = platform::Clock().NowMs();
  for (;;) {
    if (Stopped()) return false;
    Out(" .");
    // Through the binding: the main loop goes on while the server is silent.
    if (PingServer(ServName)) break;
    if (Stopped()) return false;
    if (platform::Clock().NowMs() - start >= ServerWaitMs) {
      Out(" Error: " + LastErrorMessage() + "\r\n");
      return false;
    }
    if (!Wait(1000)) return false;
  }
  Out(" Ok, ");
  return true;
}

// May succeed with config still null: kinds 4 and 5 are allowed an empty answer, and
// SelectNeededModules then works without station lines.
bool TModulesUpdater::LoadStationInfo(std::unique_ptr<wmconf::TCashConfList>& config) {
  Out("Load station info \r\n");
  std::string text;
  try {
    TProtocolStackGuard level;
    TShortString name(SelfName);
    for (int attempt = 1;; ++attempt) {
      std::vector<TVarRec> args{VarRecShortString(name.Buf), VarRecInt(Kind)};
      TArrayOfConst res;
      try {
        RPCExecVarRec(ServName, "AGetStationConfig", TOpenArray(args.data(), args.size()), nullptr, ShortTimeout(),
                      res);
      } catch (const ERPCRunCdeclException& e) {
        Out(FormatText("Attempt %d: %s", attempt, e.what()));
        // One remote error number asks for a retry, and it is repeated every 5 seconds with no
        // upper count until a stop. Any other error goes on to the outer handler and ends the
        // step.
        if (e.ErrorNumber != kRemoteErrorRetryStationInfo) throw;
        if (!Wait(5000)) return false;
        continue;
      }
      text = res.size() > 0 ? RPCArgToStr(res[0]) : std::string();
      // A shorter answer is accepted; members it does not cover keep the values they had.
      if (res.size() > 1) OSType = static_cast<int>(VarRecToInt64(res[1]));
      if (res.size() > 2) AppTypeMask = static_cast<int32_t>(VarRecToInt64(res[2]));
      if (res.size() > 3) CRCMode = static_cast<int>(VarRecToInt64(res[3]));
      break;
    }
    if (text.empty() && Kind != 4 && Kind != 5) {
      ReportCodedError(erStationNotDefined, {ThreadTag(), SelfName});
      Out("Error: " + LastErrorMessage() + "\r\n");
      return false;
    }
    // With IgnoreOS set, any OS type gets through here, which is why suitsOS in
    // SelectNeededModules also handles DOS and unknown types.
    if (!IgnoreOS && OSType != kOSTypeWindows) {
      ReportCodedError(erBadOSType, {OSTypeName(OSType), OSTypeName(kOSTypeWindows)});
      Out("Error: " + LastErrorMessage() + "\r\n");
      return false;
    }
    Out("Ok. OS type=" + OSTypeName(OSType) + "\r\n");
    if (!text.empty()) {
      config = std::make_unique<wmconf::TCashConfList>();
      NetStringToObject(config.get(), text);
    }
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    // A call dropped at a stop is no failure of the server.
    if (Stopped()) return false;
    std::string why = CurrentText();
    ReportCodedError(erStationInfo, {SelfName});
    Out("Error: " + why + "\r\n");
    return false;
  }
}

// Makes up to 20 attempts 5 seconds apart, but only for the two error codes that ask for a retry.
// Other errors end it at once, and a switched-off sync leaves as an exception.
bool TModulesUpdater::LoadDescriptions() {
  Out("Load work modules description list...");
  for (int attempt = 1; attempt <= 20; ++attempt) {
    try {
      TArrayOfConst res;
      RPCExecVarRec(ServName, "GetWorkModDescListVarRec", TOpenArray(), nullptr, LongTimeout(), res);
      std::string text = res.size() > 0 ? RPCArgToStr(res[0]) : std::string();
      // Empties the list before it is filled, so that a retry after a half-read answer does not
      // leave modules in it twice.
      Descriptions.FreeAll();
      if (text.empty()) {
        // The server's fault, not ours: said and the run ends.
        ReportCodedError(erEmptyList, {ThreadTag()});
        Out("Error: " + LastErrorMessage() + "\r\n");
        return false;
      }
      NetStringToObject(&Descriptions, text);
      // SelectNeededModules adds in this order and then looks for equal file names side by side,
      // so it depends on the sorting.
      Descriptions.Sort();
      Out("Ok\r\n");
      LogMessage(kLogAreaGeneral, FormatText("%d workmod descriptions received and sorted", Descriptions.Count()));
      return true;
    } catch (...) {
      RethrowIfTaskTerminate();
      if (Stopped()) return false;
      int remote = 0, code = 0;
      std::string why = CurrentText();
      try {
        // A second rethrow, to take the code from whichever of two exception types it is. Each
        // number stays 0 if the exception is not of its type.
        throw;
      } catch (const ERPCRunCdeclException& e) {
        remote = e.ErrorNumber;
      } catch (const ProcessErrorException& e) {
        code = e.ErrorCode;
      } catch (...) {  // catch-all: inspects
      }
      if (remote == kRemoteErrorSyncOff) {
        ReportCodedError(erSyncOff, {ThreadTag()});
        Out(FormatText("Attempt %d: %s", attempt, why.c_str()));
        // Thrown from inside the handler, so this function's own catch does not see it; Run does
        // not catch it either, and it reaches Run's caller.
        throw EUPDSyncSwitchedOff(FormatText("Client '%s': work modules sync is off", SelfName.c_str()));
      }
      ReportCodedError(erDescriptions, {ThreadTag()});
      Out(FormatText("Attempt %d: %s", attempt, why.c_str()));
      if (remote != kRemoteErrorRetryDescriptions && code != kErrorCodeRetryDescriptions) return false;
      // There is no wait after the last attempt: 20 attempts have at most 19 pauses, 95 seconds in
      // all.
      if (attempt < 20 && !Wait(5000)) return false;
    }
  }
  return false;
}

// Fills Needed in three steps: modules matching the application mask and OS, then the station's
// own lines, then modules tied to a selected head file.
void TModulesUpdater::SelectNeededModules(wmconf::TCashConfList* config) {
  // Needed borrows its items from Descriptions, so they are unlinked here and not destroyed.
  Needed.DeleteAll();
  // The two tests are opposite: for DOS a module passes unless a flag forbids it, for Windows only
  // if a flag allows it. Any other OS type takes everything.
  auto suitsOS = [&](const TWModDescript* m) {
    if (OSType == kOSTypeDOS) return (m->FFlags & kModFlagNotForDOS) == 0;
    if (OSType == kOSTypeWindows) return (m->FFlags & kModFlagWindows) != 0;
    return true;
  };
  for (int32_t i = 0; i < Descriptions.Count(); ++i) {
    TWModDescript* m = Descriptions.Items(i);
    if ((m->FAppType & AppTypeMask) != 0 && suitsOS(m)) Needed.Add(static_cast<TIdentItem*>(m));
  }
  int lines = 0;
  if (config) {
    lines = config->Count();
    for (int32_t i = 0; i < config->Count(); ++i) {
      wmconf::TCashConfig* c = config->Items(i);
      if (Needed.FindModule(c->FFileName, c->FModIdent)) continue;
      TWModDescript* m = Descriptions.FindModule(c->FFileName, c->FModIdent);
      if (!m) continue;
      // A station line picks one ModIdent of a file and pushes out a neighbour of the same name.
      // If Needed holds A with ident 1 and the line names A with ident 2, inserting it at position
      // 1 removes the entry at 0. The mask and OS flags are not asked for such lines.
      int32_t at = Needed.InsertSorted(static_cast<TIdentItem*>(m));
      TWModDescList& n = Needed;
      if (at > 0 && SameText(n.Items(at - 1)->FFileName, m->FFileName))
        n.FreeAt(at - 1);
      else if (at + 1 < n.Count() && SameText(n.Items(at + 1)->FFileName, m->FFileName))
        n.FreeAt(at + 1);
    }
  }
  for (int32_t i = 0; i < Descriptions.Count(); ++i) {
    TWModDescript* m = Descriptions.Items(i);
    if ((m->FAppType & AppTypeMask) == 0 || m->FHeadFile.empty()) continue;
    // Skips a module whose head file was not selected, and one that is already in the list. The OS
    // flags are not tested in this step.
    if (!Needed.FindModule(m->FHeadFile, m->FHeadID) || Needed.FindModule(m->FFileName, m->FModIdent)) continue;
    Needed.Add(static_cast<TIdentItem*>(m));
  }
  LogMessage(kLogAreaGeneral, FormatText("%d modules configs loaded", lines));
}

// Afterwards Needed holds what must be downloaded and Local what may stay. If version 3 is needed
// and 2 is present, the Local row goes and the Needed entry remains; if all fields agree, the
// Needed entry goes. Local files that are not needed keep their rows.
void TModulesUpdater::CompareWithLocal() {
  Local.FreeAll();
  ReadPreloadList(PreloadListFile(), ProgramFolder, Local);
  // Runs backwards because FreeAt removes the current row and moves the later ones down.
  for (int32_t i = Local.Count() - 1; i >= 0; --i) {
    TWModDescript* have = Local.Items(i);
    int32_t at = Needed.IndexOfModule(have->FFileName, have->FModIdent);
    if (at < 0) continue;
    TWModDescript* need = Needed.Items(at);
    if (!SameText(need->FSubDir, have->FSubDir) || need->FVersion != have->FVersion ||
        need->FModuleCRC != have->FModuleCRC || need->FModuleROL != have->FModuleROL) {
      if (NeedProcessForCode(kLogAreaGeneral))
        LogFormatted(kLogAreaGeneral,
                     "Need file \"%s\"(MidIdent=%d) with version %d and CRC %d, have file with version %d and CRC %d",
                     {need->FFileName, need->FModIdent, need->FVersion, need->FModuleCRC, have->FVersion,
                      have->FModuleCRC});
      Local.FreeAt(i);
    } else {
      Needed.FreeAt(at);  // a clone list: unlinks only
    }
  }
  LogMessage(kLogAreaGeneral, FormatText("Need process %d work modules", Needed.Count()));
}

// Returns false only for a stop; failed calls and oversized data leave as exceptions. The data
// collected is still packed.
bool TModulesUpdater::FetchModule(TWModDescript& m, std::string& data) {
  data.clear();
  int part = IsConnectionFlagged(ServName) ? kModulePartSizeSlow : kModulePartSize;
  TShortString name(m.FFileName);
  int64_t lastLog = platform::Clock().NowMs();
  uint64_t limit = UnpackLimit();
  for (;;) {
    if (Stopped()) return false;
    // The bytes held so far are the offset of the next part: after 1000 bytes the server is asked
    // to go on from 1000.
    std::vector<TVarRec> args{VarRecShortString(name.Buf), VarRecInt(m.FModIdent),
                              VarRecInt(static_cast<int32_t>(data.size())), VarRecInt(part)};
    TArrayOfConst res;
    RPCExecVarRec(ServName, "AGetWorkModFilePart", TOpenArray(args.data(), args.size()), nullptr,
                  kModulePartTimeoutMs, res);
    std::string piece = res.size() > 0 ? RPCArgToStr(res[0]) : std::string();
    int64_t rest = res.size() > 1 ? VarRecToInt64(res[1]) : 0;
    data += piece;
    // Checked after each part, so a server that goes on sending cannot make the buffer grow
    // without end.
    if (data.size() > limit)
      throw Exception(FormatText("Module %s is larger than %llu bytes", m.FFileName.c_str(), (unsigned long long)limit));
    if (platform::Clock().NowMs() - lastLog >= 20000) {
      lastLog = platform::Clock().NowMs();
      if (NeedProcessForCode(kLogAreaLoading))
        LogFormatted(kLogAreaLoading, "loading %s: loaded %d, rest %d ...",
                     {m.FFileName, static_cast<int32_t>(data.size()), static_cast<int32_t>(rest)});
    }
    // An empty part ends the loop even if the server still reports a rest, since the same offset
    // would otherwise be asked for again and again. Data cut short this way is left to the
    // checksum test in ReceiveModule.
    if (rest <= 0 || piece.empty()) break;
  }
  return true;
}

// Deletes the file, then reports. The two checksum values are printed only from CRCMode 2 upwards.
void TModulesUpdater::ChecksumError(const std::string& path, const std::string& name, uint32_t expected,
                                    uint32_t actual) {
  platform::RemoveFile(path);
  if (CRCMode >= 2)
    Out(FormatText("File checksum error: %s %s, file deleted.\r\n", name.c_str(),
                   FormatText("[%8x, %8x]", expected, actual).c_str()));
  else
    Out(FormatText("File checksum error: %s, file deleted.\r\n", name.c_str()));
  ReportCodedError(erChecksum, {ThreadTag(), path});
}

// Stages the module in the buffer folder, checks it there and then installs it. False means the
// failure has been reported; lastReceived changes on success alone.
bool TModulesUpdater::ReceiveModule(TWModDescript& m, bool pass2, double& lastReceived) {
  std::string rel = ModuleRelPath(m.FSubDir, m.FFileName);
  std::string target, error;
  // The server's names decide nothing outside the program folder.
  std::vector<std::string> parts;
  // Tested before the download, so a refused name costs no transfer.
  if (!SplitRelativePath(rel, parts, error)) {
    ReportCodedError(erRefusedPath, {m.FFileName, error});
    Out("Error: " + error + "\r\n");
    return false;
  }
  Out(".");
  std::string packed;
  if (!FetchModule(m, packed)) return false;
  Out("+");
  if (!ConfinedPath(BufferFolder(), rel, true, target, error)) {
    ReportCodedError(erCanNotCreateDir, {ThreadTag(), error});
    Out("Error: " + error + "\r\n");
    return false;
  }
  if (platform::PathExists(target)) Out("-");
  std::vector<uint8_t> unpacked;
  try {
    TMemUnpackSource src(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    TVectorUnpackSink sink(unpacked);
    DecodeModule(m.FPackType, src, sink);
  } catch (...) {
    RethrowIfTaskTerminate();
    Out("unpack exception");
    ReportCodedError(erCanNotUnpack, {target});
    // Unlike a return of false, this ends the current pass in DownloadModules, whose handler
    // stands outside the module loop.
    throw;
  }
  if (!WriteFileReplacing(target, std::string_view(reinterpret_cast<const char*>(unpacked.data()), unpacked.size()),
                          error)) {
    Out("Error creating " + target + " " + error);
    ReportCodedError(erCanNotUnpack, {target});
    return false;
  }
  Out("/");
  // A file that fails its check is never installed nor left staged.
  uint32_t crc = FileCRC32(target), rol = FileROL32(target);
  if (crc != uint32_t(m.FModuleCRC) || rol != uint32_t(m.FModuleROL)) {
    ChecksumError(target, m.FFileName, uint32_t(m.FModuleCRC), crc);
    return false;
  }
  std::string installed = target;
  // In the second pass the staged file is itself the final copy, so installed stays equal to
  // target.
  if (!pass2) {
    if (!ConfinedPath(ProgramFolder, rel, true, installed, error)) {
      platform::RemoveFile(target);
      ReportCodedError(erCanNotCreateDir, {ThreadTag(), error});
      Out("Error: " + error + "\r\n");
      return false;
    }
    // Copied and not moved, because an archive is still extracted from the buffer copy below.
    if (!CopyFileReplacing(target, installed, error)) {
      platform::RemoveFile(target);
      ReportCodedError(erCanNotUnpack, {installed + ": " + error});
      Out("Error: " + error + "\r\n");
      return false;
    }
  }
  bool ok = true;
  if (m.FAClass == kModClassArchive) {
    // Extracted from the buffer copy, into the folder of the installed copy.
    std::string folder = installed.substr(0, installed.rfind('/') + 1);
    if (!Extract7z(target, folder, error)) {
      ReportCodedError(erUnpackArchive, {m.FFileName, error, errno});
      Out("Error: " + error + "\r\n");
      ok = false;
    }
  }
  // The staged copy goes even when extraction failed. In the second pass it must stay, since
  // InstalledPath expects the module there.
  if (!pass2) platform::RemoveFile(target);
  if (!ok) return false;
  LogMessage(kLogAreaGeneral,
             FormatText("Module %s (ModIdent %d) received from server and updated, version %d, CRC %d",
                        m.FFileName.c_str(), m.FModIdent, m.FVersion, m.FModuleCRC));
  auto file = std::make_unique<TWMFile>(0);
  file->Assign(&m);
  int64_t size = 0;
  int32_t age = 0;
  // Size and time are taken from the installed file, because IsLocalFileValid compares these
  // values at the next start.
  LocalFileInfo(installed, size, age);
  file->FFileSize = static_cast<int32_t>(size);
  file->FFileAge = age;
  // Replaces an earlier row, so that the list keeps one entry for this name and ident.
  int32_t old = Local.IndexOfModule(m.FFileName, m.FModIdent);
  if (old >= 0) Local.FreeAt(old);
  Local.Add(static_cast<TIdentItem*>(file.release()));
  lastReceived = platform::Clock().Now();
  return true;
}

// Pass 1 installs ordinary modules and pass 2 stages those of the self-update class. An error in
// pass 1 does not prevent pass 2, but makes the result false.
bool TModulesUpdater::DownloadModules(double& lastReceived) {
  std::string error;
  std::string buffer = BufferFolder();
  if (!platform::PathExists(buffer) && !platform::MakeFolder(buffer, 0755)) {
    ReportCodedError(erCanNotCreateDir, {ThreadTag(), buffer});
    return false;
  }
  bool ok = true;
  for (int pass = 1; pass <= 2; ++pass) {
    // Tells the handler which module was in work when an exception came.
    const TWModDescript* current = nullptr;
    try {
      for (int32_t i = 0; i < Needed.Count(); ++i) {
        TWModDescript* m = Needed.Items(i);
        if ((m->FAClass == kModClassSelfUpdate) != (pass == 2)) continue;
        if (Stopped()) return false;
        current = m;
        if (!ReceiveModule(*m, pass == 2, lastReceived)) {
          // VerifyModuleFiles passes over these modules, so an older installed copy is not deleted
          // just because the new one did not arrive.
          NotReceived.push_back(m);
          ok = false;
        }
      }
    } catch (...) {
      RethrowIfTaskTerminate();
      if (current) NotReceived.push_back(current);
      if (Stopped()) return false;
      ReportCodedError(erReceiving, {ThreadTag()});
      ok = false;
    }
  }
  Out(ok ? "Ok.\r\n" : "Error.\r\n");
  return ok;
}

// Checks the modules still in Needed, that is, those that had to be fetched, and deletes files
// that do not match.
bool TModulesUpdater::VerifyModuleFiles() {
  Out("CRC check...");
  bool ok = true;
  try {
    LogMessage(kLogAreaGeneral, FormatText("Check CRC32 for %d modules", Needed.Count()));
    struct TChecked {
      std::string Path;
      uint32_t CRC, ROL;
    };
    std::vector<TChecked> checked;
    for (int32_t i = 0; i < Needed.Count(); ++i) {
      TWModDescript* m = Needed.Items(i);
      // With neither checksum given there is nothing to compare with.
      if (m->FModuleCRC == 0 && m->FModuleROL == 0) continue;
      if (!m->FHeadFile.empty() && !Needed.FindModule(m->FHeadFile, m->FHeadID)) continue;
      if (std::find(NotReceived.begin(), NotReceived.end(), m) != NotReceived.end()) continue;
      std::string path = InstalledPath(*m);
      uint32_t crc = 0, rol = 0;
      bool match = false;
      if (!path.empty() && platform::IsRegularFile(path)) {
        crc = FileCRC32(path);
        rol = FileROL32(path);
        match = crc == uint32_t(m->FModuleCRC) && rol == uint32_t(m->FModuleROL);
        // With CRCMode 0, a file also passes if an earlier entry of this loop read the same path
        // with the same checksums, even though this description expects others.
        if (!match && CRCMode == 0)
          for (const TChecked& c : checked)
            if (c.Path == path && c.CRC == crc && c.ROL == rol) match = true;
        checked.push_back({path, crc, rol});
      }
      if (match && m->FAClass == kModClassArchive && !ValidatePackedModule(path)) match = false;
      if (match) continue;
      ChecksumError(path, m->FFileName, uint32_t(m->FModuleCRC), crc);
      // With CRCMode 0 a mismatch still deletes the file and is reported, but does not make the
      // run fail.
      if (CRCMode != 0) ok = false;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    ReportCodedError(erVerifying, {});
    ok = false;
  }
  Out(ok ? "Ok.\r\n" : "Error.\r\n");
  return ok;
}

bool TModulesUpdater::Run() {
  Out("\r\n");
  Out(FormatText("IniFile        : %s\r\n", IniFile.c_str()));
  Out(FormatText("SelfName       : %s\r\n", SelfName.c_str()));
  Out(FormatText("ServName       : %s\r\n", ServName.c_str()));
  Out(FormatText("IgnoreOS       : %d\r\n", IgnoreOS ? 1 : 0));
  Out(FormatText("BuffPath       : %s\r\n", BufferFolder().c_str()));
  Out(FormatText("FindServTimeout: %d\r\n", ServerWaitMs));
  Out("\r\n");
  if (!Connect()) return false;
  std::unique_ptr<wmconf::TCashConfList> config;
  if (Stopped() || !LoadStationInfo(config)) return false;
  if (Stopped() || !LoadDescriptions()) return false;
  // Kinds 4 and 5 take their modules from the mask and OS flags, without station lines.
  if (Kind != 4 && Kind != 5)
    SelectNeededModules(config.get());
  else
    SelectNeededModules(nullptr);
  CompareWithLocal();
  bool ok = true;
  double lastReceived = 0;
  if (Needed.Count() > 0) {
    ok = DownloadModules(lastReceived);
    Out("Saving list to " + PreloadListFile() + " ...");
    // Saved even after failures or a stop, so that modules already installed are not fetched again
    // at the next start.
    bool saved = WritePreloadList(PreloadListFile(), Local, lastReceived);
    Out(saved ? "Ok.\r\n" : "Error.\r\n");
    ok = ok && saved;
  }
  // After a stop the modules not fetched yet are not checked: their old
  // copies would be deleted as failures.
  if (Stopped()) return false;
  // Runs after the list is saved. A file deleted here still has its row, but the next start finds
  // the file missing and drops the row.
  if (!VerifyModuleFiles()) ok = false;
  return ok;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EUPDSyncSwitchedOff)
}  // namespace qv
