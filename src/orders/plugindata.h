#pragma once
// Small named facts that independent parts of the program publish to each
// other and to plug-ins ("httpport": the port the HTTP server listens on).
// Process-wide, one lock around every read and write.
#include <string>

#include "orders/ordermodel.h"

namespace qv {

class TPluginData {
 public:
  TPluginData() = delete;
  // Empty when the name is not present.
  static std::string GetValue(const std::string& name);
  // Replaces an earlier value of the name.
  static void SetValue(const std::string& name, const std::string& value);
  // Forgets every value (module end, tests).
  static void Clear();
};

// The cash server's version, as the handshake found it (empty before).
void SetCashServerVersion(const std::string& version);
std::string GetCashServerVersion();

// The order model as the shell reaches it: plug-in values go to
// TPluginData, then on to the parameters' source, which answers the rest.
class TOrderModelService : public IOrderModel {
 public:
  explicit TOrderModelService(IOrderModel& params) : FParams(params) {}
  std::string GetParamText(int number) override { return FParams.GetParamText(number); }
  double GetParamTimeForItem(int number, int itemIdent) override {
    return FParams.GetParamTimeForItem(number, itemIdent);
  }
  void SetPluginValue(const std::string& name, const std::string& value) override {
    TPluginData::SetValue(name, value);
    FParams.SetPluginValue(name, value);
  }

 private:
  IOrderModel& FParams;
};

}  // namespace qv
