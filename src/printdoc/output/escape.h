#pragma once
// Printer escape codes of text layouts. Device codes travel inside ordinary
// text as ESC and one code byte; codes from "P" on carry parameter bytes up
// to the closing pair ESC ";". The codes come from the escape file of the
// working folder ("escape.dat", else "escape.txt"): lines
// "Name = #<decimal code> ; comment" (or "//" in place of ";"), the first
// line of a name winning, names matched without regard to case.
//
// The table is process-wide: loaded once at module start and read-only
// afterwards. Without a file it is empty, every tag stays literal text and
// no byte of a text counts as an escape.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::printdoc {

inline constexpr const char* kEscapeFileName = "escape.dat";
inline constexpr const char* kEscapeFallbackName = "escape.txt";

// The scheme constants: 27, "P" and ";" once a file was loaded, else 0.
struct TEscapeScheme {
  uint8_t EscChar = 0;
  uint8_t ParamChar = 0;
  uint8_t CloseChar = 0;
};
const TEscapeScheme& EscapeScheme();

// The named codes read at load, in the order they are read; a name the file
// lacks gives a space (32), no file gives 0.
struct TNamedEscapes {
  uint8_t W1 = 0, W2 = 0, H1 = 0, H2 = 0, Color1 = 0, Color2 = 0, Cut = 0, Drawer = 0, Beep = 0, DrawerNum = 0,
          MainLang = 0, AltLang = 0, EndRoll = 0, EndSlip = 0, BoldOn = 0, BoldOff = 0;
};
const TNamedEscapes& NamedEscapes();

// Loads the escape file of the folder ("" = the working folder): "escape.dat",
// else "escape.txt". Answers the file read, "" when neither exists (the table
// is then empty). Lines whose value is not a decimal number from 0 to 255 are
// passed over, so that a later line of the same name can serve.
std::string LoadEscapeTable(const std::string& folder = "");
// The same from the lines of a file's text (tests and tools).
void LoadEscapeTableFromText(std::string_view text);
// Empties the table and sets the constants and named codes back to 0.
void ClearEscapeTable();
// Number of usable lines of the table.
int EscapeTableSize();

// The code text of a tag "Name" or "Name parameter": the code byte, followed
// by the parameter; empty for an unknown name or a parameter given to a code
// below "P".
std::string LookupEscape(std::string_view tag);
// First byte of the lookup of a name, 32 when it is empty.
uint8_t GetEscapeChar(std::string_view name);
// ESC and the code text, with ESC ";" after a code from "P" on; an unknown
// tag comes back as "<tag>".
std::string TagToEscape(std::string_view tag);
// The same, appended to out (no allocation of its own).
void AppendTagEscape(std::string_view tag, std::string& out);

// Bytes of the text outside escape sequences.
int PrintableLength(std::string_view text);
// Removes from the front of text the longest part holding at most width
// printable bytes and answers it. With wrap, leading blanks go first (one
// stays of a text of blanks) and the cut moves back to a word break.
std::string CutLine(std::string& text, int width, bool wrap);
// The first width printable bytes (hard cut), trailing blanks removed with
// trim, followed by the escape sequences of the part cut off.
std::string FitLine(std::string_view text, int width, bool trim);
// The escape sequences (with parameters and closing pairs) of the first
// limit bytes of the text.
std::string ExtractEscapes(std::string_view text, size_t limit);
// The text without its escape sequences (parameters and closing pairs
// included): what is left for a reader rather than a device.
std::string RemoveEscapes(std::string_view text);

}  // namespace qv::printdoc
