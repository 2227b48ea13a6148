// The texts a host registers: routine headers, type texts and the types of
// indexed properties.
#include <gtest/gtest.h>

#include <string>

#include "script/engine/parser.h"
#include "script/engine/hostheaders.h"

namespace qv::script {
namespace {

// Feeds registration texts to ParseHostHeader, ParseHostType and ParsePropertyType and checks the
// trees and error places that come back. The three share one shape: a result and a TScriptMessage
// filled by reference, and a bool that says which of the two to read. MustHeader serves header
// texts that have to parse; gtest's ASSERT macros need a void function, so it uses EXPECT and
// returns the header even after a failure. Other text may follow a complete header, while a type
// or property text has to be used up.
THostHeader MustHeader(const std::string& text) {
  THostHeader h;
  TScriptMessage err;
  EXPECT_TRUE(ParseHostHeader(text, h, err)) << text << ": " << MessageToString(err);
  return h;
}

TEST(HostHeaders, EveryRegisteredHeaderParses) {
  for (const char* text : testing::kHostHeaders) {
    SCOPED_TRACE(text);
    THostHeader h = MustHeader(text);
    EXPECT_FALSE(h.Name.Name.empty());
    // rfind with position 0 can match at the start alone, so this is a prefix test, and one that
    // minds case.
    EXPECT_EQ(h.IsFunction, std::string(text).rfind("function", 0) == 0);
    // Result doubles as the mark of a function: a procedure leaves it null, so code must know the
    // kind of header before it reads Result->Name.
    EXPECT_EQ(h.IsFunction, h.Result != nullptr);
  }
}

TEST(HostHeaders, FieldsOfAHeader) {
  THostHeader h = MustHeader(
      "procedure InterfaceGetAccountSum(IntfID: integer; AccountIdent: int64; Period: integer; var Sum1, Sum2, Sum3, Sum4: double);");
  EXPECT_FALSE(h.IsFunction);
  EXPECT_EQ(h.Name.Name, "InterfaceGetAccountSum");
  // Parameters are counted by group, not by name: the seven names here form four entries, the last
  // holding Sum1 to Sum4 with one mode and one type.
  ASSERT_EQ(h.Params.size(), 4u);
  EXPECT_EQ(h.Params[1].Type->Name, "int64");
  EXPECT_EQ(h.Params[3].Mode, TParamMode::Var);
  ASSERT_EQ(h.Params[3].Names.size(), 4u);
  EXPECT_EQ(h.Params[3].Names[3].Name, "Sum4");
  EXPECT_EQ(h.Params[3].Type->Name, "double");

  h = MustHeader("function Now(): TDateTime;");
  EXPECT_TRUE(h.Params.empty());
  EXPECT_EQ(h.Result->Name, "TDateTime");

  // Two blanks follow 'function', which fills columns 1 to 8, so the name starts at column 11.
  // Blanks are skipped but still counted.
  h = MustHeader("function  EmployeeHasSomeThing(const RoleID, TypeID: integer; const TypeNo: BYTE): integer;");
  EXPECT_EQ(h.Name.Name, "EmployeeHasSomeThing");
  EXPECT_EQ(h.Name.At.Col, 11);
  EXPECT_EQ(h.Params[1].Mode, TParamMode::Const);
  EXPECT_EQ(h.Params[1].Type->Name, "BYTE");

  h = MustHeader("function Date: TDateTime;");
  EXPECT_EQ(h.Result->Name, "TDateTime");
  h = MustHeader("procedure Clear;");
  EXPECT_TRUE(h.Params.empty());
  h = MustHeader("function FormatDateTime(const Format: string;DateTime: TDateTime): string;");
  ASSERT_EQ(h.Params.size(), 2u);
  EXPECT_EQ(h.Params[1].Mode, TParamMode::Value);
}

TEST(HostHeaders, TheRestAfterACompleteHeaderIsIgnored) {
  const char* malformed[] = {
      "function ObjectInheritsFrom(PersistentObject: TObject; PersistentClassName: string): boolean;);",
      "function Utf8ToAnsi(str: string): string);",
      "function AnsiToUtf8(str: string): string);",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    THostHeader h = MustHeader(text);
    EXPECT_TRUE(h.IsFunction);
    // The second and third texts have ')' straight after the result type, so a header is complete
    // there even without its ';'.
    EXPECT_EQ(h.Result->Name, h.Name.Name == "ObjectInheritsFrom" ? "boolean" : "string");
  }
  // The open quote would be a lexer error if the tail counted, so the header must be accepted
  // without it. 'stdcall' is passed over in the same way.
  EXPECT_EQ(MustHeader("function F(a: integer): integer; stdcall; 'x").Params.size(), 1u);
  EXPECT_EQ(MustHeader("procedure P  ;  anything").Name.Name, "P");
}

TEST(HostHeaders, BadHeadersNameTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
    int col;
  };
  // Columns count from 1, and the end of the text lies one past its last character: the 22
  // characters of 'function F(a: integer;' put the error at 23. After that ';' another parameter
  // must follow, hence an identifier is asked for and not ')'.
  const Case cases[] = {
      {"", "'procedure' or 'function' expected but end of file found", 1},
      {"var x: integer;", "'procedure' or 'function' expected but 'var' found", 1},
      {"function (a: integer): integer;", "Identifier expected but '(' found", 10},
      {"function F(a integer): integer;", "':' expected but 'integer' found", 14},
      {"function F(a: integer;", "Identifier expected but end of file found", 23},
      {"function F(a: integer);", "':' expected but ';' found", 23},
      {"procedure P(var: integer);", "Identifier expected but ':' found", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    THostHeader h;
    TScriptMessage err;
    ASSERT_FALSE(ParseHostHeader(c.text, h, err));
    EXPECT_EQ(err.Text, c.message);
    EXPECT_EQ(err.At.Row, 1);
    EXPECT_EQ(err.At.Col, c.col);
  }
}

TEST(HostTypes, AliasEnumerationAndRecordTexts) {
  TTypePtr t;
  TScriptMessage err;
  ASSERT_TRUE(ParseHostType("_DOUBLE", t, err));
  EXPECT_EQ(t->Kind, TTypeKind::Named);
  EXPECT_EQ(t->Name, "_DOUBLE");

  ASSERT_TRUE(ParseHostType("(taLeftJustify, taRightJustify, taCenter)", t, err));
  ASSERT_EQ(t->Kind, TTypeKind::Enum);
  EXPECT_EQ(t->Names.size(), 3u);
  ASSERT_TRUE(ParseHostType("(a,b,c)", t, err));
  EXPECT_EQ(t->Names[1].Name, "b");

  // The ';' after the last field and the one after 'end' are both accepted, so a record can be
  // registered as it would stand in a declaration.
  ASSERT_TRUE(ParseHostType("record RecCount: integer; F: string; end;", t, err));
  ASSERT_EQ(t->Kind, TTypeKind::Record);
  ASSERT_EQ(t->Fields.size(), 2u);
  EXPECT_EQ(t->Fields[1].Names[0].Name, "F");

  // A data set's record as the layout interpreter writes it: every field
  // followed by "; ", then " end;".
  ASSERT_TRUE(ParseHostType("record RecCount: integer; NAME: STRING; PRICE: double; WHEN: TDateTime;  end;", t, err));
  EXPECT_EQ(t->Fields.size(), 4u);
  ASSERT_TRUE(ParseHostType("record  end;", t, err));
  EXPECT_TRUE(t->Fields.empty());

  ASSERT_TRUE(ParseHostType(
      "record InterfaceCode: integer; AccountIdent: int64; CardCode: string; Kind: byte; Sum: int64; "
      "QVDate: integer; QVUnit: integer; QVCheck: integer; OpResult: integer; end;",
      t, err));
  EXPECT_EQ(t->Fields.size(), 9u);
  // TMyEnum is declared nowhere in this test; a type name is taken as written, without a lookup.
  ASSERT_TRUE(ParseHostType("set of TMyEnum", t, err));
  EXPECT_EQ(t->Kind, TTypeKind::Set);
}

TEST(HostTypes, EveryRegisteredTypeTextParses) {
  // The type declarations the namespaces and the layout interpreter make.
  const std::pair<const char*, TTypeKind> texts[] = {
      {"_DOUBLE", TTypeKind::Named},
      {"TDATETIME", TTypeKind::Named},
      {"string", TTypeKind::Named},
      {"integer", TTypeKind::Named},
      {"(taLeftJustify, taRightJustify, taCenter)", TTypeKind::Enum},
      {"(vtNone, vtString, vtInteger, vtFloat, vtBoolean, vtFrac, vtDateTime)", TTypeKind::Enum},
      {"(stDesign, stPrecalc, stShowing)", TTypeKind::Enum},
      {"(umAllow, umDeny, umAuto)", TTypeKind::Enum},
      {"record RecCount: integer; F: string; end;", TTypeKind::Record},
  };
  for (const auto& [text, kind] : texts) {
    SCOPED_TRACE(text);
    TTypePtr t;
    TScriptMessage err;
    ASSERT_TRUE(ParseHostType(text, t, err)) << MessageToString(err);
    EXPECT_EQ(t->Kind, kind);
  }
  // The property types, plain and indexed, that imported classes register.
  const std::pair<const char*, size_t> props[] = {
      {"integer", 0},           {"int64", 0},           {"DOUBLE", 0},
      {"double", 0},            {"float", 0},           {"string", 0},
      {"widestring", 0},        {"widechar", 0},        {"variant", 0},
      {"TReferentItem", 0},     {"TOrderSession", 0},   {"TCustomNamedClassifierItem", 0},
      {"TCollectionItem integer", 1}, {"TReferentItem integer", 1}, {"TCustomProp integer", 1},
      {"string string", 1},     {"TGuest integer", 1},  {"TOrder integer", 1},
      {"TOrderSession integer", 1}, {"TCheckItem integer", 1},
  };
  for (const auto& [text, indexes] : props) {
    SCOPED_TRACE(text);
    TPropertyType p;
    TScriptMessage err;
    ASSERT_TRUE(ParsePropertyType(text, p, err)) << MessageToString(err);
    EXPECT_EQ(p.IndexTypes.size(), indexes);
  }
}

TEST(HostTypes, BadTypeTextsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
    int col;
  };
  // Unlike a header, a type text must end where the type ends: 'integer junk' is a good type up to
  // column 7 and fails at 'junk' in column 9.
  const Case cases[] = {
      {"", "Type expected but end of file found", 1},
      {"(a,,b)", "Identifier expected but ',' found", 4},
      {"record a: integer; b string; end;", "':' expected but 'string' found", 22},
      {"record a: integer;", "Identifier expected but end of file found", 19},
      {"integer junk", "end of file expected but 'junk' found", 9},
      {"record F: **LongString; end;", "Type expected but '*' found", 11},
      {"class", "Classes declared in scripts are not supported", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TTypePtr t;
    TScriptMessage err;
    ASSERT_FALSE(ParseHostType(c.text, t, err));
    // t is new and null in each round, so this shows that a failed parse hands out no partial
    // tree; it does not show what happens to a tree held from before.
    EXPECT_FALSE(t);
    EXPECT_EQ(err.Text, c.message);
    EXPECT_EQ(err.At.Col, c.col);
  }
}

TEST(HostTypes, IndexedPropertyTypes) {
  TPropertyType p;
  TScriptMessage err;
  ASSERT_TRUE(ParsePropertyType("TCollectionItem integer", p, err));
  EXPECT_EQ(p.Type.Name, "TCollectionItem");
  ASSERT_EQ(p.IndexTypes.size(), 1u);
  EXPECT_EQ(p.IndexTypes[0].Name, "integer");

  ASSERT_TRUE(ParsePropertyType("string  string", p, err));
  EXPECT_EQ(p.Type.Name, "string");
  // Both words name types and the index type keeps its own place: six letters and two blanks put
  // it at column 9.
  EXPECT_EQ(p.IndexTypes[0].At.Col, 9);

  ASSERT_TRUE(ParsePropertyType("DOUBLE", p, err));
  // p still holds the index type of the previous text, so an empty list here proves that a parse
  // replaces the old list and does not append to it.
  EXPECT_TRUE(p.IndexTypes.empty());

  // The message asks for an identifier where ParseHostType asks for a type: a property type starts
  // with a name, so an enumeration in brackets cannot be written here.
  EXPECT_FALSE(ParsePropertyType("", p, err));
  EXPECT_EQ(err.Text, "Identifier expected but end of file found");
  EXPECT_FALSE(ParsePropertyType("TItems integer;", p, err));
  EXPECT_EQ(err.Text, "end of file expected but ';' found");
  EXPECT_EQ(err.At.Col, 15);
}

}  // namespace
}  // namespace qv::script
