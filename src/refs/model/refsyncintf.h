#pragma once
// What the shutdown reaches of the reference manager and its server
// transactions.
#include <string>

namespace qv {

class IRefSync {
 public:
  virtual ~IRefSync() = default;
  // Marks the reference manager stopping (no new server transactions).
  virtual void SetReferenceManagerStopping() = 0;
  // The number of server transactions still open.
  virtual int OpenServerTransactions() = 0;
  virtual void StopReferenceManager() = 0;
  virtual std::string FormatVersionText(const std::string& version) = 0;
};

}  // namespace qv
