#pragma once
// The XML API's own commands over the reference model: "GetFunctions" lists
// the commands, "GetRefList" the collections, "GetRefData" writes a
// collection or one item as XML, "GetRefItemBlob" and "GetItemBlob" read an
// item's blob. Only collections marked for XML export are seen; any other
// name fails as a collection that does not exist (405).
#include <string>

#include <pugixml.hpp>

#include "remote/xmlapi/refxml.h"

namespace qv {

// "GetRefData" of a command element into result; itemFilter (may be empty)
// decides further which items are written. Also the catalogue's export of
// collections to XML files, with a command element it builds itself.
void GetRefData(pugi::xml_node command, pugi::xml_node result, const TXmlItemFilter& itemFilter = nullptr);

// Bytes as the blob commands write them in Base64: lines of 68 characters
// with CR LF between them (none after the last).
std::string Base64Lines(const std::string& bytes);

// Registers the commands, flags 0, in their listing order; answers the
// start-up line.
std::string InitXMLCommonCommands();

}  // namespace qv
