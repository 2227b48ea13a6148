#pragma once
// Batch rests: one opened keg or bottle of a marked beverage on a tap, with
// its marking code and GTIN, the bottle and rest volumes, the expiry and the
// state of the document that reports the opening to the marking system.
// The cash server keeps the list and sends its changes; the order rules read
// it when selling from a tap.
#include <cstdint>
#include <string>

#include "base/object/domtypes.h"
#include "orders/check.h"

namespace qv {

QV_ENUM(TBatchAccountingRestType, brtKeg, brtBottle, brtPartional)
QV_ENUM(THsSendStatus, hssNotSended, hssDocumentCreated, hssDocumentError, hssAccepted, hssAcceptError,
        hssManuallyApproved)

class TBatchAccountingRest : public TCheckItem {
  QV_CLASS(TBatchAccountingRest, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "OpenedBottles"; }
  };

  TBatchAccountingRestType RestType = brtKeg;
  std::string GetGTIN() const { return FGTIN; }
  // At most 14 characters.
  void SetGTIN(const std::string& v);
  std::string MarkingData;
  TQuantity BottleVolume{0};
  TQuantity RestVolume{0};
  // 0: none.
  TDateTime ExpireDate;
  // Not finished, an expiry is set and today is later than it.
  bool GetExpired() const;
  bool OldBottleRest = false;
  TDateTime StartDateTime;
  TDateTime SaleBeforeDate;
  int32_t StationId = 0;
  THsSendStatus SendStatus = hssNotSended;
  TDateTime SendedDateTime;
  std::string HsDocumentGuid;
  bool GetFinished() const { return FFinished; }
  // Also closes (true) or opens (false) the record unless it is deleted; the
  // state moves only when the value changes, so a record read back keeps
  // the state it was stored with.
  void SetFinished(bool v);
  TDateTime FinishDateTime;
  int32_t iFinishManager = 0;
  int32_t EntityDetailId = 0;
  int32_t UOT = 0;
  int32_t TapId = 0;
  int32_t SendingErrorCode = 0;
  std::string SendingErrorText, SendingErrorSource;
  std::string ProductName;
  // With an expiry: the translated "Best before", a blank and the date.
  std::string GetBottleInfo() const;
  std::string GetTapName() const;
  std::string GetAuthorName() const;
  // The translated state shown to the user (first match): finished, expired,
  // then by SendStatus.
  std::string GetStatusInfo() const;
  // An error code that a manual approval has not overridden.
  bool GetSendingError() const { return SendingErrorCode != 0 && SendStatus != hssManuallyApproved; }
  std::string GetBottleVolumeStr() const { return VolumeText(BottleVolume); }
  std::string GetRestVolumeStr() const { return VolumeText(RestVolume); }
  // A keg: product, GTIN when it differs from the product, opening time;
  // others: product and opening time.
  std::string DisplayText() const;

 private:
  std::string VolumeText(TQuantity q) const;
  QV_PROPERTIES {
    QV_PROP(RestType, RestType, RestType);
    QV_PROP(GTIN, GetGTIN, SetGTIN);
    QV_PROP(MarkingData, MarkingData, MarkingData);
    QV_PROP(BottleVolume, BottleVolume, BottleVolume);
    QV_PROP(RestVolume, RestVolume, RestVolume);
    QV_PROP(ExpireDate, ExpireDate, ExpireDate);
    QV_PROP_RO(Expired, GetExpired);
    QV_PROP(OldBottleRest, OldBottleRest, OldBottleRest);
    QV_PROP(StartDateTime, StartDateTime, StartDateTime);
    QV_PROP(SaleBeforeDate, SaleBeforeDate, SaleBeforeDate);
    QV_PROP(StationId, StationId, StationId);
    QV_PROP(SendStatus, SendStatus, SendStatus);
    QV_PROP(SendedDateTime, SendedDateTime, SendedDateTime);
    QV_PROP(HsDocumentGuid, HsDocumentGuid, HsDocumentGuid);
    QV_PROP(Finished, GetFinished, SetFinished);
    QV_PROP(FinishDateTime, FinishDateTime, FinishDateTime);
    QV_PROP(iFinishManager, iFinishManager, iFinishManager);
    QV_PROP(EntityDetailId, EntityDetailId, EntityDetailId);
    QV_PROP(UOT, UOT, UOT);
    QV_PROP(TapId, TapId, TapId);
    QV_PROP(SendingErrorCode, SendingErrorCode, SendingErrorCode);
    QV_PROP(SendingErrorText, SendingErrorText, SendingErrorText);
    QV_PROP(SendingErrorSource, SendingErrorSource, SendingErrorSource);
    QV_PROP(ProductName, ProductName, ProductName);
    QV_PROP_RO(BottleInfo, GetBottleInfo);
    QV_PROP_RO(TapName, GetTapName);
    QV_PROP_RO(Author, GetAuthorName);
    QV_PROP_RO(StatusInfo, GetStatusInfo);
    QV_PROP_RO(SendingError, GetSendingError);
    QV_PROP_RO(BottleVolumeStr, GetBottleVolumeStr);
    QV_PROP_RO(RestVolumeStr, GetRestVolumeStr);
  }
  std::string FGTIN;
  bool FFinished = false;
};

class TBatchAccountingRestList : public TCheckItemList {
  QV_CLASS(TBatchAccountingRestList, TCheckItemList)
 public:
  TClass ItemClass() const override;
  using TCheckItemList::TCheckItemList;
  TBatchAccountingRest* GetRest(int32_t index) const { return static_cast<TBatchAccountingRest*>(GetItem(index)); }
  TBatchAccountingRest* FindRestByUNI(int32_t uni) {
    return static_cast<TBatchAccountingRest*>(FindByUNIAndClass(uni, TBatchAccountingRest::ClassInfo()));
  }
};

// The module's start: the classes registered for streaming by name.
void InitBatchRests();

}  // namespace qv
