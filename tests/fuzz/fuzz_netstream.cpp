// libFuzzer target of the net stream reader and the XML conversion: any
// input must end in a clean exception or a read, never a crash, a leak, a
// hang or an unbounded allocation.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_netstream && build-fuzz/tests/fuzz/fuzz_netstream -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "base/netstream/comprw.h"
#include "base/comprw_fixtures.h"
#include "base/netstream/comprw_xml.h"

namespace {

void Setup() {
  static bool done = [] {
    qv::nettest::RegisterTestClasses();
    qv::InitComprw();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {  // one-stream form, object created from the stream
        std::unique_ptr<qv::TPersistent> obj(qv::NetStringToObject(nullptr, bytes));
        break;
      }
      case 1: {  // one-stream form into an existing object
        qv::nettest::TAllKinds a;
        qv::NetStringToObject(&a, bytes);
        break;
      }
      case 2: {  // two-stream form: the first byte splits the input
        size_t cut = bytes.empty() ? 0 : uint8_t(bytes[0]) % bytes.size();
        qv::TMemoryStream s, v;
        if (cut > 1) s.WriteBuffer(bytes.data() + 1, int32_t(cut - 1));
        if (bytes.size() > cut) v.WriteBuffer(bytes.data() + cut, int32_t(bytes.size() - cut));
        s.SetPosition(0);
        v.SetPosition(0);
        std::unique_ptr<qv::TPersistent> obj(qv::ReadObjectFromStreams(nullptr, &s, v));
        break;
      }
      case 3: {  // self-describing form to XML
        qv::TMemoryStream ms;
        if (!bytes.empty()) ms.WriteBuffer(bytes.data(), int32_t(bytes.size()));
        ms.SetPosition(0);
        pugi::xml_document doc;
        qv::NetStreamToXml(ms, doc.append_child("E"), 1 + data[0] / 4 % 2, data[0] & 16, data[0] & 32, data[0] & 64);
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
