/*
 * Creates random GUIDs and converts them to and from their braced 38-character text. CreateGUID
 * draws 16 bytes from a per-thread pool, sets the version and variant bits and fills a TGUID,
 * which GUIDToString turns into text. StringToGUID wraps TryStringToGUID and raises EGUIDError
 * where that answers false. Since the pool is thread_local, creating GUIDs needs no lock.
 */
#include "base/text/makeguid.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "platform/filehandle.h"

namespace qv {

namespace {

// 16 random bytes from the system's random source. Every new order line
// takes a GUID: the bytes are fetched for many GUIDs at a time, and each is
// handed out once.
void NextRandomBytes16(uint8_t* out) {
  struct TPool {
    uint8_t Bytes[4096];
    // Starting at the end marks the pool as empty, so a thread's first call fills it; one fill
    // serves 4096 / 16 = 256 GUIDs.
    size_t Next = sizeof Bytes;
  };
  thread_local TPool pool;
  if (pool.Next + 16 > sizeof pool.Bytes) {
    if (!platform::RandomBytes(pool.Bytes, sizeof pool.Bytes)) {
      thread_local std::random_device rd;
      for (int i = 0; i < 16; i += 4) {
        uint32_t r = rd();
        std::memcpy(out + i, &r, 4);
      }
      // Next is left as it was, so the following call tries the system source again.
      return;
    }
    pool.Next = 0;
  }
  std::memcpy(out, pool.Bytes + pool.Next, 16);
  // Wiping the used bytes keeps no copy of a handed-out value in the pool.
  std::memset(pool.Bytes + pool.Next, 0, 16);
  pool.Next += 16;
}

}  // namespace

TGUID CreateGUID() {
  uint8_t b[16];
  NextRandomBytes16(b);
  TGUID g;
  g.D1 = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  g.D2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  // The top four bits are replaced: 0xABCD becomes 0x4BCD.
  g.D3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // variant 1
  return g;
}

std::string GUIDToString(const TGUID& g) {
  // "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", written by hand:
  // every new order line takes one, and the formatter cost more than the rest.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The hyphens at 9, 14, 19 and 24 come from this fill; the digits are written around them.
  std::string out(38, '-');
  auto put = [&](size_t pos, uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v >>= 4) out[pos + size_t(i)] = kHex[v & 0xF];
  };
  out[0] = '{';
  put(1, g.D1, 8);
  put(10, g.D2, 4);
  put(15, g.D3, 4);
  put(20, g.D4[0], 2);
  put(22, g.D4[1], 2);
  for (int i = 0; i < 6; ++i) put(25 + size_t(i) * 2, g.D4[2 + i], 2);
  out[37] = '}';
  return out;
}

bool TryStringToGUID(std::string_view t, TGUID& g) {
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
      t[24] != '-')
    return false;
  auto hex = [&](size_t pos, int n, uint64_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      char c = t[pos + i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) return false;
      out = out << 4 | static_cast<uint64_t>(v);
    }
    return true;
  };
  uint64_t d1, d2, d3, d4a, d4b;
  // g is written only after all five groups have parsed, so a failure leaves it unchanged.
  if (!hex(1, 8, d1) || !hex(10, 4, d2) || !hex(15, 4, d3) || !hex(20, 4, d4a) || !hex(25, 12, d4b)) return false;
  g.D1 = static_cast<uint32_t>(d1);
  g.D2 = static_cast<uint16_t>(d2);
  g.D3 = static_cast<uint16_t>(d3);
  g.D4[0] = static_cast<uint8_t>(d4a >> 8);
  g.D4[1] = static_cast<uint8_t>(d4a);
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
  return true;
}

TGUID StringToGUID(std::string_view Text) {
  TGUID g;
  if (!TryStringToGUID(Text, g)) throw EGUIDError("'" + std::string(Text) + "' is not a valid GUID value");
  return g;
}

std::string TMakeGUID::NewGUIDString() { return GUIDToString(CreateGUID()); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EGUIDError)
}  // namespace qv
