/*
 * Implements the behaviour of the order-database records: cutting texts, looking up names and
 * properties in reference collections, computing clock spans, judging check lists, and loading or
 * saving child rows. Lookups go through two helpers that tolerate a missing item, so the getters
 * built on them need no checks of their own. Messages and check lists keep their children in
 * separate tables, and load and save must use the same key columns to find them again.
 * InitOrderRecords has to run before records are streamed by class name.
 */
#include "orders/orderrecs.h"

#include <cmath>

#include "base/object/classes.h"
#include "base/text/qvutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/stations.h"
#include "orders/storage.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Must stay equal to what TCheckListDataDetail::GetRefColNum returns, since IsRight looks up the
// answer's item here by its Sifr.
constexpr int32_t kCheckListItemsRefNo = 101;

}  // namespace

std::string RefItemNameOf(int32_t number, int32_t ident) {
  std::string name;
  if (ident != 0) GetReferentItemName(number, ident, name);
  return name;
}

// Resolves collection, item and property in turn, and the first one missing gives def. The
// property is sought on the item's run-time class, so def also comes back when that class does not
// publish it. A property that exists with value 0 returns 0, not def.
int64_t RefItemOrdProp(int32_t number, int32_t ident, const char* prop, int64_t def) {
  TReferentCollection* c = ident != 0 ? FindReferenceByNumber(number) : nullptr;
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  const TPropInfo* p = item ? item->ClassType()->FindProp(prop) : nullptr;
  return p ? GetOrdProp(item, p) : def;
}

// Called by the SetCut templates in the header, which gives the invoice address parts the same
// cutting as the setters below.
std::string CutShortText(const std::string& v, size_t n) { return NormCut(v, n); }

// ---- TEntity, TInvoice

void TEntity::SetEntityName(const std::string& v) { FEntityName = NormCut(v, 255); }
void TEntity::SetRegNo(const std::string& v) { FRegNo = NormCut(v, 20); }
void TEntity::SetAddress(const std::string& v) { FAddress = NormCut(v, 255); }
void TEntity::SetExtraInfo(const std::string& v) { FExtraInfo = NormCut(v, 255); }
void TEntity::SetComment(const std::string& v) { FComment = NormCut(v, 255); }

void TInvoice::SetInvoiceNum(const std::string& v) { FInvoiceNum = NormCut(v, 35); }


void TInvoice::SetPrinted(bool v) {
  if (v == GetPrinted()) return;
  ForceState(v ? disPrinted : disOpened, false);
}

// ---- TCashInOutItem

TCashInOutItem::TCashInOutItem() : FDetails(std::make_unique<TCheckItemList>()) {}
TCashInOutItem::~TCashInOutItem() = default;

void TCashInOutItem::SetExtFiscID(const std::string& v) { FExtFiscID = NormCut(v, 35); }

std::string TCashInOutItem::GetReasonName() const {
  return OpenReasonName.empty() ? RefItemNameOf(kRefDepositReasons, iReason) : OpenReasonName;
}

// ---- rests

TDishRest::TDishRest() { Carvane = GetCurrentCashGroupIdent(); }

std::string TDishRest::GetAuthorName() const { return RefItemNameOf(kRefEmployees, GetAuthor()); }

// The published number goes into TQuantity as it is, without scaling by QntDecDigits.
TQuantity TDishRest::GetMinRestQnt() const {
  return TQuantity(RefItemOrdProp(kRefMenuItems, Sifr, "MinRestQnt", 0));
}

int32_t TDishRest::GetQntFormat() const {
  return int32_t(RefItemOrdProp(kRefMenuItems, Sifr, "QntDecDigits", 3));
}

// One menu item can have rests of several types, and their ident is the same Sifr, so a search by
// ident alone could not tell them apart. The first match in list order wins.
TDishRest* TDishRests::FindRest(int32_t menuItem, TDishRestType restType) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDishRest* rest = GetRest(i);
    if (rest && rest->Sifr == menuItem && rest->RestType == restType) return rest;
  }
  return nullptr;
}

TModifierStopListItem::TModifierStopListItem() { Carvane = GetCurrentCashGroupIdent(); }

std::string TModifierStopListItem::GetAuthorName() const { return RefItemNameOf(kRefEmployees, GetAuthor()); }

// ---- TWaiterMessage

TWaiterMessage::TWaiterMessage()
    : FButtons(std::make_unique<TWaiterMessageButtons>()),
      FTextParams(std::make_unique<tVarRecsStorage>()),
      FCaptionParams(std::make_unique<tVarRecsStorage>()) {}
TWaiterMessage::~TWaiterMessage() = default;

// Null leaves the present parameters in place instead of emptying them.
void TWaiterMessage::SetTextParams(tVarRecsStorage* v) {
  if (v && v != FTextParams.get()) FTextParams->Assign(v);
}

void TWaiterMessage::SetCaptionParams(tVarRecsStorage* v) {
  if (v && v != FCaptionParams.get()) FCaptionParams->Assign(v);
}

void TWaiterMessage::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TCheckItem::LoadChildren(prefix, key, list);
  FButtons->Clear();
  LoadList(FButtons.get(), TWaiterMessageButton::ClassInfo(), key, list ? list->CarvaneIdent : 0, nullptr,
           {kButtonKey}, {GetIdent()});
  // Display order comes from SortOrder, not from the UNI numbers that SaveChildren assigns.
  FButtons->Sort([](TDrawItem* a, TDrawItem* b) {
    return static_cast<TCheckItem*>(a)->SortOrder - static_cast<TCheckItem*>(b)->SortOrder;
  });
}

void TWaiterMessage::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TCheckItem::SaveChildren(prefix, key, flag);
  // UNI is just the position at the time of saving. After the first of three buttons is removed,
  // the former 2 and 3 are saved as 1 and 2, so a UNI cannot serve as a lasting reference to a
  // button.
  for (int32_t i = 0; i < FButtons->GetCount(); ++i) FButtons->GetItem(i)->SetUNI(i + 1);
  SaveList(FButtons.get(), TWaiterMessageButton::ClassInfo(), key, prefix, {kButtonKey}, {GetIdent()});
}

// ---- TBookItem

std::string TBookItem::GetTablesText() const {
  std::string text;
  for (size_t i = 0; i < Tables.size(); ++i) {
    if (i > 0) text += ", ";
    text += RefItemNameOf(kRefTables, Tables[i]);
  }
  return text;
}

// ---- TClockRec

int64_t ClockSpan(double from, double to) {
  if (from >= to) return 0;
  constexpr double kTolerance = 1e-6;
  // A day has 24 x 100 = 2400 hundredths of an hour: 90 minutes is 0.0625 day and gives 150, while
  // 20 minutes gives 33.33 and is cut to 33.
  return int64_t(std::trunc((to - from) * 2400.0 + kTolerance));
}

// During construction the call resolves to this class's own setter, so a generated GUID is
// upper-cased just like a received one.
TClockRec::TClockRec() { SetGUIDString(NewClassIDString()); }

void TClockRec::SetGUIDString(const std::string& value) { FGUIDString = UpperCase(value); }

int64_t TClockRec::GetDuration() const {
  // Caps a record left running too long: from 08:00 to 23:00 with a 12-hour maximum counts 1200,
  // not 1500.
  const double end = std::min(double(EndTime), double(StartTime) + double(MaxShiftDuration));
  return ClockSpan(StartTime, end);
}

// Counts only the overlap of record and shift. For a shift from 09:00 lasting 8 hours and a record
// from 08:30 to 18:00 the span is 09:00 to 17:00, which is 800. Without overlap, from is not
// before to and ClockSpan gives 0.
int64_t TClockRec::GetRightDuration() const {
  if (double(StartTime) >= double(EndTime)) return 0;
  const double from = std::max(double(ShiftStartTime), double(StartTime));
  const double to = std::min(double(ShiftStartTime) + double(ShiftDuration), double(EndTime));
  return ClockSpan(from, to);
}

// Fifteen minutes late gives 25. Less than 36 seconds late truncates to 0 although GetLateness is
// true, so a zero delay does not prove a punctual start.
int64_t TClockRec::GetDelay() const { return GetLateness() ? ClockSpan(ShiftStartTime, StartTime) : 0; }

void TClockRec::GetName(std::string& name) { name = RefItemNameOf(kRefEmployees, EmpID); }

// ---- check lists

bool TCheckListDataDetail::IsRight() const {
  // Needed before the comparison: with a rating of 0 an unanswered item would otherwise equal it
  // and count as right.
  if (IsEmpty()) return false;
  // A missing item also reads as rating 0, which makes 1 the right answer.
  const int64_t rating = RefItemOrdProp(kCheckListItemsRefNo, Sifr, "Rating", 0);
  return Value == rating || (rating == 0 && Value == 1);
}

TCheckListData::TCheckListData() : FDetails(std::make_unique<TCheckListDataDetails>()) {}
TCheckListData::~TCheckListData() = default;

// A list without details counts as finished, though GetFillingQuality calls it clqEmpty.
bool TCheckListData::GetFinished() const {
  for (int32_t i = 0; i < FDetails->GetCount(); ++i)
    if (FDetails->GetDetail(i)->IsEmpty()) return false;
  return true;
}

TCheckListFillingQuality TCheckListData::GetFillingQuality() const {
  bool anyAnswered = false, allRight = true;
  for (int32_t i = 0; i < FDetails->GetCount(); ++i) {
    TCheckListDataDetail* d = FDetails->GetDetail(i);
    if (!d->IsEmpty()) anyAnswered = true;
    if (!d->IsRight()) allRight = false;
  }
  // Tested first because allRight is still true for a list without details. One right and one open
  // answer give clqPartly, and so does a complete list with one wrong answer, so a finished list
  // need not be clqFully.
  if (!anyAnswered) return clqEmpty;
  return allRight ? clqFully : clqPartly;
}

void TCheckListData::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TCheckItem::LoadChildren(prefix, key, list);
  FDetails->Clear();
  LoadList(FDetails.get(), TCheckListDataDetail::ClassInfo(), key, list ? list->CarvaneIdent : 0, nullptr,
           {"Carvane", "CheckListUNI"}, {GetCurrentCashGroupIdent(), GetUNI()});
}

void TCheckListData::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TCheckItem::SaveChildren(prefix, key, flag);
  const int32_t carvane = GetCurrentCashGroupIdent();
  for (int32_t i = 0; i < FDetails->GetCount(); ++i) {
    // Both key columns are stamped before writing because LoadChildren selects the answers by
    // them. The value is the current cash group, not this record's own Carvane field.
    FDetails->GetDetail(i)->Carvane = carvane;
    FDetails->GetDetail(i)->CheckListUNI = GetUNI();
  }
  SaveList(FDetails.get(), TCheckListDataDetail::ClassInfo(), key, prefix, {"Carvane", "CheckListUNI"},
           {carvane, GetUNI()});
}

// ---- TCardInfoObj

void TCardInfoObj::SetEventInfoString(const std::string& v) {
  // Wipes the whole buffer so that a shorter text leaves no tail of the previous one. The length
  // is kept separately because copy adds no terminator, and a text of 1210 bytes fills the buffer
  // completely.
  FEventInfo.fill('\0');
  FEventInfoLength = std::min(v.size(), kEventInfoSize);
  v.copy(FEventInfo.data(), FEventInfoLength);
}

void InitOrderRecords() {
  RegisterClasses({TEntity::ClassInfo(), TInvoice::ClassInfo(), TCashInOutItem::ClassInfo(),
                   TCashInOutDetail::ClassInfo(), TDishRest::ClassInfo(), TDishRests::ClassInfo(),
                   TModifierStopListItem::ClassInfo(), TModifiersStopList::ClassInfo(), TWaiterMessage::ClassInfo(),
                   TWaiterMessageButton::ClassInfo(), TWaiterMessageButtons::ClassInfo(),
                   TMenuGroupLine::ClassInfo(), TBookItem::ClassInfo(), TClockRec::ClassInfo(),
                   TCheckListData::ClassInfo(), TCheckListDataDetail::ClassInfo(),
                   TCheckListDataDetails::ClassInfo(), TCardInfoObj::ClassInfo()});
}

// GetRest casts items without a check, so the class named here must match that cast; the same
// holds for the three lists below.
TClass TDishRests::ItemClass() const { return TDishRest::ClassInfo(); }

TClass TModifiersStopList::ItemClass() const { return TModifierStopListItem::ClassInfo(); }

TClass TWaiterMessageButtons::ItemClass() const { return TWaiterMessageButton::ClassInfo(); }

TClass TCheckListDataDetails::ItemClass() const { return TCheckListDataDetail::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TEntity)
QV_CLASS_IMPL(TInvoice)
QV_CLASS_IMPL(TCashInOutDetail)
QV_CLASS_IMPL(TCashInOutItem)
QV_CLASS_IMPL(TDishRest)
QV_CLASS_IMPL(TDishRests)
QV_CLASS_IMPL(TModifierStopListItem)
QV_CLASS_IMPL(TModifiersStopList)
QV_CLASS_IMPL(TWaiterMessageButton)
QV_CLASS_IMPL(TWaiterMessageButtons)
QV_CLASS_IMPL(TWaiterMessage)
QV_CLASS_IMPL(TMenuGroupLine)
QV_CLASS_IMPL(TBookItem)
QV_CLASS_IMPL(TClockRec)
QV_CLASS_IMPL(TCheckListDataDetail)
QV_CLASS_IMPL(TCheckListDataDetails)
QV_CLASS_IMPL(TCheckListData)
QV_CLASS_IMPL(TCardInfoObj)
}  // namespace qv
