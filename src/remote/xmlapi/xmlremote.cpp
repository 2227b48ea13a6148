#include "remote/xmlapi/xmlremote.h"

#include <cstring>
#include <utility>

#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/tasks/tasks.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "orders/order.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "refs/values/refnos.h"
#include "remote/xmlapi/xmlbudget.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmltrans.h"

namespace qv {

namespace {

constexpr char kExecuteXmlFunction[] = "VarRecExecuteXML";
constexpr uint16_t kExecuteXmlVersion = 100;

// The caller of a request of the kernel: the station the kernel authenticated.
// It hands the request's text over to the executor, no copy, and takes the
// answer's text, which becomes the call's result as it is.
class TKernelCaller : public TCountedIntf<IXmlCaller>, public TXmlTextHandover {
 public:
  TKernelCaller(std::string station, std::string request)
      : TXmlTextHandover(std::move(request)), FStation(std::move(station)) {}
  std::string CallerName() override { return FStation; }
  bool IsAuthenticated() override { return true; }

 private:
  std::string FStation;
};

}  // namespace

void VarRecExecuteXML(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  // The kernel's own arguments give their request up (a station's request
  // may be as large as a call may be); others are read.
  std::string request = ctx.Args == &args ? ctx.Args->TakeText(1) : VarRecArrayStr(args, 1, "");
  const int64_t contextValue = VarRecArrayInt64(args, 3, 0);
  // The request's share of the memory the XML requests in flight may take,
  // given back once the answer has left (or the call failed).
  auto share = std::make_shared<TXmlBudgetShare>();
  const int64_t cost = kXmlRequestCostFactor * static_cast<int64_t>(request.size());
  TXmlBudgetResult taken = share->Grow(cost, 0);
  if (taken == TXmlBudgetResult::Busy) {
    // A wait for room gives the kernel worker back meanwhile: the calls of
    // other stations (a small request among them) are served while large
    // ones wait.
    kestrix::TCallWaitScope waiting;
    if (waiting.Admitted())
      taken = share->Grow(cost, kXmlBudgetWaitMs, [&ctx] { return ctx.CallerGone(); });
  }
  if (taken != TXmlBudgetResult::Taken) {
    std::string().swap(request);
    results = TArrayOfConst{0, XmlRefusedRequestAnswer(XmlBudgetRefusalText(taken, cost),
                                                       taken == TXmlBudgetResult::TooLarge)};
    return;
  }
  ctx.OnAnswerSent([share] {});
  std::string answer;
  std::exception_ptr failure;
  try {
    auto* notes = new TKernelCaller(ctx.Station, std::move(request));
    TIntfPtr<IXmlCaller> caller(notes);
    // The commands reach the cash state and the reference model, which live
    // in the task thread.
    RunInTrustedTask(kExecuteXmlFunction, {}, [&](tDynIntegerArray&) {
      TXMLExecutorPtr executor = CreateXMLExecutor();
      // The caller holds the request's text and takes the answer's: the
      // streams stay empty.
      TStringStream input, output;
      executor->ProcessAs(kXmlCallNone, caller.Get(), input, output, contextValue);
    });
    answer = notes->Answered ? std::move(notes->Answer) : std::string();
  } catch (...) {  // the results are set first, then the failure answers the call
    RethrowIfTaskTerminate();
    failure = std::current_exception();
  }
  // The answer's text goes into the results as it is, no copy.
  results = TArrayOfConst{0};
  results.AppendText(std::move(answer));
  if (failure) std::rethrow_exception(failure);
}

bool RegisterVarRecExecuteXML() {
  return modvane::RegisterVarRecServerFunction(kExecuteXmlFunction, &VarRecExecuteXML, kExecuteXmlVersion, 0, 0);
}

void ExecuteXmlCommandRemote(const std::string& server, pugi::xml_node command, pugi::xml_node result,
                             std::string& error, int64_t contextValue, std::string& resultXml) {
  pugi::xml_document request;
  pugi::xml_node declaration = request.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  request.append_child("QV7Query").append_copy(command);
  const std::string text = XmlNodeText(request);
  TArrayOfConst args{1, text, std::string(), contextValue};
  TArrayOfConst answer;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, server, kExecuteXmlFunction, args, answer, 0, nullptr))
    kestrix::RaiseLastCallError();
  // The server's orders changed: wait until ours have its data version.
  const int64_t version = answer.size() > 0 ? VarRecToInt64(answer[0]) : 0;
  if (version != 0)
    if (TReferentCollection* orders = GetReferenceByNumber(kRefVisits, true, false))
      orders->WaitDataVersion(static_cast<TRefDataVersion>(version), RefManager().VersionWaitTimeout,
                              "ExecuteXmlCommandRemote");
  const std::string answerText = answer.size() > 1 ? VarRecToStr(answer[1]) : std::string();
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(answerText.data(), answerText.size());
  // The request was good: an answer of the cash server that is no result
  // is a failure of the execution ("Query Executing Error"), not of the
  // request's parameters.
  if (!parsed)
    throw Exception(std::string("The answer of ") + server + " cannot be read: " + parsed.description() +
                    (answerText.empty() ? " (the answer is empty)" : ""));
  pugi::xml_node source = doc.child("QV7QueryResult");
  if (!source) throw Exception("The answer of " + server + " has no \"QV7QueryResult\"");
  if (pugi::xml_node inner = source.child("CommandResult")) source = inner;
  for (pugi::xml_node c = source.first_child(); c; c = c.next_sibling())
    if (!(c.type() == pugi::node_element && std::strcmp(c.name(), "SourceCommand") == 0)) result.append_copy(c);
  for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(a.name(), "CMD") != 0) SetAttr(result, a.name(), std::string_view(a.value()));
  resultXml = XmlNodeText(source);
  error = Utf8ToCurrentCharset(source.attribute("ErrorText").value());
}

void RefuseAnonymousForward(pugi::xml_node command) {
  TXMLTransaction* transaction = FindTransactionByCommand(command);
  auto* caller = transaction ? dynamic_cast<IXmlCaller*>(transaction->Context()) : nullptr;
  if (caller && !caller->IsAuthenticated())
    throw EXMLCommonError(std::string("The command ") + command.attribute("CMD").value() +
                          " runs on the cash server: it needs an authenticated caller");
}

void ForwardXmlCommand(pugi::xml_node command, pugi::xml_node result, std::string& body, std::string& error,
                       int64_t contextValue) {
  body.clear();
  error.clear();
  RefuseAnonymousForward(command);
  ExecuteXmlCommandRemote(XmlApiCashServer(), command, result, error, contextValue, body);
}

}  // namespace qv
