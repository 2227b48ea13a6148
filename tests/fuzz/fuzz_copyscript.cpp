// Feeds arbitrary text to the table copier's script parser: it either
// parses or raises its own error, and a failed parse leaves an empty script.
#include <cstdint>
#include <string>

#include "db/udbengine/copyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::TCopyScript script;
  try {
    script.SetText(text);
    script.Reset();
  } catch (const qv::EParseError&) {
    if (!script.Empty() || !script.Text().empty()) __builtin_trap();
  }
  return 0;
}
