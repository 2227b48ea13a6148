#pragma once
// The cash server's order-database records beside visits and orders:
// invoices and their legal entities, cash deposits and withdrawals with
// their banknotes, dish and modifier rests (stop lists), messages to waiters
// with their buttons, menu group lines, reservations, time-clock records,
// filled-in check lists and the card data handed between interfaces and
// orders. Each class publishes what is stored and streamed, in order; short
// texts are cut to their lengths when set.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/domtypes.h"
#include "catalogue/sysrefs.h"  // TDishRestType
#include "orders/check.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TDishRestState, drsAdded, drsModified, drsDeleted)

// The name of the item of collection number with ident: empty for ident 0,
// "id = %d" when it is missing.
std::string RefItemNameOf(int32_t number, int32_t ident);
// An ordinal published property of the item of collection number with
// ident; def without the item or the property.
int64_t RefItemOrdProp(int32_t number, int32_t ident, const char* prop, int64_t def);

// The first n bytes of a short text.
std::string CutShortText(const std::string& v, size_t n);

// ---- invoices

// Legal entity data; the base of invoices.
class TEntity : public TCheckItem {
  QV_CLASS(TEntity, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  std::string GetEntityName() const { return FEntityName; }
  void SetEntityName(const std::string& v);
  int32_t EntityID = 0;
  std::string GetRegNo() const { return FRegNo; }
  void SetRegNo(const std::string& v);
  std::string GetAddress() const { return FAddress; }
  void SetAddress(const std::string& v);
  std::string GetExtraInfo() const { return FExtraInfo; }
  void SetExtraInfo(const std::string& v);
  std::string GetComment() const { return FComment; }
  void SetComment(const std::string& v);
  TDateTime DateTime;
  int32_t TableVer = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetEntityName, SetEntityName);
    QV_PROP(EntityID, EntityID, EntityID);
    QV_PROP(RegNo, GetRegNo, SetRegNo);
    QV_PROP(Address, GetAddress, SetAddress);
    QV_PROP(ExtraInfo, GetExtraInfo, SetExtraInfo);
    QV_PROP(Comment, GetComment, SetComment);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(TableVer, TableVer, TableVer);
  }
  std::string FEntityName, FRegNo, FAddress, FExtraInfo, FComment;
};

class TInvoice : public TEntity {
  QV_CLASS(TInvoice, TEntity)
 public:
  using TEntity::TEntity;
  class Meta : public TEntity::Meta {
   public:
    std::string TableName() const override { return "Invoices"; }
  };
  std::string GetInvoiceNum() const { return FInvoiceNum; }
  void SetInvoiceNum(const std::string& v);
  int32_t Visit = 0;
  int32_t OrderIdent = 0;
  int32_t CheckUNI = 0;
  // True exactly in state disPrinted. Setting a different value moves the
  // state to disPrinted (true) or disOpened (false); setting the value it
  // already has changes nothing, so a deleted invoice read back stays deleted.
  bool GetPrinted() const { return GetState() == disPrinted; }
  void SetPrinted(bool v);
  // The address parts (short texts: 40, 10, 5, 20 and 255 characters).
  std::string Country, Region, City, MetroStation, Street, House, Building, Entry, Intercom, Floor, Apartments,
      AddrDopInfo;
  std::string ZipCode;

 private:
  template <std::string TInvoice::*F, size_t N>
  std::string GetCut() const { return this->*F; }
  template <std::string TInvoice::*F, size_t N>
  void SetCut(const std::string& v) { this->*F = CutShortText(v, N); }
  QV_PROPERTIES {
    QV_PROP(InvoiceNum, GetInvoiceNum, SetInvoiceNum);
    QV_PROP(Visit, Visit, Visit);
    QV_PROP(OrderIdent, OrderIdent, OrderIdent);
    QV_PROP(CheckUNI, CheckUNI, CheckUNI);
    QV_PROP(Printed, GetPrinted, SetPrinted);
#define QV_INVOICE_CUT(Name, N) \
  qvDecl.Prop<&TInvoice::GetCut<&TInvoice::Name, N>, &TInvoice::SetCut<&TInvoice::Name, N>>(#Name)
    QV_INVOICE_CUT(Country, 40);
    QV_INVOICE_CUT(Region, 40);
    QV_INVOICE_CUT(City, 40);
    QV_INVOICE_CUT(MetroStation, 40);
    QV_INVOICE_CUT(Street, 40);
    QV_INVOICE_CUT(House, 10);
    QV_INVOICE_CUT(Building, 10);
    QV_INVOICE_CUT(Entry, 10);
    QV_INVOICE_CUT(Intercom, 10);
    QV_INVOICE_CUT(Floor, 5);
    QV_INVOICE_CUT(Apartments, 20);
    QV_INVOICE_CUT(AddrDopInfo, 255);
#undef QV_INVOICE_CUT
    QV_PROP(ZipCode, ZipCode, ZipCode);
  }
  std::string FInvoiceNum;
};

// ---- cash deposits and withdrawals

class TCashInOutDetail : public TCheckItem {
  QV_CLASS(TCashInOutDetail, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "CashInOutDetails"; }
  };
  int32_t FaceValueID = 0;
  int32_t BanknoteCount = 0;
  TMoney OriginalSum{0};

 private:
  QV_PROPERTIES {
    QV_PROP(FaceValueID, FaceValueID, FaceValueID);
    QV_PROP(BanknoteCount, BanknoteCount, BanknoteCount);
    QV_PROP(OriginalSum, OriginalSum, OriginalSum);
  }
};

// A cash operation in a currency (collection 52): negative OriginalSum is
// a withdrawal.
class TCashInOutItem : public TCheckItem {
  QV_CLASS(TCashInOutItem, TCheckItem)
 public:
  TCashInOutItem();
  explicit TCashInOutItem(int32_t ident) : TCashInOutItem() { FIdent = ident; }
  ~TCashInOutItem() override;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "CashInOut"; }
  };
  int32_t GetRefColNum() const override { return 52; }

  bool GetIsDeposit() const { return OriginalSum.value >= 0; }
  TMoney OriginalSum{0}, NationalSum{0}, RealOriginalSum{0};
  int32_t iCashier = 0, iStation = 0, iShift = 0;
  TCashKind Kind = ckCash;
  int32_t iPrinter = 0, FiscDev = 0;
  std::string GetExtFiscID() const { return FExtFiscID; }
  void SetExtFiscID(const std::string& v);
  int32_t iDrawer = 0, PrintNumber = 0, iFiscShift = 0;
  TDateTime DateTime;
  int32_t IntfID = 0;
  std::string CardCode;
  int64_t AccountIdent = 0;
  int32_t iReason = 0;
  std::string OpenReasonName;
  // OpenReasonName when set, else the name of reason iReason (collection 146).
  std::string GetReasonName() const;
  int32_t iDrawerShift = 0;
  std::string PayGUIDString;
  // The banknotes (owned).
  TCheckItemList* GetDetails() const { return FDetails.get(); }
  int32_t Encashier = 0, FiscDocNumber = 0, InvoiceUNI = 0;

 private:
  QV_PROPERTIES {
    QV_PROP_RO(IsDeposit, GetIsDeposit);
    QV_PROP(OriginalSum, OriginalSum, OriginalSum);
    QV_PROP(NationalSum, NationalSum, NationalSum);
    QV_PROP(RealOriginalSum, RealOriginalSum, RealOriginalSum);
    QV_PROP(iCashier, iCashier, iCashier);
    QV_PROP(iStation, iStation, iStation);
    QV_PROP(iShift, iShift, iShift);
    QV_PROP(Kind, Kind, Kind);
    QV_PROP(iPrinter, iPrinter, iPrinter);
    QV_PROP(FiscDev, FiscDev, FiscDev);
    QV_PROP(ExtFiscID, GetExtFiscID, SetExtFiscID);
    QV_PROP(iDrawer, iDrawer, iDrawer);
    QV_PROP(PrintNumber, PrintNumber, PrintNumber);
    QV_PROP(iFiscShift, iFiscShift, iFiscShift);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(IntfID, IntfID, IntfID);
    QV_PROP(CardCode, CardCode, CardCode);
    QV_PROP(AccountIdent, AccountIdent, AccountIdent);
    QV_PROP(iReason, iReason, iReason);
    QV_PROP(OpenReasonName, OpenReasonName, OpenReasonName);
    QV_PROP_RO(ReasonName, GetReasonName).Stored(false);
    QV_PROP(iDrawerShift, iDrawerShift, iDrawerShift);
    QV_PROP(PayGUIDString, PayGUIDString, PayGUIDString);
    QV_PROP_RO(Details, GetDetails);
    QV_PROP(Encashier, Encashier, Encashier);
    QV_PROP(FiscDocNumber, FiscDocNumber, FiscDocNumber);
    QV_PROP(InvoiceUNI, InvoiceUNI, InvoiceUNI);
  }
  std::string FExtFiscID;
  std::unique_ptr<TCheckItemList> FDetails;
};

// ---- dish and modifier rests

// The rest of a menu item (collection 10) kept by a cash server; its ident
// is its Sifr, its UNI is not stored.
class TDishRest : public TCheckItem {
  QV_CLASS(TDishRest, TCheckItem)
 public:
  // Kept by the current cash group.
  TDishRest();
  explicit TDishRest(int32_t ident) : TDishRest() { Sifr = ident; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "DishRests"; }
  };
  int32_t GetRefColNum() const override { return 10; }
  int32_t GetIdent() const override { return Sifr; }

  TQuantity Quantity{0};
  TWeight Weight{0};
  TDateTime DateTime;
  bool Noticed = false;
  bool GetIsQntRest() const { return RestType == drtQntRest; }
  bool GetAbsent() const { return RestType == drtProhibitedRest; }
  int32_t iReason = 0;
  // The name of the employee iAuthor.
  std::string GetAuthorName() const;
  // The menu item's minimum rest and quantity decimals (3 without one).
  TQuantity GetMinRestQnt() const;
  int32_t GetQntFormat() const;
  int32_t Carvane = 0;
  TDishRestType RestType = drtNone;
  std::string OpenName;
  TDishRestState RestState = drsAdded;

 private:
  QV_PROPERTIES {
    QV_PROP_REDECLARE(UNI).Stored(false);
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(Weight, Weight, Weight);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(Noticed, Noticed, Noticed);
    QV_PROP_RO(IsQntRest, GetIsQntRest);
    QV_PROP_RO(Absent, GetAbsent);
    QV_PROP(iReason, iReason, iReason);
    QV_PROP_RO(Author, GetAuthorName);
    QV_PROP_RO(MinRestQnt, GetMinRestQnt);
    QV_PROP_RO(QntFormat, GetQntFormat);
    QV_PROP(Carvane, Carvane, Carvane);
    QV_PROP(RestType, RestType, RestType);
    QV_PROP(OpenName, OpenName, OpenName);
    QV_PROP(RestState, RestState, RestState);
  }
};

class TDishRests : public TCheckItemList {
  QV_CLASS(TDishRests, TCheckItemList)
 public:
  TClass ItemClass() const override;
  using TCheckItemList::TCheckItemList;
  TDishRest* GetRest(int32_t index) const { return static_cast<TDishRest*>(GetItem(index)); }
  // The rest of the menu item and rest type; nil when none.
  TDishRest* FindRest(int32_t menuItem, TDishRestType restType) const;
};

// A modifier (collection 14) on the stop list; ident = Sifr, UNI not stored.
class TModifierStopListItem : public TCheckItem {
  QV_CLASS(TModifierStopListItem, TCheckItem)
 public:
  // Kept by the current cash group.
  TModifierStopListItem();
  explicit TModifierStopListItem(int32_t ident) : TModifierStopListItem() { Sifr = ident; }
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "ModifiersStopList"; }
  };
  int32_t GetRefColNum() const override { return 14; }
  int32_t GetIdent() const override { return Sifr; }
  TDateTime DateTime;
  int32_t iReason = 0;
  std::string OpenName;
  std::string GetAuthorName() const;
  int32_t Carvane = 0;

 private:
  QV_PROPERTIES {
    QV_PROP_REDECLARE(UNI).Stored(false);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(iReason, iReason, iReason);
    QV_PROP(OpenName, OpenName, OpenName);
    QV_PROP_RO(Author, GetAuthorName);
    QV_PROP(Carvane, Carvane, Carvane);
  }
};

class TModifiersStopList : public TCheckItemList {
  QV_CLASS(TModifiersStopList, TCheckItemList)
 public:
  TClass ItemClass() const override;
  using TCheckItemList::TCheckItemList;
  TModifierStopListItem* GetStopItem(int32_t index) const {
    return static_cast<TModifierStopListItem*>(GetItem(index));
  }
  // The item of the modifier; nil when none.
  TModifierStopListItem* FindStopItem(int32_t modifier) const {
    return static_cast<TModifierStopListItem*>(FindByIdent(modifier));
  }
};

// ---- messages to waiters

class TWaiterMessageButton : public TCheckItem {
  QV_CLASS(TWaiterMessageButton, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "MessageButtons"; }
  };
  int32_t ImageIndex = 0;
  std::string Caption, BrowseURL, HttpCallURL;

 private:
  QV_PROPERTIES {
    QV_PROP(ImageIndex, ImageIndex, ImageIndex);
    QV_PROP(Caption, Caption, Caption);
    QV_PROP(BrowseURL, BrowseURL, BrowseURL);
    QV_PROP(HttpCallURL, HttpCallURL, HttpCallURL);
  }
};

class TWaiterMessageButtons : public TCheckItemList {
  QV_CLASS(TWaiterMessageButtons, TCheckItemList)
 public:
  TClass ItemClass() const override;
  using TCheckItemList::TCheckItemList;
  TWaiterMessageButton* GetButton(int32_t index) const { return static_cast<TWaiterMessageButton*>(GetItem(index)); }
};

class TWaiterMessage : public TCheckItem {
  QV_CLASS(TWaiterMessage, TCheckItem)
 public:
  TWaiterMessage();
  explicit TWaiterMessage(int32_t ident) : TWaiterMessage() { FIdent = ident; }
  ~TWaiterMessage() override;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "Messages"; }
  };
  // The buttons are rows of their own table keyed by "MessageIdent".
  static constexpr const char* kButtonKey = "MessageIdent";

  // The message's own author (no role is looked up for it).
  int32_t iAuthor = 0;
  int32_t iEmployee = 0;
  TDateTime ExpireDate;
  std::string Text;
  uint8_t MessageType = 0;
  int32_t Parameter = 0;
  int32_t FromStation = 0, StationID = 0;
  TDateTime AddedAt;
  int32_t RepeatCount = 0;
  TWaiterMessageButtons* GetButtons() const { return FButtons.get(); }
  std::string ExtID;
  int32_t Visit = 0, OrderIdent = 0;
  std::string OnDeleteURL;
  // The argument lists of the text and caption formats (owned; setting copies).
  tVarRecsStorage* GetTextParams() const { return FTextParams.get(); }
  void SetTextParams(tVarRecsStorage* v);
  tVarRecsStorage* GetCaptionParams() const { return FCaptionParams.get(); }
  void SetCaptionParams(tVarRecsStorage* v);
  int32_t MsgBoxFlags = 0;
  std::string Caption;

  // The buttons by "MessageIdent" = Ident.
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  // The buttons are numbered 1, 2, 3 ... in list order, then written.
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

 private:
  int32_t GetIdentProp() const { return FIdent; }
  void SetIdentProp(int32_t v) { FIdent = v; }
  QV_PROPERTIES {
    QV_PROP(iAuthor, iAuthor, iAuthor);
    QV_PROP(Ident, GetIdentProp, SetIdentProp);
    QV_PROP(iEmployee, iEmployee, iEmployee);
    QV_PROP(ExpireDate, ExpireDate, ExpireDate);
    QV_PROP(Text, Text, Text);
    QV_PROP(MessageType, MessageType, MessageType);
    QV_PROP(Parameter, Parameter, Parameter);
    QV_PROP(FromStation, FromStation, FromStation);
    QV_PROP(StationID, StationID, StationID);
    QV_PROP(AddedAt, AddedAt, AddedAt);
    QV_PROP(RepeatCount, RepeatCount, RepeatCount);
    QV_PROP_RO(Buttons, GetButtons);
    QV_PROP(ExtID, ExtID, ExtID);
    QV_PROP(Visit, Visit, Visit);
    QV_PROP(OrderIdent, OrderIdent, OrderIdent);
    QV_PROP(OnDeleteURL, OnDeleteURL, OnDeleteURL);
    QV_PROP(TextParams, GetTextParams, SetTextParams);
    QV_PROP(CaptionParams, GetCaptionParams, SetCaptionParams);
    QV_PROP(MsgBoxFlags, MsgBoxFlags, MsgBoxFlags);
    QV_PROP(Caption, Caption, Caption);
  }
  std::unique_ptr<TWaiterMessageButtons> FButtons;
  std::unique_ptr<tVarRecsStorage> FTextParams, FCaptionParams;
};

// ---- menu group lines and reservations

class TMenuGroupLine : public TCheckItem {
  QV_CLASS(TMenuGroupLine, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  int32_t GetRefColNum() const override { return 13; }
  bool AutoOpenGroup = false;

 private:
  QV_PROPERTIES { QV_PROP(AutoOpenGroup, AutoOpenGroup, AutoOpenGroup); }
};

class TBookItem : public TCheckItem {
  QV_CLASS(TBookItem, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  std::string BookId, GuestHolder, Comment, Tel;
  TDateTime OpenTime;
  int32_t GuestCnt = 0;
  // The names of its tables (collection 55) joined with ", ".
  std::string GetTablesText() const;
  bool Apply = false;
  // The reserved tables (run-time only).
  std::vector<int32_t> Tables;

 private:
  QV_PROPERTIES {
    QV_PROP(BookId, BookId, BookId);
    QV_PROP(GuestHolder, GuestHolder, GuestHolder);
    QV_PROP(Comment, Comment, Comment);
    QV_PROP(Tel, Tel, Tel);
    QV_PROP(OpenTime, OpenTime, OpenTime);
    QV_PROP(GuestCnt, GuestCnt, GuestCnt);
    QV_PROP_RO(TableName, GetTablesText);
    QV_PROP(Apply, Apply, Apply);
  }
};

// ---- time clock

// A time-clock span in whole hundredths of an hour: 0 when to is not
// later than from, else Trunc((to - from) x 2400). The product is truncated
// after a tolerance far below a hundredth (about 36 microseconds), so that
// whole hours read from date-time doubles (10 h as 999.9999...) count whole.
int64_t ClockSpan(double from, double to);

class TClockRec : public TReferentItem {
  QV_CLASS(TClockRec, TReferentItem)
 public:
  // A new record has a new GUID.
  TClockRec();
  explicit TClockRec(int32_t ident) : TClockRec() { FIdent = ident; }
  int32_t EmpID = 0, RoleID = 0;
  std::string CardCode;
  TDateTime StartTime, EndTime, ShiftStartTime, ShiftDuration, MaxShiftDuration;
  int32_t iStartCommonShift = 0, iEndCommonShift = 0, iStartStation = 0, iEndStation = 0, iStartManager = 0,
          iEndManager = 0;
  // From the later of the shift's and the record's start to the earlier of
  // the shift's and the record's end; 0 when the record ends before it starts.
  int64_t GetRightDuration() const;
  // From the start to the earlier of the end and start + MaxShiftDuration.
  int64_t GetDuration() const;
  // From the shift's start to a later start, else 0.
  int64_t GetDelay() const;
  bool NoEndingLabel = false, AutoEntrance = false;
  bool GetLateness() const { return double(StartTime) > double(ShiftStartTime); }
  bool ManuallyChanged = false;
  // The employee's display name (empty without one).
  void GetName(std::string& name) override;
  // Records travel between the cash server and stations with their GUIDs:
  // the setter keeps what comes, as a visit's does.
  void SetGUIDString(const std::string& value) override;

 private:
  int32_t GetIdentProp() const { return FIdent; }
  void SetIdentProp(int32_t v) { FIdent = v; }
  TGUIDString GetGUIDProp() const { return GetGUIDString(); }
  void SetGUIDProp(TGUIDString value) { SetGUIDString(value); }
  QV_PROPERTIES {
    QV_PROP(GUIDString, GetGUIDProp, SetGUIDProp);
    QV_PROP(Ident, GetIdentProp, SetIdentProp);
    QV_PROP(EmpID, EmpID, EmpID);
    QV_PROP(RoleID, RoleID, RoleID);
    QV_PROP(CardCode, CardCode, CardCode);
    QV_PROP(StartTime, StartTime, StartTime);
    QV_PROP(EndTime, EndTime, EndTime);
    QV_PROP(ShiftStartTime, ShiftStartTime, ShiftStartTime);
    QV_PROP(ShiftDuration, ShiftDuration, ShiftDuration);
    QV_PROP(MaxShiftDuration, MaxShiftDuration, MaxShiftDuration);
    QV_PROP(iStartCommonShift, iStartCommonShift, iStartCommonShift);
    QV_PROP(iEndCommonShift, iEndCommonShift, iEndCommonShift);
    QV_PROP(iStartStation, iStartStation, iStartStation);
    QV_PROP(iEndStation, iEndStation, iEndStation);
    QV_PROP(iStartManager, iStartManager, iStartManager);
    QV_PROP(iEndManager, iEndManager, iEndManager);
    QV_PROP_RO(RightDuration, GetRightDuration);
    QV_PROP_RO(Duration, GetDuration);
    QV_PROP_RO(Delay, GetDelay);
    QV_PROP(NoEndingLabel, NoEndingLabel, NoEndingLabel);
    QV_PROP(AutoEntrance, AutoEntrance, AutoEntrance);
    QV_PROP_RO(Lateness, GetLateness);
    QV_PROP(ManuallyChanged, ManuallyChanged, ManuallyChanged);
  }
};

// ---- check lists

// One answer to an item of a check list (collection 101).
class TCheckListDataDetail : public TCheckItem {
  QV_CLASS(TCheckListDataDetail, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "CheckListDataDetails"; }
  };
  int32_t GetRefColNum() const override { return 101; }
  int32_t Carvane = 0, CheckListUNI = 0, Value = 0, EmpID = 0, StationID = 0;
  TDateTime DateTime;
  bool IsEmpty() const { return Value == 0; }
  // Value equals the item's Rating, or the Rating is 0 and Value is 1; an
  // empty answer is never right (a list with an open question is not fully
  // filled, whatever the rating).
  bool IsRight() const;

 private:
  QV_PROPERTIES {
    QV_PROP(Carvane, Carvane, Carvane);
    QV_PROP(CheckListUNI, CheckListUNI, CheckListUNI);
    QV_PROP(Value, Value, Value);
    QV_PROP(EmpID, EmpID, EmpID);
    QV_PROP(StationID, StationID, StationID);
    QV_PROP(DateTime, DateTime, DateTime);
  }
};

class TCheckListDataDetails : public TCheckItemList {
  QV_CLASS(TCheckListDataDetails, TCheckItemList)
 public:
  TClass ItemClass() const override;
  using TCheckItemList::TCheckItemList;
  TCheckListDataDetail* GetDetail(int32_t index) const { return static_cast<TCheckListDataDetail*>(GetItem(index)); }
};

// A filled-in check list (collection 195).
class TCheckListData : public TCheckItem {
  QV_CLASS(TCheckListData, TCheckItem)
 public:
  TCheckListData();
  explicit TCheckListData(int32_t ident) : TCheckListData() { FIdent = ident; }
  ~TCheckListData() override;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "CheckListData"; }
  };
  int32_t GetRefColNum() const override { return 195; }
  int32_t Carvane = 0;
  // No answer is empty.
  bool GetFinished() const;
  TCheckListDataDetails* GetDetails() const { return FDetails.get(); }
  TCheckListFillingQuality GetFillingQuality() const;

  // The answers by "Carvane" (the current cash group) and "CheckListUNI".
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

 private:
  QV_PROPERTIES {
    QV_PROP_REDECLARE(Number).Stored(true);
    QV_PROP(Carvane, Carvane, Carvane);
    QV_PROP_RO(Finished, GetFinished);
    QV_PROP_RO(Details, GetDetails);
    QV_PROP_RO(FillingQuality, GetFillingQuality);
  }
  std::unique_ptr<TCheckListDataDetails> FDetails;
};

// ---- card data

// Card data handed between interfaces and orders. The event text lives in a
// fixed buffer of 1210 bytes with its length beside it: reading never goes
// past what was set nor past the buffer.
class TCardInfoObj : public TPersistent {
  QV_CLASS(TCardInfoObj, TPersistent)
 public:
  static constexpr size_t kEventInfoSize = 1210;
  TCardInfoObj() = default;
  int32_t IntfID = 0;
  int32_t DiscountUNI = 0;
  std::string CardCode;
  std::string GetEventInfoString() const { return std::string(FEventInfo.data(), FEventInfoLength); }
  // Keeps at most the first 1210 bytes; an empty value clears the buffer.
  void SetEventInfoString(const std::string& v);

 private:
  QV_PROPERTIES {
    QV_PROP(IntfID, IntfID, IntfID);
    QV_PROP(DiscountUNI, DiscountUNI, DiscountUNI);
    QV_PROP(CardCode, CardCode, CardCode);
    QV_PROP(EventInfoString, GetEventInfoString, SetEventInfoString);
  }
  std::array<char, kEventInfoSize> FEventInfo{};
  size_t FEventInfoLength = 0;
};

// The module's start: every record class registered for streaming by name.
void InitOrderRecords();

}  // namespace qv
