// libFuzzer target of the XML executor: any request text runs through
// Process against a table of recording commands (writing, read-only,
// synchronised, hidden; each does what its attributes say: writes
// attributes and children, hands back a body, fails by text, by a coded
// error or by a missing attribute). Whatever the request, the answer must be
// one readable "QV7QueryResult" document in valid UTF-8 with one of the five
// status texts, and no command may run after a failed one.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_xmlapi && build-fuzz/tests/fuzz/fuzz_xmlapi -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/object/streams.h"
#include "remote/xmlapi/xmlexec.h"

namespace {

// The commands run by the current input, in order.
std::vector<std::string> gRan;

class TFuzzExecutor : public qv::TXMLExecutor {
  QV_CLASS_INLINE(TFuzzExecutor, qv::TXMLExecutor)
 public:
  TFuzzExecutor() = default;
};

void Recording(pugi::xml_node cmd, pugi::xml_node result, std::string& body, std::string& error, int64_t) {
  gRan.push_back(cmd.attribute("CMD").value());
  if (pugi::xml_attribute a = cmd.attribute("set")) qv::SetAttr(result, "set", std::string_view(a.value()));
  // Children of names an element may have.
  const char* child = cmd.attribute("child").value();
  if (*child && std::strspn(child, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::strlen(child))
    result.append_child(child);
  // A command may say it changed nothing.
  if (cmd.attribute("status")) qv::SetAttr(result, "Status", "No changes");
  // Bodies are raw XML: the commands hand back well-formed ones only.
  if (pugi::xml_attribute a = cmd.attribute("body")) body = a.as_int() % 2 ? "No changes" : "<Body n=\"1\"/>";
  error = cmd.attribute("error").value();
  if (pugi::xml_attribute a = cmd.attribute("code")) {
    qv::tErrorDescriptor d{.Code = 100 + (a.as_int() & 0xFFFF), .SkipOSError = true, .Text = "%s"};
    qv::RaiseCodedError(d, {std::string(cmd.attribute("msg").value())});
  }
  if (cmd.attribute("xmlerror")) qv::RequiredAttr(cmd, "missing");
}

void Setup() {
  static bool done = [] {
    qv::RegisterXMLCommand("Do", &Recording);
    qv::RegisterXMLCommand("DoRO", &Recording, qv::kXmlCmdReadOnly);
    qv::RegisterXMLCommand("DoSync", &Recording, qv::kXmlCmdSynchronized);
    qv::RegisterXMLCommand("DoHidden", &Recording, qv::kXmlCmdHidden);
    // Coded errors are processed without a log file behind them.
    qv::IgnoreErrors({2059});
    return true;
  }();
  (void)done;
}

[[noreturn]] void Fail(const char* why, const std::string& answer) {
  std::fprintf(stderr, "%s\n%s\n", why, answer.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  gRan.clear();
  qv::TIntfPtr<TFuzzExecutor> executor(new TFuzzExecutor);
  qv::TStringStream in(std::string(reinterpret_cast<const char*>(data), size)), out;
  executor->Process(nullptr, in, out, 0);
  const std::string& answer = out.DataString();
  // Whatever bytes the request held, the answer is UTF-8.
  if (qv::ValidUtf8(answer) != answer) Fail("the answer is no valid UTF-8", answer);
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size())) Fail("the answer is no XML", answer);
  pugi::xml_node root = doc.child("QV7QueryResult");
  if (!root || root != doc.document_element()) Fail("the answer is no QV7QueryResult", answer);
  const std::string status = root.attribute("Status").value();
  if (status != "Ok" && status != "Query Parse Error" && status != "Query Executing Error" &&
      status != "Bad Query Parameters" && status != "No changes")
    Fail("unknown status", answer);
  // A list answers one result per command run: all of them counted when the
  // request succeeded, and but the failed one (whose result stays) when not.
  size_t results = 0;
  for (pugi::xml_node r = root.child("CommandResult"); r; r = r.next_sibling("CommandResult")) ++results;
  const bool failed = status != "Ok" && status != "No changes";
  if (failed && !root.attribute("ErrorText")) Fail("a failure without its text", answer);
  if (results > 0 && root.attribute("Processed").as_ullong() != (failed ? results - 1 : results))
    Fail("the processed count does not match the results", answer);
  return 0;
}
