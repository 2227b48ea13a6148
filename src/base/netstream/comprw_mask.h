#pragma once
// Property masks: which published properties the net writer and the XML
// writer write, down through nested objects, collections and their items.
//
// Mask text (case-insensitive, blanks dropped):
//   [!] entry {, entry}       "!" negates the whole mask
//   NAME | ABC* | * | CLASS:NAME | NAME.SUB | NAME.(E1,E2) | NAME.CLS(E1,E2)
//   {E1,E2}  entries for every item of a collection; ITEMS.SUB likewise.
// A comma inside round brackets or braces does not separate entries.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TMask;
using TMaskPtr = std::unique_ptr<TMask>;

class TMask {
 public:
  TMask() = default;

  // Trims the text; an empty entry is dropped, a duplicate ignored. Entries
  // are kept upper-cased and sorted.
  void Add(std::string_view entry);
  // Adds the entries of a mask text (see above) to this mask.
  void Parse(std::string_view text);

  // Is the property `name` selected (optionally for objects of className)?
  bool Allows(std::string_view name, std::string_view className = {}) const;
  bool Matches(std::string_view name) const;
  // The mask for the contents of property `name`; nullptr = no restriction.
  // Raises coded error 336 for a malformed entry.
  TMaskPtr SubMask(std::string_view name) const;
  // The mask for the items of a collection; nullptr = no restriction.
  TMaskPtr ItemsMask() const;

  // A mask that selects nothing (no entries and not AllowAll).
  bool IsEmpty() const { return Entries.empty() && !AllowAll; }
  int Count() const { return int(Entries.size()); }
  const std::vector<std::string>& GetEntries() const { return Entries; }
  bool ClassFilterHolds(std::string_view className) const;

  std::vector<std::string> ClassFilter;  // upper-cased class names
  bool Negated = false;
  bool AllowAll = false;

 private:
  std::vector<std::string> Entries;
};

// "" -> an empty mask (nothing selected); "*" -> nullptr (everything, at every
// depth); anything else a parsed mask.
TMaskPtr MaskFromText(std::string_view text);

// Null-safe forms: a nil mask allows everything and restricts nothing.
inline TMaskPtr SubMaskOf(const TMask* m, std::string_view name) {
  return m ? m->SubMask(name) : nullptr;
}
inline TMaskPtr ItemsMaskOf(const TMask* m) { return m ? m->ItemsMask() : nullptr; }
inline bool MaskIsEmpty(const TMask* m) { return m && m->IsEmpty(); }

std::string UpperAscii(std::string_view s);

}  // namespace qv
