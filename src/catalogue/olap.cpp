/*
 * Keeps the definitions of OLAP cubes and their fields, and schedules and records the builds of
 * their data. A cube owns a field collection, whose three axis lists hold field idents in display
 * order; setters of a field reach their neighbours and those lists through the field's list
 * pointer. The collection's loading and raw states switch off name generation, so stored
 * definitions can be copied unchanged. Build statuses are keyed by server, reference and object: a
 * build marks its status as processing, then stores the result, which raises the data version. The
 * next build time is worked out from the object's period and the last try.
 */
#include "catalogue/olap.h"

#include <chrono>
#include <cmath>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "catalogue/catdecl.h"
#include "catalogue/reports.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kOlapModule = "catalogue/olap";
constexpr int32_t kCubes = 124;
constexpr int32_t kSqlScheme = 16;
// Marks "no fixed hour". Zero can't serve for this, because it is a real hour, midnight.
constexpr uint8_t kNoHour = 255;
// Must stay in upper case, because GetFieldName looks for it in an upper-cased copy of the field
// name.
constexpr const char* kDataNameMacro = "!$DATANAME$!";

// The arguments of RaiseCodedError fill the placeholders of these texts in order, so a changed
// text needs its raising calls changed with it.
tErrorDescriptor erEmptySysName{.Code = 7005, .SkipOSError = true,
                                .Text = "Can not activate OLAP Cube '%s': system name is empty"};
tErrorDescriptor erBadSysName{.Code = 7006, .SkipOSError = true,
                              .Text = "Can not activate OLAP Cube '%s': system name '%s' is not a valid identifier"};
tErrorDescriptor erNoReference{.Code = 5095, .SkipOSError = true,
                               .Text = "Can not save OLAP Cube '%s' with empty 'Reference' property"};
tErrorDescriptor erEmptyValue{.Code = 661, .SkipOSError = true,
                              .Text = "Can not save Fact '%s' with empty value."};
tErrorDescriptor erEmptyFormula{.Code = 574, .SkipOSError = true,
                                .Text = "Can not save Formula Fact '%s' with empty formula."};
tErrorDescriptor erNoCalcType{.Code = 7019, .SkipOSError = true,
                              .Text = "Calculation type for field '%s' ('%s') is not specified"};
// Two blanks after "Division", as the system has always written it.
tErrorDescriptor erBadOperands{.Code = 7026, .SkipOSError = true,
                               .Text = "Can not save Fact Division  '%s' with invalid Operands Fact assigned."};
tErrorDescriptor erBadSourceFact{.Code = 575, .SkipOSError = true,
                                 .Text = "Can not save Aggregation Fact '%s' with invalid Source Fact assigned."};
tErrorDescriptor erIllegalSysName{.Code = 549, .SkipOSError = true,
                                  .Text = "Field '%s' has illegal system name '%s'. System name must be alphanumerical in " "english charset with first character in letters."};
tErrorDescriptor erSameSysName{.Code = 578, .SkipOSError = true,
                               .Text = "Fields '%s' and '%s' have the same system name '%s'. Fields can and must have the " "same system name if they get data from the same data field only."};
tErrorDescriptor erFieldReferenced{.Code = 576, .SkipOSError = true,
                                   .Text = "Field '%s' references Field '%s'."};

// ---- dates of the TDateTime scale (days since 30 December 1899) ----------------------

namespace chr = std::chrono;
const chr::sys_days kEpoch = chr::sys_days(chr::year{1899} / 12 / 30);

chr::year_month_day DateOf(double t) { return chr::year_month_day(kEpoch + chr::days(int64_t(std::floor(t)))); }
double DayNumber(const chr::year_month_day& d) { return double((chr::sys_days(d) - kEpoch).count()); }
// Floor rather than truncation keeps the result in 0 up to 1 for negative dates too: -1.25 gives
// 0.75.
double TimeOfDay(double t) { return t - std::floor(t); }
// 1 = Sunday .. 7 = Saturday; day 0 was a Saturday.
int DayOfWeek(double t) { return int(((int64_t(std::floor(t)) + 6) % 7 + 7) % 7) + 1; }

// The same day (at most the month's last) months later, same time of day.
double IncMonth(double t, int months) {
  chr::year_month_day d = DateOf(t);
  chr::year_month ym = chr::year_month(d.year(), d.month()) + chr::months(months);
  // The target month may be shorter than the day asks for: 31 January plus one month becomes 28 or
  // 29 February.
  chr::day last = chr::year_month_day_last(ym.year(), chr::month_day_last(ym.month())).day();
  chr::year_month_day r(ym.year(), ym.month(), d.day() > last ? last : d.day());
  return DayNumber(r) + TimeOfDay(t);
}

// ---- the random source of data versions -------------------------------------------

platform::TMutex gRandomLock;
TOlapRandomSource gRandomSource GUARDED_BY(gRandomLock);
uint32_t gRandomSeed GUARDED_BY(gRandomLock) = 0;
bool gRandomSeeded GUARDED_BY(gRandomLock) = false;

// An installed source replaces the built-in generator. It is called with the lock held, so it must
// not call back into this function or SetOlapRandomSource.
uint32_t NextRandomNumber() {
  platform::TLockGuard g(gRandomLock);
  if (gRandomSource) return gRandomSource();
  if (!gRandomSeeded) {
    // Seeding happens once, on first use; the tick count stands in when the platform gives no
    // random bytes.
    if (!platform::RandomBytes(&gRandomSeed, sizeof gRandomSeed)) gRandomSeed = platform::GetTickCount();
    gRandomSeeded = true;
  }
  // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits.
  gRandomSeed = gRandomSeed * 134775813u + 1u;
  return gRandomSeed;
}

// "hh:nn:ss:zzz" of a span of days.
std::string FormatSpan(double days) {
  // A negative span, as after the clock was set back, counts as zero. Whole days are dropped by
  // the modulo below: 1.5 days prints as 12:00:00:000.
  int64_t ms = std::llround((days < 0 ? 0 : days) * 86400000.0);
  return Format("%.2d:%.2d:%.2d:%.3d", {int32_t(ms / 3600000 % 24), int32_t(ms / 60000 % 60),
                                        int32_t(ms / 1000 % 60), int32_t(ms % 1000)});
}

std::string Caption(const Tqv7OlapCubeField* f) { return f->GetUserName(); }

// v made unique among taken (case ignored) by appending 1, 2, ...
template <class Taken>
std::string MadeUnique(const std::string& v, Taken taken) {
  if (!taken(v)) return v;
  // The number is appended to the original text, not to the last candidate: Sales, Sales1, Sales2.
  // The loop ends once taken answers false.
  for (int n = 1;; ++n)
    if (std::string c = v + std::to_string(n); !taken(c)) return c;
}

}  // namespace

// ---- data versions and build times ---------------------------------------------------

void SetOlapRandomSource(TOlapRandomSource source) {
  platform::TLockGuard g(gRandomLock);
  gRandomSource = std::move(source);
}

// Zero stands for "no version yet" and is not returned: the highest value wraps to 1, and a first
// version starts at a random number instead of 1.
uint32_t NextDataVersion(uint32_t version) {
  if (version == 0xFFFFFFFFu) return 1;
  if (version != 0) return version + 1;
  // Skips 1 to 32 numbers, depending on the clock, so that the starting version also varies with
  // the moment of the call.
  const uint32_t stirs = (platform::GetTickCount() & 31u) + 1;
  for (uint32_t i = 0; i < stirs; ++i) NextRandomNumber();
  uint32_t r = 0;
  // The limit of 64 tries keeps a source that yields nothing but zeros from hanging the loop; 1 is
  // used then.
  for (int i = 0; i < 64 && r == 0; ++i) r = NextRandomNumber();
  return r == 0 ? 1 : r;
}

TDateTime NextBuildTime(int32_t period, int32_t fixedHour, TDateTime lastTry) {
  const double t = lastTry;
  const bool hourSet = fixedHour != kNoHour;
  const double h = hourSet ? fixedHour / 24.0 : 0.0;
  const bool hourLater = hourSet && h > TimeOfDay(t);
  double r = 0;
  switch (period) {
    // These periods return at once, so a fixed hour has no effect on them.
    case cpNever: return 0.0;
    case cpHour: return t + 1.0 / 24;
    case cp2Hours: return t + 2.0 / 24;
    case cpHalfDay: return t + 0.5;
    case cpWeek: r = t + 7; break;
    case cpMonth: r = IncMonth(t, 1); break;
    case cpDay: r = hourLater ? t : t + 1; break;
    case cpSunday: case cpMonday: case cpTuesday: case cpWednesday: case cpThursday: case cpFriday:
    case cpSaturday: {
      // The subtraction brings the period onto the 1 to 7 scale of DayOfWeek. With Monday wanted
      // (2) and a last try on Thursday (5), the next date is 2 + 7 - 5 = 4 days on.
      const int w = period - 6, d = DayOfWeek(t);
      if (w < d) r = t + (w + 7 - d);
      else if (w > d) r = t + (w - d);
      else r = hourLater ? t : t + 7;
      break;
    }
    case cpMonthFirstDay: case cpQuarterFirstDay: case cpYearFirstDay: {
      const chr::year_month_day d = DateOf(t);
      const unsigned m = unsigned(d.month());
      // When the last try fell on the first day itself but before the fixed hour, the build is
      // still due that day; otherwise it moves to the next month, quarter or year.
      bool onFirst = unsigned(d.day()) == 1;
      chr::year_month next;
      if (period == cpMonthFirstDay) {
        next = chr::year_month(d.year(), d.month()) + chr::months(1);
      } else if (period == cpQuarterFirstDay) {
        onFirst = onFirst && (m - 1) % 3 == 0;
        // Goes back to the quarter's first month before adding three: May (5) gives 4 / 3 * 3 + 1
        // = 4, April, and so July.
        next = chr::year_month(d.year(), chr::month((m - 1) / 3 * 3 + 1)) + chr::months(3);
      } else {
        onFirst = onFirst && m == 1;
        next = chr::year_month(d.year() + chr::years(1), chr::January);
      }
      r = onFirst && hourLater ? t : DayNumber(next / 1) + TimeOfDay(t);
      break;
    }
    default: r = 0; break;  // on new data, on demand
  }
  // A zero r carries no date, so the hour's fraction alone is returned; otherwise the old time of
  // day is cut off before the hour is added.
  if (hourSet) r = r == 0 ? h : std::floor(r) + h;
  return r;
}

// ---- cube fields -------------------------------------------------------------------------

Tqv7OlapCubeField::Tqv7OlapCubeField(int32_t ident) : TIntegerID(ident) {}

// Built from the ident, so it is distinct for distinct idents: 255 gives F000000FF.
// RegenerateSysName compares with it to tell whether the name was ever set.
std::string Tqv7OlapCubeField::DefaultSysName() const { return Format("F%.8X", {GetIdent()}); }

std::string Tqv7OlapCubeField::GetFieldName() const {
  std::string name = FFieldName;
  // In the raw state the macro stays unexpanded. SetFields of the cube depends on this: otherwise
  // the copy would hold the expansion and no longer follow FAlterNames.
  if (FList && FList->Cube() && !FList->Raw()) {
    const size_t at = UpperCase(name).find(kDataNameMacro);
    if (at != std::string::npos)
      name.replace(at, std::string(kDataNameMacro).size(), FList->Cube()->FAlterNames ? "AltName" : "Name");
  }
  return UpperCase(name);
}

void Tqv7OlapCubeField::SetFieldName(std::string v) {
  if (v == FFieldName) return;
  FFieldName = std::move(v);
  RegenerateSysName();
}

void Tqv7OlapCubeField::SetLinkPath(std::string v) {
  QV_ASSERT(v.size() <= 60, kOlapModule, "Tqv7OlapCubeField.SetLinkPath: link path longer than 60 characters");
  // The path is read in groups of three characters and ends before the first group 000. Only whole
  // groups count: 01A02B000 becomes 01A02B, but 100020 stays, although it contains three zeros in
  // a row.
  for (size_t i = 0; i + 3 <= v.size(); i += 3)
    if (v.compare(i, 3, "000") == 0) {
      v.resize(i);
      break;
    }
  if (v == FLinkPath) return;
  FLinkPath = std::move(v);
  RegenerateSysName();
}

std::string Tqv7OlapCubeField::GetSysFieldName() const {
  return FSysFieldName.empty() ? DefaultSysName() : UpperCase(FSysFieldName);
}

void Tqv7OlapCubeField::SetSysFieldName(std::string v) {
  v = NormCut(NormNoBlanks(v), 40);
  // A user name that merely repeats the system name follows it; one chosen separately is kept. The
  // comparison must come before FSysFieldName changes, as it needs the old name.
  if (FUserName.empty() || SameText(FUserName, GetSysFieldName())) FUserName = v;
  FSysFieldName = std::move(v);
}

std::string Tqv7OlapCubeField::GetUserName() const { return FUserName.empty() ? GetSysFieldName() : FUserName; }

void Tqv7OlapCubeField::SetUserName(std::string v) {
  // While loading, stored names are taken as they are, because the neighbours may not be complete
  // yet. An empty name needs no number: GetUserName then falls back to the system name.
  if (FList && !FList->Loading() && !v.empty())
    v = MadeUnique(v, [&](const std::string& c) {
      for (int32_t i = 0; i < FList->Count(); ++i)
        if (FList->Field(i) != this && SameText(FList->Field(i)->GetUserName(), c)) return true;
      return false;
    });
  FUserName = NormCut(std::move(v), 255);
}

void Tqv7OlapCubeField::RegenerateSysName() {
  if (!FList || FList->Loading() || FList->Raw() || !FList->Cube()) return;
  if (!IsItemOfLoadedCollection(FList->Cube())) return;
  // A system name that differs from the default was set already and must survive later changes of
  // field name or link path.
  if (GetSysFieldName() != DefaultSysName()) return;
  const std::string field = UpperCase(FFieldName);
  std::string name;
  if (!HasNoOwnSource() && IsValidIdent(field) && !FLinkPath.empty()) {
    // Fields that read the same data field through the same link path share one system name, so an
    // existing one is taken over before a new one is made up.
    for (int32_t i = 0; i < FList->Count() && name.empty(); ++i) {
      Tqv7OlapCubeField* o = FList->Field(i);
      if (o != this && o->FLinkPath == FLinkPath && UpperCase(o->FFieldName) == field) name = o->GetSysFieldName();
    }
    if (name.empty())
      name = MadeUnique(field, [&](const std::string& c) {
        for (int32_t i = 0; i < FList->Count(); ++i)
          if (FList->Field(i) != this && SameText(FList->Field(i)->GetSysFieldName(), c)) return true;
        return false;
      });
  }
  // Fields without a source of their own, without a link path or with a field name that is no
  // valid identifier end up here and keep the default.
  if (name.empty()) name = DefaultSysName();
  SetSysFieldName(name);
}

void Tqv7OlapCubeField::SetAxis(tdDimAxis v) {
  if (v == FAxis) return;
  if (FList) FList->DropFromAxes(GetIdent());
  // Must be set before the lines below, since PlaceLoaded finds its list through FAxis.
  FAxis = v;
  if (!FList) return;
  if (FList->Loading()) {
    // The stored place may have come first.
    if (FLoadedPosition >= 0) PlaceLoaded(FLoadedPosition);
  } else if (std::vector<int32_t>* list = FList->AxisListOf(v)) {
    list->push_back(GetIdent());
  }
}

// Puts the field at exactly place n while loading. With an empty list, ident 7 at place 2 gives 0,
// 0, 7.
void Tqv7OlapCubeField::PlaceLoaded(int32_t n) {
  std::vector<int32_t>* list = FList ? FList->AxisListOf(FAxis) : nullptr;
  if (!list || n < 0) return;
  // Stored places may arrive in any order: the list keeps holes (0) until
  // every field of the axis has taken its place.
  const int32_t id = GetIdent();
  // An earlier place is blanked, not erased, so that the fields behind it keep their indexes.
  for (int32_t& e : *list)
    if (e == id) e = 0;
  if (int32_t(list->size()) < n + 1) list->resize(size_t(n) + 1, 0);
  (*list)[size_t(n)] = id;
}

// The place is not stored in the field but looked up in the axis list; -1 means the field has no
// axis list or is not in it.
int32_t Tqv7OlapCubeField::GetPosition() const {
  const std::vector<int32_t>* list = FList ? FList->AxisList(FAxis) : nullptr;
  if (!list) return -1;
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i] == GetIdent()) return int32_t(i);
  return -1;
}

void Tqv7OlapCubeField::SetPosition(int32_t n) {
  if (FList && FList->Loading()) {
    if (n < 0) return;
    // Kept because the axis may arrive after the position; SetAxis then uses it to place the
    // field.
    FLoadedPosition = n;
    PlaceLoaded(n);
    return;
  }
  std::vector<int32_t>* list = FList ? FList->AxisListOf(FAxis) : nullptr;
  if (!list) return;
  const int32_t id = GetIdent();
  // Removing first means n counts places in the list without this field. In 5, 7, 9, moving 5 to
  // place 2 gives 7, 9, 5. A negative n leaves the field off the list, though FAxis is unchanged.
  std::erase(*list, id);
  if (n < 0) return;
  const size_t at = std::min(size_t(n), list->size());
  list->insert(list->begin() + std::ptrdiff_t(at), id);
}

// Values above 1 become 1, and zero or less becomes 0.0001, so the scale stays positive; those
// between pass unchanged.
void Tqv7OlapCubeField::SetFactScale(double v) { FFactScale = v > 1 ? 1.0 : v <= 0 ? 0.0001 : v; }

void Tqv7OlapCubeField::SetCalculationType(TFieldCalculationMode v) {
  FCalculationType = v;
  // The flag feeds HasNoOwnSource, so changing the calculation type can also change where the
  // field's data name comes from.
  if (v == fcmAggregate || v == fcmExtSource) SetIndexedFlag(FFlags, tfCalcBeforeGroup, false);
  if (v == fcmCondition) SetIndexedFlag(FFlags, tfCalcBeforeGroup, true);
}

void Tqv7OlapCubeField::SetCalcBeforeGroup(bool v) {
  SetIndexedFlag(FFlags, tfCalcBeforeGroup, v && FCalculationType != fcmAggregate);
}

// The limit depends on FFltDateMode, so the mode has to be set before the value. The modes listed
// below may reach back 99 years, in their own unit: 1188 months or 396 quarters, for instance.
void Tqv7OlapCubeField::SetFltDateValue(int32_t v) {
  int64_t limit = 65535;
  const double now = platform::Clock().Now();
  // Counted from today's date, so that the leap days that really fall in the span are included.
  const int64_t days = int64_t(std::floor(now) - std::floor(IncMonth(now, -99 * 12)));
  switch (FFltDateMode) {
    case dfmXDays: limit = days; break;
    case dfmXWeeks: limit = days / 7; break;
    case dfmXMonths: limit = 99 * 12; break;
    case dfmXQuarters: limit = 99 * 4; break;
    case dfmXYears: limit = 99; break;
    default: break;
  }
  FFltDateValue = uint16_t(NormClamp(v, 0, limit));
}

int64_t Tqv7OlapCubeField::GetFltMaxValue() const { return FFltDateMode == dfmMinMaxValue ? FFltMaxValue : 73051; }

void Tqv7OlapCubeField::SetFactFormula(TStringList* v) {
  if (!v || v == &FFactFormula) return;
  FFactFormula.Assign(v);
}

// True for a field that takes its values from other fields, through a source fact or formula,
// rather than from a data field. DataName, FormulaName, Validate and RegenerateSysName all branch
// on it.
bool Tqv7OlapCubeField::HasNoOwnSource() const {
  return FLinkPath.empty() && !GetCalcBeforeGroup() && FCalculationType != fcmDefValued &&
         FCalculationType != fcmExtSource;
}

// Finds the name under which the field's data is delivered. A derived field answers with the name
// of the field its source chain ends at; an empty result means there is no such field.
std::string Tqv7OlapCubeField::DataName() const {
  if (!FList) return GetSysFieldName();
  if (HasNoOwnSource()) {
    // Source facts may chain; a chain that comes back has no data name.
    const Tqv7OlapCubeField* f = this;
    // The step count is bounded by the number of fields, so a circle such as A to B to A ends the
    // walk instead of running forever.
    for (int depth = 0; depth <= FList->Count() && f->HasNoOwnSource(); ++depth) {
      const Tqv7OlapCubeField* src = FList->FieldById(f->FFactSrcFact);
      if (!src || src == f) return {};
      f = src;
    }
    return f->HasNoOwnSource() ? std::string() : f->DataName();
  }
  const std::string sys = GetSysFieldName();
  if (FDimModifier == dm_none) return sys;
  const std::string field = UpperCase(FFieldName);
  // A time split needs a column apart from the plain one: the modifier's number is appended when
  // the system name equals the field name or another field uses it too.
  if (FDimModifier == dm_time_split) {
    bool shared = sys == field;
    for (int32_t i = 0; i < FList->Count() && !shared; ++i)
      shared = FList->Field(i) != this && FList->Field(i)->GetSysFieldName() == sys;
    return shared ? sys + "_" + std::to_string(int(FDimModifier)) : sys;
  }
  int32_t first = -1;
  for (int32_t i = 0; i < FList->Count(); ++i) {
    Tqv7OlapCubeField* o = FList->Field(i);
    if (UpperCase(o->FFieldName) != field || o->FLinkPath != FLinkPath) continue;
    // An unmodified field on the same source already delivers the column, so its name is reused.
    if (o != this && o->FDimModifier == dm_none) return o->GetSysFieldName();
    if (first < 0) first = i;
  }
  // Without an unmodified field, those sharing a source agree on the index of the first of them:
  // CITY at places 2 and 5 gives CITY___2 for both. The name therefore shifts when fields before
  // them are removed.
  return Format("%s___%d", {field, first});
}

std::string Tqv7OlapCubeField::FormulaName() const { return HasNoOwnSource() ? GetSysFieldName() : DataName(); }

bool Tqv7OlapCubeField::References(const Tqv7OlapCubeField* x) const {
  if (x == this) return false;
  // A formula names its operands in text, so the name is searched for there, ignoring case; other
  // calculation types refer to their source by ident, where 0 means none.
  if (FCalculationType == fcmDoFormula) {
    const std::string name = UpperCase(x->FormulaName());
    return !name.empty() && UpperCase(FFactFormula.Text()).find(name) != std::string::npos;
  }
  return FFactSrcFact != 0 && FFactSrcFact == x->GetIdent();
}

void Tqv7OlapCubeField::Validate() {
  // Fields without a calculation skip every check below, the system name included.
  if (FCalculationType == fcmNone) return;
  const std::string caption = Caption(this);
  if (FCalculationType == fcmDefValued && FDefValue == 0) RaiseCodedError(erEmptyValue, {caption});
  if (FCalculationType == fcmDoFormula && Trim(FFactFormula.Text()).empty()) RaiseCodedError(erEmptyFormula, {caption});
  if (FCalculationType == fcmUndefined) RaiseCodedError(erNoCalcType, {caption, GetSysFieldName()});
  if (FCalculationType == fcmDivision) {
    Tqv7OlapCubeField* num = FList ? FList->FieldById(FFactNumerator) : nullptr;
    Tqv7OlapCubeField* den = FList ? FList->FieldById(FFactDenominator) : nullptr;
    if (!num || !den) RaiseCodedError(erBadOperands, {caption});
    // Validating has a side effect here: the formula is rebuilt from the current operands,
    // replacing whatever text it held.
    FFactFormula.SetText(num->GetFieldName() + "/" + den->GetFieldName());
  }
  if (FCalculationType == fcmAggregate || FCalculationType == fcmCondition) {
    Tqv7OlapCubeField* src = FList ? FList->FieldById(FFactSrcFact) : nullptr;
    // The source must be another field on the fact axis that has data of its own or is a formula,
    // so aggregations and conditions cannot be stacked on a derived fact of another kind.
    if (!src || src == this || src->FAxis != daFact || (src->HasNoOwnSource() && src->FCalculationType != fcmDoFormula))
      RaiseCodedError(erBadSourceFact, {caption});
  }
  const std::string sys = GetSysFieldName();
  if (!IsValidIdent(sys)) RaiseCodedError(erIllegalSysName, {caption, sys});
  if (GetIndexedFlag(FFlags, tfIgnored) || !FList) return;
  for (int32_t i = 0; i < FList->Count(); ++i) {
    Tqv7OlapCubeField* o = FList->Field(i);
    if (o == this || GetIndexedFlag(o->FFlags, tfIgnored) || !SameText(o->GetSysFieldName(), sys)) continue;
    if (!HasNoOwnSource() && (o->FLinkPath == FLinkPath || UpperCase(o->FFieldName) == UpperCase(FFieldName)))
      continue;
    RaiseCodedError(erSameSysName, {caption, Caption(o), UpperCase(sys)});
  }
}

Tqv7OlapCubeFields::Tqv7OlapCubeFields() : TFieldedSortCollection(Tqv7OlapCubeField::ClassInfo(), 10, 10) {
  SetDuplicates(dupRefuse);
}

// Shares the switch of AxisListOf; handing the list out as const keeps callers from changing it
// through this path.
const std::vector<int32_t>* Tqv7OlapCubeFields::AxisList(tdDimAxis axis) const {
  return const_cast<Tqv7OlapCubeFields*>(this)->AxisListOf(axis);
}

std::vector<int32_t>* Tqv7OlapCubeFields::AxisListOf(tdDimAxis axis) {
  switch (axis) {
    case daFact: return &FFacts;
    case daVertDim: return &FVertDims;
    case daHorDim: return &FHorDims;
    default: return nullptr;
  }
}

void Tqv7OlapCubeFields::DropFromAxes(int32_t ident) {
  for (auto* list : {&FFacts, &FVertDims, &FHorDims}) std::erase(*list, ident);
}

void Tqv7OlapCubeFields::EntryInserted(void* entry) {
  // The entry was stored as a TIdentItem pointer, so it has to be cast back to that type first; a
  // direct cast from void could give a wrong address.
  auto* f = static_cast<Tqv7OlapCubeField*>(static_cast<TIdentItem*>(entry));
  f->FList = this;
  // Keeps FCountID at no less than the highest ident inserted.
  if (f->GetIdent() > FCountID) FCountID = f->GetIdent();
}

void Tqv7OlapCubeFields::FreeItem(void* entry) {
  // The ident must be read and taken off the axes before the base class frees the field, or the
  // lists would keep an ident without a field.
  if (auto* f = static_cast<Tqv7OlapCubeField*>(static_cast<TIdentItem*>(entry))) DropFromAxes(f->GetIdent());
  TFieldedSortCollection::FreeItem(entry);
}

void Tqv7OlapCubeFields::DeleteField(int32_t ident) {
  Tqv7OlapCubeField* f = FieldById(ident);
  if (!f) return;
  // During loading the reference check is skipped. Otherwise a field still used by a formula or as
  // a source fact raises an error and stays in place.
  if (!Loading())
    for (int32_t i = 0; i < Count(); ++i)
      if (Field(i)->References(f)) RaiseCodedError(erFieldReferenced, {Caption(Field(i)), Caption(f)});
  RemoveAndFree(f);
}

// ---- cubes ---------------------------------------------------------------------------------

Tqv7OlapCube::Tqv7OlapCube(int32_t ident) : TCatNamedClassifierItem(ident) { FFields.SetCube(this); }

void Tqv7OlapCube::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType k;
  k.LinkedCollection = 152;
  k.PropType = TypeInfo<TLinkToOLAPCubeStatus>();
  k.Getter = GetterOf<Tqv7OlapCube, &Tqv7OlapCube::GetServerStatus>();
  k.Setter = SetterOf<Tqv7OlapCube, &Tqv7OlapCube::SetServerStatus>();
  kinds.push_back(k);
}

void Tqv7OlapCube::SetFields(Tqv7OlapCubeFields* v) {
  if (!v || v == &FFields) return;
  // Raw on the source makes its getters give the unexpanded macro; loading on the target keeps
  // names and positions from being regenerated or renumbered during the copy.
  v->BeginRaw();
  const bool wasLoading = FFields.Loading();
  FFields.SetLoading(true);
  // The destructor restores both states even if copying a field throws, and leaves the target
  // loading if it was so before.
  struct TEnd {
    Tqv7OlapCubeFields *Source, *Target;
    bool Was;
    ~TEnd() {
      Target->SetLoading(Was);
      Source->EndRaw();
    }
  } end{v, &FFields, wasLoading};
  FFields.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i)
    if (TIdentItem* f = FFields.AddNew(v->Field(i)->GetIdent())) f->Assign(v->Field(i));
  // The counter only moves up, even if the source's highest field was deleted earlier.
  FFields.SetCountID(std::max(FFields.GetCountID(), v->GetCountID()));
}

void Tqv7OlapCube::SetCubePurpose(TOlapCubePurpose v) {
  if (v == FCubePurpose) return;
  // The period is adjusted only when the purpose changes, so a period set afterwards stays.
  if (v == caReferencesData) FPeriodicity = cpNever;
  if (v == caDynamic) FPeriodicity = cpOnDemand;
  FCubePurpose = v;
}

// A link with the SQL scheme overrides the stored source type.
TCubeSourceType Tqv7OlapCube::GetSourceType() const {
  return GetLink_Scheme() == kSqlScheme ? cstSQL : FSourceType;
}

void Tqv7OlapCube::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  const std::string name = GetItemName();
  if (FCubePurpose == caCashReportData) {
    if (Trim(FSysName).empty()) RaiseCodedError(erEmptySysName, {name});
    if (!IsValidIdent(FSysName)) RaiseCodedError(erBadSysName, {name, FSysName});
  }
  if (FCubePurpose == caReferencesData && FReferenceN == 0) RaiseCodedError(erNoReference, {name});
}

void Tqv7OlapCube::Validate() {
  TCatNamedClassifierItem::Validate();
  for (int32_t i = 0; i < FFields.Count(); ++i) FFields.Field(i)->Validate();
}

TReferentItem* Tqv7OlapCube::GetLinkTarget(TReferentItem* item) {
  TReferentItem* target = TCatNamedClassifierItem::GetLinkTarget(item);
  // A cash report detail is only a step on the way: the link leads on to its document. If the
  // documents reference cannot be found, the detail itself is returned.
  if (auto* detail = dynamic_cast<Tqv7CashReportDetail*>(target))
    if (TReferentCollection* documents = FindReferenceByNumber(kRefDocuments))
      return documents->FindItem(detail->GetLink_Document());
  return target;
}

void Tqv7OlapCube::Assign(TPersistent* source) {
  TCatNamedClassifierItem::Assign(source);
  if (auto* item = dynamic_cast<TReferentItem*>(source); item && !Collection() && item->GetIdent() == 0)
    SetSourceIdent(item->GetSourceIdent());
}

void Tqv7OlapCube::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

// ---- check tables ------------------------------------------------------------------------

std::string TCheckTable::GetPrimaryKey() const {
  std::string s;
  for (const std::string& k : FKeyFields) s += (s.empty() ? "" : ",") + k;
  return s;
}

void TCheckTable::SetPrimaryKey(std::string v) {
  FKeyFields.clear();
  size_t from = 0;
  // Equality lets a trailing comma or an empty text pass through once more with an empty part,
  // which is dropped. "ID, ,NAME" gives ID and NAME, which GetPrimaryKey joins to "ID,NAME".
  while (from <= v.size()) {
    size_t comma = v.find(',', from);
    if (comma == std::string::npos) comma = v.size();
    std::string part = Trim(v.substr(from, comma - from));
    if (!part.empty()) FKeyFields.push_back(std::move(part));
    from = comma + 1;
  }
}

void TCheckTable::SetFields(TCheckTableFields* v) {
  // Assigning the collection to itself must stop here, as FreeAll would empty the source as well.
  if (!v || v == &FFields) return;
  FFields.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i)
    if (TIdentItem* f = FFields.AddNew(v->GetItem(i)->GetIdent())) f->Assign(v->GetItem(i));
}

void TCheckTable::GetLangName(int32_t language, std::string& name) {
  TCatNamedClassifierItem::GetLangName(language, name);
  if (name.empty()) name = FTableName;
}

void TCheckTable::GetName(std::string& name) {
  TCatNamedClassifierItem::GetName(name);
  if (name.empty()) name = FTableName;
}

// ---- cash report details -------------------------------------------------------------------

void Tqv7CashReportDetail::GetLangName(int32_t language, std::string& name) {
  TReferentCollection* cubes = FindReferenceByNumber(kCubes);
  // The linked cube's name comes first; the detail's own name is used when there is no cube or the
  // cube has no name in this language.
  if (TReferentItem* cube = cubes && FOlapCube ? cubes->FindItem(FOlapCube) : nullptr) {
    cube->GetLangName(language, name);
    if (!name.empty()) return;
  }
  TCatNamedClassifierItem::GetLangName(language, name);
}

void Tqv7CashReportDetail::GetName(std::string& name) {
  TReferentCollection* cubes = FindReferenceByNumber(kCubes);
  if (TReferentItem* cube = cubes && FOlapCube ? cubes->FindItem(FOlapCube) : nullptr) {
    cube->GetName(name);
    if (!name.empty()) return;
  }
  TCatNamedClassifierItem::GetName(name);
}

// ---- build statuses ----------------------------------------------------------------------------

std::string Tqv7OLAPCubeStatus::KeyOf(int32_t server, int32_t refNo, int32_t objID) {
  return IntKey(server) + IntKey(refNo) + IntKey(objID);
}

std::string Tqv7OLAPCubeStatus::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType != 0)
    AssertionFailed(Format("Tqv7OLAPCubeStatus.GetSecondaryKey: unknown OrderIndex = %d", {orderType}), kOlapModule,
                    __LINE__);
  return KeyOf(FRepsServerID, FRefNo, FObjID);
}

void Tqv7OLAPCubeStatus::SetKey(int32_t server, int32_t refNo, int32_t objID) {
  if (server == FRepsServerID && refNo == FRefNo && objID == FObjID) return;
  TSecondaryOrder* order = Collection() ? Collection()->FindSecondaryOrder(0) : nullptr;
  const bool filed = order && order->Holds(this);
  // The order files items by key, so the status has to leave it under the old key and return under
  // the new one; changing the fields in place would leave it misfiled.
  if (filed) order->RemoveItem(this);
  FRepsServerID = server;
  FRefNo = refNo;
  FObjID = objID;
  // The cached object belongs to the old key and must be looked up again.
  FObjectLooked = false;
  FObject = nullptr;
  if (filed) order->AddItem(this);
}

// The lookup runs once per key, and a miss is remembered too: an object that appears later is not
// noticed until SetKey changes the key.
TReferentItem* Tqv7OLAPCubeStatus::Object() {
  if (!FObjectLooked) {
    FObjectLooked = true;
    TReferentCollection* c = FRefNo > 0 && FRefNo <= 255 ? FindReferenceByNumber(FRefNo) : nullptr;
    FObject = c ? c->FindItem(FObjID) : nullptr;
  }
  return FObject.Get();
}

TDateTime Tqv7OLAPCubeStatus::GetNextTime() {
  // These defaults apply when the object is gone or has no schedule, and make the result 0. Only
  // cubes supply a fixed hour.
  int32_t period = cpNever, hour = kNoHour;
  TReferentItem* object = Object();
  if (auto* cube = dynamic_cast<Tqv7OlapCube*>(object)) {
    period = cube->FPeriodicity;
    hour = cube->FFixedHour;
  } else if (auto* report = dynamic_cast<TScheduledReport*>(object)) {
    period = report->FScheduledPeriod;
  } else if (object) {
    if (const TPropInfo* p = GetPropInfo(object, "ScheduledPeriod")) period = int32_t(GetOrdProp(object, p));
  }
  return NextBuildTime(period, hour, FLastTryTime);
}

TReferentItem* Tqv7OLAPCubeStatuses::FindStatus4ServAndObject(int32_t server, int32_t refNo, int32_t objID,
                                                              bool create) {
  QV_ASSERT(server != 0, kOlapModule, "Tqv7OLAPCubeStatuses.FindStatus4ServAndObject: illegal report server specified");
  const std::string key = Tqv7OLAPCubeStatus::KeyOf(server, refNo, objID);
  TReferentItem* found = nullptr;
  // The secondary order finds the key directly; without it the statuses are compared one by one
  // using the same key, so both ways agree.
  if (FindSecondaryOrder(0)) {
    found = FindBySecondaryKey(key, 0);
  } else {
    for (int32_t i = 0; i < Count() && !found; ++i)
      if (auto* s = dynamic_cast<Tqv7OLAPCubeStatus*>(ItemAt(i)); s && s->GetSecondaryOrderKeyOf(0) == key) found = s;
  }
  if (found || !create) return found;
  // The statuses are this station's own: the next ident after the highest.
  int32_t ident = 1;
  for (int32_t i = 0; i < Count(); ++i) ident = std::max(ident, ItemAt(i)->GetIdent() + 1);
  auto* s = static_cast<Tqv7OLAPCubeStatus*>(CreateNewItem(ident));
  // The key is set before Post, so the new status is not posted with an empty key.
  s->SetKey(server, refNo, objID);
  s->Post();
  return s;
}

namespace {
// Edits the status, runs change and posts; the edit is cancelled when
// anything fails.
template <class F>
void EditStatus(TReferentItem* item, F change) {
  auto* s = dynamic_cast<Tqv7OLAPCubeStatus*>(item);
  QV_ASSERT(s, kOlapModule, "not a cube status");
  s->Edit();
  try {
    change(s);
    s->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The failure may have come after the edit had already ended, so Cancel is called only if it
    // is still open.
    if (s->IsEditing()) s->Cancel();
    throw;
  }
}
}  // namespace

void Tqv7OLAPCubeStatuses::MarkProcessing(TReferentItem* status) {
  EditStatus(status, [](Tqv7OLAPCubeStatus* s) {
    // This start time is used twice later: StoreResultData measures the build's duration from it,
    // and GetNextTime counts the next build from it.
    s->FLastTryTime = platform::Clock().Now();
    s->FImmediatly = irDefault;
    s->FWasError = false;
    s->FLastError = std::string("Processing...");
  });
}

void Tqv7OLAPCubeStatuses::StoreResultData(TReferentItem* status, const std::string* data) {
  // The data is saved before the status is touched: if that fails, the exception leaves version
  // and times as they were. A null pointer means there is no data to store, yet the build still
  // counts as done.
  if (data) {
    IItemSaveLoadIntf* storage = ItemSaveLoad();
    if (!storage || !storage->SaveBlob(status, "Data", *data))
      throw Exception(Format("The built data of status %d could not be stored", {status->GetIdent()}));
  }
  EditStatus(status, [](Tqv7OLAPCubeStatus* s) {
    if (s->FRefNo == kCubes)
      if (auto* cube = dynamic_cast<Tqv7OlapCube*>(s->Object())) s->FLastChanged = cube->FLastChanged;
    s->FLastTime = s->FLastStopTime = platform::Clock().Now();
    s->FRecalcTime = FormatSpan(s->FLastTime - s->FLastTryTime);
    s->FWasError = false;
    s->FLastError = std::string();
    // Raised on each stored result, even when no data was passed.
    s->FDataVer = NextDataVersion(s->FDataVer);
  });
}

void RegisterOlapClasses() {
  RegisterClasses({Tqv7OlapCubeField::ClassInfo(), Tqv7OlapCubeFields::ClassInfo(), TCheckTableField::ClassInfo(),
                   TCheckTableFields::ClassInfo()});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(Tqv7OlapCubeScheme)
QV_CLASS_IMPL(Tqv7OlapCubeField)
QV_CLASS_IMPL(Tqv7OlapCubeFields)
QV_CLASS_IMPL(Tqv7OlapCube)
QV_CLASS_IMPL(Tqv7OlapCubes)
QV_CLASS_IMPL(TCheckTableField)
QV_CLASS_IMPL(TCheckTableFields)
QV_CLASS_IMPL(TCheckTable)
QV_CLASS_IMPL(TCheckTables)
QV_CLASS_IMPL(Tqv7CashReportDetail)
QV_CLASS_IMPL(Tqv7OLAPCubeStatus)
QV_CLASS_IMPL(Tqv7OLAPCubeStatuses)
QV_CLASS_IMPL(Tqv7OlapCubeSchemes)
QV_CLASS_IMPL(Tqv7CashReportDetails)
}  // namespace qv
