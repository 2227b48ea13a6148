/*
 * Turns the bytes of a Windows bitmap into the bytes of a PNG, all in memory. BitmapToPng lets
 * ReadHeaders read and judge the headers through the bounds-checked TBmpBytes, then checks the
 * whole pixel block in one go and reads the rows by plain pointers. Pixels of up to 8 bits become
 * palette indexes, larger ones RGB or RGBA, and both paths end in WritePng. No state outlives a
 * call.
 */
#include "remote/xmlapi/bmp2png.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv {

QV_CLASS_IMPL(EBitmapError)

namespace {

// The most pixels a bitmap may have: its PNG is made in memory, one to four
// bytes a pixel, whatever few bytes a 1-bit bitmap takes.
constexpr uint64_t kMaxBitmapPixels = uint64_t(1) << 26;

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

[[noreturn]] void Fail(const std::string& why) { throw EBitmapError("Invalid bitmap: " + why); }

// Little-endian reads inside the file; a read past its end fails.
class TBmpBytes {
 public:
  explicit TBmpBytes(std::string_view bytes) : FBytes(bytes) {}
  size_t Size() const { return FBytes.size(); }
  uint32_t U32(uint64_t at) const {
    Need(at, 4);
    const auto* p = reinterpret_cast<const uint8_t*>(FBytes.data() + at);
    // The bytes are widened before the shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  int32_t I32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
  uint16_t U16(uint64_t at) const {
    Need(at, 2);
    const auto* p = reinterpret_cast<const uint8_t*>(FBytes.data() + at);
    return uint16_t(p[0] | p[1] << 8);
  }
  const uint8_t* At(uint64_t at, uint64_t count) const {
    Need(at, count);
    return reinterpret_cast<const uint8_t*>(FBytes.data() + at);
  }

 private:
  void Need(uint64_t at, uint64_t count) const {
    // The count is held against what is left after at, as at + count could wrap round. In a file
    // of 60 bytes a read of 4 at 58 fails, since 4 > 2.
    if (at > FBytes.size() || count > FBytes.size() - at) Fail("the file ends early");
  }
  std::string_view FBytes;
};

// The shift and the test of a bit-field mask that must select one whole byte.
bool ByteMask(uint32_t mask, int& shift) {
  // The mask 0x00FF0000 gives shift 16. On false, shift is left at 32, so a caller may use it only
  // after true.
  for (shift = 0; shift <= 24; shift += 8)
    if (mask == 0xFFu << shift) return true;
  return false;
}

struct TBmpInfo {
  int32_t Width = 0;
  int32_t Height = 0;  // rows, whatever the direction
  bool TopDown = false;
  uint16_t Bits = 0;
  uint32_t Compression = kBiRgb;
  uint64_t PaletteAt = 0;
  uint32_t PaletteCount = 0;
  uint32_t PaletteEntry = 4;  // bytes of one colour table entry
  int Shift[4] = {16, 8, 0, 24};  // red, green, blue, alpha of a 32-bit pixel
  // Without bit fields this stays true, and BitmapToPng looks at the fourth bytes to decide
  // whether they are alpha.
  bool HasAlphaMask = true;
};

// On return width and height are positive and within the pixel limit, and a colour table lies
// wholly inside the file. pixelsAt is handed on unchecked, because its check needs the row size
// that BitmapToPng works out.
TBmpInfo ReadHeaders(const TBmpBytes& b, uint32_t& pixelsAt) {
  if (b.Size() < 2 || std::memcmp(b.At(0, 2), "BM", 2) != 0) Fail("no \"BM\" signature");
  pixelsAt = b.U32(10);
  const uint32_t headerSize = b.U32(14);
  TBmpInfo info;
  const uint64_t h = 14;
  uint32_t used = 0;
  if (headerSize == 12) {
    info.Width = b.U16(h + 4);
    // Read as signed, so that this short header can be top-down too: 0xFFF6 is -10.
    info.Height = int16_t(b.U16(h + 6));
    if (b.U16(h + 8) != 1) Fail("planes must be 1");
    info.Bits = b.U16(h + 10);
    info.PaletteEntry = 3;
  } else if (headerSize >= 40) {
    info.Width = b.I32(h + 4);
    info.Height = b.I32(h + 8);
    if (b.U16(h + 12) != 1) Fail("planes must be 1");
    info.Bits = b.U16(h + 14);
    info.Compression = b.U32(h + 16);
    used = b.U32(h + 32);
  } else {
    Fail("unknown info header of " + std::to_string(headerSize) + " bytes");
  }
  if (info.Width <= 0) Fail("width " + std::to_string(info.Width));
  // INT32_MIN has no positive counterpart in 32 bits, so the negation below would overflow.
  if (info.Height == 0 || info.Height == INT32_MIN) Fail("height " + std::to_string(info.Height));
  if (info.Height < 0) {
    info.TopDown = true;
    info.Height = -info.Height;
  }
  if (uint64_t(info.Width) * uint64_t(info.Height) > kMaxBitmapPixels)
    Fail(std::to_string(info.Width) + " x " + std::to_string(info.Height) + " pixels are too many");
  switch (info.Bits) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32: break;
    default: Fail(std::to_string(info.Bits) + " bits per pixel are not supported");
  }
  uint64_t tableAt = h + headerSize;
  if (info.Compression == kBiBitFields && info.Bits == 32) {
    // The masks follow a 40-byte header; later headers hold them.
    const uint32_t masks[3] = {b.U32(h + 40), b.U32(h + 44), b.U32(h + 48)};
    for (int i = 0; i < 3; ++i)
      if (!ByteMask(masks[i], info.Shift[i])) Fail("bit fields other than whole bytes");
    info.HasAlphaMask = headerSize >= 56 && ByteMask(b.U32(h + 52), info.Shift[3]);
    if (headerSize == 40) tableAt += 12;
  } else if (info.Compression != kBiRgb) {
    Fail("compression " + std::to_string(info.Compression) + " is not supported");
  }
  if (info.Bits <= 8) {
    const uint32_t full = 1u << info.Bits;
    // A count of 0 means a full table, 16 entries for 4 bits. A larger count is refused, as it
    // would run past the colormap BitmapToPng fills.
    info.PaletteCount = used == 0 ? full : used;
    if (info.PaletteCount > full) Fail(std::to_string(used) + " colours for " + std::to_string(info.Bits) + " bits");
    info.PaletteAt = tableAt;
    // Called for its check alone; BitmapToPng fetches the pointer again.
    b.At(tableAt, uint64_t(info.PaletteCount) * info.PaletteEntry);
  }
  return info;
}

// png_image reports its failures in the image; nothing jumps through our frames.
std::string WritePng(png_image& image, const void* pixels, int32_t stride, const void* colormap) {
  png_alloc_size_t size = 0;
  // With no buffer libpng only works out the size; the second call writes into a string of that
  // length.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, stride, colormap) || size == 0) {
    std::string why = image.message;
    png_image_free(&image);
    throw EBitmapError("PNG writing failed: " + why);
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels, stride, colormap)) {
    std::string why = image.message;
    png_image_free(&image);
    throw EBitmapError("PNG writing failed: " + why);
  }
  png.resize(size);
  return png;
}

}  // namespace

std::string BitmapToPng(std::string_view bmp) {
  const TBmpBytes b(bmp);
  uint32_t pixelsAt = 0;
  const TBmpInfo info = ReadHeaders(b, pixelsAt);
  const uint64_t width = uint64_t(info.Width), height = uint64_t(info.Height);
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 is 8, so a row
  // takes 32 bytes and not 30.
  const uint64_t stride = (width * info.Bits + 31) / 32 * 4;
  // This one check covers every row that row() can point to, so the loops below read without
  // further tests.
  const uint8_t* data = b.At(pixelsAt, stride * height);

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  // Row r of the PNG (top first) is row r or height - 1 - r of the file.
  auto row = [&](uint64_t r) { return data + stride * (info.TopDown ? r : height - 1 - r); };

  if (info.Bits <= 8) {
    // The colour table, as many entries as the pixels can name; those the
    // file leaves out stay black.
    const uint32_t entries = 1u << info.Bits;
    std::vector<uint8_t> colormap(size_t(entries) * 3, 0);
    const uint8_t* table = b.At(info.PaletteAt, uint64_t(info.PaletteCount) * info.PaletteEntry);
    for (uint32_t i = 0; i < info.PaletteCount; ++i) {
      const uint8_t* e = table + uint64_t(i) * info.PaletteEntry;
      colormap[i * 3] = e[2];
      colormap[i * 3 + 1] = e[1];
      colormap[i * 3 + 2] = e[0];
    }
    std::vector<uint8_t> indexes(size_t(width * height));
    const unsigned mask = entries - 1;
    for (uint64_t r = 0; r < height; ++r) {
      const uint8_t* src = row(r);
      uint8_t* out = indexes.data() + r * width;
      for (uint64_t x = 0; x < width; ++x) {
        const uint64_t bit = x * info.Bits;
        const unsigned byte = src[bit / 8];
        // The leftmost pixel sits in the highest bits. With 4 bits, x = 3 gives bit 12, so byte 1
        // and shift 8 - 4 - 4 = 0, the low half.
        out[x] = uint8_t((byte >> (8 - info.Bits - bit % 8)) & mask);
      }
    }
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = entries;
    return WritePng(image, indexes.data(), int32_t(width), colormap.data());
  }

  const unsigned bytesPerPixel = info.Bits / 8;
  auto pixel32 = [](const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  bool alpha = false;
  // Alpha bytes that are all 0 would make the PNG wholly transparent, so one other value must be
  // found first; both loops stop at it.
  if (info.Bits == 32 && info.HasAlphaMask)
    for (uint64_t r = 0; r < height && !alpha; ++r)
      for (uint64_t x = 0; x < width && !alpha; ++x) alpha = uint8_t(pixel32(row(r) + x * 4) >> info.Shift[3]) != 0;
  const unsigned channels = alpha ? 4 : 3;
  std::vector<uint8_t> pixels(size_t(width * height * channels));
  for (uint64_t r = 0; r < height; ++r) {
    const uint8_t* src = row(r);
    uint8_t* out = pixels.data() + r * width * channels;
    for (uint64_t x = 0; x < width; ++x, src += bytesPerPixel, out += channels) {
      if (info.Bits == 24) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
        continue;
      }
      const uint32_t v = pixel32(src);
      // With the default shifts 0x80112233 gives red 0x11, green 0x22, blue 0x33 and alpha 0x80;
      // with three channels the alpha shift is not used.
      for (unsigned c = 0; c < channels; ++c) out[c] = uint8_t(v >> info.Shift[c]);
    }
  }
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  return WritePng(image, pixels.data(), int32_t(width * channels), nullptr);
}

}  // namespace qv
