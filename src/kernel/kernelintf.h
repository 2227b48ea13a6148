#pragma once
// What the program reaches of the network kernel: the server's name, pings,
// kernel events and the raising remote call. The shell binds it to the kernel
// (TKernelServices, shell/kernelbind.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace qv {

// An event parameter block: a 44-byte header followed by the payload.
using TEventBlock = std::vector<uint8_t>;
constexpr size_t kEventHeaderSize = 44;
// The 32-bit little-endian value at a byte offset of the block (0 when short).
inline int32_t EventBlockInt(const TEventBlock& block, size_t offset) {
  if (offset > block.size() || block.size() - offset < 4) return 0;
  return static_cast<int32_t>(uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 |
                              uint32_t(block[offset + 2]) << 16 | uint32_t(block[offset + 3]) << 24);
}

// A tagged remote-call argument.
using TRPCArg = std::variant<int32_t, int64_t, std::string>;
using TRPCArgs = std::vector<TRPCArg>;

class IKernel {
 public:
  using TEventHandler = std::function<void(const TEventBlock&)>;
  virtual ~IKernel() = default;
  virtual std::string ThisServer() = 0;
  virtual bool RPCPing(const std::string& server) = 0;
  virtual bool IsConnected(const std::string& server) = 0;
  // Subscribes owner to an event of a server; handle is 0 on entry and the
  // subscription's handle on return. Handlers run on the kernel's threads.
  virtual bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                                 TEventHandler handler) = 0;
  // Ends every subscription of owner.
  virtual void StopListenObjectEvents(const void* owner) = 0;
  virtual void IgnoreKernelTestMessages() = 0;
  // The raising remote call; results are not used by the shell.
  virtual void RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                             int timeoutMs) = 0;
  // Called once at program end.
  virtual void RPCFinalize() = 0;
};

}  // namespace qv
