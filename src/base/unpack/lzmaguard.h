#pragma once
// A liblzma stream that ends itself, whatever way its decoder is left.
#include <lzma.h>

namespace qv {

class TLZMAStreamGuard {
 public:
  TLZMAStreamGuard() = default;
  ~TLZMAStreamGuard() { lzma_end(&Stream); }
  TLZMAStreamGuard(const TLZMAStreamGuard&) = delete;
  TLZMAStreamGuard& operator=(const TLZMAStreamGuard&) = delete;
  lzma_stream Stream = LZMA_STREAM_INIT;
};

}  // namespace qv
