// Feeds arbitrary bytes to the bitmap-to-PNG conversion of the XML API's
// picture blobs: it converts or refuses, and never reads outside the bytes.
#include <cstdint>
#include <string_view>

#include "remote/xmlapi/bmp2png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::string png = qv::BitmapToPng(std::string_view(reinterpret_cast<const char*>(data), size));
    if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) __builtin_trap();
  } catch (const qv::EBitmapError&) {
  }
  return 0;
}
