#pragma once
// The station's low-level support for the devices: which configuration
// lines are devices of the printer list, the cached copy of the station's
// device configuration, and the parameter source that the parameters
// library asks for the drivers.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/drvabi.h"
#include "devices/stationdevs.h"
#include "platform/mutex.h"

namespace qv {

// A line the printer list starts a device for: its class row says so
// (1180, 1200, 2130), or its flags have bit 1 (2) or bit 5 (32).
bool IsPrinterConfig(const TCashConfig& line);

class TCashLowLevelSupport {
 public:
  explicit TCashLowLevelSupport(IStationDeviceData& data) : FData(data) {}
  // Takes itself back from the parameters library when it is the source there.
  ~TCashLowLevelSupport();
  TCashLowLevelSupport(const TCashLowLevelSupport&) = delete;
  TCashLowLevelSupport& operator=(const TCashLowLevelSupport&) = delete;

  // Binds the program to its station: the station of serverName (3001
  // when there is none), active (3218), a printer server (3298) whose cash
  // group's cash server is cashServer when one is configured (3013). The
  // error is reported, not raised; then false. Else the file-manager path
  // goes to the kernel and the parameter source to the parameters library.
  bool InitStationLowLevel(const std::string& serverName, const std::string& cashServer);
  // The station's device lines, copied at the first call.
  std::vector<TCashConfig> GetStationConfList();
  // The line of device (driver, number): the driver named by its configured
  // name or by the file that name stands for; number -1 is any.
  std::optional<TCashConfig> FindConfig(const std::string& driver, int32_t number);
  IStationDeviceData& Data() { return FData; }
  // Hands GetParamValue to the parameters library as its source.
  void RegisterCashParamsCallback();
  // A parameter of the device (driver, number), or a request: run on the
  // task thread (from another thread through the trusted task "external
  // tCashLowLevelSupport.GetParamValue", the text then cut to capacity).
  bool GetParamValue(const std::string& driver, int32_t number, int32_t id, int32_t& value, std::string& text,
                     int32_t capacity = QV_PARAM_TEXT_SIZE);
  // The same on the calling thread. A "*" name asks a system service; else
  // a driver names itself by its configured name or by the file that name
  // stands for in the drivers folder (number -1 is any). Id -1: text =
  // HostName, value = HostNum; id 0 and up: the line's parameter (its text
  // and its integer); ids -2 to -14 the low-level requests. False for
  // anything else.
  bool GetStationParam(const std::string& driver, int32_t number, int32_t capacity, std::string& text,
                       int32_t& value, int32_t id);
  // The same for the library: never throws; the text in the rule of the
  // driver interface.
  static int32_t ParamSource(void* object, const char* driver, int32_t number, int32_t id, int32_t* value,
                             char* text, int32_t size) noexcept;
  // The bytes of blob parameter id of the device (driver, number), found as
  // GetStationParam finds the line: they stay in the cached lines, which do
  // not change for the support's life. False for any other parameter. Run
  // on the task thread (from another thread through a trusted task).
  bool GetParamBlob(const std::string& driver, int32_t number, int32_t id, std::string_view& bytes);
  // The same for the library; never throws.
  static int32_t BlobSource(void* object, const char* driver, int32_t number, int32_t id, const uint8_t** data,
                            int32_t* length) noexcept;

 private:
  struct TLine {
    TCashConfig Config;
    std::string LibraryFile;  // the file its name stands for in the drivers folder
  };
  void MakeCache() REQUIRES(FLock);
  // The cached line of device (driver, number); nil without one.
  const TLine* FindLine(const std::string& driver, int32_t number) REQUIRES(FLock);

  IStationDeviceData& FData;
  platform::TMutex FLock;
  bool FCached GUARDED_BY(FLock) = false;
  std::atomic<bool> FRegistered{false};
  std::vector<TLine> FLines GUARDED_BY(FLock);
};

// The station data the requests read; the support that registers itself
// as the parameter source sets it. Defined with the requests (drvreq.cpp).
void SetRequestsStation(IStationDeviceData* data);
// The requests of a "*" name (without the "*"): the number is a mode, the
// id a collection, the value an ident. Defined with the requests (drvreq.cpp).
bool StationStarRequest(IStationDeviceData& data, const std::string& name, int32_t number, int32_t id,
                        int32_t& value, std::string& text);
// Where the driver menus read the station and its lines (the support sets
// itself), and forgets it when it goes. Defined with the menus (extmenu.cpp).
void SetDriverMenuSupport(TCashLowLevelSupport* support);
void DropDriverMenuSupport(TCashLowLevelSupport* support);
// Requests -2 to -14 of the device of a configuration line.
bool StationLineRequest(IStationDeviceData& data, const TCashConfig& line, const std::string& driver,
                        int32_t number, int32_t id, int32_t& value, std::string& text);

}  // namespace qv
