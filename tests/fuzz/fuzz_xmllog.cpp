// libFuzzer target of the XML request log's reading of a request: any
// request text that parses goes through the logger's choice (NeedLog) and
// its look at the secrets to mask (CollectMaskedValues), then is logged
// (LogRequest finds the secrets in the text as the executor reads it). Whatever the request, the collection ends (a request nested
// deeper than the XML limit is refused, never walked), and no value of a
// registered secret attribute reaches the log file.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_xmllog && build-fuzz/tests/fuzz/fuzz_xmllog -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/object/textutils.h"
#include "base/text/xmldepth.h"
#include "fuzz/fuzzfile.h"
#include "remote/xmlapi/xmllog.h"
#include "remote/xmlapi/xmlnodes.h"

namespace {

const qv::TXmlLogParams& Params() {
  static const qv::TXmlLogParams params = [] {
    qv::RegisterXmlLogMaskPair("Login", "Password");
    qv::RegisterXmlLogMaskPair("QV7Command", "Key");
    qv::TXmlLogParams p;
    // The scratch file's folder; only the newest request stays.
    const std::string& scratch = qv::fuzz::ScratchPath("xmllog", "");
    p.LogDir = scratch.substr(0, scratch.rfind('/'));
    p.MaxLogFiles = 1;
    p.LogFilePref = "fz";
    return p;
  }();
  return params;
}

// The values of the registered secrets, every element of the name.
std::vector<std::string> Secrets(const pugi::xml_document& doc) {
  struct TWalker : pugi::xml_tree_walker {
    std::vector<std::string> Found;
    bool for_each(pugi::xml_node& n) override {
      const std::string name = n.name();
      const char* attr = name == "Login" ? "Password" : name == "QV7Command" ? "Key" : nullptr;
      if (attr && *n.attribute(attr).value()) Found.emplace_back(n.attribute(attr).value());
      return true;
    }
  } walker;
  const_cast<pugi::xml_document&>(doc).traverse(walker);
  return walker.Found;
}

[[noreturn]] void Fail(const char* why, const std::string& what) {
  std::fprintf(stderr, "%s\n%s\n", why, what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return 0;
  qv::TXmlLogger logger(Params());
  logger.NeedLog(doc);
  try {
    logger.CollectMaskedValues(doc);
  } catch (const qv::EXMLError&) {
    if (qv::XmlNestingWithinLimit(doc)) Fail("a request within the limit refused", text);
    return 0;
  }
  if (!qv::XmlNestingWithinLimit(doc)) Fail("a request beyond the limit walked", text);
  const std::string file = logger.LogRequest(text);
  qv::TXmlLogThread::Instance().Flush();
  const std::string logged = qv::UpperCase(qv::fuzz::ReadWholeFile(file));
  // A request with a NUL byte is logged as one comment of the log's own
  // giving its length (whose words may spell a short secret), nothing of
  // the request.
  if (text.find('\0') != std::string::npos) {
    if (logged.rfind("<!--", 0) != 0 || logged.find("-->") != logged.size() - 3 ||
        logged.find_first_of("0123456789") == std::string::npos || logged.find('<', 1) != std::string::npos)
      Fail("a request with a NUL byte logged as more than a comment", logged);
    return 0;
  }
  for (const std::string& secret : Secrets(doc)) {
    // A secret of only X characters reads the same masked.
    if (secret.find_first_not_of("xX") == std::string::npos) continue;
    if (logged.find(qv::UpperCase(secret)) != std::string::npos) Fail("a secret reached the log", secret);
  }
  return 0;
}
