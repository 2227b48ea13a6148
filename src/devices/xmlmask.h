#pragma once
// Texts of XML requests as logs show them.
#include <string>

namespace qv {

// The values of attributes whose names hold "pass", "pwd", "pin", "key" or
// "secret" (case ignored) become "***"; the rest of the text stays as it is,
// also when it is no well-formed XML.
std::string MaskXmlSecrets(const std::string& xml);

}  // namespace qv
