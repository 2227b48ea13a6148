#pragma once
// A command table of recording commands for the executor's tests: "Do"
// (writing), "DoRO" (read-only) and "DoSync" (synchronised) all run one
// handler whose command attributes say what it does: "id" is recorded, "set"
// is written on the result, "child" adds an element, "status" sets the
// result's Status, "body" and "error" are handed back, "code" (with "msg")
// raises that coded error, "xmlerror" fails as a request lacking an attribute.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/streams.h"
#include "platform/clock.h"
#include "remote/xmlapi/xmlexec.h"

namespace qv::xmltest {

class TTestExecutor : public TXMLExecutor {
  QV_CLASS_INLINE(TTestExecutor, TXMLExecutor)
 public:
  TTestExecutor() = default;
  // AfterExecution raises this text when it is not empty.
  std::string FailAfter;
  // The commands undone, in the order undone.
  std::vector<std::string> Undone;
  void AfterExecution(TXMLTransaction& t, pugi::xml_node request, pugi::xml_node result) override {
    if (!FailAfter.empty()) throw Exception(FailAfter);
    TXMLExecutor::AfterExecution(t, request, result);
  }
  bool RollbackCommand(TXMLTransaction& t, pugi::xml_node command, const std::string& body,
                       pugi::xml_node result) override {
    Undone.push_back(command.attribute("id").value());
    return TXMLExecutor::RollbackCommand(t, command, body, result);
  }
};

// The ids of the commands run, and the context values they got.
inline std::vector<std::string> gRan;
inline std::vector<int64_t> gContexts;

inline void RecordingCommand(pugi::xml_node cmd, pugi::xml_node result, std::string& body, std::string& error,
                             int64_t context) {
  gRan.push_back(cmd.attribute("id").value());
  gContexts.push_back(context);
  if (pugi::xml_attribute a = cmd.attribute("set")) SetAttr(result, "set", std::string_view(a.value()));
  if (pugi::xml_attribute a = cmd.attribute("child")) result.append_child(a.value());
  if (pugi::xml_attribute a = cmd.attribute("status")) SetAttr(result, "Status", std::string_view(a.value()));
  body = cmd.attribute("body").value();
  error = cmd.attribute("error").value();
  if (pugi::xml_attribute a = cmd.attribute("code")) {
    tErrorDescriptor d{.Code = a.as_int(), .SkipOSError = true, .Text = "%s"};
    RaiseCodedError(d, {std::string(cmd.attribute("msg").value())});
  }
  if (cmd.attribute("xmlerror")) RequiredAttr(cmd, "missing");
}

// The recording commands in place of the process's table while it lives.
class TRecordingTable {
 public:
  TRecordingTable() {
    gRan.clear();
    gContexts.clear();
    FSaved = ReplaceXMLCommandTable({});
    RegisterXMLCommand("Do", &RecordingCommand);
    RegisterXMLCommand("DoRO", &RecordingCommand, kXmlCmdReadOnly);
    RegisterXMLCommand("DoSync", &RecordingCommand, kXmlCmdSynchronized);
  }
  ~TRecordingTable() { ReplaceXMLCommandTable(std::move(FSaved)); }
  TRecordingTable(const TRecordingTable&) = delete;
  TRecordingTable& operator=(const TRecordingTable&) = delete;

 private:
  std::vector<TXMLCommandEntry> FSaved;
};

// The answer's text to a request.
inline std::string RunRequest(TXMLExecutor& executor, const std::string& request, int64_t context = 0) {
  TStringStream in(request), out;
  executor.Process(nullptr, in, out, context);
  return out.DataString();
}

class XmlApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    FTable = std::make_unique<TRecordingTable>();
    Executor = TIntfPtr<TTestExecutor>(new TTestExecutor);
  }
  void TearDown() override {
    FTable.reset();
    ResetErrorsForTest();
  }
  std::string RunText(const std::string& request, int64_t context = 0) {
    return RunRequest(*Executor, request, context);
  }
  // The answer, read back.
  pugi::xml_document& Run(const std::string& request, int64_t context = 0) {
    Text = RunText(request, context);
    Answer.reset();
    EXPECT_TRUE(Answer.load_string(Text.c_str())) << Text;
    return Answer;
  }
  pugi::xml_node Root() { return Answer.child("QV7QueryResult"); }
  // The attribute names of a node in order, "," separated.
  static std::string AttrNames(pugi::xml_node n) {
    std::string names;
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      names += (names.empty() ? "" : ",") + std::string(a.name());
    return names;
  }
  static int Count(pugi::xml_node n, const char* name) {
    int c = 0;
    for (pugi::xml_node x = n.child(name); x; x = x.next_sibling(name)) ++c;
    return c;
  }

  TIntfPtr<TTestExecutor> Executor;
  std::string Text;
  pugi::xml_document Answer;
  // 2025-12-09 12:00:00 local.
  platform::TScopedManualClock Clock{1000000, 46000.5};

 private:
  std::unique_ptr<TRecordingTable> FTable;
};

}  // namespace qv::xmltest
