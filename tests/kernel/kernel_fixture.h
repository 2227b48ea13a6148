#pragma once
// Two kernels in one process, each with its own function registry, joined
// by the in-process loopback transport or by TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace qv::test {

inline const std::string kTestKey = "0123456789abcdef-installation-key";

// A served function that answers with its arguments.
inline void Echo(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = args;
}

// Every processed code, from any thread.
struct TSeenCodes {
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<int32_t>& Codes() {
    static std::vector<int32_t> v;
    return v;
  }
  static void Observe(tNewErrorInfo& rec, bool&, void*, TOpenArray) {
    std::lock_guard l(Lock());
    Codes().push_back(rec.Code);
  }
  static bool Seen(int32_t code) {
    std::lock_guard l(Lock());
    return std::find(Codes().begin(), Codes().end(), code) != Codes().end();
  }
  static void Clear() {
    std::lock_guard l(Lock());
    Codes().clear();
  }
};

// The calling thread's error chain, newest first.
inline std::vector<int32_t> Chain() {
  std::vector<int32_t> c;
  for (int32_t i = 0; i < ErrorsInStack(); ++i) c.push_back(ErrorInStackPos(i));
  return c;
}

struct TTwoNodes {
  modvane::TServerFunctionRegistry RegA, RegB;
  std::unique_ptr<kestrix::TKestrixNode> A, B;

  static kestrix::TKestrixOptions Options(const std::string& name, modvane::TServerFunctionRegistry* reg,
                                          bool tcp) {
    kestrix::TKestrixOptions o;
    o.Name = name;
    o.Loopback = !tcp;
    if (tcp) o.Listen = "127.0.0.1:0";
    o.Key = kTestKey;
    o.Dispatcher = reg;
    o.ConnectTimeoutMs = 3000;
    o.DefaultCallTimeoutMs = 10000;
    o.Workers = 4;
    return o;
  }

  // A is the caller ("STATION"), B plays the server ("CASH").
  explicit TTwoNodes(bool tcp = false, std::string keyB = kTestKey) {
    auto ob = Options("CASH", &RegB, tcp);
    ob.Key = keyB;
    B = std::make_unique<kestrix::TKestrixNode>(ob);
    EXPECT_TRUE(B->Start());
    auto oa = Options("STATION", &RegA, tcp);
    if (tcp) oa.Peers["CASH"] = "127.0.0.1:" + std::to_string(B->ListenPort());
    A = std::make_unique<kestrix::TKestrixNode>(oa);
    EXPECT_TRUE(A->Start());
  }
  ~TTwoNodes() {
    if (A) A->Stop();
    if (B) B->Stop();
  }
};

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    TSeenCodes::Clear();
    SetErrorObserver(&TSeenCodes::Observe);
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    ResetErrorsForTest();
  }
};

}  // namespace qv::test
