// Raising and logging through the narrow header alone: this file includes
// nothing of the object model before it.
#include "base/errors/coded.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

tErrorDescriptor erCodedOnly{.Code = 4711, .Text = "coded %s %d", .Area = 1};

TEST(CodedHeader, RaisesAndLogsWithoutTheObjectModel) {
  ExceptError(4711);
  try {
    RaiseCodedError(erCodedOnly, {"only", 7});
    FAIL() << "a raising descriptor must throw";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("coded only 7"), std::string::npos);
  }
  LogFormatted(5, "log %d", {1});
  TProtocolStackGuard level;
}

}  // namespace
}  // namespace qv
