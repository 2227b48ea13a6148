/*
 * Reads and writes attributes and children of pugixml nodes, and renders nodes and date-times as
 * text. Lookups test the null handle pugixml returns for a missing item and turn it into
 * EXMLError. The functions keep no state between calls; both SetAttr forms end in the text one.
 */
#include "remote/xmlapi/xmlnodes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/lang/localize.h"
#include "platform/clock.h"

namespace qv {

QV_CLASS_IMPL(EXMLError)
QV_CLASS_IMPL(XMLException)
QV_CLASS_IMPL(EXMLCommonError)

pugi::xml_attribute RequiredAttr(pugi::xml_node node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) throw EXMLError(std::string("Attribute \"") + name + "\" is not found");
  return a;
}

pugi::xml_node RequiredChild(pugi::xml_node node, const char* name) {
  pugi::xml_node c = node.child(name);
  if (!c) throw EXMLError(std::string("Error: child element \"") + name + "\" not found.");
  return c;
}

int32_t AttrInt(pugi::xml_node node, const char* name, int32_t def) {
  pugi::xml_attribute a = node.attribute(name);
  const char* text = a.value();
  if (!a || !*text) return def;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // strtoll reports 64-bit overflow through errno, hence the reset above; "12x" stops at the "x",
  // and "2147483648" parses but exceeds INT32_MAX.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
    throw EXMLError(std::string("Attribute \"") + name + "\" is not an integer: \"" + Utf8ToCurrentCharset(text) + "\"");
  return static_cast<int32_t>(v);
}

pugi::xml_attribute SetAttr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) a = node.append_attribute(name);
  // A string_view need not end in a NUL, which set_value relies on, so the value is copied first.
  a.set_value(std::string(value).c_str());
  return a;
}

pugi::xml_attribute SetAttr(pugi::xml_node node, const char* name, int64_t value) {
  return SetAttr(node, name, std::to_string(value));
}

std::string XmlDateTimeText(double dateTime) {
  const platform::TLocalTime t = platform::DecodeLocalTime(dateTime);
  char text[64];
  // The precisions pad with zeros: month 3 gives "03".
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

std::string XmlNodeText(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

}  // namespace qv
