/*
 * Gives the transport and the handlers their shared text work: field lookup, header text checks
 * and the decoding of queries and credentials. Parameters are split on their separators first and
 * percent-decoded after, and lookups then run over the decoded pairs in arrival order. Malformed
 * input does not raise here; it stays as literal text or leaves fields empty.
 */
#include "remote/http/httptypes.h"

#include "base/lang/localize.h"
#include "base/object/textutils.h"
#include "base/text/base64.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// The value 0 to 15, or -1 for any other character, which HTTPDecode tests before combining two
// digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string THTTPRequestInfo::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers)
    if (SameText(n, name)) return v;
  return {};
}

// Tells a parameter sent with an empty value from an absent one, for both of which Param answers
// "".
bool THTTPRequestInfo::HasParam(std::string_view name) const {
  for (const auto& p : Params)
    if (SameText(p.first, name)) return true;
  return false;
}

std::string THTTPRequestInfo::Param(std::string_view name) const {
  for (const auto& [n, v] : Params)
    if (SameText(n, name)) return v;
  return {};
}

std::string THTTPResponseInfo::ContentTypeHeader() const {
  if (Charset.empty() || ContentType.empty()) return ContentType;
  return ContentType + "; charset=" + Charset;
}

bool IsHTTPToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Setting bit 0x20 folds capitals onto small letters: "A" (0x41) becomes 0x61. Bytes from 0x80
    // up stay above "z" and are refused.
    const bool alnum = (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string HTTPFieldValue(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) c = ' ';
  }
  return out;
}

std::string HTTPDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a cut-off "%4" is copied as it stands, as is "%zz".
    // Decoded output is not scanned again: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

// Empty items are skipped and a name without "=" gets an empty value: "a=1&&b" appends (a, 1) and
// (b, ""). An encoded "%26" stays within its value, because the split comes before the decoding.
void ParseHTTPParams(std::string_view text, THTTPFields& out) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(HTTPDecode(item, true), std::string());
      else
        out.emplace_back(HTTPDecode(item.substr(0, eq), true), HTTPDecode(item.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

void ParseHTTPCredentials(THTTPRequestInfo& request) {
  request.AuthUsername.clear();
  request.AuthPassword.clear();
  bool found = false;
  std::string value;
  for (const auto& [n, v] : request.Headers)
    if (SameText(n, "Authorization")) {
      found = true;
      value = v;
      break;
    }
  // Set for any scheme, so a header that is not usable Basic still counts as present, with both
  // fields empty.
  request.AuthExists = found;
  if (!found) return;
  const size_t blank = value.find(' ');
  if (!SameText(std::string_view(value).substr(0, blank), "Basic") || blank == std::string::npos) return;
  std::string decoded;
  try {
    decoded = Utf8ToCurrentCharset(Base64Decode(std::string_view(value).substr(blank + 1)));
  } catch (...) {  // credentials that are no Base64 are no credentials
    RethrowIfTaskTerminate();
    return;
  }
  // Only the first colon splits: "bob:a:b" gives the password "a:b". Without a colon the whole
  // text is the user.
  const size_t colon = decoded.find(':');
  request.AuthUsername = decoded.substr(0, colon);
  if (colon != std::string::npos) request.AuthPassword = decoded.substr(colon + 1);
}

}  // namespace qv
