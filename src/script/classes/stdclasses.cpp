/*
 * Gives scripts the standard classes: objects, components, collections, string lists, bit sets,
 * streams and a tokenizer. One half declares them to the compiler as texts. The other registers
 * the handlers that run when a script uses them, and the two meet only by class and member name. A
 * handler takes its object through As or Self, checks indexes and sizes, charges the run's memory
 * for what the script makes or grows, and then calls the host object. TClassesPlugin drives both
 * halves and lets the host add its own classes after each.
 */
#include "script/classes/stdclasses.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "base/object/classes.h"
#include "script/engine/numbers.h"

namespace qv::script {

namespace {

// Every refusal in these handlers ends here, and the exception becomes the script's run-time
// error. Since it never returns, callers need no return or else after it.
[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// The object of a method or helper as the class it must be: a script may
// re-type an object with a cast, so a wrong one is an error, never a crash.
template <class T>
T* As(void* p) {
  // The pointer arrives as void*, so it must first be read back as the qv::TObject* it was stored
  // as; only then can dynamic_cast look at the real class. Nil gets its own message because
  // dynamic_cast would give null for it as well.
  if (!p) Fail("Object is nil");
  auto* t = dynamic_cast<T*>(static_cast<qv::TObject*>(p));
  if (!t) Fail("Invalid class typecast");
  return t;
}
template <class T>
T* Self(TNativeCall& c) {
  // A method call can reach a handler with a nil object or one re-typed by a cast, so Self goes
  // through the same check as a property helper's object.
  return As<T>(c.Self);
}
// An object argument that may be nil.
template <class T>
T* ArgObj(TNativeCall& c, size_t i) {
  // Nil comes back as null instead of raising, so each handler decides what it means: AddStrings
  // does nothing, while the stream handlers raise "Object is nil". A non-nil object of the wrong
  // class still raises.
  return c.Obj(i) ? As<T>(c.Obj(i)) : nullptr;
}

// Host memory a script asks for (a stream's or a bit set's size) stays within
// the memory limit of the run.
void CheckSize(int64_t n) {
  // This only compares one size with the limit and charges nothing; ChargeGrowth and Make do the
  // charging. Outside a run there is no TRunMemory, and a Limit of 0 means no limit, so in both
  // cases only a negative size is refused.
  if (n < 0) Fail("Invalid size");
  if (TRunMemory* m = CurrentRunMemory(); m && m->Limit > 0 && n > m->Limit) Fail("Out of memory");
}

// An object a script makes: charged to the run's memory like its own
// values, and the script's to free.
template <class T, class... A>
void Make(TNativeCall& c, size_t extra, A&&... args) {
  // The charge comes first, so when it raises, nothing has been allocated yet. `extra` covers what
  // the object holds outside its own sizeof, such as the text of a TParser.
  ChargeRunMemory(sizeof(T) + extra);
  // The cast to qv::TObject* matters because Result.P is untyped: As and the deleter both read the
  // pointer back as qv::TObject*. If the constructor throws, neither Result nor Deleter has been
  // set, so there is nothing to free twice.
  c.Result.P = static_cast<qv::TObject*>(new T(std::forward<A>(args)...));
  c.Deleter = [](void* p) { delete static_cast<qv::TObject*>(p); };
}

// Text a script puts into a host list, and a host buffer it grows, count
// against the run's memory limit as its own values do: the list and the
// stream are the host's, so what the script takes out again is not given
// back, and a run can put no more than its limit into them.
constexpr size_t kLineCost = 32;
// The fixed part makes an empty line cost something too, so a loop adding empty strings still
// comes up against the limit. A line of 10 characters costs 42.
void ChargeText(size_t n) { ChargeRunMemory(n + kLineCost); }
void ChargeGrowth(int64_t from, int64_t to) {
  // Only growth is charged, and shrinking gives nothing back. Going from 100 to 300 bytes charges
  // 200; going from 300 to 100 charges nothing.
  if (to > from) ChargeRunMemory(static_cast<size_t>(to - from));
}

// Without an index this answers 0, which then has to pass the caller's own range check. It reads
// the integer field, so it does not suit a property indexed by text, such as Values.
int Index(const std::vector<TValue>& idx) { return idx.empty() ? 0 : static_cast<int>(idx[0].I); }

// Valid indexes run from 0 to count - 1, so with a count of 0 every index is refused. The Insert
// handlers use that to raise this message on purpose.
void CheckListIndex(int i, int count) {
  if (i < 0 || i >= count) Fail("List index out of bounds (" + std::to_string(i) + ")");
}

// ---------------------------------------------------------------------------
// TBits

class TBits : public qv::TObject {
  // A bit set kept on this side of the script boundary; Size is always the length of FBits. Growth
  // goes through SetSize, so that is the one place where the limit is checked and memory charged.
  QV_CLASS_INLINE(TBits, qv::TObject)
 public:
  int Size() const { return static_cast<int>(FBits.size()); }
  void SetSize(int64_t n) {
    // Sizes are in bits and the run's memory is in bytes, hence the division by 8: a set of 8000
    // bits is checked as 1000 bytes, and growing it to 16000 bits charges another 1000.
    CheckSize(n / 8);
    // Size answers an int, so a larger count could not be reported. The test comes before the
    // resize, so a refused size leaves the set as it was.
    if (n > INT32_MAX) Fail("Bits index out of range");
    ChargeGrowth(Size() / 8, n / 8);
    FBits.resize(size_t(n));
  }
  bool Get(int64_t i) const {
    // Unlike Set, reading never grows the set: with a Size of 8, index 8 is an error here, while
    // writing it makes the Size 9.
    if (i < 0 || i >= Size()) Fail("Bits index out of range");
    return FBits[size_t(i)];
  }
  // Writing past the end grows the set, as the class always did.
  void Set(int64_t i, bool v) {
    if (i < 0) Fail("Bits index out of range");
    // The sum is made in 64 bits, so an index of 2147483647 becomes 2147483648 without overflow
    // and SetSize refuses it. The bits between the old end and the new one start as false.
    if (i >= Size()) SetSize(i + 1);
    FBits[size_t(i)] = v;
  }
  int OpenBit() const {
    // When no bit is clear, find stops at the end and the answer equals Size, which is also the
    // index that a following write would add. An empty set therefore answers 0.
    auto it = std::find(FBits.begin(), FBits.end(), false);
    return static_cast<int>(it - FBits.begin());
  }

 private:
  std::vector<bool> FBits;
};

// ---------------------------------------------------------------------------
// TParser: tokens of the object text format.

constexpr char toEOF = 0, toSymbol = 1, toString = 2, toInteger = 3, toFloat = 4;

// A tokenizer over its own copy of the text, always holding one current token: FToken is its kind
// and FValue its text. The five kinds are codes 0 to 4, and any other character is a token whose
// kind is the character itself. The two cannot clash, since characters up to the blank are skipped
// as white space. NextToken moves on, while the Token and Check methods only look at the current
// token; TokenComponentIdent does both.
class TParser : public qv::TObject {
  QV_CLASS_INLINE(TParser, qv::TObject)
 public:
  // The first token is read at once, so a new parser can be asked for its Token without a
  // NextToken first. It also means that a text starting with a malformed string fails in the
  // constructor.
  explicit TParser(std::string text) : FText(std::move(text)) { NextToken(); }

  char Token() const { return FToken; }
  int SourceLine() const { return FLine; }
  // The offset of the current token's first character, counted from 0 in the parser's text. That
  // text starts where the source stream stood when the parser was made, so it is not a position in
  // the stream.
  int SourcePos() const { return static_cast<int>(FStart); }
  const std::string& TokenString() const { return FValue; }

  char NextToken() {
    const std::string& s = FText;
    // Every character up to the blank counts as white space, control characters included. Lines
    // are counted only here, which is enough because no token can contain a line feed.
    while (FPos < s.size() && static_cast<unsigned char>(s[FPos]) <= ' ') {
      if (s[FPos] == '\n') ++FLine;
      ++FPos;
    }
    FStart = FPos;
    FValue.clear();
    // At the end FPos stays where it is, so further calls keep answering toEOF with an empty
    // value.
    if (FPos >= s.size()) return FToken = toEOF;
    // Answers 0 past the end, so the code can look one or two characters ahead without testing the
    // length. Going through unsigned char keeps bytes above 127 from being negative, which the
    // isalpha family does not allow.
    auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
    unsigned char c = at(FPos);
    if (std::isalpha(c) || c == '_') {
      while (std::isalnum(at(FPos)) || at(FPos) == '_') ++FPos;
      FValue = s.substr(FStart, FPos - FStart);
      return FToken = toSymbol;
    }
    if (c == '\'' || c == '#') {
      // Quoted parts and character codes that touch form one string: 'a'#66'c' is the single token
      // aBc. A blank between two parts ends the token.
      while (at(FPos) == '\'' || at(FPos) == '#') {
        if (at(FPos) == '#') {
          ++FPos;
          size_t from = FPos;
          while (std::isdigit(at(FPos))) ++FPos;
          // One to three digits are allowed, so stoi always has something to read and cannot
          // overflow. The limit of 255 then keeps the code within one byte: #255 passes, #256 and
          // #0065 do not.
          if (from == FPos || FPos - from > 3) Error("Invalid string constant");
          int code = std::stoi(s.substr(from, FPos - from));
          if (code > 255) Error("Invalid string constant");
          FValue += static_cast<char>(code);
        } else {
          ++FPos;
          for (;;) {
            // A quoted part must close on its own line. Without this test a forgotten quote would
            // swallow the following lines, and the loop would run past the end of the text.
            if (FPos >= s.size() || s[FPos] == '\n' || s[FPos] == '\r') Error("Unterminated string");
            if (s[FPos] == '\'') {
              // A quote followed by another quote stands for one quote: the first is stepped over
              // and the second is added below, so 'it''s' gives it's. A quote followed by anything
              // else closes the part.
              if (at(FPos + 1) != '\'') break;
              ++FPos;
            }
            FValue += s[FPos++];
          }
          ++FPos;
        }
      }
      return FToken = toString;
    }
    // The "$" stays in FValue, where TokenInt uses it to choose base 16. A "$" without a hex digit
    // after it falls through and becomes a token of its own.
    if (c == '$' && std::isxdigit(at(FPos + 1))) {
      ++FPos;
      while (std::isxdigit(at(FPos))) ++FPos;
      FValue = s.substr(FStart, FPos - FStart);
      return FToken = toInteger;
    }
    // A minus belongs to the number only when a digit follows directly. In "a-1" the tokens are
    // therefore a and -1, while "- 1" gives a minus and then 1.
    if (std::isdigit(c) || (c == '-' && std::isdigit(at(FPos + 1)))) {
      ++FPos;
      while (std::isdigit(at(FPos))) ++FPos;
      FToken = toInteger;
      // The point counts only with a digit behind it, so "1..5" reads as 1, then a point, then
      // another point, then 5.
      if (at(FPos) == '.' && std::isdigit(at(FPos + 1))) {
        FToken = toFloat;
        ++FPos;
        while (std::isdigit(at(FPos))) ++FPos;
      }
      // An "e" counts as an exponent only when digits follow, with or without a sign. "5e"
      // therefore stays the integer 5 followed by the symbol e, while "5e3" and "5e+3" are floats.
      if ((at(FPos) == 'e' || at(FPos) == 'E') &&
          (std::isdigit(at(FPos + 1)) || ((at(FPos + 1) == '+' || at(FPos + 1) == '-') && std::isdigit(at(FPos + 2))))) {
        FToken = toFloat;
        // Passes the "e" and the character after it, which is either the sign or the first digit;
        // the loop then takes the remaining digits, if there are any.
        FPos += 2;
        while (std::isdigit(at(FPos))) ++FPos;
      }
      FValue = s.substr(FStart, FPos - FStart);
      return FToken;
    }
    // Anything else is a token of one character that is its own kind, so a caller can compare the
    // result with '=' directly.
    ++FPos;
    FValue = std::string(1, static_cast<char>(c));
    return FToken = static_cast<char>(c);
  }

  int64_t TokenInt() const {
    if (FToken != toInteger) Error("Number expected");
    bool neg = !FValue.empty() && FValue[0] == '-';
    std::string digits = FValue.substr(neg ? 1 : 0);
    int base = 10;
    // A hex token holds "$" and its digits, so $1F loses its first character and is read in base
    // 16, giving 31.
    if (!digits.empty() && digits[0] == '$') digits.erase(0, 1), base = 16;
    uint64_t v = 0;
    for (char ch : digits) {
      int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10;
      // Tested before the multiplication, because unsigned arithmetic would wrap silently and turn
      // a number that is too long into a small one.
      if (v > (UINT64_MAX - d) / base) Error("Integer constant too large");
      v = v * base + d;
    }
    // The magnitude has to fit the positive range of int64_t, which keeps both the cast and the
    // negation below from overflowing.
    if (v > static_cast<uint64_t>(INT64_MAX)) Error("Integer constant too large");
    return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  }

  // The number as a fixed value (the script's Extended).
  int64_t TokenFloat() const {
    if (FToken != toInteger && FToken != toFloat) Error("Number expected");
    // Integer tokens take the integer road, so the hex form works here too: $10 gives 16 as a
    // fixed value. Its range errors are then those of TokenInt.
    if (FToken == toInteger) return FixedFromInt(TokenInt());
    int64_t v;
    if (!ParseFixed(FValue, v)) Error("Invalid number");
    return v;
  }

  bool TokenSymbolIs(std::string_view s) const {
    // Only a symbol matches, never a quoted string with the same letters. Equal lengths are
    // required first, so the loop can index both texts, and case is ignored: "OBJECT" matches
    // object.
    if (FToken != toSymbol || s.size() != FValue.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(FValue[i])))
        return false;
    return true;
  }

  // A dotted name ("Form.Button1"), its parts read up to the last.
  std::string TokenComponentIdent() {
    CheckToken(toSymbol);
    std::string id = FValue;
    // The dot must follow the name directly and a letter or underscore must follow the dot, so in
    // "Form.Button1." the last dot is left for the next token. Because nothing blank can stand in
    // between, the NextToken below always reads a symbol.
    while (FPos + 1 < FText.size() && FText[FPos] == '.' &&
           (std::isalpha(static_cast<unsigned char>(FText[FPos + 1])) || FText[FPos + 1] == '_')) {
      ++FPos;
      NextToken();
      id += "." + FValue;
    }
    // The last part is still the current token, so TokenString now answers only "Button1" for
    // "Form.Button1", and the caller needs a NextToken to go on.
    return id;
  }

  void CheckToken(char t) const {
    if (FToken == t) return;
    // Error does not return, so the cases need no break. For a token that is a plain character the
    // message shows the character itself, as in '=' expected.
    switch (t) {
      case toSymbol: Error("Identifier expected");
      case toString: Error("String expected");
      case toInteger:
      case toFloat: Error("Number expected");
      default: Error(std::string("'") + t + "' expected");
    }
  }
  void CheckTokenSymbol(std::string_view s) const {
    if (!TokenSymbolIs(s)) Error("'" + std::string(s) + "' expected");
  }
  // The line is the one the tokenizer has reached. This method also serves the script's own Error
  // method, so a script's messages carry the line in the same form.
  [[noreturn]] void Error(const std::string& text) const { Fail(text + " on line " + std::to_string(FLine)); }

 private:
  std::string FText;
  size_t FPos = 0, FStart = 0;
  int FLine = 1;
  char FToken = toEOF;
  std::string FValue;
};

// ---------------------------------------------------------------------------
// Compile time

void Method(TCompileTimeImporter& ci, THostClass* c, std::initializer_list<const char*> decls) {
  for (const char* d : decls) ci.RegisterMethod(c, d);
}

void Constant(TCompileTimeImporter& ci, const char* name, int64_t v) {
  ci.AddConstant(name, "integer", TConstValue::Integer(v));
}

}  // namespace

// Without a reader function the answer is an empty folder, and ScriptFilePath takes that as no
// file access at all.
std::string ReadScriptFileFolder(const std::function<std::string(std::string_view key)>& value) {
  return value ? value("FileFolder") : std::string();
}

std::string ScriptFilePath(const std::string& folder, std::string_view name) {
  // An empty folder has to be refused before anything else: joined with a name it would give
  // "/name" or a path in the current directory, and back() below needs at least one character.
  if (folder.empty()) Fail("File access is not allowed");
  // A plain name only: no folder part, no parent, nothing absolute, so a
  // script never reaches outside the folder.
  bool plain = !name.empty() && name != "." && name != ".." &&
               name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  // The set of forbidden characters is given with its length of 4 because its last one is a zero
  // character, which a plain literal would lose; a zero inside a name would cut the path short
  // where the system reads it as a C string. Thus "a/b.txt" and ".." are refused, while "a..txt"
  // passes.
  if (!plain) Fail("File access is not allowed: " + std::string(name));
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + std::string(name);
}

// Each class is added before its descendants because AddClass takes the parent's pointer. A member
// declared here does its work only through a handler or published property of the same name at run
// time, so a name changed here has to change in the run-time import too.
void ImportStandardClassesAtCompile(TCompileTimeImporter& ci) {
  THostClass* obj = ci.AddClass(nullptr, "TObject");
  Method(ci, obj, {"procedure Free;", "function ClassName: string;"});
  THostClass* pers = ci.AddClass(obj, "TPersistent");
  Method(ci, pers, {"procedure Assign(Source: TPersistent);"});

  THostClass* comp = ci.AddClass(pers, "TComponent");
  ci.RegisterProperty(comp, "Name", "string", kAccessReadWrite);
  ci.RegisterProperty(comp, "Tag", "integer", kAccessReadWrite);
  ci.RegisterProperty(comp, "Owner", "TComponent", kAccessRead);
  ci.RegisterProperty(comp, "ComponentCount", "integer", kAccessRead);
  ci.RegisterProperty(comp, "Components", "TComponent integer", kAccessRead);
  ci.RegisterProperty(comp, "ComponentIndex", "integer", kAccessRead);
  Method(ci, comp, {"constructor Create(AOwner: TComponent);", "function FindComponent(AName: string): TComponent;"});

  // Nothing declared here constructs a collection or an item: a script gets the collection from a
  // host object and its items from Add and Insert.
  THostClass* item = ci.AddClass(pers, "TCollectionItem");
  THostClass* coll = ci.AddClass(pers, "TCollection");
  ci.RegisterProperty(item, "Collection", "TCollection", kAccessRead);
  ci.RegisterProperty(item, "Index", "integer", kAccessReadWrite);
  ci.RegisterProperty(item, "ID", "integer", kAccessRead);
  ci.RegisterProperty(coll, "Count", "integer", kAccessRead);
  ci.RegisterProperty(coll, "Items", "TCollectionItem integer", kAccessRead);
  Method(ci, coll, {"function Add: TCollectionItem;", "procedure Clear;", "procedure Delete(Index: Integer);",
                    "function Insert(Index: Integer): TCollectionItem;", "procedure BeginUpdate;",
                    "procedure EndUpdate;", "function FindItemID(ID: Integer): TCollectionItem;"});

  ci.AddType("TDuplicates", "(dupIgnore, dupAccept, dupError)");
  THostClass* strs = ci.AddClass(pers, "TStrings");
  ci.RegisterProperty(strs, "Count", "integer", kAccessRead);
  ci.RegisterProperty(strs, "Strings", "string integer", kAccessReadWrite);
  ci.RegisterProperty(strs, "Objects", "TObject integer", kAccessReadWrite);
  ci.RegisterProperty(strs, "Names", "string integer", kAccessRead);
  // The only property here with a text index; its handler therefore reads the index as text and
  // not through Index.
  ci.RegisterProperty(strs, "Values", "string string", kAccessReadWrite);
  ci.RegisterProperty(strs, "Text", "string", kAccessReadWrite);
  ci.RegisterProperty(strs, "CommaText", "string", kAccessReadWrite);
  Method(ci, strs, {"function Add(S: string): Integer;", "function AddObject(S: string; AObject: TObject): Integer;",
                    "procedure Append(S: string);", "procedure AddStrings(Strings: TStrings);", "procedure Clear;",
                    "procedure Delete(Index: Integer);", "procedure Insert(Index: Integer; S: string);",
                    "function IndexOf(const S: string): Integer;", "function IndexOfName(Name: string): Integer;",
                    "procedure Exchange(Index1, Index2: Integer);", "procedure Move(CurIndex, NewIndex: Integer);",
                    "procedure BeginUpdate;", "procedure EndUpdate;", "procedure LoadFromStream(Stream: TStream);",
                    "procedure SaveToStream(Stream: TStream);"});
  THostClass* list = ci.AddClass(strs, "TStringList");
  ci.RegisterProperty(list, "Sorted", "boolean", kAccessReadWrite);
  ci.RegisterProperty(list, "Duplicates", "TDuplicates", kAccessReadWrite);
  ci.RegisterProperty(list, "CaseSensitive", "boolean", kAccessReadWrite);
  Method(ci, list, {"constructor Create;", "function Find(S: string; var Index: Integer): Boolean;", "procedure Sort;"});

  THostClass* bits = ci.AddClass(obj, "TBits");
  ci.RegisterProperty(bits, "Bits", "boolean integer", kAccessReadWrite);
  ci.RegisterProperty(bits, "Size", "integer", kAccessReadWrite);
  Method(ci, bits, {"constructor Create;", "function OpenBit: Integer;"});

  Constant(ci, "soFromBeginning", 0);
  Constant(ci, "soFromCurrent", 1);
  Constant(ci, "soFromEnd", 2);
  Constant(ci, "fmCreate", fmCreate);
  Constant(ci, "fmOpenRead", fmOpenRead);
  Constant(ci, "fmOpenWrite", fmOpenWrite);
  Constant(ci, "fmOpenReadWrite", fmOpenReadWrite);
  Constant(ci, "fmShareCompat", fmShareCompat);
  Constant(ci, "fmShareExclusive", fmShareExclusive);
  Constant(ci, "fmShareDenyWrite", fmShareDenyWrite);
  Constant(ci, "fmShareDenyRead", fmShareDenyRead);
  Constant(ci, "fmShareDenyNone", fmShareDenyNone);
  THostClass* stream = ci.AddClass(obj, "TStream");
  ci.RegisterProperty(stream, "Position", "Int64", kAccessReadWrite);
  ci.RegisterProperty(stream, "Size", "Int64", kAccessReadWrite);
  Method(ci, stream, {"function Read(var Buffer: string; Count: Longint): Longint;",
                      "function Write(const Buffer: string; Count: Longint): Longint;",
                      "function Seek(Offset: Int64; Origin: Word): Int64;",
                      "procedure ReadBuffer(var Buffer: string; Count: Longint);",
                      "procedure WriteBuffer(const Buffer: string; Count: Longint);",
                      "function CopyFrom(Source: TStream; Count: Int64): Int64;"});
  // The constructors of THandleStream and TResourceStream are declared, but their handlers raise
  // "not supported". A script that names them compiles, and stops only when it reaches the call.
  THostClass* handle = ci.AddClass(stream, "THandleStream");
  Method(ci, handle, {"constructor Create(AHandle: Integer);"});
  THostClass* file = ci.AddClass(handle, "TFileStream");
  Method(ci, file, {"constructor Create(FileName: string; Mode: Word);"});
  THostClass* cmem = ci.AddClass(stream, "TCustomMemoryStream");
  Method(ci, cmem, {"procedure SaveToStream(Stream: TStream);"});
  THostClass* mem = ci.AddClass(cmem, "TMemoryStream");
  Method(ci, mem, {"constructor Create;", "procedure Clear;", "procedure LoadFromStream(Stream: TStream);",
                   "procedure SetSize(NewSize: Int64);"});
  THostClass* res = ci.AddClass(cmem, "TResourceStream");
  Method(ci, res, {"constructor Create(Instance: Integer; ResName: string; ResType: string);"});

  // The token kinds are characters for the script, so that they compare with the Char that Token
  // and NextToken answer. Building the text from a count and a character keeps toEOF one character
  // long, although that character is zero.
  ci.AddConstant("toEOF", "char", TConstValue::Text(std::string(1, toEOF)));
  ci.AddConstant("toSymbol", "char", TConstValue::Text(std::string(1, toSymbol)));
  ci.AddConstant("toString", "char", TConstValue::Text(std::string(1, toString)));
  ci.AddConstant("toInteger", "char", TConstValue::Text(std::string(1, toInteger)));
  ci.AddConstant("toFloat", "char", TConstValue::Text(std::string(1, toFloat)));
  THostClass* parser = ci.AddClass(obj, "TParser");
  ci.RegisterProperty(parser, "SourceLine", "integer", kAccessRead);
  ci.RegisterProperty(parser, "Token", "char", kAccessRead);
  Method(ci, parser, {"constructor Create(Stream: TStream);", "procedure CheckToken(T: Char);",
                      "procedure CheckTokenSymbol(const S: string);", "procedure Error(const Ident: string);",
                      "function NextToken: Char;", "function SourcePos: Longint;",
                      "function TokenComponentIdent: string;", "function TokenFloat: Extended;",
                      "function TokenInt: Int64;", "function TokenString: string;",
                      "function TokenSymbolIs(const S: string): Boolean;"});
}

namespace {

// Ancestors are imported before descendants here and in the two functions below, so each run-time
// class finds its parent in place when it is added.
void ImportObjects(TRuntimeImporter& rt) {
  TRuntimeClass* obj = rt.AddClass(qv::TObject::ClassInfo());
  obj->RegisterMethod([](TNativeCall& c) { c.Result.SetText(As<qv::TObject>(c.Self)->ClassName()); }, "ClassName");
  TRuntimeClass* pers = rt.AddClass(TPersistent::ClassInfo());
  // A nil source is handed to Assign as a null pointer; only an object that is not a TPersistent
  // is refused here.
  pers->RegisterMethod([](TNativeCall& c) { Self<TPersistent>(c)->Assign(ArgObj<TPersistent>(c, 0)); }, "Assign");

  TRuntimeClass* comp = rt.AddClass(TComponent::ClassInfo());
  // Name and Tag are published: they go through the reflection layer.
  comp->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.P = As<TComponent>(o)->Owner(); }, nullptr,
      "Owner");
  comp->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TComponent>(o)->ComponentCount(); },
      nullptr, "ComponentCount");
  comp->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>& idx, TValue& out) {
        auto* c = As<TComponent>(o);
        // The range is checked before the component is fetched, so a bad index gives the script a
        // list error and never reaches the component's own list.
        CheckListIndex(Index(idx), c->ComponentCount());
        out.P = c->Components(Index(idx));
      },
      nullptr, "Components");
  comp->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TComponent>(o)->ComponentIndex(); },
      nullptr, "ComponentIndex");
  comp->RegisterMethod(
      [](TNativeCall& c) {
        // With an owner, the deleter set by Make has to be cleared afterwards. Otherwise both the
        // owner and the script would free the component. With a nil owner the deleter stays, and
        // the component is the script's.
        auto* owner = ArgObj<TComponent>(c, 0);
        Make<TComponent>(c, 0, owner);
        // An owned component is its owner's to free.
        if (owner) c.Deleter = nullptr;
      },
      "Create");
  comp->RegisterMethod(
      [](TNativeCall& c) { c.Result.P = static_cast<qv::TObject*>(Self<TComponent>(c)->FindComponent(c.Str(0))); },
      "FindComponent");

  TRuntimeClass* item = rt.AddClass(TCollectionItem::ClassInfo());
  item->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.P = As<TCollectionItem>(o)->Collection(); },
      nullptr, "Collection");
  item->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TCollectionItem>(o)->Index(); },
      [](qv::TObject* o, const std::vector<TValue>&, const TValue& v) {
        As<TCollectionItem>(o)->SetIndex(static_cast<int>(v.I));
      },
      "Index");
  item->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TCollectionItem>(o)->ID(); }, nullptr,
      "ID");
  TRuntimeClass* coll = rt.AddClass(TCollection::ClassInfo());
  coll->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>&, TValue& out) { out.I = As<TCollection>(o)->Count(); }, nullptr,
      "COUNT");
  coll->RegisterPropertyHelper(
      [](qv::TObject* o, const std::vector<TValue>& idx, TValue& out) {
        auto* c = As<TCollection>(o);
        CheckListIndex(Index(idx), c->Count());
        out.P = c->Items(Index(idx));
      },
      nullptr, "ITEMS");
  coll->RegisterMethod([](TNativeCall& c) { c.Result.P = static_cast<qv::TObject*>(Self<TCollection>(c)->Add()); },
                       "Add");
  coll->RegisterMethod([](TNativeCall& c) { Self<TCollection>(c)->Clear(); }, "Clear");
  coll->RegisterMethod(
      [](TNativeCall& c) {
        auto* col = Self<TCollection>(c);
        CheckListIndex(static_cast<int>(c.Int(0)), col->Count());
        col->Delete(static_cast<int>(c.Int(0)));
      },
      "Delete");
  coll->RegisterMethod(
      [](TNativeCall& c) {
        auto* col = Self<TCollection>(c);
        int i = static_cast<int>(c.Int(0));
        // Inserting at Count is allowed and appends, so the usual check would be too strict. With
        // 3 items, 3 passes and 4 does not; the call with a count of 0 is there only to raise the
        // index error.
        if (i < 0 || i > col->Count()) CheckListIndex(i, 0);
        c.Result.P = static_cast<qv::TObject*>(col->Insert(i));
      },
      "Insert");
  coll->RegisterMethod([](TNativeCall& c) { Self<TCollection>(c)->BeginUpdate(); }, "BeginUpdate");
  coll->RegisterMethod([](TNativeCall& c) { Self<TCollection>(c)->EndUpdate(); }, "EndUpdate");
  coll->RegisterMethod(
      [](TNativeCall& c) {
        c.Result.P = static_cast<qv::TObject*>(Self<TCollection>(c)->FindItemID(static_cast<int>(c.Int(0))));
      },
      "FindItemID");
}

void ImportStrings(TRuntimeImporter& rt) {
  TRuntimeClass* strs = rt.AddClass(TStrings::ClassInfo());
  using TIdx = const std::vector<TValue>&;
  strs->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStrings>(o)->Count(); }, nullptr,
                               "Count");
  // On a write the index is checked first, then the text is charged, then the list is changed. A
  // bad index therefore costs nothing, and a charge that raises leaves the old line in place.
  strs->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx idx, TValue& out) {
        auto* s = As<TStrings>(o);
        CheckListIndex(Index(idx), s->Count());
        out.SetText(s->Get(Index(idx)));
      },
      [](qv::TObject* o, TIdx idx, const TValue& v) {
        auto* s = As<TStrings>(o);
        CheckListIndex(Index(idx), s->Count());
        ChargeText(v.S.size());
        s->Put(Index(idx), v.Text());
      },
      "Strings");
  // An entry may be any object or nil, so the write takes the pointer without a class check. The
  // list is given the pointer only, and nothing is charged for it.
  strs->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx idx, TValue& out) {
        auto* s = As<TStrings>(o);
        CheckListIndex(Index(idx), s->Count());
        out.P = s->GetObject(Index(idx));
      },
      [](qv::TObject* o, TIdx idx, const TValue& v) {
        auto* s = As<TStrings>(o);
        CheckListIndex(Index(idx), s->Count());
        s->PutObject(Index(idx), static_cast<qv::TObject*>(v.P));
      },
      "Objects");
  strs->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx idx, TValue& out) {
        auto* s = As<TStrings>(o);
        CheckListIndex(Index(idx), s->Count());
        out.SetText(s->Names(Index(idx)));
      },
      nullptr, "Names");
  // The index is a name here. Reading it with at() raises when there is no index, where Index
  // would quietly answer 0. A write charges the name and the value together: Values['ab'] := 'xyz'
  // costs 2 + 3 + 32, which is 37.
  strs->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx idx, TValue& out) { out.SetText(As<TStrings>(o)->Values(idx.at(0).Text())); },
      [](qv::TObject* o, TIdx idx, const TValue& v) {
        ChargeText(idx.at(0).S.size() + v.S.size());
        As<TStrings>(o)->SetValue(idx.at(0).Text(), v.Text());
      },
      "Values");
  strs->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.SetText(As<TStrings>(o)->Text()); },
                               [](qv::TObject* o, TIdx, const TValue& v) {
                                 ChargeText(v.S.size());
                                 As<TStrings>(o)->SetText(v.Text());
                               },
                               "Text");
  strs->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.SetText(As<TStrings>(o)->CommaText()); },
                               [](qv::TObject* o, TIdx, const TValue& v) {
                                 ChargeText(v.S.size());
                                 As<TStrings>(o)->SetCommaText(v.Text());
                               },
                               "CommaText");
  // The text is charged before it is added, here and in AddObject, Append and Insert, so a charge
  // that raises leaves the list unchanged.
  strs->RegisterMethod(
      [](TNativeCall& c) {
        ChargeText(c.Args[0]->S.size());
        c.Result.I = Self<TStrings>(c)->Add(c.Str(0));
      },
      "Add");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        ChargeText(c.Args[0]->S.size());
        c.Result.I = Self<TStrings>(c)->AddObject(c.Str(0), static_cast<qv::TObject*>(c.Obj(1)));
      },
      "AddObject");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        ChargeText(c.Args[0]->S.size());
        Self<TStrings>(c)->Append(c.Str(0));
      },
      "Append");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        // A nil source adds nothing. Otherwise all its lines are charged before the first is
        // added, each with its fixed part: three lines of 10 characters cost 126.
        if (auto* from = ArgObj<TStrings>(c, 0)) {
          for (int i = 0; i < from->Count(); ++i) ChargeText(from->Get(i).size());
          Self<TStrings>(c)->AddStrings(*from);
        }
      },
      "AddStrings");
  strs->RegisterMethod([](TNativeCall& c) { Self<TStrings>(c)->Clear(); }, "Clear");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* s = Self<TStrings>(c);
        CheckListIndex(static_cast<int>(c.Int(0)), s->Count());
        s->Delete(static_cast<int>(c.Int(0)));
      },
      "Delete");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* s = Self<TStrings>(c);
        int i = static_cast<int>(c.Int(0));
        // As for collections, an index equal to Count appends, and the count of 0 is there only to
        // raise the error.
        if (i < 0 || i > s->Count()) CheckListIndex(i, 0);
        ChargeText(c.Args[1]->S.size());
        s->Insert(i, c.Str(1));
      },
      "Insert");
  strs->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TStrings>(c)->IndexOf(c.Str(0)); }, "IndexOf");
  strs->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TStrings>(c)->IndexOfName(c.Str(0)); }, "IndexOfName");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* s = Self<TStrings>(c);
        // Both indexes are checked before anything moves, so an error leaves the order of the
        // lines as it was.
        CheckListIndex(static_cast<int>(c.Int(0)), s->Count());
        CheckListIndex(static_cast<int>(c.Int(1)), s->Count());
        s->Exchange(static_cast<int>(c.Int(0)), static_cast<int>(c.Int(1)));
      },
      "Exchange");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* s = Self<TStrings>(c);
        CheckListIndex(static_cast<int>(c.Int(0)), s->Count());
        CheckListIndex(static_cast<int>(c.Int(1)), s->Count());
        s->Move(static_cast<int>(c.Int(0)), static_cast<int>(c.Int(1)));
      },
      "Move");
  strs->RegisterMethod([](TNativeCall& c) { Self<TStrings>(c)->BeginUpdate(); }, "BeginUpdate");
  strs->RegisterMethod([](TNativeCall& c) { Self<TStrings>(c)->EndUpdate(); }, "EndUpdate");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* from = ArgObj<TStream>(c, 0);
        if (!from) Fail("Object is nil");
        // Only the part from the current position to the end counts, because that is what is
        // loaded. A stream of 100 bytes standing at 40 is checked as 60 and charged as 92. A
        // position past the end gives a negative size and is refused.
        CheckSize(from->Size() - from->Position());
        ChargeText(static_cast<size_t>(std::max<int64_t>(from->Size() - from->Position(), 0)));
        Self<TStrings>(c)->LoadFromStream(*from);
      },
      "LoadFromStream");
  strs->RegisterMethod(
      [](TNativeCall& c) {
        auto* to = ArgObj<TStream>(c, 0);
        if (!to) Fail("Object is nil");
        Self<TStrings>(c)->SaveToStream(*to);
      },
      "SaveToStream");

  TRuntimeClass* list = rt.AddClass(TStringList::ClassInfo());
  list->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStringList>(o)->Sorted(); },
                               [](qv::TObject* o, TIdx, const TValue& v) { As<TStringList>(o)->SetSorted(v.I != 0); },
                               "Sorted");
  list->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStringList>(o)->Duplicates(); },
      [](qv::TObject* o, TIdx, const TValue& v) {
        // A script can put any integer into an enumeration by a cast, so the value is checked
        // before it becomes a TDuplicates.
        if (v.I < dupIgnore || v.I > dupError) Fail("Invalid property value");
        As<TStringList>(o)->SetDuplicates(static_cast<TDuplicates>(v.I));
      },
      "Duplicates");
  list->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStringList>(o)->CaseSensitive(); },
      [](qv::TObject* o, TIdx, const TValue& v) { As<TStringList>(o)->SetCaseSensitive(v.I != 0); }, "CaseSensitive");
  list->RegisterMethod(
      [](TNativeCall& c) {
        Make<TStringList>(c, 0);
      },
      "Create");
  list->RegisterMethod(
      [](TNativeCall& c) {
        // Find wants an int, while a script variable holds a wider integer, so the index goes
        // through a local. It is written back whether or not the text was found.
        int index = 0;
        c.Result.I = Self<TStringList>(c)->Find(c.Str(0), index);
        c.Args[1]->I = index;
      },
      "Find");
  list->RegisterMethod([](TNativeCall& c) { Self<TStringList>(c)->Sort(); }, "Sort");

  TRuntimeClass* bits = rt.AddClass(TBits::ClassInfo());
  // Reading outside the set is an error, while writing past its end makes it longer: Bits[9] :=
  // True on an empty set gives a Size of 10.
  bits->RegisterPropertyHelper([](qv::TObject* o, TIdx idx, TValue& out) { out.I = As<TBits>(o)->Get(Index(idx)); },
                               [](qv::TObject* o, TIdx idx, const TValue& v) { As<TBits>(o)->Set(Index(idx), v.I != 0); },
                               "Bits");
  bits->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.I = As<TBits>(o)->Size(); },
                               [](qv::TObject* o, TIdx, const TValue& v) { As<TBits>(o)->SetSize(v.I); }, "Size");
  bits->RegisterMethod(
      [](TNativeCall& c) {
        Make<TBits>(c, 0);
      },
      "Create");
  bits->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TBits>(c)->OpenBit(); }, "OpenBit");
}

void ImportStreams(TRuntimeImporter& rt, const std::string& fileFolder) {
  using TIdx = const std::vector<TValue>&;
  TRuntimeClass* stream = rt.AddClass(TStream::ClassInfo());
  stream->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStream>(o)->Position(); },
                                 [](qv::TObject* o, TIdx, const TValue& v) { As<TStream>(o)->SetPosition(v.I); },
                                 "Position");
  stream->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx, TValue& out) { out.I = As<TStream>(o)->Size(); },
      [](qv::TObject* o, TIdx, const TValue& v) {
        auto* s = As<TStream>(o);
        CheckSize(v.I);
        // Every stream's new size is checked against the limit, but only a memory stream is
        // charged, since its bytes are held in the program's memory.
        if (dynamic_cast<TCustomMemoryStream*>(s)) ChargeGrowth(s->Size(), v.I);
        s->SetSize(v.I);
      },
      "Size");
  // Read and Write move text: the count never goes past the buffer.
  auto read = [](TNativeCall& c, bool whole) {
    auto* s = Self<TStream>(c);
    int64_t n = c.Int(1);
    if (n < 0) Fail("Invalid size");
    // The count is cut to what is left before the buffer is made, so a huge Count on a short
    // stream does not allocate for it. A position past the end leaves 0, and then Read is not
    // called at all.
    n = std::min<int64_t>(n, std::max<int64_t>(s->Size() - s->Position(), 0));
    CheckSize(n);
    std::string buf(size_t(n), '\0');
    int32_t got = n ? s->Read(buf.data(), static_cast<int32_t>(n)) : 0;
    // Compared with the count the script asked for, not with the shortened one. With 2 bytes left
    // and a Count of 5, Read answers 2, while ReadBuffer fails; the script's buffer is then
    // unchanged, although the stream has moved on.
    if (whole && got != c.Int(1)) Fail("Stream read error");
    buf.resize(size_t(std::max(got, 0)));
    c.Args[0]->SetText(buf);
    return got;
  };
  auto write = [](TNativeCall& c, bool whole) {
    auto* s = Self<TStream>(c);
    const TStr& buf = c.Args[0]->S;
    int64_t n = c.Int(1);
    // The count may be smaller than the text but never larger, because the stream would then read
    // past the end of the script's buffer.
    if (n < 0 || n > static_cast<int64_t>(buf.size())) Fail("Stream write error");
    if (dynamic_cast<TCustomMemoryStream*>(s)) {
      CheckSize(s->Position() + n);
      // Only the part beyond the present end is new memory: writing 20 bytes at position 90 of a
      // 100-byte stream charges 10, and overwriting inside it charges nothing.
      ChargeGrowth(s->Size(), s->Position() + n);
    }
    int32_t put = n ? s->Write(buf.data(), static_cast<int32_t>(n)) : 0;
    if (whole && put != n) Fail("Stream write error");
    return put;
  };
  // The handlers capture `read` and `write` by value, because they are called long after this
  // function and its locals are gone.
  stream->RegisterMethod([read](TNativeCall& c) { c.Result.I = read(c, false); }, "Read");
  stream->RegisterMethod([read](TNativeCall& c) { read(c, true); }, "ReadBuffer");
  stream->RegisterMethod([write](TNativeCall& c) { c.Result.I = write(c, false); }, "Write");
  stream->RegisterMethod([write](TNativeCall& c) { write(c, true); }, "WriteBuffer");
  stream->RegisterMethod(
      [](TNativeCall& c) {
        int64_t origin = c.Int(1);
        // Checked while it is still an integer, so that the cast below yields only one of the
        // known origins.
        if (origin < soBeginning || origin > soEnd) Fail("Invalid seek origin");
        c.Result.I = Self<TStream>(c)->Seek(c.Int(0), static_cast<TSeekOrigin>(origin));
      },
      "Seek");
  stream->RegisterMethod(
      [](TNativeCall& c) {
        auto* to = Self<TStream>(c);
        auto* from = ArgObj<TStream>(c, 0);
        if (!from) Fail("Object is nil");
        // A count of 0 copies the whole source from its start.
        int64_t n = c.Int(1) == 0 ? from->Size() : c.Int(1);
        // The worst case is charged before anything is copied, as if all n bytes arrive. CopyFrom
        // still gets the script's own count, since it treats 0 as the whole source itself.
        if (dynamic_cast<TCustomMemoryStream*>(to)) {
          CheckSize(to->Position() + n);
          ChargeGrowth(to->Size(), to->Position() + n);
        }
        c.Result.I = to->CopyFrom(*from, c.Int(1));
      },
      "CopyFrom");

  TRuntimeClass* handle = rt.AddClass(THandleStream::ClassInfo());
  handle->RegisterMethod([](TNativeCall&) { Fail("not supported"); }, "Create");
  TRuntimeClass* file = rt.AddClass(TFileStream::ClassInfo());
  file->RegisterMethod(
      [fileFolder](TNativeCall& c) {
        // The folder is the copy taken at import, so changing it later has no effect on handlers
        // already registered. A refused name raises before Make, and so charges nothing and opens
        // nothing.
        std::string path = ScriptFilePath(fileFolder, c.Str(0));
        Make<TFileStream>(c, 0, path, static_cast<uint16_t>(c.Int(1)), TFileLinks::PlainFiles);
      },
      "Create");
  TRuntimeClass* cmem = rt.AddClass(TCustomMemoryStream::ClassInfo());
  cmem->RegisterMethod(
      [](TNativeCall& c) {
        auto* to = ArgObj<TStream>(c, 0);
        if (!to) Fail("Object is nil");
        Self<TCustomMemoryStream>(c)->SaveToStream(*to);
      },
      "SaveToStream");
  TRuntimeClass* mem = rt.AddClass(TMemoryStream::ClassInfo());
  mem->RegisterMethod(
      [](TNativeCall& c) {
        Make<TMemoryStream>(c, 0);
      },
      "Create");
  mem->RegisterMethod([](TNativeCall& c) { Self<TMemoryStream>(c)->Clear(); }, "Clear");
  mem->RegisterMethod(
      [](TNativeCall& c) {
        auto* from = ArgObj<TStream>(c, 0);
        if (!from) Fail("Object is nil");
        auto* to = Self<TMemoryStream>(c);
        // Here the whole source counts, wherever it stands, unlike the LoadFromStream of TStrings,
        // which counts from the position. Loading 300 bytes into a stream of 100 charges 200.
        CheckSize(from->Size());
        ChargeGrowth(to->Size(), from->Size());
        to->LoadFromStream(*from);
      },
      "LoadFromStream");
  mem->RegisterMethod(
      [](TNativeCall& c) {
        auto* to = Self<TMemoryStream>(c);
        CheckSize(c.Int(0));
        ChargeGrowth(to->Size(), c.Int(0));
        to->SetSize(c.Int(0));
      },
      "SetSize");
  // Added by name under TCustomMemoryStream because there is no class information for it here, so
  // `cmem` has to be imported first.
  TRuntimeClass* res = rt.AddClass("TResourceStream", cmem);
  res->RegisterMethod([](TNativeCall&) { Fail("not supported"); }, "Create");

  TRuntimeClass* parser = rt.AddClass(TParser::ClassInfo());
  parser->RegisterPropertyHelper([](qv::TObject* o, TIdx, TValue& out) { out.I = As<TParser>(o)->SourceLine(); },
                                 nullptr, "SourceLine");
  parser->RegisterPropertyHelper(
      [](qv::TObject* o, TIdx, TValue& out) { out.I = static_cast<unsigned char>(As<TParser>(o)->Token()); }, nullptr,
      "Token");
  parser->RegisterMethod(
      [](TNativeCall& c) {
        auto* from = ArgObj<TStream>(c, 0);
        if (!from) Fail("Object is nil");
        // The parser takes a copy of the text from the stream's position to its end. It does not
        // use the stream afterwards, so the script may free or move it.
        int64_t n = std::max<int64_t>(from->Size() - from->Position(), 0);
        CheckSize(n);
        std::string text(size_t(n), '\0');
        // Read may answer fewer bytes than asked for, or a negative number; the text is cut to
        // what really came, so no zero bytes are left at its end.
        if (n) text.resize(size_t(std::max(from->Read(text.data(), static_cast<int32_t>(n)), 0)));
        // The text's size is charged on top of the object. Taking size() beside std::move is sound
        // because the move only passes a reference, and the text leaves the variable when the
        // constructor runs.
        Make<TParser>(c, text.size(), std::move(text));
      },
      "Create");
  parser->RegisterMethod([](TNativeCall& c) { Self<TParser>(c)->CheckToken(static_cast<char>(c.Int(0))); },
                         "CheckToken");
  parser->RegisterMethod([](TNativeCall& c) { Self<TParser>(c)->CheckTokenSymbol(c.Str(0)); }, "CheckTokenSymbol");
  parser->RegisterMethod([](TNativeCall& c) { Self<TParser>(c)->Error(c.Str(0)); }, "Error");
  parser->RegisterMethod(
      [](TNativeCall& c) { c.Result.I = static_cast<unsigned char>(Self<TParser>(c)->NextToken()); }, "NextToken");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TParser>(c)->SourcePos(); }, "SourcePos");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.SetText(Self<TParser>(c)->TokenComponentIdent()); },
                         "TokenComponentIdent");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TParser>(c)->TokenFloat(); }, "TokenFloat");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TParser>(c)->TokenInt(); }, "TokenInt");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.SetText(Self<TParser>(c)->TokenString()); }, "TokenString");
  parser->RegisterMethod([](TNativeCall& c) { c.Result.I = Self<TParser>(c)->TokenSymbolIs(c.Str(0)); },
                         "TokenSymbolIs");
}

}  // namespace

// The order puts qv::TObject and TPersistent in place before the string lists and streams that
// descend from them.
void ImportStandardClassesAtRuntime(TRuntimeImporter& rt, const std::string& fileFolder) {
  ImportObjects(rt);
  ImportStrings(rt);
  ImportStreams(rt, fileFolder);
}

void TClassesPlugin::CompileImport(TCompileTimeImporter& importer) {
  // The standard classes go in first, so a host handler can find them by name and use them as
  // parents for its own.
  ImportStandardClassesAtCompile(importer);
  if (OnCompImport) OnCompImport(importer);
}

void TClassesPlugin::ExecImport(TRuntimeImporter& importer) {
  // FileFolder is read at this moment and copied into the TFileStream handler, so the host has to
  // set it before the run-time import.
  ImportStandardClassesAtRuntime(importer, FileFolder);
  if (OnExecImport) OnExecImport(importer);
}

}  // namespace qv::script
