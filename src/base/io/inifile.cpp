/*
 * Reads configuration text into sections of key and value entries, answers lookups from that
 * memory, and edits such text in place. The reading side parses once, on construction or in
 * FromText, and each read goes through FindEntry, which falls back to the caller's default. The
 * editing side keeps no parsed state: it splits the raw text into lines with offsets so that
 * everything but the changed line survives. Both sides must see sections, keys and comments alike,
 * or an edit would land where the reader doesn't look.
 */
#include "base/io/inifile.h"

#include "base/object/textutils.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <sstream>

namespace qv {

namespace {

std::string TrimSpace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::ifstream in(FFileName, std::ios::binary);
  // FLoaded stays false here, which is how a caller tells a missing file from an empty one.
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  FLoaded = true;
  Parse(text.str());
}

TIniFile TIniFile::FromText(const std::string& text, std::string fileName) {
  TIniFile ini;
  ini.FFileName = std::move(fileName);
  ini.FLoaded = true;
  ini.Parse(text);
  return ini;
}

// Repeated headers of one name feed the same section, so their keys are merged in file order. Keys
// are compared without case.
void TIniFile::Parse(const std::string& text) {
  size_t pos = 0;
  // A UTF-8 byte order mark would otherwise become part of the first line and hide a header there.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  TSection* current = nullptr;
  // A last line without a line feed ends at text.size(); pos then becomes size + 1 and the loop
  // stops.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = TrimSpace(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name; text after the bracket is
      // ignored.
      std::string name = TrimSpace(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = const_cast<TSection*>(FindSection(name));
      if (!current) {
        FSections.push_back({name, {}});
        // Adding a section may move the others in the vector, so the pointer is taken again from
        // the new last element.
        current = &FSections.back();
      }
      continue;
    }
    if (!current) continue;  // keys before any section belong to none
    size_t eq = line.find('=');
    // A line without '=' is a key with an empty value, as find gives npos and substr then takes
    // the whole line.
    std::string key = TrimSpace(line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : TrimSpace(line.substr(eq + 1));
    // The quotes come off after trimming, so blanks inside them are kept. The size test leaves a
    // value of one lone quote as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    bool known = false;
    for (const auto& e : current->Entries)
      if (SameText(e.Key, key)) known = true;
    if (!known) current->Entries.push_back({key, value});
  }
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& section) const {
  for (const auto& s : FSections)
    if (SameText(s.Name, section)) return &s;
  return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& section, const std::string& key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  for (const auto& e : s->Entries)
    if (SameText(e.Key, key)) return &e;
  return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindEntry(section, key) != nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const TEntry* e = FindEntry(section, key);
  return e ? e->Value : def;
}

// The sign is read first, then the base prefix, then the digits: "-$1F" sets neg, selects base 16,
// reads 31 and gives -31. Text after the digits, as in "12abc", gives the default.
long long TIniFile::ReadInteger(const std::string& section, const std::string& key, long long def) const {
  const TEntry* e = FindEntry(section, key);
  if (!e || e->Value.empty()) return def;
  std::string v = e->Value;
  bool neg = false;
  size_t i = 0;
  if (v[i] == '-' || v[i] == '+') neg = v[i++] == '-';
  int base = 10;
  if (i < v.size() && v[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= v.size()) return def;
  char* end = nullptr;
  const char* start = v.c_str() + i;
  long long r = std::strtoll(start, &end, base);
  // strtoll itself skips blanks and accepts a sign, so forms such as "- 5" or "$-1" have to be
  // refused here.
  if (end == start || *end != '\0' || std::isspace(static_cast<unsigned char>(*start)) || *start == '-' ||
      *start == '+')
    return def;
  return neg ? -r : r;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  const TEntry* e = FindEntry(section, key);
  if (!e) return def;
  const std::string& v = e->Value;
  if (SameText(v, "true") || SameText(v, "yes") || SameText(v, "on")) return true;
  if (SameText(v, "false") || SameText(v, "no") || SameText(v, "off")) return false;
  // Neither word matched: 2 is true and 0 is false, while an empty value or an unknown word brings
  // back def, passed on as 1 or 0.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> r;
  for (const auto& s : FSections) r.push_back(s.Name);
  return r;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> r;
  if (const TSection* s = FindSection(section))
    for (const auto& e : s->Entries) r.push_back(e.Key);
  return r;
}

namespace {

// A line of a configuration text as the reader sees it.
struct TIniLine {
  size_t Begin, End;  // the line without its ending
  std::string Section;  // the section it stands in ("" before any)
  std::string Key;      // the key of a key line, else empty
  bool Header = false;
};

std::vector<TIniLine> SplitIniLines(const std::string& text) {
  std::vector<TIniLine> lines;
  std::string section;
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // The carriage return is left out of the line, so replacing the line keeps its CRLF ending.
    size_t end = eol > pos && text[eol - 1] == '\r' ? eol - 1 : eol;
    TIniLine l{pos, end, section, "", false};
    std::string line = TrimSpace(text.substr(pos, end - pos));
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      section = TrimSpace(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      l.Section = section;
      l.Header = true;
    } else if (!line.empty() && line[0] != ';' && line[0] != '#') {
      l.Key = TrimSpace(line.substr(0, line.find('=')));
    }
    lines.push_back(l);
    pos = eol + 1;
  }
  return lines;
}

}  // namespace

// Changes are applied in turn, each to the result of the one before. For example, setting y=2 in
// section A of "[A]", "x=1", "", "[B]" puts "y=2" right after "x=1", ahead of the blank line.
std::string UpdateIniText(const std::string& text, const std::vector<TIniChange>& changes) {
  std::string out = text;
  for (const TIniChange& c : changes) {
    const std::string newline = out.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string entry = c.Key + "=" + c.Value;
    // Split anew for each change, because the previous edit shifted the offsets.
    std::vector<TIniLine> lines = SplitIniLines(out);
    const TIniLine* found = nullptr;
    const TIniLine* lastOfSection = nullptr;
    for (const TIniLine& l : lines) {
      if (!SameText(l.Section, c.Section) || (l.Section.empty() && !l.Header && l.Key.empty())) continue;
      if (!l.Key.empty() && SameText(l.Key, c.Key)) {
        found = &l;
        break;
      }
      // Blank and comment lines don't count, so a new key joins the last key, or the header of a
      // section without keys.
      if (l.Header || !l.Key.empty()) lastOfSection = &l;
    }
    if (found) {
      out.replace(found->Begin, found->End - found->Begin, entry);
    } else if (lastOfSection) {
      size_t eol = out.find('\n', lastOfSection->End);
      // The last line has no ending: the line break goes before the new entry, and the text still
      // ends without one.
      if (eol == std::string::npos) {
        out += newline + entry;
      } else {
        out.insert(eol + 1, entry + newline);
      }
    } else {
      if (!out.empty() && out.back() != '\n') out += newline;
      out += "[" + c.Section + "]" + newline + entry + newline;
    }
  }
  return out;
}

// A missing file counts as empty text, so the changes alone make up the new file.
bool UpdateIniFile(const std::string& fileName, const std::vector<TIniChange>& changes, std::string& error) {
  namespace fs = std::filesystem;
  std::string text;
  {
    std::ifstream in(fileName, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
  }
  const std::string temp = fileName + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << UpdateIniText(text, changes);
    out.flush();
    // Checked after the flush, so that a write that fails late is noticed before the old file is
    // replaced.
    if (!out) {
      error = "Cannot write " + temp;
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::perms mode = fs::status(fileName, ec).permissions();
  if (!ec) fs::permissions(temp, mode, ec);
  // The temporary file stands in the same folder, so the rename stays within one file system and
  // swaps the name in one step.
  fs::rename(temp, fileName, ec);
  if (ec) {
    error = "Cannot replace " + fileName + ": " + ec.message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace qv
