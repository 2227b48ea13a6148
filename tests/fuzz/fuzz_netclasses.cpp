// libFuzzer target of the objects a remote call's arguments create: every
// class the program registers that a net stream may create (order model,
// catalogue items, reference data, layouts) is picked by the input and read
// through the kernel's own persistence procedure. Any input must end in a
// whole object or a refusal, never a crash, a leak, a double free or a hang;
// an object read whole is written again and freed as a served call frees it.
//
// Three forms of input, by the first byte:
//   - raw: the class's name, then the input as the rest of the structure and
//     the values (the next byte says where the values begin);
//   - spliced: a stream the reader accepts, with bytes of the input written
//     over it (pairs of offset and byte): a new object of the class, or one
//     of the demo order's streams (an order's content with its sessions,
//     dishes, receipts and bindings, and its visit), which the fuzzer could
//     hardly build on its own;
//   - renamed: such a stream with one of the class names it carries (the
//     root's, an item's "ObjClass") replaced by another registered class's,
//     the lengths around it kept right, then spliced: a stream that asks
//     for an object of one class where another belongs.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_netclasses && build-fuzz/tests/fuzz/fuzz_netclasses -max_total_time=600
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/init/baseinit.h"
#include "base/netstream/comprw.h"
#include "base/object/classes.h"
#include "catalogue/qv7load.h"
#include "orders/modelinit.h"
#include "printdoc/layout/pdlayout.h"
#include "refs/init/refsinit.h"
#include "shell/checkns.h"
#include "shell/kernelbind.h"

namespace {

struct TCreatable {
  qv::TClass Cls;
  std::string Stream;          // a new object of the class as the net stream writes it
  std::vector<size_t> Names;   // where Stream holds class names (ClassNameOffsets)
};

std::vector<size_t> ClassNameOffsets(const std::string& s);

// The class a stream names first (its structure begins with the name).
qv::TClass StreamClass(const std::string& stream) {
  if (stream.size() < 5) return nullptr;
  const size_t n = uint8_t(stream[4]);
  return stream.size() < 5 + n ? nullptr : qv::GetClass(stream.substr(5, n));
}

const std::vector<TCreatable>& Creatable() {
  static const std::vector<TCreatable> classes = [] {
    qv::InitBase("fuzz_netclasses");
    qv::InitRefs();
    qv::InitCatalogueModule();
    qv::InitOrderModelRefs();
    qv::InitKernelBinding();
    qv::printdoc::InitLayoutModule();
    qv::InitCheckScriptModule();
    std::vector<TCreatable> out;
    for (qv::TClass cls : qv::RegisteredClasses()) {
      if (!qv::NetReaderMayCreate(cls)) continue;
      TCreatable c{cls, {}, {}};
      try {
        std::unique_ptr<qv::TObject> obj(cls->InheritsFrom(qv::TIdentItem::ClassInfo()) ? cls->Create(1)
                                                                                       : cls->Create());
        std::string name;
        if (!qv::NetWritePersistent(obj.get(), name, c.Stream)) c.Stream.clear();
      } catch (const std::exception&) {
        c.Stream.clear();
      }
      out.push_back(std::move(c));
    }
    for (const char* name : {"content.net", "visit.net"}) {
      std::ifstream in(std::string(QV_SOURCE_DIR) + "/examples/demo-order/" + name, std::ios::binary);
      std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (qv::TClass cls = StreamClass(stream)) out.push_back({cls, std::move(stream), {}});
    }
    for (TCreatable& c : out) c.Names = ClassNameOffsets(c.Stream);
    return out;
  }();
  return classes;
}

void PutInt32(std::string& out, int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// The class's name, then the input, as a one-stream form: its first byte
// says how much of the rest is structure.
std::string RawStream(const TCreatable& c, const uint8_t* data, size_t size) {
  const std::string name = c.Cls->ClassName();
  size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  if (size) ++data, --size;
  cut = std::min(cut, size);
  std::string structure(1, char(name.size()));
  structure += name;
  structure.append(reinterpret_cast<const char*>(data), cut);
  std::string out;
  PutInt32(out, int32_t(structure.size()));
  out += structure;
  out.append(reinterpret_cast<const char*>(data + cut), size - cut);
  return out;
}

// Where the stream holds a class name as a short string: the offset of its
// length byte.
std::vector<size_t> ClassNameOffsets(const std::string& s) {
  std::vector<size_t> at;
  for (size_t i = 4; i + 1 < s.size(); ++i) {
    const size_t n = uint8_t(s[i]);
    if (n < 2 || s[i + 1] != 'T' && s[i + 1] != 't' || i + 1 + n > s.size()) continue;
    if (qv::GetClass(std::string_view(s).substr(i + 1, n))) at.push_back(i);
  }
  return at;
}

// The stream with the class name at offset (its length byte) replaced; the
// one-stream form's structure length follows when the name lies in it.
std::string Renamed(std::string s, size_t at, const std::string& name) {
  const size_t old = uint8_t(s[at]);
  s.replace(at, 1 + old, std::string(1, char(name.size())) + name);
  int32_t structure;
  std::memcpy(&structure, s.data(), 4);
  if (at < 4 + size_t(structure)) {
    structure += int32_t(name.size()) - int32_t(old);
    std::memcpy(s.data(), &structure, 4);
  }
  return s;
}

// The template with the input's (offset, byte) pairs written over it.
std::string SplicedStream(std::string out, const uint8_t* data, size_t size) {
  if (out.empty()) return out;
  for (size_t i = 0; i + 2 < size; i += 3) {
    size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8) % (out.size() + 1);
    if (at == out.size()) out.push_back(char(data[i + 2]));
    else out[at] = char(data[i + 2]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<TCreatable>& classes = Creatable();
  if (size < 3 || classes.empty()) return 0;
  const int form = data[0] % 3;  // 0 raw, 1 spliced, 2 renamed
  // The demo order's streams come last; the other forms pick them often.
  const size_t pick = size_t(data[1]) | size_t(data[2]) << 8;
  const TCreatable& c =
      form != 0 && data[0] & 8 ? classes[classes.size() - 1 - pick % 2] : classes[pick % classes.size()];
  data += 3;
  size -= 3;
  std::string stream;
  if (form == 0) {
    stream = RawStream(c, data, size);
  } else {
    std::string base = c.Stream;
    if (form == 2 && size >= 4 && !base.empty()) {
      const std::vector<size_t>& names = c.Names;
      if (!names.empty()) {
        const size_t which = (size_t(data[0]) | size_t(data[1]) << 8) % names.size();
        const size_t other = (size_t(data[2]) | size_t(data[3]) << 8) % classes.size();
        base = Renamed(std::move(base), names[which], classes[other].Cls->ClassName());
      }
      data += 4;
      size -= 4;
    }
    stream = SplicedStream(std::move(base), data, size);
  }
  // The kernel's own procedure: a refusal answers nil, never an exception.
  qv::TObject* obj = qv::NetReadPersistent(c.Cls->ClassName(), stream);
  if (!obj) return 0;
  std::string name, again;
  qv::NetWritePersistent(obj, name, again);
  delete obj;
  return 0;
}
