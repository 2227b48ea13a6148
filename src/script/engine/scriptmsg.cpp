/*
 * Formats a script message's severity, place and text into one string.
 */
#include "script/engine/scriptmsg.h"

namespace qv::script {

std::string MessageToString(const TScriptMessage& m) {
  const char* kind = m.Kind == TMsgKind::Error ? "Error" : m.Kind == TMsgKind::Warning ? "Warning" : "Hint";
  // Starts from a std::string because two char pointers cannot be added.
  return std::string("[") + kind + "] (" + std::to_string(m.At.Row) + ":" + std::to_string(m.At.Col) +
         "): " + m.Text;
}

}  // namespace qv::script
