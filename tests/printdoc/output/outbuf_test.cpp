/*
 * Checks how text, escape codes and row attributes land in a row-and-column print buffer, and how
 * a printer opens, adds and drops such buffers. Text is written first, then read back as whole
 * rows, so escape bytes show up in the expected strings though they fill no column. The buffer
 * tests share a fixture that loads an escape table; the printer test runs without it.
 */
#include "printdoc/output/outbuf.h"

#include <gtest/gtest.h>

#include "printdoc/output/escape.h"

namespace qv::printdoc {
namespace {

const std::string kEscape = "\x1b";

// The escape table is shared state outside the buffers, so it is loaded before each test and
// cleared after it. Code 69 is the letter E, which makes ESC E a known pair below.
class OutBuffer : public ::testing::Test {
 protected:
  void SetUp() override { LoadEscapeTableFromText("BoldOn = #69 ;\n"); }
  void TearDown() override { ClearEscapeTable(); }
};

TEST_F(OutBuffer, TextOverwritesColumnsAndEscapesTakeNone) {
  TOutBuffer b(10, 1);
  b.TextOut(0, 0, "abcd");
  b.TextOut(1, 0, "xy");
  EXPECT_EQ(b.RowText(0), "axyd");

  TOutBuffer e(10, 1);
  e.TextOut(0, 0, "abcd");
  e.TextOut(1, 0, kEscape + "Ex");
  // The x replaces b in column 1 and the pair sits before it: six bytes, four columns.
  EXPECT_EQ(e.RowText(0), "a" + kEscape + "Excd");
  EXPECT_EQ(PrintableLength(e.RowText(0)), 4);
  // Later text at that column lands behind the pair.
  e.TextOut(1, 0, "z");
  EXPECT_EQ(e.RowText(0), "a" + kEscape + "Ezcd");
  // Column 2 holds c, behind a, ESC, E and z, hence byte 4.
  EXPECT_EQ(e.ColumnOffset(0, 2), 4);

  // A parametrised sequence is stored whole; text is clipped at the width.
  TOutBuffer p(4, 1);
  p.TextOut(0, 0, "ab" + kEscape + "P1" + kEscape + ";cdef");
  EXPECT_EQ(p.RowText(0), "ab" + kEscape + "P1" + kEscape + ";cd");
}

TEST_F(OutBuffer, PositionsOutsideTheClipAreIgnoredAndRowsGrow) {
  TOutBuffer b(5, 1);
  b.TextOut(-1, 0, "x");
  b.TextOut(5, 0, "x");
  b.TextOut(0, -1, "x");
  EXPECT_EQ(b.RowText(0), "");
  EXPECT_EQ(b.RowCount(), 1);
  b.TextOut(0, 3, "abc");
  EXPECT_EQ(b.RowCount(), 4);
  EXPECT_EQ(b.RowText(3), "abc");
  b.SetRowOffset(2);
  b.TextOut(0, 0, "off");
  // The offset is added to the row given, so row 0 lands in row 2.
  EXPECT_EQ(b.RowText(2), "off");

  b.SetGrowable(false);
  b.TextOut(0, 10, "x");
  EXPECT_EQ(b.RowCount(), 4);

  TOutBuffer f(6, 1);
  // Columns -2 to 1 are asked for; only 0 and 1 lie inside, while the second row is added.
  f.FillRect(-2, 0, 4, 2, '-');
  EXPECT_EQ(f.RowCount(), 2);
  EXPECT_EQ(f.RowText(0), "--");
  EXPECT_EQ(f.RowText(1), "--");
  f.FillRect(6, 0, 2, 1, '*');
  EXPECT_EQ(f.RowText(0), "--");
}

TEST_F(OutBuffer, RowAttributesClearTheirOffMarks) {
  TOutBuffer b(5, 1);
  b.SetRowAttr(0, raDoubleWidthOff | raColorOff);
  EXPECT_EQ(b.RowAttr(0), raDoubleWidthOff | raColorOff);
  // Setting an attribute clears its own off mark only; raColorOff stays.
  b.SetRowAttr(0, raDoubleWidth);
  EXPECT_EQ(b.RowAttr(0), raDoubleWidth | raColorOff);
  b.SetRowAttr(2, raColor);  // grows
  EXPECT_EQ(b.RowCount(), 3);
  EXPECT_EQ(b.RowAttr(2), raColor);
}

TEST_F(OutBuffer, CopyAndInsertRows) {
  TOutBuffer src(10, 3);
  src.TextOut(0, 0, "one");
  src.TextOut(0, 1, "t" + kEscape + "Ewo");
  src.TextOut(0, 2, "three");
  src.SetRowAttr(1, raDoubleHeight);

  TOutBuffer dst(10, 1);
  dst.CopyRows(src, 1, 1, 5);  // at most what the source has
  EXPECT_EQ(dst.RowCount(), 3);
  EXPECT_EQ(dst.RowText(1), "t" + kEscape + "Ewo");
  EXPECT_EQ(dst.RowAttr(1), raDoubleHeight);
  EXPECT_EQ(dst.RowText(2), "three");

  // Within one buffer, downwards: copied from the last row back.
  src.CopyRows(src, 0, 1, 2);
  // A copy from the first row on would overwrite row 1 before it was read, leaving "one" in both
  // rows.
  EXPECT_EQ(src.RowText(1), "one");
  EXPECT_EQ(src.RowText(2), "t" + kEscape + "Ewo");

  TOutBuffer ins(10, 2);
  ins.TextOut(0, 0, "first");
  ins.TextOut(0, 1, "last");
  ins.InsertRows(dst, 1, 1, 1);
  ASSERT_EQ(ins.RowCount(), 3);
  EXPECT_EQ(ins.RowText(0), "first");
  EXPECT_EQ(ins.RowText(1), "t" + kEscape + "Ewo");
  EXPECT_EQ(ins.RowAttr(1), raDoubleHeight);
  EXPECT_EQ(ins.RowText(2), "last");
  EXPECT_EQ(ins.ColumnOffset(1, 1), 3);  // the map rebuilt behind the pair
}

TEST(PDPrinter, MarginsOutputsAndAssign) {
  TPDPrinter p;
  EXPECT_EQ(p.GetPrntName(), "Star 600");
  EXPECT_EQ(p.FMode, "Line");
  EXPECT_EQ(p.GetLeftMargin(), 37);
  p.SetLeftMargin(5);
  p.SetTopMargin(-3);
  EXPECT_EQ(p.GetLeftMargin(), 37);
  EXPECT_EQ(p.GetTopMargin(), 0);
  p.SetRightMargin(50);

  EXPECT_EQ(p.CurrentBuffer(), nullptr);
  p.NewPage();  // not open: nothing
  EXPECT_EQ(p.OutBufList()->Count(), 0);
  // The width is set before BeginOutput, whose first buffer takes it.
  p.SetPageWidth(32);
  p.BeginOutput();
  ASSERT_NE(p.CurrentBuffer(), nullptr);
  EXPECT_EQ(p.CurrentBuffer()->Width(), 32);
  EXPECT_EQ(p.CurrentBuffer()->RowCount(), 1);
  EXPECT_EQ(p.CurrentBuffer()->Owner(), &p);
  p.NewPage();
  EXPECT_EQ(p.OutBufList()->Count(), 2);
  // An added page starts without rows, unlike the first buffer, which has one.
  EXPECT_EQ(p.CurrentBuffer()->RowCount(), 0);
  p.EndOutput();
  EXPECT_EQ(p.CurrentBuffer(), nullptr);
  EXPECT_EQ(p.OutBufList()->Count(), 2);  // left for the consumer
  p.BeginOutput();
  p.ClearOutput();
  EXPECT_EQ(p.OutBufList()->Count(), 0);

  TPDPrinter q;
  q.FAutoCut = true;
  q.Assign(&p);
  EXPECT_EQ(q.GetRightMargin(), 50);
  EXPECT_TRUE(q.FAutoCut);
}

}  // namespace
}  // namespace qv::printdoc
