#pragma once
// What the start-up reaches of the remote interfaces: the XML execute
// function and the HTTP server.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

// Flag bits of a switch of the HTTP server (THTTPStartParams::Flags).
constexpr uint8_t kHTTPFlagOn = 1;         // switch the server on (the activation always adds it)
constexpr uint8_t kHTTPFlagRetryBind = 2;  // repeat a failed bind at once (up to four tries): the station's HTTPGetAvail
constexpr uint8_t kHTTPFlagPlain = 4;      // plain HTTP: no TLS
constexpr uint8_t kHTTPFlagOldSSL = 8;     // the older TLS handler (nothing above TLS 1.2)

struct THTTPStartParams {
  std::string NetName;
  std::string ExeFolder;
  std::string BindAddr;
  int Port = 0;
  std::string TLSMinimum;
  uint8_t Flags = 0;  // kHTTPFlagRetryBind, kHTTPFlagOldSSL
  std::string ParamText;  // system parameter 301
  int AuthMode = 0;
  // Told whether the server serves: the failure to switch it on (it retries
  // a minute later), or "" once it serves.
  std::function<void(const std::string& failure)> ServingChanged;
};

class IRemoteInterfaces {
 public:
  virtual ~IRemoteInterfaces() = default;
  // Registers the remote function "VarRecExecuteXML".
  virtual void RegisterXMLExecuteFunction() = 0;
  // Whether there is an HTTP server to start: the start-up names only what
  // it really starts.
  virtual bool HasHTTPServer() const = 0;
  // Starts the HTTP server; false (port 0) when it does not run.
  virtual bool StartHTTPDaemon(const THTTPStartParams& params, int& portInUse) = 0;
  virtual void StopHTTPServer() = 0;
  // "" when the HTTP server takes the TLS minimum (TLSVersionMinimum), else
  // the values it takes: a setting it refuses is told as such, not as a
  // server that failed to open its port.
  virtual std::string RefusedTLSMinimum(const std::string& /*value*/) const { return {}; }
  // The station knows who it is: the restaurant's full code, its own
  // ident, its cash server and, where journal replication runs, the kind of
  // its journal storage (1: rows of the storage file, 0: folders), for the
  // metrics' labels.
  virtual void SetStationMetrics(int32_t /*restaurantFullCode*/, int32_t /*stationIdent*/,
                                 const std::string& /*cashServer*/,
                                 std::optional<uint8_t> /*journalStorageKind*/) {}
};

}  // namespace qv
