#pragma once
// The smaller records an order keeps beside its lines: award and penalty
// records of receipts, full records of printed documents, the return data
// of an order, the marking-check results of marked goods and the holder of
// a raw pay extra-information record.
#include <array>
#include <cstdint>
#include <string>

#include "base/object/domtypes.h"
#include "orders/check.h"

namespace qv {

// The order and receipt a return refers to; owned by the order and by the
// order property objects, created empty.
class TReturnOrderData : public TPersistent {
  QV_CLASS(TReturnOrderData, TPersistent)
 public:
  TReturnOrderData() = default;
  // Copies every published value: the source goes through a net string
  // that this object reads.
  void Assign(TPersistent* source) override;

  int32_t ReturnVisit = 0;
  int32_t ReturnOrderIdent = 0;
  std::string ReturnOrderGUIDString;
  int32_t ReturnCheckUNI = 0;
  std::string ReturnGlobalFiscalID;
  int32_t ReturnCarvane = 0;
  int32_t ReturnStationID = 0;
  int32_t ReturnCheckNum = 0;
  TDateTime ReturnCheckDateTime;
  std::string ReturnExtFiscID;
  int32_t ReturnPrintNumber = 0;
  int32_t ReturnFiscDocNumber = 0;
  int32_t ReturnReasonID = 0;
  std::string ReturnOrderXML;
  std::string ReturnGuidString;

 private:
  QV_PROPERTIES {
    QV_PROP(ReturnVisit, ReturnVisit, ReturnVisit);
    QV_PROP(ReturnOrderIdent, ReturnOrderIdent, ReturnOrderIdent);
    QV_PROP(ReturnOrderGUIDString, ReturnOrderGUIDString, ReturnOrderGUIDString);
    QV_PROP(ReturnCheckUNI, ReturnCheckUNI, ReturnCheckUNI);
    QV_PROP(ReturnGlobalFiscalID, ReturnGlobalFiscalID, ReturnGlobalFiscalID);
    QV_PROP(ReturnCarvane, ReturnCarvane, ReturnCarvane);
    QV_PROP(ReturnStationID, ReturnStationID, ReturnStationID);
    QV_PROP(ReturnCheckNum, ReturnCheckNum, ReturnCheckNum);
    QV_PROP(ReturnCheckDateTime, ReturnCheckDateTime, ReturnCheckDateTime);
    QV_PROP(ReturnExtFiscID, ReturnExtFiscID, ReturnExtFiscID);
    QV_PROP(ReturnPrintNumber, ReturnPrintNumber, ReturnPrintNumber);
    QV_PROP(ReturnFiscDocNumber, ReturnFiscDocNumber, ReturnFiscDocNumber);
    QV_PROP(ReturnReasonID, ReturnReasonID, ReturnReasonID);
    QV_PROP(ReturnOrderXML, ReturnOrderXML, ReturnOrderXML);
    QV_PROP(ReturnGuidString, ReturnGuidString, ReturnGuidString);
  }
};

QV_ENUM(TCheckMarkingMethod, cmmUnkonwn, cmmCheckedByOFD, cmmCheckedByHonestSignOld, cmmCheckedByTSPIoT)

// The result of checking the marking code of one marked item.
class TCheckMarkingData : public TCheckItem {
  QV_CLASS(TCheckMarkingData, TCheckItem)
 public:
  TCheckMarkingData() = default;
  explicit TCheckMarkingData(int32_t ident) : TCheckMarkingData() { FIdent = ident; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "CheckMarkResults"; }
  };

  int32_t MenuItemID = 0;
  TQuantity Quantity{0};
  std::string MarkingData;
  int32_t ErrorCode = 0;
  std::string RawResponse;
  std::string GetMessageFromDriver() const { return FMessageFromDriver; }
  // Kept to 255 characters.
  void SetMessageFromDriver(const std::string& value);
  uint8_t Res = 0;
  int32_t Printer = 0;
  TDateTime DateTime;
  TCheckMarkingMethod CheckMarkingMethod = cmmUnkonwn;
  std::string ReqId;
  int64_t ReqTimestamp = 0;
  TMoney MinPrice{0}, MaxPrice{0};
  TDateTime ExpirationDate;
  bool Realizable = false;
  std::string Inst, Version;

 private:
  QV_PROPERTIES {
    QV_PROP(MenuItemID, MenuItemID, MenuItemID);
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(MarkingData, MarkingData, MarkingData);
    QV_PROP(ErrorCode, ErrorCode, ErrorCode);
    QV_PROP(RawResponse, RawResponse, RawResponse);
    QV_PROP(MessageFromDriver, GetMessageFromDriver, SetMessageFromDriver);
    QV_PROP(Res, Res, Res);
    QV_PROP(Printer, Printer, Printer);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(CheckMarkingMethod, CheckMarkingMethod, CheckMarkingMethod);
    QV_PROP(ReqId, ReqId, ReqId);
    QV_PROP(ReqTimestamp, ReqTimestamp, ReqTimestamp);
    QV_PROP(MinPrice, MinPrice, MinPrice);
    QV_PROP(MaxPrice, MaxPrice, MaxPrice);
    QV_PROP(ExpirationDate, ExpirationDate, ExpirationDate);
    QV_PROP(Realizable, Realizable, Realizable);
    QV_PROP(Inst, Inst, Inst);
    QV_PROP(Version, Version, Version);
  }
  std::string FMessageFromDriver;
};

class TCheckMarkingResults : public TCheckItemList {
  QV_CLASS(TCheckMarkingResults, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TCheckMarkingResults() = default;
  explicit TCheckMarkingResults(int32_t) {}
  ~TCheckMarkingResults() override { Clear(); }
  TCheckMarkingData* GetResult(int32_t index) const { return static_cast<TCheckMarkingData*>(GetItem(index)); }
};

// An award or penalty record of a receipt (its Sifr is the award type).
class TAwardsPenaltiesItem : public TCheckItem {
  QV_CLASS(TAwardsPenaltiesItem, TCheckItem)
 public:
  TAwardsPenaltiesItem() = default;
  explicit TAwardsPenaltiesItem(int32_t ident) : TAwardsPenaltiesItem() { FIdent = ident; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "AwardsPenaltiesData"; }
  };
  int32_t GetRefColNum() const override { return 178; }
  // Takes the session of its receipt (found by CheckUNI in the container).
  void AttachToOwner(TObject* owner) override;

  int32_t Visit = 0;
  TDateTime DateTime;
  int32_t Operator = 0;
  int32_t Manager = 0;
  int32_t GetTypeID() const { return Sifr; }
  void SetTypeID(int32_t value) { Sifr = value; }
  TMoney Amount{0};
  bool Calculated = false;
  int32_t CheckUNI = 0;
  std::string Comment;
  int32_t ClockRecID = 0;
  int32_t FinanceDocUni = 0;
  TMoney FactorValue{0};
  // The minimum limit of its award or penalty type; 0 without one.
  TMoney GetAPMinLimit();

 private:
  QV_PROPERTIES {
    QV_PROP(Visit, Visit, Visit);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(Operator, Operator, Operator);
    QV_PROP(Manager, Manager, Manager);
    QV_PROP(TypeID, GetTypeID, SetTypeID);
    QV_PROP(Amount, Amount, Amount);
    QV_PROP(Calculated, Calculated, Calculated);
    QV_PROP(CheckUNI, CheckUNI, CheckUNI);
    QV_PROP(Comment, Comment, Comment);
    QV_PROP(ClockRecID, ClockRecID, ClockRecID);
    QV_PROP(FinanceDocUni, FinanceDocUni, FinanceDocUni);
    QV_PROP(FactorValue, FactorValue, FactorValue);
    QV_PROP_RO(APMinLimit, GetAPMinLimit);
  }
};

// The full record of one printed document.
class tPrintedDocFullInfo : public TCheckItem {
  QV_CLASS(tPrintedDocFullInfo, TCheckItem)
 public:
  tPrintedDocFullInfo() = default;
  explicit tPrintedDocFullInfo(int32_t ident) : tPrintedDocFullInfo() { FIdent = ident; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "PrintedDocuments"; }
  };

  int32_t OperationId = 0;
  int32_t Operation = 0;
  int32_t Operator = 0;
  int32_t Station = 0;
  TDateTime QueuedTime, PrintedTime;
  int32_t Document = 0;
  int32_t MaketSchemeDetail = 0;
  int32_t Device = 0;
  TMoney Amount{0};
  std::string Data, JSONFiscalData;
  int32_t ObjUNI = 0;
  int64_t UVO = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(OperationId, OperationId, OperationId);
    QV_PROP(Operation, Operation, Operation);
    QV_PROP(Operator, Operator, Operator);
    QV_PROP(Station, Station, Station);
    QV_PROP(QueuedTime, QueuedTime, QueuedTime);
    QV_PROP(PrintedTime, PrintedTime, PrintedTime);
    QV_PROP(Document, Document, Document);
    QV_PROP(MaketSchemeDetail, MaketSchemeDetail, MaketSchemeDetail);
    QV_PROP(Device, Device, Device);
    QV_PROP(Amount, Amount, Amount);
    QV_PROP(Data, Data, Data);
    QV_PROP(JSONFiscalData, JSONFiscalData, JSONFiscalData);
    QV_PROP(ObjUNI, ObjUNI, ObjUNI);
    QV_PROP(UVO, UVO, UVO);
  }
};

// One raw pay extra-information record (1144 bytes; the same type as the
// pay lines' TPayExtraInfoRecord), copied from the one it is made from.
class TPayExtraInfoObj : public TPersistent {
  QV_CLASS(TPayExtraInfoObj, TPersistent)
 public:
  using TRecord = std::array<uint8_t, 1144>;
  TPayExtraInfoObj() { FRecord.fill(0); }
  explicit TPayExtraInfoObj(const TRecord& record) : FRecord(record) {}
  const TRecord& Record() const { return FRecord; }
  TRecord& Record() { return FRecord; }

 private:
  TRecord FRecord;
};

// The classes of these records, registered for streaming by name.
void InitCheckRecordClasses();

}  // namespace qv
