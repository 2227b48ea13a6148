#pragma once
// Helpers shared by the database file tests: temporary files, raw file
// access and small table definitions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/udb/udbcodec.h"
#include "db/udb/udblow.h"

namespace qv::udbtest {

// The process's own directory of test files: emptied when first used (a
// directory left by an earlier process with the same pid would hand this one
// its stale files) and removed when the process ends.
inline std::string TempPath(const std::string& name) {
  struct TDir {
    std::filesystem::path Path = std::filesystem::temp_directory_path() / ("udbtest_" + std::to_string(::getpid()));
    TDir() {
      std::filesystem::remove_all(Path);
      std::filesystem::create_directories(Path);
    }
    ~TDir() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  };
  static TDir dir;
  static int counter = 0;
  return (dir.Path / (std::to_string(++counter) + "_" + name)).string();
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline void Patch(const std::string& path, int64_t pos, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(pos);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  return int32_t(uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                 (uint32_t(b[at + 3]) << 24));
}

// A closed database using the identity codec (or the keyed one with a
// password), with mode Exclusive unless told otherwise.
inline std::unique_ptr<TODatabase> NewDb(const std::string& path, const std::string& password = "",
                                         int mode = udbModeShare) {
  auto db = std::make_unique<TODatabase>();
  if (password.empty()) {
    db->ReplaceCodec(std::make_unique<TUdbPlainCodec>());
  } else {
    db->ReplaceCodec(std::make_unique<TUdbKeyedCodec>());
    db->SetPassword(password);
  }
  db->SetFileName(path);
  db->SetOpenMode(mode);
  return db;
}

// Table "ITEMS" keyed on a 32-bit ID, with a 20-character NAME and a blob.
inline void DefineItems(TODatabase& db, int pageSize = 4096) {
  ASSERT_EQ(db.AddTable("ITEMS", 1, pageSize), 0);
  ASSERT_EQ(db.AddField(0, "ID", FTLONGINT, 0), 0);
  ASSERT_EQ(db.AddField(0, "NAME", FTSTRING, 20), 0);
  ASSERT_EQ(db.AddField(0, "DATA", FTBLOB, 0), 0);
}

inline TUdbResult InsertId(TOTable& t, int32_t id, const std::string& name = "") {
  if (TUdbResult rc = t.Insert()) return rc;
  t.SetField(0, &id);
  uint8_t s[257] = {};
  s[0] = uint8_t(name.size());
  std::memcpy(s + 1, name.data(), name.size());
  t.SetField(1, s);
  int32_t pos;
  return t.Post(&pos);
}

inline std::vector<int32_t> Ids(TOTable& t) {
  std::vector<int32_t> out;
  int32_t n = 0;
  if (t.RecordCount(&n)) return out;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = 0;
    t.FieldAsInteger(i, 0, &v);
    out.push_back(v);
  }
  return out;
}

}  // namespace qv::udbtest
