// Opens damaged blob files and reads, writes and deletes every blob they
// claim to hold. First input byte: bit 0 takes the rest of the input as the
// whole file, otherwise as patches of three bytes (a 16-bit offset and a
// byte) to a valid file with blobs at block boundaries and a pending blob.
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/udb/blobfile.h"
#include "fuzz/fuzzfile.h"

namespace {

const std::string& FuzzPath() { return qv::fuzz::ScratchPath("fuzz_udbblob", ".bls"); }
void WriteFile(const std::string& bytes) { qv::fuzz::WriteWholeFile(FuzzPath(), bytes); }
std::string ReadFile() { return qv::fuzz::ReadWholeFile(FuzzPath()); }

const std::string& Template() {
  static std::string t;
  if (!t.empty()) return t;
  std::remove(FuzzPath().c_str());
  {
    qv::TBlobFile f;
    f.Create(FuzzPath(), 32, 4);
    for (int32_t size : {0, 23, 24, 25, 100}) {
      const int32_t n = f.CreateBlob(false);
      std::string data(size_t(size), char('a' + size % 26));
      f.Write(n, data.data(), size);
      f.CloseBlob(n);
    }
    const int32_t pending = f.CreateBlob(true);
    f.Write(pending, "pending", 7);
  }
  t = ReadFile();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string file;
  if (data[0] & 1) {
    file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    file = Template();
    for (size_t i = 1; i + 3 <= size; i += 3) {
      const size_t at = (size_t(data[i]) | (size_t(data[i + 1]) << 8)) % (file.size() + 16);
      if (at < file.size()) file[at] = char(data[i + 2]);
      else file.resize(at);  // cut the file
    }
  }
  WriteFile(file);
  qv::TBlobFile f;
  try {
    f.Open(FuzzPath());
  } catch (const qv::EBlobException&) {
    return 0;
  }
  std::string buf;
  const int32_t count = f.BlockCount();
  for (int32_t n = 1; n <= count && n <= 4096; ++n) {
    try {
      const int32_t len = f.OpenBlob(n);
      buf.resize(size_t(len) + 1);
      f.Read(n, buf.data(), len);
      f.Seek(n, len);
      f.Write(n, "tail", 4);
      f.Truncate(n);
      f.CloseBlob(n);
      if (n % 2) f.Delete(n);
    } catch (const qv::EBlobException&) {
      if (f.IsBlobOpen(n)) f.CloseBlob(n);
    }
  }
  try {
    const int32_t n = f.CreateBlob(true);
    f.Write(n, "new", 3);
    f.CloseBlob(n);
  } catch (const qv::EBlobException&) {
  }
  return 0;
}
