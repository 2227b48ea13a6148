#include "base/object/textutils.h"

#include <cstdarg>
#include <cstdio>

#include <atomic>
#include <cstring>

namespace qv {

namespace {

struct TCaseTables {
  uint8_t Upper[256];
  uint8_t Lower[256];
  // The set kept before this one (SetAnsiCaseTables).
  const TCaseTables* Kept = nullptr;
};

TCaseTables MakeAsciiTables() {
  TCaseTables t;
  for (int i = 0; i < 256; ++i) {
    t.Upper[i] = uint8_t(i >= 'a' && i <= 'z' ? i - 32 : i);
    t.Lower[i] = uint8_t(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
  return t;
}

const TCaseTables* AsciiTables() {
  static const TCaseTables t = MakeAsciiTables();
  return &t;
}

std::atomic<const TCaseTables*> gAnsiTables{nullptr};
// The head of every set of tables installed (SetAnsiCaseTables).
std::atomic<const TCaseTables*> gKeptTables{nullptr};

const TCaseTables* AnsiTables() {
  const TCaseTables* t = gAnsiTables.load(std::memory_order_acquire);
  return t ? t : AsciiTables();
}

std::string Map(std::string_view s, const uint8_t* table) {
  std::string r(s);
  for (char& c : r) c = char(table[uint8_t(c)]);
  return r;
}

int CompareMapped(std::string_view a, std::string_view b, const uint8_t* table) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = table[uint8_t(a[i])], y = table[uint8_t(b[i])];
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

std::string UpperCase(std::string_view s) { return Map(s, AsciiTables()->Upper); }
std::string LowerCase(std::string_view s) { return Map(s, AsciiTables()->Lower); }
int CompareText(std::string_view a, std::string_view b) { return CompareMapped(a, b, AsciiTables()->Upper); }
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }
std::string AnsiUpperCase(std::string_view s) { return Map(s, AnsiTables()->Upper); }
std::string AnsiLowerCase(std::string_view s) { return Map(s, AnsiTables()->Lower); }

int AnsiCompareStr(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int AnsiCompareText(std::string_view a, std::string_view b) { return CompareMapped(a, b, AnsiTables()->Upper); }
bool AnsiSameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

void SetAnsiCaseTables(const uint8_t upper[256], const uint8_t lower[256]) {
  if (!upper || !lower) {
    gAnsiTables.store(nullptr, std::memory_order_release);
    return;
  }
  // Installed once per code page change at start. Every set installed stays
  // for the process's life, reachable from the list of kept sets, so that a
  // reader still holding the previous pointer reads valid tables; a set
  // already kept (a code page set back) is installed again rather than
  // copied, so the sets are as many as the distinct code pages used.
  for (const TCaseTables* k = gKeptTables.load(std::memory_order_acquire); k; k = k->Kept) {
    if (std::memcmp(k->Upper, upper, 256) == 0 && std::memcmp(k->Lower, lower, 256) == 0) {
      gAnsiTables.store(k, std::memory_order_release);
      return;
    }
  }
  auto* t = new TCaseTables;
  std::memcpy(t->Upper, upper, 256);
  std::memcpy(t->Lower, lower, 256);
  t->Kept = gKeptTables.load(std::memory_order_relaxed);
  while (!gKeptTables.compare_exchange_weak(t->Kept, t, std::memory_order_release, std::memory_order_relaxed)) {
  }
  gAnsiTables.store(t, std::memory_order_release);
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string IntToStr(int64_t v) { return std::to_string(v); }

namespace {
bool IsLogControl(char c) { return uint8_t(c) < 0x20 || c == 0x7F; }
// A C1 control (U+0080 to U+009F) written in UTF-8 at s[i]: terminals in
// UTF-8 act on it as on its 7-bit form (U+009B starts a sequence as ESC [
// does).
bool IsUtf8C1At(std::string_view s, size_t i) {
  return uint8_t(s[i]) == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F;
}
void AppendHexEscape(std::string& out, char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[uint8_t(c) >> 4];
  out += kHex[uint8_t(c) & 15];
}
}  // namespace

bool HasLogControlChars(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (IsLogControl(s[i]) || IsUtf8C1At(s, i)) return true;
  return false;
}

std::string LogLineText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (IsUtf8C1At(s, i)) {
      AppendHexEscape(out, c);
      AppendHexEscape(out, s[++i]);
      continue;
    }
    if (!IsLogControl(c)) {
      out += c;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: AppendHexEscape(out, c);
    }
  }
  return out;
}

std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string r(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(r.data(), size_t(n) + 1, fmt, ap2);
  va_end(ap2);
  return r;
}

}  // namespace qv
