// The XML executor over a table of recording commands: parse failures and
// their texts, command lists and single commands, the undo of finished
// commands, unknown and failing commands, error numbers carried in texts,
// synchronised handlers, "No changes", bodies, the built-in GetSystemInfo,
// transactions of nested requests, and what the request log and the metrics
// are told.
#include <regex>

#include "base/io/mmstream.h"
#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "base/text/version.h"
#include "platform/process.h"
#include "remote/xmlapi/xmlapi_fixture.h"

namespace qv::xmltest {
namespace {

const char kParse[] = "Query Parse Error";
const char kExec[] = "Query Executing Error";
const char kBad[] = "Bad Query Parameters";

std::string List(const std::string& commands) { return "<QV7Query>" + commands + "</QV7Query>"; }

using ExecutorParse = XmlApiTest;

TEST_F(ExecutorParse, BadRequestsAreAnsweredAsParseErrorsWithTheirTexts) {
  struct TCase {
    std::string request, text;
  } cases[] = {
      {"", "Empty input XML"},
      {"<Query><QV7CMD CMD=\"Do\"/></Query>", "Illegal main tag"},
      {"<QV7Query/>", "Error: child element \"QV7CMD\" not found."},
      {"<QV7Query><QV7CMD/></QV7Query>", "Attribute \"CMD\" is not found"},
      {"<QV7Query><QV7Command id=\"1\"/></QV7Query>", "Attribute \"CMD\" is not found"},
      {"<QV7Query><QV7Command CMD=\"Do\"", "A start tag is not closed (offset 10)"},
      {"just text", "No document element found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request);
    Run(c.request);
    EXPECT_EQ(AttrNames(Root()), "ServerVersion,XmlVersion,NetName,Status,ErrorText");
    EXPECT_EQ(std::string(Root().attribute("ServerVersion").value()), ProgramVersion());
    EXPECT_STREQ(Root().attribute("XmlVersion").value(), "248");
    EXPECT_STREQ(Root().attribute("Status").value(), kParse);
    EXPECT_EQ(std::string(Root().attribute("ErrorText").value()).find(c.text), 0u);
    EXPECT_FALSE(Root().first_child());
  }
  EXPECT_TRUE(gRan.empty());
  // The answer declares its version and encoding.
  EXPECT_EQ(Text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), 0u) << Text;
}

// The answer is UTF-8 whatever the request's bytes: the copy of a command
// under "SourceCommand" carries U+FFFD for each byte that begins no
// character, and a failure's text naming the request's bytes is valid too.
TEST_F(ExecutorParse, TheAnswerIsValidUtf8WhateverTheRequestsBytes) {
  Run(List("<QV7Command2 CMD=\"Do\" id=\"a\" note=\"\xC3\x28 \xFF ok \xC3\xA9\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
  EXPECT_STREQ(Root().child("CommandResult").child("SourceCommand").child("QV7Command2").attribute("note").value(),
               "\xEF\xBF\xBD( \xEF\xBF\xBD ok \xC3\xA9");
  EXPECT_TRUE(IsValidUtf8(Text)) << Text;
  // A failure whose text names what the request sent.
  Run(List("<QV7Command CMD=\"X\xFE\"/>"));
  EXPECT_STRNE(Root().attribute("Status").value(), "Ok") << Text;
  EXPECT_TRUE(IsValidUtf8(Text)) << Text;
}

using ExecutorCommands = XmlApiTest;

TEST_F(ExecutorCommands, ListsRunEveryCommandInOrderQV7Command2BeforeQV7Command) {
  Run(List("<QV7Command CMD=\"Do\" id=\"plain\"/>"
           "<QV7Command2 CMD=\"Do\" id=\"a\" set=\"1\"><Arg x=\"y\"/></QV7Command2>"
           "<QV7Command2 CMD=\"do\" id=\"b\"/>"),
      77);
  EXPECT_EQ(gRan, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(gContexts, (std::vector<int64_t>{77, 77}));
  EXPECT_EQ(AttrNames(Root()), "ServerVersion,XmlVersion,NetName,Status,Processed");
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok");
  EXPECT_STREQ(Root().attribute("Processed").value(), "2");
  ASSERT_EQ(Count(Root(), "CommandResult"), 2);
  pugi::xml_node first = Root().child("CommandResult");
  // The command's own attributes, then what the handler wrote.
  EXPECT_EQ(AttrNames(first), "CMD,Status,ErrorText,DateTime,WorkTime,set");
  EXPECT_STREQ(first.attribute("DateTime").value(), "2025-12-09T12:00:00");
  EXPECT_STREQ(first.attribute("WorkTime").value(), "0");
  EXPECT_STREQ(first.attribute("ErrorText").value(), "");
  // Each result begins with a copy of its command.
  pugi::xml_node source = first.first_child();
  EXPECT_STREQ(source.name(), "SourceCommand");
  EXPECT_STREQ(source.child("QV7Command2").child("Arg").attribute("x").value(), "y");
  EXPECT_STREQ(first.next_sibling().attribute("CMD").value(), "do");

  // Without "QV7Command2" the "QV7Command" elements run, with no copies.
  gRan.clear();
  Run(List("<QV7Command CMD=\"Do\" id=\"c\"/><QV7CMD CMD=\"Do\" id=\"single\"/>"));
  EXPECT_EQ(gRan, std::vector<std::string>{"c"});
  EXPECT_FALSE(Root().child("CommandResult").child("SourceCommand"));
}

TEST_F(ExecutorCommands, ASingleQV7CMDAnswersOnTheRootWithItsBody) {
  Run(List("<QV7CMD CMD=\"Do\" id=\"s\" set=\"x\" body=\"&lt;Data n=&quot;1&quot;/&gt;\"/>"));
  EXPECT_EQ(AttrNames(Root()),
            "ServerVersion,XmlVersion,NetName,Status,CMD,ErrorText,DateTime,WorkTime,set,Processed");
  EXPECT_STREQ(Root().attribute("CMD").value(), "Do");
  EXPECT_STREQ(Root().attribute("Processed").value(), "1");
  EXPECT_FALSE(Root().child("CommandResult"));
  EXPECT_STREQ(Root().child("Data").attribute("n").value(), "1");

  // Failed: Processed 0, the error on the root, the body dropped.
  Run(List("<QV7CMD CMD=\"Do\" body=\"&lt;Data/&gt;\" code=\"3100\" msg=\"Held\"/>"));
  EXPECT_STREQ(Root().attribute("Processed").value(), "0");
  EXPECT_STREQ(Root().attribute("Status").value(), kExec);
  EXPECT_STREQ(Root().attribute("ErrorText").value(), "Held");
  EXPECT_STREQ(Root().attribute("QV7ErrorN").value(), "3100");
  EXPECT_FALSE(Root().child("Data"));
  EXPECT_STREQ(Root().child("Errors").child("Error").attribute("QV7ErrorN").value(), "3100");
}

TEST_F(ExecutorCommands, EachBodyGoesIntoTheResultOfItsOwnCommand) {
  // The first command writes content of its own: its body is not written,
  // and never handed to the next command's result.
  for (const char* tag : {"QV7Command", "QV7Command2"}) {
    SCOPED_TRACE(tag);
    const std::string t = tag;
    Run(List("<" + t + " CMD=\"Do\" child=\"Own\" body=\"&lt;First/&gt;\"/>" + "<" + t +
             " CMD=\"Do\" body=\"&lt;Second/&gt;\"/>"));
    pugi::xml_node first = Root().child("CommandResult");
    pugi::xml_node second = first.next_sibling("CommandResult");
    EXPECT_TRUE(first.child("Own"));
    EXPECT_FALSE(first.child("First"));
    EXPECT_FALSE(first.child("Second"));
    EXPECT_TRUE(second.child("Second"));
    // After its copy of the command, if any.
    EXPECT_STREQ(second.last_child().name(), "Second");
    EXPECT_EQ(Text.find("<?qvbody"), std::string::npos);
  }
}

TEST_F(ExecutorCommands, UnknownAndFailingCommandsGetTheirStatusAndTexts) {
  struct TCase {
    std::string command, status, text, number;
  } cases[] = {
      {"CMD=\"Nope\"", kBad, "Unknown command Nope", ""},
      {"CMD=\"GetSystemInfo2\"", kBad, "Unknown command GetSystemInfo2", ""},
      // The request's own text comes back as it was sent.
      {"CMD=\"Caf\xC3\xA9\"", kBad, "Unknown command Caf\xC3\xA9", ""},
      {"CMD=\"Do\" xmlerror=\"1\"", kBad, "Attribute \"missing\" is not found", ""},
      {"CMD=\"Do\" error=\"Not today\"", kExec, "Not today", ""},
      {"CMD=\"Do\" error=\"YNXERR(405):Bad thing\"", kExec, "Bad thing", "405"},
      {"CMD=\"Do\" error=\"YNXERR(x4):Bad thing\"", kExec, "Bad thing", ""},
      {"CMD=\"Do\" code=\"2101\" msg=\"No printer\"", kExec, "No printer", "2101"},
      {"CMD=\"DoSync\" code=\"3100\" msg=\"Held\"", kExec, "Held", "3100"},
      {"CMD=\"DoSync\" error=\"YNXERR(77):Sync says no\"", kExec, "Sync says no", "77"},
      {"CMD=\"DoSync\" error=\"plain (no number): text\"", kExec, "plain (no number): text", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.command);
    Run(List("<QV7Command CMD=\"Do\" id=\"1\"/><QV7Command " + c.command + " id=\"2\"/>"));
    pugi::xml_node failed = Root().child("CommandResult").next_sibling("CommandResult");
    EXPECT_EQ(std::string(failed.attribute("Status").value()), c.status);
    EXPECT_EQ(std::string(failed.attribute("ErrorText").value()), c.text);
    EXPECT_EQ(std::string(failed.attribute("QV7ErrorN").value()), c.number);
    // The root takes the failure's status, text and number.
    EXPECT_EQ(std::string(Root().attribute("Status").value()), c.status);
    EXPECT_EQ(std::string(Root().attribute("ErrorText").value()), c.text);
    EXPECT_EQ(std::string(Root().attribute("QV7ErrorN").value()), c.number);
    // A coded error is listed under the failed command.
    pugi::xml_node error = failed.child("Errors").child("Error");
    if (!c.number.empty() && c.command.find("code=") != std::string::npos) {
      EXPECT_EQ(std::string(error.attribute("QV7ErrorN").value()), c.number);
      EXPECT_EQ(std::string(error.text().get()), c.text);
    }
  }
}

TEST_F(ExecutorCommands, ASynchronisedHandlerHandsBackItsBody) {
  Run(List("<QV7CMD CMD=\"DoSync\" set=\"s\" body=\"&lt;S/&gt;\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok");
  EXPECT_STREQ(Root().attribute("set").value(), "s");
  EXPECT_TRUE(Root().child("S"));
}

// Three commands, the second fails: the first is undone, and its result
// leaves the answer when it has nothing to undo (read-only); the third never runs.
TEST_F(ExecutorCommands, AFailureUndoesTheFinishedCommandsLastFirst) {
  struct TCase {
    std::string first;
    int processed, results;
  } cases[] = {{"DoRO", 0, 1}, {"Do", 1, 2}, {"GetSystemInfo", 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.first);
    gRan.clear();
    Executor->Undone.clear();
    Run(List("<QV7Command CMD=\"" + c.first + "\" id=\"1\"/>"
             "<QV7Command CMD=\"Do\" id=\"2\" code=\"2101\" msg=\"No printer\"/>"
             "<QV7Command CMD=\"Do\" id=\"3\"/>"));
    EXPECT_EQ(std::find(gRan.begin(), gRan.end(), "3"), gRan.end());
    EXPECT_EQ(Executor->Undone, std::vector<std::string>{"1"});
    EXPECT_EQ(Root().attribute("Processed").as_int(), c.processed);
    EXPECT_EQ(Count(Root(), "CommandResult"), c.results);
    EXPECT_STREQ(Root().attribute("Status").value(), kExec);
    // The failed command's result stays, with its error list.
    pugi::xml_node last = Root().last_child();
    EXPECT_STREQ(last.attribute("CMD").value(), "Do");
    EXPECT_EQ(Count(last.child("Errors"), "Error"), 1);
  }
  // AfterExecution fails: every command is undone, the last first.
  Executor->Undone.clear();
  Executor->FailAfter = "commit refused";
  Run(List("<QV7Command CMD=\"Do\" id=\"1\"/><QV7Command CMD=\"DoRO\" id=\"2\"/><QV7Command CMD=\"Do\" id=\"3\"/>"));
  EXPECT_EQ(Executor->Undone, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_STREQ(Root().attribute("Status").value(), kExec);
  EXPECT_STREQ(Root().attribute("ErrorText").value(), "commit refused");
  EXPECT_EQ(Root().attribute("Processed").as_int(), 2);
}

// One request's answer is bounded: the command whose output goes past the
// bound fails with its output dropped, whether it wrote attributes, a body
// or children as text (those counted as they are handed over); the
// commands before it are undone as for any failure, those after it never
// run. A request within the bound is answered whole.
TEST_F(ExecutorCommands, TheCommandWhoseOutputGoesPastTheAnswersBoundFails) {
  struct TRestore {
    ~TRestore() { SetXmlMaxAnswerBytes(kDefaultXmlMaxAnswerBytes); }
  } restore;
  SetXmlMaxAnswerBytes(4000);
  RegisterXMLCommand(
      "Raw",
      [](pugi::xml_node cmd, pugi::xml_node result, std::string&, std::string&, int64_t) {
        gRan.push_back(cmd.attribute("id").value());
        std::string items;
        for (int i = 0; i < 250; ++i) items += "<Item/>";
        AppendRawChildren(result, std::move(items));
      },
      kXmlCmdReadOnly);
  const std::string big(1500, 'v');
  for (const std::string& command : {"CMD=\"DoRO\" set=\"" + big + "\"", "CMD=\"DoRO\" body=\"" + big + "\"",
                                     std::string("CMD=\"Raw\"")}) {
    SCOPED_TRACE(command);
    gRan.clear();
    std::string list = "<QV7Command CMD=\"Do\" id=\"w\"/>";
    for (int i = 1; i <= 5; ++i) list += "<QV7Command " + command + " id=\"" + std::to_string(i) + "\"/>";
    Run(List(list));
    EXPECT_STREQ(Root().attribute("Status").value(), kExec) << Text;
    EXPECT_EQ(std::string(Root().attribute("ErrorText").value()),
              "The answer to the request would take more than 4000 bytes, the most one request is answered with");
    EXPECT_EQ(gRan, (std::vector<std::string>{"w", "1", "2", "3"}));
    // The writing command stays, the read-only ones are undone, the failed
    // one's result stays without what it wrote.
    EXPECT_EQ(Root().attribute("Processed").as_int(), 1);
    ASSERT_EQ(Count(Root(), "CommandResult"), 2) << Text;
    pugi::xml_node failed = Root().last_child();
    EXPECT_EQ(AttrNames(failed), "CMD,Status,ErrorText,DateTime,WorkTime") << Text;
    EXPECT_FALSE(failed.first_child()) << Text;
    EXPECT_LT(Text.size(), 2000u) << Text;
    Run(List("<QV7Command " + command + " id=\"1\"/><QV7Command " + command + " id=\"2\"/>"));
    EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
    EXPECT_GT(Text.size(), 3000u);
  }
  // A single command answers on the root: its own attributes stay.
  Run("<QV7Query><QV7CMD CMD=\"DoRO\" set=\"" + std::string(5000, 'v') + "\"/></QV7Query>");
  EXPECT_STREQ(Root().attribute("Status").value(), kExec) << Text;
  EXPECT_FALSE(Root().attribute("set"));
  EXPECT_STREQ(Root().attribute("ServerVersion").value(), ProgramVersion().c_str());
}

// The bound holds whatever a command fails with. The texts of a failure
// that name what the request sent (an unknown command's name, a handler's
// or a coded error's message, written on the result, in its error list and
// on the root) are cut to a share of what is left and say so; the copy of
// a "QV7Command2" counts before it is made (too large: the command fails
// with the bound's text before it runs); an answer whose text grows past
// the bound as it is written (escapes, bytes repaired into U+FFFD) is cut
// to its root with the bound's text.
TEST_F(ExecutorCommands, NoFailureTakesTheAnswerPastItsBound) {
  struct TRestore {
    ~TRestore() { SetXmlMaxAnswerBytes(kDefaultXmlMaxAnswerBytes); }
  } restore;
  SetXmlMaxAnswerBytes(4000);
  const std::string big(20000, 'n');
  const std::string bound =
      "The answer to the request would take more than 4000 bytes, the most one request is answered with";
  std::string escapes;
  for (int i = 0; i < 2000; ++i) escapes += "&lt;";
  enum TAnswer { kTextsCut, kRefusedCopy, kCutToRoot };
  struct TCase {
    std::string request, status, rootText;
    TAnswer answer;
    std::vector<std::string> ran;
  } cases[] = {
      {List("<QV7Command CMD=\"" + big + "\"/>"), kBad, "Unknown command nnn", kTextsCut, {}},
      {List("<QV7CMD CMD=\"" + big + "\"/>"), kBad, "Unknown command nnn", kTextsCut, {}},
      {List("<QV7Command CMD=\"Do\" id=\"e\" error=\"" + big + "\"/>"), kExec, "nnn", kTextsCut, {"e"}},
      {List("<QV7Command CMD=\"Do\" id=\"c\" code=\"3100\" msg=\"" + big + "\"/>"), kExec, "nnn", kTextsCut, {"c"}},
      {List("<QV7Command CMD=\"Do\" id=\"w\" set=\"" + std::string(2500, 'v') + "\"/><QV7Command CMD=\"" + big + "\"/>"),
       kBad, "Unknown command nnn", kTextsCut, {"w"}},
      {List("<QV7Command2 CMD=\"" + big + "\"/>"), kExec, bound, kRefusedCopy, {}},
      {List("<QV7Command2 CMD=\"Do\" id=\"s\" note=\"" + big + "\"/>"), kExec, bound, kRefusedCopy, {}},
      {List("<QV7Command2 CMD=\"Do\" id=\"x\" note=\"" + escapes + "\"/>"), kExec, bound, kCutToRoot, {"x"}},
      {List("<QV7Command2 CMD=\"Do\" id=\"u\" note=\"" + std::string(1500, '\xFF') + "\"/>"), kExec, bound, kCutToRoot,
       {"u"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    gRan.clear();
    Run(c.request);
    EXPECT_LE(Text.size(), 4000u);
    EXPECT_TRUE(IsValidUtf8(Text));
    EXPECT_EQ(gRan, c.ran);
    EXPECT_STREQ(Root().attribute("Status").value(), c.status.c_str()) << Text.substr(0, 600);
    const std::string rootText = Root().attribute("ErrorText").value();
    EXPECT_EQ(rootText.rfind(c.rootText, 0), 0u) << rootText;
    pugi::xml_node failed = Root().child("CommandResult") ? Root().last_child() : Root();
    switch (c.answer) {
      case kTextsCut: {
        // Every copy of the failure's text says it was cut, the command's
        // name at most 200 bytes.
        std::vector<std::string> texts = {rootText, failed.attribute("ErrorText").value()};
        if (pugi::xml_node error = failed.child("Errors").child("Error")) texts.push_back(error.text().get());
        for (const std::string& text : texts)
          EXPECT_NE(text.find("\xE2\x80\xA6 (cut from "), std::string::npos) << text;
        EXPECT_LE(std::strlen(failed.attribute("CMD").value()), 200u);
        break;
      }
      case kRefusedCopy:
        EXPECT_EQ(AttrNames(failed), "Status,ErrorText,DateTime,WorkTime") << Text;
        EXPECT_STREQ(failed.attribute("ErrorText").value(), bound.c_str());
        EXPECT_FALSE(failed.first_child()) << Text;
        break;
      case kCutToRoot:
        EXPECT_EQ(AttrNames(Root()), "ServerVersion,XmlVersion,NetName,Status,Processed,ErrorText") << Text;
        EXPECT_FALSE(Root().first_child()) << Text;
        break;
    }
  }
  // A writing command before the failure keeps its result.
  Run(cases[4].request);
  EXPECT_EQ(std::strlen(Root().child("CommandResult").attribute("set").value()), 2500u) << Text.substr(0, 600);
  // The same texts within the bound are answered whole.
  SetXmlMaxAnswerBytes(kDefaultXmlMaxAnswerBytes);
  Run(List("<QV7Command CMD=\"Do\" code=\"3100\" msg=\"" + std::string(5000, 'm') + "\"/>"));
  // (A coded error's text is 4096 bytes at most on its own; its entry in
  // the error list keeps the whole message.)
  EXPECT_TRUE(std::string(Root().attribute("ErrorText").value()) == std::string(4096, 'm'));
  EXPECT_TRUE(std::string(Root().child("CommandResult").child("Errors").child("Error").text().get()) ==
              std::string(5000, 'm'));
}

// A context that came with a time of arrival (as HTTP's requests do).
class TArrivedCaller : public TCountedIntf<IInterface>, public IXmlArrival {
 public:
  double ArrivalTime() override { return 46000.5; }  // 2025-12-09 12:00:00
};

// The arrival time is the root's last attribute, after a single command's
// own, written like them: the values around it stay as they are, and it
// counts to the bound. An answer that fits only without it is cut to its
// root, which keeps it.
TEST_F(ExecutorCommands, TheArrivalTimeIsTheRootsLastAttributeWithinTheBound) {
  struct TRestore {
    ~TRestore() { SetXmlMaxAnswerBytes(kDefaultXmlMaxAnswerBytes); }
  } restore;
  TIntfPtr<IInterface> arrived(new TArrivedCaller);
  const auto run = [&](IInterface* context) {
    TStringStream in(List("<QV7CMD CMD=\"Do\" set=\"a>b " + std::string(1000, 'v') + "\"/>")), out;
    Executor->Process(context, in, out, 0);
    Text = out.DataString();
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text;
  };
  run(arrived.Get());
  EXPECT_STREQ(Root().last_attribute().name(), "ArrivalDateTime") << Text;
  EXPECT_STREQ(Root().last_attribute().value(), "2025-12-09T12:00:00") << Text;
  EXPECT_EQ(std::string(Root().attribute("set").value()), "a>b " + std::string(1000, 'v'));
  run(nullptr);
  EXPECT_FALSE(Root().attribute("ArrivalDateTime")) << Text;
  const size_t plain = Text.size();
  SetXmlMaxAnswerBytes(static_cast<int64_t>(plain) + 10);
  run(nullptr);
  EXPECT_TRUE(Root().attribute("set")) << Text;
  run(arrived.Get());
  EXPECT_LE(Text.size(), plain + 10);
  EXPECT_STREQ(Root().attribute("Status").value(), kExec) << Text;
  EXPECT_EQ(AttrNames(Root()), "ServerVersion,XmlVersion,NetName,Status,CMD,ErrorText,DateTime,WorkTime,Processed,"
                               "ArrivalDateTime")
      << Text;
  EXPECT_STREQ(Root().last_attribute().value(), "2025-12-09T12:00:00") << Text;
}

TEST_F(ExecutorCommands, NoChangesIsTheRootsStatusOnlyWhenEveryCommandSaidSo) {
  const std::string none = "body=\"No changes\"";
  Run(List("<QV7Command CMD=\"Do\" " + none + "/><QV7Command CMD=\"Do\" " + none + "/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "No changes");
  EXPECT_STREQ(Root().child("CommandResult").attribute("Status").value(), "No changes");
  Run(List("<QV7Command CMD=\"Do\" " + none + "/><QV7Command CMD=\"Do\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok");
  EXPECT_STREQ(Root().child("CommandResult").attribute("Status").value(), "No changes");
  // A handler's own Status says it too.
  Run(List("<QV7CMD CMD=\"Do\" status=\"No changes\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "No changes");
  // A command that fails stays failed, whatever it said before.
  Run(List("<QV7CMD CMD=\"Do\" status=\"No changes\" error=\"broken\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), kExec);
  Run(List("<QV7Command CMD=\"Do\" " + none + " error=\"broken\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), kExec);
}

TEST_F(ExecutorCommands, GetSystemInfoIsBuiltIn) {
  Run(List("<QV7CMD CMD=\"GetSystemInfo\"/>"));
  pugi::xml_node info = Root().child("SystemInfo");
  EXPECT_EQ(AttrNames(info), "SystemTime,ReqSysVer,NetName,ProcessID");
  // Milliseconds since 1899-12-30.
  EXPECT_EQ(info.attribute("SystemTime").as_llong(), 46000LL * 86400000 + 43200000);
  EXPECT_STREQ(info.attribute("ReqSysVer").value(), "2");
  EXPECT_EQ(info.attribute("ProcessID").as_uint(), platform::ProcessId());
  EXPECT_TRUE(gRan.empty());
}

// ---- transactions

// A command that runs a request of its own (through the same executor) and
// notes which transaction each level finds for its command element.
std::vector<TXMLTransaction*> gFound;

class CountedHeld : public TCountedIntf<IInterface> {
 public:
  explicit CountedHeld(bool* freed) : FFreed(freed) {}
  ~CountedHeld() override { *FFreed = true; }

 private:
  bool* FFreed;
};

TEST_F(ExecutorCommands, NestedRequestsFindTheirOwnTransaction) {
  gFound.clear();
  bool freed = false;
  RegisterXMLCommand("Probe", [&freed](pugi::xml_node cmd, pugi::xml_node, std::string&, std::string&, int64_t) {
    gFound.push_back(FindTransactionByCommand(cmd));
    HoldInTransaction(cmd, new CountedHeld(&freed));
  });
  TIntfPtr<TTestExecutor> executor = Executor;
  RegisterXMLCommand("Nest", [executor](pugi::xml_node cmd, pugi::xml_node, std::string&, std::string&, int64_t) {
    gFound.push_back(FindTransactionByCommand(cmd));
    TStringStream in("<QV7Query><QV7CMD CMD=\"Probe\"/></QV7Query>"), out;
    executor->Process(nullptr, in, out, 0);
    // Back in the outer command: its own transaction again.
    gFound.push_back(FindTransactionByCommand(cmd));
  });
  Run(List("<QV7CMD CMD=\"Nest\"/>"));
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok");
  ASSERT_EQ(gFound.size(), 3u);
  EXPECT_NE(gFound[0], nullptr);
  EXPECT_NE(gFound[1], nullptr);
  EXPECT_NE(gFound[0], gFound[1]);
  EXPECT_EQ(gFound[0], gFound[2]);
  // What a handler holds lives as long as its request.
  EXPECT_TRUE(freed);
  // Outside a command nothing is found, and holding does nothing.
  pugi::xml_document doc;
  pugi::xml_node loose = doc.append_child("QV7CMD");
  EXPECT_EQ(FindTransactionByCommand(loose), nullptr);
  bool looseFreed = false;
  {
    TIntfPtr<IInterface> held(new CountedHeld(&looseFreed));
    HoldInTransaction(loose, held.Get());
    EXPECT_FALSE(looseFreed);
  }
  EXPECT_TRUE(looseFreed);
}

// ---- the executor class

TEST(XmlExecutorClass, OnlyDescendantsAreMade) {
  const TClass saved = XMLExecutorClass();
  SetXMLExecutorClass(nullptr);
  EXPECT_THROW(CreateXMLExecutor(), Exception);
  EXPECT_EQ(LibraryXMLExecutor(), nullptr);
  SetXMLExecutorClass(TXMLExecutor::ClassInfo());
  try {
    CreateXMLExecutor();
    ADD_FAILURE() << "the base was made";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Don't create tXMLExecutor itself"), std::string::npos) << e.what();
  }
  SetXMLExecutorClass(TTestExecutor::ClassInfo());
  TXMLExecutorPtr made = CreateXMLExecutor();
  EXPECT_NE(dynamic_cast<TTestExecutor*>(made.Get()), nullptr);
  SetXMLExecutorClass(saved);
}

// ---- what the request log and the metrics are told

class TRecordingLog : public IXmlRequestLog {
 public:
  explicit TRecordingLog(std::vector<std::string>& calls) : FCalls(calls) {}
  bool NeedLog(const pugi::xml_document& request) override {
    FCalls.push_back("NeedLog");
    return !request.document_element().child("QV7CMD").attribute("quiet");
  }
  void CollectMaskedValues(const pugi::xml_document&) override { FCalls.push_back("Collect"); }
  std::string LogRequest(std::string) override {
    FCalls.push_back("LogRequest");
    return "7_in.xml";
  }
  void LogResponse(const std::string& response, const std::string& file) override {
    FCalls.push_back("LogResponse " + file + (response.find("QV7QueryResult") != std::string::npos ? " answer" : ""));
  }
  void DeleteLog(const std::string& file) override { FCalls.push_back("DeleteLog " + file); }

 private:
  std::vector<std::string>& FCalls;
};

class TRecordingMetrics : public IXmlMetrics {
 public:
  std::unique_ptr<IXmlRequestTimer> StartTimer() override { return std::make_unique<IXmlRequestTimer>(); }
  void Observe(const pugi::xml_document& result, uint8_t callType, IXmlRequestTimer* timer) override {
    Seen.push_back(std::string(result.child("QV7QueryResult").attribute("Status").value()) + " " +
                   std::to_string(callType) + (timer ? "" : " no timer"));
  }
  std::vector<std::string> Seen;
};

class ExecutorHooks : public XmlApiTest {
 protected:
  void SetUp() override {
    XmlApiTest::SetUp();
    SetXmlRequestLogFactory(
        [this](TXMLExecutor&) -> std::unique_ptr<IXmlRequestLog> { return std::make_unique<TRecordingLog>(Calls); });
    SetXmlMetrics(&Metrics);
    Executor = TIntfPtr<TTestExecutor>(new TTestExecutor);  // its log is made by the factory
  }
  void TearDown() override {
    SetXmlRequestLogFactory(nullptr);
    SetXmlMetrics(nullptr);
    XmlApiTest::TearDown();
  }
  std::vector<std::string> Calls;
  TRecordingMetrics Metrics;
};

TEST_F(ExecutorHooks, TheLogGetsWantedAndFailedRequestsAndDropsNoChanges) {
  struct TCase {
    std::string request;
    std::vector<std::string> calls;
  } cases[] = {
      {List("<QV7CMD CMD=\"Do\"/>"), {"NeedLog", "Collect", "LogRequest", "LogResponse 7_in.xml answer"}},
      // Not wanted and successful: nothing written.
      {List("<QV7CMD CMD=\"Do\" quiet=\"1\"/>"), {"NeedLog", "Collect"}},
      // Not wanted but failed: written after all.
      {List("<QV7CMD CMD=\"Do\" quiet=\"1\" error=\"no\"/>"),
       {"NeedLog", "Collect", "LogRequest", "LogResponse 7_in.xml answer"}},
      {List("<QV7CMD CMD=\"Do\" body=\"No changes\"/>"),
       {"NeedLog", "Collect", "LogRequest", "DeleteLog 7_in.xml"}},
      {"", {"LogRequest", "LogResponse 7_in.xml answer"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request);
    Calls.clear();
    Run(c.request);
    EXPECT_EQ(Calls, c.calls);
  }
}

TEST_F(ExecutorHooks, TheMetricsSeeEachRequestWithItsCallType) {
  Run(List("<QV7CMD CMD=\"Do\"/>"));
  // The stream entry: call type 1 unless the calling thread set its own.
  TStringStream in(List("<QV7CMD CMD=\"Do\" error=\"x\"/>")), out;
  TStreamTransport input(in), output(out);
  Executor->CallQV7XMLRPCStream(nullptr, 0, &input, &output);
  in.SetPosition(0);
  out.SetSize(0);
  out.SetPosition(0);
  Executor->SetCallType(kXmlCallHttps);
  Executor->CallQV7XMLRPCStream(nullptr, 0, &input, &output);
  EXPECT_EQ(Executor->GetCallType(), kXmlCallNone);
  EXPECT_EQ(Metrics.Seen, (std::vector<std::string>{"Ok 0", kExec + std::string(" 1"), kExec + std::string(" 3")}));
  EXPECT_NE(out.DataString().find("QV7QueryResult"), std::string::npos);
}

// The writing of the answer, handed to the caller, holds the text, the
// request log's answer and the metrics until the caller runs it; the
// commands and the request's own log entry come before.
TEST_F(ExecutorHooks, TheAnswerHandedToTheCallerIsWrittenWhenItRunsIt) {
  TStringStream in(List("<QV7CMD CMD=\"Do\"/>")), out;
  std::function<void()> writeAnswer;
  Executor->ProcessAs(kXmlCallHttps, nullptr, in, out, 0, &writeAnswer);
  ASSERT_TRUE(writeAnswer);
  EXPECT_EQ(Calls, (std::vector<std::string>{"NeedLog", "Collect", "LogRequest"}));
  EXPECT_TRUE(Metrics.Seen.empty());
  EXPECT_EQ(out.Size(), 0);
  writeAnswer();
  EXPECT_EQ(Calls, (std::vector<std::string>{"NeedLog", "Collect", "LogRequest", "LogResponse 7_in.xml answer"}));
  EXPECT_EQ(Metrics.Seen, (std::vector<std::string>{"Ok 3"}));
  EXPECT_NE(out.DataString().find("<QV7QueryResult"), std::string::npos);
}

// ---- what one request may hold

// The request's text is judged before a document is built: past the most
// nodes (elements, attributes, texts) or the most commands it is refused
// with the bound's text, as is an attribute given twice (XML allows each
// once), whatever else the request holds; nothing runs.
TEST_F(ExecutorParse, RequestsPastTheirBoundsOrWithAnAttributeTwiceAreRefusedUnread) {
  struct TRestore {
    ~TRestore() { SetXmlRequestBounds(kDefaultXmlMaxRequestNodes, kDefaultXmlMaxCommands); }
  } restore;
  SetXmlRequestBounds(20, 3);
  std::string many, four;
  for (int i = 0; i < 7; ++i) many += "<QV7Command CMD=\"Do\" id=\"x\"/>";
  for (int i = 0; i < 4; ++i) four += "<QV7Command CMD=\"Do\"/>";
  const std::string nodes =
      "The request holds more than 20 elements, attributes and texts, the most one request may hold "
      "([Config] XmlMaxRequestNodes)";
  struct TCase {
    std::string request, text;
  } cases[] = {
      {List(many), nodes},
      {List("<QV7Command CMD=\"Do\">" + std::string(30, 't') + "<a>x</a><a>y</a><a>z</a><a>w</a><a>v</a>"
            "<a>u</a><a>s</a><a>r</a><a>q</a></QV7Command>"), nodes},
      {List(four), "The request holds 4 commands, more than the 3 one request may hold ([Config] XmlMaxCommands)"},
      {List("<QV7Command CMD=\"Do\" id=\"a\" id=\"b\"/>"),
       "The attribute \"id\" is given twice in the element \"QV7Command\" (offset 10)"},
      {List("<QV7Command CMD=\"Do\" a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" j=\"1\" "
            "k=\"1\" l=\"1\" m=\"1\" n=\"1\" o=\"1\" p=\"1\" CMD=\"Do\"/>"),
       "The attribute \"CMD\" is given twice in the element \"QV7Command\" (offset 10)"},
      {"<QV7Query><!DOCTYPE x [<!ENTITY e \"e\">]><QV7CMD CMD=\"Do\"/></QV7Query>", "A document type inside an element"},
      {"<!DOCTYPE x [<!ENTITY e \"e\">]><QV7Query><QV7CMD CMD=\"Do\"/></QV7Query>",
       "The document type has an internal subset, which a request may not have (offset 12)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    if (c.text == nodes) SetXmlRequestBounds(20, 1000);
    Run(c.request);
    SetXmlRequestBounds(20, 3);
    EXPECT_STREQ(Root().attribute("Status").value(), kParse) << Text;
    EXPECT_EQ(std::string(Root().attribute("ErrorText").value()).rfind(c.text, 0), 0u) << Text;
  }
  EXPECT_TRUE(gRan.empty());
  // Within them the same requests run; UTF-16 is counted as it is read.
  SetXmlRequestBounds(kDefaultXmlMaxRequestNodes, 4);
  Run(List(four));
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
  std::string wide = "\xFF\xFE";
  for (char ch : List("<QV7Command CMD=\"Do\" id=\"w\"/>")) {
    wide += ch;
    wide += '\0';
  }
  Run(wide);
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
  EXPECT_EQ(gRan, (std::vector<std::string>{"", "", "", "", "w"}));
}

// A stop ends a request between its commands: the command due fails with
// the stop's text, the finished ones are undone as for any failure, the
// rest never run.
TEST_F(ExecutorCommands, AStopEndsTheRequestBeforeItsNextCommand) {
  static int gLeft;
  struct TRestore {
    ~TRestore() { SetXmlStoppingHook(nullptr); }
  } restore;
  SetXmlStoppingHook([] { return gLeft-- <= 0; });
  gLeft = 2;
  Run(List("<QV7Command CMD=\"Do\" id=\"1\"/><QV7Command CMD=\"DoRO\" id=\"2\"/>"
           "<QV7Command CMD=\"Do\" id=\"3\"/><QV7Command CMD=\"Do\" id=\"4\"/>"));
  EXPECT_EQ(gRan, (std::vector<std::string>{"1", "2"}));
  EXPECT_STREQ(Root().attribute("Status").value(), kExec) << Text;
  EXPECT_STREQ(Root().attribute("ErrorText").value(), kXmlStoppingText) << Text;
  // The first stays (not read-only), the second is undone, the third failed.
  EXPECT_STREQ(Root().attribute("Processed").value(), "1") << Text;
  std::vector<std::string> results;
  for (pugi::xml_node r : Root().children("CommandResult"))
    results.push_back(std::string(r.attribute("CMD").value()) + " " + r.attribute("Status").value());
  EXPECT_EQ(results, (std::vector<std::string>{"Do Ok", std::string("Do ") + kExec})) << Text;
  // A stop while a large request is read ends the read: none of it runs,
  // and the answer tells a stop, not a fault of the request.
  gRan.clear();
  gLeft = 0;
  std::string many;
  for (int i = 0; i < 2500; ++i) many += "<QV7Command CMD=\"Do\" id=\"x\"/>";
  Run(List(many));
  EXPECT_TRUE(gRan.empty());
  EXPECT_STREQ(Root().attribute("Status").value(), kExec) << Text.substr(0, 300);
  EXPECT_STREQ(Root().attribute("ErrorText").value(), kXmlStoppingReadText) << Text.substr(0, 300);
}

// ---- the entries of interface libraries

TEST_F(ExecutorCommands, LibrariesQueryByStringAndNeverGetAnException) {
  void* intf = nullptr;
  ASSERT_EQ(Executor->QueryInterface(iQV7XMLRPCServer::IID, &intf), kQvOk);
  auto* server = static_cast<iQV7XMLRPCServer*>(intf);
  const std::string request = List("<QV7CMD CMD=\"Do\" set=\"lib\"/>");
  QvText answer;
  server->CallXMLRPCString(nullptr, request.data(), static_cast<int32_t>(request.size()), &answer);
  const std::string text(answer.Data ? answer.Data : "", static_cast<size_t>(answer.Length));
  std::free(answer.Data);
  EXPECT_NE(text.find("set=\"lib\""), std::string::npos) << text;
  server->Release();
  void* none = nullptr;
  EXPECT_EQ(Executor->QueryInterface(iQV7InterfaceCallBack::IID, &none), kQvNoInterface);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace qv::xmltest
