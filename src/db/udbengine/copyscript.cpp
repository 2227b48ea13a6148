/*
 * Turns copy script text into lists of tables, conditions and bindings. Each non-blank line yields
 * one table with an optional task word, then conditions in parentheses and variable bindings in
 * braces. Conditions and bindings point at shared term items that hold the key values, and a
 * variable has to be bound on an earlier line than the condition using it. The first malformed
 * item raises EParseError with its line number, and parsing then leaves no partial result behind.
 */
#include "db/udbengine/copyscript.h"

#include <charconv>

#include "base/lang/localize.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "base/text/format.h"

namespace qv {

namespace {

// Indexed by the numeric value of TCopyTask, so the order must match that enum.
const char* const kTaskWords[] = {"View", "Copy", "Move", "Remove", "Verify"};

bool IdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IdentChar(char c) { return IdentStart(c) || (c >= '0' && c <= '9'); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks at pos, then takes the longest identifier there.
std::string ReadIdent(const std::string& line, size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const size_t start = pos;
  if (pos < line.size() && IdentStart(line[pos])) {
    ++pos;
    while (pos < line.size() && IdentChar(line[pos])) ++pos;
  }
  // Without an identifier at pos the result is empty and pos rests on the first non-blank
  // character, which is how ParseLine notices a missing task word.
  return line.substr(start, pos - start);
}

// The text between the first open and the next close character; empty when
// either is missing.
std::string Enclosed(const std::string& line, char open, char close) {
  const size_t a = line.find(open);
  if (a == std::string::npos) return {};
  const size_t b = line.find(close, a + 1);
  if (b == std::string::npos) return {};
  // For "T (A=1)" a is 2 and b is 6, so three characters are taken: "A=1".
  return line.substr(a + 1, b - a - 1);
}

bool ParseInt32(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars accepts a minus but no plus sign, so the plus is stepped over here.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  // The whole text must be consumed and fit 32 bits: "12A" and "2147483648" both fail, and
  // ParseLine then treats them as variable names.
  return ec == std::errc() && p == e;
}

// One "fields = value" item of a condition or binding list: splits at the
// first "=", the value runs to the next ",". False without "=".
bool SplitItem(std::string& rest, std::string& fields, std::string& value) {
  // "A+B = X, C = 2" gives fields "A+B" and value "X" and leaves " C = 2" in rest, ready for the
  // next call.
  const size_t eq = rest.find('=');
  if (eq == std::string::npos) return false;
  fields = Trim(std::string_view(rest).substr(0, eq));
  const size_t comma = rest.find(',', eq + 1);
  if (comma == std::string::npos) {
    value = Trim(std::string_view(rest).substr(eq + 1));
    rest.clear();
  } else {
    value = Trim(std::string_view(rest).substr(eq + 1, comma - eq - 1));
    rest = rest.substr(comma + 1);
  }
  return true;
}

const char* ParseErrorFormat(int code) {
  switch (code) {
    case 1: return "Invalid Table Name '%s' in line %d.";
    case 2: return "Invalid Field Name '%s' in line %d.";
    case 3: return "Unknown parameter '%s' in line %d.";
    case 5: return "Invalid variable name '%s' in line %d.";
    case 8: return "Invalid Task identifier '%s' in line %d.";
    case 9: return "Invalid Fixed Field '%s' values count in line %d";
    case 10: return "Fields '%s' count in condition and key values count mismatch in line %d";
    default: return nullptr;
  }
}

std::string ParseErrorMessage(int code, int line, const std::string& text) {
  std::string message = TranslateText("UDB copy script: ");
  if (const char* fmt = ParseErrorFormat(code)) {
    // The format is translated before the values go in, so the lookup text stays the same for
    // every script.
    message += Format(TranslateText(fmt), {text, line});
  } else {
    message += IntToStr(code) + ": in line " + IntToStr(line) + " cause: " + text;
  }
  return message;
}

}  // namespace

const char* CopyTaskWord(TCopyTask task) {
  const int i = static_cast<int>(task);
  return i >= 0 && i < 5 ? kTaskWords[i] : "";
}

bool CopyTaskFromWord(const std::string& word, TCopyTask& task) {
  for (int i = 0; i < 5; ++i) {
    if (SameText(word, kTaskWords[i])) {
      task = static_cast<TCopyTask>(i);
      return true;
    }
  }
  // The caller's task is left unchanged when no word matches.
  return false;
}

EParseError::EParseError(int code, int line, const std::string& text)
    : Exception(ParseErrorMessage(code, line, text)), FCode(code), FLine(line), FText(text) {}

void TCopyScript::Clear() {
  FTables.clear();
  FConditions.clear();
  FBindings.clear();
  FTerms.clear();
}

void TCopyScript::SetText(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  std::vector<std::string> v;
  for (int i = 0; i < lines.Count(); ++i) v.push_back(lines.Get(i));
  SetText(v);
}

void TCopyScript::SetText(const std::vector<std::string>& lines) {
  Clear();
  FLines = lines;
  try {
    Reset();
  } catch (const EParseError&) {
    // Reset has already cleared the parsed lists but keeps FLines; dropping the lines too leaves
    // an empty script instead of one that would fail again on the next Reset.
    FLines.clear();
    Clear();
    throw;
  }
}

void TCopyScript::Reset() {
  Clear();
  try {
    for (size_t i = 0; i < FLines.size(); ++i) {
      // Blank lines are skipped but still counted, so an error in the third line reports 3 even if
      // the second is blank.
      if (Trim(FLines[i]).empty()) continue;
      ParseLine(FLines[i], static_cast<int>(i) + 1);
    }
  } catch (const EParseError&) {
    Clear();
    throw;
  }
}

// Terms made for literal numbers have no name and are passed over. The returned pointer stays
// owned by FTerms; it survives growth of that vector, but not Clear.
TTermItem* TCopyScript::FindVariable(const std::string& name) const {
  for (auto& t : FTerms)
    if (!t->Name.empty() && SameText(t->Name, name)) return t.get();
  return nullptr;
}

// Splits a field list at each plus sign, so "CUST + SITE" becomes CUST and SITE in that order.
// Each piece must be a valid identifier.
std::vector<std::string> TCopyScript::ReadFields(const std::string& part, int lineNo) const {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t plus = part.find('+', start);
    std::string name = Trim(std::string_view(part).substr(start, plus == std::string::npos ? std::string::npos
                                                                                             : plus - start));
    if (!IsValidIdent(name)) throw EParseError(2, lineNo, name);
    fields.push_back(name);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return fields;
}

// Reads "ORDERS Copy(ID=5){K=CUST+SITE}" as table ORDERS with task Copy, a condition on ID whose
// one-column list holds 5, and a two-column variable K. Entries are appended as they are read, so
// a throw leaves a half-read line that Reset has to clear.
void TCopyScript::ParseLine(const std::string& line, int lineNo) {
  size_t pos = 0;
  const std::string table = ReadIdent(line, pos);
  if (!IsValidIdent(table)) throw EParseError(1, lineNo, Trim(line));
  TScriptTable entry;
  entry.Name = UpperCase(table);
  const std::string word = ReadIdent(line, pos);
  if (!word.empty()) {
    if (!CopyTaskFromWord(word, entry.Task)) throw EParseError(8, lineNo, word);
    entry.HasTask = true;
  }
  // Position in FTables, not the script line number: blank lines make the two differ. Conditions
  // and bindings use it to refer to their table.
  const int index = static_cast<int>(FTables.size());
  FTables.push_back(entry);

  // Conditions: every variable they name must be bound by an earlier line,
  // so they are read before this line's own bindings.
  std::string rest = Enclosed(line, '(', ')');
  while (!Trim(rest).empty()) {
    TBoundItem item;
    item.Table = entry.Name;
    item.Line = index;
    std::string text = std::string(TrimView(rest));
    // NOT applies to this one item only; after a comma the next item starts unnegated again.
    if (text.size() >= 4 && SameText(text.substr(0, 4), "NOT ")) {
      item.Negated = true;
      text = text.substr(4);
    }
    std::string fields, value;
    if (!SplitItem(text, fields, value)) break;
    rest = text;
    item.FieldNames = ReadFields(fields, lineNo);
    int32_t number = 0;
    // A literal becomes an unnamed term with a single value, so conditions on numbers and on
    // variables have the same shape.
    if (ParseInt32(value, number)) {
      if (item.FieldNames.size() != 1) throw EParseError(9, lineNo, fields);
      auto term = std::make_unique<TTermItem>();
      term->Values = std::make_unique<TIntValuesList>(1);
      term->Values->AddUnique({number});
      // The raw pointer is taken before ownership moves to FTerms; the move does not change the
      // item's address.
      item.Term = term.get();
      FTerms.push_back(std::move(term));
    } else {
      TTermItem* var = IsValidIdent(value) ? FindVariable(value) : nullptr;
      if (!var) throw EParseError(5, lineNo, value);
      // "A+B = X" needs an X that was bound with two fields, since each key value set supplies one
      // value per field.
      if (var->Values->Columns() != static_cast<int32_t>(item.FieldNames.size()))
        throw EParseError(10, lineNo, fields);
      item.Term = var;
    }
    FConditions.push_back(std::move(item));
  }

  rest = Enclosed(line, '{', '}');
  while (!Trim(rest).empty()) {
    std::string name, fields;
    std::string text = rest;
    // "name = fields": the name stands before the "=".
    if (!SplitItem(text, name, fields)) break;
    rest = text;
    if (!IsValidIdent(name)) throw EParseError(5, lineNo, name);
    TBoundItem item;
    item.Table = entry.Name;
    item.Line = index;
    item.FieldNames = ReadFields(fields, lineNo);
    const auto columns = static_cast<int32_t>(item.FieldNames.size());
    // A name bound before reuses its term, so several tables can share one value list; this works
    // only with the same number of fields. A new name starts with an empty list.
    TTermItem* var = FindVariable(name);
    if (var) {
      if (var->Values->Columns() != columns) throw EParseError(10, lineNo, fields);
    } else {
      auto term = std::make_unique<TTermItem>();
      term->Name = name;
      term->Values = std::make_unique<TIntValuesList>(columns);
      var = term.get();
      FTerms.push_back(std::move(term));
    }
    item.Term = var;
    FBindings.push_back(std::move(item));
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EParseError)
}  // namespace qv
