/*
 * Checks how an escape table turns tags in printed text into ESC byte sequences, and how text is
 * measured, cut and fitted around those sequences. Loading a table sets shared state that the tag
 * lookups, the named codes and the text operations all read, so a load comes before them in each
 * test. The charset conversion at the end needs no table.
 */
#include "printdoc/output/escape.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "printdoc/output/charset.h"

namespace qv::printdoc {
namespace {

// Kept apart from the letters that follow, since a hex escape takes in each hex digit after it:
// the E in "\x1bE" would become part of the number.
const std::string kEsc = "\x1b";

class EscapeTable : public ::testing::Test {
 protected:
  // The table outlives the test that loaded it, so it is cleared before the next one runs.
  void TearDown() override { ClearEscapeTable(); }
};

TEST_F(EscapeTable, TagsBecomeCodesByTheFirstMatchingLine) {
  // Names match without regard to case, so "w1" also gives 65, 'A'. A code needs its # and must
  // fit a byte: 300 is passed over for 72, 'H'. In the "Before" line the semicolon cuts off the
  // code.
  LoadEscapeTableFromText(
      "[codes]\n"
      "W1 = #65 ; x\n"
      "w1 = #66 ; a second line of the same name is never read\n"
      "Bold = #69 // a line ended by two slashes\n"
      "NoHash = 70 ;\n"
      "Before ; = #71\n"
      "Big = #300 ;\n"
      "Big = #72 ; the first usable line serves\n"
      "Feed = #90 ;\n");
  EXPECT_EQ(TagToEscape("W1"), kEsc + "A");
  EXPECT_EQ(TagToEscape("w1"), kEsc + "A");
  EXPECT_EQ(TagToEscape("Bold"), kEsc + "E");
  EXPECT_EQ(TagToEscape("NoHash"), "<NoHash>");
  EXPECT_EQ(TagToEscape("Before"), "<Before>");
  EXPECT_EQ(TagToEscape("Big"), kEsc + "H");
  EXPECT_EQ(TagToEscape("Foo"), "<Foo>");
  // A code from "P" closes with ESC ";", also without a parameter.
  EXPECT_EQ(TagToEscape("Feed"), kEsc + "Z" + kEsc + ";");
  EXPECT_EQ(TagToEscape("Feed 3"), kEsc + "Z3" + kEsc + ";");
  // A parameter to a plain code leaves the tag literal.
  EXPECT_EQ(TagToEscape("W1 2"), "<W1 2>");
  EXPECT_EQ(GetEscapeChar("Bold"), 'E');
  // An unknown name gives a space here, while TagToEscape returns the tag itself.
  EXPECT_EQ(GetEscapeChar("Missing"), ' ');
  EXPECT_EQ(EscapeScheme().EscChar, 27);
  EXPECT_EQ(EscapeScheme().ParamChar, 'P');
  EXPECT_EQ(EscapeScheme().CloseChar, ';');
}

TEST_F(EscapeTable, DrawerNumBelowAndAboveP) {
  LoadEscapeTableFromText("DrawerNum = #80 ;\n");
  EXPECT_EQ(TagToEscape("DrawerNum 1"), kEsc + "P1" + kEsc + ";");
  // A load replaces the table; otherwise the earlier line would match first and still give 80.
  // Code 79 is 'O', just below 'P', so it takes no parameter.
  LoadEscapeTableFromText("DrawerNum = #79 ;\n");
  EXPECT_EQ(TagToEscape("DrawerNum 1"), "<DrawerNum 1>");
  EXPECT_EQ(TagToEscape("DrawerNum"), kEsc + "O");
}

TEST_F(EscapeTable, WithoutAFileEveryTagStaysLiteralAndNoByteIsAnEscape) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("esc_none_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(LoadEscapeTable(dir.string()), "");
  EXPECT_EQ(TagToEscape("W1"), "<W1>");
  EXPECT_EQ(EscapeScheme().EscChar, 0);
  EXPECT_EQ(NamedEscapes().W1, 0);
  // The explicit length keeps the zero byte in the string. It counts as printable although EscChar
  // is 0 too.
  std::string zero("a\0b", 3);
  EXPECT_EQ(PrintableLength(zero), 3);
  // The fallback name is read when "escape.dat" is missing; the sixteen
  // named codes, a space for each name the file lacks.
  std::ofstream(dir / "escape.txt") << "Cut = #71 ;\nAltLang = #75 ;\n";
  // The temporary stream closes at the end of its statement, so the file is complete before this
  // load.
  EXPECT_EQ(LoadEscapeTable(dir.string()), (dir / "escape.txt").string());
  EXPECT_EQ(NamedEscapes().Cut, 'G');
  EXPECT_EQ(NamedEscapes().AltLang, 'K');
  EXPECT_EQ(NamedEscapes().W1, ' ');
  std::filesystem::remove_all(dir);
}

// The sixteen named codes and the two of underline, which layouts write as
// tags and the receipt printer driver turns into its print mode.
TEST_F(EscapeTable, TheExampleTableHoldsTheSixteenNames) {
  std::filesystem::path dir = std::filesystem::path(qv_source_dir) / "examples";
  ASSERT_EQ(LoadEscapeTable(dir.string()), (dir / "escape.dat").string());
  EXPECT_EQ(EscapeTableSize(), 18);
  EXPECT_EQ(TagToEscape("UnderlineOn"), "\x1b?");
  EXPECT_EQ(TagToEscape("UnderlineOff"), "\x1b@");
  const TNamedEscapes& n = NamedEscapes();
  for (uint8_t c : {n.W1, n.W2, n.H1, n.H2, n.Color1, n.Color2, n.Cut, n.Drawer, n.Beep, n.DrawerNum, n.MainLang,
                    n.AltLang, n.EndRoll, n.EndSlip, n.BoldOn, n.BoldOff}) {
    EXPECT_NE(c, ' ');
    EXPECT_NE(c, 55);
    EXPECT_NE(c, 81);
  }
  // Below 'P' a drawer number would leave the tag literal.
  EXPECT_GE(n.DrawerNum, 'P');
}

TEST_F(EscapeTable, TextOperationsSkipEscapeSequences) {
  // Any table will do: loading one sets the ESC byte that the text operations look for.
  LoadEscapeTableFromText("x = #1 ;\n");
  EXPECT_EQ(PrintableLength(kEsc + "P12" + kEsc + ";AB"), 2);
  EXPECT_EQ(PrintableLength(kEsc + "EAB"), 2);

  // CutLine returns the head and leaves the rest in its argument. A comma stays with the head, a
  // bracket or blank goes to the rest, and escapes take no width.
  struct Case {
    std::string text;
    int width;
    std::string head, rest;
  } cases[] = {
      {"abcde fghij", 8, "abcde", " fghij"},
      {" fghij", 8, "fghij", ""},  // the next wrapped cut drops the blank
      {"abc(defgh", 5, "abc", "(defgh"},
      {"1,2,3,4", 4, "1,2,", "3,4"},
      {"abcdefghij", 4, "abcd", "efghij"},  // a long word is cut hard
      {"   ", 2, " ", ""},                   // a text of blanks keeps one
      {kEsc + "Eab cd", 3, kEsc + "Eab", " cd"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(CutLine(t, c.width, true), c.head) << c.text;
    EXPECT_EQ(t, c.rest) << c.text;
  }
  std::string hard = "abcde fghij";
  EXPECT_EQ(CutLine(hard, 8, false), "abcde fg");

  // Both escapes survive though they lie past the width, so mode changes are not lost; the blanks
  // before them are trimmed.
  EXPECT_EQ(FitLine("ab   " + kEsc + "Ecd" + kEsc + "F", 4, true), "ab" + kEsc + "E" + kEsc + "F");
  EXPECT_EQ(ExtractEscapes("a" + kEsc + "P12" + kEsc + ";b" + kEsc + "E", 100), kEsc + "P12" + kEsc + ";" + kEsc + "E");
  // The limit is not in printable characters: just two precede ESC F, yet it is left out at 3.
  EXPECT_EQ(ExtractEscapes("a" + kEsc + "Eb" + kEsc + "F", 3), kEsc + "E");
}

TEST(MemoCharset, VietnameseRecomposesAndDecomposes) {
  // A letter and the mark byte after it join into one: A with EC gives C1, e with CC gives E8.
  std::string decomposed = "A\xEC" "e\xCC" "x";
  EXPECT_EQ(ConvertTextToCharset(CharsetVietnamese, decomposed), "\xC1\xE8x");
  EXPECT_EQ(ConvertTextFromCharset(CharsetVietnamese, "\xC1\xE8x"), decomposed);
  EXPECT_EQ(ConvertTextToCharset(204, decomposed), decomposed);
}

}  // namespace
}  // namespace qv::printdoc
