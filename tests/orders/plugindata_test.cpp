// The plug-in values: one lock around every read and write, so threads
// never see a half-written store (run under ThreadSanitizer too).
#include "orders/plugindata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(PluginData, ValuesByNameTheLastOneKept) {
  // The values are reached through static calls and outlast a single test, so the store is emptied
  // first; otherwise a port kept by an earlier test would break the empty result expected next.
  TPluginData::Clear();
  EXPECT_EQ(TPluginData::GetValue("httpport"), "");  // before the server starts
  TPluginData::SetValue("httpport", "8080");
  TPluginData::SetValue("httpport", "8443");
  EXPECT_EQ(TPluginData::GetValue("httpport"), "8443");
  EXPECT_EQ(TPluginData::GetValue("HTTPPort"), "8443");  // names as a name/value list has them
  EXPECT_EQ(TPluginData::GetValue("other"), "");
  TPluginData::Clear();
}

TEST(PluginData, ReadersAndWritersOnManyThreads) {
  TPluginData::Clear();
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &torn] {
      // Four threads share two names: 0 and 2 write key0, 1 and 3 write key1, so each name has two
      // competing writers.
      const std::string name = "key" + std::to_string(t % 2);
      for (int i = 0; i < 2000; ++i) {
        // Each value is one letter eight times, so i = 27 gives "bbbbbbbb" and a mix of two writes
        // would show as unequal letters.
        TPluginData::SetValue(name, std::string(8, char('a' + (i % 26))));
        std::string v = TPluginData::GetValue(name);
        // The other writer may have stored its own letter in between, so the value is checked
        // against its first character, not against what was just written.
        if (v.size() != 8 || v.find_first_not_of(v[0]) != std::string::npos) torn = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(TPluginData::GetValue("key0").size(), 8u);
  TPluginData::Clear();
}

TEST(PluginData, TheOrderModelServiceKeepsPlugInValues) {
  struct TParams : IOrderModel {
    std::string GetParamText(int number) override { return "p" + std::to_string(number); }
    double GetParamTimeForItem(int, int) override { return 0.5; }
    // Recording the call shows that the service passes the value on to the model as well as
    // storing it.
    void SetPluginValue(const std::string& name, const std::string& value) override { Last = name + "=" + value; }
    std::string Last;
  } params;
  TPluginData::Clear();
  TOrderModelService service(params);
  service.SetPluginValue("httpport", "9000");
  EXPECT_EQ(TPluginData::GetValue("httpport"), "9000");
  EXPECT_EQ(params.Last, "httpport=9000");
  EXPECT_EQ(service.GetParamText(4), "p4");
  TPluginData::Clear();
}

}  // namespace
}  // namespace qv
