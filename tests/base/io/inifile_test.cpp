/*
 * Checks how INI text is read by section and key, and how a list of changes is worked into such
 * text. The reading tests mostly build the object from text in memory and, where a stored value is
 * expected, pass a different default, so that a fallback cannot pass for a hit. The update test
 * compares the complete resulting text, so comments, blank lines and line endings count as well.
 */
#include "base/io/inifile.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(IniFile, SectionsAndKeysIgnoreCaseFirstOccurrenceWins) {
  // The input starts with a byte order mark, mixes CRLF and LF endings, has blanks around a key
  // and its value, and opens the same section twice.
  TIniFile ini = TIniFile::FromText(
      "\xEF\xBB\xBF; comment\n"
      "[Config]\r\n"
      "  Station = ST07  \r\n"
      "Server=\"MAIN SERVER\"\n"
      "station=ignored\n"
      "# another comment\n"
      "[KESTRIX]\n"
      "TESTMESSAGES=1\n"
      "[config]\n"
      "ShortTimeout=5\n"
      "Empty=\n"
      "Login=pa;ss ; not a comment\n");
  // The later "station=ignored" does not replace the first value, and neither the blanks nor the
  // carriage return belong to it.
  EXPECT_EQ(ini.ReadString("CONFIG", "STATION", "x"), "ST07");
  EXPECT_EQ(ini.ReadString("config", "server", "x"), "MAIN SERVER");
  EXPECT_EQ(ini.ReadInteger("Kestrix", "TestMessages", 0), 1);
  // A repeated section header continues the first one.
  EXPECT_EQ(ini.ReadInteger("Config", "ShortTimeout", 60000), 5);
  // A key with nothing after the equals sign counts as present, so a string read gives "" and not
  // the default.
  EXPECT_EQ(ini.ReadString("Config", "Empty", "def"), "");
  // Only whole lines are comments: a value runs to the end of its line.
  EXPECT_EQ(ini.ReadString("Config", "Login", "def"), "pa;ss ; not a comment");
  EXPECT_EQ(ini.ReadString("Config", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nowhere", "Station", "def"), "def");
  EXPECT_TRUE(ini.SectionExists("kestrix"));
  // A section is listed once, in the spelling and at the place of its first header; the later
  // [config] adds nothing.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Config", "KESTRIX"}));
}

TEST(IniFile, NumbersAndFlags) {
  TIniFile ini = TIniFile::FromText(
      "[S]\nDec=-42\nHex=$1F\nHex2=0x10\nBad=12abc\nEmpty=\nT=true\nF=No\nOne=1\nZero=0\nWord=maybe\n");
  struct {
    const char* key;
    long long want;
  } ints[] = {{"Dec", -42}, {"Hex", 31}, {"Hex2", 16}, {"Bad", 7}, {"Empty", 7}, {"Missing", 7}};
  // The default 7 stands for "not a number": "12abc" is refused as a whole instead of being read
  // as 12, and empty text is refused too. $1F is 1 * 16 + 15 = 31.
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("S", c.key, 7), c.want) << c.key;
  EXPECT_TRUE(ini.ReadBool("S", "T", false));
  EXPECT_FALSE(ini.ReadBool("S", "F", true));
  EXPECT_TRUE(ini.ReadBool("S", "One", false));
  EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("S", "Word", true));  // not a flag: the default
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
}

TEST(IniFile, MissingFileReadsAsEmpty) {
  // A file that cannot be found raises no error; Loaded is how a caller tells it from an empty
  // one.
  TIniFile ini("/nonexistent/morlex.ini");
  EXPECT_FALSE(ini.Loaded());
  EXPECT_EQ(ini.ReadString("Config", "Station", "ST01"), "ST01");
}

TEST(IniFile, AnUpdateChangesItsKeysAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<TIniChange> changes;
    std::string expected;
  } cases[] = {
      {"the first line of a key, in any letter case",
       "; c\r\n[config]\r\nSERVER = OLD\r\nServer=second\r\n[Other]\r\nServer=x\r\n",
       {{"Config", "Server", "NEW"}},
       "; c\r\n[config]\r\nServer=NEW\r\nServer=second\r\n[Other]\r\nServer=x\r\n"},
      {"a missing key after the section's last key, blank lines after it kept",
       "[Config]\nStation=ST01\n\n; next\n[KESTRIX]\nA=1\n",
       {{"Config", "Server", "MAIN"}},
       "[Config]\nStation=ST01\nServer=MAIN\n\n; next\n[KESTRIX]\nA=1\n"},
      {"a repeated section continues the first one",
       "[Config]\nA=1\n[X]\n[Config]\nServer=OLD\n",
       {{"Config", "Server", "NEW"}},
       "[Config]\nA=1\n[X]\n[Config]\nServer=NEW\n"},
      {"a missing section at the end, a last line without its ending",
       "[Config]\nA=1",
       {{"Reserve", "Flag", "1"}, {"Reserve", "Main", "M"}},
       "[Config]\nA=1\n[Reserve]\nFlag=1\nMain=M\n"},
      {"an empty section gets its key under its header", "[Reserve]\n[Config]\n", {{"Reserve", "Flag", "0"}},
       "[Reserve]\nFlag=0\n[Config]\n"},
      {"an empty file", "", {{"Config", "Server", "S"}}, "[Config]\nServer=S\n"},
  };
  // In the first case one line of [config] changes: it takes the key's spelling from the change
  // and keeps its CRLF, while the second Server line and the one in [Other] stay.
  for (const Case& c : cases) EXPECT_EQ(UpdateIniText(c.text, c.changes), c.expected) << c.name;
}

}  // namespace
}  // namespace qv
