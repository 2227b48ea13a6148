/*
 * Keeps the items of an order numbered, copied, checked and searchable. An item reaches its
 * container through its session: the container's generator hands out and takes back UNI values,
 * and the container remembers the lowest one it has seen. An item therefore needs a session with a
 * container before it can be numbered. Copying runs through AssignProperty and AttachToOwner,
 * which both obey thread-local rules set by TCopyScope. Lists attach what is added to them and
 * report their numbers to the container. Validation walks the same tree of items and sub-lists and
 * stops at the first error, thrown as ECheckItemError.
 */
#include "orders/check.h"
#include "base/object/cachedcast.h"

#include <cmath>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/netstream/comprw.h"
#include "base/netstream/comprw_mask.h"
#include "base/object/assertion.h"
#include "base/object/objhandles.h"
#include "base/text/qvutils.h"
#include "catalogue/employees.h"
#include "catalogue/tradegroups.h"
#include "catalogue/unigen.h"
#include "orders/itemerrors.h"
#include "platform/taskterminate.h"
#include "refs/items/nameditems.h"
#include "refs/model/refindex.h"
#include "refs/model/refprops.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

constexpr const char* kCheckModule = "ORDERS/Check";

tErrorDescriptor erNoSession{.Code = 2206, .SkipOSError = true,
                             .Text = "Can not set new UNI. No session assigned."};
tErrorDescriptor erNoSessions{.Code = 2207, .SkipOSError = true,
                              .Text = "Can not set new UNI. No Session.fSessions assigned."};
// AttachItems fills the placeholders by position: the caught message, the item's class name, then
// its code. Keep text and arguments in the same order.
tErrorDescriptor erAttachOther{.Code = 2027, .SkipOSError = true,
                               .Text = "Exception \"%s\" in SessionLoaded for item %s (%d)."};
tErrorDescriptor erAttachCoded{.Code = 2028, .SkipOSError = true,
                               .Text = "Exception in SessionLoaded for item \"%s\" (%d)."};
tErrorDescriptor erClone{.Code = 3448, .SkipOSError = true, .Text = "Exception on clone"};

// The copy rules' values: per thread, so a copy on one thread never sees
// another's.
thread_local int32_t tRenumberDepth = 0;
thread_local uint8_t tCopyFlags = 0;

// Employee 0 and an employee that is not found both give role 0, so callers cannot tell the two
// apart.
int32_t RoleOfEmployee(int32_t employee) {
  if (employee == 0) return 0;
  TEmployee* e = FindEmployee(employee);
  return e ? e->GetRoleIdent() : 0;
}

std::string ExceptionText(const std::exception& e) {
  if (auto* q = CachedCast<const Exception*>(&e)) return q->Message();
  return e.what();
}

}  // namespace

// ---- copy rules

int32_t RenumberDepth() { return tRenumberDepth; }
uint8_t CopyFlags() { return tCopyFlags; }

// FSavedFlags takes the outer flags before the body overwrites them. Flags are replaced but
// renumbering is counted: a scope with renumber false inside a renumbering one leaves the depth at
// 1, so the inner copy is still renumbered.
TCopyScope::TCopyScope(bool renumber, uint8_t flags) : FRenumber(renumber), FSavedFlags(tCopyFlags) {
  tCopyFlags = flags;
  if (FRenumber) ++tRenumberDepth;
}

// Restoring in the destructor keeps the thread's rules right even when Assign throws. Scopes must
// end in the reverse order of their creation, which local variables guarantee.
TCopyScope::~TCopyScope() {
  if (FRenumber) --tRenumberDepth;
  tCopyFlags = FSavedFlags;
}

// Passes the current flags on unchanged, so a GUID rule set by an outer scope still holds during
// this copy.
void AssignRenumbered(TPersistent* target, TPersistent* source) {
  TCopyScope scope(true, tCopyFlags);
  target->Assign(source);
}

void AssignWithFlags(TPersistent* target, TPersistent* source, uint8_t flags) {
  TCopyScope scope((flags & cfRenumber) != 0, flags);
  target->Assign(source);
}

// ---- TCheckItem

TCheckItem::TCheckItem() : FGuidString(NewClassIDString()) {}

TCheckItem::~TCheckItem() {
  // The number goes back to the order, so that it can be used again; the
  // derived parts are gone, so the class the number was taken for is used.
  try {
    ReleaseUNIToGenerator(true);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

void TCheckItem::ReleaseUNIToGenerator(bool onlyWhenMade) {
  TOrderSessionBase* s = FSession;
  // An item that is its own session is left out. In the destructor its derived part is already
  // gone, so GetSessions could no longer be called on it.
  if (!s || s == this) return;
  TOrderSessionsBase* sessions = s->GetSessions();
  // With onlyWhenMade a container that never made a generator is left alone, so destroying items
  // does not create one just to hand numbers back.
  if (!sessions || (onlyWhenMade && !sessions->HasUNIGenerator())) return;
  sessions->GetUNIGenerator()->ReturnNumber(FNumberClass.empty() ? ClassName() : FNumberClass, s->GetOrderIdent(),
                                            FUNI);
}

// The caller owns the result. The unique_ptr holds the object until the second assertion has
// passed, so a failure there does not leak it.
TCheckItem* TCheckItem::CreateWithSifr(TClass cls, int32_t sifr) {
  QV_ASSERT(cls && cls->InheritsFrom(TCheckItem::ClassInfo()), kCheckModule, "CreateWithSifr: not a check item class");
  std::unique_ptr<TObject> made(cls->Create());
  auto* item = CachedCast<TCheckItem*>(made.get());
  QV_ASSERT(item, kCheckModule, "CreateWithSifr: not a check item class");
  made.release();
  item->Sifr = sifr;
  return item;
}

// The copy obeys the rules in force on this thread: UNI is left out only inside a renumbering
// TCopyScope. A failed copy is freed by the unique_ptr. If the error call returns, the result is
// nil, so callers must check for it.
TCheckItem* TCheckItem::Clone() {
  try {
    std::unique_ptr<TCheckItem> copy(CreateWithSifr(ClassType(), Sifr));
    copy->Assign(this);
    return copy.release();
  } catch (...) {
    RethrowIfTaskTerminate();
    RaiseCodedErrorEx(erClone, false, erClone.Occurrences, {});
    return nullptr;
  }
}

void TCheckItem::LoadFromText(const std::string& text) { NetStringToObject(this, text); }

// Changing 7 to 9 hands 7 back under this class and the order's ident, stores 9, then tells the
// container about it. Changing 0 to 9 skips the first step and does not touch the generator.
// Setting 0 gives the old number back and notes nothing.
void TCheckItem::SetUNI(int32_t value) {
  if (value == FUNI) return;
  TOrderSessionBase* s = NumberingSession();
  // Nothing to hand back for 0: a record read from storage sets its number
  // without making the generator before the order is complete.
  if (FUNI != 0 && s && s->GetSessions()) {
    // Remembered for the destructor, where ClassName no longer answers the derived class and the
    // number would go back under the wrong name.
    FNumberClass = ClassName();
    s->GetSessions()->GetUNIGenerator()->ReturnNumber(FNumberClass, s->GetOrderIdent(), FUNI);
  }
  FUNI = value;
  if (value == 0 || !s) return;
  if (TOrderSessionsBase* sessions = s->GetSessions()) sessions->NoteUNI(value);
}

// SetUNI and AssignNewUNI both ask here, so a number is taken and replaced through the same
// session.
TOrderSessionBase* TCheckItem::NumberingSession() { return FSession; }

void TCheckItem::AssignNewUNI() {
  AssertTaskThread("TCheckItem.AssignNewUNI");
  TOrderSessionBase* s = NumberingSession();
  if (!s) RaiseCodedError(erNoSession, {});
  TOrderSessionsBase* sessions = s->GetSessions();
  if (!sessions) RaiseCodedError(erNoSessions, {});
  FNumberClass = ClassName();
  // The new number is taken before SetUNI returns the old one, so the old number is not yet back
  // in the generator when the new one is chosen.
  SetUNI(sessions->GetUNIGenerator()->TakeNumber(FNumberClass, s->GetOrderIdent()));
}

void TCheckItem::NewGuid() { SetGuidString(NewClassIDString()); }

// The role is looked up once and stored beside the employee. A later change of that employee's
// role does not reach the item through this setter.
void TCheckItem::SetCreator(int32_t employee) {
  FCreator = employee;
  iCreatorRole = RoleOfEmployee(employee);
}

void TCheckItem::SetAuthor(int32_t employee) {
  FAuthor = employee;
  iAuthorRole = RoleOfEmployee(employee);
}

// Setting true marks this item alone; setting false also clears every check item below it, level
// by level.
void TCheckItem::SetModified(bool value) {
  FModified = value;
  if (value) return;
  for (TDrawItemList* list : SubLists())
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (auto* item = CachedCast<TCheckItem*>(list->GetItem(i))) item->SetModified(false);
}

void TCheckItem::SetSession(TOrderSessionBase* session) {
  // Must be stored before AssignNewUNI, which finds the container through it. An item without a
  // number therefore raises an error if its new session has no container, while one that already
  // has a number does not.
  FSession = session;
  if (!session) return;
  if (FUNI == 0) AssignNewUNI();
  // The item brings its number and what its lists hold into the container.
  if (TOrderSessionsBase* sessions = session->GetSessions()) sessions->NoteUNIsOf(this);
}

void DropSessionLinksIn(TDrawItemList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (auto* sub = CachedCast<TCheckItem*>(list->GetItem(i))) {
      sub->SetSessionField(nullptr);
      sub->DropSessionLinks();
    }
}

// Clears the session of everything below this item but leaves its own FSession as it is; the
// caller decides about that one.
void TCheckItem::DropSessionLinks() {
  for (TDrawItemList* list : SubLists()) DropSessionLinksIn(list);
}

// Only valid on an object that really is a TOrderSessionBase, as static_cast checks nothing at run
// time.
void TCheckItem::SetOwnSession() { FSession = static_cast<TOrderSessionBase*>(this); }

int32_t TCheckItem::GetSessionUNI() const { return FSession ? FSession->GetUNI() : 0; }

TReferentItem* TCheckItem::GetRefItem() {
  // The cache is checked against Sifr on each call, so changing Sifr needs no reset: with ident 10
  // cached and Sifr now 12, the lookup below runs and replaces it.
  if (FRefItemCache.Get() && FRefItemCache->GetIdent() == Sifr) return FRefItemCache.Get();
  int32_t table = GetRefColNum();
  // A cache left from another Sifr never leads to looking up ident 0.
  if (Sifr == 0 || table == 0) return nullptr;
  // Raises the reference error when Sifr has no item in the table, so callers such as GetCode and
  // GetName can throw as well.
  TReferentItem* item = FindReferentItem(table, Sifr, true);
  QV_ASSERT(CachedCast<TCustomNamedClassifierItem*>(item), kCheckModule,
            "Reference item of " + ClassName() + " is not a named classifier item");
  FRefItemCache = TIntfPtr<TReferentItem>(item);
  return item;
}

int32_t TCheckItem::GetCode() {
  TReferentItem* ref = GetRefItem();
  return ref ? ref->GetCode() : 0;
}

std::string TCheckItem::GetName() { return GetItemName(0); }

std::string TCheckItem::GetItemName(int32_t language) {
  std::string name;
  if (TReferentItem* ref = GetRefItem()) ref->GetNameWithFallback(language, name);
  return name;
}

int32_t TCheckItem::GetMainParentIdent() {
  auto* named = CachedCast<TCustomNamedClassifierItem*>(GetRefItem());
  return named ? named->GetMainParentIdent() : 0;
}

// Answers ORDER and VISIT in any letter case with an object handle. Without a session, or for
// another name, the default comes back; with a session but no order object the answer is 0,
// whatever the default is.
int64_t TCheckItem::GetSpecialValue(const std::string& name, int64_t defaultValue) {
  if (!FSession) return defaultValue;
  std::string key = UpperAscii(name);
  if (key != "ORDER" && key != "VISIT") return defaultValue;
  TOrderSessionsBase* sessions = FSession->GetSessions();
  TObject* order = sessions ? sessions->GetOrderObject() : nullptr;
  if (!order) return 0;
  return ObjectHandle(key == "ORDER" ? order : sessions->GetVisitObject());
}

// Reads a property by name as an integer and falls back on GetSpecialValue when no such property
// exists. Errors from a getter turn into the default; only a task termination passes through.
int64_t TCheckItem::GetPropValue(const std::string& name, int64_t defaultValue) {
  try {
    const TPropInfo* prop = GetRefPropInfo(this, name);
    if (!prop) return GetSpecialValue(name, defaultValue);
    switch (prop->Kind()) {
      case tkInt64:
        return GetInt64Prop(this, prop);
      case tkInteger:
      case tkChar:
      case tkWChar:
      case tkEnumeration:
      case tkSet:
        return GetOrdProp(this, prop);
      case tkFloat:
        // Dates count in days, so they are turned into whole milliseconds: 1.5 days gives
        // 129600000. Other floats are not rounded but answered with the default.
        if (prop->PropType && prop->PropType->Name == "TDateTime")
          return std::llround(GetFloatProp(this, prop) * 86400000.0);
        return defaultValue;
      default:
        return defaultValue;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    return defaultValue;
  }
}

ICheckItemList* TCheckItem::GetPropList(const std::string& name) {
  try {
    const TPropInfo* prop = GetRefPropInfo(this, name);
    if (!prop || prop->Kind() != tkClass) return nullptr;
    return CachedCast<ICheckItemList*>(GetObjectProp(this, prop));
  } catch (...) {
    RethrowIfTaskTerminate();
    return nullptr;
  }
}

ICheckItem* TCheckItem::GetSession() { return FSession; }

ICheckItemList* TCheckItem::GetSessionsIntf() { return FSession ? FSession->GetSessions() : nullptr; }

void TCheckItem::Assign(TPersistent* source) {
  TDrawItem::Assign(source);
  // The cached item belongs to the Sifr held before the copy, so it is dropped and looked up again
  // when next needed.
  FRefItemCache = {};
}

void TCheckItem::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (!prop) return;
  // Class properties go on without a setter, since the object they hold may be filled in place;
  // other read-only properties cannot be assigned.
  if (!prop->HasSetter() && prop->Kind() != tkClass) return;
  if (!IsStoredProp(source, prop)) return;
  // Sub-item lists are never copied by assignment.
  if (prop->Kind() == tkClass && CachedCast<TCheckItemList*>(GetObjectProp(source, prop))) return;
  // The name is put in upper case only when a rule is active, which spares ordinary copies that
  // work for each property.
  if (tRenumberDepth > 0 || (tCopyFlags & cfKeepGuid)) {
    std::string name = UpperAscii(prop->Name);
    if (tRenumberDepth > 0 && name == "UNI") return;
    if ((tCopyFlags & cfKeepGuid) && name == "GUIDSTRING") return;
  }
  TDrawItem::AssignProperty(source, prop);
}

void TCheckItem::AttachToOwner(TObject*) {
  // Outside a renumbering scope an item keeps its number when it is attached. Inside one it must
  // already have its session, or AssignNewUNI raises an error.
  if (tRenumberDepth <= 0) return;
  AssignNewUNI();
  if (tCopyFlags & cfKeepGuid) NewGuid();
}

// With flag false nothing changes: the call only asserts that the item is neither open nor
// printed. With true the state is forced to printed if the session's print or remind flag says so,
// otherwise to opened.
void TCheckItem::Reopen(bool flag) {
  if (!flag) {
    QV_ASSERT(!IsOpenOrPrinted(), kCheckModule, "Reopen: the item " + ClassName() + " is opened or printed");
    return;
  }
  bool printed = FSession && (FSession->GetPrintFlag() == pfPrinted || FSession->GetRemindFlag() == pfPrinted);
  ForceState(printed ? disPrinted : disOpened, true);
}

[[noreturn]] void ReportCheckItemError(tErrorDescriptor& d, int32_t uni, TReferentItem* ref,
                                       std::initializer_list<TConstArg> args) {
  const std::vector<TVarRec> recs = VarRecViews(args);
  ReportCheckItemError(d, uni, ref, TOpenArray(recs));
}

[[noreturn]] void ReportCheckItemError(tErrorDescriptor& d, int32_t uni, TReferentItem* ref, TOpenArray recs) {
  auto details = std::make_shared<TCheckItemError>();
  details->UNI = uni;
  details->RefID = ref ? ref->GetCollectionNumber() : 0;
  details->Sifr = ref ? ref->GetIdent() : 0;
  tVarRecsStorage text(d.Code, d.Text, TOpenArray(recs), d.Area);
  details->SetText(&text);
  // The error is raised the usual way first, then caught so that its code, message and storage can
  // be carried over into an ECheckItemError together with the item's details.
  try {
    RaiseCodedErrorEx(d, true, d.Occurrences, TOpenArray(recs));
  } catch (const ProcessErrorException& e) {
    throw ECheckItemError(e, details);
  }
  // Reached only if the raising call returns; the function is declared noreturn and must not fall
  // off its end.
  throw ECheckItemError(ProcessErrorException(d.Code, d.Text), details);
}

void TCheckItem::Validate(ICashStateIntf* cashState, bool recursive) {
  // The reference item is fetched for opened items only, so an item in another state does not fail
  // here because its reference entry is missing.
  TReferentItem* ref = GetState() == disOpened ? GetRefItem() : nullptr;
  TOrderSessionsBase* sessions = FSession ? FSession->GetSessions() : nullptr;
  if (ref && !(sessions && sessions->IsOrderInverted())) {
    std::string name, userClass;
    ref->GetNameWithFallback(0, name);
    ref->GetClassUserName(userClass);
    auto* named = CachedCast<TCustomNamedClassifierItem*>(ref);
    if (named && !named->GetActiveHierarchy())
      ReportCheckItemError(erItemNotActive, ErrorUNI(), ref, {TranslateText(userClass), name});
    if (int32_t tg = FSession ? FSession->GetTradeGroupIdent() : 0) {
      auto* group = CachedCast<TTradeGroup*>(FindReferentItem(kRefTradeGroups, tg, true));
      if (group && !group->ContainsObject(ref)) {
        std::string groupName;
        group->GetNameWithFallback(0, groupName);
        ReportCheckItemError(erItemNotInTradeGroup, ErrorUNI(), ref, {name, groupName});
      }
    }
    if (auto* sales = CachedCast<TVisualSalesClassifierItem*>(ref)) {
      // Without a cash state the restaurant is 0, and without a session the time is 0; the sale
      // period is still checked with these values.
      int32_t restaurant = cashState ? cashState->GetRestaurantIdent() : 0;
      double at = FSession ? FSession->GetRemindAt() : 0;
      if (!sales->IsSaleAllowed(restaurant, at)) ReportCheckItemError(erItemSalePeriod, ErrorUNI(), ref, {name});
      // Rights are checked only when the current employee is also the item's creator, and not at
      // all without a cash state.
      if (cashState && cashState->GetEmployeeID() == FCreator && !cashState->HasRight(sales->RightLvl, nullptr))
        ReportCheckItemError(erItemNoRights, ErrorUNI(), ref, {name, userClass});
    }
  }
  // Sub-items are visited even when the checks above were skipped, for each one judges its own
  // state.
  if (!recursive) return;
  for (TDrawItemList* list : SubLists())
    if (auto* items = CachedCast<TCheckItemList*>(list)) items->ValidateItems(cashState, true);
}

bool TCheckItem::IsEditable() {
  // The range test relies on the order of the state constants: whatever is declared between
  // disOpened and disPartClosed counts as editable, here and in IsActive.
  if (GetState() < disOpened || GetState() > disPartClosed) return false;
  TOrderSessionsBase* sessions = FSession ? FSession->GetSessions() : nullptr;
  if (sessions && sessions->OnCanEdit) return sessions->OnCanEdit(this);
  return true;
}

bool TCheckItem::IsActive() const {
  if (GetState() < disOpened || GetState() > disPartClosed) return false;
  TOrderSessionsBase* sessions = FSession ? FSession->GetSessions() : nullptr;
  return !sessions || !sessions->ItemFilter || sessions->ItemFilter(this);
}

// ---- TCheckItemList

void TCheckItemList::SetOwner(TObject* owner) {
  auto* container = CachedCast<TOrderSessionsBase*>(owner);
  const bool whole = container && static_cast<TCheckItemList*>(container) == this;
  // The container attached anew may hold what was read into it unseen: its
  // numbers are walked again when next asked. Forgotten first, so the lists
  // it attaches below do not note theirs one by one meanwhile.
  if (whole) container->ForgetLowestUNI();
  FOwner = owner;
  AttachItems([owner](TCheckItem* item) { item->AttachToOwner(owner); });
  // A list attached to the container brings its items into it.
  if (container && !whole) container->NoteUNIsIn(this);
}

// Stops at the first item that fails and raises an error naming it; the items after it stay
// unattached.
void TCheckItemList::AttachItems(const std::function<void(TCheckItem* item)>& attach) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TCheckItem* item = GetItem(i);
    if (!item) continue;
    bool failed = false, coded = false;
    std::string message;
    {
      // The item's own error becomes the cause of the one reported here.
      TProtocolStackGuard level;
      try {
        attach(item);
      } catch (const ProcessErrorException&) {
        failed = coded = true;
      } catch (const std::exception& e) {
        failed = true;
        message = ExceptionText(e);
      }
    }
    if (!failed) continue;
    // Reading the code may fail too, for instance on a missing reference item. It then stays 0, so
    // that the attach error is still the one reported.
    int32_t code = 0;
    try {
      code = item->GetCode();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    if (coded) RaiseCodedError(erAttachCoded, {item->ClassName(), code});
    RaiseCodedError(erAttachOther, {message, item->ClassName(), code});
  }
}

int64_t TCheckItemList::GetOwnerKey() {
  auto* container = CachedCast<TOrderSessionsBase*>(FOwner);
  return container ? container->ContainerKey() : 0;
}

void TCheckItemList::Notify(int32_t action, TDrawItem* item) {
  TDrawItemList::Notify(action, item);
  if (action != naAdded) return;
  auto* checkItem = CachedCast<TCheckItem*>(item);
  QV_ASSERT(checkItem, kCheckModule, "Only check items may be added to " + ClassName());
  if (FOwner) checkItem->AttachToOwner(FOwner);
  // The item brings its number and its own lists into the container.
  TOrderSessionsBase* container = CachedCast<TOrderSessionsBase*>(FOwner);
  // A list that is not owned by the container itself finds it through the added item's session.
  if (!container)
    if (TOrderSessionBase* session = checkItem->GetSessionObj()) container = session->GetSessions();
  if (container) container->NoteUNIsOf(checkItem);
}

void TCheckItemList::Assign(TPersistent* source) {
  // Emptied before the source is read, so the source must be a different list.
  Clear();
  TDrawItemList::Assign(source);
}

TCheckItem* TCheckItemList::FindByUNI(int32_t uni) {
  if (uni == 0) return nullptr;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TCheckItem* item = GetItem(i); item && item->GetUNI() == uni) return item;
  return nullptr;
}

// Only the first item with this number is considered. If its class does not fit, the result is nil
// and the search does not go on.
TCheckItem* TCheckItemList::FindByUNIAndClass(int32_t uni, TClass cls) {
  TCheckItem* item = FindByUNI(uni);
  return item && (!cls || item->InheritsFrom(cls)) ? item : nullptr;
}

TCheckItem* TCheckItemList::FindBySifr(int32_t sifr) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TCheckItem* item = GetItem(i); item && item->Sifr == sifr) return item;
  return nullptr;
}

TCheckItem* TCheckItemList::FindByGuid(const std::string& guid, TClass cls) {
  if (guid.empty()) return nullptr;
  std::string wanted = UpperAscii(guid);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TCheckItem* item = GetItem(i);
    // Only the wanted text was put in upper case, so this comparison relies on items storing their
    // GUID in upper case.
    if (item && item->GetGuidString() == wanted) return !cls || item->InheritsFrom(cls) ? item : nullptr;
  }
  return nullptr;
}

// Unlike FindByUNI this does not refuse 0, which finds the first item without a number.
int32_t TCheckItemList::IndexOfUNI(int32_t uni) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TCheckItem* item = GetItem(i); item && item->GetUNI() == uni) return i;
  return -1;
}

// Compares pointers, so nil finds the first item that has no reference item. GetRefItem may raise
// an error on the way.
int32_t TCheckItemList::IndexOfRefItem(TReferentItem* refItem) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TCheckItem* item = GetItem(i); item && item->GetRefItem() == refItem) return i;
  return -1;
}

void TCheckItemList::ValidateItems(ICashStateIntf* cashState, bool recursive) {
  if (!recursive) return;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TCheckItem* item = GetItem(i)) item->Validate(cashState, true);
}

void TCheckItemList::LoadFromText(const std::string& text) {
  Clear();
  NetStringToObject(this, text);
}

namespace {
// Whether a published object property can answer a list of check items: its
// declared class lies on the list's line of descent (a property of another
// class never does), so the deep walks skip calling its getter.
bool CanHoldItemList(const TPropInfo* p) {
  const TClass declared = p->PropType->ClassType();
  const TClass list = TCheckItemList::ClassInfo();
  // Both directions count: a property declared as a base such as TDrawItemList may still hold a
  // check-item list. Without a known declared class the getter has to be asked.
  return !declared || declared->InheritsFrom(list) || list->InheritsFrom(declared);
}

// The check-item lists the item's published properties hold.
template <class F>
void ForEachListOf(TCheckItem* item, F visit) {
  for (const TPropInfo* p : item->ClassType()->Props()) {
    if (p->Kind() != tkClass || !p->HasGetter() || !CanHoldItemList(p)) continue;
    if (auto* list = CachedCast<TCheckItemList*>(GetObjectProp(item, p))) visit(list);
  }
}
}  // namespace

// Each item is visited before the lists it holds, and the callback receives the list the item lies
// in directly. In a deep walk the callback must not destroy the item, whose properties are read
// right afterwards.
void TCheckItemList::ForEachItem(void* context, const TItemCallback& callback, bool deep) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TCheckItem* item = GetItem(i);
    if (!item) continue;
    callback(this, context, item);
    if (deep) ForEachListOf(item, [&](TCheckItemList* list) { list->ForEachItem(context, callback, true); });
  }
}

// ---- TOrderSessionsBase

TOrderSessionsBase::TOrderSessionsBase() { SetOwner(this); }

TOrderSessionsBase::~TOrderSessionsBase() {
  // The lines hand their numbers back while the generator is still here.
  TDrawItemList::Clear();
}

void TOrderSessionsBase::ForEachUNI(const std::function<void(int32_t uni)>& visit) {
  ForEachItem(nullptr, [&](TCheckItemList*, void*, TCheckItem* item) { visit(item->GetUNI()); }, true);
}

int32_t TOrderSessionsBase::LowestUNI() {
  // Read before the walk, so items made while it runs leave the counter ahead of FMadeAtWalk and
  // cause a new walk next time.
  const uint64_t made = DrawItemsMade();
  if (!FLowestKnown || made != FMadeAtWalk) {
    FLowestUNI = IOrderSessionList::LowestUNI();
    FLowestKnown = true;
    FMadeAtWalk = made;
  }
  return FLowestUNI;
}

void TOrderSessionsBase::NoteUNIsOf(TCheckItem* item) {
  // While the lowest number is unknown there is nothing to keep up to date: the next LowestUNI
  // walks all items anyway.
  if (!FLowestKnown) return;
  NoteUNI(item->GetUNI());
  ForEachListOf(item, [this](TCheckItemList* list) { NoteUNIsIn(list); });
}

void TOrderSessionsBase::NoteUNIsIn(TCheckItemList* list) {
  if (!FLowestKnown) return;
  list->ForEachItem(nullptr, [this](TCheckItemList*, void*, TCheckItem* item) { NoteUNI(item->GetUNI()); }, true);
}

// Made on first request; code that must not create it asks HasUNIGenerator first.
IUNIGenerator* TOrderSessionsBase::GetUNIGenerator() {
  if (!FGenerator) FGenerator = std::make_unique<TUNIGenerator>(*this);
  return FGenerator.get();
}

int64_t TOrderSessionsBase::ContainerKey() const {
  // The visit fills the upper 32 bits and the order the lower: visit 2 and order 5 give
  // 8589934597. The cast to uint32_t stops a negative order ident from spreading its sign over the
  // visit's half.
  return int64_t(uint32_t(GetOrderIdent())) | (int64_t(GetVisitIdent()) << 32);
}

// ---- TCheckItemError

TCheckItemError::TCheckItemError() : FText(std::make_unique<tVarRecsStorage>()) {}
TCheckItemError::~TCheckItemError() = default;

// Fills the storage this object already owns and leaves the argument with the caller;
// ReportCheckItemError passes a local one. Nil and its own storage are ignored.
void TCheckItemError::SetText(tVarRecsStorage* value) {
  if (value && value != FText.get()) FText->Assign(value);
}

TStringList* TCheckItemError::GetXmlErrorStack() const { return FText->GetXmlErrorStack(); }

ECheckItemError::ECheckItemError(const ProcessErrorException& raised, std::shared_ptr<TCheckItemError> details)
    : ProcessErrorException(FromMessage{}, raised.ErrorCode, raised.Message()), Details(std::move(details)) {
  SetStorage(raised.GetStorage());
}

// ---- module

void InitCheckItems() {
  InitDrawItems();
  RegisterClasses({TCheckItem::ClassInfo(), TCheckItemList::ClassInfo(), TCheckItemError::ClassInfo()});
  // The first four codes are those of the descriptors at the top, so a code changed there must be
  // changed here too.
  ExceptErrors({2206, 2207, 2027, 2028, 2303, 3147, 3148, 3149});
}

TClass TCheckItemList::ItemClass() const { return TCheckItem::ClassInfo(); }

TClass TOrderSessionsBase::ItemClass() const { return TOrderSessionBase::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCheckItem)
QV_CLASS_IMPL(TCheckItemList)
QV_CLASS_IMPL(TOrderSessionBase)
QV_CLASS_IMPL(TOrderSessionsBase)
QV_CLASS_IMPL(TCheckItemError)
QV_CLASS_IMPL(ECheckItemError)
}  // namespace qv
