#pragma once
// The network synchroniser installed for collections: a change event that a
// registered client of an older program version would misread is sent to
// nobody.
// Contract: docs/reference-data.md "Clients of older versions".
#include <string>

#include "sync/refsync/netsync.h"

namespace qv {

// The oldest client version that reads every change event.
inline constexpr const char* kEventReaderVersion = "7.4.21.145";

class TQV7Synchronizer : public TNetSynchronizer {
 public:
  using TNetSynchronizer::TNetSynchronizer;
  std::string ClassName() const override { return "TQV7Synchronizer"; }
  void GetEventRecipients(uint8_t eventType, int32_t ident, std::string& recipients, bool flag = false) override;
};

// Whether an event of that kind for that ident of collection number is void
// for the clients registered now.
bool IsVoidEvent(uint8_t eventType, int32_t collectionNumber, int32_t ident);

}  // namespace qv
