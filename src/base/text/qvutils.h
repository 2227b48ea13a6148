#pragma once
// General helpers: lists, texts, numbers, date-times, money and quantity
// arithmetic on the decimal numbers of the Numeric module, formatting of
// money and quantities, a random named colour and TConformList.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/object/domtypes.h"
#include "base/text/numeric.h"
#include "base/object/classes.h"
#include "base/object/referint.h"
#include "base/object/sysutils.h"

namespace qv {

// ---- text buffers ----

// Copies Text into a caller buffer of Size bytes: with room, the text and a
// zero (the zero counted in the result); when the text fills the buffer,
// exactly Size bytes without a zero; an empty text writes a single zero and
// gives 0.
int CopyToBuffer(std::string_view Text, char* Buffer, int Size);
// The rule of IReferentItem::iGetStrProperty: with a positive Size, Size
// bytes without a zero when the text is that long or longer, else the text
// and a zero; Size then holds the full length of the text.
void StrPropertyToBuffer(std::string_view Text, char* Buffer, int& Size);

// ---- lists and objects ----

// Walks from the last entry to the first. With FreeObjects every entry is
// an object that is deleted unless it is a reference item (those die by
// their reference count); without it every entry is a plain record that is
// deleted. Then the list is emptied.
template <class T>
void ClearList(std::vector<T*>& List, bool FreeObjects) {
  for (size_t i = List.size(); i-- > 0;) {
    T* p = List[i];
    List[i] = nullptr;
    if (!p) continue;
    if constexpr (std::is_polymorphic_v<T>) {
      // A classifier item carries the item interface twice (once through
      // its classifier interface), which makes the cast to it ambiguous
      // (null): its classifier interface identifies it.
      if (FreeObjects && (dynamic_cast<IReferentItem*>(p) || dynamic_cast<IClassifierItem*>(p))) continue;
    }
    delete p;
  }
  List.clear();
}

template <class T>
void FreeList(std::vector<T*>*& List, bool FreeObjects) {
  if (!List) return;
  ClearList(*List, FreeObjects);
  delete List;
  List = nullptr;
}

// Frees the object of every entry from the last to the first and clears its
// slot; with DoClear empties the list.
void FreeStringsObjects(TStrings& List, bool DoClear);

void SplitToList(TStrings& List, std::string_view Separator, std::string_view Text);
// Base, or Base followed by 1, 2, ... : the first candidate the list does
// not hold (the list's own IndexOf, with its own case rule).
std::string getUniqueString(const TStrings& List, std::string_view Base);

// The object is of one of the classes or inherits from it; false for none.
bool InheritsFromAny(const TObject* Obj, std::initializer_list<TClass> Classes);

bool PtrInArray(const void* P, std::span<const void* const> Array);

using TMatchFunc = std::function<bool(const void* A, const void* B, int Index)>;
// Whether some ordering of B matches A element by element. Every ordering
// is visited (at most 12 elements).
bool MatchInAnyOrder(std::span<const void* const> A, std::span<const void* const> B, const TMatchFunc& Match);

// ---- texts ----
std::string PadRightStr(std::string_view S, std::string_view Pad, int Len);
std::string PadLeftStr(std::string_view S, std::string_view Pad, int Len);
std::string DeleteChars(std::string_view Text, std::string_view Chars);
std::string RemoveSubstrings(std::span<const std::string> Substrings, std::string_view Text);
std::string AppendWithSeparator(std::string_view First, std::string_view Second, std::string_view Separator);
std::string CopyBefore(std::string_view Separator, std::string_view Text);
// Empty when none of the separators occurs.
std::string CopyBeforeAny(std::span<const std::string> Separators, std::string_view Text);
std::string CopyAfter(std::string_view Separator, std::string_view Text);
std::string CopyBetween(std::string_view StartMark, std::string_view EndMark, std::string_view Text);
std::string CutFirstToken(std::string_view Separator, std::string& Source);
inline std::string StrIfAssigned(const void* P, std::string_view S) { return P ? std::string(S) : std::string(); }
inline std::string IfThenStr(bool Flag, std::string_view A, std::string_view B) {
  return std::string(Flag ? A : B);
}
// Case-insensitive comparisons fold ASCII letters only (SameText).
inline bool IsSameText(std::string_view A, std::string_view B) { return SameText(A, B); }
bool TextInArray(std::string_view Text, std::span<const std::string> Array);
int IndexOfText(std::string_view Text, std::span<const std::string> Array);
int CompareNumberedText(std::string_view A, std::string_view B);
std::string NewClassIDString();

// ---- numbers ----
inline int IntMax(int A, int B) { return A > B ? A : B; }
inline int IntMin(int A, int B) { return A < B ? A : B; }
inline int64_t Int64Max(int64_t A, int64_t B) { return A > B ? A : B; }
inline int64_t Int64Min(int64_t A, int64_t B) { return A < B ? A : B; }
inline double FloatMax(double A, double B) { return A > B ? A : B; }
inline int IfThenInt(bool Flag, int A, int B) { return Flag ? A : B; }
inline int CompareIntDesc(int A, int B) { return A > B ? -1 : A < B ? 1 : 0; }
inline int Sign64(int64_t V) { return V < 0 ? -1 : V > 0 ? 1 : 0; }
inline bool InRange64(int64_t V, int64_t Low, int64_t High) { return Low <= V && V <= High; }
int IndexOfInt(int Value, std::span<const int> Array);
inline bool IntInArray(int Value, std::span<const int> Array) { return IndexOfInt(Value, Array) >= 0; }
int64_t Power10(int N);  // 0 for a negative N
int SignificantDecimals(int Decimals, int64_t Value);
double FixedToFloat(int Decimals, int64_t Value);
// A colour (blue-green-red) among the first 139 of the 140 named web colours.
uint32_t RandomNamedColor();
// The same: one of the 139 predefined colours, drawn at random.
inline uint32_t RandomPredefinedColor() { return RandomNamedColor(); }

// ---- date and time (days since 1899-12-30) ----

int64_t DateTimeToMs(TDateTime Value);
TDateTime MsToDateTime(int64_t Ms);
TDateTime RoundToMinute(TDateTime Value);
// One millisecond added, then truncated to the whole minute.
TDateTime RoundTimeToMinute(TDateTime Value);
TDateTime TruncToMinute(TDateTime Value);
int HoursBetween100(TDateTime Start, TDateTime Finish);

// ---- money and quantities ----
enum TMoneyRoundRule : uint8_t {
  rr1Cent, rr5Cents, rr10Cents, rr50Cents, rr1Ruble, rr5Rubles,
  rr10Rubles, rr50Rubles, rr100Rubles, rr500Rubles, rr1000Rubles, rrUndefined
};
inline constexpr int64_t MoneyRoundSteps[12] = {1, 5, 10, 50, 100, 500, 1000, 5000, 10000, 50000, 100000, 1};

TMoney MulMoneyByQuantity(TRoundRule Rule, TMoney Money, TQuantity Quantity);
TMoney MoneyPercent(int Percent, TRoundRule Rule, TMoney Money);
TMoney MoneyPercentOfNet(int Percent, TRoundRule Rule, TMoney Money);
TMoney MoneyFromPercent(int Percent, TRoundRule Rule, TMoney Money);
// The tax of a rate that counts as a percent of the total it makes: the
// tax added to Money is Percent of Money plus that tax, that is
// Money x Percent / (10000 - Percent), rounded by Rule.
inline TMoney TaxPercentFromTotal(int Percent, TRoundRule Rule, TMoney Money) {
  return MoneyPercentOfNet(Percent, Rule, Money);
}
int MoneyRatioPercent(TMoney Part, TMoney Whole);
TQuantity MulQuantity(TQuantity Q1, TQuantity Q2);
TQuantity DivQuantity(TQuantity Dividend, TQuantity Divisor);
int64_t ValueByRatio(int ScaleV, int ScaleR, TRoundRule Rule, int64_t Value, int64_t Numerator,
                     int64_t Denominator);
TMoney MoneyByQuantityRatio(TRoundRule Rule, TMoney Money, TQuantity Part, TQuantity Whole);
TMoney MoneyByMoneyRatio(TRoundRule Rule, TMoney Money, TMoney Part, TMoney Whole);
TQuantity QuantityByQuantityRatio(TQuantity Quantity, TQuantity Part, TQuantity Whole);
TQuantity QuantityByMoneyRatio(TRoundRule Rule, TQuantity Quantity, TMoney Part, TMoney Whole);
TMoney MoneyByCoefRatio(TRoundRule Rule, TMoney Money, int64_t A, int64_t B);
TMoney MulMoneyRatio(TRoundRule Rule, TMoney Money, int64_t Divisor, int64_t Multiplier);
TMoney MulMoneyCoef(TRoundRule Rule, TMoney Money, int64_t Coefficient);
TMoney MulMoneyRatioRounded(TRoundRule Rule, TMoneyRoundRule MoneyRule, TMoney Money, int64_t A, int64_t B);
TMoney RoundMoney(TMoneyRoundRule MoneyRule, TRoundRule Rule, TMoney Money);
TMoney RoundMoneySigned(TMoneyRoundRule MoneyRule, TRoundRule Rule, TMoney Money);
inline bool IsNoMoneyRounding(TMoneyRoundRule MoneyRule) { return MoneyRule == rr1Cent || MoneyRule == rrUndefined; }

// ---- formatting (separators of FormatSettings()) ----
std::string IntToStrSep(bool UseSeparator, int64_t Value);
std::string FixedToStr(int Decimals, bool UseSeparator, TMoneyRoundRule MoneyRule, int64_t Value);
inline std::string MoneyToStr(TMoneyRoundRule MoneyRule, bool UseSeparator, TMoney Money) {
  return FixedToStr(2, UseSeparator, MoneyRule, Money);
}
int64_t RoundQuantityByFormat(int Format, int64_t Quantity);
std::string QuantityToStr(int Format, bool ShowSeparator, TQuantity Quantity);

// ---- TConformList ----

struct TConformPair {
  void* Key = nullptr;
  void* Value = nullptr;
  friend bool operator==(const TConformPair&, const TConformPair&) = default;
};

// A growable list of key/value pointer pairs; it owns neither. Index,
// capacity and count errors raise EListError.
class TConformList {
 public:
  static constexpr int MaxListSize = 134217727;
  using TCompare = std::function<int(void* A, void* B)>;

  virtual ~TConformList() = default;

  int Add(void* Key, void* Value);
  void Delete(int Index);
  TConformPair Get(int Index) const;
  void Put(int Index, const TConformPair& Pair);
  void* GetKey(int Index) const { return Get(Index).Key; }
  void* GetValue(int Index) const { return Get(Index).Value; }
  int IndexOfKey(const void* Key) const;
  void SetCapacity(int N);
  void SetCount(int N);
  // Orders the pairs by their values.
  void Sort(const TCompare& Compare);
  virtual void Clear();
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

 protected:
  virtual void Grow();
  [[noreturn]] static void Error(const char* Message, int Data);

 private:
  void QuickSort(int L, int R, const TCompare& Compare);
  std::vector<TConformPair> items_;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace qv
