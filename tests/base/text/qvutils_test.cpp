/*
 * Checks the helpers for buffers, lists, texts, dates, money and quantities, and the key and value
 * list TConformList, mostly by fixed inputs and results. The numbers are scaled integers: money in
 * hundredths, quantities in thousandths, percents in hundredths of a percent and coefficients in
 * ten-thousandths, so 12500 is a factor of 1.25. The tables that cover the round rules index their
 * expected columns in the order of kRules. Two pieces of shared state need care: the counter of
 * freed objects, reset at the start of its test, and the random seed behind rrHalfRandom.
 */
#include "base/text/qvutils.h"

#include "base/object/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qv {
namespace {

// The result counts the bytes written, terminator included, when the text fits: "abc" gives 4.
// With room for only 3 the text is cut and gets no terminator. An empty text still writes its
// terminator but answers 0. Refilling with 'x' shows where writing stopped.
TEST(TextBuffers, CopyToBuffer) {
  char buf[10];
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(CopyToBuffer("abc", buf, 10), 4);
  EXPECT_STREQ(buf, "abc");
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(CopyToBuffer("abc", buf, 3), 3);
  EXPECT_EQ(std::string(buf, 4), "abcx");
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(CopyToBuffer("", buf, 10), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(CopyToBuffer("abc", buf, 0), 0);
}

TEST(TextBuffers, StrPropertyToBufferReportsFullLength) {
  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  // The size is the capacity on entry and the full text length on return. With room for 2 of the 4
  // characters it comes back as 4, which is how a caller notices the cut; the buffer then has no
  // terminator.
  int size = 2;
  StrPropertyToBuffer("abcd", buf, size);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::string(buf, 3), "abx");
  size = 8;
  StrPropertyToBuffer("abcd", buf, size);
  EXPECT_STREQ(buf, "abcd");
  size = 8;
  StrPropertyToBuffer("", buf, size);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(size, 0);
}

TEST(Lists, SplitUniqueAndMatch) {
  TStringList list;
  list.Add("old");
  // Splitting replaces what the list held, so "old" is gone, and empty pieces between or after
  // separators are dropped.
  SplitToList(list, ";", "a;;b;");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  list.SetText("Item\nItem1");
  // The bare name is tried first, then the name with 1, 2 and so on until one is free.
  EXPECT_EQ(getUniqueString(list, "Item"), "Item2");
  list.SetText("Other");
  EXPECT_EQ(getUniqueString(list, "Item"), "Item");
  list.SetText("ITEM");
  EXPECT_EQ(getUniqueString(list, "Item"), "Item1");  // the list ignores case
  list.SetCaseSensitive(true);
  EXPECT_EQ(getUniqueString(list, "Item"), "Item");

  int x = 1, y = 2, z = 3, w = 4;
  const void* a[] = {&x, &y, &z};
  const void* b[] = {&z, &x, &y};
  // Elements match by identity here; the integer the matcher also receives is not needed.
  auto same = [](const void* p, const void* q, int) { return p == q; };
  EXPECT_TRUE(MatchInAnyOrder(a, b, same));
  const void* c[] = {&z, &x, &w};
  EXPECT_FALSE(MatchInAnyOrder(a, c, same));
  // Lists of different lengths do not match, even when the shorter one is contained in the longer.
  EXPECT_FALSE(MatchInAnyOrder(a, std::span<const void* const>(b, 2), same));
  EXPECT_TRUE(MatchInAnyOrder({}, {}, same));
  // Four or more elements: every ordering is visited.
  int v[5];
  const void* four[] = {&v[0], &v[1], &v[2], &v[3]};
  const void* rev[] = {&v[3], &v[2], &v[1], &v[0]};
  EXPECT_TRUE(MatchInAnyOrder(four, rev, same));
  const void* mixed[] = {&v[2], &v[0], &v[3], &v[1]};
  EXPECT_TRUE(MatchInAnyOrder(four, mixed, same));
  EXPECT_TRUE(PtrInArray(&y, a));
  EXPECT_FALSE(PtrInArray(&w, a));
}

// Counts destructions, so a test can tell which objects a list really freed. The virtual
// destructor lets a deletion through Plain* reach the derived object, and it makes the
// dynamic_cast below possible.
struct Plain {
  virtual ~Plain() { ++freed; }
  static inline int freed = 0;
};
// Can sit in a list of Plain pointers and is also reference counted through its interface. The
// overrides are bare stubs, because only its lifetime matters here.
struct Item : Plain, TInterfacedObject, IReferentItem {
  int GetIdent() override { return 1; }
  int iGetBLOBPart(const char*, bool&, int, int, void*) override { return 0; }
  int iGetName(char*, int) override { return 0; }
  TIntfPtr<IReferentCollection> iGetCollection() override { return nullptr; }
  int iGetMainName(char*, int) override { return 0; }
  int iGetAltName(char*, int) override { return 0; }
  int GetCode() override { return 1; }
  int iGetBLOBLength(const char*) override { return 0; }
  TObject* iGetObject() override { return nullptr; }
  void GetSecondaryOrderKey(int, std::string& k) override { k.clear(); }
  bool iClassNameIs(const char*) override { return false; }
  bool iGetOrdProperty(const char*, intptr_t&) override { return false; }
  bool iGetInt64Property(const char*, int64_t&) override { return false; }
  bool iGetStrProperty(const char*, char*, int&) override { return false; }
  bool iGetDoubleProperty(const char*, double&) override { return false; }
};

TEST(Lists, ClearListLeavesReferenceItemsToTheirCount) {
  Plain::freed = 0;
  TIntfPtr<IReferentItem> held(new Item);
  // The raw pointer in the vector adds no reference, so held alone keeps the Item alive. Clearing
  // must therefore free the two plain objects only, and the third destruction comes with
  // held.Reset().
  std::vector<Plain*> list{new Plain, dynamic_cast<Plain*>(held.Get()), new Plain};
  ClearList(list, true);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Plain::freed, 2);
  held.Reset();
  EXPECT_EQ(Plain::freed, 3);
  auto* owned = new std::vector<Plain*>{new Plain};
  // The pointer is passed by reference and comes back null, after both the elements and the vector
  // are freed.
  FreeList(owned, true);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(Plain::freed, 4);
}

TEST(Lists, InheritsFromAnyAndStringObjects) {
  TStringList strings;
  // One matching class is enough, and an ancestor counts as a match: the list descends from
  // TPersistent though not from TStream. A null object inherits from nothing.
  EXPECT_TRUE(InheritsFromAny(&strings, {TPersistent::ClassInfo(), TStream::ClassInfo()}));
  EXPECT_TRUE(InheritsFromAny(&strings, {TStringList::ClassInfo()}));
  EXPECT_FALSE(InheritsFromAny(&strings, {TStream::ClassInfo()}));
  EXPECT_FALSE(InheritsFromAny(nullptr, {TStringList::ClassInfo()}));

  strings.AddObject("a", new TStringList);
  strings.AddObject("b", nullptr);
  strings.AddObject("c", new TStringList);
  // With false the objects are freed and their slots set to null while the strings stay; with true
  // the strings go as well. The entry without an object is simply passed over.
  FreeStringsObjects(strings, false);
  EXPECT_EQ(strings.Count(), 3);
  EXPECT_EQ(strings.GetObject(2), nullptr);
  FreeStringsObjects(strings, true);
  EXPECT_EQ(strings.Count(), 0);
}

TEST(Texts, CopyHelpers) {
  EXPECT_EQ(CopyBetween("[", "]", "a[b]c"), "b");
  // The closing mark is looked for after the opening one, so an earlier "]" does not count. This
  // also lets both marks be the same text, as in the next case.
  EXPECT_EQ(CopyBetween("[", "]", "]a[b"), "");
  EXPECT_EQ(CopyBetween("##", "##", "x##ab##y"), "ab");
  EXPECT_EQ(CopyBetween("[", "]", "a[]"), "");
  EXPECT_EQ(CopyBefore(":", "a:b:c"), "a");
  // Without the separator, CopyBefore answers the whole text and CopyAfter an empty one.
  EXPECT_EQ(CopyBefore(":", "abc"), "abc");
  EXPECT_EQ(CopyAfter(":", "a:b:c"), "b:c");
  EXPECT_EQ(CopyAfter(":", "abc"), "");
  const std::string seps[] = {"=", ":"};
  // The order of the separators decides, not their place in the text: "=" is listed first, so the
  // answer is "a:b" although ":" comes earlier. When none occurs the answer is empty, unlike
  // CopyBefore.
  EXPECT_EQ(CopyBeforeAny(seps, "a:b=c"), "a:b");
  EXPECT_EQ(CopyBeforeAny(seps, "abc"), "");
  std::string src = "a,b";
  // The token and its separator are removed from the source. When no separator is left, the rest
  // is the last token and the source ends up empty, so repeated calls walk through all tokens.
  EXPECT_EQ(CutFirstToken(",", src), "a");
  EXPECT_EQ(src, "b");
  EXPECT_EQ(CutFirstToken(",", src), "b");
  EXPECT_EQ(src, "");
  const std::string subs[] = {"ab", "C"};
  // Case is ignored: "AB", "c" and "ab" all go, leaving "xyd".
  EXPECT_EQ(RemoveSubstrings(subs, "xABycabd"), "xyd");
  const std::string ab[] = {"ab"};
  EXPECT_EQ(RemoveSubstrings(ab, "aabb"), "ab");  // no second pass
  EXPECT_EQ(PadLeftStr("7", "0", 3), "007");
  // Whole copies of the pad are added until the length is reached, so the result may overshoot: 2,
  // 4, then 6 characters for a wanted 5. An empty pad could never reach it and leaves the text as
  // it is.
  EXPECT_EQ(PadRightStr("ab", "xy", 5), "abxyxy");
  EXPECT_EQ(PadRightStr("ab", "", 5), "ab");
  EXPECT_EQ(DeleteChars("a-b c", "- "), "abc");
  EXPECT_EQ(AppendWithSeparator("", "b", ", "), "b");
  EXPECT_EQ(AppendWithSeparator("a", "b", ", "), "a, b");
  const std::string arr[] = {"One", "Two"};
  EXPECT_EQ(IndexOfText("two", arr), 1);
  EXPECT_FALSE(TextInArray("three", arr));
  EXPECT_EQ(NewClassIDString().size(), 38u);
}

// Leading numbers are compared by value, so 9 comes before 10, and a text with a number comes
// before one without. Equal numbers leave the decision to the rest of the text, ignoring case.
// 9999999999 does not fit in 32 bits and must still rank above 10.
TEST(Texts, CompareNumberedText) {
  struct Case {
    const char* a;
    const char* b;
    int r;
  } cases[] = {{"9 a", "10 a", -1}, {"10", "x", -1}, {"x", "10", 1}, {"12a", "12b", -1}, {"12b", "12a", 1},
               {"12", "12b", -1}, {"12b", "12", 1}, {"12", "12", 0}, {"abc", "ABC", 0},
               {"1234567890b", "1234567890a", 1}, {"9999999999", "10", 1}};
  for (const auto& c : cases) EXPECT_EQ(CompareNumberedText(c.a, c.b), c.r) << c.a << " / " << c.b;
}

TEST(Numbers, Helpers) {
  EXPECT_EQ(Power10(-1), 0);
  EXPECT_EQ(Power10(3), 1000);
  // Trailing zeros do not count: 1500 with three decimals is 1.5, which needs one.
  EXPECT_EQ(SignificantDecimals(3, 1500), 1);
  EXPECT_EQ(SignificantDecimals(2, 0), 0);
  EXPECT_EQ(SignificantDecimals(2, 123), 2);
  EXPECT_DOUBLE_EQ(FixedToFloat(2, 12345), 123.45);
  // The descending order puts the larger number first, hence -1 for 2 against 1.
  EXPECT_EQ(CompareIntDesc(2, 1), -1);
  EXPECT_EQ(Sign64(-5), -1);
  const int ints[] = {4, 5, 5};
  EXPECT_EQ(IndexOfInt(5, ints), 1);
  EXPECT_FALSE(IntInArray(6, ints));
  for (int i = 0; i < 50; ++i) EXPECT_NE(RandomNamedColor(), 0x329ACDu);  // YellowGreen is never picked
}

TEST(DateTime, MinutesAndHours) {
  const double minute = 1.0 / 1440, second = minute / 60;
  const double ten = 10 * 60 * minute;
  // A day has 86400000 milliseconds, so 1.5 days give 129600000. The other checks compare
  // milliseconds too, because fractions of a day are not exact in a double.
  EXPECT_EQ(DateTimeToMs(1.5), 129600000);
  EXPECT_EQ(DateTimeToMs(RoundToMinute(ten + 20 * second)), DateTimeToMs(ten));
  EXPECT_EQ(DateTimeToMs(RoundToMinute(ten + 40 * second)), DateTimeToMs(ten + minute));
  EXPECT_EQ(DateTimeToMs(TruncToMinute(ten + 59 * second)), DateTimeToMs(ten));
  EXPECT_EQ(DateTimeToMs(TruncToMinute(ten)), DateTimeToMs(ten));
  const double six = 6 * 60 * minute, noon = 12 * 60 * minute;
  // 18 seconds are half a hundredth of an hour, and the result still stays at 600, that is 6.00
  // hours.
  EXPECT_EQ(HoursBetween100(six, noon + 18 * second), 600);
  EXPECT_EQ(HoursBetween100(six, noon), 600);
  // An end before the start gives 0, not a negative span.
  EXPECT_EQ(HoursBetween100(noon, six), 0);
  EXPECT_EQ(HoursBetween100(six, six), 0);
}

TEST(Money, PercentsAndRatios) {
  // 1000 x 2555 / 10000 is 255.5, and rrMath takes the half away from zero.
  EXPECT_EQ(MoneyPercent(1000, rrMath, 2555), 256);
  EXPECT_EQ(MoneyByQuantityRatio(rrMath, 1000, 1000, 3000), 333);
  EXPECT_EQ(MoneyByQuantityRatio(rrAllUp, 1000, 1000, 3000), 334);
  EXPECT_EQ(MoneyByQuantityRatio(rrMath, 1000, 3000, 3000), 1000);
  EXPECT_EQ(MoneyByQuantityRatio(rrMath, 1000, 0, 3000), 0);
  EXPECT_EQ(MoneyByCoefRatio(rrMath, 10000, -20000, 10000), 5000);
  EXPECT_EQ(MoneyByCoefRatio(rrMath, 10000, 20000, -20000), 40000);
  EXPECT_EQ(MoneyByCoefRatio(rrMath, 10000, -20000, -40000), 20000);
  EXPECT_EQ(MoneyByCoefRatio(rrMath, 10000, -20000, 20000), 2500);
  EXPECT_EQ(MoneyByCoefRatio(rrMath, -10000, 15000, 10000), -15000);
  EXPECT_EQ(MulMoneyCoef(rrMath, 10000, 12500), 12500);
  // The divisor comes before the multiplier: 10000 x 10000 / 30000 is 3333. MulMoneyRatioRounded
  // takes the two in the opposite order.
  EXPECT_EQ(MulMoneyRatio(rrMath, 10000, 30000, 10000), 3333);
  EXPECT_EQ(MulMoneyByQuantity(rrMath, 1005, 333), 335);
  // This overflow answers 0 instead of raising, unlike the cases in the next test.
  EXPECT_EQ(MulMoneyByQuantity(rrMath, INT64_MAX, 1000), 0);
  EXPECT_EQ(MoneyPercentOfNet(2000, rrMath, 8000), 2000);  // 20 % of a gross 100.00 when 80.00 remain
  EXPECT_EQ(MoneyFromPercent(5000, rrMath, 5000), 10000);   // 50.00 is 50 % of 100.00
  // Nothing at zero percent is 0, but an amount other than zero has no base at zero percent and
  // raises, as the next test shows. MoneyRatioPercent treats a zero whole the same way.
  EXPECT_EQ(MoneyFromPercent(0, rrMath, 0), 0);
  EXPECT_EQ(MoneyRatioPercent(2500, 10000), 2500);
  EXPECT_EQ(MoneyRatioPercent(0, 0), 0);
  EXPECT_EQ(MulQuantity(1500, 2000), 3000);
  EXPECT_EQ(DivQuantity(1000, 3000), 333);
  EXPECT_EQ(QuantityByQuantityRatio(3000, 1000, 3000), 1000);
  EXPECT_EQ(QuantityByMoneyRatio(rrMath, 3000, 100, 300), 1000);
  EXPECT_EQ(MoneyByMoneyRatio(rrMath, 1000, 100, 300), 333);
}

TEST(Money, DivisionByZeroAndOverflowFallback) {
  // At 100 percent nothing remains as net, so the divisor, 100 percent less the rate, is zero.
  EXPECT_THROW(MoneyPercentOfNet(10000, rrMath, 100), eNumericException);
  EXPECT_THROW(MoneyFromPercent(0, rrMath, 100), eNumericException);
  EXPECT_THROW(MoneyRatioPercent(100, 0), eNumericException);
  EXPECT_THROW(MoneyByMoneyRatio(rrMath, 100, 1, 0), eNumericException);
  // Too large for the exact path: the ratio is applied with the decimals
  // that fit and the result stays right.
  const int64_t big = 4000000000000000000LL;  // 40 000 000 000 000 000.00
  EXPECT_EQ(MoneyByMoneyRatio(rrMath, big, 100, 200), big / 2);
  // The negative coefficient is a reciprocal, which puts both numbers into the divisor; their
  // product of 1.6e25 is far beyond Int64.
  EXPECT_THROW(MoneyByCoefRatio(rrMath, 100, -4000000000000LL, 4000000000000LL), eNumericException);
}

TEST(Money, Rounding) {
  // The signed form reads "up" as towards the larger number, giving -120, while RoundMoney reads
  // it as away from zero, giving -130.
  EXPECT_EQ(RoundMoneySigned(rr10Cents, rrAllUp, -123), -120);
  EXPECT_EQ(RoundMoney(rr10Cents, rrAllUp, -123), -130);
  EXPECT_EQ(RoundMoney(rr1Ruble, rrMath, 150), 200);
  EXPECT_EQ(RoundMoney(rr50Cents, rrAllDown, 149), 100);
  EXPECT_EQ(RoundMoney(rrUndefined, rrMath, 149), 149);
  // 10.00 x 1 / 3 is about 3.33, which rrAllUp lifts to the next whole ruble, 4.00.
  EXPECT_EQ(MulMoneyRatioRounded(rrAllUp, rr1Ruble, 1000, 10000, 30000), 400);
  EXPECT_TRUE(IsNoMoneyRounding(rr1Cent));
  EXPECT_TRUE(IsNoMoneyRounding(rrUndefined));
  EXPECT_FALSE(IsNoMoneyRounding(rr5Cents));
}

// The six round rules in their order, and a marker for an exact half under
// rrHalfRandom: either neighbour, by the seed.
constexpr TRoundRule kRules[] = {rrMath, rrHalfDown, rrHalfRandom, rrAllUp, rrAllDown, rrBank};
// No result listed in the tables is INT64_MIN, so the marker cannot be taken for an expected
// amount.
constexpr int64_t kEither = INT64_MIN;

// Every money step under every round rule: values some tenths of a step
// from zero, positive and negative (the negative ones rounded with the
// mirrored rule); results in steps.
TEST(Money, RoundMoneySignedForEveryStepAndRule) {
  // Tenths gives the amount as tenths of a step: 15 with the step of 10 cents is 15 cents. Steps
  // holds the results in whole steps, one column per rule, so one table serves every step size.
  struct TCase {
    int Tenths;
    int64_t Steps[6];  // rrMath, rrHalfDown, rrHalfRandom, rrAllUp, rrAllDown, rrBank
  } const cases[] = {
      {14, {1, 1, 1, 2, 1, 1}},           {15, {2, 1, kEither, 2, 1, 2}},
      {16, {2, 2, 2, 2, 1, 2}},           {25, {3, 2, kEither, 3, 2, 2}},
      {0, {0, 0, 0, 0, 0, 0}},            {-14, {-1, -1, -1, -1, -2, -1}},
      {-15, {-2, -2, kEither, -1, -2, -2}}, {-16, {-2, -2, -2, -1, -2, -2}},
      {-25, {-3, -3, kEither, -2, -3, -2}},
  };
  uint32_t seed = 1;
  // The guard makes the random halves repeatable and keeps the draws of this test out of the
  // process-wide seed.
  TOwnRandomSeed own(seed);
  for (TMoneyRoundRule step : {rr5Cents, rr10Cents, rr50Cents, rr1Ruble, rr5Rubles, rr10Rubles, rr50Rubles,
                               rr100Rubles, rr500Rubles, rr1000Rubles}) {
    const int64_t s = MoneyRoundSteps[step];
    for (const TCase& c : cases) {
      // For the step of 5 cents, 14 tenths are 7 cents, but 15 tenths would be 7.5 cents and are
      // skipped.
      if (s * c.Tenths % 10 != 0) continue;  // no such value in cents
      const int64_t value = s * c.Tenths / 10;
      for (int r = 0; r < 6; ++r) {
        const int64_t got = RoundMoneySigned(step, kRules[r], TMoney(value));
        if (c.Steps[r] == kEither) {
          // Integer division cuts towards zero, so low is the neighbour nearer zero and high the
          // one beyond: -15 with a step of 10 gives -10 and -20.
          const int64_t low = value / s * s, high = low + (value < 0 ? -s : s);
          EXPECT_TRUE(got == low || got == high) << "step " << s << " value " << value << " rule " << r;
        } else {
          EXPECT_EQ(got, c.Steps[r] * s) << "step " << s << " value " << value << " rule " << r;
        }
      }
    }
  }
  // The one-cent steps leave every amount as it is.
  for (TMoneyRoundRule step : {rr1Cent, rrUndefined})
    for (TRoundRule rule : kRules)
      for (int64_t value : {int64_t(0), int64_t(1), int64_t(-1), int64_t(12345), int64_t(-12345)})
        EXPECT_EQ(RoundMoneySigned(step, rule, TMoney(value)), value);
}

// Conversion at a ratio of coefficients, then rounding to a money step: the
// conversion with the mirrored rule, the step with the rule (mirrored again
// for amounts that are not positive).
TEST(Money, MulMoneyRatioRoundedForEveryRule) {
  // Tracing 10.00 at a third with rrAllUp: the mirrored rule converts to 333, then the step of 10
  // cents lifts it to 340. With rrAllDown the conversion gives 334 and the step lowers it to 330.
  // The cent step shows the mirrored conversion by itself, hence 333 for rrAllUp and 334 for
  // rrAllDown.
  struct TCase {
    TMoneyRoundRule Step;
    int64_t Money, A, B;
    int64_t Expected[6];
  } const cases[] = {
      // 10.00 at a third: 3.33 or 3.34 before the step of 0.10.
      {rr10Cents, 1000, 10000, 30000, {330, 330, 330, 340, 330, 330}},
      {rr10Cents, -1000, 10000, 30000, {-330, -330, -330, -330, -340, -330}},
      // 19.95 at 1.2500: 24.9375 before the step of 0.50.
      {rr50Cents, 1995, 12500, 10000, {2500, 2500, 2500, 2500, 2450, 2500}},
      // A cent step only converts.
      {rr1Cent, 1000, 10000, 30000, {333, 333, 333, 333, 334, 333}},
      {rr1Ruble, 0, 12500, 10000, {0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases)
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(MulMoneyRatioRounded(kRules[r], c.Step, TMoney(c.Money), c.A, c.B), c.Expected[r])
          << c.Money << " step " << MoneyRoundSteps[c.Step] << " rule " << r;
}

// Money × part / whole under every rule; no rounding at all for a zero
// amount or part, and the amount itself for the whole.
TEST(Money, MoneyByMoneyRatioForEveryRule) {
  struct TCase {
    int64_t Money, Part, Whole;
    int64_t Expected[6];
  } const cases[] = {
      {1000, 100, 300, {333, 333, 333, 334, 333, 333}},
      {2000, 100, 300, {667, 667, 667, 667, 666, 667}},
      {5, 1, 2, {3, 2, kEither, 3, 2, 2}},
      {7, 1, 2, {4, 3, kEither, 4, 3, 4}},
      {-1000, 100, 300, {-333, -333, -333, -334, -333, -333}},
      {-5, 1, 2, {-3, -2, kEither, -3, -2, -2}},
      {0, 1, 3, {0, 0, 0, 0, 0, 0}},
      {1000, 0, 3, {0, 0, 0, 0, 0, 0}},
      {1001, 77, 77, {1001, 1001, 1001, 1001, 1001, 1001}},
  };
  for (const TCase& c : cases)
    for (int r = 0; r < 6; ++r) {
      const int64_t got = MoneyByMoneyRatio(kRules[r], TMoney(c.Money), TMoney(c.Part), TMoney(c.Whole));
      if (c.Expected[r] == kEither) {
        // The quotient is cut towards zero, so the other neighbour lies one cent further out: 5 /
        // 2 allows 2 or 3, and -5 / 2 allows -2 or -3.
        const int64_t low = c.Money * c.Part / c.Whole;
        EXPECT_TRUE(got == low || got == low + (c.Money < 0 ? -1 : 1)) << c.Money << " rule " << r;
      } else {
        EXPECT_EQ(got, c.Expected[r]) << c.Money << " rule " << r;
      }
    }
}

TEST(Formatting, FixedAndMoney) {
  // The rounding step sets the fewest decimals: two for a cent, one for 10 cents, none for a
  // ruble. Digits other than zero are still shown, so 1234.50 in whole rubles prints as 1234.5 and
  // only 1234.00 loses its decimals.
  EXPECT_EQ(MoneyToStr(rr1Cent, false, 123450), "1234.50");
  EXPECT_EQ(MoneyToStr(rr10Cents, false, 123450), "1234.5");
  EXPECT_EQ(MoneyToStr(rr1Ruble, false, 123450), "1234.5");
  EXPECT_EQ(MoneyToStr(rr1Cent, false, 123400), "1234.00");
  EXPECT_EQ(MoneyToStr(rr10Cents, false, 123400), "1234.0");
  EXPECT_EQ(MoneyToStr(rr1Ruble, false, 123400), "1234");
  EXPECT_EQ(MoneyToStr(rr1Cent, true, 123456789), "1,234,567.89");
  // The whole part is zero here, so the minus sign has to come from the amount itself.
  EXPECT_EQ(MoneyToStr(rr1Cent, false, -5), "-0.05");
  EXPECT_EQ(FixedToStr(3, false, rr1Cent, 1500), "1.500");
  EXPECT_EQ(IntToStrSep(true, 1000), "1,000");
  EXPECT_EQ(IntToStrSep(true, 100), "100");
}

TEST(Formatting, Quantities) {
  // Dropped decimals become blanks, so the texts keep the width of "2.000" and line up in a
  // column. The flag keeps the point even when no decimals follow.
  EXPECT_EQ(QuantityToStr(0, false, 2000), "2    ");
  EXPECT_EQ(QuantityToStr(0, true, 2000), "2.   ");
  EXPECT_EQ(QuantityToStr(1, false, 2250), "2.25 ");
  EXPECT_EQ(QuantityToStr(3, false, 2000), "2.000");
  EXPECT_EQ(QuantityToStr(0, false, 1500), "1.5  ");
  EXPECT_EQ(QuantityToStr(0, false, 1234), "1.234");
  // Format 4 rounds to the nearest half: 2.8 gives 3 and 2.4 gives 2.5.
  EXPECT_EQ(QuantityToStr(4, false, 2800), "3    ");
  EXPECT_EQ(QuantityToStr(4, false, 2400), "2.5  ");
  EXPECT_EQ(RoundQuantityByFormat(4, 2249), 2000);
  // Format 0 rounds to whole units here, although QuantityToStr with the same format still prints
  // 1.5.
  EXPECT_EQ(RoundQuantityByFormat(0, 2500), 3000);
}

TEST(ConformList, GrowthCountAndErrors) {
  TConformList l;
  l.SetCount(3);
  EXPECT_EQ(l.Count(), 3);
  // Entries added by raising the count start with a null key.
  EXPECT_EQ(l.GetKey(2), nullptr);
  try {
    l.Delete(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
  // The refused deletion must leave the list as it was.
  EXPECT_EQ(l.Count(), 3);
  // The capacity may not fall below the count, which is still 3.
  EXPECT_THROW(l.SetCapacity(2), EListError);
  EXPECT_THROW(l.SetCount(-1), EListError);
  l.Clear();
  EXPECT_EQ(l.Capacity(), 0);
  int k[20];
  for (int i = 0; i < 20; ++i) l.Add(&k[i], &k[19 - i]);
  EXPECT_EQ(l.Capacity(), 28);  // 4, 8, 12 (by 4 up to 8), then by 16
}

TEST(ConformList, SortByValuesKeepsPairsTogether) {
  TConformList l;
  int keys[5];
  intptr_t values[5] = {30, 10, 50, 20, 40};
  // The values are small integers stored as pointers and are not dereferenced; the comparison
  // casts them back.
  for (int i = 0; i < 5; ++i) l.Add(&keys[i], reinterpret_cast<void*>(values[i]));
  l.Sort([](void* a, void* b) {
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reinterpret_cast<intptr_t>(l.GetValue(i)), (i + 1) * 10);
  // The pair of keys[1] and 10 moves to the front as one. The order of keys is then 1, 3, 0, 4, 2,
  // so keys[2] with 50 is last, and after the deletion keys[3] leads.
  EXPECT_EQ(l.GetKey(0), &keys[1]);
  EXPECT_EQ(l.IndexOfKey(&keys[2]), 4);
  EXPECT_EQ(l.IndexOfKey(nullptr), -1);
  l.Delete(0);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.GetKey(0), &keys[3]);
  l.Put(0, {&keys[0], nullptr});
  EXPECT_EQ(l.Get(0).Key, &keys[0]);
}

}  // namespace
}  // namespace qv
