#pragma once
// What the start-up and the main window reach of device and printer
// management.
#include <string>

namespace qv {

class IPrinters {
 public:
  virtual ~IPrinters() = default;
  virtual bool InitStationLowLevel() = 0;
  virtual void SetParamsServerName(const std::string& server) = 0;
  virtual void StartPrinters() = 0;
  virtual void FirePrinterServerReadyEvent() = 0;
  virtual void StopPrinters() = 0;
  virtual void DonePrinters() = 0;
  virtual int GetPrintersCount() = 0;
  virtual std::string GetPrintersGridText(int row, int column) = 0;
};

}  // namespace qv
