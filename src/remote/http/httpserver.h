#pragma once
// The program's HTTP(S) server: the server object, its start configuration,
// the starter that the service shell calls once after the start message and
// stops on every shutdown path, the switching on and off with its retries,
// the TLS set-up and the remote function "VarRecHTTPPort".
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/object/sysutils.h"
#include "kernel/kestrix.h"
#include "platform/mutex.h"
#include "remote/http/httpkeys.h"
#include "remote/http/httphandover.h"
#include "remote/http/httpnet.h"
#include "remote/http/httppipeline.h"
#include "remote/remoteintf.h"

namespace qv {

// The TLS key file could not be had.
QV_EXCEPTION_CLASS(ESSLKeysFail, Exception)

// The last applied start configuration.
struct tqv7HTTPParams {
  std::string Directory;    // the folder holding "httpKeys"
  std::string BindAddress;  // of the main binding
  uint16_t Port = 0;
  std::string MinTLSVersion;
  uint8_t Flags = 0;
  bool operator==(const tqv7HTTPParams&) const = default;
};

class Tqv7HTTPServer {
 public:
  struct TShared;

  Tqv7HTTPServer();
  // Switching off and freeing the transport.
  ~Tqv7HTTPServer();
  Tqv7HTTPServer(const Tqv7HTTPServer&) = delete;
  Tqv7HTTPServer& operator=(const Tqv7HTTPServer&) = delete;

  // Switches on (flag bit 0) or off; a bind failure with bits 0 and 1 is
  // tried again at once while tryNumber is below 3. Failures of the key file
  // are logged and end the switch; others are logged and raised.
  void SwitchServerMode(uint8_t flags, int tryNumber);
  // The main binding's port while active, else 0.
  uint16_t ActivePort() const;
  bool Active() const { return ActivePort() != 0; }

  void SetPlaceholder(const std::string& name, const std::string& value);
  void SetTitle(const std::string& title);
  void SetCharset(const std::string& charset);
  // The configured mode (-1, 0, 1); raises for any other value.
  void SetAuthMode(int configured);
  uint8_t AuthMode() const;
  void SetKeyDirectory(const std::string& directory) { FKeyDirectory = directory; }
  void SetMinTLSVersion(const std::string& value) { FMinTLSVersion = value; }
  // The main binding.
  void SetBindAddress(const std::string& address) { FBindAddress = address; }
  const std::string& BindAddress() const { return FBindAddress; }
  void SetPort(uint16_t port) { FPort = port; }
  uint16_t Port() const { return FPort; }
  double StartTime() const;
  // What a request sees of the server.
  THTTPServerView View() const;
  // Serves a connection accepted elsewhere (the kernel's hand-over).
  bool AdoptConnection(int fd);

 private:
  // Makes the TLS context once; false when there is no key file.
  bool SetupTLS();

  std::shared_ptr<TShared> FShared;
  std::unique_ptr<THTTPTransport> FTransport;
  // Takes the connections the kernel hands over while the server is active.
  std::unique_ptr<THTTPHandOverListener> FHandOver;
  std::shared_ptr<THTTPTLSContext> FTls;
  bool FUseOlderHandler = false;
  bool FCallbackInstalled = false;
  std::string FKeyDirectory;
  std::string FMinTLSVersion;
  std::string FBindAddress = "0.0.0.0";
  uint16_t FPort = 0;
};

// The starter: owns the process's server object (at most one) and its start
// configuration. Start, Activate and Stop run on the task thread.
class tqv7HTTPInitializer {
 public:
  // Applies a configuration; false when it equals the stored one (nothing
  // changes). Makes the server object when there is none.
  static bool Start(const std::string& title, const std::string& directory, const std::string& bindAddress,
                    uint16_t port, const std::string& minTLSVersion, uint8_t flags);
  // Switches the server on with the stored flags (off first when asked);
  // a failure leaves the task "Switch on http server task", which tries
  // again every 60 s until a switch-on succeeds.
  static void Activate(bool switchOffFirst);
  static void RegisterPortFunction();
  // Empties the registries (requests are answered 503), lets the tasks run
  // 200 ms, then frees the server.
  static void Stop();

  static Tqv7HTTPServer* Server();
  static tqv7HTTPParams Params();
};

// The program's start operation.
class tmorlexhttp : public tqv7HTTPInitializer {
 public:
  // Port 0: no server. True when the server is active; outPort is its port (0 when inactive).
  static bool StartServer(const std::string& netName, const std::string& directory, const std::string& bindAddress,
                          uint16_t port, const std::string& minTLSVersion, uint8_t flags, const std::string& charset,
                          int authMode, uint16_t& outPort,
                          std::function<void(const std::string& failure)> servingChanged = {});
};

// "VarRecHTTPPort": the active port, 0 when inactive; 7272 without a server.
void VarRecHTTPPort(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);

// The module's settings ([Config] of the configuration file).
struct THTTPModuleEnv {
  std::string UsersFile;                        // HttpUsersFile: Basic credentials' users
  std::string KeyPassPhrase = kHTTPDefaultPassPhrase;  // HttpKeyPassPhrase: of the key files
  bool TestFileList = false;                    // HttpTestFileList=1: serve the files of httpTestFileList.txt
  // HttpMaxConnections, HttpMaxConnectionsPerAddress, HttpHeaderTimeout.
  THTTPLimits Limits;
  // Where lines the operator must see go besides the log (failed logins, a
  // users file's lines that cannot be used); empty: the log only.
  std::function<void(const std::string& text)> Notice;
};
// The limits of [Config] (a missing or non-positive value keeps its default).
THTTPLimits ReadHTTPLimits(long long maxConnections, long long maxPerAddress, long long headerTimeoutSec);
// Registers the content managers in their order and the authentication
// manager; answers the start-up line.
std::string InitHTTPServerModule(const THTTPModuleEnv& env);
void DoneHTTPServerModule();

// What the start-up reaches of the remote interfaces, with this HTTP server.
class THTTPRemoteInterfaces : public IRemoteInterfaces {
 public:
  void RegisterXMLExecuteFunction() override;
  bool HasHTTPServer() const override { return true; }
  bool StartHTTPDaemon(const THTTPStartParams& params, int& portInUse) override;
  void StopHTTPServer() override;
  std::string RefusedTLSMinimum(const std::string& value) const override;
  void SetStationMetrics(int32_t restaurantFullCode, int32_t stationIdent, const std::string& cashServer,
                         std::optional<uint8_t> journalStorageKind) override;
};

}  // namespace qv
