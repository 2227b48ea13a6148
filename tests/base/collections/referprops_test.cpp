// The property getters shared by implementations of IReferentItem.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "base/collections/referprops.h"
#include "base/object/sysutils.h"

namespace qv {
namespace {

QV_ENUM(TRefTestKind, rkOne, rkTwo, rkThree)

class TRefTestItem : public TPersistent {
  QV_CLASS_INLINE(TRefTestItem, TPersistent)
 public:
  int32_t Int = -5;
  // All bits set, so it reads as -1 once taken as a signed 32-bit number.
  uint32_t Card = 0xFFFFFFFFu;
  // The low half has its top bit set and the high half is not zero, so both a cut to 32 bits and a
  // sign extension show up in the result.
  int64_t Big = (int64_t(7) << 32) | 0x80000001u;
  TDateTime When;
  double Real = 2.5;
  std::string Text = "abcd";
  TRefTestKind Kind = rkThree;
  TRefTestItem* Self = this;
  // Raises an exception of the program's own family, which the getters turn into false; the one
  // from Foreign gets through them.
  int32_t Failing() const { throw EConvertError("no value"); }
  int32_t Foreign() const { throw std::runtime_error("foreign"); }

 private:
  // The getters find members by the names published here. Failing and Foreign are read through
  // methods and have no setter.
  QV_PROPERTIES {
    QV_PROP(Int, Int, Int);
    QV_PROP(Card, Card, Card);
    QV_PROP(Big, Big, Big);
    QV_PROP(When, When, When);
    QV_PROP(Real, Real, Real);
    QV_PROP(Text, Text, Text);
    QV_PROP(Kind, Kind, Kind);
    QV_PROP(Self, Self, Self);
    QV_PROP_RO(Failing, Failing);
    QV_PROP_RO(Foreign, Foreign);
  }
};

class ReferentGetters : public ::testing::Test {
 protected:
  void SetUp() override {
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
    // Drops settings left for area 33, since an ignored area would keep the expected log lines
    // from appearing.
    ClearErrorSpecials(33);
    Item.When.Value = 1.5;
  }
  // Detaches the capture so that later tests do not log into it.
  void TearDown() override { AttachLogFileInterface(0, nullptr); }
  std::shared_ptr<logtest::TLogCapture> Log;
  TRefTestItem Item;
};

TEST_F(ReferentGetters, OrdinalValuesAndSpecialNames) {
  intptr_t v = 99;
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "*ClassType", v));
  EXPECT_EQ(v, reinterpret_cast<intptr_t>(TRefTestItem::ClassInfo()));
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "*classparent", v));
  EXPECT_EQ(v, reinterpret_cast<intptr_t>(TPersistent::ClassInfo()));
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "int", v));
  EXPECT_EQ(v, -5);
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "Big", v));  // the low 32 bits
  // The 7 in the high half is dropped, and the low half 0x80000001 is sign-extended to
  // -2147483647.
  EXPECT_EQ(v, intptr_t(int32_t(0x80000001u)));
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "Kind", v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(ReferentGetOrdProperty(&Item, "Self", v));
  EXPECT_EQ(v, reinterpret_cast<intptr_t>(&Item));
  // Set again so that the 0 below proves a miss writes the result.
  v = 99;
  EXPECT_FALSE(ReferentGetOrdProperty(&Item, "Missing", v));
  EXPECT_EQ(v, 0);
}

TEST_F(ReferentGetters, Int64AndDoubleAcceptOnlyTheirKinds) {
  int64_t i = 1;
  EXPECT_TRUE(ReferentGetInt64Property(&Item, "Big", i));
  EXPECT_EQ(i, (int64_t(7) << 32) | 0x80000001u);
  EXPECT_TRUE(ReferentGetInt64Property(&Item, "Card", i));  // a 32-bit integer, sign-extended
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(ReferentGetInt64Property(&Item, "When", i));  // milliseconds
  // 1.5 days of 86,400,000 milliseconds each.
  EXPECT_EQ(i, 129600000);
  i = 1;
  // A floating value is refused rather than rounded, just as the double getter refuses an integer
  // below.
  EXPECT_FALSE(ReferentGetInt64Property(&Item, "Real", i));
  EXPECT_EQ(i, 0);
  double d = 1;
  EXPECT_TRUE(ReferentGetDoubleProperty(&Item, "Real", d));
  EXPECT_EQ(d, 2.5);
  d = 1;
  EXPECT_FALSE(ReferentGetDoubleProperty(&Item, "Int", d));
  EXPECT_EQ(d, 0);
}

TEST_F(ReferentGetters, TextsFollowTheLengthRule) {
  char buf[16];
  // The filler shows exactly how far each call writes.
  std::memset(buf, 'x', sizeof buf);
  // On entry size is the room in the buffer, on return the full length of the text. With room for
  // 2, "abcd" is cut to "ab", yet the call succeeds and reports 4, so a caller detects the cut by
  // comparing the two.
  int size = 2;
  EXPECT_TRUE(ReferentGetStrProperty(&Item, "Text", buf, size));
  EXPECT_EQ(std::string(buf, 3), "abx");  // two bytes, no terminator
  EXPECT_EQ(size, 4);                     // the full length
  // Each call overwrites size, so the room has to be set again before the next one.
  size = sizeof buf;
  EXPECT_TRUE(ReferentGetStrProperty(&Item, "*ClassName", buf, size));
  EXPECT_STREQ(buf, "TRefTestItem");
  EXPECT_EQ(size, 12);
  size = sizeof buf;
  EXPECT_TRUE(ReferentGetStrProperty(&Item, "Kind", buf, size));
  EXPECT_STREQ(buf, "rkThree");
  size = sizeof buf;
  EXPECT_FALSE(ReferentGetStrProperty(&Item, "Missing", buf, size));
  // A miss gives length 0 and also ends the buffer at its first byte, so old text cannot be taken
  // for a result.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buf[0], 0);
}

// A failing read is logged in area 33, zeroed and answered false; a raised
// object outside the program's exception family passes through.
TEST_F(ReferentGetters, FailuresAreLoggedInArea33) {
  intptr_t v = 1;
  EXPECT_FALSE(ReferentGetOrdProperty(&Item, "Failing", v));
  EXPECT_EQ(v, 0);
  char buf[8] = "zzzzzzz";
  int size = 8;
  EXPECT_FALSE(ReferentGetStrProperty(&Item, "Failing", buf, size));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Log->Count("TReferentItem.iGetOrdProperty EConvertError(no value)"), 1) << Log->Get();
  // This entry names the property; the one from the ordinal getter above does not.
  EXPECT_EQ(Log->Count("TReferentItem.iGetStrProperty Failing EConvertError(no value)"), 1) << Log->Get();
  EXPECT_THROW(ReferentGetOrdProperty(&Item, "Foreign", v), std::runtime_error);
  // Ignoring the area silences the log only: the read below still answers false and zeroes the
  // value.
  IgnoreError(33);
  int64_t i = 1;
  EXPECT_FALSE(ReferentGetInt64Property(&Item, "Failing", i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(Log->Count("iGetInt64Property"), 0);  // area 33 switched off: nothing logged
  // The setting belongs to the area and not to this fixture, so it is undone for whatever runs
  // next.
  ClearErrorSpecials(33);
}

}  // namespace
}  // namespace qv
