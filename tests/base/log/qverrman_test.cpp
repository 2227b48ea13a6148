/*
 * Checks the path from a reported error or log line to its receivers: registered listeners, the
 * main and fatal log files, and the registry that lists those files. Each test starts with the
 * error library reset, a recording listener in slot 0 and a recording registry. Listeners are
 * called before the logging call returns, so their notes can be compared directly, while queued
 * log files need WaitWritten or a detach first. The order of setup and teardown matters because
 * all of this is process-wide.
 */
#include "base/log/qverrman.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/log_capture.h"
#include "base/file_text.h"
#include "base/log/sysnotify.h"
#include "base/log/techdata.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct TNote {
  uint8_t Kind;
  std::string Key, Text;
  // Compares all three fields, so whole lists of notes can be checked with one expectation.
  bool operator==(const TNote&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TNote& n) {
  // Without the conversion the kind would print as a character, not as a number.
  return o << int(n.Kind) << "|" << n.Key << "|" << n.Text;
}

// Keeps what it is told, guarded by a mutex because notifications may come from whichever thread
// logs. It is reference counted, so it is held through interface pointers and created with new.
class TRecorder : public TCountedIntf<ISysNotificationListener> {
 public:
  explicit TRecorder(std::string name = "recorder") : FName(std::move(name)) {}
  void OnNotify(uint8_t kind, const std::string& key, const std::string& text, IInterface* object) override {
    std::lock_guard g(M);
    Notes.push_back({kind, key, text});
    // The code and severity come with the notification as an object. The query gives null for an
    // object without that interface, and then only the note is kept.
    if (ICodedMessageNotice* notice = Supports<ICodedMessageNotice>(object))
      Notices.push_back({notice->Code(), notice->Severity()});
  }
  std::string GetName() override { return FName; }
  // Returns a copy made under the lock, so a caller can walk it while further notifications
  // arrive.
  std::vector<TNote> Get() {
    std::lock_guard g(M);
    return Notes;
  }
  int Count(uint8_t kind, const std::string& key) {
    int n = 0;
    // Goes through Get and takes no lock of its own. Locking M here as well would lock a
    // non-recursive mutex twice.
    for (const TNote& t : Get()) n += t.Kind == kind && t.Key == key;
    return n;
  }
  std::mutex M;
  std::vector<TNote> Notes;
  std::vector<std::pair<int32_t, int>> Notices;  // what kind-2 notifications told: code, severity
  std::string FName;
};

class TThrower : public TCountedIntf<ISysNotificationListener> {
 public:
  void OnNotify(uint8_t, const std::string&, const std::string&, IInterface*) override {
    ++Calls;
    throw std::runtime_error("boom");
  }
  std::string GetName() override { return "thrower"; }
  int Calls = 0;
};

using TCapture = logtest::TLogCapture;

using filetest::ReadAll;

// Hides two entry points of the error library and passes other names on, which makes the library
// look as if it could not take writer objects.
void* LookupNoWriters(const char* name) {
  if (std::strcmp(name, "DLLVersion") == 0 || std::strcmp(name, "SetLogFileInterface") == 0) return nullptr;
  return Faultis32GetProcAddress(name);
}

class ErrorManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    InitErrorManager();
    Registry = new TRecordingTechDataRegistry;
    SetTechDataRegistry(Registry);
    Rec = new TRecorder;
    // The first listener added gets slot 0. Tests rely on this when they remove slot 0 or expect
    // the next slot to be 1.
    TSysNotification::AddListener(Rec);
    Dir = fs::temp_directory_path() / ("qv_errman_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
  }
  void TearDown() override {
    // An empty name detaches the writers while the manager still exists, so that they are finished
    // before the folder is removed.
    TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
    DoneErrorManager();
    ResetErrorsForTest();
    SetTechDataRegistry(nullptr);
    fs::remove_all(Dir);
  }
  std::string P(const std::string& name) const { return (Dir / name).string(); }

  // These pointers hold a reference of their own, so the recorder can still be read after a test
  // has removed it from the listeners.
  TIntfPtr<TRecordingTechDataRegistry> Registry;
  TIntfPtr<TRecorder> Rec;
  fs::path Dir;
};

TEST_F(ErrorManager, ErrorsArePublishedWithTheirCodeAndSeverityKeys) {
  struct Case {
    uint8_t severity;
    const char* named;  // nullptr: only the kind-2 notification
  };
  // Severities 1 to 3 are published twice, by code and under a named key. Severities 4 and 5 are
  // published by code alone, so a listener on the named keys does not hear of them.
  const Case cases[] = {{1, kRkErrorFatal}, {2, kRkErrorSevere}, {3, kRkErrorNormal}, {4, nullptr}, {5, nullptr}};
  for (const Case& c : cases) {
    Rec->Notes.clear();
    Rec->Notices.clear();
    tErrorDescriptor d{.Code = 2150, .Text = "Printer %s is off (%d)", .Area = 1, .Severity = c.severity};
    ReportCodedError(d, {"P1", 3});
    std::vector<TNote> want{{nkError, "2150", "Printer P1 is off (3)"}};
    // The named notification has no code in its key, so its text carries one. The notification by
    // code has the bare text.
    if (c.named) want.push_back({nkNamed, c.named, "YNXERR(2150):Printer P1 is off (3)"});
    EXPECT_EQ(Rec->Get(), want) << int(c.severity);
    // The kind-2 notification tells its severity, so that listeners can
    // tell errors from information.
    EXPECT_EQ(Rec->Notices, (std::vector<std::pair<int32_t, int>>{{2150, c.severity}})) << int(c.severity);
  }
}

TEST_F(ErrorManager, LogLinesArePublishedEvenForSwitchedOffAreas) {
  // Switching an area off keeps its lines out of the log but not from the listeners. The area
  // number becomes the key, as text.
  IgnoreError(7);
  LogMessage(7, "quiet line");
  LogFormatted(8, "%d bytes", {12});
  EXPECT_EQ(Rec->Get(), (std::vector<TNote>{{nkLogLine, "7", "quiet line"}, {nkLogLine, "8", "12 bytes"}}));
}

TEST_F(ErrorManager, PlainFormsAndIllegalParameters) {
  // The leading byte 1 marks a plain text. It is stripped, and the named notification then goes
  // without the code prefix seen for ordinary errors.
  tErrorDescriptor plain{.Code = 2151, .Text = "\x01" "Plain text", .Severity = 2};
  ReportCodedError(plain, {});
  EXPECT_EQ(Rec->Get().back(), (TNote{nkNamed, kRkErrorSevere, "Plain text"}));
  Rec->Notes.clear();
  tErrorDescriptor bad{.Code = 2152, .Text = "count %d", .Severity = 3};
  ReportCodedError(bad, {"not a number"});
  ASSERT_FALSE(Rec->Get().empty());
  // A form that cannot be filled is still published, unfilled and with a note, so the error itself
  // is not lost.
  EXPECT_EQ(Rec->Get()[0], (TNote{nkError, "2152", "count %d** Illegal parameters **"}));
}

TEST_F(ErrorManager, ThrowingListenerIsReportedOnceAndLoggingGoesOn) {
  auto log = std::make_shared<TCapture>();
  AttachLogFileInterface(0, log);
  ExceptErrors({2343});  // even a raising mark never reaches the code that logged
  TIntfPtr<TThrower> thrower(new TThrower);
  // Frees the recorder's slot so that the thrower takes slot 0 and is called before it. Otherwise
  // the recorder would be served first and the test would not show that a throw leaves later
  // listeners reachable.
  TSysNotification::RemoveListener(0);
  TSysNotification::AddListener(thrower);  // first: the others come after it
  TSysNotification::AddListener(Rec);
  EXPECT_NO_THROW(LogMessage(5, "hello"));
  EXPECT_EQ(Rec->Count(nkLogLine, "5"), 1);
  // Reporting the failure is itself an error that is published, and the thrower throws on that as
  // well. This second throw must not be reported again, or the two would call each other without
  // end.
  EXPECT_EQ(Rec->Count(nkError, "2343"), 1);  // the nested failure did not recurse
  auto notes = Rec->Get();
  bool found = false;
  for (const TNote& n : notes)
    found |= n.Text == "TSysNotification.Notify exception: boom (name=thrower, kind=1, RoutingKey=5";
  EXPECT_TRUE(found);
  EXPECT_NO_THROW(TSysNotification::Notify(nkNamed, "qv.refs.need.restart", "1"));
  EXPECT_NO_THROW(LogMessage(5, "again"));
  EXPECT_EQ(Rec->Count(nkLogLine, "5"), 2);
  EXPECT_EQ(Rec->Count(nkNamed, "qv.refs.need.restart"), 1);
  // One 2343 line per failure in the log, no more.
  std::string text = log->Get();
  int lines = 0;
  for (size_t p = text.find("2343"); p != std::string::npos; p = text.find("2343", p + 1)) ++lines;
  // Three calls reached the thrower from outside: the two log messages and the direct
  // notification. Each leaves one line.
  EXPECT_EQ(lines, 3);
}

TEST_F(ErrorManager, SlotsAreReusedAndListenersMayPublish) {
  TIntfPtr<TRecorder> a(new TRecorder("a"));
  int ia = TSysNotification::AddListener(a);
  int ib = TSysNotification::AddListener(new TRecorder("b"));
  EXPECT_EQ(ia, 1);
  EXPECT_EQ(ib, 2);
  TSysNotification::RemoveListener(ia);
  // The number returned is the slot. A freed slot is filled first, so a number must not be used
  // after its listener was removed, as it may name another one by then.
  EXPECT_EQ(TSysNotification::AddListener(new TRecorder("c")), ia);

  class TEcho : public TCountedIntf<ISysNotificationListener> {
   public:
    void OnNotify(uint8_t kind, const std::string& key, const std::string&, IInterface*) override {
      // Publishes from inside a notification, so Notify has to allow being entered again by the
      // same thread. It answers "ping" alone, and its own "pong" therefore ends the chain.
      if (key == "ping") TSysNotification::Notify(kind, "pong", "echo");
    }
    std::string GetName() override { return "echo"; }
  };
  TSysNotification::AddListener(new TEcho);
  TSysNotification::Notify(nkReplication, "ping", "x");
  EXPECT_EQ(Rec->Count(nkReplication, "pong"), 1);
}

TEST_F(ErrorManager, ConfiguredLogsAreWrittenAndRegistered) {
  // The second pass configures over the first without stopping it, so new settings must replace
  // the running writers.
  for (bool byDate : {false, true}) {
    std::string main = P(byDate ? "dated/errors.stk" : "numbered/errors.stk");
    std::string folder = main.substr(0, main.rfind('/'));
    TqvErrorManager::ConfigureErrorLogs(main, 5000, 7, false, byDate);
    auto writer = TqvErrorManager::MainLogWriter();
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->MaxSize(), 5000);
    EXPECT_EQ(writer->ArchiveCount(), 7);
    // Write errors are ignored either way, so a full disk does not make logging fail. Going by
    // date adds dated names, zipped copies and daily rotation together.
    EXPECT_EQ(writer->Options(),
              byDate ? qfIgnoreWriteErrors | qfDatedNames | qfZipArchives | qfDailyRotation : qfIgnoreWriteErrors);
    LogMessage(5, "to the main log");
    // Severity 1 goes to a file of its own, named by putting ".fatal" before the extension of the
    // main log.
    tErrorDescriptor fatal{.Code = 2153, .Text = "fatal failure", .Severity = 1};
    ReportCodedError(fatal, {});
    writer->WaitWritten();
    EXPECT_NE(ReadAll(main).find("to the main log"), std::string::npos);
    EXPECT_NE(ReadAll(folder + "/errors.fatal.stk").find("2153 FATAL: fatal failure"), std::string::npos);
    // The registry entries are listed under the program's name, here read from the running
    // executable without its extension.
    std::string app = fs::read_symlink("/proc/self/exe").stem().string();
    using E = TRecordingTechDataRegistry::TLogEntry;
    std::vector<E> want{{app, folder + "/errors.fatal.stk", "APP FATAL"},
                        {app, main, "APP"},
                        {app, folder + (byDate ? "/errors.*.stk.zip" : "/errors.tx?"), "APP"}};
    std::vector<E> got = Registry->Logs();
    // The registry still holds the entries of the first pass, so the last three are compared: the
    // fatal log, the main log and the mask of its copies.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - 3)) << main;
  }
}

// What is logged before the log file is named is kept for it: the file
// gets it first, in order and as the library wrote it, then what follows;
// an empty name drops it; beyond the bound the count of what was left out
// is written instead.
TEST_F(ErrorManager, HeldLinesGoToTheFileOnceItIsNamed) {
  const struct {
    const char* name;  // "": no log file
    size_t filler;     // bytes logged before the name, besides the two lines
  } cases[] = {{"held.stk", 0}, {"", 0}, {"bounded.stk", kHeldLogBytes + 4096}};
  for (const auto& c : cases) {
    // From here until ConfigureErrorLogs is called, lines are kept in memory up to kHeldLogBytes.
    TqvErrorManager::HoldLogLines();
    LogMessage(5, "said before the name");
    tErrorDescriptor failed{.Code = 2154, .Text = "failed before the name", .Severity = 3};
    ReportCodedError(failed, {});
    // Each message has 960 characters and is counted as 1000 to allow for what is put before it.
    // In the third case this passes the bound.
    for (size_t done = 0; done < c.filler; done += 1000) LogMessage(5, std::string(960, 'x'));
    auto capture = std::make_shared<TCapture>();
    if (!*c.name) {
      TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
      // Attached after the empty name was given. Had the held lines survived, they would turn up
      // here.
      AttachLogFileInterface(0, capture);
      LogMessage(5, "after");
      EXPECT_EQ(capture->Get().find("before the name"), std::string::npos) << capture->Get();
      AttachLogFileInterface(0, nullptr);
      continue;
    }
    const std::string main = P(c.name);
    // The limit of 16 MiB is far above what is written, so no rotation can move the held lines out
    // of the file being read.
    TqvErrorManager::ConfigureErrorLogs(main, 1 << 24, 3, false, false);
    LogMessage(5, "said after it");
    TqvErrorManager::MainLogWriter()->WaitWritten();
    const std::string text = ReadAll(main);
    const size_t before = text.find(" 5 LOG: said before the name\n"), failure = text.find(" 2154 ERROR: failed before the name\n"),
                 after = text.find(" 5 LOG: said after it\n");
    ASSERT_NE(before, std::string::npos) << c.name;
    EXPECT_LT(before, failure) << c.name;
    EXPECT_LT(failure, after) << c.name;
    // Checked apart from the order, because a failed find gives the largest size value and would
    // pass the comparison above.
    EXPECT_NE(after, std::string::npos) << c.name;
    EXPECT_EQ(text.find("left out") != std::string::npos, c.filler > 0) << c.name;
    EXPECT_LE(text.size(), kHeldLogBytes + 4096) << c.name;
    // Detaches the file so that the next case starts with no log to write to.
    TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
  }
}

TEST_F(ErrorManager, EmptyNameStopsTheLogs) {
  auto capture = std::make_shared<TCapture>();
  AttachLogFileInterface(0, capture);
  TqvErrorManager::ConfigureErrorLogs("", 1000, 3, false, false);
  LogMessage(5, "nowhere");
  // The empty name also detaches a receiver that was attached by hand, not just the manager's own
  // writers, and registers no file.
  EXPECT_EQ(capture->Get(), "");
  EXPECT_FALSE(TqvErrorManager::MainLogWriter());
  EXPECT_TRUE(Registry->Logs().empty());
}

TEST_F(ErrorManager, WithoutWritersTheLibraryWritesTheMainLog) {
  SetErrorLibraryLookupForTest(&LookupNoWriters);
  // The low option bit tells whether the library takes writers. The hidden names must have cleared
  // it, or the test would take the ordinary path.
  ASSERT_FALSE(ErrorLibraryOptions() & 1);
  std::string main = P("lib.stk");
  fs::create_directories(Dir);
  TqvErrorManager::ConfigureErrorLogs(main, 5000, 3, false, false);
  EXPECT_FALSE(TqvErrorManager::MainLogWriter());
  LogMessage(5, "written by the library");
  // No wait is needed, as there is no queue: the line is in the file when LogMessage returns. The
  // files are registered just as with writers.
  EXPECT_NE(ReadAll(main).find("written by the library"), std::string::npos);
  std::vector<std::string> files;
  for (const auto& e : Registry->Logs()) files.push_back(e.File);
  EXPECT_EQ(files, (std::vector<std::string>{P("lib.fatal.stk"), main, P("lib.tx?")}));
}

TEST_F(ErrorManager, OtherErrorLogsGetQueuedFilesOnceRegistered) {
  // From this call on, a log file set through the library is served by a queued file.
  InitQueuedFiles();
  std::string other = P("other.stk");
  SetErrorLogFile(2, other, 100000, 65536);
  OutLogString(2, "through a queued file");
  SetErrorLogFile(2, "", 0, 0);  // detaching ends the writer, which writes what is left
  EXPECT_NE(ReadAll(other).find("through a queued file"), std::string::npos);
}

// The reader shape LoadErrorLogSettings expects (the configuration file's).
struct TFakeIni {
  std::map<std::string, long long> Ints;
  std::map<std::string, bool> Bools;
  // Gives the default for an absent key, as the real reader must, so the first half of the
  // settings test sees the loader's own defaults. The section name is checked on each read.
  long long ReadInteger(const std::string& s, const std::string& k, long long def) const {
    EXPECT_EQ(s, "Config");
    auto it = Ints.find(k);
    return it == Ints.end() ? def : it->second;
  }
  bool ReadBool(const std::string& s, const std::string& k, bool def) const {
    EXPECT_EQ(s, "Config");
    auto it = Bools.find(k);
    return it == Bools.end() ? def : it->second;
  }
};

TEST_F(ErrorManager, SettingsComeFromTheConfigurationWithDefaults) {
  // An empty configuration leaves the defaults: a limit of 10 MiB, 14 archives, queued writing and
  // numbered copies.
  TqvErrorManager::LoadErrorLogSettings(TFakeIni{}, P("d.stk"));
  auto w = TqvErrorManager::MainLogWriter();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->MaxSize(), 10485760);
  EXPECT_EQ(w->ArchiveCount(), 14);
  EXPECT_EQ(w->Options(), qfIgnoreWriteErrors);
  // ArchiveByDate brings in three options at once, and WriteLogsSync adds the synchronous one.
  TFakeIni ini{{{"ErrorLogSize", 2000}, {"MaxArchiveLogs", 4}}, {{"WriteLogsSync", true}, {"ArchiveByDate", true}}};
  TqvErrorManager::LoadErrorLogSettings(ini, P("s.stk"));
  // Fetched again because loading settings replaces the writer. The pointer held so far would show
  // the old values.
  w = TqvErrorManager::MainLogWriter();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->MaxSize(), 2000);
  EXPECT_EQ(w->ArchiveCount(), 4);
  EXPECT_EQ(w->Options(), qfIgnoreWriteErrors | qfSynchronous | qfDatedNames | qfZipArchives | qfDailyRotation);
}

}  // namespace
}  // namespace qv
