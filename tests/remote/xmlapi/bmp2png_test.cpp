// Bitmaps as PNG files: a bitmap of every supported depth and direction,
// converted and read back by libpng pixel for pixel, and the bitmaps the
// converter must refuse without reading past their bytes.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote/xmlapi/bmp2png.h"

namespace qv {
namespace {
namespace bmp2png_test {

// Builds bitmap files in memory from a grid of RGBA colours, passes them to BitmapToPng and
// compares what libpng decodes with the same grid. Picture chooses the grid, MakeBitmap lays it
// out as file bytes, and ReadPng turns the PNG back into TRgba values. The refusal test patches or
// shortens one well-formed file and expects a particular error text. libpng writes straight into
// an array of TRgba, so the four one-byte channels must stay in the order R, G, B, A.
struct TRgba {
  uint8_t R, G, B, A;
  bool operator==(const TRgba&) const = default;
};

// Overwrites bytes in place, low byte first, and never grows the string: at + 1 must already lie
// inside it.
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A bitmap file of width x height pixels, each the colour at (x, y) of the
// picture (row 0 on top): a colour table of `palette` for up to 8 bits (the
// pixel holds the index of its colour there), else the colour itself.
std::string MakeBitmap(int bits, int width, int height, const std::vector<TRgba>& picture,
                       const std::vector<TRgba>& palette, bool topDown = false) {
  // Rows are padded to whole 4-byte units: 13 pixels of 1 bit give (13 + 31) / 32 * 4 = 4 bytes, 5
  // pixels of 24 bits give 151 / 32 * 4 = 16.
  const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
  const size_t tableBytes = bits <= 8 ? palette.size() * 4 : 0;
  const size_t pixelsAt = 14 + 40 + tableBytes;
  // The zero fill matters: header fields not set below, such as the compression, the fourth byte
  // of each table entry and the row padding all stay 0.
  std::string s(pixelsAt + stride * size_t(height), '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, uint32_t(s.size()));
  Put32(s, 10, uint32_t(pixelsAt));
  Put32(s, 14, 40);
  Put32(s, 18, uint32_t(width));
  // A negative height marks a file whose first stored row is the top one; the row offset below has
  // to follow the same flag.
  Put32(s, 22, uint32_t(topDown ? -height : height));
  Put16(s, 26, 1);
  Put16(s, 28, uint16_t(bits));
  Put32(s, 46, uint32_t(bits <= 8 ? palette.size() : 0));
  for (size_t i = 0; i < tableBytes / 4; ++i) {
    s[54 + i * 4] = char(palette[i].B);
    s[54 + i * 4 + 1] = char(palette[i].G);
    s[54 + i * 4 + 2] = char(palette[i].R);
  }
  for (int y = 0; y < height; ++y) {
    const size_t row = pixelsAt + stride * size_t(topDown ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const TRgba c = picture[size_t(y * width + x)];
      if (bits <= 8) {
        // The search has no end check, so each colour of the picture must be in the palette, with
        // its alpha equal too.
        size_t index = 0;
        while (!(palette[index] == c)) ++index;
        const size_t bit = size_t(x) * bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts its index by 4 and x
        // = 1 by 0. OR keeps the neighbours already stored in the byte.
        s[row + bit / 8] = char(uint8_t(s[row + bit / 8]) | uint8_t(index << (8 - bits - bit % 8)));
      } else {
        const size_t at = row + size_t(x) * (bits / 8);
        s[at] = char(c.B);
        s[at + 1] = char(c.G);
        s[at + 2] = char(c.R);
        if (bits == 32) s[at + 3] = char(c.A);
      }
    }
  }
  return s;
}

// The PNG read back by libpng as RGBA pixels, top row first.
std::vector<TRgba> ReadPng(const std::string& png, int& width, int& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << image.message;
    // An unreadable PNG leaves width and height as the caller set them.
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<TRgba> pixels(size_t(image.width) * image.height);
  // A row stride of 0 means tightly packed rows, which matches the vector's layout.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  width = int(image.width);
  height = int(image.height);
  return pixels;
}

// A picture of 5 x 3 pixels from the colours, in a pattern that tells rows,
// columns and directions apart.
std::vector<TRgba> Picture(const std::vector<TRgba>& colours, int width, int height) {
  std::vector<TRgba> p;
  // With two colours, x * 7 + y * 3 alternates like a chessboard; with sixteen, a step right moves
  // 7 entries and a step down 3, wrapping at the end.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.push_back(colours[size_t(x * 7 + y * 3) % colours.size()]);
  return p;
}

TEST(BitmapToPng, EveryDepthReadsBackPixelForPixel) {
  const std::vector<TRgba> two = {{0, 0, 0, 255}, {255, 250, 240, 255}};
  std::vector<TRgba> sixteen, many;
  for (int i = 0; i < 16; ++i) sixteen.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 3), 255});
  // Green wraps past 255 (i = 52 gives 4), but red equals i, so the 200 colours stay distinct and
  // the palette search finds the right index.
  for (int i = 0; i < 200; ++i) many.push_back({uint8_t(i), uint8_t(i * 5), uint8_t(255 - i), 255});
  std::vector<TRgba> translucent = many;
  // Mixing 128 and 255 keeps the alpha channel in real use, unlike the bitmap whose alpha is zero
  // throughout, tested below.
  for (size_t i = 0; i < translucent.size(); ++i) translucent[i].A = uint8_t(i % 2 ? 128 : 255);
  struct TCase {
    int bits;
    int width, height;
    const std::vector<TRgba>* colours;
    bool palette;
    bool topDown;
  } cases[] = {
      {1, 13, 3, &two, true, false},      {4, 5, 3, &sixteen, true, false}, {8, 7, 4, &many, true, true},
      {24, 5, 3, &many, false, false},    {24, 6, 2, &many, false, true},   {32, 5, 3, &translucent, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                 (c.topDown ? " top-down" : ""));
    const std::vector<TRgba> picture = Picture(*c.colours, c.width, c.height);
    const std::string png =
        BitmapToPng(MakeBitmap(c.bits, c.width, c.height, picture, c.palette ? *c.colours : std::vector<TRgba>{}, c.topDown));
    int width = 0, height = 0;
    EXPECT_EQ(ReadPng(png, width, height), picture);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(BitmapToPng, AThirtyTwoBitBitmapWithoutAlphaIsOpaque) {
  std::vector<TRgba> picture = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  const std::string png = BitmapToPng(MakeBitmap(32, 2, 1, picture, {}));
  int width = 0, height = 0;
  // Changed only after the bitmap was built: the file holds alpha 0 in both pixels, while the
  // expected picture is opaque.
  for (TRgba& p : picture) p.A = 255;
  EXPECT_EQ(ReadPng(png, width, height), picture);
}

TEST(BitmapToPng, BrokenBitmapsAreRefused) {
  const std::vector<TRgba> two = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  // Nine 1-bit pixels need a second byte per row, padded to 4. The file is 14 + 40 + 8 + 2 * 4 =
  // 70 bytes, so dropping one byte cuts into the last stored row.
  const std::string good = MakeBitmap(1, 9, 2, Picture(two, 9, 2), two);
  // Each call patches a fresh copy, so damage from one case never reaches another.
  auto with = [&](size_t at, uint32_t v) {
    std::string s = good;
    Put32(s, at, v);
    return s;
  };
  auto with16 = [&](size_t at, uint16_t v) {
    std::string s = good;
    Put16(s, at, v);
    return s;
  };
  // Offsets count from the start of the file: 10 is where the pixels begin, 14 the info header's
  // size, 18 and 22 the width and height, 26 the planes, 28 the bits per pixel, 30 the compression
  // and 46 the colour count. Three colours are already too many for 1 bit, which can index two.
  struct TCase {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "no \"BM\" signature"},
      {"GIF89a", "no \"BM\" signature"},
      {good.substr(0, 20), "the file ends early"},
      {good.substr(0, good.size() - 1), "the file ends early"},
      {with(10, 0xFFFFFFF0u), "the file ends early"},
      {with(14, 20), "unknown info header of 20 bytes"},
      {with(14, 0xFFFFFF00u), "the file ends early"},
      {with(18, 0), "width 0"},
      {with(22, 0), "height 0"},
      {with(18, 0x7FFFFFFF), "pixels are too many"},
      {with16(28, 16), "16 bits per pixel are not supported"},
      {with(30, 1), "compression 1 is not supported"},
      {with(46, 3), "3 colours for 1 bits"},
      {with(46, 2000), "2000 colours for 1 bits"},
      {with16(26, 2), "planes must be 1"},
  };
  for (const TCase& c : cases) {
    try {
      BitmapToPng(c.bytes);
      // Reached only when nothing was thrown; without it an accepted broken bitmap would pass
      // silently.
      ADD_FAILURE() << c.why << ": converted";
    } catch (const EBitmapError& e) {
      // Matching part of the message ties each case to its own check, so a refusal for another
      // reason fails the test.
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace bmp2png_test
}  // namespace
}  // namespace qv
