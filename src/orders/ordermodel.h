#pragma once
// What the start-up reads of the order model: the cash state's system
// parameters, and the plug-in values it sets.
#include <string>

namespace qv {

class IOrderModel {
 public:
  virtual ~IOrderModel() = default;
  // System parameter of the current cash state as text (empty without one).
  virtual std::string GetParamText(int number) = 0;
  // A time parameter (in days) evaluated for a reference item.
  virtual double GetParamTimeForItem(int number, int itemIdent) = 0;
  virtual void SetPluginValue(const std::string& name, const std::string& value) = 0;
};

}  // namespace qv
