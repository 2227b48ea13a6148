// Feeds arbitrary bytes to the readers of the kernel protocol: tagged-value
// arrays, remote error records and frame headers.
#include <cstdint>
#include <string_view>

#include "kernel/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    qv::kestrix::TWireReader r(bytes);
    qv::TArrayOfConst out;
    qv::kestrix::ReadTaggedArray(r, out, {});
  } catch (const qv::kestrix::EKernelWire&) {
  }
  qv::kestrix::TRemoteError e;
  qv::kestrix::DecodeRemoteError(bytes, e);
  if (size >= qv::kestrix::kFrameHeaderSize) qv::kestrix::DecodeFrameHeader(data);
  return 0;
}
