#pragma once
// Configuration file reader: sections and keys are found without regard to
// case, the first occurrence of a section or key wins, values are trimmed and
// one pair of enclosing double quotes is removed. Lines starting with ';' or
// '#' are comments.
#include <string>
#include <vector>

namespace qv {

class TIniFile {
 public:
  // Reads the file at once; a missing or unreadable file gives an empty
  // configuration (every read answers its default).
  explicit TIniFile(std::string fileName);
  // Parses the given text instead of reading a file (FileName stays as given).
  static TIniFile FromText(const std::string& text, std::string fileName = "");

  const std::string& FileName() const { return FFileName; }
  bool Loaded() const { return FLoaded; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // Decimal or hexadecimal ("$1F", "0x1F"); anything else gives the default.
  long long ReadInteger(const std::string& section, const std::string& key, long long def) const;
  // A number (not 0 is true), or the words true/false, yes/no, on/off.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names

 private:
  struct TEntry {
    std::string Key, Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };
  TIniFile() = default;
  void Parse(const std::string& text);
  const TSection* FindSection(const std::string& section) const;
  const TEntry* FindEntry(const std::string& section, const std::string& key) const;

  std::string FFileName;
  bool FLoaded = false;
  std::vector<TSection> FSections;
};

// One value to set in a configuration file.
struct TIniChange {
  std::string Section, Key, Value;
};
// The text with each change made: the first line of the key in its section
// (found as the reader finds it) gets the new value; a key that is missing is
// added after the section's last key line, a missing section at the end.
// Every other line, comment and line ending stays as it was.
std::string UpdateIniText(const std::string& text, const std::vector<TIniChange>& changes);
// Makes the changes in the file: the new text is written beside it under
// ".tmp" with the old file's mode and renamed over it, so that a failure
// leaves the old file whole. False with the reason on failure.
bool UpdateIniFile(const std::string& fileName, const std::vector<TIniChange>& changes, std::string& error);

}  // namespace qv
