/*
 * Takes dotted version texts apart, orders them and turns four-part ones into a readable form.
 * Comparison peels one component at a time off both texts with SplitVersionPart and weighs each
 * pair as a number first, then by the text left after the digits. The readable form uses the same
 * digit splitter on the fourth part. The only state kept is the program's own version, built on
 * first use.
 */
#include "base/text/version.h"

#include <cstdint>
#include <cstdio>

#include "base/object/assertion.h"

#include "base/object/sysutils.h"

namespace qv {

const std::string& ProgramVersion() {
  static const std::string v = QV_VERSION;
  return v;
}

std::string GetProgramVersion() { return ProgramVersion(); }

namespace {

// The number formed by the leading decimal digits (0 when there are none)
// and the rest from the first non-digit on.
void SplitNumber(const std::string& s, uint64_t& number, std::string& rest) {
  size_t i = 0;
  number = 0;
  // Once at UINT64_MAX the number stays there, being above the limit tested below, but the loop
  // runs on so that rest starts after the last digit.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Saturate instead of wrapping: an absurdly long component is still "large".
    number = number > (UINT64_MAX - 9) / 10 ? UINT64_MAX : number * 10 + (s[i] - '0');
    ++i;
  }
  rest = s.substr(i);
}

}  // namespace

void SplitVersionPart(const std::string& v, std::string& part, std::string& rest) {
  size_t dot = v.find('.');
  if (dot == std::string::npos) {
    part = v;
    rest.clear();
  } else {
    part = Trim(v.substr(0, dot));
    rest = v.substr(dot + 1);
  }
}

int CompareVersionParts(const std::string& x, const std::string& y) {
  uint64_t nx, ny;
  std::string rx, ry;
  SplitNumber(x, nx, rx);
  SplitNumber(y, ny, ry);
  if (nx != ny) return nx < ny ? -1 : 1;
  int c = rx.compare(ry);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  // Each pass drops a component from both texts, so the loop ends. "7.4" and "7.4.0" agree on 7
  // and 4 and leave "" and "0": the first has run out and is the lower.
  while (x != y) {
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    std::string px, py, rx, ry;
    SplitVersionPart(x, px, rx);
    SplitVersionPart(y, py, ry);
    if (int c = CompareVersionParts(px, py)) return c;
    x = rx;
    y = ry;
  }
  return 0;
}

std::string minimalVersion(const std::vector<std::string>& versions) {
  QV_ASSERT(!versions.empty(), "common.lib/verUtils", "verUtils.minimalVersion: empty list received");
  const std::string* lowest = &versions.front();
  for (const std::string& v : versions)
    if (CompareVersions(v, *lowest) < 0) lowest = &v;
  return *lowest;
}

std::string FormatVersion(const std::string& version) {
  size_t fourth = 0;
  for (int dots = 0; dots < 3; ++dots) {
    fourth = version.find('.', fourth);
    if (fourth == std::string::npos) return version;
    ++fourth;
  }
  uint64_t n = 0;
  std::string rest;
  SplitNumber(version.substr(fourth), n, rest);
  if (rest.size() == version.size() - fourth) return version;  // the fourth part has no leading digits
  char tail[32];
  if (n > 0 && n < 500) std::snprintf(tail, sizeof tail, "dev %.3d", static_cast<int>(n));
  else if (n > 1000 && n < 2000) std::snprintf(tail, sizeof tail, "regress %.3d", static_cast<int>(n % 1000));
  else if (n == 2000) std::snprintf(tail, sizeof tail, "0 release");
  else if (n > 2000 && n < 3000) std::snprintf(tail, sizeof tail, "%.3d release", static_cast<int>(n % 2000));
  else return version;
  // fourth - 1 leaves out the third dot: "7.25.12.2003" gives "7.25.12" and 2003 % 2000 = 3, so
  // "7.25.12 003 release".
  std::string result = version.substr(0, fourth - 1) + " " + tail;
  if (!rest.empty()) result += " " + rest;
  return result;
}

}  // namespace qv
