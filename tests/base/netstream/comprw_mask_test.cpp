/*
 * Checks how a mask text selects the properties to stream. MaskFromText turns the text into a mask
 * object, Allows answers for one property name and class, and SubMask and ItemsMask derive the
 * masks for nested objects and collection items. A null mask means no restriction, whereas an
 * empty mask allows nothing, so the tests keep the two results strictly apart.
 */
#include "base/netstream/comprw_mask.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/errors/raise_pending.h"

namespace qv {
namespace {

// Gives 0 when f raises nothing, so a missing failure shows up as a mismatch with the expected
// code. Exceptions of other types pass through to the test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ECodedFailure& e) {
    return e.Code;
  }
  return 0;
}

TEST(TMask, TextForms) {
  EXPECT_EQ(MaskFromText("*"), nullptr);
  auto empty = MaskFromText("");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_FALSE(empty->Allows("NAME"));
  // Blanks around names are dropped, letters are upper-cased and the entries are sorted, which is
  // why CODE comes before NAME here.
  auto m = MaskFromText(" name , Code ");
  EXPECT_EQ(m->GetEntries(), (std::vector<std::string>{"CODE", "NAME"}));
}

struct AllowsCase {
  const char* mask;
  const char* name;
  const char* className;
  bool allowed;
};

TEST(TMask, Allows) {
  // A trailing star needs at least one more character: "Price*" takes PRICE2 but not PRICE. A
  // class prefix compares without regard to case, and an empty class name does not satisfy it.
  const AllowsCase cases[] = {
      {"Name,Code", "NAME", "", true},
      {"Name,Code", "CODE", "", true},
      {"Name,Code", "IDENT", "", false},
      {"{Ident,Name}", "IDENT", "", false},
      {"!Picture", "PICTURE", "", false},
      {"!Picture", "FONT", "", true},
      {"Price*", "PRICELIST", "", true},
      {"Price*", "PRICE2", "", true},
      {"Price*", "PRICE", "", false},
      {"Price*", "MAINPRICE", "", false},
      {"Font.Size", "FONT", "", true},
      {"Font.Size", "SIZE", "", false},
      {"Font.", "FONT", "", true},
      {"TFoo:Name", "NAME", "TFOO", true},
      {"TFoo:Name", "NAME", "TBAR", false},
      {"TFoo:Name", "NAME", "", false},
      {"TFoo:Pri*", "PRICE", "TFoo", true},
      {"Code,*", "ANYTHING", "", true},
      {"!", "ANYTHING", "", true},
      {"Items.(Name)", "ITEMS", "", true},
  };
  for (const AllowsCase& c : cases) {
    auto m = MaskFromText(c.mask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Allows(c.name, c.className), c.allowed) << c.mask << " / " << c.name << " / " << c.className;
  }
}

TEST(TMask, SubMasksAndItemMasks) {
  auto m = MaskFromText("Name,Code");
  auto items = m->ItemsMask();
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->IsEmpty());  // a collection writes no items

  // Names in braces apply to the items and not to the owner, so the table above refuses IDENT for
  // this same mask.
  m = MaskFromText("{Ident,Name}");
  items = m->ItemsMask();
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->Allows("IDENT"));
  EXPECT_TRUE(items->Allows("NAME"));
  EXPECT_FALSE(items->Allows("CODE"));

  m = MaskFromText("Items.Name");
  items = m->ItemsMask();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->GetEntries(), std::vector<std::string>{"NAME"});

  m = MaskFromText("!Picture");
  EXPECT_EQ(m->SubMask("FONT"), nullptr);  // nested contents complete
  EXPECT_EQ(m->ItemsMask(), nullptr);

  m = MaskFromText("Font.Size, Font.Color");
  auto font = m->SubMask("Font");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->GetEntries(), (std::vector<std::string>{"COLOR", "SIZE"}));

  // A property selected through a wildcard gets an empty inner mask.
  m = MaskFromText("F*");
  font = m->SubMask("FONT");
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(font->IsEmpty());

  // Unlike the wildcard, a name written out in full selects the whole nested object, hence null.
  m = MaskFromText("Font");
  EXPECT_EQ(m->SubMask("FONT"), nullptr);

  // Parentheses group several inner names, and a word directly before them becomes the class
  // filter.
  m = MaskFromText("Font.(Size,Name), Lines.TLine(Text,Qty)");
  font = m->SubMask("FONT");
  EXPECT_EQ(font->GetEntries(), (std::vector<std::string>{"NAME", "SIZE"}));
  auto lines = m->SubMask("LINES");
  EXPECT_EQ(lines->ClassFilter, std::vector<std::string>{"TLINE"});
  EXPECT_EQ(lines->GetEntries(), (std::vector<std::string>{"QTY", "TEXT"}));
  EXPECT_TRUE(lines->ClassFilterHolds("tline"));

  // "Font.*" is the whole font; with a class filter the answer keeps it.
  m = MaskFromText("Font.*");
  EXPECT_EQ(m->SubMask("FONT"), nullptr);
  m = MaskFromText("Lines.TLine(*)");
  lines = m->SubMask("LINES");
  ASSERT_NE(lines, nullptr);
  EXPECT_TRUE(lines->AllowAll);
  EXPECT_TRUE(lines->Allows("ANY"));

  // Nested dots go one level at a time.
  m = MaskFromText("A.B.C");
  auto a = m->SubMask("A");
  EXPECT_TRUE(a->Allows("B"));
  auto b = a->SubMask("B");
  EXPECT_EQ(b->GetEntries(), std::vector<std::string>{"C"});
}

TEST(TMask, IllegalSelectStrings) {
  // "Font." parses and even allows FONT in the table above, so the failure comes from asking for
  // the inner mask.
  EXPECT_EQ(CodeOf([] { MaskFromText("Font.")->SubMask("FONT"); }), 336);
  EXPECT_EQ(CodeOf([] { MaskFromText("Font.(Size")->SubMask("FONT"); }), 336);
  EXPECT_EQ(CodeOf([] { MaskFromText("Font.TFont(Size")->SubMask("FONT"); }), 336);
  EXPECT_EQ(CodeOf([] { MaskFromText("{Ident")->ItemsMask(); }), 336);
  try {
    MaskFromText("Font.")->SubMask("FONT");
  } catch (const ECodedFailure& e) {
    // The message quotes the entry in its upper-cased form.
    EXPECT_NE(std::string(e.what()).find("Illegal select string FONT."), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
