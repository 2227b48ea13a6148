#include "remote/xmlapi/xmlexec.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/errorareas.h"
#include "base/errors/errors.h"
#include "base/errors/raise_pending.h"
#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/netstream/comprw_xml.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/makeguid.h"
#include "base/text/version.h"
#include "base/text/xmldepth.h"
#include "devices/intfsupp.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "refs/functions/qv7func.h"
#include "remote/xmlapi/xmlscan.h"

namespace qv {

QV_CLASS_IMPL(TXMLExecutor)

namespace {

constexpr char kStatusOk[] = "Ok";
constexpr char kStatusParseError[] = "Query Parse Error";
constexpr char kStatusExecError[] = "Query Executing Error";
constexpr char kStatusBadParams[] = "Bad Query Parameters";
constexpr char kStatusNoChanges[] = "No changes";
constexpr int kXmlVersion = 248;
// The system parameter that lists the commands this station refuses.
constexpr int32_t kForbiddenCommandsParam = 357;
constexpr int32_t kSlowStepMs = 1000;

tErrorDescriptor erForbiddenXmlCommand{.Code = 2010, .Text = "Forbidden XML-command \"%s\""};
tErrorDescriptor erXmlCommandFailed{.Code = 2059, .Text = "Exception Processing XML, cmd \"%s\""};

// ---- the command table
platform::TSharedMutex gCommandsLock;
std::vector<TXMLCommandEntry> gCommands GUARDED_BY(gCommandsLock);

// ---- the process's executor class and the libraries' executor
std::atomic<TClass> gExecutorClass{nullptr};
platform::TMutex gLibraryLock;
TXMLExecutorPtr gLibraryExecutor GUARDED_BY(gLibraryLock);

std::atomic<int64_t> gMaxAnswerBytes{kDefaultXmlMaxAnswerBytes};
std::atomic<int64_t> gMaxRequestNodes{kDefaultXmlMaxRequestNodes};
std::atomic<int64_t> gMaxCommands{kDefaultXmlMaxCommands};
std::atomic<TXmlStoppingHook> gStopping{nullptr};

bool Stopping() { return XmlProgramStopping(); }

// ---- the module
platform::TMutex gModuleLock;
std::function<std::string()> gCashServer GUARDED_BY(gModuleLock);
std::atomic<int32_t> gRunningVar{-1};

// The children commands hand over as text, per answer being written: each
// text's place in the tree is a processing instruction of the answer's own
// target name whose value is the text's number.
struct TRawChildren {
  std::string Target;
  std::vector<std::string> Texts;
  // The answer's bound: the bytes it takes so far, the most it may take,
  // and whether a command went past it.
  int64_t Used = 0;
  int64_t Limit = kDefaultXmlMaxAnswerBytes;
  bool Exceeded = false;
};
platform::TMutex gRawLock;
std::vector<std::pair<const void*, TRawChildren*>> gRawAnswers GUARDED_BY(gRawLock);

TRawChildren* RawChildrenOf(pugi::xml_node element) {
  const void* document = element.root().internal_object();
  platform::TLockGuard l(gRawLock);
  for (const auto& [doc, raw] : gRawAnswers)
    if (doc == document) return raw;
  return nullptr;
}

// The failure of an answer gone past its bound.
std::string AnswerTooLargeText(int64_t limit) {
  return "The answer to the request would take more than " + std::to_string(limit) +
         " bytes, the most one request is answered with";
}

// Raises the failure of an answer gone past its bound.
[[noreturn]] void RaiseAnswerTooLarge(TRawChildren& raw) {
  raw.Exceeded = true;
  throw EXMLCommonError(AnswerTooLargeText(raw.Limit));
}

// Texts the executor itself copies into an answer (a failed command's
// name, error texts) may quote the request, which may be as long as a
// request may be: a command's name is shown with at most kShownNameBytes,
// an error text with at most kMostFailureTextBytes, and never with more
// than is left of the answer's bound, though always with kLeastFailureTextBytes
// (enough to say what failed).
constexpr size_t kShownNameBytes = 200;
constexpr int64_t kMostFailureTextBytes = 8192;
constexpr int64_t kLeastFailureTextBytes = 256;

// text cut to at most most bytes, at a character's start, the cut said.
std::string CutText(std::string text, size_t most) {
  if (text.size() <= most) return text;
  const std::string mark = "\xE2\x80\xA6 (cut from " + std::to_string(text.size()) + " bytes)";
  size_t keep = most > mark.size() ? most - mark.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  return text + mark;
}

// A failure's text as the answer takes it: cut to its share of what is
// left of the bound (copies: the times it is yet to be written, this one
// included; a share is kept for the markup around them), and counted
// towards it.
void FitFailureText(TRawChildren* raw, std::string& text, int64_t copies) {
  int64_t most = kMostFailureTextBytes;
  if (raw) most = std::clamp((raw->Limit - raw->Used) / (copies + 1), kLeastFailureTextBytes, kMostFailureTextBytes);
  if (static_cast<int64_t>(text.size()) > most) text = CutText(std::move(text), static_cast<size_t>(most));
  if (raw) raw->Used += static_cast<int64_t>(text.size());
}

// A command's name as texts and the answer show it.
std::string ShownName(const std::string& name) { return CutText(name, kShownNameBytes); }

// About the bytes the text of element and everything below it takes (names,
// values, the markup around them), as TextSizeHint counts a document.
int64_t SubtreeBytes(pugi::xml_node element) {
  int64_t size = 0;
  for (pugi::xml_node n = element; n;) {
    size += 2 * std::strlen(n.name()) + std::strlen(n.value()) + 8;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      size += std::strlen(a.name()) + std::strlen(a.value()) + 4;
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      continue;
    }
    while (n != element && !n.next_sibling()) n = n.parent();
    if (n == element) break;
    n = n.next_sibling();
  }
  return size;
}

// The answer document takes children as text while it is written.
class TRawScope {
 public:
  TRawScope(pugi::xml_document& doc, TRawChildren& raw) : FDoc(doc.internal_object()) {
    platform::TLockGuard l(gRawLock);
    gRawAnswers.emplace_back(FDoc, &raw);
  }
  ~TRawScope() {
    platform::TLockGuard l(gRawLock);
    std::erase_if(gRawAnswers, [this](const auto& entry) { return entry.first == FDoc; });
  }
  TRawScope(const TRawScope&) = delete;
  TRawScope& operator=(const TRawScope&) = delete;

 private:
  const void* FDoc;
};

// The call type a thread set for an executor.
thread_local const TXMLExecutor* tCallTypeOwner = nullptr;
thread_local uint8_t tCallType = 0;

// Messages are texts of the language's charset, turned into UTF-8 for the
// answer: request texts (UTF-8) go into them converted back.
std::string ToUtf8(std::string_view text) { return CurrentCharsetToUtf8(text); }
std::string Local(std::string_view utf8) { return Utf8ToCurrentCharset(utf8); }

// The bytes of the stream from its position on, in one buffer of their
// size where the stream knows it (a request may be as large as a body may).
std::string ReadRest(TStream& in) {
  std::string text;
  if (const int64_t rest = in.Size() - in.Position(); rest > 0) text.reserve(static_cast<size_t>(rest));
  char buffer[65536];
  for (int32_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// "YNXERR(n):text" carries its number: n becomes the number when none is
// known yet (nothing when n is no number), and the text keeps what follows
// the first ":".
void ApplyCodedPrefix(std::string& text, int32_t& number) {
  static const std::string kPrefix = "YNXERR(";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  const size_t close = text.find(')', kPrefix.size());
  if (number == -1 && close != std::string::npos && close + 1 == colon) {
    const std::string digits = text.substr(kPrefix.size(), close - kPrefix.size());
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    if (!digits.empty() && errno == 0 && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX)
      number = static_cast<int32_t>(n);
  }
  text.erase(0, colon + 1);
}

// The number between "YNXERR(" and "):" of a handler's error text; -1 without one.
int32_t NumberOfCodedText(const std::string& text) {
  int32_t number = -1;
  std::string copy = text;
  ApplyCodedPrefix(copy, number);
  return number;
}

// The forbidden list of system parameter 357 (blanks removed, comma
// separated) names the command. Names compare without case, as the table
// finds them: a forbidden command stays forbidden however a client spells it.
bool IsForbiddenCommand(const std::string& name) {
  std::string list = GetParameterStrValue(kForbiddenCommandsParam, "");
  std::erase_if(list, [](char c) { return c == ' ' || c == '\t'; });
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start && SameText(list.substr(start, end - start), name)) return true;
    start = end + 1;
  }
  return false;
}

// The description a coded exception gives of itself: the newest line of its
// chain of causes, else one made of its code and text.
std::string CodedErrorLine(const ProcessErrorException& e) {
  if (TStringList* chain = e.GetXmlErrorStack(); chain && chain->Count() > 0) return chain->Get(chain->Count() - 1);
  std::string text = e.what();
  int32_t ignored = -1;
  ApplyCodedPrefix(text, ignored);
  return XmlErrorLine(e.ErrorCode, text, 0);
}

// The transaction's coded errors as "Errors" of target.
void WriteErrors(pugi::xml_node target, const std::vector<std::string>& list) {
  if (list.empty()) return;
  TRawChildren* raw = RawChildrenOf(target);
  pugi::xml_node errors = target.append_child("Errors");
  for (const std::string& line : list) {
    pugi::xml_document entry;
    if (!entry.load_string(line.c_str())) continue;
    pugi::xml_node e = entry.document_element();
    pugi::xml_node error = errors.append_child("Error");
    SetAttr(error, "QV7ErrorN", std::string_view(e.attribute("code").value()));
    const int area = e.attribute("area").as_int();
    if (area != 0) SetAttr(error, "Component", ToUtf8(GetErrorAreaName(static_cast<uint8_t>(area))));
    std::string message = e.attribute("msg").value();
    // The list follows the failed result's error text; the root's is still to come.
    FitFailureText(raw, message, 2);
    error.text().set(message.c_str());
  }
}

// Sets the executor of the running command for the current task, and puts
// the previous one back.
class TRunningExecutor {
 public:
  explicit TRunningExecutor(TXMLExecutor* executor) : FVar(gRunningVar.load()) {
    if (FVar < 0) return;
    GetThreadVar(FVar, &FPrevious);
    SetThreadVar(FVar, &executor);
  }
  ~TRunningExecutor() {
    if (FVar >= 0) SetThreadVar(FVar, &FPrevious);
  }
  TRunningExecutor(const TRunningExecutor&) = delete;
  TRunningExecutor& operator=(const TRunningExecutor&) = delete;

 private:
  int32_t FVar;
  TXMLExecutor* FPrevious = nullptr;
};

// The command element is the transaction's running command while it runs.
class TCurrentCommand {
 public:
  TCurrentCommand(TXMLTransaction& t, pugi::xml_node command) : FT(t), FPrevious(t.CurrentCommand()) {
    t.SetCurrentCommand(command);
  }
  ~TCurrentCommand() { FT.SetCurrentCommand(FPrevious); }
  TCurrentCommand(const TCurrentCommand&) = delete;
  TCurrentCommand& operator=(const TCurrentCommand&) = delete;

 private:
  TXMLTransaction& FT;
  pugi::xml_node FPrevious;
};

// What a command wrote past its result's own attributes and children
// (those there before the handler ran), the texts it handed over and its
// body: the command went past the answer's bound.
void DropCommandOutput(pugi::xml_node result, pugi::xml_attribute ownLast, pugi::xml_node childLast,
                       TRawChildren* raw, size_t rawFrom, int64_t usedBefore, std::string& body) {
  pugi::xml_attribute a = ownLast ? ownLast.next_attribute() : result.first_attribute();
  while (a) {
    pugi::xml_attribute next = a.next_attribute();
    result.remove_attribute(a);
    a = next;
  }
  pugi::xml_node c = childLast ? childLast.next_sibling() : result.first_child();
  while (c) {
    pugi::xml_node next = c.next_sibling();
    result.remove_child(c);
    c = next;
  }
  std::string().swap(body);
  if (!raw) return;
  for (size_t i = rawFrom; i < raw->Texts.size(); ++i) std::string().swap(raw->Texts[i]);
  raw->Used = usedBefore;
}

// What the answer takes once a command has written into result (the texts
// it handed over from rawFrom on, a body of bodyBytes), used before it.
int64_t AnswerBytesAfter(pugi::xml_node result, const TRawChildren& raw, size_t rawFrom, int64_t usedBefore,
                         size_t bodyBytes) {
  int64_t used = usedBefore + SubtreeBytes(result) + static_cast<int64_t>(bodyBytes);
  for (size_t i = rawFrom; i < raw.Texts.size(); ++i) used += static_cast<int64_t>(raw.Texts[i].size());
  return used;
}

// Runs one command into result; true when no exception left it.
// copySource: the result starts with "SourceCommand", a copy of the command.
bool RunOneCommand(TXMLExecutor& executor, TXMLTransaction& t, pugi::xml_node command, pugi::xml_node result,
                   std::string& body, int64_t contextValue, bool copySource) {
  std::string status = kStatusOk;
  const uint32_t started = platform::GetTickCount();
  body.clear();
  bool ok = true;
  std::string name;
  // What the answer took before the command, to measure what it adds.
  TRawChildren* raw = RawChildrenOf(result);
  if (raw) raw->Exceeded = false;
  const int64_t usedBefore = raw ? raw->Used : 0;
  const size_t rawFrom = raw ? raw->Texts.size() : 0;
  pugi::xml_attribute ownLast;
  pugi::xml_node childLast = result.last_child();
  try {
    t.ErrorText.clear();
    t.ErrorNumber = -1;
    if (copySource) {
      // The copy counts like what the command writes: a command too large
      // to be copied into the answer fails before it runs.
      if (raw) CountXmlAnswerBytes(result, static_cast<size_t>(SubtreeBytes(command)));
      result.append_child("SourceCommand").append_copy(command);
      childLast = result.last_child();
    }
    name = RequiredAttr(command, "CMD").value();
    // The result's own attributes first, then whatever the handler writes.
    if (name.size() <= kShownNameBytes)
      SetAttr(result, "CMD", name);
    else
      SetAttr(result, "CMD", ShownName(name));
    for (const char* a : {"Status", "ErrorText", "DateTime", "WorkTime"}) SetAttr(result, a, "");
    ownLast = result.last_attribute();
    // A stop ends the request here: what runs on may take long, and the
    // program's end waits for it.
    if (Stopping()) throw EXMLCommonError(kXmlStoppingText);
    if (IsForbiddenCommand(name)) RaiseCodedError(erForbiddenXmlCommand, {Local(name)});
    TCurrentCommand current(t, command);
    TProtocolStackGuard level;
    TRunningExecutor running(&executor);
    try {
      executor.ExecuteCommand(t, name, contextValue, body, result, command);
    } catch (const std::exception&) {
      // What a failed command wrote stays in the answer (its body does
      // not): past the bound, the bound is its failure.
      if (raw && !raw->Exceeded && AnswerBytesAfter(result, *raw, rawFrom, usedBefore, 0) > raw->Limit)
        RaiseAnswerTooLarge(*raw);
      throw;
    }
    if (raw) {
      // What the command wrote, measured: its result, the texts it handed
      // over and its body.
      const int64_t used = AnswerBytesAfter(result, *raw, rawFrom, usedBefore, body.size());
      raw->Used = used;
      if (used > raw->Limit) RaiseAnswerTooLarge(*raw);
    }
    if (const char* s = result.attribute("Status").value(); *s) status = s;
    if (t.ErrorText.empty()) t.ErrorText = result.attribute("ErrorText").value();
  } catch (const std::exception& e) {
    ok = false;
    if (raw && raw->Exceeded) {
      if (ownLast)
        DropCommandOutput(result, ownLast, childLast, raw, rawFrom, usedBefore, body);
      else
        raw->Used = usedBefore;  // the copy of the command was not made
    }
    if (NeedProcessForCode(erXmlCommandFailed.Code)) {
      SaveExceptionInfo(ErrorFrameDepth, false);
      ReportCodedError(erXmlCommandFailed, {Local(ShownName(name))});
    }
    status = kStatusExecError;
    if (auto* coded = dynamic_cast<const ProcessErrorException*>(&e)) {
      t.ErrorNumber = coded->ErrorCode;
      t.ErrorList.push_back(CodedErrorLine(*coded));
    } else if (dynamic_cast<const EXMLError*>(&e)) {
      status = kStatusBadParams;
    }
    t.ErrorText = ToUtf8(e.what());
  }
  // A command that failed stays failed, whatever it wrote before it did.
  if (ok && (std::string_view(result.attribute("Status").value()) == kStatusNoChanges || body == kStatusNoChanges))
    status = kStatusNoChanges;
  SetAttr(result, "Status", status);
  ApplyCodedPrefix(t.ErrorText, t.ErrorNumber);
  if (!ok) {
    if (raw) raw->Used = std::max(raw->Used, AnswerBytesAfter(result, *raw, rawFrom, usedBefore, 0));
    // Written here, in the error list (a coded failure) and on the root.
    FitFailureText(raw, t.ErrorText, 3);
  }
  SetAttr(result, "ErrorText", t.ErrorText);
  SetAttr(result, "DateTime", XmlDateTimeText(platform::Clock().Now()));
  SetAttr(result, "WorkTime", int64_t(TickDiff(platform::GetTickCount(), started)));
  if (t.ErrorNumber != -1) {
    pugi::xml_attribute n = result.attribute("QV7ErrorN");
    if (!n) n = result.insert_attribute_after("QV7ErrorN", result.attribute("WorkTime"));
    n.set_value(std::to_string(t.ErrorNumber).c_str());
  }
  return ok;
}

// The commit hook after every command succeeded; false when it failed.
bool RunAfterExecution(TXMLExecutor& executor, TXMLTransaction& t, pugi::xml_node request, pugi::xml_node root) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  try {
    executor.AfterExecution(t, request, root);
    StopXmlProfile(profile, kSlowStepMs, "AfterExecution Ok " + t.LogFileName);
    return true;
  } catch (const std::exception& e) {
    if (auto* coded = dynamic_cast<const ProcessErrorException*>(&e)) {
      t.ErrorNumber = coded->ErrorCode;
      SetAttr(root, "QV7ErrorN", int64_t(coded->ErrorCode));
    }
    t.ErrorText = ToUtf8(e.what());
    FitFailureText(RawChildrenOf(root), t.ErrorText, 1);
    SetAttr(root, "ErrorText", t.ErrorText);
    SetAttr(root, "Status", kStatusExecError);
    StopXmlProfile(profile, kSlowStepMs, "AfterExecution error " + t.ErrorText + ":" + t.LogFileName);
    return false;
  }
}

// The command list: each command's result in request order; on a failure
// the finished commands are undone, the last first. False on a failure.
bool RunCommandList(TXMLExecutor& executor, TXMLTransaction& t, pugi::xml_node request, pugi::xml_node root,
                    const std::vector<pugi::xml_node>& commands, TBodyStorage& bodies,
                    std::vector<pugi::xml_node>& results, int64_t contextValue) {
  bool allNoChanges = true, failed = false;
  size_t finished = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    // Between commands the other tasks get their turn when it is due: the
    // main loop among them, which takes a stop.
    if (i > 0) SwitchTasksIfDue();
    pugi::xml_node result = root.append_child("CommandResult");
    results.push_back(result);
    const bool copySource = std::strcmp(commands[i].name(), "QV7Command2") == 0;
    const bool ok = RunOneCommand(executor, t, commands[i], result, bodies.At(i), contextValue, copySource);
    allNoChanges = allNoChanges && bodies.At(i) == kStatusNoChanges;
    if (!ok) {
      SetAttr(root, "Status", std::string_view(result.attribute("Status").value()));
      t.ErrorText = result.attribute("ErrorText").value();
      WriteErrors(result, t.ErrorList);
      failed = true;
      break;
    }
    ++finished;
  }
  if (!failed) failed = !RunAfterExecution(executor, t, request, root);
  size_t processed = finished;
  if (failed) {
    for (size_t j = finished; j-- > 0;) {
      bool remove = false;
      try {
        remove = executor.RollbackCommand(t, commands[j], bodies.At(j), results[j]);
      } catch (const std::exception& e) {
        // An undo that fails leaves the command's result in the answer.
        LogMessage(erXmlCommandFailed.Code, std::string("Rollback of XML-command failed: ") + e.what());
      }
      if (!remove) continue;
      root.remove_child(results[j]);
      results[j] = pugi::xml_node();
      --processed;
    }
  }
  SetAttr(root, "Processed", int64_t(processed));
  if (allNoChanges && !failed) SetAttr(root, "Status", kStatusNoChanges);
  return !failed;
}

// Whether a result holds content the command wrote into it (its copy of the
// "QV7Command2" element aside).
bool HasOwnContent(pugi::xml_node result) {
  for (pugi::xml_node c = result.first_child(); c; c = c.next_sibling())
    if (!(c.type() == pugi::node_element && std::strcmp(c.name(), "SourceCommand") == 0)) return true;
  return false;
}

// The most a value's text may take written: the XML library writes a
// character below 32 as "&#NN;", "&", "<", ">" and a quote as a named
// reference (at most six bytes), and splits "]]>" in character data and
// "--" in a comment (a "]]>" takes fifteen bytes then); every other byte as
// it is.
size_t WrittenValueSize(const char* value) {
  size_t size = 0;
  for (const char* c = value; *c; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    size += u < 32 || u == '&' || u == '<' || u == '"' ? 6 : u == '>' ? 15 : u == '-' ? 2 : 1;
  }
  return size;
}

// How long the document's text is at most (names, values with their
// escapes, the markup around them): a large answer's buffer is then taken
// once at about its size, instead of in a doubling series, each step
// copying and touching fresh memory, or with room to spare, which a
// request of the largest body does not have.
size_t TextSizeHint(const pugi::xml_document& doc) {
  size_t size = 64;
  pugi::xml_node n = doc.first_child();
  while (n) {
    size += 2 * std::strlen(n.name()) + WrittenValueSize(n.value()) + 16;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      size += std::strlen(a.name()) + WrittenValueSize(a.value()) + 4;
    if (pugi::xml_node child = n.first_child()) {
      n = child;
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return size;
}

// The answer's text with each text a command handed over in the place of
// its mark, in one pass; the marks are in the order the texts came (the
// commands run in document order), a mark a rollback removed is skipped.
// A single text (one command's
// items, most of the answer) takes the rest of the answer around it in its
// own buffer when that has the room: no second buffer of the answer's size,
// whose pages would be new to it, is made; the text is used up.
std::string SpliceRawChildren(std::string text, TRawChildren& raw) {
  if (raw.Texts.size() == 1) {
    const std::string mark = "<?" + raw.Target + " 0?>";
    const size_t at = text.find(mark);
    std::string& body = raw.Texts[0];
    if (at != std::string::npos && body.capacity() - body.size() >= text.size() - mark.size()) {
      std::string out = std::move(body);
      out.insert(0, text, 0, at);
      out.append(text, at + mark.size());
      return out;
    }
  }
  size_t size = text.size();
  for (const std::string& t : raw.Texts) size += t.size();
  std::string out;
  out.reserve(size);
  size_t from = 0;
  for (size_t i = 0; i < raw.Texts.size(); ++i) {
    const std::string mark = "<?" + raw.Target + " " + std::to_string(i) + "?>";
    const size_t at = text.find(mark, from);
    if (at == std::string::npos) continue;
    out.append(text, from, at - from);
    out += raw.Texts[i];
    from = at + mark.size();
  }
  out.append(text, from, text.size() - from);
  return out;
}

// The document as text; each body goes, unescaped, into the result of its
// own command (targets[i] for body i) as its content, when the command
// wrote none there itself.
std::string SaveResult(pugi::xml_document& doc, const std::vector<pugi::xml_node>& targets, TBodyStorage* bodies,
                       TRawChildren& raw) {
  struct TMark {
    pugi::xml_node Node;
    std::string Text;
    std::string Body;
  };
  std::vector<TMark> marks;
  if (bodies) {
    // A mark no handler can write: a processing instruction named with a
    // fresh random part, made once a body needs one (most answers have none).
    std::string target;
    for (size_t i = 0; i < targets.size(); ++i) {
      std::string body = bodies->Read();
      pugi::xml_node result = targets[i];
      if (!result || body.empty() || HasOwnContent(result)) continue;
      if (target.empty()) {
        target = "qvbody";
        for (char c : TMakeGUID::NewGUIDString())
          if (std::isxdigit(static_cast<unsigned char>(c))) target += c;
      }
      pugi::xml_node pi = result.append_child(pugi::node_pi);
      pi.set_name(target.c_str());
      pi.set_value(std::to_string(i).c_str());
      marks.push_back({pi, "<?" + target + " " + std::to_string(i) + "?>", std::move(body)});
    }
  }
  // Straight into the answer's string: no stream buffer copied out after.
  struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
  } out;
  out.Text.reserve(TextSizeHint(doc));
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  std::string text = std::move(out.Text);
  if (!raw.Texts.empty()) text = SpliceRawChildren(std::move(text), raw);
  size_t from = 0;
  for (TMark& m : marks) {
    const size_t at = text.find(m.Text, from);
    if (at != std::string::npos) {
      text.replace(at, m.Text.size(), m.Body);
      from = at + m.Body.size();
    }
    m.Node.parent().remove_child(m.Node);
  }
  return text;
}

void WriteText(TStream& out, const std::string& text) {
  if (!text.empty()) out.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// A stream a library handed over.
class TLibraryStream : public TStream {
 public:
  explicit TLibraryStream(iQvTransportStream* stream) : FStream(stream) {}
  int32_t Read(void* buffer, int32_t count) override { return FStream->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FStream->Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (offset < INT32_MIN || offset > INT32_MAX) throw EStreamError("Stream offset out of range");
    return FStream->Seek(static_cast<int32_t>(offset), static_cast<uint16_t>(origin));
  }
  void SetSize(int64_t size) override {
    if (size < 0 || size > INT32_MAX) throw EStreamError("Stream size out of range");
    FStream->SetSize(static_cast<int32_t>(size));
  }

 private:
  iQvTransportStream* FStream;
};

// A library's stream interface, counted while it is used; nullptr when it has none.
iQvTransportStream* LibraryStream(IQvUnknown* object) {
  void* out = nullptr;
  if (!object || object->QueryInterface(iQvTransportStream::IID, &out) != kQvOk) return nullptr;
  return static_cast<iQvTransportStream*>(out);
}

}  // namespace

// ---- the command table ---------------------------------------------------------------------

void RegisterXMLCommand(const std::string& name, TXMLCommandHandler handler, uint8_t flags) {
  platform::TLockGuard l(gCommandsLock);
  gCommands.push_back({name, flags, std::move(handler)});
}

bool FindXMLCommand(const std::string& name, TXMLCommandEntry& entry) {
  platform::TSharedLock l(gCommandsLock);
  for (const TXMLCommandEntry& e : gCommands)
    if (SameText(e.Name, name)) {
      entry = e;
      return true;
    }
  return false;
}

std::vector<TXMLCommandEntry> XMLCommands() {
  platform::TSharedLock l(gCommandsLock);
  return gCommands;
}

std::vector<TXMLCommandEntry> ReplaceXMLCommandTable(std::vector<TXMLCommandEntry> table) {
  platform::TLockGuard l(gCommandsLock);
  std::swap(gCommands, table);
  return table;
}

std::string TBodyStorage::Read() {
  if (FPosition >= FTexts.size()) return {};
  return FTexts[FPosition++];
}

namespace {

// One request's answer once its commands have run: the documents, the
// bodies and raw children the commands left, what the request log and the
// metrics take. Written by WriteAnswer, in the task or after it.
struct TAnswerWriting {
  uint8_t CallType = 0;
  IInterface* Context = nullptr;
  TStream* Out = nullptr;
  IXmlMetrics* Metrics = nullptr;
  std::unique_ptr<IXmlRequestTimer> Timer;
  IXmlRequestLog* Log = nullptr;
  bool LogWanted = true, RequestLogged = false, Failed = true;
  std::string RequestText, LogFileName;
  pugi::xml_document Request, Result;
  TRawChildren Raw;
  std::unique_ptr<TRawScope> RawScope;
  std::unique_ptr<TBodyStorage> Bodies;
  std::vector<pugi::xml_node> Targets;
  std::unique_ptr<IXmlProfile> Profile;
};

// The answer cut to its root and the root's own attributes, failed with
// the bound's text.
void CutToRoot(pugi::xml_document& doc, TRawChildren& raw) {
  pugi::xml_node root = doc.document_element();
  while (pugi::xml_node child = root.first_child()) root.remove_child(child);
  for (pugi::xml_attribute a = root.first_attribute(); a;) {
    const pugi::xml_attribute next = a.next_attribute();
    bool own = false;
    for (const char* name : {"ServerVersion", "XmlVersion", "NetName", "Status", "Processed", "ErrorText", "CMD",
                             "DateTime", "WorkTime", "ArrivalDateTime"})
      own = own || std::strcmp(a.name(), name) == 0;
    if (!own) root.remove_attribute(a);
    a = next;
  }
  SetAttr(root, "Status", kStatusExecError);
  SetAttr(root, "ErrorText", AnswerTooLargeText(raw.Limit));
  raw.Texts.clear();
}

// The answer's document cut to what the metrics read of it.
void KeepWhatMetricsRead(pugi::xml_document& doc) {
  const auto keepOnly = [](pugi::xml_node parent, pugi::xml_node kept) {
    for (pugi::xml_node child = parent.first_child(); child;) {
      const pugi::xml_node next = child.next_sibling();
      if (child != kept) parent.remove_child(child);
      child = next;
    }
  };
  pugi::xml_node root = doc.document_element();
  pugi::xml_node first = root.first_child();
  if (!first || std::strcmp(first.name(), "CommandResult") != 0) first = {};
  keepOnly(root, first);
  pugi::xml_node node = first ? first : root;
  pugi::xml_node reference = node.child("QV7Reference");
  keepOnly(node, reference);
  if (reference) keepOnly(reference, {});
}

// The answer as text to the caller or the output stream, then the request
// log and the metrics.
void WriteAnswer(TAnswerWriting& w) {
  // The caller's time of arrival goes on the root like its other
  // attributes, escaped as they are, and counts with them to the bound.
  if (auto* arrival = dynamic_cast<IXmlArrival*>(w.Context))
    SetAttr(w.Result.document_element(), "ArrivalDateTime", XmlDateTimeText(arrival->ArrivalTime()));
  // The request's document is read no more: it goes before the answer's
  // text is made, which may copy much of it.
  w.Request.reset();
  std::string text;
  if (w.Failed)
    text = SaveResult(w.Result, {}, nullptr, w.Raw);
  else
    text = SaveResult(w.Result, w.Targets, w.Bodies.get(), w.Raw);
  // The answer says it is UTF-8, and is, whatever bytes the request, a
  // command's body or a message brought into it. The text as written stays
  // for the request log, which masks the request's secrets in it before it
  // repairs it: a repaired secret is no longer found.
  std::string repaired;
  bool isRepaired = RepairUtf8(text, repaired);
  if (static_cast<int64_t>((isRepaired ? repaired : text).size()) > w.Raw.Limit) {
    // The commands' output is counted as they write it, without the escapes
    // and repairs of its text: an answer that still goes past the bound is
    // cut to its root.
    std::string().swap(text);
    std::string().swap(repaired);
    CutToRoot(w.Result, w.Raw);
    text = SaveResult(w.Result, {}, nullptr, w.Raw);
    isRepaired = RepairUtf8(text, repaired);
  }
  // The text holds the answer now: of its document only what the metrics
  // read stays (the root's first command result and its reference, with
  // their attributes), so that the log's copy of the text does not join
  // the document and the text.
  KeepWhatMetricsRead(w.Result);
  std::vector<std::string>().swap(w.Raw.Texts);
  w.Bodies.reset();
  auto* notes = dynamic_cast<IXmlAnswerNotes*>(w.Context);

  // ---- the request log
  if (w.LogWanted && w.Log) {
    pugi::xml_node root = w.Result.document_element();
    if (std::string_view(root.attribute("Status").value()) != kStatusNoChanges) {
      if (!w.RequestLogged) w.LogFileName = w.Log->LogRequest(std::move(w.RequestText));
      w.Log->LogResponse(text, w.LogFileName);
    } else {
      w.Log->DeleteLog(w.LogFileName);
    }
  }
  if (isRepaired) text = std::move(repaired);
  const bool handOver = notes && notes->TakesAnswer();
  if (!handOver) WriteText(*w.Out, text);
  StopXmlProfile(w.Profile, kSlowStepMs, "Save XML to stream");

  // ---- the metrics
  if (w.Metrics) w.Metrics->Observe(w.Result, w.CallType, w.Timer.get());
  if (handOver) notes->TakeAnswer(std::move(text));
}

}  // namespace

// ---- the executor ----------------------------------------------------------------------------

TXMLExecutor::TXMLExecutor() = default;

TXMLExecutor::~TXMLExecutor() = default;

IXmlRequestLog* TXMLExecutor::RequestLog() {
  platform::TLockGuard l(FLogLock);
  if (!FLogMade) {
    FLogMade = true;
    FLog = NewXmlRequestLog(*this);
  }
  return FLog.get();
}

void TXMLExecutor::Process(IInterface* context, TStream& in, TStream& out, int64_t contextValue) {
  ProcessAs(GetCallType(), context, in, out, contextValue);
}

void TXMLExecutor::ProcessAs(uint8_t callType, IInterface* context, TStream& in, TStream& out,
                             int64_t contextValue, std::function<void()>* after) {
  auto w = std::make_shared<TAnswerWriting>();
  w->CallType = callType;
  w->Context = context;
  w->Out = &out;
  w->Metrics = XmlMetrics();
  IXmlMetrics* metrics = w->Metrics;
  w->Timer = metrics ? metrics->StartTimer() : nullptr;
  bool& logWanted = w->LogWanted;
  SetAltLanguage(false, 0);
  std::unique_ptr<TXMLTransaction> t = CreateTransaction(context);
  t->ErrorText.clear();
  IXmlRequestLog* log = RequestLog();
  w->Log = log;

  pugi::xml_document& result = w->Result;
  pugi::xml_node declaration = result.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = result.append_child("QV7QueryResult");
  TRawChildren& raw = w->Raw;
  raw.Limit = XmlMaxAnswerBytes();
  w->RawScope = std::make_unique<TRawScope>(result, raw);

  // ---- the request
  enum class TKind { None, List, Single } kind = TKind::None;
  std::string rootStatus = kStatusOk;
  std::string& requestText = w->RequestText;
  pugi::xml_document& request = w->Request;
  pugi::xml_node requestRoot, single;
  std::vector<pugi::xml_node> commands;
  try {
    // A caller that holds the text hands it over: no copy of it is read.
    auto* given = dynamic_cast<IXmlRequestText*>(context);
    std::string source = given ? given->TakeRequestText() : std::string();
    if (given ? source.empty() : in.Size() - in.Position() <= 0) {
      rootStatus = kStatusParseError;
      t->ErrorText = "Empty input XML";
    } else {
      BeforeParse(context, in);
      bool converted = false, stopped = false;
      requestText = XmlTextAsUtf8(given ? std::move(source) : ReadRest(in), converted, Stopping, &stopped);
      if (stopped) throw EXMLStopped(kXmlStoppingReadText);
      // The text's bounds before the reader builds anything of it.
      CheckXmlRequestText(requestText);
      // Without a request log nothing reads the text again: the reader
      // takes it in place instead of a copy of its own.
      const pugi::xml_parse_result parsed =
          log ? request.load_buffer(requestText.data(), requestText.size(), pugi::parse_default, pugi::encoding_utf8)
              : request.load_buffer_inplace(requestText.data(), requestText.size(), pugi::parse_default,
                                            pugi::encoding_utf8);
      if (!parsed)
        throw EXMLError(std::string(parsed.description()) + " (offset " + std::to_string(parsed.offset) + ")");
      // The request log's masking, the property filters and the commands'
      // readers walk the request one call per level.
      if (!XmlNestingWithinLimit(request))
        throw EXMLError("The request nests its elements deeper than " + std::to_string(kMaxXmlNesting) + " levels");
      requestRoot = request.document_element();
      if (std::strcmp(requestRoot.name(), "QV7Query") != 0) {
        rootStatus = kStatusParseError;
        t->ErrorText = "Illegal main tag";
      } else {
        for (const char* tag : {"QV7Command2", "QV7Command"}) {
          for (pugi::xml_node c = requestRoot.child(tag); c; c = c.next_sibling(tag)) commands.push_back(c);
          if (!commands.empty()) break;
        }
        if (static_cast<int64_t>(commands.size()) > XmlMaxCommands())
          throw EXMLError("The request holds " + std::to_string(commands.size()) + " commands, more than the " +
                          std::to_string(XmlMaxCommands()) + " one request may hold ([Config] XmlMaxCommands)");
        if (!commands.empty()) {
          RequiredAttr(commands[0], "CMD");
          kind = TKind::List;
        } else {
          single = RequiredChild(requestRoot, "QV7CMD");
          RequiredAttr(single, "CMD");
          kind = TKind::Single;
        }
      }
      if (log) {
        logWanted = log->NeedLog(request);
        log->CollectMaskedValues(request);
      }
      if (kind != TKind::None) BeforeCommands(*t, requestRoot);
    }
  } catch (const std::exception& e) {
    // A stop is no fault of the request.
    rootStatus = dynamic_cast<const EXMLStopped*>(&e) ? kStatusExecError : kStatusParseError;
    t->ErrorText = ToUtf8(e.what());
    if (auto* coded = dynamic_cast<const ProcessErrorException*>(&e)) t->ErrorNumber = coded->ErrorCode;
    logWanted = true;
    kind = TKind::None;
  }
  if (logWanted && log) {
    // The log takes the text over: the document, read from a copy of its
    // own, needs it no more.
    t->LogFileName = log->LogRequest(std::move(requestText));
    w->RequestLogged = true;
  }
  SetAttr(root, "ServerVersion", ProgramVersion());
  SetAttr(root, "XmlVersion", int64_t(kXmlVersion));
  SetAttr(root, "NetName", kestrix::ThisServer());
  SetAttr(root, "Status", rootStatus);

  // ---- the commands
  bool failed = true;
  std::unique_ptr<IXmlProfile>& profile = w->Profile;
  w->Bodies = std::make_unique<TBodyStorage>(kind == TKind::List ? commands.size() : 1);
  TBodyStorage& bodies = *w->Bodies;
  std::vector<pugi::xml_node>& targets = w->Targets;
  if (kind == TKind::List) {
    failed = !RunCommandList(*this, *t, requestRoot, root, commands, bodies, targets, contextValue);
    SwitchTasksUnlessOnlyNew();
    profile = StartXmlProfile();
  } else if (kind == TKind::Single) {
    bool ok = RunOneCommand(*this, *t, single, root, bodies.At(0), contextValue, false);
    if (ok) ok = RunAfterExecution(*this, *t, requestRoot, root);
    SwitchTasksUnlessOnlyNew();
    profile = StartXmlProfile();
    SetAttr(root, "Processed", int64_t(ok ? 1 : 0));
    if (!ok) WriteErrors(root, t->ErrorList);
    targets.push_back(root);
    failed = !ok;
  } else {
    profile = StartXmlProfile();
  }
  logWanted = logWanted || !t->ErrorText.empty();
  w->Failed = failed;
  if (failed) {
    ApplyCodedPrefix(t->ErrorText, t->ErrorNumber);
    FitFailureText(&raw, t->ErrorText, 1);
    SetAttr(root, "ErrorText", t->ErrorText);
    if (t->ErrorNumber != -1) SetAttr(root, "QV7ErrorN", int64_t(t->ErrorNumber));
  }
  w->LogFileName = t->LogFileName;
  // What is left reads and changes nothing but this request's own documents,
  // the request log and the metrics: outside the task when the caller takes it.
  if (after) {
    *after = [w] { WriteAnswer(*w); };
    return;
  }
  WriteAnswer(*w);
  SwitchTasksUnlessOnlyNew();
  profile = StartXmlProfile();
  result.reset();
  request.reset();
  StopXmlProfile(profile, kSlowStepMs, "Destroy Res XML: " + w->LogFileName);
}

std::unique_ptr<TXMLTransaction> TXMLExecutor::CreateTransaction(IInterface* context) {
  return std::make_unique<TXMLTransaction>(this, context);
}

void TXMLExecutor::BeforeParse(IInterface*, TStream&) {}

void TXMLExecutor::BeforeCommands(TXMLTransaction&, pugi::xml_node) {}

void TXMLExecutor::AfterExecution(TXMLTransaction&, pugi::xml_node, pugi::xml_node) {}

void TXMLExecutor::ExecuteCommand(TXMLTransaction& t, const std::string& name, int64_t contextValue,
                                  std::string& body, pugi::xml_node result, pugi::xml_node command) {
  if (name == "GetSystemInfo") {
    GetSystemInfo(command, result);
    return;
  }
  TXMLCommandEntry entry;
  if (!FindXMLCommand(name, entry)) throw XMLException("Unknown command " + Local(ShownName(name)));
  if (!(entry.Flags & kXmlCmdSynchronized)) {
    std::string error;
    entry.Handler(command, result, body, error, contextValue);
    if (!error.empty()) {
      t.ErrorText = ToUtf8(error);
      throw EXMLCommonError(error);
    }
    return;
  }
  // The handler runs where synchronised procedures of the task library run.
  auto stub = std::make_shared<TStub>();
  stub->Command = command;
  stub->Result = result;
  stub->Context = contextValue;
  TXMLCommandHandler handler = entry.Handler;
  RunSynchroProc({}, true, [stub, handler](tDynIntegerArray&) {
    stub->ErrorText.clear();
    stub->ErrorNumber = -1;
    try {
      handler(stub->Command, stub->Result, stub->Body, stub->ErrorText, stub->Context);
      stub->ErrorNumber = NumberOfCodedText(stub->ErrorText);
    } catch (const std::exception& e) {
      stub->ErrorText = e.what();
      if (auto* coded = dynamic_cast<const ProcessErrorException*>(&e)) stub->ErrorNumber = coded->ErrorCode;
    }
  });
  body = stub->Body;
  if (stub->ErrorText.empty()) return;
  const size_t marker = stub->ErrorText.find("):");
  if (stub->ErrorNumber != 0 && stub->ErrorNumber != -1 && marker != std::string::npos)
    RaisePending(stub->ErrorNumber, stub->ErrorText.substr(marker + 2));
  throw EXMLCommonError(stub->ErrorText);
}

bool TakesRawChildren(pugi::xml_node element) { return element && RawChildrenOf(element) != nullptr; }

const char kXmlStoppingText[] = "The program is stopping: this command and those after it were not run";
const char kXmlStoppingReadText[] = "The program is stopping: the request was not read, and none of its commands run";

bool XmlProgramStopping() {
  const TXmlStoppingHook hook = gStopping.load(std::memory_order_relaxed);
  return hook && hook();
}

void SetXmlStoppingHook(TXmlStoppingHook hook) { gStopping.store(hook); }

void SetXmlRequestBounds(int64_t maxNodes, int64_t maxCommands) {
  gMaxRequestNodes.store(std::max<int64_t>(maxNodes, 1));
  gMaxCommands.store(std::max<int64_t>(maxCommands, 1));
}

int64_t XmlMaxRequestNodes() { return gMaxRequestNodes.load(); }

int64_t XmlMaxCommands() { return gMaxCommands.load(); }

void CheckXmlRequestText(std::string_view text) {
  // Counts what the reader makes a node of: elements, attributes, texts.
  struct TCount : IXmlScanVisitor {
    int64_t Nodes = 0, Limit = 0;
    size_t At = 0;
    bool Stopped = false;
    bool Add(size_t at) {
      At = at;
      if (++Nodes % kXmlStopLookNodes == 0 && XmlProgramStopping()) {
        Stopped = true;
        return false;
      }
      return Nodes <= Limit;
    }
    bool Element(std::string_view, int) override { return Add(At); }
    bool Attribute(std::string_view, std::string_view, std::string_view, size_t valueAt) override {
      return Add(valueAt);
    }
    bool Text(std::string_view, size_t at, bool) override { return Add(at); }
  } count;
  count.Limit = XmlMaxRequestNodes();
  std::string error;
  if (ScanXml(text, count, error)) return;
  if (count.Stopped) throw EXMLStopped(kXmlStoppingReadText);
  if (!error.empty()) throw EXMLError(error);
  throw EXMLError("The request holds more than " + std::to_string(count.Limit) +
                  " elements, attributes and texts, the most one request may hold ([Config] XmlMaxRequestNodes)");
}

std::string XmlRefusedRequestAnswer(const std::string& errorText, bool requestAtFault) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("QV7QueryResult");
  SetAttr(root, "ServerVersion", ProgramVersion());
  SetAttr(root, "XmlVersion", int64_t(kXmlVersion));
  SetAttr(root, "NetName", kestrix::ThisServer());
  SetAttr(root, "Status", requestAtFault ? kStatusParseError : kStatusExecError);
  SetAttr(root, "ErrorText", errorText);
  return XmlNodeText(doc);
}

void SetXmlMaxAnswerBytes(int64_t bytes) { gMaxAnswerBytes.store(std::max<int64_t>(bytes, 1)); }

int64_t XmlMaxAnswerBytes() { return gMaxAnswerBytes.load(); }

void CountXmlAnswerBytes(pugi::xml_node element, size_t bytes) {
  TRawChildren* raw = element ? RawChildrenOf(element) : nullptr;
  if (!raw) return;
  raw->Used += static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX / 2));
  if (raw->Used > raw->Limit) RaiseAnswerTooLarge(*raw);
}

void AppendRawChildren(pugi::xml_node element, std::string&& text) {
  TRawChildren* raw = RawChildrenOf(element);
  if (!raw) throw Exception("The element is no part of an answer being written");
  CountXmlAnswerBytes(element, text.size());
  if (raw->Target.empty()) {
    // A name no command writes: a fresh random part.
    raw->Target = "qvraw";
    for (char c : TMakeGUID::NewGUIDString())
      if (std::isxdigit(static_cast<unsigned char>(c))) raw->Target += c;
  }
  pugi::xml_node mark = element.append_child(pugi::node_pi);
  mark.set_name(raw->Target.c_str());
  mark.set_value(std::to_string(raw->Texts.size()).c_str());
  raw->Texts.push_back(std::move(text));
}

bool IsBuiltInXMLCommand(const std::string& name) {
  for (const char* builtIn : {"GetSystemInfo", "GetRefList", "GetRefData", "GetItemBlob", "GetFile", "GetDirectory"})
    if (name == builtIn) return true;
  return false;
}

bool IsKnownXMLCommand(const std::string& name) {
  TXMLCommandEntry entry;
  return IsBuiltInXMLCommand(name) || FindXMLCommand(name, entry);
}

bool TXMLExecutor::IsReadOnlyCommand(const std::string& name) {
  if (IsBuiltInXMLCommand(name)) return true;
  TXMLCommandEntry entry;
  return FindXMLCommand(name, entry) && (entry.Flags & kXmlCmdReadOnly);
}

bool TXMLExecutor::RollbackCommand(TXMLTransaction&, pugi::xml_node command, const std::string&, pugi::xml_node) {
  return IsReadOnlyCommand(command.attribute("CMD").value());
}

void TXMLExecutor::GetSystemInfo(pugi::xml_node, pugi::xml_node result) {
  pugi::xml_node info = result.append_child("SystemInfo");
  SetAttr(info, "SystemTime", static_cast<int64_t>(std::llround(platform::Clock().Now() * 86400000.0)));
  SetAttr(info, "ReqSysVer", "2");
  SetAttr(info, "NetName", kestrix::ThisServer());
  SetAttr(info, "ProcessID", int64_t(platform::ProcessId()));
}

uint8_t TXMLExecutor::GetCallType() { return tCallTypeOwner == this ? tCallType : kXmlCallNone; }

void TXMLExecutor::SetCallType(uint8_t value) {
  tCallTypeOwner = this;
  tCallType = value;
}

void TXMLExecutor::CallQV7XMLRPCStream(IInterface* context, int64_t contextValue, ITransportStream* in,
                                       ITransportStream* out) {
  const uint8_t asked = GetCallType();
  const uint8_t callType = asked != kXmlCallNone ? asked : kXmlCallDll;
  struct TReset {
    TXMLExecutor* Self;
    ~TReset() { Self->SetCallType(kXmlCallNone); }
  } reset{this};
  SetCallType(callType);
  TXMLExecutorPtr self(this);
  TTransportStream input(in), output(out);
  std::function<void()> writeAnswer;
  RunInTrustedTask("tCallBackSupport.CallQV7XMLRPCStream", {}, [&](tDynIntegerArray&) {
    ProcessAs(callType, context, input, output, contextValue, &writeAnswer);
  });
  if (writeAnswer) writeAnswer();
}

int32_t TXMLExecutor::QueryInterface(const QvGuid& iid, void** object) {
  if (!object) return kQvNoInterface;
  *object = nullptr;
  if (!(iid == iQV7XMLRPCServer::IID)) return kQvNoInterface;
  *object = static_cast<iQV7XMLRPCServer*>(this);
  AddRef();
  return kQvOk;
}

// Nothing raised reaches a library: a failed query answers an empty text.
void TXMLExecutor::CallXMLRPCString(IQvUnknown*, const char* request, int32_t length, QvText* answer) {
  std::string text;
  try {
    const uint8_t callType = GetCallType();
    TStringStream input(request && length > 0 ? std::string(request, static_cast<size_t>(length)) : std::string());
    TStringStream output;
    TXMLExecutorPtr self(this);
    RunInTrustedTask("tCallBackSupport.CallQV7XMLRPCString", {},
                     [&](tDynIntegerArray&) { ProcessAs(callType, nullptr, input, output, 0); });
    text = output.DataString();
  } catch (...) {  // a library gets no exception: the answer stays empty
    RethrowIfTaskTerminate();
    text.clear();
  }
  if (!answer) return;
  SetHostTextLength(answer, static_cast<int32_t>(text.size()));
  if (answer->Data && answer->Length == static_cast<int32_t>(text.size()) && !text.empty())
    std::memcpy(answer->Data, text.data(), text.size());
}

void TXMLExecutor::CallXMLRPCStream(IQvUnknown*, IQvUnknown* request, IQvUnknown* answer) {
  iQvTransportStream* in = LibraryStream(request);
  iQvTransportStream* out = LibraryStream(answer);
  try {
    if (in && out) {
      const uint8_t callType = GetCallType();
      TXMLExecutorPtr self(this);
      RunInTrustedTask("tCallBackSupport.CallQV7XMLRPCStream", {}, [&](tDynIntegerArray&) {
        TLibraryStream input(in), output(out);
        ProcessAs(callType, nullptr, input, output, 0);
      });
    }
  } catch (...) {  // a library gets no exception: nothing is written
    RethrowIfTaskTerminate();
  }
  if (in) in->Release();
  if (out) out->Release();
}

// ---- the process's executor class --------------------------------------------------------------

void SetXMLExecutorClass(TClass cls) { gExecutorClass.store(cls); }

TClass XMLExecutorClass() { return gExecutorClass.load(); }

TXMLExecutorPtr CreateXMLExecutor() {
  TClass cls = gExecutorClass.load();
  if (!cls) throw Exception("No XML executor class is registered");
  QV_ASSERT(cls != TXMLExecutor::ClassInfo() && cls->InheritsFrom(TXMLExecutor::ClassInfo()), "STANDART/XMLCommn",
            "Don't create tXMLExecutor itself");
  TObject* made = cls->Create();
  auto* executor = dynamic_cast<TXMLExecutor*>(made);
  if (!executor) {
    delete made;
    throw Exception(std::string("Class ") + cls->ClassName() + " is no XML executor");
  }
  return TXMLExecutorPtr(executor);
}

iQV7XMLRPCServer* LibraryXMLExecutor() {
  if (!gExecutorClass.load()) return nullptr;
  platform::TLockGuard l(gLibraryLock);
  if (!gLibraryExecutor) gLibraryExecutor = CreateXMLExecutor();
  return gLibraryExecutor.Get();
}

// ---- the module ---------------------------------------------------------------------------------

std::string InitXMLApiModule(TXMLApiEnv env) {
  {
    platform::TLockGuard l(gModuleLock);
    gCashServer = std::move(env.CashServer);
  }
  SetXmlMaxAnswerBytes(env.MaxAnswerBytes);
  SetXmlRequestBounds(env.MaxRequestNodes, env.MaxCommands);
  SetXmlStoppingHook(env.Stopping);
  // Long conversions of reference data into XML let the other tasks run.
  SetXmlProgressProc([](int) { SwitchTasksIfDue(); });
  if (gRunningVar.load() < 0) gRunningVar.store(CreateThreadVar(sizeof(TXMLExecutor*)));
  return "net-to-XML conversions yield to other tasks, running executor task-local, answers of at most " +
         std::to_string(XmlMaxAnswerBytes()) + " bytes, requests of at most " + std::to_string(XmlMaxRequestNodes()) +
         " nodes and " + std::to_string(XmlMaxCommands()) + " commands";
}

void DoneXMLApiModule() {
  SetXmlProgressProc(nullptr);
  SetXmlStoppingHook(nullptr);
  TXMLExecutorPtr executor;
  {
    platform::TLockGuard l(gLibraryLock);
    executor = std::move(gLibraryExecutor);
  }
  platform::TLockGuard l(gModuleLock);
  gCashServer = nullptr;
}

std::string XmlApiCashServer() {
  std::function<std::string()> server;
  {
    platform::TLockGuard l(gModuleLock);
    server = gCashServer;
  }
  return server ? server() : std::string();
}

}  // namespace qv
