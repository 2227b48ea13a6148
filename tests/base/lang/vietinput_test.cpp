/*
 * Feeds keys to the text processors and compares the resulting text, position and history. Text is
 * held in code page 1258, where an accented letter can take two bytes, while positions count
 * letters from 1. A key composes with what was typed before it only if it arrives right after the
 * previous key, so InsertChar depends on the processor's history as well as on the text. The last
 * test covers how the keyboard layout decides whether a Vietnamese processor exists.
 */
#include "base/lang/vietinput.h"

#include <gtest/gtest.h>

#include "base/lang/langconv.h"

namespace qv {
namespace {

// Types Keys one after another at successive positions into Text.
std::u16string Type(tVietnamTextProcessor& p, std::string_view keys, std::string text = {}, int pos = 1) {
  // InsertChar may move pos back when a key merges into an earlier letter, so the next position is
  // taken from what it leaves. For "aa" the second key goes in at 2, pos returns as 1, and the
  // next key would go to 2 again.
  for (char k : keys) {
    p.InsertChar(k, text, pos);
    ++pos;
  }
  return CP1258ToWide(text);
}

struct Worked {
  const char* keys;
  const char16_t* text;
};

TEST(VietnamTextProcessor, WorkedResults) {
  // A tone key can reach back over consonants, as in "banhf", and a later tone replaces the
  // earlier one, as in "asf". Keys with nothing to act on stay as typed ("az", "abs"), and so do
  // doubled letters of differing case ("aA", "dD").
  const Worked cases[] = {
      {"aa", u"â"},        {"aaa", u"âa"},     {"dd", u"đ"},         {"w", u"ư"},
      {"ww", u"w"},        {"uw", u"ư"},       {"ow", u"ơ"},         {"as", u"á"},
      {"az", u"az"},       {"muas", u"múa"},   {"hoaf", u"hoà"},     {"tuyf", u"tuỳ"},
      {"quas", u"quá"},    {"gias", u"giá"},   {"toans", u"toán"},   {"banhf", u"bành"},
      {"bangs", u"báng"},  {"tieengs", u"tiếng"}, {"abs", u"abs"},   {"aA", u"aA"},
      {"asf", u"à"},       {"banhfs", u"bánh"},
      // further tones, upper case, and tone removal
      {"Esf", u"È"},       {"eefs", u"ế"},     {"AAf", u"Ầ"},        {"bs", u"bs"},
      {"ass", u"ás"},      {"asz", u"a"},      {"aS", u"á"},         {"OWJ", u"Ợ"},
      {"Aw", u"Ă"},        {"DD", u"Đ"},       {"dD", u"dD"},        {"Uw", u"Ư"},
  };
  for (const auto& c : cases) {
    // A new processor for each case, since history from the previous word would take part in
    // composing the next.
    tVietnamTextProcessor p;
    EXPECT_EQ(Type(p, c.keys), std::u16string(c.text)) << c.keys;
  }
}

TEST(VietnamTextProcessor, PositionsAndHistory) {
  tVietnamTextProcessor p;
  std::string text;
  int pos = 1;
  p.InsertChar('a', text, pos);  // first key at 1 is composed
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(p.LastPos, 1);
  EXPECT_EQ(p.Last1, u'a');
  pos = 2;
  p.InsertChar('a', text, pos);
  EXPECT_EQ(CP1258ToWide(text), u"â");
  EXPECT_EQ(pos, 1);

  // Elsewhere than right after the previous key: inserted as typed.
  pos = 1;
  p.InsertChar('t', text, pos);
  EXPECT_EQ(CP1258ToWide(text), u"tâ");
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(p.Last1, u't');
  // A zero here shows that the earlier letters were forgotten, which is why the "s" below finds no
  // vowel and stays a plain letter.
  EXPECT_EQ(p.Last2, 0);
  // The next key at that position plus one composes with only 't' behind
  // it; the text after the insertion point is carried through.
  pos = 2;
  p.InsertChar('s', text, pos);
  EXPECT_EQ(CP1258ToWide(text), u"tsâ");
  EXPECT_EQ(pos, 2);
}

TEST(VietnamTextProcessor, ComposesInFrontOfExistingText) {
  tVietnamTextProcessor p;
  std::string text = WideToCP1258(u"nh");
  int pos = 0;
  p.ResetHistory(text, pos);
  // The tone key arrives at position 3, between "ba" and "nh", and must mark the "a" without
  // disturbing the letters after it.
  EXPECT_EQ(Type(p, "baf", text, 1), u"bành");
  tVietnamTextProcessor q;
  EXPECT_EQ(Type(q, "banh"), u"banh");
}

TEST(VietnamTextProcessor, LettersBytesAndDeletion) {
  tVietnamTextProcessor p;
  const std::string text = WideToCP1258(u"tiếng");
  EXPECT_EQ(p.LetterCount(text), 5);
  EXPECT_EQ(p.BytePos(text, 1), 1);
  EXPECT_EQ(p.BytePos(text, 0), 1);
  EXPECT_EQ(p.BytePos(text, 4), 4);  // t i ế: 1 + 1 + 2 bytes
  std::string t = text;
  int pos = 3;
  // The letter at 3 takes two bytes and both must go. A tone byte left behind would attach itself
  // to the "i" before it.
  p.DeleteChar(t, pos);
  EXPECT_EQ(CP1258ToWide(t), u"ting");
  EXPECT_EQ(pos, 3);
}

TEST(TextProcessor, PlainInsertsAsTyped) {
  tTextProcessor p;
  std::string text = "ac";
  int pos = 2;
  p.InsertChar('b', text, pos);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(pos, 2);
  // A position past the end is cut back, so the key is appended.
  pos = 10;
  p.InsertChar('d', text, pos);
  EXPECT_EQ(text, "abcd");
  p.DeleteChar(text, pos = 1);
  EXPECT_EQ(text, "bcd");
  // For three letters the largest byte position is 4, just behind the last byte.
  EXPECT_EQ(p.BytePos(text, 10), 4);
  EXPECT_EQ(p.LetterCount(text), 3);
}

TEST(KeyboardState, VietnameseProcessorOnlyForAVietnameseLayout) {
  VietInputInit();
  ASSERT_NE(KeyboardState(), nullptr);
  EXPECT_EQ(KeyboardState()->LayoutLang, 25);
  EXPECT_EQ(VietnamTextProcessor(), nullptr);
  KeyboardState()->SetLayoutLang(0x42A);
  EXPECT_NE(VietnamTextProcessor(), nullptr);
  // 0x42A and 0x22A differ only above the low nine bits. Both leave 0x2A there, so both count as
  // Vietnamese.
  KeyboardState()->SetLayoutLang(0x22A);  // nine bits decide
  EXPECT_NE(VietnamTextProcessor(), nullptr);
  KeyboardState()->CompositionOff = true;
  // Setting the flag alone changes nothing yet. The processor is dropped when this call evaluates
  // it.
  KeyboardState()->UpdateTextProcessor();
  EXPECT_EQ(VietnamTextProcessor(), nullptr);
  VietInputDone();
  EXPECT_EQ(KeyboardState(), nullptr);
}

}  // namespace
}  // namespace qv
