// libFuzzer target of the XML writer: whatever the net stream and the texts
// of an object hold, every document written must pass a strict XML parser
// (libxml2); a document it refuses aborts the run with the parser's complaint.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_xmlwriter && build-fuzz/tests/fuzz/fuzz_xmlwriter -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "base/netstream/comprw.h"
#include "base/comprw_fixtures.h"
#include "base/netstream/comprw_xml.h"
#include "base/xml_strict.h"

namespace {

void Setup() {
  static bool done = [] {
    qv::nettest::RegisterTestClasses();
    qv::InitComprw();
    return true;
  }();
  (void)done;
}

void CheckStrict(const pugi::xml_document& doc) {
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw);
  std::string error = qv::xmltest::StrictXmlError(os.str());
  if (error.empty()) return;
  std::fprintf(stderr, "not well-formed: %s\n%s\n", error.c_str(), os.str().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  try {
    if (flags & 128) {
      // A self-describing stream as it stands.
      qv::TMemoryStream ms;
      if (!bytes.empty()) ms.WriteBuffer(bytes.data(), int32_t(bytes.size()));
      ms.SetPosition(0);
      qv::NetStreamToXml(ms, e, 1 + flags % 2, flags & 2, flags & 4, flags & 8);
    } else {
      // Texts of an object through the writer: an 8-bit text, a wide text
      // and a nested object's name, cut from the input.
      qv::nettest::TAllKinds a;
      size_t third = bytes.size() / 3;
      a.Text = bytes.substr(0, third);
      std::string w = bytes.substr(third, third & ~size_t(1));
      for (size_t i = 0; i + 1 < w.size(); i += 2) a.Wide += char16_t(uint8_t(w[i]) | uint8_t(w[i + 1]) << 8);
      a.GetFont()->Name = bytes.substr(third + w.size());
      qv::TXMLWriter writer("Text,Wide,Font.Name,Colors,Flag");
      writer.IgnoreEnums = flags & 1;
      writer.WriteObject(&a);
      writer.WriteToXml(e, 2);
    }
  } catch (const std::exception&) {
    // A stream the reader refuses; what was converted so far must still be XML.
  }
  CheckStrict(doc);
  return 0;
}
