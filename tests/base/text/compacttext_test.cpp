#include "base/text/compacttext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qv {
namespace {

using namespace std::string_literals;

// Every length class (empty, inside the word, a short block, the long
// length form) and bytes of every kind read back as they were given, through
// copies, moves and assignments over texts of the other forms.
TEST(CompactText, KeepsEveryTextExactly) {
  const std::string cases[] = {
      "",
      "g",
      "Short",
      "seven!!",                               // the longest inside the word
      "eight!!!",                              // the shortest in a block
      "Cook it well",
      "\xD0\x91\xD0\xBE\xD1\x80\xD1\x89 \xE2\x82\xAC",  // UTF-8: Cyrillic and the euro sign
      "a\0b"s,                                 // NUL inside the word
      "\0"s,
      "before\0after, in a block"s,            // NUL in a block
      std::string(254, 'x'),                   // the last one-byte length
      std::string(255, 'y'),                   // the first four-byte length
      std::string(70000, 'z') + "\xFF\0"s,
  };
  const char* before[] = {"", "abc", "a text long enough for a block"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    TCompactText t(text);
    EXPECT_EQ(t.str(), text);
    EXPECT_EQ(t.size(), text.size());
    EXPECT_EQ(t.empty(), text.empty());
    EXPECT_TRUE(t == text);
    for (const char* old : before) {
      TCompactText a(old);
      a = text;
      EXPECT_EQ(a.str(), text);
      TCompactText b(old);
      b = t;
      EXPECT_EQ(b.str(), text);
      TCompactText c(old);
      TCompactText moved(t);
      c = std::move(moved);
      EXPECT_EQ(c.str(), text);
      EXPECT_TRUE(moved.empty());
    }
    TCompactText built(std::move(t));
    EXPECT_EQ(built.str(), text);
    EXPECT_TRUE(t.empty());
  }
}

// A text assigned from a view of itself (or of a part of itself) survives.
TEST(CompactText, AssignsFromItsOwnBytes) {
  for (const std::string& text : {"abcdef"s, "a longer text held in a block"s}) {
    TCompactText t(text);
    t = t.view();
    EXPECT_EQ(t.str(), text);
    t = t.view().substr(1);
    EXPECT_EQ(t.str(), text.substr(1));
    const TCompactText& self = t;
    t = self;
    EXPECT_EQ(t.str(), text.substr(1));
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.str(), "");
  }
}

}  // namespace
}  // namespace qv
