/*
 * Turns mask text into sorted, upper-cased entries and answers from them whether a property is
 * selected and which mask governs what lies inside it. Parse splits the text at its outer commas
 * and hands each piece to Add, whose ordering the binary searches in Matches depend on. SubMask
 * and ItemsMask peel one nesting level off the entries and feed the bracketed remainder back
 * through Parse, so deeper levels stay plain text until a caller descends to them.
 */
#include "base/netstream/comprw_mask.h"

#include <algorithm>

#include "base/netstream/comprw_errors.h"
#include "base/object/sysutils.h"

namespace qv {

std::string UpperAscii(std::string_view s) { return UpperCase(s); }

namespace {


bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Splits an upper-cased mask text into tokens the way the platform's token
// parser does (identifiers, numbers, quoted strings, single symbols) and
// joins each comma-separated entry's tokens without blanks. Blanks inside a
// quoted string stay; the quotes go.
struct TTokenized {
  bool Negated = false;
  std::vector<std::string> Entries;
};

TTokenized Tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because std::isalnum is undefined for negative values and bytes from 0x80 up must
    // pass the identifier test below.
    unsigned char c = text[i];
    if (c <= ' ') { ++i; continue; }
    if (c == '\'') {
      std::string s;
      ++i;
      while (i < text.size()) {
        if (text[i] == '\'') {
          // A doubled quote stands for one quote character, so 'A''B' yields A'B; a string left
          // open runs to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == '\'') { s += '\''; i += 2; continue; }
          ++i;
          break;
        }
        s += text[i++];
      }
      tokens.push_back("\x01" + s);  // marks a string token: never a symbol
      continue;
    }
    if (std::isalnum(c) || c == '_' || c >= 0x80) {
      size_t j = i;
      while (j < text.size()) {
        unsigned char d = text[j];
        if (!(std::isalnum(d) || d == '_' || d >= 0x80)) break;
        ++j;
      }
      tokens.emplace_back(text.substr(i, j - i));
      i = j;
      continue;
    }
    tokens.emplace_back(1, char(c));
    ++i;
  }
  TTokenized r;
  size_t k = 0;
  // Only a leading unquoted "!" negates. For example, "!A.(B, C), D" gives Negated with the
  // entries "A.(B,C)" and "D".
  if (!tokens.empty() && tokens[0] == "!") { r.Negated = true; k = 1; }
  std::string entry;
  int depth = 0;
  for (; k < tokens.size(); ++k) {
    const std::string& t = tokens[k];
    if (!t.empty() && t[0] == '\x01') { entry += t.substr(1); continue; }
    if (t == "(" || t == "{") ++depth;
    // An unmatched closing bracket leaves the depth at zero, so later commas still separate
    // entries.
    if ((t == ")" || t == "}") && depth > 0) --depth;
    if (t == "," && depth == 0) {
      r.Entries.push_back(entry);
      entry.clear();
      continue;
    }
    entry += t;
  }
  // The last entry has no comma behind it; it may be empty, which Add drops.
  r.Entries.push_back(entry);
  return r;
}

[[noreturn]] void IllegalSelect(const std::string& entry) {
  RaiseNetCoded(336, "Illegal select string " + entry);
}

}  // namespace

void TMask::Add(std::string_view entry) {
  std::string e = UpperAscii(Trim(entry));
  if (e.empty()) return;
  auto it = std::lower_bound(Entries.begin(), Entries.end(), e);
  if (it != Entries.end() && *it == e) return;
  Entries.insert(it, std::move(e));
}

void TMask::Parse(std::string_view text) {
  TTokenized t = Tokenize(UpperAscii(text));
  // Toggles rather than sets: a sub-mask starts with its parent's negation, and a "!" inside its
  // brackets reverses that.
  if (t.Negated) Negated = !Negated;
  for (const std::string& e : t.Entries) Add(e);
}

bool TMask::Matches(std::string_view nameIn) const {
  if (AllowAll) return true;
  if (nameIn.empty()) return false;
  std::string name = UpperAscii(nameIn);
  auto it = std::lower_bound(Entries.begin(), Entries.end(), name);
  size_t i = size_t(it - Entries.begin());
  if (it != Entries.end() && *it == name) return true;
  if (std::binary_search(Entries.begin(), Entries.end(), std::string("*"))) return true;
  // Wildcard entries sort below the names they cover.
  for (size_t j = i; j-- > 0;) {
    const std::string& e = Entries[j];
    if (e.empty() || e[0] != name[0]) break;
    size_t L = e.size();
    // The star must cover at least one character: "ABC*" has L = 4 and accepts ABCD by its first
    // three characters, but not ABC.
    if (e.back() == '*' && name.size() >= L && name.compare(0, L - 1, e, 0, L - 1) == 0) return true;
  }
  // A nested selection (NAME.SUB) selects the property itself.
  for (size_t j = i; j < Entries.size(); ++j) {
    const std::string& e = Entries[j];
    if (!StartsWith(e, name)) break;
    if (e.size() > name.size() && e[name.size()] == '.') return true;
  }
  return false;
}

bool TMask::Allows(std::string_view name, std::string_view className) const {
  bool r;
  if (IsEmpty()) {
    r = false;
  } else {
    r = Matches(name);
    if (!r && !className.empty()) {
      std::string q(className);
      q += ':';
      q += name;
      r = Matches(q);
    }
  }
  // Negation comes after both the plain and the CLASS:NAME lookup, so a negated mask without
  // entries allows everything.
  return Negated ? !r : r;
}

bool TMask::ClassFilterHolds(std::string_view className) const {
  std::string c = UpperAscii(className);
  return std::find(ClassFilter.begin(), ClassFilter.end(), c) != ClassFilter.end();
}

TMaskPtr TMask::SubMask(std::string_view nameIn) const {
  std::string name = UpperAscii(nameIn);
  auto r = std::make_unique<TMask>();
  r->Negated = Negated;
  for (const std::string& e : Entries) {
    if (!StartsWith(e, name)) continue;
    // The property is named as a whole, so its contents are unrestricted whatever narrower entries
    // exist.
    if (e.size() == name.size()) return nullptr;
    if (e[name.size()] != '.') continue;
    std::string t = e.substr(name.size() + 1);
    if (t.empty()) IllegalSelect(e);
    if (t[0] == '(') {
      if (t.size() < 2 || t.back() != ')') IllegalSelect(e);
      r->Parse(std::string_view(t).substr(1, t.size() - 2));
      continue;
    }
    size_t p = t.find('(');
    size_t dot = t.find_first_of(".,");
    // A separator before the bracket means the bracket belongs to a deeper level: "A.B(C)" is
    // stored unparsed for the next SubMask call.
    if (p == std::string::npos || (dot != std::string::npos && dot < p)) {
      r->Add(t);
      continue;
    }
    if (t.back() != ')') IllegalSelect(e);
    r->ClassFilter.push_back(UpperAscii(t.substr(0, p)));
    // For "TFOO(A,B)", p is 4 and the length 9, so the three characters "A,B" are parsed. Entries
    // of several classes merge into one mask.
    r->Parse(std::string_view(t).substr(p + 1, t.size() - p - 2));
  }
  bool justStar = r->Entries.size() == 1 && r->Entries[0] == "*";
  if (justStar || (r->Negated && r->Entries.empty())) {
    // A null result could not carry the class filter, so the mask is kept with AllowAll; Negated
    // must then be cleared, or Allows would invert it to nothing.
    if (r->ClassFilter.empty()) return nullptr;
    r->AllowAll = true;
    r->Negated = false;
  }
  return r;
}

TMaskPtr TMask::ItemsMask() const {
  for (const std::string& e : Entries) {
    if (e.empty() || e[0] != '{') continue;
    if (e.size() < 2 || e.back() != '}') IllegalSelect(e);
    auto r = std::make_unique<TMask>();
    r->Negated = Negated;
    r->Parse(std::string_view(e).substr(1, e.size() - 2));
    return r;
  }
  // Reached only without a braced entry, which otherwise takes precedence over ITEMS entries.
  return SubMask("ITEMS");
}

TMaskPtr MaskFromText(std::string_view text) {
  // Compared before blanks are dropped: " *" becomes a mask holding the entry "*", which selects
  // every name at this level, while its SubMask selects nothing.
  if (text == "*") return nullptr;
  auto m = std::make_unique<TMask>();
  if (!text.empty()) m->Parse(text);
  return m;
}

}  // namespace qv
