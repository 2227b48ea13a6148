#pragma once
// The cash server's side of work-module updates for the shell's tests: a
// test peer that serves a description list and packed module files, the
// station's configuration that reaches it, and a record of the coded errors
// the program reports.
#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "kernel/kestrix.h"
#include "shell/modupdater.h"
#include "shell/peer_process.h"
#include "shell/shell_test_util.h"
#include "shell/wmodules.h"

namespace qv::test {

inline const std::string kWorkModKey = "workmod-installation-key-0123456";

// The codes of every coded error processed while it lives.
class TSeenErrorCodes {
 public:
  TSeenErrorCodes() {
    Codes().clear();
    SetErrorObserver(&Observe);
  }
  ~TSeenErrorCodes() { SetErrorObserver(nullptr); }
  bool Has(int code) {
    std::lock_guard<std::mutex> l(Lock());
    return std::find(Codes().begin(), Codes().end(), code) != Codes().end();
  }

 private:
  static void Observe(tNewErrorInfo& rec, bool&, void*, TOpenArray) {
    std::lock_guard<std::mutex> l(Lock());
    Codes().push_back(rec.Code);
  }
  static std::vector<int>& Codes() {
    static std::vector<int> c;
    return c;
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
};

inline std::string LzmaPack(const std::string& data) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 20;
  EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
  strm.avail_in = data.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// A 7-Zip archive of (name, content) entries.
inline std::string Make7z(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  for (auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One module the server offers.
struct TModuleSpec {
  std::string FileName;
  int32_t Ident = 1;
  std::string Content{};
  int32_t AClass = 0;
  std::string SubDir{};
  int32_t Version = 1;
  bool BadChecksum = false;
};

class TWorkModServer {
 public:
  // Writes the description list, the packed files and the station's
  // configuration (one line per configured ident) into dir, and starts the peer.
  TWorkModServer(const TTempDir& dir, const std::vector<TModuleSpec>& modules, std::vector<int32_t> configured = {},
                 std::vector<std::string> extra = {}) {
    RegisterWorkModuleClasses();
    TWModDescList list;
    wmconf::TCashConfList config;
    for (const TModuleSpec& m : modules) {
      auto* d = new TWModDescript(0);
      d->FFileName = m.FileName;
      d->FModIdent = m.Ident;
      d->FVersion = m.Version;
      d->FSubDir = m.SubDir;
      d->FAClass = m.AClass;
      d->FAppType = 1;
      d->FFlags = kModFlagWindows;
      d->FPackType = ptLZMA;
      d->FModuleCRC = static_cast<int32_t>(StringCRC32(m.Content) + (m.BadChecksum ? 1 : 0));
      d->FModuleROL = static_cast<int32_t>(StringROL32(m.Content));
      list.Add(static_cast<TIdentItem*>(d));
      WriteBytes(dir.File("data/" + std::to_string(m.Ident)), LzmaPack(m.Content));
    }
    int32_t line = 1;
    for (int32_t ident : configured) {
      auto* c = static_cast<wmconf::TCashConfig*>(config.AddNew(line++));
      for (const TModuleSpec& m : modules)
        if (m.Ident == ident) c->FFileName = m.FileName;
      c->FModIdent = ident;
    }
    WriteBytes(dir.File("workmods.net"), ObjectToNetString(&list));
    WriteBytes(dir.File("station.net"), ObjectToNetString(&config));
    std::vector<std::string> args = {"--workmods", dir.File("workmods.net"), "--workmod-data", dir.File("data"),
                                     "--station-config", dir.File("station.net")};
    args.insert(args.end(), extra.begin(), extra.end());
    Peer = std::make_unique<TPeerProcess>(dir, "CASH", kWorkModKey, args);
    EXPECT_GT(Peer->Port, 0);
    std::string key = dir.Write("station.key", kWorkModKey);
    chmod(key.c_str(), 0600);
    Ini = dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\n[KESTRIX]\nKeyFile=" + key +
                                      "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(Peer->Port) +
                                      "\n[Preload]\nFindServerTimeout=10000\n");
  }
  ~TWorkModServer() { kestrix::RPCFinalize(); }
  // How many calls of function the peer has printed, once at least `expected`
  // have arrived (its output is read by a thread of its own) or 10 s passed.
  int Calls(const std::string& function, int expected) {
    for (int i = 0; i < 1000 && Peer->CountLines("CALL " + function) < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Peer->CountLines("CALL " + function);
  }

  std::unique_ptr<TPeerProcess> Peer;
  std::string Ini;
};

}  // namespace qv::test
