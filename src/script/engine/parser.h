#pragma once
// The parser of the script language: a whole program into its syntax tree,
// and the smaller texts a host registers (routine headers, type texts,
// indexed property types). Each entry point answers the first error as a
// message naming row, column and position; none of them throws for bad
// text, and nesting deeper than kMaxNesting is an error, never a stack
// overflow.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/scriptmsg.h"
#include "script/engine/syntax.h"

namespace qv::script {

// Statements, expressions and types nested deeper than this are refused.
inline constexpr int kMaxNesting = 256;

struct TParseResult {
  std::unique_ptr<TProgram> Program;  // empty when the text has an error
  std::vector<TScriptMessage> Messages;
  bool Ok() const { return Program != nullptr; }
};

TParseResult ParseProgram(std::string_view text);

// A host routine's header as registered, "function Now(): TDateTime;".
struct THostHeader {
  bool IsFunction = false;
  TIdent Name;
  std::vector<TParamGroup> Params;
  TTypePtr Result;
};

// Runs of blanks are allowed anywhere, and the text after the first complete
// header is ignored: "function Utf8ToAnsi(str: string): string);" is a
// complete header followed by ");".
bool ParseHostHeader(std::string_view text, THostHeader& out, TScriptMessage& error);

// A host type's declaration text: an alias ("_DOUBLE"), an enumeration
// ("(a,b,c)"), a record ("record A: integer; B: string; end;") or any other
// type of the language; a closing ";" is allowed.
bool ParseHostType(std::string_view text, TTypePtr& out, TScriptMessage& error);

// The type text of an indexed host property: the property's type followed
// by the types of its indexes, "TCollectionItem integer", "string string".
// A plain property has no index types.
struct TPropertyType {
  TIdent Type;
  std::vector<TIdent> IndexTypes;
};
bool ParsePropertyType(std::string_view text, TPropertyType& out, TScriptMessage& error);

}  // namespace qv::script
