#pragma once
// The smaller objects scripts see through the "QV7" and check namespaces: who
// works at the station (TCashUser), the system parameters (TQV7Parameters),
// the load of the halls (TQV7HallInfos), card information (TQVCardInfo) and
// the header of the current order (TVisitOrderInfo); and the bridge
// (TQV7IFPSInterface) through which namespaces reach the current order and
// the properties of the station's objects.
//
// Each type is a persistent object: its published properties are what
// scripts read and write; its methods are declared by the namespace that
// publishes the type (ImportScriptTypesAtCompile / ...AtRuntime).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/object/classes.h"
#include "script/namespaces.h"

namespace qv {

class TCashState;
class TCustomProps;
class TOrder;
class TQV7Device;
class TReferentItem;
class TVisitOrderProps;

// The station's current employee.
class TCashUser : public TPersistent {
  QV_CLASS(TCashUser, TPersistent)
 public:
  // The state asked (nil: the program's own station's).
  explicit TCashUser(TCashState* state = nullptr) : FState(state) {}
  int32_t GetIdent();
  std::string GetName();
  // True when there is a current employee and its role allows the
  // operation (operation 0 always).
  bool CanDoOperation(int32_t operation);
  bool ConfirmOperation(int32_t operation) { return CanDoOperation(operation); }
  // True when the state exists and the item may be used now.
  bool CanUseObject(TReferentItem* item);

 private:
  TCashState* State();
  TReferentItem* Employee();
  TCashState* FState = nullptr;
  // The last state and employee looked up.
  TCashState* FLastState = nullptr;
  int32_t FLastIdent = 0;
  TReferentItem* FLastEmployee = nullptr;
  QV_PROPERTIES {
    QV_PROP_RO(Ident, GetIdent);
    QV_PROP_RO(Name, GetName);
  }
};

// The system parameters of the cash-server state, by ident.
class TQV7Parameters : public TPersistent {
  QV_CLASS(TQV7Parameters, TPersistent)
 public:
  std::string StringValue(int32_t ident);
  bool BooleanValue(int32_t ident);
  int32_t IntegerValue(int32_t ident);
};

// The load of one hall.
class TQV7HallInfo : public TCollectionItem {
  QV_CLASS(TQV7HallInfo, TCollectionItem)
 public:
  int32_t FIdent = 0;
  int32_t FOrderCount = 0;
  int32_t FGuestCount = 0;
  int32_t FMaxGuests = 0;
  // The hall's display name.
  std::string GetName() const;
  // Guests per seat in hundredths of a per cent (10000 is 100.00 %); the
  // guests times 10000 without seats.
  int32_t GetLoadPercent() const;

 private:
  int32_t GetIdent() const { return FIdent; }
  int32_t GetOrderCount() const { return FOrderCount; }
  int32_t GetGuestCount() const { return FGuestCount; }
  int32_t GetMaxGuests() const { return FMaxGuests; }
  QV_PROPERTIES {
    QV_PROP_RO(Ident, GetIdent);
    QV_PROP_RO(Name, GetName);
    QV_PROP_RO(OrderCount, GetOrderCount);
    QV_PROP_RO(GuestCount, GetGuestCount);
    QV_PROP_RO(MaxGuests, GetMaxGuests);
    QV_PROP_RO(LoadPercent, GetLoadPercent);
  }
};

class TQV7HallInfos : public TCollection {
  QV_CLASS(TQV7HallInfos, TCollection)
 public:
  TQV7HallInfos() : TCollection(TQV7HallInfo::ClassInfo()) {}
  // The halls of the current restaurant the state may use now, with the
  // seats the current employee serves and the open orders and guests in
  // them; other halls lose their info.
  void Recalc();
  // Nil when no info has that hall ident.
  TQV7HallInfo* GetHallInfoByID(int32_t hallIdent) const;
  TQV7HallInfo* Info(int index) const { return static_cast<TQV7HallInfo*>(Items(index)); }
};

// A card's information as an interface library reports it.
class TQVCardInfo : public TPersistent {
  QV_CLASS(TQVCardInfo, TPersistent)
 public:
  std::string FCardCode;
  TQV7Device* FQVInterface = nullptr;
  int32_t FInterfaceType = 0, FProtocolVersion = 0, FDish = 0, FModifier = 0, FDiscount = 0, FBonus = 0,
          FCurrency = 0, FEmployee = 0, FConsumator = 0, FFunctionKey = 0, FObjectGroup = 0;
  std::string FHolder;
  int32_t FServerError = 0;
  std::string FServerErrorText;
  uint8_t FNeedMan = 0;
  int64_t FMaxSum = 0, FAmount = 0, FMaxDisc = 0, FMaxReserved1 = 0, FMaxReserved2 = 0;
  uint8_t FSex = 0;
  int32_t FExpDate = 0, FTransactionID = 0;
  int64_t FAccountIdent = 0;
  // Interface event options, bit n for option n.
  int32_t FOptions = 0;
  std::string FCardAddInfo;
  int32_t FUnpayCode = 0;
  int64_t FMaxSum2 = 0, FMaxSum3 = 0, FMaxSum4 = 0, FMaxSum5 = 0, FMaxSum6 = 0, FMaxSum7 = 0, FMaxSum8 = 0;

 private:
  // Short texts: at most 255 characters.
  std::string GetHolder() const { return FHolder; }
  void SetHolder(const std::string& v) { FHolder = v.substr(0, 255); }
  std::string GetServerErrorText() const { return FServerErrorText; }
  void SetServerErrorText(const std::string& v) { FServerErrorText = v.substr(0, 255); }
  std::string GetCardAddInfo() const { return FCardAddInfo; }
  void SetCardAddInfo(const std::string& v) { FCardAddInfo = v.substr(0, 255); }
  TQV7Device* GetQVInterface() const { return FQVInterface; }
  void SetQVInterface(TQV7Device* v) { FQVInterface = v; }
  // Declared where the classes of its object properties are complete.
  static void QvDeclareProps(::qv::TPropDeclarer<ThisClass>& qvDecl);

};

// The header of an order and its visit, read and written through the
// order's visit-order property object (a detached snapshot).
class TVisitOrderInfo : public TPersistent {
  QV_CLASS(TVisitOrderInfo, TPersistent)
 public:
  // Over order (nil: a snapshot without an order, with its defaults).
  explicit TVisitOrderInfo(TOrder* order = nullptr);
  ~TVisitOrderInfo() override;
  TVisitOrderProps* Props() const { return FProps; }

  // Visit side.
  int32_t GetGuestTypeID() const;
  void SetGuestTypeID(int32_t v);
  int32_t GetGuestCnt() const;
  void SetGuestCnt(int32_t v);
  std::string GetPersistentComment() const;
  void SetPersistentComment(const std::string& v);
  std::string GetNonPersistentComment() const;
  void SetNonPersistentComment(const std::string& v);
  TDateTime GetStartTime() const;
  void SetStartTime(TDateTime v);
  // Minutes between reservation start and end, 0 without an end; writing
  // sets the end to start + minutes.
  int32_t GetReservDuration() const;
  void SetReservDuration(int32_t minutes);
  std::string GetHolder() const;
  void SetHolder(const std::string& v);
  // Order side.
  int32_t GetMainWaiterID() const;
  void SetMainWaiterID(int32_t v);
  int32_t GetTableID() const;
  void SetTableID(int32_t v);
  int32_t GetOrderCategoryID() const;
  void SetOrderCategoryID(int32_t v);
  int32_t GetOrderTypeID() const;
  void SetOrderTypeID(int32_t v);
  std::string GetPromoCode() const;
  void SetPromoCode(const std::string& v);
  TCustomProps* GetCustomProps() const;

 private:
  // Held through its interface's count.
  TVisitOrderProps* FProps = nullptr;
  // Declared where the classes of its object properties are complete.
  static void QvDeclareProps(::qv::TPropDeclarer<ThisClass>& qvDecl);

};

// The process-wide bridge of the namespaces to the station's side.
class TQV7IFPSInterface : public TObject {
  QV_CLASS(TQV7IFPSInterface, TObject)
 public:
  TQV7IFPSInterface();
  ~TQV7IFPSInterface() override;
  // The current order of the station's cash-server state; nil when none.
  TOrder* GetInterfaceOrder();
  // The number of items of a check-item list, and one of them (nil outside
  // the range or for an object that is no list).
  int32_t ItemCount(TObject* list);
  TObject* ItemByNumber(TObject* list, int32_t index);
  // A published property of obj by name; false when obj has none of that
  // kind. Ordinal properties (integers, enumerations, characters, sets,
  // objects as their handles) through GetOrdProperty; texts are cut to 255
  // characters.
  bool GetOrdProperty(TObject* obj, std::string_view name, int64_t& value);
  bool GetInt64Property(TObject* obj, std::string_view name, int64_t& value);
  bool GetStrProperty(TObject* obj, std::string_view name, std::string& text);
  // An object property's value (GetObjObjectProperty); false when obj has no
  // such object property.
  bool GetObjProperty(TObject* obj, std::string_view name, TObject*& value);
  TCashUser& CashUser() { return *FCashUser; }

 private:
  std::unique_ptr<TCashUser> FCashUser;
};

// The bridge made by the module start; nil before it and after its end.
TQV7IFPSInterface* QV7IFPSInterface();

// The script types as a namespace declares them: the classes with their
// methods, at compile time and at run time.
void ImportScriptTypesAtCompile(TCommonScriptsNamespace& ns, script::TCompileTimeImporter& importer);
void ImportScriptTypesAtRuntime(TCommonScriptsNamespace& ns, script::TRuntimeImporter& importer);

// The module start and end of the bridge.
std::string InitScriptTypesModule();
void DoneScriptTypesModule();

}  // namespace qv
