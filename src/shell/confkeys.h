#pragma once
// The sections and keys of the program's configuration file that the
// program reads, kept in one place: at start every section and key the
// program does not know is named in one warning line, so that a misspelt
// one ("SystemCodePag=1252", "[Confg]") does not silently leave the default.
#include <string>
#include <vector>

namespace qv {

class TIniFile;

// Whether the program reads that section (without regard to case).
bool IsKnownConfigSection(const std::string& section);
// Whether the program reads that key of the section: a known section whose
// keys are names the operator chooses ("[KESTRIX]": station names) takes any key.
bool IsKnownConfigKey(const std::string& section, const std::string& key);
// The section, or the key of that section, the program reads that a name
// it does not read most likely means (a few letters apart, case ignored);
// "" when none is that close.
std::string MeantConfigSection(const std::string& section);
std::string MeantConfigKey(const std::string& section, const std::string& key);
// What of the file the program does not read: "[Section]" for a whole
// section, "[Section] Key" for a key of a known section, each followed by
// " (did you mean …?)" where a name it reads is close; in file order.
std::vector<std::string> UnknownConfigEntries(const TIniFile& ini);
// The warning for those entries ("" when there are none).
std::string UnknownConfigWarning(const TIniFile& ini);

// The texts of the reference data are stored in the system code page
// ([Config] SystemCodePage); the XML API and the layouts read the main
// language's texts in the charset of system parameter 82. The warning when
// the two disagree ("" when they agree), naming both settings and the value
// of parameter 82 that matches.
std::string LanguageCharsetWarning(int mainCharset, int systemCodePage);

}  // namespace qv
