#pragma once
// The XML API executor: one XML document per request, whose root
// "QV7Query" holds "QV7Command2", "QV7Command" or one "QV7CMD" element;
// the commands run one after the other from the process-wide command table,
// each result goes into the answer "QV7QueryResult", and finished commands
// are undone when a later one fails. Every entry point (the kernel's
// "VarRecExecuteXML", HTTP, interface libraries) ends in Process, run in the
// task thread, where the cash state and the reference model live.
//
// The executor is abstract: the program registers its own class
// (SetXMLExecutorClass) and every entry point makes executors of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "base/object/intfobj.h"
#include "base/object/stdtypes.h"
#include "base/object/streams.h"
#include "devices/qv7intf.h"
#include "platform/mutex.h"
#include "remote/xmlapi/xmlhooks.h"
#include "remote/xmlapi/xmlnodes.h"
#include "remote/xmlapi/xmltrans.h"

namespace qv {

// ---- the command table -------------------------------------------------------------------

// Flag bits of a command.
constexpr uint8_t kXmlCmdSynchronized = 1;  // the handler runs as a synchronised procedure
constexpr uint8_t kXmlCmdHidden = 2;        // not listed, never logged
constexpr uint8_t kXmlCmdDeprecated = 4;    // listed as deprecated
constexpr uint8_t kXmlCmdReadOnly = 8;      // nothing to undo

// A command: writes attributes and children into result, may hand back a
// body (raw XML written as the result's content), and fails by raising or
// by a non-empty error text. context is the value the request came with.
using TXMLCommandHandler = std::function<void(pugi::xml_node command, pugi::xml_node result, std::string& body,
                                              std::string& error, int64_t context)>;

struct TXMLCommandEntry {
  std::string Name;
  uint8_t Flags = 0;
  TXMLCommandHandler Handler;
  // "Name=Flags", as the table lists it.
  std::string Text() const { return Name + "=" + std::to_string(Flags); }
};

// Appends a command to the table; called from module starts only.
void RegisterXMLCommand(const std::string& name, TXMLCommandHandler handler, uint8_t flags = 0);
// The first entry of that name (case ignored); false when there is none.
bool FindXMLCommand(const std::string& name, TXMLCommandEntry& entry);
// The table in registration order.
std::vector<TXMLCommandEntry> XMLCommands();
// Whether the executor runs a command of that name: a built-in one (exact
// name) or one of the table.
bool IsBuiltInXMLCommand(const std::string& name);
bool IsKnownXMLCommand(const std::string& name);
// Puts a table in place and answers the one it replaces (tests).
std::vector<TXMLCommandEntry> ReplaceXMLCommandTable(std::vector<TXMLCommandEntry> table);

// The body texts of one request, one per command.
class TBodyStorage {
 public:
  explicit TBodyStorage(size_t count) : FTexts(count) {}
  size_t Count() const { return FTexts.size(); }
  std::string& At(size_t i) { return FTexts.at(i); }
  // The text at the read position (empty past the end); the position moves on.
  std::string Read();

 private:
  std::vector<std::string> FTexts;
  size_t FPosition = 0;
};

// One call of a synchronised handler.
struct TStub {
  pugi::xml_node Command;
  pugi::xml_node Result;
  std::string ErrorText;
  int32_t ErrorNumber = -1;
  std::string Body;
  int64_t Context = 0;
};

// ---- the executor's interfaces ----------------------------------------------------------

// Call types: 0 none, 1 "dll", 2 "http", 3 "https".
constexpr uint8_t kXmlCallNone = 0;
constexpr uint8_t kXmlCallDll = 1;
constexpr uint8_t kXmlCallHttp = 2;
constexpr uint8_t kXmlCallHttps = 3;

// The call type of the requests a thread hands to an executor: set it
// before calling an entry, 0 afterwards. It travels with each request, so
// an executor shared by several threads keeps each request's own.
class ICallTypeAddition : public virtual IInterface {
 public:
  static constexpr const char* IID = "{6C5E2B1A-3F0D-4C87-9E61-2A7B9D4E0F13}";
  virtual uint8_t GetCallType() = 0;
  virtual void SetCallType(uint8_t value) = 0;
};

// The stream entry of HTTP and of the program's own callers.
class IQV7XMLRPCServer2 : public virtual IInterface {
 public:
  static constexpr const char* IID = "{1F0B7E94-8C2D-4A53-B6E0-93D5C7A41E28}";
  // Runs the request of in into out in the task thread with the calling
  // thread's call type (1 when it set none); raises what Process raises.
  virtual void CallQV7XMLRPCStream(IInterface* context, int64_t contextValue, ITransportStream* in,
                                   ITransportStream* out) = 0;
};

// ---- what a caller tells and learns of the answer ------------------------------------------

// A context of Process that also answers this came with a time of arrival
// (the HTTP server's requests): the answer's root carries it as
// "ArrivalDateTime", after the root's other attributes, written with the
// rest of the answer.
class IXmlArrival {
 public:
  // A local date-time (days since 1899-12-30).
  virtual double ArrivalTime() = 0;

 protected:
  ~IXmlArrival() = default;
};

// A context of Process that also answers this may take the answer's text
// directly.
class IXmlAnswerNotes {
 public:
  // A context that answers true takes the answer's text through TakeAnswer
  // instead of reading it from the output stream: a large answer is then
  // neither copied into the stream nor out of it again.
  virtual bool TakesAnswer() { return false; }
  virtual void TakeAnswer(std::string&& text) { (void)text; }

 protected:
  ~IXmlAnswerNotes() = default;
};

// A context of Process that also answers this may hand the request's text
// over instead of the input stream: the text then has no second copy.
class IXmlRequestText {
 public:
  // The request's text, taken (the context no longer holds it).
  virtual std::string TakeRequestText() = 0;

 protected:
  ~IXmlRequestText() = default;
};

// Both for a caller that holds the request's text and hands the answer's on
// (HTTPS, the kernel): the one handed over, the other taken, neither copied.
class TXmlTextHandover : public IXmlRequestText, public IXmlAnswerNotes {
 public:
  explicit TXmlTextHandover(std::string request) : FRequest(std::move(request)) {}
  std::string TakeRequestText() override { return std::move(FRequest); }
  bool TakesAnswer() override { return true; }
  void TakeAnswer(std::string&& text) override {
    Answer = std::move(text);
    Answered = true;
  }
  bool Answered = false;
  std::string Answer;

 private:
  std::string FRequest;
};

// ---- children given as text ----------------------------------------------------------------

// Whether element is part of an answer an executor is writing: a command
// may then hand over children of it as text (AppendRawChildren) instead of
// building them; elsewhere it builds them.
bool TakesRawChildren(pugi::xml_node element);
// text becomes element's last children, written into the answer's text as
// it is: it must be the text pugixml writes (raw, UTF-8) for those
// children, never empty. Nothing may be appended to element after it.
// The text counts towards the answer's bound (CountXmlAnswerBytes): past
// it the text is not taken and EXMLCommonError is raised.
void AppendRawChildren(pugi::xml_node element, std::string&& text);

// ---- the answer's bound ---------------------------------------------------------------------

// The most bytes the answer to one request may take, as its commands write
// it: past it the command that went beyond fails ("Query Executing Error"),
// with what it wrote dropped, and the commands before it are undone as for
// any failure. A client's many small commands cannot add up to an answer
// the station has no memory for.
constexpr int64_t kDefaultXmlMaxAnswerBytes = 128LL << 20;
// The bound of every request from now on (the module start; tests);
// at least 1.
void SetXmlMaxAnswerBytes(int64_t bytes);
int64_t XmlMaxAnswerBytes();
// Counts bytes a command is about to write into the answer element is part
// of (an element of no answer being written: nothing), so that a large
// result fails before it is made; raises EXMLCommonError when the answer
// would go past its bound. What a command wrote is measured again when it
// ends, so counting ahead never counts twice.
void CountXmlAnswerBytes(pugi::xml_node element, size_t bytes);

// ---- the request's bounds ------------------------------------------------------------------

// The most elements, attributes and texts one request may hold, counted on
// its text before the reader builds anything (each takes the reader 40 to
// 64 bytes), and the most commands it may hold: past either the request is
// refused ("Query Parse Error") with a text naming the bound, so that
// neither the memory nor the task thread's time one request takes grows
// with what a client sends beyond them.
constexpr int64_t kDefaultXmlMaxRequestNodes = 1000000;
constexpr int64_t kDefaultXmlMaxCommands = 100000;
// The bounds of every request from now on (the module start; tests); at least 1.
void SetXmlRequestBounds(int64_t maxNodes, int64_t maxCommands);
int64_t XmlMaxRequestNodes();
int64_t XmlMaxCommands();
// The request's text refused by its bounds or as not XML: EXMLError, with
// the bound's text or what is wrong and where; EXMLStopped when the
// program is stopping before the read ended.
void CheckXmlRequestText(std::string_view text);

// The answer to a request refused before it was read (the memory of the
// requests in flight, XmlMaxRequestsMemoryMB): the root the executor
// answers a request it cannot read with, Status "Query Parse Error" when
// the request is at fault (it never fits), else "Query Executing Error",
// and errorText (ASCII) as ErrorText.
std::string XmlRefusedRequestAnswer(const std::string& errorText, bool requestAtFault);

// Whether the program is stopping, as the module start was told (false
// without a hook): a request then ends before its next command, which
// fails with kXmlStoppingText, and runs none of the rest. A request being
// read ends its read (kXmlStoppingReadText), and the request log masks what
// it has not read as a text that does not read: a large request's reads
// hold the task thread for a while, and the stop waits for them.
extern const char kXmlStoppingText[];
extern const char kXmlStoppingReadText[];
using TXmlStoppingHook = bool (*)();
void SetXmlStoppingHook(TXmlStoppingHook hook);
bool XmlProgramStopping();
// A read of a request looks whether the program is stopping once in this
// many of its nodes.
constexpr int64_t kXmlStopLookNodes = 4096;
// The read of a request ended at a stop (no fault of the request).
class EXMLStopped : public EXMLError {
 public:
  using EXMLError::EXMLError;
};

// ---- the executor --------------------------------------------------------------------------

class TXMLExecutor : public TInterfacedObject,
                     public ICallTypeAddition,
                     public IQV7XMLRPCServer2,
                     public iQV7XMLRPCServer {
  QV_CLASS(TXMLExecutor, TInterfacedObject)
 public:
  ~TXMLExecutor() override;

  // Reads the request from in (from its position) and writes the result
  // document to out. Every failure of the request is reported in the
  // document; what passes is a failure of the program itself.
  void Process(IInterface* context, TStream& in, TStream& out, int64_t contextValue);
  // The same for a request of the given call type. after (when given)
  // receives the writing of the answer (its text, into out or to the
  // caller's notes, and the request log and the metrics), which touches
  // nothing but the request's own documents: the caller runs it once the
  // task has ended, so that the next request need not wait for it.
  void ProcessAs(uint8_t callType, IInterface* context, TStream& in, TStream& out, int64_t contextValue,
                 std::function<void()>* after = nullptr);

  // ---- the steps a descendant may change, in this order
  virtual std::unique_ptr<TXMLTransaction> CreateTransaction(IInterface* context);
  virtual void BeforeParse(IInterface* context, TStream& in);
  virtual void BeforeCommands(TXMLTransaction& transaction, pugi::xml_node request);
  // After every command succeeded; a failure undoes them.
  virtual void AfterExecution(TXMLTransaction& transaction, pugi::xml_node request, pugi::xml_node result);
  virtual void ExecuteCommand(TXMLTransaction& transaction, const std::string& name, int64_t contextValue,
                              std::string& body, pugi::xml_node result, pugi::xml_node command);
  virtual bool IsReadOnlyCommand(const std::string& name);
  // Undoes a finished command after a later failure; true when its result
  // may leave the answer.
  virtual bool RollbackCommand(TXMLTransaction& transaction, pugi::xml_node command, const std::string& body,
                               pugi::xml_node result);
  virtual void GetSystemInfo(pugi::xml_node command, pugi::xml_node result);

  // ---- ICallTypeAddition: the calling thread's call type for this executor
  uint8_t GetCallType() override;
  void SetCallType(uint8_t value) override;

  // ---- IQV7XMLRPCServer2
  void CallQV7XMLRPCStream(IInterface* context, int64_t contextValue, ITransportStream* in,
                           ITransportStream* out) override;

  // ---- iQV7XMLRPCServer: the entries of interface libraries
  int32_t QueryInterface(const QvGuid& iid, void** object) override;
  int32_t AddRef() override { return _AddRef(); }
  int32_t Release() override { return _Release(); }
  void CallXMLRPCString(IQvUnknown* caller, const char* request, int32_t length, QvText* answer) override;
  // The streams must answer iQvTransportStream; otherwise nothing happens.
  void CallXMLRPCStream(IQvUnknown* caller, IQvUnknown* request, IQvUnknown* answer) override;

 protected:
  // Only descendants are made.
  TXMLExecutor();

 private:
  IXmlRequestLog* RequestLog();

  platform::TMutex FLogLock;
  bool FLogMade GUARDED_BY(FLogLock) = false;
  std::unique_ptr<IXmlRequestLog> FLog GUARDED_BY(FLogLock);
};
using TXMLExecutorPtr = TIntfPtr<TXMLExecutor>;

// ---- the process's executor class -----------------------------------------------------------

// The class every entry point makes its executors of (a descendant of
// TXMLExecutor); nullptr: none yet.
void SetXMLExecutorClass(TClass cls);
TClass XMLExecutorClass();
// A new executor of that class: raises without one, and the assertion
// "Don't create tXMLExecutor itself" for the base.
TXMLExecutorPtr CreateXMLExecutor();
// The executor of the program's interface libraries, made on first use;
// nullptr while no class is registered.
iQV7XMLRPCServer* LibraryXMLExecutor();

// ---- the module -------------------------------------------------------------------------------

struct TXMLApiEnv {
  // The cash server that forwarded commands go to.
  std::function<std::string()> CashServer;
  // The bound of one request's answer (SetXmlMaxAnswerBytes).
  int64_t MaxAnswerBytes = kDefaultXmlMaxAnswerBytes;
  // The bounds of one request's text (SetXmlRequestBounds).
  int64_t MaxRequestNodes = kDefaultXmlMaxRequestNodes;
  int64_t MaxCommands = kDefaultXmlMaxCommands;
  // Whether the program is stopping (SetXmlStoppingHook).
  TXmlStoppingHook Stopping = nullptr;
};
// The module's start: net-to-XML conversions yield to the other tasks, the
// task-local running executor; answers the start-up line.
std::string InitXMLApiModule(TXMLApiEnv env);
void DoneXMLApiModule();
// Where forwarded commands go ("" before the start).
std::string XmlApiCashServer();

}  // namespace qv
