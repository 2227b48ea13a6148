// The XML API over the network kernel: "VarRecExecuteXML" as the kernel
// calls it, and commands run on another station (a server of the in-process
// kernel whose "VarRecExecuteXML" answers a given document) with the answer
// merged into the local result.
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "remote/xmlapi/xmlapi_fixture.h"
#include "remote/xmlapi/xmlremote.h"

namespace qv::xmltest {
namespace {

// Tests the XML API across stations, from both ends. The first part calls the remote function
// directly with an argument array and reads back a code and an answer document. The second part
// starts a loopback server node whose function records its arguments and returns whatever text a
// test put in a global, then runs commands that forward to it. Tests set that canned answer before
// each request and empty the record of calls, since both outlive a single case. The executor class
// and the command table are process-wide, so setup swaps them and teardown puts them back.
class XmlRemote : public XmlApiTest {
 protected:
  void SetUp() override {
    XmlApiTest::SetUp();
    // The executor class is global to the process, so the previous one is kept for TearDown. The
    // fixture's own Executor is created directly and does not depend on this setting.
    FSavedClass = XMLExecutorClass();
    SetXMLExecutorClass(TTestExecutor::ClassInfo());
  }
  void TearDown() override {
    SetXMLExecutorClass(FSavedClass);
    XmlApiTest::TearDown();
  }
  // Calls the remote function as the kernel does for a station.
  TArrayOfConst Call(const std::string& request, const std::string& initial = "", int64_t context = 0) {
    // The argument order is a fixed 1, the request, the initial content of the output and the
    // context value. The server function below receives its arguments in the same order.
    kestrix::TCallContext ctx;
    ctx.Station = "POS1";
    ctx.Own = false;
    TArrayOfConst results;
    VarRecExecuteXML(ctx, TArrayOfConst{1, request, initial, context}, results);
    return results;
  }

 private:
  TClass FSavedClass = nullptr;
};

TEST_F(XmlRemote, TheRemoteFunctionAnswersZeroAndTheDocument) {
  std::string caller;
  // The handler captures a local by reference. That holds because no request runs "Who" after the
  // test body, and TearDown drops this table.
  RegisterXMLCommand("Who", [&caller](pugi::xml_node cmd, pugi::xml_node, std::string&, std::string&, int64_t) {
    // A command handler is not passed its caller, so it goes from the command node to the running
    // transaction and takes the caller from its context. The cast gives null when there is no such
    // object, which would be recorded as "nobody".
    auto* who = dynamic_cast<IXmlCaller*>(FindTransactionByCommand(cmd)->Context());
    caller = who ? who->CallerName() + (who->IsAuthenticated() ? " authenticated" : "") : "nobody";
  });
  // Whatever the output held first is replaced by the answer.
  TArrayOfConst results =
      Call("<QV7Query><QV7Command CMD=\"Do\" id=\"1\"/><QV7Command CMD=\"Who\"/></QV7Query>", std::string(5000, 'x'), 9);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(VarRecToInt64(results[0]), 0);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(VarRecToStr(results[1]).c_str())) << VarRecToStr(results[1]);
  pugi::xml_node root = doc.child("QV7QueryResult");
  EXPECT_STREQ(root.attribute("Status").value(), "Ok");
  EXPECT_STREQ(root.attribute("Processed").value(), "2");
  // Two commands were processed but only "Do" runs the recording handler, so 9 appears once.
  EXPECT_EQ(gContexts, std::vector<int64_t>{9});
  EXPECT_EQ(caller, "POS1 authenticated");

  // An empty request is a parse error, answered all the same.
  results = Call("");
  // The code stays 0 for a request that cannot be parsed; the failure is told only by the
  // document's attributes.
  EXPECT_EQ(VarRecToInt64(results[0]), 0);
  ASSERT_TRUE(doc.load_string(VarRecToStr(results[1]).c_str()));
  EXPECT_STREQ(doc.child("QV7QueryResult").attribute("Status").value(), "Query Parse Error");
  EXPECT_STREQ(doc.child("QV7QueryResult").attribute("ErrorText").value(), "Empty input XML");

  // Without an executor class the call fails, its results set first.
  SetXMLExecutorClass(nullptr);
  kestrix::TCallContext ctx;
  TArrayOfConst failed;
  EXPECT_THROW(VarRecExecuteXML(ctx, TArrayOfConst{1, std::string("<QV7Query/>"), std::string(), 0}, failed),
               Exception);
  // The array was empty before the call, so two elements after the exception show that they were
  // filled in before the failure.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(VarRecToInt64(failed[0]), 0);
}

// ---- commands run on another station

std::string gAnswer;
std::vector<std::string> gAsked;

// Stands in for the remote function on the server. It joins the arguments with "|", integers as
// decimal text, so 1, a request, an empty string and 4 become "1|request||4".
void ServerExecuteXml(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string asked;
  for (size_t i = 0; i < args.size(); ++i)
    asked += (i ? "|" : "") + (VarRecKind(args[i]) == vrkInteger ? std::to_string(VarRecToInt64(args[i]))
                                                                   : VarRecToStr(args[i]));
  // Recorded before the refusal below, so a refused call counts as asked too.
  gAsked.push_back(asked);
  if (gAnswer == "refuse") {
    tErrorDescriptor d{.Code = 4114, .SkipOSError = true, .Text = "%s"};
    RaiseCodedError(d, {std::string("not now")});
  }
  results = TArrayOfConst{0, gAnswer};
}

class XmlForward : public XmlRemote {
 protected:
  void SetUp() override {
    XmlRemote::SetUp();
    gAsked.clear();
    // One options object serves both nodes: the key and the loopback setting carry over to the
    // station, while the name and the dispatcher are changed before the second use.
    kestrix::TKestrixOptions o;
    o.Name = "CASHSRV";
    o.Loopback = true;
    o.Key = "0123456789abcdef-installation-key";
    o.Dispatcher = &FServerFunctions;
    FServer = std::make_unique<kestrix::TKestrixNode>(o);
    ASSERT_TRUE(FServer->Start());
    ASSERT_TRUE(FServerFunctions.RegisterServerFunction("VarRecExecuteXML", &ServerExecuteXml));
    o.Name = "ST01";
    o.Dispatcher = nullptr;
    ASSERT_TRUE(kestrix::RPCInitWithOptions(o));
    // The callback names the station to forward to and matches the server node's name above.
    InitXMLApiModule({[] { return std::string("CASHSRV"); }});
    RegisterXMLCommand("GetOrder", &ForwardXmlCommand);
  }
  void TearDown() override {
    // Undone in reverse order of SetUp: the module first, then this station's node, then the
    // server, and last the command table and the executor class.
    DoneXMLApiModule();
    kestrix::RPCFinalize();
    FServer->Stop();
    XmlRemote::TearDown();
  }

 private:
  // Declared before FServer so that it is destroyed after the node that was given its address.
  modvane::TServerFunctionRegistry FServerFunctions;
  std::unique_ptr<kestrix::TKestrixNode> FServer;
};

TEST_F(XmlForward, TheAnswerIsMergedWithoutItsCommandAndItsCopyOfTheCommand) {
  struct TCase {
    std::string name, answer, attrs, children, error;
  } cases[] = {
      {"a command result",
       "<QV7QueryResult Status=\"Ok\"><CommandResult CMD=\"GetOrder\" Status=\"Ok\" ErrorText=\"\" Sum=\"12\">"
       "<SourceCommand><QV7Command CMD=\"GetOrder\"/></SourceCommand><Order visit=\"5\"/><Note/></CommandResult>"
       "</QV7QueryResult>",
       "CMD=GetOrder,Status=Ok,ErrorText=,DateTime=,WorkTime=,Sum=12", "Order,Note", ""},
      {"a single command's root",
       "<QV7QueryResult ServerVersion=\"1\" Status=\"Ok\" CMD=\"GetOrder\" Sum=\"3\"><Order/></QV7QueryResult>",
       "CMD=GetOrder,Status=Ok,ErrorText=,DateTime=,WorkTime=,ServerVersion=1,Sum=3", "Order", ""},
      {"a failed command",
       "<QV7QueryResult Status=\"Query Executing Error\"><CommandResult CMD=\"GetOrder\" "
       "Status=\"Query Executing Error\" ErrorText=\"Order 5 is locked\" QV7ErrorN=\"2006\"/></QV7QueryResult>",
       "CMD=GetOrder,Status=Query Executing Error,ErrorText=Order 5 is locked,DateTime=,WorkTime=,QV7ErrorN=2006", "",
       "Order 5 is locked"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    gAnswer = c.answer;
    gAsked.clear();
    pugi::xml_document command;
    command.load_string("<QV7Command CMD=\"GetOrder\" visit=\"5\"/>");
    pugi::xml_document local;
    pugi::xml_node result = local.append_child("CommandResult");
    // The five standard attributes exist beforehand, mostly blank. The expected lists thus show
    // that merging overwrites these in place and appends new ones such as Sum at the end, while
    // DateTime, which no answer carries, stays empty.
    for (const char* a : {"CMD", "Status", "ErrorText", "DateTime", "WorkTime"}) SetAttr(result, a, "");
    SetAttr(result, "CMD", "GetOrder");
    std::string error, xml;
    // Called directly, without the executor, so the merged node, the error text and the returned
    // XML can be checked separately.
    ExecuteXmlCommandRemote("CASHSRV", command.document_element(), result, error, 4, xml);
    std::string attrs, children;
    for (pugi::xml_attribute a = result.first_attribute(); a; a = a.next_attribute())
      attrs += (attrs.empty() ? "" : ",") + std::string(a.name()) + "=" + a.value();
    for (pugi::xml_node n = result.first_child(); n; n = n.next_sibling())
      children += (children.empty() ? "" : ",") + std::string(n.name());
    EXPECT_EQ(attrs, c.attrs);
    EXPECT_EQ(children, c.children);
    EXPECT_EQ(error, c.error);
    // The returned text holds the element the result was taken from: the CommandResult if the
    // answer has one, otherwise the root itself.
    EXPECT_NE(xml.find(c.answer.find("<CommandResult") != std::string::npos ? "<CommandResult" : "<QV7QueryResult"),
              std::string::npos);
    ASSERT_EQ(gAsked.size(), 1u);
    // The lone command is wrapped in a QV7Query of its own. The gap between the last two bars is
    // the empty initial output, and 4 is the context passed above.
    EXPECT_EQ(gAsked[0], "1|<?xml version=\"1.0\"?><QV7Query><QV7Command CMD=\"GetOrder\" visit=\"5\"/></QV7Query>||4");
  }
}

TEST_F(XmlForward, AnAnswerThatIsNoResultOrAFailedCallFailsTheCommand) {
  struct TCase {
    std::string answer, text;
  } cases[] = {
      {"<Other/>", "has no \"QV7QueryResult\""},
      {"<QV7QueryResult", "cannot be read"},
      {"", "cannot be read: No document element found (the answer is empty)"},
      {"refuse", "VarRecExecuteXML"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.answer);
    gAnswer = c.answer;
    // This goes through the local executor, which finds GetOrder in the table and runs the
    // forwarding handler.
    Run("<QV7Query><QV7Command CMD=\"GetOrder\"/></QV7Query>");
    // pugixml reads a missing attribute as an empty string, so the error number check below also
    // passes when no number was written at all.
    pugi::xml_node result = Root().child("CommandResult");
    // The request was good: the failure is the execution's.
    EXPECT_STREQ(Root().attribute("Status").value(), "Query Executing Error");
    EXPECT_NE(std::string(result.attribute("ErrorText").value()).find(c.text), std::string::npos)
        << result.attribute("ErrorText").value();
    // A failure the server raised keeps its number.
    EXPECT_STREQ(result.attribute("QV7ErrorN").value(), c.answer == "refuse" ? "4114" : "");
  }
  // Through the executor a good answer succeeds, its body in place of nothing.
  gAnswer = "<QV7QueryResult Status=\"Ok\"><CommandResult CMD=\"GetOrder\" Status=\"Ok\" Sum=\"1\"/></QV7QueryResult>";
  Run("<QV7Query><QV7Command CMD=\"GetOrder\"/></QV7Query>");
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok");
  EXPECT_STREQ(Root().child("CommandResult").attribute("Sum").value(), "1");
}

class TForwardCaller : public TCountedIntf<IXmlCaller> {
 public:
  explicit TForwardCaller(bool authenticated) : FAuthenticated(authenticated) {}
  std::string CallerName() override { return "client"; }
  bool IsAuthenticated() override { return FAuthenticated; }

 private:
  bool FAuthenticated;
};

// What runs on the cash server runs there under this station's name: a
// caller its entry point marked as not authenticated (an HTTP client with
// the authentication mode -1) forwards nothing; a checked caller and a
// library in the process (no caller object) do.
TEST_F(XmlForward, ACallerNobodyCheckedForwardsNothing) {
  gAnswer = "<QV7QueryResult Status=\"Ok\"><CommandResult CMD=\"GetOrder\" Status=\"Ok\" Sum=\"1\"/></QV7QueryResult>";
  // These pointers own the callers for the whole loop; the table below holds only raw pointers to
  // them.
  TIntfPtr<IXmlCaller> anonymous(new TForwardCaller(false)), checked(new TForwardCaller(true));
  struct TCase {
    const char* Name;
    IXmlCaller* Caller;
    bool Forwarded;
  } cases[] = {{"anonymous", anonymous.Get(), false}, {"checked", checked.Get(), true}, {"library", nullptr, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    gAsked.clear();
    TStringStream in("<QV7Query><QV7Command CMD=\"GetOrder\" visit=\"5\"/></QV7Query>"), out;
    // Process is called directly because the fixture's Run helpers pass a null caller.
    Executor->Process(c.Caller, in, out, 0);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out.DataString().c_str())) << out.DataString();
    pugi::xml_node result = doc.child("QV7QueryResult").child("CommandResult");
    // A count of 0 shows that the refusal comes before anything is sent, not from the server's
    // answer.
    EXPECT_EQ(gAsked.size(), c.Forwarded ? 1u : 0u);
    if (c.Forwarded) {
      EXPECT_STREQ(result.attribute("Sum").value(), "1") << out.DataString();
    } else {
      EXPECT_STREQ(result.attribute("Status").value(), "Query Executing Error") << out.DataString();
      EXPECT_STREQ(result.attribute("ErrorText").value(),
                   "The command GetOrder runs on the cash server: it needs an authenticated caller");
    }
  }
}

}  // namespace
}  // namespace qv::xmltest
