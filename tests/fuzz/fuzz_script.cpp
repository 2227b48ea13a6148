// Feeds arbitrary texts to the script parser and to the parsers of host
// declarations: scripts come from reference data, so from outside. Any text
// gets a tree or one message placed inside the text, never a crash.
#include <cstdint>
#include <string_view>

#include "script/engine/parser.h"

namespace {

void CheckPlace(const qv::script::TScriptMessage& m, std::string_view text) {
  if (m.Text.empty() || m.At.Row < 1 || m.At.Col < 1 || m.At.Pos < 0 ||
      static_cast<size_t>(m.At.Pos) > text.size())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::script::TParseResult r = qv::script::ParseProgram(text);
  if (r.Ok() != r.Messages.empty()) __builtin_trap();
  for (const auto& m : r.Messages) CheckPlace(m, text);

  qv::script::TScriptMessage err;
  qv::script::THostHeader header;
  if (!qv::script::ParseHostHeader(text, header, err)) CheckPlace(err, text);
  qv::script::TTypePtr type;
  if (!qv::script::ParseHostType(text, type, err)) CheckPlace(err, text);
  qv::script::TPropertyType prop;
  if (!qv::script::ParsePropertyType(text, prop, err)) CheckPlace(err, text);
  return 0;
}
