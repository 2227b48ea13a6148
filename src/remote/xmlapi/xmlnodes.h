#pragma once
// What the XML API shares about its documents: the failures of the XML
// family (a missing attribute or child, an unknown command), which clients
// see as "Bad Query Parameters", the plain command failure, and the small
// element helpers every command uses.
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "base/object/sysutils.h"

namespace qv {

// The XML family: a request that lacks what a command needs.
QV_EXCEPTION_CLASS(EXMLError, Exception)
// A command that is not registered, an item a request names that is not there.
QV_EXCEPTION_CLASS(XMLException, EXMLError)
// A command that failed by its own error text.
QV_EXCEPTION_CLASS(EXMLCommonError, Exception)

// The attribute, which must be there: EXMLError "Attribute "name" is not found".
pugi::xml_attribute RequiredAttr(pugi::xml_node node, const char* name);
// The child element, which must be there: EXMLError
// "Error: child element "name" not found.".
pugi::xml_node RequiredChild(pugi::xml_node node, const char* name);
// The attribute's integer value; def when it is missing or empty; EXMLError
// when it is no decimal integer of 32 bits.
int32_t AttrInt(pugi::xml_node node, const char* name, int32_t def);
// Sets the attribute, added at the end when the element does not have it yet.
pugi::xml_attribute SetAttr(pugi::xml_node node, const char* name, std::string_view value);
pugi::xml_attribute SetAttr(pugi::xml_node node, const char* name, int64_t value);

// A local date-time (days since 1899-12-30) as the XML API writes it:
// "YYYY-MM-DDTHH:MM:SS".
std::string XmlDateTimeText(double dateTime);

// A node as text (no declaration, no indentation).
std::string XmlNodeText(pugi::xml_node node);

}  // namespace qv
