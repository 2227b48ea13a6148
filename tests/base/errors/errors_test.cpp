/*
 * Checks coded errors from the caller's side: a descriptor and its arguments go in, and the
 * results are read from the exception, the observer, the log and the thread's last-error state.
 * The Errors fixture resets the library around its tests and collects observed errors in gSeen and
 * log lines in Log. Some tests hide entry points of the library to make it behave as an earlier
 * version, after which the log has to be attached again. Others carry stored errors through their
 * byte form and through fake stream hooks, or feed malformed and random bytes to the readers.
 */
#include "base/errors/errors.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "base/log_capture.h"
#include "base/file_text.h"
#include "base/errors/raise_pending.h"
#include "platform/taskterminate.h"

namespace qv {
namespace {

// Derives from std::runtime_error like the failures thrown elsewhere here, yet ExceptionCapture
// expects it to be reported as address 1 without a text.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("aborted") {}
};

// Collects what the library writes to a log.
using TCaptureWriter = logtest::TLogCapture;

// Records every observed error.
struct TSeen {
  int32_t Code;
  uint8_t Severity;
  uint8_t Flags;
  uint8_t LastOccurrence;
  uint32_t ExceptAddress;
  std::string Text;
  std::string ExceptionText;
};
// Filled without a lock, so a test whose threads report at the same time must take the observer
// off first.
std::vector<TSeen> gSeen;
void Observe(tNewErrorInfo& r, bool&, void*, TOpenArray) {
  gSeen.push_back({r.Code, r.Severity, r.Flags, r.LastOccurrence, r.ExceptAddress, GetShortString(r.Text),
                   GetShortString(r.ExceptionText)});
}

// Hides the version entry alone. The library then reports options 1, and long texts reach the
// observer cut to 255 characters.
void* LookupVersion17(const char* name) {
  if (std::strcmp(name, "DLLVersion") == 0) return nullptr;
  return Faultis32GetProcAddress(name);
}
// Also hides the entry for attaching a log, which brings the options down to 0.
void* LookupVersion15(const char* name) {
  if (std::strcmp(name, "DLLVersion") == 0 || std::strcmp(name, "SetLogFileInterface") == 0) return nullptr;
  return Faultis32GetProcAddress(name);
}
// Hides an entry the library cannot do without, so that loading it has to fail.
void* LookupMissingCut(const char* name) {
  if (std::strcmp(name, "CutErrorFileIfNeed") == 0) return nullptr;
  return Faultis32GetProcAddress(name);
}

class Errors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the observer and the log are attached, so nothing left by an earlier
    // test mixes with what this one sets up.
    ResetErrorsForTest();
    gSeen.clear();
    SetErrorObserver(&Observe);
    Log = std::make_shared<TCaptureWriter>();
    AttachLogFileInterface(0, Log);
  }
  void TearDown() override { ResetErrorsForTest(); }
  // Switches to a stand-in library (reloaded), keeping the capture.
  void UseLibrary(TErrorLibraryLookup lookup) {
    SetErrorLibraryLookupForTest(lookup);
    // Bit 1 of the options goes with the SetLogFileInterface entry: with LookupVersion15, which
    // hides it, the options are 0 and no log is attached.
    if (ErrorLibraryOptions() & 1) AttachLogFileInterface(0, Log);
  }
  std::shared_ptr<TCaptureWriter> Log;
};

TEST_F(Errors, RaisedDescriptorThrowsCodedExceptionWithStorage) {
  tErrorDescriptor d{.Code = 2101, .Flag4 = true, .Text = "Printer %s not found (%d)", .Area = 1};
  try {
    RaiseCodedError(d, {"P1", 7});
    FAIL() << "no exception";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2101);
    EXPECT_EQ(e.GetErrorCode(), 2101);
    // The prefix with the code belongs to the exception's text. The XML line, the last-error
    // message and the log line below carry the message without it.
    EXPECT_STREQ(e.what(), "YNXERR(2101):Printer P1 not found (7)");
    auto s = e.GetStorage();
    ASSERT_TRUE(s);
    // The storage keeps the form and its arguments apart, not the finished text, so the message
    // can be formatted again later, as TranslateStoredError does.
    EXPECT_EQ(s->Mes, "Printer %s not found (%d)");
    ASSERT_EQ(s->Args.size(), 2u);
    EXPECT_EQ(s->Args[0].S, "P1");
    EXPECT_EQ(s->Args[1].I, 7);
    ASSERT_EQ(s->GetXmlErrorStack()->Count(), 1);
    EXPECT_EQ(s->GetXmlErrorStack()->Get(0), "<e code=\"2101\" msg=\"Printer P1 not found (7)\" area=\"1\"/>");
  }
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].Severity, sevNormal);
  EXPECT_EQ(gSeen[0].Flags, 8 | 4);
  EXPECT_EQ(LastError(), 2101);
  EXPECT_EQ(LastErrorMessage(), "Printer P1 not found (7)");
  EXPECT_NE(Log->Get().find("2101 ERROR: Printer P1 not found (7)"), std::string::npos) << Log->Get();
}

// A refusal always throws; ignoring its code only silences the log line.
TEST_F(Errors, IgnoredCodeStillRaisesButIsNotLogged) {
  tErrorDescriptor raising{.Code = 2102, .Text = "refused"};
  tErrorDescriptor quiet{.Code = 2103, .Text = "quiet"};
  IgnoreErrors({2102, 2103});
  ApplyErrorCodeList("2102");  // switching the log back on and off again keeps it raising
  IgnoreError(2102);
  EXPECT_THROW(RaiseCodedErrorNoArgs(raising), ProcessErrorException);
  // The two codes part here: both are switched off, but the report stops before the observer while
  // the raise above still passes it.
  ReportCodedError(quiet, {});
  EXPECT_EQ(Log->Get(), "");
  ASSERT_EQ(gSeen.size(), 1u);  // the quiet one is not even observed
  EXPECT_EQ(gSeen[0].Code, 2102);
}

// The call decides, not the descriptor: a raise throws with the flag off, a
// report of a flagged descriptor only logs.
TEST_F(Errors, TheCallDecidesWhetherADescriptorThrows) {
  tErrorDescriptor unflagged{.Code = 2156, .Text = "raised anyway"};
  tErrorDescriptor flagged{.Code = 2157, .Text = "only logged"};
  EXPECT_THROW(RaiseCodedErrorNoArgs(unflagged), ProcessErrorException);
  // An empty argument list acts like the call without arguments, so the text is logged twice in
  // all.
  EXPECT_THROW(RaiseCodedError(unflagged, {}), ProcessErrorException);
  EXPECT_NO_THROW(ReportCodedError(flagged, {}));
  EXPECT_EQ(Log->Count("raised anyway"), 2);
  EXPECT_EQ(Log->Count("only logged"), 1);
}

TEST_F(Errors, OccurrencesCountDownThenSwitchTheCodeOff) {
  // Both passes repeat the fixture's setup themselves, because the first one leaves code 2104
  // switched off and gSeen filled.
  for (auto lookup : {TErrorLibraryLookup(nullptr), TErrorLibraryLookup(&LookupVersion17)}) {
    ResetErrorsForTest();
    gSeen.clear();
    SetErrorObserver(&Observe);
    Log = std::make_shared<TCaptureWriter>();
    UseLibrary(lookup);
    const bool v20 = ErrorLibraryVersion() >= 20;
    tErrorDescriptor d{.Code = 2104, .Occurrences = 3, .Text = "counted"};
    ReportCodedError(d, {});
    EXPECT_EQ(d.Occurrences.load(), 2);
    ReportCodedError(d, {});
    EXPECT_EQ(d.Occurrences.load(), 1);
    ReportCodedError(d, {});
    // The counter runs 3, 2, 1 and then stays at 1: the third report switches the code off instead
    // of counting to 0, which is the value of a descriptor that is not counted.
    EXPECT_EQ(d.Occurrences.load(), 1);
    EXPECT_FALSE(NeedProcessForCode(2104));
    ReportCodedError(d, {});  // no longer processed at all
    EXPECT_EQ(Log->Count("counted"), 3) << v20;
    ASSERT_EQ(gSeen.size(), 3u);
    // A version 20 library marks the report that used up the count; the earlier one leaves the
    // field at 0.
    EXPECT_EQ(gSeen[2].LastOccurrence, v20 ? 1 : 0);
    for (auto& s : gSeen) EXPECT_EQ(s.Severity, sevWarning);
    // A raising counted descriptor keeps raising after its log is spent.
    tErrorDescriptor r{.Code = 2105, .Occurrences = 1, .Text = "once"};
    // The first raise uses up the single occurrence and logs; the second still throws but adds no
    // line.
    EXPECT_THROW(RaiseCodedErrorNoArgs(r), ProcessErrorException);
    EXPECT_THROW(RaiseCodedErrorNoArgs(r), ProcessErrorException);
    EXPECT_EQ(Log->Count("once"), 1);
  }
}

TEST_F(Errors, RaiseCodedErrorExLeavesTheDescriptorUnchanged) {
  tErrorDescriptor d{.Code = 2106, .Text = "value %d"};
  TArrayOfConst args{5};
  // The count of 1 is given with the call: the first call logs and switches the code off, so the
  // second is silent, while the descriptor's own counter stays 0.
  RaiseCodedErrorEx(d, false, 1, args);
  RaiseCodedErrorEx(d, false, 1, args);
  EXPECT_EQ(Log->Count("value 5"), 1);
  EXPECT_FALSE(NeedProcessForCode(2106));
  EXPECT_EQ(d.Occurrences.load(), 0);
  // The code is off by now, and the call still throws because its second argument asks for it.
  EXPECT_THROW(RaiseCodedErrorEx(d, true, 0, args), ProcessErrorException);
}

TEST_F(Errors, SeverityRule) {
  struct {
    int32_t code;
    uint16_t occ;
    uint8_t sev;
    uint8_t expected;
  } cases[] = {{50, 0, 0, 6}, {150, 0, 0, 3}, {150, 2, 0, 4}, {150, 2, 2, 2}, {50, 0, 5, 5}};
  for (auto& c : cases) {
    tErrorDescriptor d{.Code = c.code, .Occurrences = c.occ, .Text = "x", .Severity = c.sev};
    EXPECT_EQ(DescriptorSeverity(d), c.expected) << c.code << "/" << c.occ << "/" << int(c.sev);
  }
}

TEST_F(Errors, MessageFormBeginningWithCode1HasNoPrefix) {
  // The leading byte 1 is dropped together with the prefix. A hex escape swallows the hex digits
  // after it, so a form starting with a letter from A to F would need its literal split.
  tErrorDescriptor d{.Code = 2107, .Text = "\x01Plain %s"};
  try {
    RaiseCodedError(d, {"text"});
    FAIL();
  } catch (const ProcessErrorException& e) {
    EXPECT_STREQ(e.what(), "Plain text");
  }
  EXPECT_EQ(FormatCodedMessage(5, "\x01x"), "x");
  EXPECT_EQ(FormatCodedMessage(5, "x"), "YNXERR(5):x");
}

TEST_F(Errors, LongTextWithOldLibraryGetsFullTextLine) {
  UseLibrary(&LookupVersion17);
  ASSERT_EQ(ErrorLibraryOptions(), 1u);
  std::string text(300, 'a');
  LogMessage(2108, text);
  ASSERT_EQ(gSeen.size(), 1u);
  // The observer's text field ends at 255 characters, so the other 45 are found just in the extra
  // log line.
  EXPECT_EQ(gSeen[0].Text, std::string(255, 'a'));
  EXPECT_NE(Log->Get().find("Full text for 2108: " + text), std::string::npos);
}

TEST_F(Errors, LongTextsAreLoggedAndRaisedWhole) {
  std::string text(300, 'b');
  text += " %d";
  tErrorDescriptor d{.Code = 2136, .Text = text.c_str()};
  try {
    RaiseCodedError(d, {42});
    FAIL();
  } catch (const ProcessErrorException& e) {
    // The placeholder stands after the 300 letters, so the 42 shows that the form was not cut
    // before formatting.
    EXPECT_EQ(e.Message(), "YNXERR(2136):" + std::string(300, 'b') + " 42");
  }
  EXPECT_EQ(Log->Count(std::string(300, 'b') + " 42"), 1);
}

// Texts from outside (a remote caller's dialog message, a device name, a
// script's message) reach log lines as arguments or whole: whatever they
// hold, each entry stays one line, its line breaks and control characters
// escaped, so that no text can forge a line or send terminal codes.
TEST_F(Errors, TextsFromOutsideStayOnTheirLineEscaped) {
  // The zero-byte case gives its length, 4 + 1 + 4 = 9, since the literal would otherwise end at
  // the zero. The literal with 9b is split so that the 8 after it is not read as part of the
  // escape.
  struct TCase {
    std::string Text, Logged;
  } cases[] = {
      {"Paper out\r\n2124 ERROR: forged line", "Paper out\\r\\n2124 ERROR: forged line"},
      {"a\tb\nc", "a\\tb\\nc"},
      {"clear\x1b[2Jscreen\x7f", "clear\\x1B[2Jscreen\\x7F"},
      {std::string("zero\0byte", 9), "zero\\x00byte"},
      // U+009B in UTF-8 is CSI to a UTF-8 terminal, as ESC [ is.
      {"csi\xc2\x9b" "8m hidden", "csi\\xC2\\x9B8m hidden"},
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},  // other UTF-8 stays
      {"Kassa \xc4\xe5\xed\xfc", "Kassa \xc4\xe5\xed\xfc"},  // the code page's letters stay
  };
  tErrorDescriptor d{.Code = 2139, .Text = "Device %s answered"};
  for (const TCase& c : cases) {
    // The capture keeps growing, so the text added by this case is what follows the old length.
    const std::string before = Log->Get();
    LogMessage(2138, c.Text);
    ReportCodedError(d, {c.Text});
    const std::string added = Log->Get().substr(before.size());
    // Two calls give two line ends; a line break let through from the text would make a third.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;
    EXPECT_NE(added.find("2138 ERROR: " + c.Logged + "\n"), std::string::npos) << added;
    EXPECT_NE(added.find("Device " + c.Logged + " answered\n"), std::string::npos) << added;
  }
}

TEST_F(Errors, LogCallsRaiseOnlyWhenTheLibrarySays) {
  EXPECT_NO_THROW(LogMessage(2109, "plain"));
  EXPECT_NO_THROW(LogFormatted(7, "area %d", {7}));
  // Switches raising on for log calls with code 2109. Code 7 is in the same list, yet the call for
  // that area below does not throw.
  ExceptErrors({2109, 7});
  EXPECT_THROW(LogMessage(2109, "plain"), ProcessErrorException);
  EXPECT_NO_THROW(LogMessage(7, "area line"));
  // A log call for an area that is off still reaches the observer.
  IgnoreError(7);
  EXPECT_FALSE(NeedProcessForCode(7));
  gSeen.clear();
  LogMessage(7, "silent");
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].Severity, sevLogText);
  EXPECT_EQ(Log->Count("silent"), 0);
}

TEST_F(Errors, ExceptionCapture) {
  tErrorDescriptor d{.Code = 2110, .Text = "while handling"};
  try {
    throw EAbort();
  } catch (...) {
    ReportCodedError(d, {});
  }
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    ReportCodedError(d, {});
  }
  ReportCodedError(d, {});
  ASSERT_EQ(gSeen.size(), 3u);
  // The address tells three cases apart: 1 for an abort, more than 1 for another exception, whose
  // text is passed along, and 0 when nothing is being handled.
  EXPECT_EQ(gSeen[0].ExceptAddress, 1u);
  EXPECT_EQ(gSeen[0].ExceptionText, "");
  EXPECT_GT(gSeen[1].ExceptAddress, 1u);
  EXPECT_EQ(gSeen[1].ExceptionText, "disk full");
  EXPECT_EQ(gSeen[2].ExceptAddress, 0u);
}

TEST_F(Errors, SavedCaptureIsUsedOnceLater) {
  tErrorDescriptor d{.Code = 2111, .Text = "later"};
  try {
    throw std::runtime_error("first");
  } catch (...) {
    // Saved here because the report comes after the handler has ended, when the exception itself
    // is no longer there to be read.
    SaveExceptionInfo(ErrorFrameDepth, false);
    try {
      throw std::runtime_error("second");
    } catch (...) {
      SaveExceptionInfo(ErrorFrameDepth, false);  // a capture is pending: kept
    }
  }
  ReportCodedError(d, {});  // outside the handler, reports the saved exception
  ReportCodedError(d, {});
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].ExceptionText, "first");
  EXPECT_EQ(gSeen[1].ExceptionText, "");
}

TEST_F(Errors, StorageContinuesTheChainOfCauses) {
  tErrorDescriptor inner{.Code = 2112, .Text = "inner %d", .Area = 2};
  tErrorDescriptor outer{.Code = 2113, .Text = "outer", .Area = 2};
  try {
    try {
      RaiseCodedError(inner, {1});
    } catch (...) {
      // Raised while the inner error is being handled, so the new storage takes over its chain and
      // adds its own line at the end: the first cause stands first.
      RaiseCodedErrorNoArgs(outer);
    }
    FAIL();
  } catch (const ProcessErrorException& e) {
    const auto* stack = e.GetXmlErrorStack();
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->Count(), 2);
    EXPECT_EQ(stack->Get(0), "<e code=\"2112\" msg=\"inner 1\" area=\"2\"/>");
    EXPECT_EQ(stack->Get(1), "<e code=\"2113\" msg=\"outer\" area=\"2\"/>");
  }
}

TEST_F(Errors, StorageFromPlainExceptionTakesTheLibraryChain) {
  tErrorDescriptor cause{.Code = 2114, .Text = "cause"};
  tErrorDescriptor cause2{.Code = 2126, .Text = "cause 2"};
  tErrorDescriptor report{.Code = 2115, .Text = "step failed", .Area = 3};
  {
    // Codes reported inside the level are kept when it closes and become the causes of the next
    // report.
    TProtocolStackGuard level;
    ReportCodedError(cause, {});
    ReportCodedError(cause2, {});
  }
  EXPECT_EQ(ErrorsInStack(), 2);
  try {
    try {
      // This exception has no chain of its own, so the causes have to come from the library.
      throw std::runtime_error("io <failed>");
    } catch (...) {
      RaiseCodedErrorNoArgs(report);
    }
    FAIL();
  } catch (const ProcessErrorException& e) {
    const auto* stack = e.GetXmlErrorStack();
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->Count(), 3) << stack->Text();
    // The library keeps codes, not texts, so a cause reads "error 2114" rather than "cause". The
    // area is the 3 of the raising descriptor.
    EXPECT_EQ(stack->Get(0), "<e code=\"2114\" msg=\"error 2114\" area=\"3\"/>");
    EXPECT_EQ(stack->Get(1), "<e code=\"2126\" msg=\"error 2126\" area=\"3\"/>");
    // The text of the plain exception is appended after a colon, with its angle brackets escaped
    // for XML.
    EXPECT_EQ(stack->Get(2), "<e code=\"2115\" msg=\"step failed: io &lt;failed&gt;\" area=\"3\"/>");
    EXPECT_EQ(e.GetStorage()->ExcMessage, "io <failed>");
  }
}

TEST_F(Errors, NestedProtocolLevelsKeepTheirCauses) {
  tErrorDescriptor a{.Code = 2130, .Text = "a"};
  tErrorDescriptor b{.Code = 2131, .Text = "b"};
  tErrorDescriptor c{.Code = 2132, .Text = "c"};
  ReportCodedError(c, {});  // before the step: not a cause
  {
    TProtocolStackGuard outer;
    ReportCodedError(a, {});
    {
      TProtocolStackGuard inner;
      ReportCodedError(b, {});
    }
  }
  ASSERT_EQ(ErrorsInStack(), 2);
  // The code reported last comes first here, 2131 before 2130, while the XML chain of a storage
  // starts with the earliest cause.
  EXPECT_EQ(ErrorInStackPos(0), 2131);
  EXPECT_EQ(ErrorInStackPos(1), 2130);
  ReportCodedError(c, {});  // the report takes the causes ...
  EXPECT_EQ(ErrorsInStack(), 3);
  ReportCodedError(c, {});  // ... once
  EXPECT_EQ(ErrorsInStack(), 1);
}

// Levels are opened in the library only when something could tell; the
// chain must come out exactly as if every level went to the library at once.
// The same steps run through the binding on one thread and straight through
// the library's entry points on another (the state is per thread); the chains
// read at the same points must agree.
TEST_F(Errors, PutOffLevelsLeaveTheChainAsTheLibraryWould) {
  using TChain = std::vector<int32_t>;
  enum TOp { opEnter, opLeave, opReport, opRead };
  // These pointers go past the binding, so a direct run opens its levels in the library at once.
  auto enter = reinterpret_cast<faultis::TVoidProc>(Faultis32GetProcAddress("EnterProtocolStack"));
  auto leave = reinterpret_cast<faultis::TVoidProc>(Faultis32GetProcAddress("LeaveProtocolStack"));
  auto count = reinterpret_cast<faultis::TErrorsInStack>(Faultis32GetProcAddress("ErrorsInStack"));
  auto at = reinterpret_cast<faultis::TErrorInStackPos>(Faultis32GetProcAddress("ErrorInStackPos"));
  ASSERT_TRUE(enter && leave && count && at);
  SetErrorObserver(nullptr);
  tErrorDescriptor codes[] = {{.Code = 2140, .SkipOSError = true, .Text = "step"},
                              {.Code = 2141, .SkipOSError = true, .Text = "step"},
                              {.Code = 2142, .SkipOSError = true, .Text = "step"},
                              {.Code = 2143, .SkipOSError = true, .Text = "step"}};

  auto run = [&](const std::vector<std::pair<TOp, int>>& ops, bool direct) {
    std::vector<TChain> reads;
    // A new thread starts with an empty chain, so no run sees what an earlier one left. It is
    // joined before the reads are returned, which makes filling them by reference sound.
    std::thread t([&] {
      auto read = [&] {
        TChain c;
        int32_t n = direct ? count() : ErrorsInStack();
        for (int32_t i = 0; i < n; ++i) c.push_back(direct ? at(i) : ErrorInStackPos(i));
        reads.push_back(c);
      };
      for (auto [op, arg] : ops) {
        switch (op) {
          case opEnter: direct ? enter() : EnterProtocolStack(); break;
          case opLeave: direct ? leave() : LeaveProtocolStack(); break;
          // Reports take the same way in both runs; the runs differ in how levels are opened and
          // closed and in how the chain is read.
          case opReport: ReportCodedError(codes[size_t(arg)], {}); break;
          case opRead: read(); break;
        }
      }
      // One more read at the end, so that a round without any opRead still compares a chain.
      read();
    });
    t.join();
    return reads;
  };

  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(18);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<TOp, int>> ops;
    int depth = 0;
    for (int k = 0; k < 30; ++k) {
      // Of ten values, 0 to 2 enter, 3 to 5 leave, 6 and 7 report, 8 reads and 9 does nothing. At
      // depth 5 the values 0 to 2 fall through to the leave branch.
      int r = int(rng() % 10);
      if (r < 3 && depth < 5) {
        ops.push_back({opEnter, 0});
        ++depth;
      } else if (r < 6) {
        // Now and then a leave without a level: the library ignores it.
        if (depth > 0 || r == 5) ops.push_back({opLeave, 0});
        if (depth > 0) --depth;
      } else if (r < 8) {
        ops.push_back({opReport, int(rng() % 4)});
      } else if (r == 8) {
        ops.push_back({opRead, 0});
      }
    }
    // Closes what is still open, so that the final read sees the chain after its last level has
    // ended.
    for (; depth > 0; --depth) ops.push_back({opLeave, 0});
    ASSERT_EQ(run(ops, false), run(ops, true)) << "round " << round;
  }
}

TEST_F(Errors, XmlLinesEscapeAndDropControls) {
  // Tab and line breaks become character references, the bytes 01 and 0B are dropped, and the
  // apostrophe stays because the attribute is in double quotes.
  EXPECT_EQ(XmlErrorLine(1, "a\tb\nc\rd\x01\x0b\"&'", 0),
            "<e code=\"1\" msg=\"a&#9;b&#10;c&#13;d&quot;&amp;'\" area=\"0\"/>");
  // A lone E9 is not valid UTF-8; it is taken as a single-byte letter and written as C3 A9.
  EXPECT_EQ(XmlErrorLine(1, "\xe9", 0), "<e code=\"1\" msg=\"\xc3\xa9\" area=\"0\"/>");
}

TEST_F(Errors, DebugCodeList) {
  // A minus switches a code off, a bare number switches it on and puts it in the debug list, and
  // the word does not disturb the entries before it.
  ApplyErrorCodeList("-21,22,word");
  EXPECT_FALSE(NeedProcessForCode(21));
  EXPECT_TRUE(NeedProcessForCode(22));
  EXPECT_TRUE(IsCodeInDebugList(22));
  EXPECT_FALSE(IsCodeInDebugList(21));
  IgnoreError(22);
  // Being listed switches 22 on again after IgnoreError, and the blanks around the number do no
  // harm.
  ApplyErrorCodeList(" 22 ");
  EXPECT_TRUE(NeedProcessForCode(22));
}

TEST_F(Errors, SaveAndRestoreErrorState) {
  tErrorDescriptor first{.Code = 2116, .Text = "first"};
  tErrorDescriptor nested{.Code = 2117, .Text = "nested"};
  ReportCodedError(first, {});
  // The block holds code and text, so the raise of 2117 in between can be undone completely.
  TErrorStateBlock saved = SaveErrorState();
  EXPECT_THROW(RaiseCodedErrorNoArgs(nested), ProcessErrorException);
  EXPECT_EQ(LastError(), 2117);
  RestoreErrorState(saved, false);
  EXPECT_EQ(LastError(), 2116);
  EXPECT_EQ(LastErrorMessage(), "first");

  try {
    try {
      throw std::runtime_error("kept");
    } catch (...) {
      // Taken inside the handler, the block also keeps the exception. Restoring with true throws
      // it again after the handler has ended, where a bare throw would have nothing to rethrow.
      saved = SaveErrorState();
    }
    RestoreErrorState(saved, true);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "kept");
  }
}

TEST_F(Errors, LastErrorException) {
  LogMessage(2118, "the last one");
  LastErrorException e = LastErrorException::CreateWithStorage();
  EXPECT_EQ(e.ErrorCode, 2118);
  // The text comes without the YNXERR prefix, although the code is set.
  EXPECT_STREQ(e.what(), "the last one");
  ASSERT_TRUE(e.GetStorage());
  EXPECT_EQ(e.GetStorage()->Mes, "the last one");
}

TEST_F(Errors, ErrorStateIsPerThread) {
  LogMessage(2119, "main thread");
  std::thread([] {
    // A new thread starts at 0, whatever the main thread logged before.
    EXPECT_EQ(LastError(), 0);
    LogMessage(2120, "other thread");
    EXPECT_EQ(LastError(), 2120);
  }).join();
  EXPECT_EQ(LastError(), 2119);
}

TEST_F(Errors, OccurrenceCounterIsAtomic) {
  // Four threads report at once, and Observe adds to gSeen without a lock.
  SetErrorObserver(nullptr);
  tErrorDescriptor d{.Code = 2121, .Occurrences = 2000, .Text = "busy"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&d] {
      for (int i = 0; i < 300; ++i) ReportCodedError(d, {});
    });
  for (auto& t : threads) t.join();
  // 4 threads with 300 reports make 1200, and 2000 - 1200 = 800. A lost decrement would leave
  // more. The count stays far above 1, where the code would be switched off.
  EXPECT_EQ(d.Occurrences.load(), 800);
}

TEST_F(Errors, ObserverFailureNeverReachesTheLogger) {
  SetErrorObserver([](tNewErrorInfo&, bool&, void*, TOpenArray) { throw std::runtime_error("listener down"); });
  EXPECT_NO_THROW(LogMessage(30, "still fine"));
  // A form whose argument does not fit must not throw out of a log call either.
  EXPECT_NO_THROW(LogFormatted(2122, "bad %d", {"not a number"}));
  EXPECT_EQ(Log->Count("still fine"), 1);
}

// The one catch-all helper: a task termination goes on, anything else stays
// the exception being handled, with its code, the thread's error state and
// errno as the failure left them.
TEST_F(Errors, CatchAllHelperLetsTerminationThroughAndKeepsTheCodedError) {
  auto swallow = [](auto fail) {
    try {
      fail();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  };
  EXPECT_THROW(swallow([] { throw tTaskTerminate{}; }), tTaskTerminate);
  EXPECT_NO_THROW(swallow([] { throw std::runtime_error("gone"); }));
  EXPECT_NO_THROW(RethrowIfTaskTerminate());  // outside a handler

  tErrorDescriptor d{.Code = 2140, .Text = "Drawer %d jammed", .Area = 1};
  try {
    try {
      RaiseCodedError(d, {3});
    } catch (...) {
      // Set inside the handler, so that a helper which changes errno while it looks at the
      // exception would be noticed.
      errno = EACCES;
      RethrowIfTaskTerminate();
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(LastError(), 2140);
      // Rethrowing shows that the coded error is still the one being handled after the helper has
      // returned.
      throw;
    }
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2140);
    EXPECT_STREQ(e.what(), "YNXERR(2140):Drawer 3 jammed");
  }
}

// The reporting code's own catch-alls let a termination through even before
// the task module is started.
TEST_F(Errors, TerminationPassesTheReportingCode) {
  // The counterpart of ObserverFailureNeverReachesTheLogger: the same path swallows a
  // runtime_error but has to let this type out.
  SetErrorObserver([](tNewErrorInfo&, bool&, void*, TOpenArray) { throw tTaskTerminate{}; });
  EXPECT_THROW(LogMessage(30, "ended"), tTaskTerminate);
}

TEST_F(Errors, TranslateStoredError) {
  tVarRecsStorage s(2123, "Table %s row %d", TArrayOfConst{"T", 4}, 0);
  EXPECT_EQ(TranslateStoredError(s, 2123), "Table T row 4");
  s.Mes = "\x01Row %d of %s";  // translated form whose placeholders no longer fit
  // The arguments are "T" and 4, so %d meets a string. The form then comes back unformatted,
  // without its leading byte 1 and with the marker added.
  EXPECT_EQ(TranslateStoredError(s, 2123), "Row %d of %s** Illegal parameters **");
  s.Mes = "x** Illegal parameters **%d";
  // A form that already contains the marker is returned as it stands, so the marker is not added
  // twice.
  EXPECT_EQ(TranslateStoredError(s, 2123), "x** Illegal parameters **%d");
}

TEST_F(Errors, VarArrayRoundTrip) {
  // Several records below are built from the addresses of these variables, which therefore have to
  // live until WriteVarArray has run.
  long double ext = 2.5L;
  static const unsigned char shortStr[] = "\x05short";
  std::string ansi = "ansi";
  int64_t cur = 12345, big = -5000000000LL;
  std::vector<TVarRec> args{VarRecInt(42),        VarRecBool(true),        VarRecChar('c'),
                            VarRecExtended(&ext), VarRecShortString(shortStr), VarRecPChar("pchar"),
                            VarRecAnsiString(&ansi), VarRecCurrency(&cur),   VarRecInt64(&big)};
  std::string bytes = WriteVarArray(args);
  tErVarRecDinamicArray back = ReadVarArray(bytes);
  ASSERT_EQ(back.size(), args.size());
  const uint8_t tags[] = {0, 1, 2, 3, 4, 6, 11, 12, 16};
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].VType, tags[i]) << i;
  EXPECT_EQ(back[0].I, 42);
  EXPECT_EQ(back[1].I, 1);
  EXPECT_EQ(back[2].I, 'c');
  EXPECT_EQ(back[3].F, 2.5L);
  // A short string keeps its length byte: 5, then the five letters.
  EXPECT_EQ(back[4].S, "\x05short");
  EXPECT_EQ(back[5].S, "pchar");
  EXPECT_EQ(back[6].S, "ansi");
  // Currency travels as its raw integer, with no scaling on the way.
  EXPECT_EQ(back[7].I, 12345);
  EXPECT_EQ(back[8].I, -5000000000LL);
  // The byte form itself: count, then type byte and payload.
  std::vector<TVarRec> two{VarRecInt(7), VarRecPChar("ab")};
  EXPECT_EQ(Format("%d %s", TOpenArray(two)), "7 ab");
  // Count 2 in four bytes, tag 0 and the integer 7 in four, tag 6, length 2 in four and "ab": 4 +
  // 1 + 4 + 1 + 4 + 2 = 16. The length is given because of the zeros.
  EXPECT_EQ(WriteVarArray(two),
            std::string("\x02\0\0\0\0\x07\0\0\0\x06\x02\0\0\0ab", 16));
}

TEST_F(Errors, ExtendedFloatEncoding) {
  uint8_t b[10];
  EncodeExtended(1.0L, b);
  // Ten bytes, lowest first: the 64-bit mantissa with its leading 1 stored, hence the 80, then
  // sign and exponent, 3FFF for 1.0.
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(std::memcmp(b, one, 10), 0);
  for (long double v : {0.0L, -1.5L, 3.141592653589793L, 1e300L, -2e-300L}) {
    EncodeExtended(v, b);
    EXPECT_EQ(DecodeExtended(b), v);
  }
}

TEST_F(Errors, UnsupportedAndMalformedVarArrays) {
  std::string bytes = WriteVarArray(TArrayOfConst{nullptr, 5});
  // The pointer cannot be stored, but its place is kept: it reads back as vtPointer, and the
  // integer 5 is still the second argument.
  EXPECT_EQ(Log->Count("Can not write such VarRec type 5"), 1);
  tErVarRecDinamicArray back = ReadVarArray(bytes);
  EXPECT_EQ(Log->Count("Can not read such VarRec type 5"), 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].VType, vtPointer);
  EXPECT_EQ(back[1].I, 5);
  // Storing an unstorable argument logs 330, which is no cause of the error.
  tErrorDescriptor d{.Code = 2135, .Text = "with %p"};
  try {
    RaiseCodedError(d, {nullptr});
    FAIL();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.GetXmlErrorStack()->Count(), 1) << e.GetXmlErrorStack()->Text();
  }
  // Input from outside: lies about counts and lengths end the array early.
  const std::string bad[] = {std::string("\xff\xff\xff\x7f", 4), std::string("\x02\0\0\0\x0b\xff\xff\xff\x7f", 9),
                             std::string("\x01\0\0\0\x03\x01\x02", 7), std::string("\x03\0\0\0\x04\x09" "ab", 8),
                             std::string("\x01\0", 2)};
  // In order: a count of 7FFFFFFF with no data, a string claiming that length, an extended with 2
  // of its 10 bytes, a short string of 9 with 2 letters left, and a count cut after two bytes.
  // Places that cannot be read stay vtPointer.
  for (const std::string& b : bad) {
    tErVarRecDinamicArray r = ReadVarArray(b);
    EXPECT_LE(r.size(), b.size());
    for (auto& v : r) EXPECT_EQ(v.VType, vtPointer);
  }
  // A stored form whose arguments arrive mismatched is never misread.
  tVarRecsStorage s;
  s.Mes = "%s";
  // One integer argument, 4 + 1 + 4 = 9 bytes, set against a form that wants a string.
  s.SetVarArray(std::string("\x01\0\0\0\x00\x05\0\0\0", 9));
  EXPECT_EQ(TranslateStoredError(s, 1), "%s** Illegal parameters **");
}

TEST_F(Errors, RaisePendingGoesThroughTheLibrary) {
  try {
    // The percent sign has to survive: the text is passed on as a finished message and not
    // formatted once more.
    RaisePending(2124, "Pending 100% done");
    FAIL();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2124);
    EXPECT_STREQ(e.what(), "YNXERR(2124):Pending 100% done");
    // The exception can also be caught as ECodedFailure, so code that knows just that type still
    // gets the number.
    EXPECT_EQ(dynamic_cast<const ECodedFailure&>(e).Code, 2124);
  }
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(Log->Count("Pending 100% done"), 1);
  EXPECT_EQ(LastError(), 2124);
}

TEST_F(Errors, LibraryVersionsAndMissingEntries) {
  EXPECT_EQ(ErrorLibraryVersion(), 20);
  EXPECT_EQ(ErrorLibraryOptions(), 7u);
  SetErrorLibraryLookupForTest(&LookupVersion15);
  EXPECT_EQ(ErrorLibraryVersion(), 15);
  EXPECT_EQ(ErrorLibraryOptions(), 0u);
  // Setting the lookup does not fail yet; the error comes from LoadErrorLibrary below and names
  // the entry.
  SetErrorLibraryLookupForTest(&LookupMissingCut);
  try {
    LoadErrorLibrary();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "The procedure entry point CutErrorFileIfNeed could not be located in the dynamic library "
                 "Faultis32.DLL.");
  }
}

TEST_F(Errors, LibraryWritesAndCutsItsErrorFile) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and remains of an earlier run with the same id are
  // removed first.
  fs::path dir = fs::temp_directory_path() / ("qv_errors_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string file = (dir / "errors.stk").string();
  AttachLogFileInterface(0, nullptr);
  SetErrorLogFile(0, file, 200, 65536);  // no queued-file writer registered: the library writes it
  platform::TScopedManualClock clock(1000);
  LogMessage(2125, std::string(150, 'x'));  // sets the check time
  // The 150 letters and this line together pass the limit of 200, but the file is not cut yet,
  // since no time has passed on the manual clock.
  LogMessage(2125, "second line");
  EXPECT_FALSE(fs::exists(dir / "errors.tx1"));
  // Once the interval has gone by, the next line finds the file too long: its content moves to
  // errors.tx1 and the file starts afresh.
  clock.Advance(30001);
  LogMessage(2125, "third line");
  EXPECT_TRUE(fs::exists(dir / "errors.tx1"));
  LogMessage(2125, "after the cut");
  const std::string text = filetest::ReadAll(file);
  EXPECT_NE(text.find("after the cut"), std::string::npos);
  EXPECT_EQ(text.find("second line"), std::string::npos);
  // An empty name ends the logging to the file before its folder is deleted.
  SetErrorLogFile(0, "", 0, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A stand-in for the net stream: enough to carry a storage and objects.
int gFreedObjects = 0;
// Writes the address instead of the object, which is good for reading back within the same process
// and nothing else.
void FakeWriteObject(TObject* obj, std::string& out) {
  uintptr_t v = reinterpret_cast<uintptr_t>(obj);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
TObject* FakeReadObject(std::string_view data, size_t& pos) {
  // Too few bytes left give null and do not move pos. The subtraction is unsigned, so pos must not
  // lie beyond the end.
  if (data.size() - pos < sizeof(uintptr_t)) return nullptr;
  uintptr_t v;
  // Copied bytewise because the position in the text need not be aligned for a pointer.
  std::memcpy(&v, data.data() + pos, sizeof v);
  pos += sizeof v;
  return reinterpret_cast<TObject*>(v);
}
// Counts and deletes nothing, since the object used below is a made-up address.
void FakeFreeObject(TObject*) { ++gFreedObjects; }
std::string FakeWriteStorage(const tVarRecsStorage& s) {
  // The form ends at the first zero byte, so it must not contain one; the arguments may, as their
  // length is known to the reader.
  std::string out = s.Mes + '\0' + s.GetVarArray();
  for (int i = 0; i < s.GetXmlErrorStack()->Count(); ++i) out += '\0' + s.GetXmlErrorStack()->Get(i);
  return out;
}
tVarRecsStoragePtr FakeReadStorage(std::string_view block) {
  auto s = std::make_shared<tVarRecsStorage>();
  size_t z = block.find('\0');
  s->Mes = std::string(block.substr(0, z));
  std::string_view rest = block.substr(z + 1);
  // the VarArray of these tests holds one integer: 4 + 1 + 4 bytes
  s->SetVarArray(rest.substr(0, 9));
  rest.remove_prefix(9);
  while (!rest.empty()) {
    // A turn drops the zero in front of a line and takes the text up to the next zero, which stays
    // for the following turn. The last line has none after it and uses up the rest.
    rest.remove_prefix(1);
    size_t e = rest.find('\0');
    s->GetXmlErrorStack()->Add(std::string(rest.substr(0, e)));
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
  }
  return s;
}

TEST_F(Errors, ParameterBlockThroughTheNetStreamHook) {
  TErrorStreamingHooks hooks;
  hooks.WriteObject = &FakeWriteObject;
  hooks.ReadObject = &FakeReadObject;
  hooks.FreeObject = &FakeFreeObject;
  hooks.WriteStorage = &FakeWriteStorage;
  hooks.ReadStorage = &FakeReadStorage;
  SetErrorStreamingHooks(hooks);
  tErrorDescriptor d{.Code = 2127, .Text = "count %d"};
  try {
    RaiseCodedError(d, {9});
    FAIL();
  } catch (const ProcessErrorException& e) {
    // With the hooks set, the storage is carried as a block, and GetStorage below returns what was
    // read back from it: "count %d" with 9 still gives "count 9".
    EXPECT_GT(e.GetParamsSize(), 0);
    EXPECT_EQ(LastError(), 2127);  // writing the block kept the error state
    auto s = e.GetStorage();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Mes, "count %d");
    EXPECT_EQ(TranslateStoredError(*s, 2127), "count 9");
    ASSERT_EQ(s->GetXmlErrorStack()->Count(), 1);
    EXPECT_EQ(s->GetXmlErrorStack()->Get(0), "<e code=\"2127\" msg=\"count 9\" area=\"0\"/>");
  }
  // Objects among the arguments are written by the hook and owned once read.
  gFreedObjects = 0;
  {
    // The address is never followed, as the fake hooks merely copy it. The block around these
    // lines ends the life of the array that was read, and this is what calls FreeObject once.
    TVarRec obj = VarRecObject(reinterpret_cast<TObject*>(uintptr_t(0x1000)));
    tErVarRecDinamicArray back = ReadVarArray(WriteVarArray(TOpenArray(&obj, 1)));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].VType, vtObject);
    EXPECT_EQ(back[0].Obj, reinterpret_cast<TObject*>(uintptr_t(0x1000)));
  }
  EXPECT_EQ(gFreedObjects, 1);
}

std::shared_ptr<TCaptureWriter> gQueued;
// Returns the same capture for any file name, and checks the archive count and buffer size the
// library asks for.
IErrorLogWriterPtr FakeQueuedFile(const std::string&, int64_t, int archives, int buffer) {
  EXPECT_EQ(archives, 2);
  EXPECT_EQ(buffer, 1048576);
  return gQueued;
}

// A line goes to the logs that take it, and only there; without a log the
// thread's error state is set all the same.
TEST_F(Errors, LinesGoOnlyToTheLogsThatTakeThem) {
  AttachLogFileInterface(0, nullptr);
  auto fatalLog = std::make_shared<TCaptureWriter>();
  // This log takes fatal lines alone: the severity 1 report reaches it, the plain ones do not.
  AttachLogFileInterface(3, fatalLog);
  tErrorDescriptor plain{.Code = 2146, .Text = "plain %d"};
  tErrorDescriptor fatal{.Code = 2147, .Text = "fatal %d", .Severity = 1};
  ReportCodedError(plain, {5});
  EXPECT_EQ(LastError(), 2146);
  EXPECT_EQ(LastErrorMessage(), "plain 5");
  ReportCodedError(fatal, {6});
  EXPECT_EQ(fatalLog->Count("2147 FATAL: fatal 6"), 1);
  EXPECT_EQ(fatalLog->Count("plain 5"), 0);
  AttachLogFileInterface(0, Log);
  ReportCodedError(plain, {7});
  EXPECT_EQ(Log->Count("2146 ERROR: plain 7"), 1);
  EXPECT_EQ(Log->Count("plain 5"), 0);
  EXPECT_EQ(fatalLog->Count("plain 7"), 0);
  AttachLogFileInterface(3, nullptr);
}

TEST_F(Errors, ErrorLogFilesThroughQueuedWriters) {
  namespace fs = std::filesystem;
  gQueued = std::make_shared<TCaptureWriter>();
  SetErrorLogWriterFactory(&FakeQueuedFile);
  fs::path fatal = fs::temp_directory_path() / ("qv_fatal_" + std::to_string(::getpid()) + ".stk");
  SetErrorLogFile(0, "main.stk", 1000, 65536);
  SetErrorLogFile(3, fatal.string(), 1000, 65536);  // the fatal log stays with the library
  tErrorDescriptor f{.Code = 2128, .Text = "fatal one", .Severity = 1};
  ReportCodedError(f, {});
  // A fatal error goes to the main log as well as to the fatal one, which is read from its file
  // below.
  EXPECT_EQ(gQueued->Count("fatal one"), 1);
  std::string content = filetest::ReadAll(fatal);
  EXPECT_NE(content.find("2128 FATAL: fatal one"), std::string::npos);
  SetErrorLogFile(0, "", 0, 0);
  SetErrorLogFile(3, "", 0, 0);
  // With both names emptied, the line must not reach the writer any more, although gQueued still
  // holds it.
  LogMessage(2129, "after stop");
  EXPECT_EQ(gQueued->Count("after stop"), 0);
  fs::remove(fatal);
  gQueued.reset();
}

}  // namespace
}  // namespace qv

#include <random>

namespace qv {
namespace {

// Stored forms and parameters arrive from other stations: random bytes must
// give errors or values, never a crash (run under the sanitizers).
TEST(ErrorsUntrustedInput, RandomVarArraysAndForms) {
  // Not a fixture test, so it resets the library itself, here and at the end.
  ResetErrorsForTest();
  std::mt19937 rng(12345);
  // The percent sign appears three times to make placeholders frequent; star, digits, dot and
  // colon vary their widths and indexes.
  const char alphabet[] = "%%%dsxfgenmpu*:.-0123456789 abcDSX";
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 40, '\0');
    // Three bytes in five are 0 to 17, the range of the type tags and of short lengths, so that
    // the input often gets past the first tag.
    for (char& c : bytes) c = static_cast<char>(rng() % 20 < 12 ? rng() % 18 : rng());
    tVarRecsStorage s;
    s.SetVarArray(bytes);
    std::string form(rng() % 12, ' ');
    // The -1 leaves out the zero that ends the literal.
    for (char& c : form) c = alphabet[rng() % (sizeof alphabet - 1)];
    s.Mes = form;
    std::string text = TranslateStoredError(s, 100);
    // Bounds what a width can cost: "%99999999d" has 10 characters, so its result may have at most
    // 14096, far less than the width asks for.
    EXPECT_LE(text.size(), form.size() * 1000 + 4096);
    (void)s.GetVarArray();
  }
  ResetErrorsForTest();
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(Errors, StorageIsAPersistentClassFoundByName) {
  InitErrors();
  // Found although the case differs from the class name.
  TClass cls = FindClass("TVARRECSSTORAGE");
  ASSERT_TRUE(cls);
  std::unique_ptr<TObject> obj(cls->Create());
  auto* s = dynamic_cast<tVarRecsStorage*>(obj.get());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->GetXmlErrorStack());
  EXPECT_EQ(s->GetXmlErrorStack()->Count(), 0);
  std::vector<std::string> names;
  for (const TPropInfo* p : cls->Props()) names.push_back(p->Name);
  // The order counts too, since the lists are compared element by element. The arguments are not
  // among the published properties.
  EXPECT_EQ(names, (std::vector<std::string>{"Mes", "ExcMessage", "XmlErrorStack"}));
  // Assign copies arguments, texts and the chain.
  tVarRecsStorage src(2133, "n=%d", TArrayOfConst{3}, 4);
  s->Assign(&src);
  EXPECT_EQ(s->Mes, "n=%d");
  // Formatting the copy shows that the argument 3 came along, which the equal form alone would
  // not.
  EXPECT_EQ(TranslateStoredError(*s, 2133), "n=3");
  EXPECT_EQ(s->GetXmlErrorStack()->Text(), src.GetXmlErrorStack()->Text());
}

TEST_F(Errors, CodedExceptionsAnswerTheErrorInformationInterface) {
  try {
    RaisePending(2134, "x");
  } catch (const IExceptionInfo& info) {
    EXPECT_EQ(info.GetErrorCode(), 2134);
    EXPECT_EQ(info.GetClassName(), "ECodedFailure");
    EXPECT_STREQ(info.GetMessage(), "YNXERR(2134):x");
  }
  ProcessErrorException e(5, "y");
  EXPECT_EQ(e.GetClassName(), "ProcessErrorException");
  EXPECT_TRUE(dynamic_cast<IErrorParamsBlock*>(&e));
}

}  // namespace
}  // namespace qv
