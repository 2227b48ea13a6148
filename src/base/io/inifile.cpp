#include "base/io/inifile.h"

#include "base/object/textutils.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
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

void TIniFile::Parse(const std::string& text) {
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  TSection* current = nullptr;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = TrimSpace(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = TrimSpace(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = const_cast<TSection*>(FindSection(name));
      if (!current) {
        FSections.push_back({name, {}});
        current = &FSections.back();
      }
      continue;
    }
    if (!current) continue;  // keys before any section belong to none
    size_t eq = line.find('=');
    std::string key = TrimSpace(line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : TrimSpace(line.substr(eq + 1));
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

}  // namespace qv
