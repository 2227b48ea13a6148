#pragma once
// Messages of the script engine: what went wrong and where. Scripts come
// from reference data, so every message names the row and column of the
// script text a person has to look at.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv::script {

// A place in a script text: row and column count from 1 (a tab is one
// column, CR LF one line break), the position is the byte offset from 0.
struct TSrcPos {
  int32_t Row = 1;
  int32_t Col = 1;
  int32_t Pos = 0;
};

enum class TMsgKind : uint8_t { Error, Warning, Hint };

struct TScriptMessage {
  TMsgKind Kind = TMsgKind::Error;
  std::string Text;
  TSrcPos At;
};

// Which form a compile error takes; the host maps the named ones to the
// system's message forms ("Unknown identifier %s" ...), the rest carry their
// own text.
enum class TCompileErrorKind : uint8_t {
  Other,
  UnknownIdentifier,
  DuplicateIdentifier,
  UnknownType,
  InternalError,
  LabelNotSet,
  UnsatisfiedForward,
};

struct TCompileMessage : TScriptMessage {
  TCompileErrorKind Code = TCompileErrorKind::Other;
  std::string Param;  // the identifier a named form shows
};

// "[Error] (3:14): ';' expected but 'end' found" style text, for logs and
// test output; the host formats its own lines from the fields.
std::string MessageToString(const TScriptMessage& m);

// Raised inside the lexer and the parsers; the public entry points catch it
// and answer a message instead.
class EScriptError : public std::runtime_error {
 public:
  EScriptError(const std::string& text, const TSrcPos& at) : std::runtime_error(text), At(at) {}
  TSrcPos At;
};

}  // namespace qv::script
