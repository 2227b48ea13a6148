// A 64 MiB backup from the replication service through the client's
// GetBackupFile (HEAD, 512 KiB ranges written at their offsets, the CRC-32C
// check and the move into the backup storage) against libcurl fetching the
// same file whole from the same nginx over the same TLS, in the same run,
// and writing it to a file on the same disk as ours (as `curl -o` does).
// nginx (Debian's nginx-core) is started in a private folder on 127.0.0.1
// with a CA of its own. "ratio" is our MiB/s over curl's (goal: at least
// 0.7); "ratio_mem" is the same against curl keeping the bytes in memory,
// which writes nothing.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/text/checksum.h"
#include "httpanchor.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncfiles.h"
#include "sync/dbsync/dbsynctools.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {
namespace {
namespace webdav_bench {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;
constexpr size_t kBackupBytes = size_t(64) << 20;
constexpr int64_t kBackup = 100;

// nginx over TLS serving <dir>/www/qv7api/v1/dbsyncSrv/main/Backups/ with
// the request id echoed and the backup's digest.
class TDavNginx {
 public:
  TDavNginx() {
    if (!fs::exists("/usr/sbin/nginx")) return;
    char dir[] = "/tmp/qv-bench-webdav.XXXXXX";
    if (!::mkdtemp(dir)) return;
    Dir = std::string(dir) + "/";
    const std::string backups = Dir + "www/qv7api/v1/dbsyncSrv/main/Backups/";
    fs::create_directories(backups);
    std::string bytes(kBackupBytes, '\0');
    std::mt19937 gen(1);
    for (char& c : bytes) c = static_cast<char>(gen());
    const std::string name = TBackupDirectoryTools::BackupFileName(kBackup);
    std::ofstream(backups + name, std::ios::binary) << bytes;
    Path = "/qv7api/v1/dbsyncSrv/main/Backups/" + name;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    std::ofstream(Dir + "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string cmd = "cd '" + Dir + "' && openssl req -x509" + ec +
                            " -keyout ca.key -out ca-bundle.crt -days 2 -subj /CN=QvBenchCA"
                            " -addext basicConstraints=critical,CA:TRUE 2>/dev/null && openssl req" +
                            ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
                            "openssl x509 -req -in server.csr -CA ca-bundle.crt -CAkey ca.key -CAcreateserial"
                            " -out server.crt -days 2 -extfile san.ext 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return;
    Port = bench::FreePort();
    std::ofstream(Dir + "nginx.conf")
        << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\npid " << Dir
        << "nginx.pid;\nerror_log " << Dir << "error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  server {\n    listen 127.0.0.1:" << Port << " ssl;\n    ssl_certificate " << Dir
        << "server.crt;\n    ssl_certificate_key " << Dir << "server.key;\n    root " << Dir << "www;\n"
        << "    location /qv7api/v1/dbsyncSrv/ {\n      add_header X-DBSYNC-REQ-ID $http_x_dbsync_req_id always;\n"
        << "      add_header Digest \"crc32c=" << CRC32C(bytes) << "\" always;\n    }\n  }\n}\n";
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", Dir.c_str(), "-c", (Dir + "nginx.conf").c_str(), "-e",
              (Dir + "error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !Ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      Ok = ConnectOk();
    }
  }
  ~TDavNginx() {
    if (FPid > 0) {
      ::kill(FPid, SIGQUIT);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Port) + path; }

  bool Ok = false;
  int Port = 0;
  std::string Dir, Path;
  pid_t FPid = -1;

 private:
  bool ConnectOk() const {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, Url("/").c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_CAINFO, (Dir + "ca-bundle.crt").c_str());
    const bool ok = curl_easy_perform(c) == CURLE_OK;
    curl_easy_cleanup(c);
    return ok;
  }
};

size_t CountBytes(char*, size_t size, size_t n, void* total) {
  *static_cast<size_t*>(total) += size * n;
  return size * n;
}

// What `curl -o` does with the body: each piece written to the file as it
// comes.
struct TCurlFile {
  int Fd = -1;
  size_t Total = 0;
};
size_t WriteToFile(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<TCurlFile*>(user);
  for (size_t done = 0; done < size * n;) {
    const ssize_t w = ::write(f->Fd, data + done, size * n - done);
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  f->Total += size * n;
  return size * n;
}

// libcurl fetching the file whole, into path (or into memory, counted,
// when path is empty); answers the seconds and the bytes.
double CurlFetch(const TDavNginx& nginx, const std::string& path, size_t& bytes) {
  if (!path.empty()) ::unlink(path.c_str());
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, nginx.Url(nginx.Path).c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, (nginx.Dir + "ca-bundle.crt").c_str());
  size_t total = 0;
  TCurlFile file;
  if (path.empty()) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CountBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
  } else {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &file);
  }
  const auto t0 = TClock::now();
  if (!path.empty()) file.Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  curl_easy_perform(c);
  if (file.Fd >= 0) ::close(file.Fd);
  const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  curl_easy_cleanup(c);
  bytes = path.empty() ? total : file.Total;
  return seconds;
}

void BM_WebDavBackupVsCurl(benchmark::State& state) {
  TDavNginx nginx;
  if (!nginx.Ok) {
    state.SkipWithError("nginx could not be started");
    return;
  }
  const std::string oldDir = fs::current_path().string();
  fs::current_path(nginx.Dir);  // where the client finds "ca-bundle.crt"
  TDBSyncExplicitConf values;
  values.InputPath = nginx.Dir + "in/";
  values.SourceURL = nginx.Url("/qv7api/v1/dbsyncSrv/");
  values.LoginInfo = platform::TSecret("bench:bench");
  TIntfPtr<IDBSyncConf> conf = CreateDBSyncConf(values);
  TIntfPtr<IDBSyncRemoteFilesClient> client = CreateWebDAVClient(*conf->GetDownloadConf(), "main", nullptr);
  TIntfPtr<IDBSyncSimpleStorage> target =
      CreateFilesStorage(nginx.Dir + "in/main/Backups/", dsfWriteThroughTemp | dsfCRCFiles, ".dat");
  // The anchor's file goes to the same disk, beside ours.
  const std::string curlFile = nginx.Dir + "in/curl.dat";
  double ours = 0, curl = 0, curlMem = 0;
  for (auto _ : state) {
    target->DeleteFile(kBackup);
    const auto t0 = TClock::now();
    client->GetBackupFile(*target, kBackup);
    const double o = std::chrono::duration<double>(TClock::now() - t0).count();
    size_t toFile = 0, toMemory = 0;
    curl += CurlFetch(nginx, curlFile, toFile);
    curlMem += CurlFetch(nginx, "", toMemory);
    if (toFile != kBackupBytes || toMemory != kBackupBytes) state.SkipWithError("curl did not fetch the whole file");
    ours += o;
    state.SetIterationTime(o);
  }
  fs::current_path(oldDir);
  const double mib = static_cast<double>(state.iterations()) * (kBackupBytes >> 20);
  state.counters["ours_mib_s"] = mib / ours;
  state.counters["curl_mib_s"] = mib / curl;
  state.counters["ratio"] = curl / ours;
  state.counters["curl_mem_mib_s"] = mib / curlMem;
  state.counters["ratio_mem"] = curlMem / ours;
}
BENCHMARK(BM_WebDavBackupVsCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace webdav_bench
}  // namespace
}  // namespace qv
