#pragma once
// Windows bitmap files as PNG files: item blobs hold pictures as bitmaps,
// and clients of the XML API ask for them as PNG. The bitmap comes from
// reference data, so every size, offset and index in it is checked against
// its bytes before anything is read or allocated.
#include <string>
#include <string_view>

#include "base/object/sysutils.h"

namespace qv {

// A bitmap the converter cannot read: the text says why.
QV_EXCEPTION_CLASS(EBitmapError, Exception)

// The PNG file of a bitmap file: a file header "BM", an info header of
// 12 bytes (the old core form) or of 40 bytes and more, uncompressed pixels
// of 1, 4 or 8 bits (with their colour table) or of 24 or 32 bits (32 bits
// also with bit fields of one byte each), bottom-up or top-down. A palette
// bitmap becomes a palette PNG (indexes the table lacks show black); a
// 32-bit bitmap keeps its alpha channel unless every alpha byte is 0 (the
// usual form of a bitmap without one). Anything else raises EBitmapError.
std::string BitmapToPng(std::string_view bmp);

}  // namespace qv
