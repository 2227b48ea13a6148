/*
 * Loads a table of named printer codes, turns tags into escape sequences with it, and measures,
 * cuts and strips text so that those sequences take no columns. The table, the scheme and the
 * named codes are shared by the whole process and replaced together by a load, so a text should be
 * built and measured under the same table. TScanner alone decides which bytes are printable; the
 * text operations all step through it and therefore agree on where a sequence ends.
 */
#include "printdoc/output/escape.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace qv::printdoc {

namespace {

// Being transparent, it lets FindCode search by string_view without building a string.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct TEscapeTable {
  // Upper-cased name -> code of its first usable line.
  std::unordered_map<std::string, uint8_t, TNameHash, std::equal_to<>> Codes;
  // Counts repeated names too, so it can exceed the size of Codes.
  int Lines = 0;
};

TEscapeTable gTable;
TEscapeScheme gScheme;
TNamedEscapes gNamed;

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string_view TrimView(std::string_view s) {
  // Control characters such as tab and CR are cut as well as blanks; the casts keep bytes from
  // 0x80 on from comparing as negative.
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= ' ') ++b;
  while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// One line "Name = #code ; comment": false when it is no entry.
bool ParseLine(std::string_view line, std::string& key, uint8_t& code) {
  // "W1 = #14 ; wide" gives key "W1" and code 14. The terminator is required: without ";" or "//"
  // the line is no entry.
  size_t eq = line.find('=');
  size_t term = line.find(';');
  if (term == std::string_view::npos) term = line.find("//");
  size_t hash = line.find('#');
  if (eq == std::string_view::npos || term == std::string_view::npos || term < eq) return false;
  if (hash == std::string_view::npos || hash > term) return false;
  std::string_view k = TrimView(line.substr(0, eq));
  std::string_view v = TrimView(line.substr(hash + 1, term > hash ? term - hash - 1 : 0));
  // At most three digits keep n below 1000, so it can't overflow; the test after the loop refuses
  // 256 to 999.
  if (v.empty() || v.size() > 3) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return false;
  key.assign(k);
  for (char& c : key) c = Upper(c);
  code = uint8_t(n);
  return true;
}

// Must run after the codes are loaded. A name the table lacks is stored as a space, which
// AppendDeviceText takes as no code.
void ReadNamedCodes() {
  TNamedEscapes& n = gNamed;
  n.W1 = GetEscapeChar("W1");
  n.W2 = GetEscapeChar("W2");
  n.H1 = GetEscapeChar("H1");
  n.H2 = GetEscapeChar("H2");
  n.Color1 = GetEscapeChar("Color1");
  n.Color2 = GetEscapeChar("Color2");
  n.Cut = GetEscapeChar("Cut");
  n.Drawer = GetEscapeChar("Drawer");
  n.Beep = GetEscapeChar("Beep");
  n.DrawerNum = GetEscapeChar("DrawerNum");
  n.MainLang = GetEscapeChar("MainLang");
  n.AltLang = GetEscapeChar("AltLang");
  n.EndRoll = GetEscapeChar("EndRoll");
  n.EndSlip = GetEscapeChar("EndSlip");
  n.BoldOn = GetEscapeChar("BoldOn");
  n.BoldOff = GetEscapeChar("BoldOff");
}

// The scanning rule shared by every text operation: ESC and the byte after
// it form a pair; a pair whose code is from "P" on opens a parametrised
// sequence, the next pair closes it; bytes outside pairs are printable only
// while no sequence is open.
struct TScanner {
  uint8_t Esc = gScheme.EscChar;
  uint8_t Param = gScheme.ParamChar;
  // Carries over from one element to the next, so each text needs its own scanner, stepped from
  // the start.
  bool InParam = false;
  // Bytes of the element at i: 2 for a pair (1 at the very end), 1 else;
  // printable tells whether it takes a column.
  size_t Step(std::string_view s, size_t i, bool& printable) {
    if (Esc != 0 && uint8_t(s[i]) == Esc) {
      printable = false;
      // A lone ESC at the end counts one byte, so the caller's index never passes the end.
      if (i + 1 >= s.size()) return 1;
      // An open sequence is closed by any pair, whatever its code. In ESC 'R' "12" ESC ';' the 'R'
      // opens, the digits take no column and the second pair closes.
      InParam = !InParam && uint8_t(s[i + 1]) >= Param;
      return 2;
    }
    printable = !InParam;
    return 1;
  }
};

constexpr std::string_view kBreakBefore = " ([{#<";
constexpr std::string_view kBreakAfter = "-+*.,:;)]}/\\\"'^%>";
// Tells on which side of a noted break the cut falls. Quotes are noted only once they fit, yet are
// cut before, so they move to the next line.
constexpr std::string_view kCutBefore = " \"'([{#<";

}  // namespace

const TEscapeScheme& EscapeScheme() { return gScheme; }
const TNamedEscapes& NamedEscapes() { return gNamed; }

void ClearEscapeTable() {
  gTable = TEscapeTable();
  gScheme = TEscapeScheme();
  gNamed = TNamedEscapes();
}

void LoadEscapeTableFromText(std::string_view text) {
  ClearEscapeTable();
  size_t pos = 0;
  // The end is included, so a last line without a newline is read; pos then becomes size + 1 and
  // the loop stops.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string key;
    uint8_t code;
    if (ParseLine(text.substr(pos, end - pos), key, code)) {
      ++gTable.Lines;
      gTable.Codes.emplace(std::move(key), code);  // the first line wins
    }
    pos = end + 1;
  }
  // Set even when no line was usable: ESC pairs then still take no columns, though no tag is
  // found.
  gScheme = TEscapeScheme{27, 'P', ';'};
  ReadNamedCodes();
}

std::string LoadEscapeTable(const std::string& folder) {
  namespace fs = std::filesystem;
  // The old table goes before the search, so when neither file can be read, no table remains and
  // the answer is empty.
  ClearEscapeTable();
  fs::path dir = folder.empty() ? fs::current_path() : fs::path(folder);
  for (const char* name : {kEscapeFileName, kEscapeFallbackName}) {
    fs::path file = dir / name;
    std::error_code ec;
    // With the error code a missing folder counts as no file instead of throwing.
    if (!fs::is_regular_file(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    LoadEscapeTableFromText(text.str());
    return file.string();
  }
  return std::string();
}

int EscapeTableSize() { return gTable.Lines; }

namespace {

// The code of a tag's name and its parameter (none: empty); false when the
// table has no such name.
bool FindCode(std::string_view tag, uint8_t& code, std::string_view& param, bool& hasParam) {
  if (gTable.Codes.empty()) return false;
  size_t blank = tag.find(' ');
  // Without a blank the count is npos, which takes the whole tag.
  std::string_view name = tag.substr(0, blank);
  char key[64];
  // Names of 64 bytes or more are refused, as they don't fit the key buffer.
  if (name.size() >= sizeof key) return false;
  for (size_t i = 0; i < name.size(); ++i) key[i] = Upper(name[i]);
  auto it = gTable.Codes.find(std::string_view(key, name.size()));
  if (it == gTable.Codes.end()) return false;
  code = it->second;
  hasParam = blank != std::string_view::npos;
  // A view into the tag, valid only as long as the tag's text: "Logo 3" gives the name "LOGO" and
  // the parameter "3".
  param = hasParam ? tag.substr(blank + 1) : std::string_view();
  // A parameter fits only a parametrised code.
  return !hasParam || code >= gScheme.ParamChar;
}

}  // namespace

std::string LookupEscape(std::string_view tag) {
  uint8_t code;
  std::string_view param;
  bool hasParam;
  if (!FindCode(tag, code, param, hasParam)) return std::string();
  std::string out(1, char(code));
  out.append(param);
  return out;
}

// A space stands for "not found", so an entry whose code is 32 can't be told from a missing one.
uint8_t GetEscapeChar(std::string_view name) {
  std::string code = LookupEscape(name);
  return code.empty() ? uint8_t(' ') : uint8_t(code[0]);
}

void AppendTagEscape(std::string_view tag, std::string& out) {
  uint8_t code;
  std::string_view param;
  bool hasParam;
  if (!FindCode(tag, code, param, hasParam)) {
    // An unknown tag goes back as it was written, so ordinary text in angle brackets still prints.
    out.push_back('<');
    out.append(tag);
    out.push_back('>');
    return;
  }
  out.push_back(char(gScheme.EscChar));
  out.push_back(char(code));
  out.append(param);
  // Closed even without a parameter; otherwise the scanner would take the following text as part
  // of the sequence and count no columns for it.
  if (code >= gScheme.ParamChar) {
    out.push_back(char(gScheme.EscChar));
    out.push_back(char(gScheme.CloseChar));
  }
}

std::string TagToEscape(std::string_view tag) {
  std::string out;
  AppendTagEscape(tag, out);
  return out;
}

int PrintableLength(std::string_view text) {
  if (gScheme.EscChar == 0) return int(text.size());
  TScanner sc;
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    bool printable;
    i += sc.Step(text, i, printable);
    n += printable;
  }
  return n;
}

// Returns the part that fits and leaves the rest in text. A caller that loops until text is empty
// needs a positive width: at 0 the cut comes before the first printable byte and text stops
// shrinking.
std::string CutLine(std::string& text, int width, bool wrap) {
  if (wrap) {
    // Leading blanks of a wrapped line are dropped, but the last byte stays, so a text of blanks
    // only becomes one blank.
    size_t k = 0;
    while (k + 1 < text.size() && text[k] == ' ') ++k;
    text.erase(0, k);
  }
  TScanner sc;
  size_t i = 0;
  int count = 0;
  bool early = false;
  size_t brk = std::string::npos;
  while (i < text.size()) {
    bool printable;
    size_t step = sc.Step(text, i, printable);
    if (printable) {
      char c = text[i];
      // Noted before the width test, so a blank just past the width ends the line exactly there:
      // "abcd ef" at width 4 gives "abcd".
      if (wrap && kBreakBefore.find(c) != std::string_view::npos) brk = i;
      if (count + 1 > width) {
        early = true;
        break;
      }
      ++count;
      // Noted only after the character has fitted, since it stays on this line.
      if (wrap && kBreakAfter.find(c) != std::string_view::npos) brk = i;
    }
    i += step;
  }
  size_t cut = i;
  // At width 4 "ab cd" is cut before the blank, giving "ab", and "ab-cd" after the hyphen, giving
  // "ab-". A break at 0 is ignored, as it would leave the head empty.
  if (wrap && early && brk != std::string::npos && brk > 0 && brk < i) {
    cut = kCutBefore.find(text[brk]) != std::string_view::npos ? brk : brk + 1;
  }
  if (cut > text.size()) cut = text.size();
  std::string head = text.substr(0, cut);
  text.erase(0, cut);
  return head;
}

// Keeps the pairs and the bytes inside open sequences, in order. The limit counts bytes, not
// columns.
std::string ExtractEscapes(std::string_view text, size_t limit) {
  std::string out;
  if (gScheme.EscChar == 0) return out;
  text = text.substr(0, std::min(limit, text.size()));
  TScanner sc;
  for (size_t i = 0; i < text.size();) {
    bool printable;
    size_t step = sc.Step(text, i, printable);
    if (!printable) out.append(text.substr(i, step));
    i += step;
  }
  return out;
}

std::string FitLine(std::string_view text, int width, bool trim) {
  std::string rest(text);
  std::string head = CutLine(rest, width, false);
  // Blanks go before the escapes are added, which would otherwise hide them from this test.
  if (trim) {
    while (!head.empty() && head.back() == ' ') head.pop_back();
  }
  // Codes behind the cut are kept, so that one switching a style off still takes effect. The cut
  // never falls inside a sequence, so the new scan starts in the right state.
  head += ExtractEscapes(rest, rest.size());
  return head;
}

}  // namespace qv::printdoc

namespace qv::printdoc {

// The counterpart of ExtractEscapes: parameter bytes of a sequence go too, not only its pairs.
std::string RemoveEscapes(std::string_view text) {
  if (gScheme.EscChar == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  TScanner sc;
  for (size_t i = 0; i < text.size();) {
    bool printable;
    size_t step = sc.Step(text, i, printable);
    if (printable) out.append(text.substr(i, step));
    i += step;
  }
  return out;
}

}  // namespace qv::printdoc
