// Opens damaged database files and reads everything they claim to hold.
// First input byte: bit 0 picks the keyed codec (checksum paths) over the
// identity codec (damaged structure reaches the engine); bit 1 takes the rest
// of the input as the whole file, otherwise as patches of four bytes (a
// 24-bit offset and a byte) to a valid file with two tables, some records,
// a blob and a snapshot.
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/udb/udblow.h"
#include "fuzz/fuzzfile.h"

namespace {

const std::string& FuzzPath() { return qv::fuzz::ScratchPath("fuzz_udb", ".udb"); }
void WriteFile(const std::string& bytes) { qv::fuzz::WriteWholeFile(FuzzPath(), bytes); }
std::string ReadFile() { return qv::fuzz::ReadWholeFile(FuzzPath()); }

const std::string& Template(bool keyed) {
  static std::string files[2];
  std::string& t = files[keyed];
  if (!t.empty()) return t;
  qv::TODatabase db;
  if (keyed) db.SetPassword("fuzz");
  else db.ReplaceCodec(std::make_unique<qv::TUdbPlainCodec>());
  db.SetFileName(FuzzPath());
  db.AddTable("A", 1, 512);
  db.AddField(0, "ID", qv::FTLONGINT, 0);
  db.AddField(0, "S", qv::FTSTRING, 8);
  db.AddField(0, "B", qv::FTBLOB, 0);
  db.AddTable("B", 0, 512);
  db.AddField(1, "D", qv::FTDOUBLE, 0);
  db.Create();
  db.Open();
  qv::TOTable& a = *db.Table(0);
  for (int32_t i = 0; i < 400; ++i) {
    int32_t id = (i * 37) % 101, pos, done;
    a.Insert();
    a.SetField(0, &id);
    if (i % 50 == 0) {
      a.SetBlobSize(2, 700);
      char blob[700] = {1, 2, 3};
      a.WritePart(2, 0, blob, sizeof blob, &done);
    }
    a.Post(&pos);
  }
  db.Close();
  t = ReadFile();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool keyed = data[0] & 1;
  std::string bytes;
  if (data[0] & 2) {
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    bytes = Template(keyed);
    for (size_t i = 1; i + 4 <= size; i += 4) {
      size_t at = (size_t(data[i]) | (size_t(data[i + 1]) << 8) | (size_t(data[i + 2]) << 16)) % (bytes.size() + 64);
      if (at >= bytes.size()) bytes.resize(at);  // a file cut short
      else bytes[at] = static_cast<char>(data[i + 3]);
    }
  }
  WriteFile(bytes);
  qv::TODatabase db;
  if (keyed) {
    db.SetPassword("fuzz");
  } else {
    db.ReplaceCodec(std::make_unique<qv::TUdbPlainCodec>());
  }
  db.SetFileName(FuzzPath());
  db.SetOpenMode(qv::udbModeExclusive);
  if (db.Open() != 0) return 0;
  for (int t = 0; t < db.TableCount(); ++t) {
    qv::TOTable& tab = *db.Table(t);
    int32_t count = 0;
    if (tab.RecordCount(&count) != 0) continue;
    if (count > 200) count = 200;
    for (int32_t r = 0; r < count; ++r) {
      for (int f = 0; f < tab.FieldCount(); ++f) {
        std::string text;
        int32_t v;
        tab.FieldAsText(r, f, 255, &text);
        tab.FieldAsInteger(r, f, &v);
        if (tab.Field(f).type == qv::FTBLOB || tab.Field(f).type == qv::FTBINARY) {
          uint8_t buf[256];
          int32_t done;
          tab.ReadPart(r, f, 0, buf, sizeof buf, &done);
        }
      }
    }
    if (tab.KeyCount() > 0 && tab.StartKey() == 0) {
      int32_t pos;
      bool found;
      tab.FindKey(&pos, &found);
    }
  }
  db.Close();
  return 0;
}
