// Texts of XML requests as logs show them.
#include "devices/xmlmask.h"

#include <cctype>

namespace qv {

namespace {

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
}

// The word may stand anywhere in the name: "proxyPassword" and "ApiKey" match, and so does
// "mapping", through "pin".
bool IsSecretName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"pass", "pwd", "pin", "key", "secret"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string MaskXmlSecrets(const std::string& xml) {
  std::string out;
  out.reserve(xml.size());
  // Quotes count only inside a tag, so text between tags is copied as it is.
  bool inTag = false;
  for (size_t i = 0; i < xml.size();) {
    char c = xml[i];
    if (!inTag) {
      if (c == '<') inTag = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '>') inTag = false;
    if (c == '"' || c == '\'') {
      // A quoted value: masked when the name before its "=" is a secret's.
      size_t end = xml.find(c, i + 1);
      // With no closing quote the value runs to the end of the text, and no quote is added below.
      if (end == std::string::npos) end = xml.size();
      // The name is read backwards from the output: for port = "80", k passes the blank, the "=",
      // the next blank, then "port".
      size_t k = out.size();
      while (k > 0 && std::isspace(static_cast<unsigned char>(out[k - 1]))) --k;
      bool secret = false;
      if (k > 0 && out[k - 1] == '=') {
        --k;
        while (k > 0 && std::isspace(static_cast<unsigned char>(out[k - 1]))) --k;
        size_t nameEnd = k;
        while (k > 0 && IsNameChar(out[k - 1])) --k;
        secret = IsSecretName(out.substr(k, nameEnd - k));
      }
      out += c;
      out += secret ? std::string("***") : xml.substr(i + 1, end - i - 1);
      if (end < xml.size()) out += c;
      // Jumping past the value keeps a ">" inside it from ending the tag.
      i = end + 1;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace qv
