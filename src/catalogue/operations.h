#pragma once
// Operations (OPERATIONS, 74) under their classes (73): what a station lets
// its users do. Each carries the right level it needs, its logging and
// confirmation options, an optional linked script and an image. The set is
// supplied with the system; users change names, texts and some flags.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TQV7OperationUsrFlag, oufReserved)
QV_SET_NAME(TQV7OperationUsrFlags, TQV7OperationUsrFlag)

// One child operation of an operation (OPERATIONDETAILS): its ident.
class TQV7OperationDetail : public TIntegerID {
  QV_CLASS(TQV7OperationDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
};
QV_CAT_DETAIL_ROWS(TQV7OperationDetails, TQV7OperationDetail, 10, 10, "OPERATION", "CHILDOPERATION")

// Names of operations keep up to 60 characters.
inline constexpr size_t kOperationNameLength = 60;

// The operation class whose operations act on dishes.
inline constexpr int32_t kDishControlOperationClass = 29;

// An operation has names and a status but no code of its own.
class TQV7Operation : public TCatCustomNamedItem {
  QV_CLASS(TQV7Operation, TCatCustomNamedItem)
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int32_t GetParentRefNo() const override { return 73; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToOperationClass))

 public:
  // Operations of the dish-control class read as their own kind.
  TClass GetInfoClass() const override;
  // A new operation starts active.
  void InitNewItem(TReferentItem* source) override;
  // The image must be live before the name is looked at (608, then 533).
  void Validate() override;
  std::string GetItemName() const override { return FLongName; }
  void SetItemName(const std::string& v) override;
  std::string GetAltName() const override { return FLongAltName; }
  void SetAltName(const std::string& v) override;
  TQV7OperationDetails* GetDetails() const { return const_cast<TQV7OperationDetails*>(&FDetails); }
  void SetDetails(TQV7OperationDetails* v);

  std::string GetOperation() const { return FOperation; }
  void SetOperation(std::string v);
  // Not GetDescription: that name is every item's own text for log lines.
  std::string GetOperationDescription() const { return FDescription; }
  void SetDescription(std::string v);
  std::string GetAltDescription() const { return FAltDescription; }
  void SetAltDescription(std::string v);
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);
  std::string GetAltComment() const { return FAltComment; }
  void SetAltComment(std::string v);
  std::string GetConfirmationText() const { return FConfirmationText; }
  void SetConfirmationText(std::string v);
  std::string GetAltConfirmationText() const { return FAltConfirmationText; }
  void SetAltConfirmationText(std::string v);

 public:
  int16_t FFRight = 0;  // the right level needed
  TQV7OperationSysFlags FFlags;
  int32_t FImageIndex = 0;  // image (collection 43); 0: none
  int32_t FMInterface = 0;  // interface device (collection 70)
  int32_t FLinkedScript = 0;
  TOperationExtraConfirmation FExtraConfirmation = oecNone;
  TQV7OperationUsrFlags FUsrFlags;  // kept with the user data only
  bool GetAccessControl() const { return GetIndexedFlag(FFlags, ofAccessControl); }
  void SetAccessControl(bool v) { SetIndexedFlag(FFlags, ofAccessControl, v); }
  bool GetCanBeEmptyOp() const { return GetIndexedFlag(FFlags, 1); }
  void SetCanBeEmptyOp(bool v) { SetIndexedFlag(FFlags, 1, v); }
  bool GetCanBeFilledOp() const { return GetIndexedFlag(FFlags, 2); }
  void SetCanBeFilledOp(bool v) { SetIndexedFlag(FFlags, 2, v); }
  bool GetWriteToLog() const { return GetIndexedFlag(FFlags, 3); }
  void SetWriteToLog(bool v) { SetIndexedFlag(FFlags, 3, v); }
  bool GetLogFromClient() const { return GetIndexedFlag(FFlags, 4); }
  void SetLogFromClient(bool v) { SetIndexedFlag(FFlags, 4, v); }
  bool GetGoToSelector() const { return GetIndexedFlag(FFlags, 5); }
  void SetGoToSelector(bool v) { SetIndexedFlag(FFlags, 5, v); }

 private:
  std::string FLongName, FLongAltName;
  TQV7OperationDetails FDetails;
  std::string FOperation, FDescription, FAltDescription, FComment, FAltComment, FConfirmationText,
      FAltConfirmationText;
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_CAT_LINK_PROP((Parent, TLinkToOperationClass));
    QV_PROP(Operation, GetOperation, SetOperation);
    QV_FIELD(FRight);
    QV_FIELD(Flags);
    QV_PROP(AccessControl, GetAccessControl, SetAccessControl).Stored(false);
    QV_PROP(CanBeEmptyOp, GetCanBeEmptyOp, SetCanBeEmptyOp).Stored(false);
    QV_PROP(CanBeFilledOp, GetCanBeFilledOp, SetCanBeFilledOp).Stored(false);
    QV_PROP(WriteToLog, GetWriteToLog, SetWriteToLog).Stored(false);
    QV_PROP(LogFromClient, GetLogFromClient, SetLogFromClient).Stored(false);
    QV_PROP(GoToSelector, GetGoToSelector, SetGoToSelector).Stored(false);
    QV_FIELD(UsrFlags).Stored(false);
    QV_FIELD(ImageIndex);
    QV_PROP(Description, GetOperationDescription, SetDescription);
    QV_PROP(AltDescription, GetAltDescription, SetAltDescription);
    QV_PROP(Comment, GetComment, SetComment);
    QV_PROP(AltComment, GetAltComment, SetAltComment);
    QV_FIELD(MInterface);
    QV_FIELD(LinkedScript);
    QV_FIELD(ExtraConfirmation);
    QV_PROP(ConfirmationText, GetConfirmationText, SetConfirmationText);
    QV_PROP(AltConfirmationText, GetAltConfirmationText, SetAltConfirmationText);
    QV_PROP(Details, GetDetails, SetDetails);
  }
};

class TQV7OperationDishControl : public TQV7Operation {
  QV_CLASS(TQV7OperationDishControl, TQV7Operation)
 public:
  using TQV7Operation::TQV7Operation;
};

class TQV7Operations : public TReferentCollection {
  QV_CLASS(TQV7Operations, TReferentCollection)
 public:
  TQV7Operations() = default;
  std::string GetFieldName(const std::string& name) override;
};

// Preset protection: classes always answer the full set; an operation the
// full set below its preset, else the full set without bit 0.
uint8_t OperationClassPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t OperationPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
