/*
 * Carries the rules behind the selector, form, scheme, function key and image records: what a
 * setter changes besides its own field, what blocks activation or deactivation, and how pages and
 * links are copied. Items hold idents rather than pointers, so nearly every rule looks its
 * partners up in the loaded collections at the moment it is asked. Setters with side effects apply
 * them to items of a loaded collection and otherwise just store. Copying a group from a server
 * marks the source pages, copies them, then repoints buttons and the default page to the new
 * idents. A scheme's activity depends on its details and their form instances.
 */
#include "catalogue/selectors.h"

#include <algorithm>
#include <cstdlib>

#include "base/errors/coded.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::EditAndPost;
using catlookup::ForEachOf;
using catlookup::NameOf;
using catlookup::ItemIn;

// The arguments given to RaiseCodedError fill the placeholders in order, so text and call must
// change together: here the scheme's name, the number of missing entries, then their names.
tErrorDescriptor erSchemeIncomplete{.Code = 509, .SkipOSError = true,
                                    .Text = "Active Form Scheme '%s' should have at least one Form Instance assigned for each Form (in any resolution). " "You should configure %d Forms (%s) yet."};
tErrorDescriptor erInstanceInUse{.Code = 547, .SkipOSError = true,
                                 .Text = "Form Instance '%s' is used in Form Scheme '%s' and thus can not be deactivated."};
tErrorDescriptor erSourceVersion{.Code = 581, .SkipOSError = true,
                                 .Text = "Form Instance source version %d is less then required (%d)."};
tErrorDescriptor erModelInUse{.Code = 586, .SkipOSError = true,
                              .Text = "Deactivate Selector Page '%s' of Selector '%s' before changing Model Size."};
tErrorDescriptor erModelInvalid{.Code = 587, .SkipOSError = true,
                                .Text = "Model of the Selector Page '%s' is invalid."};
tErrorDescriptor erFormDetailMissing{.Code = 4136, .SkipOSError = true,
                                     .Text = "Form detail item with Id %d is not found"};
tErrorDescriptor erKeyWithoutOperation{.Code = 5056, .SkipOSError = true,
                                       .Text = "Can not activate function key '%s': both operation fields are empty"};

// Reference numbers handed to ItemIn, ForEachOf and FindReferenceByNumber. The number of the
// selector groups is also stored in each scheme link that SetSelectorGroupOf writes, and
// SchemeGroupLink ignores links with another number.
constexpr int32_t kForms = 22, kFormDetails = 23, kSelectorHierarchy = 26, kSelectorGroups = 27, kSelectors = 28,
                  kSelectorDetails = 29, kImageLists = 42, kSelectorTypes = 83, kFormSchemeChilds = 149,
                  kDisplayResolutions = 160;
// The ident of the one selector that SelectorPresetSet treats apart from the others.
constexpr int32_t kProtectedSelector = 11048;
constexpr int32_t kSelectorGroupType53 = 53;
constexpr size_t kFormClassNameLength = 50, kCommentLength = 100;
// Members 2, 3 and 4 of the protection set.
constexpr uint8_t kNoChildren = 0x08;

// Decides which forms a scheme has to cover. User forms are left out here although OffersForm
// accepts them: they can be offered without being demanded.
bool IsRequiredForm(TQV7Form* f) {
  return f->GetIdent() > 0 && f->FIsTerminal && f->FFormType != ftUnknown && f->FFormType != ftUserForm &&
         f->FFormType != ftScreenSaverNote;
}

// Each line-break character becomes one space, so a CR LF pair gives two, and the result is cut to
// 100 bytes.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text.substr(0, kCommentLength);
}

// The buttons (selector details) of a page that open a page.
std::vector<TTradeObjReferentItem*> PageButtons(TReferentItem* page) {
  // The buttons are returned as a finished list, so a caller can edit them without changing the
  // children while they are being walked.
  std::vector<TReferentItem*> children;
  ListClassifierChildren(page, children, FindReferenceByNumber(kSelectorDetails));
  std::vector<TTradeObjReferentItem*> buttons;
  for (TReferentItem* child : children)
    if (auto* b = dynamic_cast<TTradeObjReferentItem*>(child); b && b->TradeObject == toSelector) buttons.push_back(b);
  return buttons;
}

// Like the catalogue's data, the hook is set and run on the task thread.
TImagesLoadedHook& ImagesLoadedHook() {
  // Returned by reference so that SetImagesLoadedHook can swap the stored hook in place. It starts
  // out empty.
  static TImagesLoadedHook hook;
  return hook;
}
}  // namespace

// ---- selector groups ---------------------------------------------------------------------------

void TSelectorGroup::Meta::GetExcludedPropNames(std::vector<std::string>& names) const {
  TCatNamedClassifierItem::Meta::GetExcludedPropNames(names);
  names.push_back("DefaultSelector");
}

// The type is not stored in the group but read from its parent node, so moving a group to another
// node changes it. A node type of 58 to 255 reads as 0, as does a missing node.
int32_t TSelectorGroup::GetSelectorType() {
  auto* node = dynamic_cast<TSelectorHierarhy*>(ItemIn(kSelectorHierarchy, GetLink_Parent()));
  if (!node || node->FSelectorType > kMaxFixedSelectorType) return 0;
  return node->FSelectorType;
}

void TSelectorGroup::SetFormWidth(int32_t v) { SetModelSize(FFormWidth, v); }
void TSelectorGroup::SetFormHeight(int32_t v) { SetModelSize(FFormHeight, v); }

// The field passed in is the group's width or height. The sign is dropped before the comparison,
// so writing -100 to a group of 100 counts as no change and skips the check.
void TSelectorGroup::SetModelSize(int32_t& field, int32_t v) {
  v = std::abs(v);
  if (v != field && IsItemOfLoadedCollection(this)) {
    TSelector* used = nullptr;
    // Pages without sfForm or not active do not hold the size. The first match is kept because the
    // error names a single page.
    ForEachOf<TSelector>(kSelectors, [&](TSelector* s) {
      if (!used && s->GetLink_SelectorGroup() == GetIdent() && s->GetStatus() == rsActive && s->GetFormFlag())
        used = s;
    });
    // Raised before the assignment below, so a refused change leaves the old size in place.
    if (used) RaiseCodedError(erModelInUse, {NameOf(used), NameOf(this)});
  }
  field = v;
}

// The source's default page belongs to the source's group, so a copy made within the collection
// gets 0 instead of that ident.
void TSelectorGroup::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  TReferentCollection* c = Collection();
  if (prop && SameText(prop->Name, "DefaultSelector") && c && c->IsCopyingItems()) {
    FDefaultSelector = 0;
    return;
  }
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

TSelector* TSelectorGroup::PageCopiedFrom(int32_t source) {
  TSelector* found = nullptr;
  // Without this, 0 would match a page whose source ident is 0, and an unset default page or
  // button would be pointed at it.
  if (source == 0) return nullptr;
  ForEachOf<TSelector>(kSelectors, [&](TSelector* s) {
    if (!found && s->GetLink_SelectorGroup() == GetIdent() && s->GetSourceIdent() == source) found = s;
  });
  return found;
}

// The marks go on the source pages, because TSelector::ServerAssignChildren reads the flag from
// its source and not from the page being filled.
void TSelectorGroup::ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                                          const std::vector<TReferentItem*>& list) {
  std::vector<TSelector*> marked;
  for (TReferentItem* child : list)
    if (auto* page = dynamic_cast<TSelector*>(child)) {
      page->FAssignedWithGroup = true;
      marked.push_back(page);
    }
  {
    // The marks are cleared even when the copy throws. A mark left behind would make a later copy
    // of that single page keep its buttons to other pages.
    TScopeExit unmark([&] {
      for (TSelector* page : marked) page->FAssignedWithGroup = false;
    });
    TCatNamedClassifierItem::ServerAssignChildren(source, origin, serverName, list);
  }
  // Runs after the whole list is copied, since a button may open a page that comes later in the
  // list than its own.
  RepointPageButtons();
}

// Translates each button's target from the source's ident to the ident of the group's copy. If
// page 500 was copied from page 12, a button that opens 12 then opens 500. A button whose target
// has no copy in this group is left as it is.
void TSelectorGroup::RepointPageButtons() {
  // The pages are collected first, so no button is edited or posted during the walk over the
  // selectors.
  std::vector<TSelector*> pages;
  ForEachOf<TSelector>(kSelectors, [&](TSelector* s) {
    if (s->GetLink_SelectorGroup() == GetIdent()) pages.push_back(s);
  });
  for (TSelector* page : pages)
    for (TTradeObjReferentItem* button : PageButtons(page))
      if (TSelector* own = PageCopiedFrom(button->ObjectSifr))
        EditAndPost(button, [&] { button->ObjectSifr = own->GetIdent(); });
}

void TSelectorGroup::AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps,
                                      const std::string& station) {
  // The inherited assignment comes first because PageCopiedFrom can find the new default page only
  // among pages this group already owns.
  TCatNamedClassifierItem::AssignFromServer(source, origin, withRefProps, station);
  auto* copy = dynamic_cast<TSelectorGroup*>(source);
  if (!copy) return;
  // The source's default ident is looked up as a source ident among the own pages. When none
  // matches, the value left by the inherited assignment stays.
  if (TSelector* own = PageCopiedFrom(copy->FDefaultSelector))
    EditAndPost(this, [&] { FDefaultSelector = own->GetIdent(); });
}

// ---- selectors ---------------------------------------------------------------------------------

void TSelector::ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                                     const std::vector<TReferentItem*>& list) {
  // A marked source page passes its full list, buttons to other pages included, because the group
  // repoints them afterwards.
  auto* page = dynamic_cast<TSelector*>(source);
  if (page && page->FAssignedWithGroup) return TCatVisualNamedItem::ServerAssignChildren(source, origin, serverName, list);
  std::vector<TReferentItem*> kept;
  for (TReferentItem* child : list) {
    auto* button = dynamic_cast<TTradeObjReferentItem*>(child);
    // Children that are not trade object buttons are kept, as are buttons for anything other than
    // a selector.
    if (!button || button->TradeObject != toSelector) kept.push_back(child);
  }
  TCatVisualNamedItem::ServerAssignChildren(source, origin, serverName, kept);
}

void TSelector::GetFullCaption(std::string& text) {
  std::string user;
  GetClassUserName(user);
  text = user + "\"" + NameOf(ItemIn(kSelectorGroups, GetLink_SelectorGroup())) + "\": " + NameOf(this);
}

void TSelector::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The target keeps its own values for these two properties, so assigning a page does not move it
  // to the source's group.
  if (prop && (SameText(prop->Name, "YNXPreset") || SameText(prop->Name, "SelectorGroup"))) return;
  TCatVisualNamedItem::AssignProperty(source, prop);
}

// A page without sfForm may have any size, and a page whose group is not found passes. Width and
// height must both match: a page still at its initial -1 by -1 fails against a group at its
// initial 100 by 100.
void TSelector::ValidateActivation() {
  TCatVisualNamedItem::ValidateActivation();
  if (!GetFormFlag()) return;
  auto* group = dynamic_cast<TSelectorGroup*>(ItemIn(kSelectorGroups, GetLink_SelectorGroup()));
  if (group && (FFormWidth != group->GetFormWidth() || FFormHeight != group->GetFormHeight()))
    RaiseCodedError(erModelInvalid, {NameOf(this)});
}

// Writing the same operation again returns early and so keeps both the parameter and the page
// number.
void TSelector::SetGoToOperation(int32_t v) {
  if (v == FGoToOperation) return;
  FGoToOperation = v;
  // During loading, or before the page has a group, only the operation is stored, so the stored
  // parameter and page number are not overwritten.
  if (!IsItemOfLoadedCollection(this) || GetLink_SelectorGroup() == 0) return;
  // Has to be reset before numbering, because NumberPage compares pages by operation and
  // parameter.
  FParameter = 0;
  NumberPage();
}

// Unlike SetParameter, which only stores the value, this also numbers the page again within its
// new operation and parameter.
void TSelector::SetRefParameter(int32_t v) {
  if (v == FParameter) return;
  FParameter = v;
  if (!IsItemOfLoadedCollection(this) || GetLink_SelectorGroup() == 0) return;
  NumberPage();
}

// Takes one more than the highest number among the group's other pages with the same operation and
// parameter. The first such page gets 0; beside pages 0, 1 and 4 the next gets 5, so gaps are not
// filled. The page itself is skipped, or its old number would push the new one up.
void TSelector::NumberPage() {
  int32_t highest = -1;
  ForEachOf<TSelector>(kSelectors, [&](TSelector* s) {
    if (s != this && s->GetLink_SelectorGroup() == GetLink_SelectorGroup() && s->FGoToOperation == FGoToOperation &&
        s->FParameter == FParameter)
      highest = std::max(highest, s->FPageNum);
  });
  FPageNum = highest + 1;
}

void TSelector::SetFlags(TSelectorFlags v) {
  // Only the change from off to on drops the default behaviour. A set that arrives with sfForm
  // already on is stored as given, and so is one set while loading.
  if (IsItemOfLoadedCollection(this) && v.Contains(sfForm) && !FFlags.Contains(sfForm)) v = v - TSelectorFlags{sfDefaultBehavior};
  FFlags = v;
}

// Switching on clears sfForm first; switching off leaves sfForm as it was.
void TSelector::SetDefaultBehavior(bool v) {
  if (v) SetIndexedFlag(FFlags, sfForm, false);
  SetIndexedFlag(FFlags, sfDefaultBehavior, v);
}

// ---- forms and form instances ----------------------------------------------------------------

void TQV7Form::SetFormClassName(std::string v) { FFormClassName = NormCut(std::move(v), kFormClassNameLength); }

TReferentItem* TQV7FormDetail::Form() { return ItemIn(kForms, GetLink_FormClass()); }

// The class follows the type of the form, not the C++ class of the object, so it changes when the
// form's type does. An instance without its form reads as a plain form detail.
TClass TQV7FormDetail::GetInfoClass() const {
  auto* form = dynamic_cast<TQV7Form*>(ItemIn(kForms, FLink_FormClass));
  return form && form->FFormType == ftScreenSaverNote ? TQV7NotesStore::ClassInfo() : TQV7FormDetail::ClassInfo();
}

void TQV7FormDetail::SetComment(std::string v) { FComment = NormCut(std::move(v), kCommentLength); }
void TQV7FormDetail::SetAltComment(std::string v) { FAltComment = NormCut(std::move(v), kCommentLength); }

// Language 1 takes the alternative comment, every other number the main one. A touch-screen
// instance with the resolution name "1024x768" and the comment "bar" reads "1024x768 TS: bar".
void TQV7FormDetail::GetLangName(int32_t language, std::string& name) {
  const std::string comment = OneLine(language == 1 ? FAltComment : FComment);
  if (GetInfoClass() == TQV7NotesStore::ClassInfo()) {
    name = comment;
    return;
  }
  if (TReferentItem* r = ItemIn(kDisplayResolutions, FResolution))
    r->GetLangName(language, name);
  else
    name = "uknown";
  if (FTouchScreen) name += " TS";
  if (!comment.empty()) name += ": " + comment;
}

// The version is compared on each call, so raising a form's minimum version makes its older
// instances inactive without touching their stored status.
bool TQV7FormDetail::IsActive() {
  if (!TCatCustomNamedItem::IsActive()) return false;
  auto* form = dynamic_cast<TQV7Form*>(Form());
  return form && FSrcVersion >= form->FMinSrcVersion;
}

void TQV7FormDetail::ValidateActivation() {
  TCatCustomNamedItem::ValidateActivation();
  auto* form = dynamic_cast<TQV7Form*>(Form());
  // A version equal to the minimum passes, the same limit that IsActive applies.
  if (form && FSrcVersion < form->FMinSrcVersion)
    RaiseCodedError(erSourceVersion, {FSrcVersion, form->FMinSrcVersion});
}

// Looks for a scheme whose stored status is active, not one whose IsActive is true: a scheme that
// does not yet cover all its forms still holds its instances.
void TQV7FormDetail::ValidateDeactivation() {
  TCatCustomNamedItem::ValidateDeactivation();
  if (!IsItemOfLoadedCollection(this)) return;
  TFormScheme* user = nullptr;
  ForEachOf<TFormScheme>(kRefFormSchemes, [&](TFormScheme* s) {
    // A scheme detail carries the ident of its instance, so the search by ident is enough.
    if (!user && s->GetStatus() == rsActive && s->GetDetails()->FindByIdent(GetIdent())) user = s;
  });
  if (user) RaiseCodedError(erInstanceInUse, {NameOf(this), NameOf(user)});
}

const std::vector<TClass>& TQV7FormDetails::GetItemClasses() {
  static const std::vector<TClass> classes = {TQV7FormDetail::ClassInfo(), TQV7NotesStore::ClassInfo()};
  return classes;
}

void TQV7NotesStore::InitNewItem(TReferentItem* source) {
  TQV7FormDetail::InitNewItem(source);
  // Set after the inherited initialisation, so these two values win over whatever it put there.
  SetScaleToLarge(true);
  FResolution = TLinkToDisplayResolution(2);
}

// ---- form schemes ------------------------------------------------------------------------------

void TFormSchemeDetail::SetFormTypeID(int32_t v) {
  if (v == FFormTypeID) return;
  FFormTypeID = v;
  auto* instance = dynamic_cast<TQV7FormDetail*>(ItemIn(kFormDetails, GetIdent()));
  if (!instance) {
    // The new form type is already stored at this point and stays; only the resolution and
    // touch-screen flag keep their former values.
    ReportCodedError(erFormDetailMissing, {GetIdent()});
    return;
  }
  FResolution = instance->FResolution;
  FTouchScreen = instance->FTouchScreen;
}

void TFormScheme::SetDetails(TFormSchemeDetails* v) {
  // Assigning the scheme's own details must return here, because FreeAll would empty the source
  // before it is read. A null pointer leaves the details unchanged.
  if (!v || v == &FDetails) return;
  FDetails.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) {
    auto* source = dynamic_cast<TFormSchemeDetail*>(v->GetItem(i));
    if (!source) continue;
    auto* d = dynamic_cast<TFormSchemeDetail*>(FDetails.AddNew(source->GetIdent()));
    if (!d) continue;
    // The stored values as they are: no look-up of the instance.
    d->FResolution = source->FResolution;
    d->FTouchScreen = source->FTouchScreen;
    d->SetFormTypeIDStored(source->GetFormTypeID());
  }
}

// Works on a list of forms still owed, starting with every required form. A detail with an active
// instance strikes out one entry of its form; one with an inactive instance adds an entry. With
// forms A and B required, an active instance of A and an inactive one of B leave B listed twice,
// so the scheme is not covered.
bool TFormScheme::CoversForms(std::vector<TReferentItem*>* missing) {
  std::vector<TReferentItem*> listed;
  ForEachOf<TQV7Form>(kForms, [&](TQV7Form* f) {
    if (IsRequiredForm(f)) listed.push_back(f);
  });
  const int32_t count = FDetails.Count();
  for (int32_t i = 0; i < count; ++i) {
    // A detail can strike out at most one entry, so fewer remaining details than entries cannot
    // succeed: three owed forms and two details fail at once. A caller that wants the list needs
    // the full walk, so the shortcut is off for it.
    if (!missing && count - i < static_cast<int32_t>(listed.size())) return false;
    auto* instance = dynamic_cast<TQV7FormDetail*>(ItemIn(kFormDetails, FDetails.GetItem(i)->GetIdent()));
    TReferentItem* form = instance ? instance->Form() : nullptr;
    // A detail whose instance or form no longer exists neither covers nor adds anything.
    if (!form) continue;
    if (instance->GetActiveHierarchy()) {
      auto it = std::find(listed.begin(), listed.end(), form);
      if (it != listed.end()) listed.erase(it);
    } else {
      listed.push_back(form);
    }
  }
  if (missing) *missing = listed;
  return listed.empty();
}

// Computed on each call from the current forms and instances, so a scheme can become inactive
// without being edited. Passing null allows the early stop.
bool TFormScheme::IsActive() { return TCatNamedClassifierItem::IsActive() && CoversForms(nullptr); }

void TFormScheme::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  std::vector<TReferentItem*> missing;
  // Asks for the list, and so walks all details, because the message needs the exact count.
  if (CoversForms(&missing)) return;
  std::string names;
  // At most five names are written out. With seven entries missing the message says 7, gives five
  // names and ends in "...". A form owed twice counts twice and can be named twice.
  for (size_t i = 0; i < missing.size() && i < 5; ++i) names += (i ? ", " : "") + NameOf(missing[i]);
  if (missing.size() > 5) names += "...";
  RaiseCodedError(erSchemeIncomplete, {NameOf(this), static_cast<int32_t>(missing.size()), names});
}

// Calls TClassifierItemBase directly, which bypasses the validation of the named classes in
// between.
void TFormSchemeChild::Validate() { TClassifierItemBase::Validate(); }

namespace {
// Finds the scheme's link for a selector type. A link does not store that type, so it is worked
// out from the linked group each time. Deleted links, and links whose group cannot be found, do
// not count, and the first match wins.
TFormSchemeChild* SchemeGroupLink(TFormScheme* scheme, int32_t selectorType) {
  TFormSchemeChild* found = nullptr;
  ForEachOf<TFormSchemeChild>(kFormSchemeChilds, [&](TFormSchemeChild* c) {
    if (found || c->IsDeleted() || c->GetLink_Parent() != scheme->GetIdent() || c->FLinkRefNo != kSelectorGroups)
      return;
    auto* group = dynamic_cast<TSelectorGroup*>(ItemIn(kSelectorGroups, c->FLinkSifr));
    if (group && group->GetSelectorType() == selectorType) found = c;
  });
  return found;
}

// Chooses the forms offered for assignment. Unlike IsRequiredForm it admits user forms and asks
// for the form to be active.
bool OffersForm(TClass, TReferentItem* item) {
  auto* form = dynamic_cast<TQV7Form*>(item);
  return form && form->IsActive() && form->GetIdent() > 0 && form->FIsTerminal && form->FFormType != ftUnknown &&
         form->FFormType != ftScreenSaverNote;
}

bool OffersSelectorType(TClass, TReferentItem* item) { return item && item->IsActive(); }
}  // namespace

TSelectorGroupAffiliation TFormScheme::GetSelectorGroupOf(int32_t selectorType) {
  TFormSchemeChild* link = SchemeGroupLink(this, selectorType);
  return TSelectorGroupAffiliation(link ? link->FLinkSifr : 0);
}

// The group passed in should itself be of the given selector type: the link is later found by its
// group's type, so a group of another type would be read back under that type instead.
void TFormScheme::SetSelectorGroupOf(int32_t selectorType, TSelectorGroupAffiliation group) {
  TFormSchemeChild* link = SchemeGroupLink(this, selectorType);
  const bool fresh = link == nullptr;
  if (fresh) {
    TReferentCollection* childs = FindReferenceByNumber(kFormSchemeChilds);
    if (!childs) return;
    link = dynamic_cast<TFormSchemeChild*>(childs->CreateNewItem(0));
    if (!link) return;
  } else {
    // An existing link is edited in place, which keeps one link for the type instead of adding a
    // second.
    link->Edit();
  }
  try {
    link->FLinkRefNo = kSelectorGroups;
    link->FLinkSifr = group;
    // An existing link was found through this scheme as its parent, so only a new one needs the
    // parent set.
    if (fresh) link->SetLink_Parent(TLinkToFormScheme(GetIdent()));
    link->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Cancelling before the exception goes on keeps a failed write from leaving the link in its
    // unfinished edit.
    link->Cancel();
    throw;
  }
}

void TFormScheme::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType forms;
  forms.LinkedCollection = kForms;
  forms.PropType = TypeInfo<TFormAssignment>();
  forms.Getter = GetterOf<TFormScheme, &TFormScheme::GetFormAssignment>();
  forms.Setter = SetterOf<TFormScheme, &TFormScheme::SetFormAssignment>();
  forms.ItemFilter = &OffersForm;
  kinds.push_back(forms);
  TRefPropType groups;
  // The argument is a selector type's ident, compared with the fixed type of the groups.
  // GetSelectorType gives at most 57, so the getter returns 0 for idents 58 to 255.
  groups.LinkedCollection = kSelectorTypes;
  groups.PropType = TypeInfo<TSelectorGroupAffiliation>();
  groups.Getter = GetterOf<TFormScheme, &TFormScheme::GetSelectorGroupOf>();
  groups.Setter = SetterOf<TFormScheme, &TFormScheme::SetSelectorGroupOf>();
  groups.ItemFilter = &OffersSelectorType;
  kinds.push_back(groups);
}

std::string TFormSchemes::GetFieldName(const std::string& name) {
  return SameText(name, "Details") ? "FormSchemeDetails" : TClassifier::GetFieldName(name);
}

// ---- function keys -------------------------------------------------------------------------------

void TQV7FunctionKey::SetSlctTypes(TLongSet256* v) {
  // Null means an empty set. The getter hands out the key's own set, so it can come back as the
  // argument and is then left alone.
  if (!v)
    FSlctTypes.Clear();
  else if (v != &FSlctTypes)
    FSlctTypes.Assign(v);
}

// One existing operation is enough, whichever of the two it is. A number that is not found among
// the operations counts as empty, so a key with only such numbers is refused.
void TQV7FunctionKey::ValidateActivation() {
  TCatVisualNamedItem::ValidateActivation();
  for (int32_t operation : {FEOperation, FFOperation})
    if (operation != 0 && ItemIn(kRefOperations, operation)) return;
  RaiseCodedError(erKeyWithoutOperation, {NameOf(this)});
}

// ---- images --------------------------------------------------------------------------------------

TImagesLoadedHook SetImagesLoadedHook(TImagesLoadedHook hook) {
  // The swap leaves the former hook in the parameter, so the caller gets it back and can reinstall
  // it later. An empty hook uninstalls the current one.
  std::swap(ImagesLoadedHook(), hook);
  return hook;
}

void TImageNodes::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                              int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  // Only the end of a collection load with origin 0 or 1 runs the hook; changes to single pictures
  // do not.
  if (change != nCollectionLoaded || (origin != 0 && origin != 1)) return;
  // A copy: the hook may replace itself while it runs.
  TImagesLoadedHook hook = ImagesLoadedHook();
  // Calling an empty std::function throws, so the hook is tested first.
  if (hook) hook();
}

// ---- preset protection ---------------------------------------------------------------------------

uint8_t SelectorHierarhyPresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  // The two levels play no part here. A node with a fixed type gets its own set; a node without
  // one, or an item of another class, gets the full set.
  auto* node = dynamic_cast<TSelectorHierarhy*>(item);
  return node && node->FSelectorType != 0 ? 0x75 : kFullPresetSet;
}

uint8_t SelectorGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // The levels are compared first: a caller at or above the preset level gets this set whatever
  // the group is. Only below it does the group's type matter.
  if (callerLevel >= preset) return 0x60;
  auto* group = dynamic_cast<TSelectorGroup*>(item);
  return group && group->GetSelectorType() == kSelectorGroupType53 ? 0x75 : kFullPresetSet;
}

uint8_t SelectorPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // Below the preset level the one special selector gets 0x35, which is 0x3D without the
  // kNoChildren bit 0x08.
  if (callerLevel < preset) return item && item->GetIdent() == kProtectedSelector ? 0x35 : 0x3D;
  auto* selector = dynamic_cast<TSelector*>(item);
  // At or above the preset level only a page with the default behaviour is restricted, and only by
  // kNoChildren.
  return selector && selector->GetDefaultBehavior() ? kNoChildren : 0;
}

uint8_t FormPresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  // A form of unknown type gets the full set, as does an item that is not a form.
  auto* form = dynamic_cast<TQV7Form*>(item);
  return form && form->FFormType != ftUnknown ? 0x75 : kFullPresetSet;
}

uint8_t FormDetailPresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // The item is not read: only the two levels decide.
  return callerLevel < preset ? kFullPresetSet : 0x60;
}

uint8_t ImageListPresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  auto* list = dynamic_cast<TQV7ImageList*>(item);
  // An item that is not an image list is treated as a user list and gets 0.
  switch (list ? list->FSysOrigin : soUser) {
    case soEditablePreset:
      return 0x30;
    case soReadOnlyPreset:
      return 0x39;
    case soInvisiblePreset:
      return kFullPresetSet;
    default:
      return 0;
  }
}

// A picture has no origin of its own and takes its protection from the list that holds it.
// Pictures in an editable preset list get 0, although the list itself gets 0x30, and so do
// pictures whose list is not found.
uint8_t ImageNodePresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  auto* node = dynamic_cast<TImageNode*>(item);
  auto* list = node ? dynamic_cast<TQV7ImageList*>(ItemIn(kImageLists, node->GetLink_Parent())) : nullptr;
  return list && (list->FSysOrigin == soReadOnlyPreset || list->FSysOrigin == soInvisiblePreset) ? 0x31 : 0;
}

}  // namespace qv

namespace qv {
// The classes that the header declares with QV_CLASS or QV_CAT_COLLECTION each have a line here,
// so the two must be kept in step when one is added or removed.
QV_CLASS_IMPL(TQV7SelectorType)
QV_CLASS_IMPL(TQV7SelectorTypes)
QV_CLASS_IMPL(TSelectorHierarhy)
QV_CLASS_IMPL(TSelectorGroup)
QV_CLASS_IMPL(TSelectorGroups)
QV_CLASS_IMPL(TSelector)
QV_CLASS_IMPL(TSelectors)
QV_CLASS_IMPL(TSelectorTypeVSTradeObj)
QV_CLASS_IMPL(TQV7Form)
QV_CLASS_IMPL(TQV7FormDetail)
QV_CLASS_IMPL(TQV7NotesStore)
QV_CLASS_IMPL(TQV7FormDetails)
QV_CLASS_IMPL(TFormSchemeDetail)
QV_CLASS_IMPL(TFormSchemeDetails)
QV_CLASS_IMPL(TFormScheme)
QV_CLASS_IMPL(TFormSchemes)
QV_CLASS_IMPL(TFormSchemeChild)
QV_CLASS_IMPL(TQV7FunctionKeyGroup)
QV_CLASS_IMPL(TQV7FunctionKey)
QV_CLASS_IMPL(TQV7ImageList)
QV_CLASS_IMPL(TImageNode)
QV_CLASS_IMPL(TImageNodes)
QV_CLASS_IMPL(TQV7Forms)
QV_CLASS_IMPL(TFormSchemeChilds)
}  // namespace qv
