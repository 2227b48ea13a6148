#pragma once
// The screens of the cash stations: selector types (83), the selector
// hierarchy (26), selector groups (27) and their pages, the selectors (28);
// which trade objects a selector type shows (77); forms (22), their
// instances per resolution (23) and the form schemes (31) with their
// details and linked items (149); function keys (25) in their groups (24);
// image lists (42) and their pictures (43).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/collections/exttypes.h"
#include "catalogue/catitems.h"
#include "refs/model/provider.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_NAMED_INT(TFormAssignment)
QV_NAMED_INT(TSelectorGroupAffiliation)

// The highest fixed selector type, and the highest ident of a selector type
// (form schemes compare these idents with the fixed types).
inline constexpr int32_t kMaxFixedSelectorType = 57;
inline constexpr int32_t kMaxSelectorTypeIdent = 255;

QV_ENUM(TSelectorFlag, sfAlphabet, sfButtonType, sfForm, sfDefaultBehavior, sfSortByCode)
QV_SET_NAME(TSelectorFlags, TSelectorFlag)
QV_ENUM(TFormFlag, ffScaleToLarge, ffReserved, ffAutoTranslate, ffFormReserved)
QV_SET_NAME(TFormFlags, TFormFlag)
QV_ENUM(TFunctionFlag, ffReserved1, ffUseParameter, ffUseEParameter, ffReserved4)
QV_SET_NAME(TFunctionFlags, TFunctionFlag)
QV_ENUM(TImageNodeFlag, ifStretch)
QV_SET_NAME(TImageNodeFlags, TImageNodeFlag)

// ---- selector types, hierarchy, groups and selectors -------------------------------------

class TQV7SelectorType : public TCatNameOnlyItem {
  QV_CLASS(TQV7SelectorType, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
};
class TQV7SelectorTypes : public TClassifier {
  QV_CLASS(TQV7SelectorTypes, TClassifier)
 public:
  TQV7SelectorTypes() { SetMaxIdent(kMaxSelectorTypeIdent); }
};

// A node of the selector hierarchy; its fixed type is the type of the
// selector groups below it.
class TSelectorHierarhy : public TCatNameOnlyItem {
  QV_CLASS(TSelectorHierarhy, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  int32_t GetParentRefNo() const override { return 26; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToSelectorHierarhy))

 public:
  uint8_t FSelectorType = 0;  // tFixedSelectorType; 0 for none

 private:
  QV_PROPERTIES {
    QV_FIELD(SelectorType);
    QV_CAT_LINK_PROP((Parent, TLinkToSelectorHierarhy));
  }
};

class TSelector;

class TSelectorGroup : public TCatNamedClassifierItem {
  QV_CLASS(TSelectorGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 26; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToSelectorHierarhy))

 public:
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    // DefaultSelector is not assigned in bulk.
    void GetExcludedPropNames(std::vector<std::string>& names) const override;
  };
  // The fixed type of the hierarchy node that holds the group (0: none or
  // out of range).
  int32_t GetSelectorType();
  int32_t GetFormWidth() const { return FFormWidth; }
  int32_t GetFormHeight() const { return FFormHeight; }
  // Stored as the absolute value; a loaded group refuses another model size
  // while one of its active pages uses the model (586).
  void SetFormWidth(int32_t v);
  void SetFormHeight(int32_t v);
  // A copy within the collection starts without a default selector.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // From a server copy: the pages come along, and the default page is the
  // own page copied from the copy's default page.
  void AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps, const std::string& station) override;
  // The pages copied with their group keep their buttons that open pages,
  // which then open the group's own copies of those pages.
  void ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                            const std::vector<TReferentItem*>& list) override;
  TLinkToAccessObjectRight FEditRight;
  int32_t FDefaultSelector = 0;

 private:
  int32_t FFormWidth = 100, FFormHeight = 100;
  void SetModelSize(int32_t& field, int32_t v);
  // The own page copied from the page source (nil when none).
  TSelector* PageCopiedFrom(int32_t source);
  void RepointPageButtons();
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToSelectorHierarhy));
    QV_FIELD(EditRight);
    QV_FIELD(DefaultSelector);
    QV_PROP(FormWidth, GetFormWidth, SetFormWidth);
    QV_PROP(FormHeight, GetFormHeight, SetFormHeight);
  }
};
class TSelectorGroups : public TClassifier {
  QV_CLASS(TSelectorGroups, TClassifier)
 public:
  TSelectorGroups() = default;
  bool IsSpecialTree() override { return true; }
};

// A page of a selector group.
class TSelector : public TCatVisualNamedItem {
  QV_CLASS(TSelector, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 27; }
  QV_CAT_LINK_ACCESSORS((SelectorGroup, TLinkToSelectorGroup))

 public:
  // The group's name in quotes, a colon and the page's name.
  void GetFullCaption(std::string& text) override;
  // Neither the preset mode nor the group is copied.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // A page that uses the group's model must have the group's size (587).
  void ValidateActivation() override;
  // A page copied on its own leaves its buttons that open pages behind:
  // those pages belong to the source's group.
  void ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                            const std::vector<TReferentItem*>& list) override;
  // Set on the source pages while their group is copied with them.
  bool FAssignedWithGroup = false;

  int32_t GetGoToOperation() const { return FGoToOperation; }
  // Another operation on a loaded page of a group: Parameter 0 and the
  // next page number of that operation and parameter in the group.
  void SetGoToOperation(int32_t v);
  int32_t GetParameter() const { return FParameter; }
  void SetParameter(int32_t v) { FParameter = v; }
  int32_t GetRefParameter() const { return FParameter; }
  // Another parameter on a loaded page of a group numbers the page again.
  void SetRefParameter(int32_t v);
  int32_t FPageNum = 0;
  std::string GetForm() const { return "[Layout]"; }
  void SetForm(std::string) {}
  int32_t FFormWidth = -1, FFormHeight = -1;
  TSelectorFlags GetFlags() const { return FFlags; }
  // Newly setting sfForm on a loaded page drops sfDefaultBehavior.
  void SetFlags(TSelectorFlags v);
  bool GetAlphabeticalSort() const { return GetIndexedFlag(FFlags, sfAlphabet); }
  void SetAlphabeticalSort(bool v) { SetIndexedFlag(FFlags, sfAlphabet, v); }
  bool GetButtonTypeSort() const { return GetIndexedFlag(FFlags, sfButtonType); }
  void SetButtonTypeSort(bool v) { SetIndexedFlag(FFlags, sfButtonType, v); }
  bool GetFormFlag() const { return GetIndexedFlag(FFlags, sfForm); }
  void SetFormFlag(bool v) { SetIndexedFlag(FFlags, sfForm, v); }
  bool GetDefaultBehavior() const { return GetIndexedFlag(FFlags, sfDefaultBehavior); }
  // On drops sfForm.
  void SetDefaultBehavior(bool v);
  bool GetItemCodeSort() const { return GetIndexedFlag(FFlags, sfSortByCode); }
  void SetItemCodeSort(bool v) { SetIndexedFlag(FFlags, sfSortByCode, v); }
  bool FAutoTranslate = false;
  int16_t FRightLvl = 0;
  std::string GetLargeImagePath() const { return FLargeImagePath; }
  void SetLargeImagePath(std::string v) { FLargeImagePath = std::move(v); }

 private:
  int32_t FGoToOperation = 0, FParameter = 0;
  TSelectorFlags FFlags;
  std::string FLargeImagePath;
  void NumberPage();
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((SelectorGroup, TLinkToSelectorGroup));
    QV_PROP(GoToOperation, GetGoToOperation, SetGoToOperation);
    QV_PROP(Parameter, GetParameter, SetParameter);
    QV_PROP(RefParameter, GetRefParameter, SetRefParameter).Stored(false);
    QV_FIELD(PageNum);
    QV_PROP(Form, GetForm, SetForm).Stored(false);
    QV_FIELD(FormWidth);
    QV_FIELD(FormHeight);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(AlphabeticalSort, GetAlphabeticalSort, SetAlphabeticalSort).Stored(false);
    QV_PROP(ButtonTypeSort, GetButtonTypeSort, SetButtonTypeSort).Stored(false);
    QV_PROP(FormFlag, GetFormFlag, SetFormFlag).Stored(false);
    QV_PROP(DefaultBehavior, GetDefaultBehavior, SetDefaultBehavior).Stored(false);
    QV_PROP(ItemCodeSort, GetItemCodeSort, SetItemCodeSort).Stored(false);
    QV_FIELD(AutoTranslate);
    QV_FIELD(RightLvl);
    QV_PROP(LargeImagePath, GetLargeImagePath, SetLargeImagePath);
  }
};
class TSelectors : public TClassifier {
  QV_CLASS(TSelectors, TClassifier)
 public:
  TSelectors() = default;
  bool IsSpecialTree() override { return true; }
};

// Which kind of trade object a fixed selector type shows.
class TSelectorTypeVSTradeObj : public TCatRecordItem {
  QV_CLASS(TSelectorTypeVSTradeObj, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  int16_t FSelectorType = 0, FTradeObj = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(SelectorType);
    QV_FIELD(TradeObj);
  }
};

// ---- forms, form instances and form schemes ------------------------------------------------

class TQV7Form : public TCatNameOnlyItem {
  QV_CLASS(TQV7Form, TCatNameOnlyItem)
 public:
  using TCatNameOnlyItem::TCatNameOnlyItem;
  int32_t GetParentRefNo() const override { return 22; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFormClass))

 public:
  std::string GetFormClassName() const { return FFormClassName; }
  void SetFormClassName(std::string v);
  bool FIsTerminal = false;
  TQV7FormType FFormType = ftUnknown;
  int32_t FMinSrcVersion = 0;

 private:
  std::string FFormClassName;
  QV_PROPERTIES {
    QV_PROP(FormClassName, GetFormClassName, SetFormClassName);
    QV_FIELD(IsTerminal);
    QV_FIELD(FormType);
    QV_FIELD(MinSrcVersion);
    QV_CAT_LINK_PROP((Parent, TLinkToFormClass));
  }
};
QV_CAT_COLLECTION(TQV7Forms, TClassifier)

// An instance of a form for one resolution.
class TQV7FormDetail : public TCatCustomNamedItem {
  QV_CLASS(TQV7FormDetail, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 22; }
  QV_CAT_LINK_ACCESSORS((FormClass, TLinkToFormClass))

 public:
  // A screen-saver note's instance reads as a notes store.
  TClass GetInfoClass() const override;
  // The resolution's name ("uknown" without one), " TS" for a touch
  // screen, then ": " and the comment of the language on one line.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  // Only with its form and a source version the form accepts.
  bool IsActive() override;
  void ValidateActivation() override;   // 581
  void ValidateDeactivation() override;  // 547 while an active scheme uses it
  // The form of FormClass (nil without one).
  TReferentItem* Form();

  TLinkToDisplayResolution FResolution;
  bool FTouchScreen = false;
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);
  std::string GetAltComment() const { return FAltComment; }
  void SetAltComment(std::string v);
  TFormFlags FFlags;
  bool GetScaleToLarge() const { return GetIndexedFlag(FFlags, ffScaleToLarge); }
  void SetScaleToLarge(bool v) { SetIndexedFlag(FFlags, ffScaleToLarge, v); }
  bool GetAutoTranslate() const { return GetIndexedFlag(FFlags, ffAutoTranslate); }
  void SetAutoTranslate(bool v) { SetIndexedFlag(FFlags, ffAutoTranslate, v); }
  TVarnelColorDepth FColors = cdBlackWhite;
  int32_t FSrcVersion = 0;

 private:
  std::string FComment, FAltComment;
  QV_PROPERTIES {
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_CAT_LINK_PROP((FormClass, TLinkToFormClass));
    QV_FIELD(Resolution);
    QV_FIELD(TouchScreen);
    QV_PROP(Comment, GetComment, SetComment);
    QV_PROP(AltComment, GetAltComment, SetAltComment);
    QV_FIELD(Flags);
    QV_PROP(ScaleToLarge, GetScaleToLarge, SetScaleToLarge).Stored(false);
    QV_PROP(AutoTranslate, GetAutoTranslate, SetAutoTranslate).Stored(false);
    QV_FIELD(Colors);
    QV_FIELD(SrcVersion);
  }
};
// The instance of a screen-saver note: named by its comment only. A new one
// scales to large screens in resolution 2.
class TQV7NotesStore : public TQV7FormDetail {
  QV_CLASS(TQV7NotesStore, TQV7FormDetail)
 public:
  using TQV7FormDetail::TQV7FormDetail;
  void InitNewItem(TReferentItem* source) override;
};
class TQV7FormDetails : public TClassifier {
  QV_CLASS(TQV7FormDetails, TClassifier)
 public:
  TQV7FormDetails() = default;
  // Plain instances and the instances of screen-saver notes.
  static const std::vector<TClass>& GetItemClasses();
};

// A form instance a scheme takes (its ident the instance's); the resolution
// and the touch-screen flag are the instance's.
class TFormSchemeDetail : public TIntegerID {
  QV_CLASS(TFormSchemeDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t GetFormTypeID() const { return FFormTypeID; }
  // Another form copies the instance's resolution and touch-screen flag;
  // without the instance 4136 is reported and they stay.
  void SetFormTypeID(int32_t v);
  // The value alone (a copy of a stored detail).
  void SetFormTypeIDStored(int32_t v) { FFormTypeID = v; }
  int32_t FResolution = 0;
  bool FTouchScreen = false;

 private:
  int32_t FFormTypeID = 0;
  QV_PROPERTIES {
    QV_PROP(FormTypeID, GetFormTypeID, SetFormTypeID);
    QV_FIELD(Resolution);
    QV_FIELD(TouchScreen);
  }
};
class TFormSchemeDetails : public TFieldedSortCollection {
  QV_CLASS(TFormSchemeDetails, TFieldedSortCollection)
 public:
  TFormSchemeDetails() : TFieldedSortCollection(TFormSchemeDetail::ClassInfo(), 0, 16) { SetDuplicates(dupRefuse); }
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      return p == "$PRNTFIELD$" ? "FORMSCHEME" : p == "$Imposible$" ? "FORMDETAIL" : p;
    }
  };
};

class TFormScheme : public TCatNamedClassifierItem {
  QV_CLASS(TFormScheme, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    // A form assignment per form a scheme covers (reads 0, takes nothing),
    // then the selector group per active selector type.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  TFormSchemeDetails* GetDetails() const { return const_cast<TFormSchemeDetails*>(&FDetails); }
  void SetDetails(TFormSchemeDetails* v);
  TFormLang FLangMode = flAuto;
  // Active only when every form that must be covered is (509 on activation).
  bool IsActive() override;
  void ValidateActivation() override;
  // The forms the scheme still has to cover, in list order (one entry per
  // missing instance); with missing nil only whether it covers them all,
  // stopping early once the details left cannot cover what is listed.
  bool CoversForms(std::vector<TReferentItem*>* missing);
  TFormAssignment GetFormAssignment(int32_t) const { return TFormAssignment(0); }
  void SetFormAssignment(int32_t, TFormAssignment) {}
  // The selector group of a selector type that the scheme links (0: none);
  // writing edits that link or makes one (149).
  TSelectorGroupAffiliation GetSelectorGroupOf(int32_t selectorType);
  void SetSelectorGroupOf(int32_t selectorType, TSelectorGroupAffiliation group);

 private:
  TFormSchemeDetails FDetails;
  QV_PROPERTIES {
    QV_PROP(Details, GetDetails, SetDetails);
    QV_FIELD(LangMode);
  }
};
class TFormSchemes : public TClassifier {
  QV_CLASS(TFormSchemes, TClassifier)
 public:
  TFormSchemes() = default;
  std::string GetFieldName(const std::string& name) override;
};

// An item linked to a form scheme (a selector group: LinkRefNo 27).
class TFormSchemeChild : public TCatNamedClassifierItem {
  QV_CLASS(TFormSchemeChild, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 31; }
  // A link is a plain record: it has no name, code or activation of its
  // own to check (a scheme makes its links without any).
  void Validate() override;
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFormScheme))

 public:
  int32_t FLinkSifr = 0, FLinkRefNo = 0;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToFormScheme));
    QV_FIELD(LinkSifr);
    QV_FIELD(LinkRefNo);
  }
};
QV_CAT_COLLECTION(TFormSchemeChilds, TReferentCollection)

// ---- function keys -------------------------------------------------------------------------

class TQV7FunctionKeyGroup : public TCatCustomNamedItem {
  QV_CLASS(TQV7FunctionKeyGroup, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 24; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFunctionKeyGroup))

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_CAT_LINK_PROP((Parent, TLinkToFunctionKeyGroup));
  }
};

class TQV7FunctionKey : public TCatVisualNamedItem {
  QV_CLASS(TQV7FunctionKey, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 24; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToFunctionKeyGroup))

 public:
  // One of the operations must exist (5056).
  void ValidateActivation() override;
  int32_t FFOperation = 0, FFParameter = 0, FEOperation = 0, FEParameter = 0;
  TLongSet256* GetSlctTypes() const { return const_cast<TLongSet256*>(&FSlctTypes); }
  void SetSlctTypes(TLongSet256* v);
  TFunctionFlags FFlags;
  bool GetUseFParameter() const { return GetIndexedFlag(FFlags, ffUseParameter); }
  void SetUseFParameter(bool v) { SetIndexedFlag(FFlags, ffUseParameter, v); }
  bool GetUseEParameter() const { return GetIndexedFlag(FFlags, ffUseEParameter); }
  void SetUseEParameter(bool v) { SetIndexedFlag(FFlags, ffUseEParameter, v); }
  bool FHideIfNoRights = false;

 private:
  TLongSet256 FSlctTypes;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToFunctionKeyGroup));
    QV_FIELD(FOperation);
    QV_FIELD(FParameter);
    QV_FIELD(EOperation);
    QV_FIELD(EParameter);
    QV_PROP(SlctTypes, GetSlctTypes, SetSlctTypes);
    QV_FIELD(Flags);
    QV_PROP(UseFParameter, GetUseFParameter, SetUseFParameter).Stored(false);
    QV_PROP(UseEParameter, GetUseEParameter, SetUseEParameter).Stored(false);
    QV_FIELD(HideIfNoRights);
  }
};

// ---- images ----------------------------------------------------------------------------------

class TQV7ImageList : public TCatNamedClassifierItem {
  QV_CLASS(TQV7ImageList, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 42; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToImageList))

 public:
  TSystemOrigin FSysOrigin = soUser;

 private:
  QV_PROPERTIES {
    QV_FIELD(SysOrigin);
    QV_CAT_LINK_PROP((Parent, TLinkToImageList));
  }
};

class TImageNode : public TCatNamedClassifierItem {
  QV_CLASS(TImageNode, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 42; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToImageList))

 public:
  uint8_t FImageType = 0;
  TImageNodeFlags FFlags;
  bool GetStretch() const { return GetIndexedFlag(FFlags, ifStretch); }
  void SetStretch(bool v) { SetIndexedFlag(FFlags, ifStretch, v); }
  std::string GetImage() const { return FImage; }
  void SetImage(std::string v) { FImage = std::move(v); }

 private:
  std::string FImage;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToImageList));
    QV_FIELD(ImageType);
    QV_FIELD(Flags);
    QV_PROP(Stretch, GetStretch, SetStretch).Stored(false);
    QV_PROP(Image, GetImage, SetImage);
  }
};
// Once the pictures have loaded (origin 0 or 1) the hall plans are told.
class TImageNodes : public TReferentCollection {
  QV_CLASS(TImageNodes, TReferentCollection)
 public:
  TImageNodes() = default;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;
};
// What runs when the pictures have loaded (the hall-plan notifier; none
// until the hall plans install theirs). Answers the one it replaces.
using TImagesLoadedHook = std::function<void()>;
TImagesLoadedHook SetImagesLoadedHook(TImagesLoadedHook hook);

// ---- preset protection (rule D) ---------------------------------------------------------------

uint8_t SelectorHierarhyPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t SelectorGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t SelectorPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t FormPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t FormDetailPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t ImageListPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t ImageNodePresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
