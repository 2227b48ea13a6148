#pragma once
// The restaurant's floor: serving positions (59), table groups (54), tables
// and rated devices (55), hall plans with their drawn layout and images (56),
// the attributes assigned to tables, and the hall-plan notifier that keeps
// the layout items of every plan in step with the tables. A table belongs to
// a hall plan, a hall plan to a restaurant.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(THallPlanItemKind, pikTable, pikRated)
QV_ENUM(TQV7RatedDeviceFlag, rdfShutDownOnLimitExceeded, rdfUseDeviceAsTable, rdfNoReservationAllowed)
QV_SET_NAME(TQV7RatedDeviceFlags, TQV7RatedDeviceFlag)
QV_ENUM(THallItemTextAlign, htaCenter, htaLeft, htaRight, htaTop, htaBottom)

// The right that guards the edits of rated devices.
inline constexpr int32_t kRatedDeviceRight = 91;
// The restaurant whose hall plans are active everywhere.
inline constexpr int32_t kCommonRestaurant = 2;

// ---- serving positions and table groups -------------------------------------------

class TServingPosition : public TCatVisualNamedItem {
  QV_CLASS(TServingPosition, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 137; }
  QV_CAT_LINK_ACCESSORS((Restaurant, TLinkToRestaurant))

 public:
  // Made in a loaded collection: a colour drawn from the predefined ones.
  void InitNewItem(TReferentItem* source) override;
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES {
    QV_FIELD(EditRight);
    QV_CAT_LINK_PROP((Restaurant, TLinkToRestaurant));
  }
};

class TTableGroup : public TCatVisualNamedItem {
  QV_CLASS(TTableGroup, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetDepartCode() const { return FDepartCode; }
  // Outside 0..99 a live group refuses the value (5069); rows read from
  // storage are taken as they are.
  void SetDepartCode(int32_t v);

 private:
  int32_t FDepartCode = 0;
  QV_PROPERTIES { QV_PROP(DepartCode, GetDepartCode, SetDepartCode); }
};

// ---- tables -----------------------------------------------------------------------

// One attribute (collection 171) assigned to a table: its ident.
class TTableAttributeAssign : public TIntegerID {
  QV_CLASS(TTableAttributeAssign, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
};
QV_CAT_DETAIL_ROWS(TTableAttributesAssigns, TTableAttributeAssign, 10, 10, "TABLESIFR", "ATTRIBUTE")

class Tqv7Table : public TCatVisualNamedItem {
  QV_CLASS(Tqv7Table, TCatVisualNamedItem)
 public:
  explicit Tqv7Table(int32_t ident = 0);
  class Meta : public TCatVisualNamedItem::Meta {
   public:
    // Per active table attribute: whether the table has it.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  int32_t GetParentRefNo() const override { return 56; }
  QV_CAT_LINK_ACCESSORS((ServingPosition, TLinkToServingPosition))
  QV_CAT_LINK_ACCESSORS((TableGroup, TLinkToTableGroup))
  QV_CAT_LINK_ACCESSORS((Hall, TLinkToHallPlan))

 public:
  // Cut to 10 characters; on a live active table a name another active
  // table of the restaurant has (case ignored) fails (530). A live table
  // without code takes the name as its number.
  void SetItemName(const std::string& v) override;
  // A live table without a name takes the code as its name.
  void SetItemCode(int32_t v) override;
  // Code: at least 1 (491) and free among the active tables of the hall (462).
  void RegisterUniqueCode(int32_t code, const std::string& propName, bool deleted) override;
  // 530, a rated device's tariff (5092), and the places of a plain table (470, logged).
  void ValidateActivation() override;
  // Also needs an active serving position when parameter 10 says so.
  bool IsActive() override;
  // Copying from another table takes everything but Name and Code.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // Order 0 (rated devices): restaurant, LogDevice, Lane, 4 bytes each.
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  bool TakesPartInOrder(int32_t orderType) override;

  // The restaurant (the main parent of the hall plan; 0: none) and the
  // serving position (the table's own, else its hall plan's; 0: none).
  int32_t RestaurantIdent();
  int32_t ServingPositionIdent();
  bool IsRatedDevice() const { return FHallPlanItemKind == pikRated; }

  int32_t GetMaxGuests() const { return FMaxGuests; }
  void SetMaxGuests(int32_t v) { FMaxGuests = v < 0 ? 0 : v; }
  bool GetShutDownOnLimitExceeded() const { return GetIndexedFlag(FDeviceFlags, rdfShutDownOnLimitExceeded); }
  void SetShutDownOnLimitExceeded(bool v) { SetIndexedFlag(FDeviceFlags, rdfShutDownOnLimitExceeded, v); }
  bool GetUseDeviceAsTable() const { return GetIndexedFlag(FDeviceFlags, rdfUseDeviceAsTable); }
  void SetUseDeviceAsTable(bool v) { SetIndexedFlag(FDeviceFlags, rdfUseDeviceAsTable, v); }
  bool GetAllowReservation() const { return !GetIndexedFlag(FDeviceFlags, rdfNoReservationAllowed); }
  void SetAllowReservation(bool v) { SetIndexedFlag(FDeviceFlags, rdfNoReservationAllowed, !v); }
  TTableAttributesAssigns* GetTableAttributes() const { return const_cast<TTableAttributesAssigns*>(&FTableAttributes); }
  void SetTableAttributes(TTableAttributesAssigns* v);
  bool HasAttribute(int32_t attribute);
  void SetAttribute(int32_t attribute, bool on);

  int16_t FRightLvl = 0;
  THallPlanItemKind FHallPlanItemKind = pikTable;
  TTableUseKind FTableUseKind = tukNone;
  int32_t FButtonNum = 0;
  int32_t FPagerMsgNum = 0;
  TQV7RatedDeviceFlags FDeviceFlags = TQV7RatedDeviceFlags{rdfShutDownOnLimitExceeded};
  int32_t FLogDevice = 0;
  int32_t FLane = 0;
  TLinkToQV7MenuItemTarif FTariff;
  tIntTime FMaxDeviceTime;
  tIntTime FOnOffInterval;
  dynstr040 FUserAttribute1, FUserAttribute2, FUserAttribute3;

 private:
  int32_t FMaxGuests = 0;
  TTableAttributesAssigns FTableAttributes;
  // 530 when another active table of the restaurant has the name.
  void CheckNameFree(const std::string& name, const std::string& shown);
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((ServingPosition, TLinkToServingPosition));
    QV_CAT_LINK_PROP((TableGroup, TLinkToTableGroup));
    QV_CAT_LINK_PROP((Hall, TLinkToHallPlan));
    QV_FIELD(RightLvl);
    QV_FIELD(HallPlanItemKind);
    QV_FIELD(TableUseKind);
    QV_PROP(MaxGuests, GetMaxGuests, SetMaxGuests);
    QV_FIELD(ButtonNum);
    QV_FIELD(PagerMsgNum);
    QV_FIELD(DeviceFlags);
    QV_PROP(ShutDownOnLimitExceeded, GetShutDownOnLimitExceeded, SetShutDownOnLimitExceeded).Stored(false);
    QV_PROP(UseDeviceAsTable, GetUseDeviceAsTable, SetUseDeviceAsTable).Stored(false);
    QV_PROP(AllowReservation, GetAllowReservation, SetAllowReservation).Stored(false);
    QV_FIELD(LogDevice);
    QV_FIELD(Lane);
    QV_FIELD(Tariff);
    QV_FIELD(MaxDeviceTime);
    QV_FIELD(OnOffInterval);
    QV_FIELD(UserAttribute1);
    QV_FIELD(UserAttribute2);
    QV_FIELD(UserAttribute3);
    QV_PROP(TableAttributes, GetTableAttributes, SetTableAttributes);
  }
};

// What the hall-plan notifier compares of a table before and after an update.
struct TTableLook {
  int32_t TextColor = 0, Image = 0;
  std::string Name;
  THallItemTextAlign Align = htaCenter;
  bool operator==(const TTableLook&) const = default;
};

class Tqv7Tables : public TReferentCollection {
  QV_CLASS(Tqv7Tables, TReferentCollection)
 public:
  Tqv7Tables() = default;
  std::string GetFieldName(const std::string& name) override;
  int32_t GetRightFor(uint8_t kind, TReferentItem* item) override;
  // Rated devices of one restaurant with one rater device and lane (4121).
  void SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string& key, TReferentItem* item,
                               TReferentItem* other) override;
  void NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                    TNotifyChangeType change) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

 private:
  TTableLook FBefore;
};

// ---- hall plans -------------------------------------------------------------------

// One item of a plan's layout; its ident is the table.
class THallPlanItem : public TIntegerID {
  QV_CLASS(THallPlanItem, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FLeft = 0, FTop = 0, FImageIndex = 0;
  std::string GetText() const { return FText; }
  void SetText(std::string v);
  THallItemTextAlign FTextAlign = htaCenter;
  int32_t FFontType = 0, FTouchRange = 0;
  bool FSynchronized = false;
  int32_t FTextColor = 0;  // the table's text colour, kept with the layout only in memory
  bool SameAs(const THallPlanItem& o) const;

 private:
  dynstr040 FText;
  dynstr040 GetTextProp() const { return FText; }
  void SetTextProp(dynstr040 v) { SetText(v); }
  QV_PROPERTIES {
    QV_FIELD(Left);
    QV_FIELD(Top);
    QV_FIELD(ImageIndex);
    QV_PROP(Text, GetTextProp, SetTextProp);
    QV_FIELD(TextAlign);
    QV_FIELD(FontType);
    QV_FIELD(TouchRange);
    QV_FIELD(Synchronized);
  }
};
class THallPlanItems : public TFieldedSortCollection {
  QV_CLASS(THallPlanItems, TFieldedSortCollection)
 public:
  THallPlanItems() : TFieldedSortCollection(THallPlanItem::ClassInfo(), 10, 10) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      return p == "$PRNTFIELD$" ? "HALLPLAN" : p == "$Imposible$" ? "TABLE" : p;
    }
  };
  void CopyFrom(const THallPlanItems& source);
  bool SameAs(const THallPlanItems& other) const;
  THallPlanItem* Find(int32_t table) { return static_cast<THallPlanItem*>(FindByIdent(table)); }
};

// The layout size: Width and Height of the block between the last "object"
// line and the first "end" line after it; a value that is not a number
// leaves the old one.
void ReadLayoutSize(const std::string& layoutText, int32_t& width, int32_t& height);

class THallPlan : public TCatVisualNamedItem {
  QV_CLASS(THallPlan, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 137; }
  QV_CAT_LINK_ACCESSORS((ServingPosition, TLinkToServingPosition))
  QV_CAT_LINK_ACCESSORS((Restaurant, TLinkToRestaurant))

 public:
  // Only while its restaurant is the current one or restaurant 2.
  bool IsActive() override;
  // The packed images are written unpacked (481 reported on failure).
  void WriteBlobToStream(const std::string& name, TStream& stream) override;
  THallPlanItems* GetItems() const { return const_cast<THallPlanItems*>(&FItems); }
  void SetItems(THallPlanItems* v);
  // From the layout text, read again at most once a minute.
  int32_t GetPlanWidth();
  int32_t GetPlanHeight();
  std::string GetJSONData_ZELMOR() const { return FJSONData_ZELMOR; }
  void SetJSONData_ZELMOR(std::string v) { FJSONData_ZELMOR = std::move(v); }
  int32_t RestaurantIdent();

  TLinkToAccessObjectRight FEditRight;
  int16_t FRightLvl = 0;
  int32_t FVisualType_TZColor = 0x1FFFFFFF;
  TLinkToCarvane FServedAtCashServer;

 private:
  THallPlanItems FItems;
  std::string FJSONData_ZELMOR;
  int32_t FPlanWidth = 0, FPlanHeight = 0;
  int64_t FSizeReadAt = -1;  // clock ms of the last reading; -1: never
  void ReadSize();
  QV_PROPERTIES {
    QV_FIELD(EditRight);
    QV_PROP(Items, GetItems, SetItems);
    QV_FIELD(RightLvl);
    QV_CAT_LINK_PROP((ServingPosition, TLinkToServingPosition));
    QV_CAT_LINK_PROP((Restaurant, TLinkToRestaurant));
    QV_FIELD(VisualType_TZColor);
    QV_FIELD(ServedAtCashServer);
    QV_PROP_RO(PlanWidth, GetPlanWidth);
    QV_PROP_RO(PlanHeight, GetPlanHeight);
    QV_PROP(JSONData_ZELMOR, GetJSONData_ZELMOR, SetJSONData_ZELMOR);
  }
};

// The blobs of a plan that are kept packed.
bool IsPackedHallPlanBlob(const std::string& name);

class THallPlans : public TClassifier {
  QV_CLASS(THallPlans, TClassifier)
 public:
  // Names the blobs and makes the "HPData" folder below the temporary folder.
  THallPlans();
  ~THallPlans() override;
  std::string GetFieldName(const std::string& name) override;
  void NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                    TNotifyChangeType change) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

 private:
  THallPlanItems FBefore;  // the items before an update
};

class TServingPositions : public TClassifier {
  QV_CLASS(TServingPositions, TClassifier)
 public:
  TServingPositions() = default;
  void NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                    TNotifyChangeType change) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

 private:
  int32_t FBeforeColor = 0;
};

QV_CAT_COLLECTION(TTableGroups, TClassifier)

// ---- the hall-plan notifier -------------------------------------------------------

enum THallPlanChangeKind : int32_t { hckHallPlan = 0, hckTable = 1, hckServingPosition = 2, hckImageNode = 3 };
struct THallPlanChange {
  THallPlanChangeKind Kind = hckHallPlan;
  TIntfPtr<TReferentItem> Item;
  int32_t Ident = 0;
  int32_t Phase = 0;
  TNotifyChangeType Change = nUpdated;
  TIntfPtr<TReferentItem> Other;
};

// Keeps the layout items of every hall plan in step with the tables and
// queues change records for its listeners. Records are queued only while a
// listener is registered (this program registers none), and at most
// kMaxQueued of them wait. It lives on the task thread and takes no lock.
class THallPlanNotifier : public TObject {
  QV_CLASS(THallPlanNotifier, TObject)
 public:
  using TListener = std::function<void(const THallPlanChange& change)>;
  static constexpr size_t kMaxQueued = 1000;
  THallPlanNotifier() = default;
  ~THallPlanNotifier() override;
  // A watched collection (hall plans, image nodes, serving positions,
  // tables) has loaded; the plans are remembered.
  void Register(TReferentCollection* collection);
  // Ready while the registrations come in whole rounds of four.
  bool Ready() const { return FRegistrations % 4 == 0; }
  int32_t Registrations() const { return FRegistrations; }
  TReferentCollection* HallPlans() const { return FHallPlans; }
  void Forget(TReferentCollection* collection);
  // Follows the image nodes (43) too: their loads register, their updates
  // queue records of kind 3.
  void WatchImageNodes();
  // Updates the plans' layout items for a table record, then queues it.
  void Queue(THallPlanChange change);
  // Hands the queued records to every listener (a failing listener is
  // skipped); the outermost delivery clears the queue.
  void Deliver();
  int32_t AddListener(TListener listener);
  void RemoveListener(int32_t id);
  size_t QueuedCount() const { return FQueue.size(); }

 private:
  TReferentCollection* FHallPlans = nullptr;
  int32_t FRegistrations = 0;
  std::vector<std::pair<int32_t, TListener>> FListeners;
  int32_t FNextListener = 1;
  std::vector<THallPlanChange> FQueue;
  size_t FPosition = 0;
  int32_t FDepth = 0;
  bool FWatchingImages = false;
  void ImageNodesChanged(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
                         uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  void SyncLayouts(const THallPlanChange& change);
};

// The process's notifier (nil before InitHalls and after DoneHalls).
THallPlanNotifier* HallPlanNotifier();
void InitHalls();
void DoneHalls();

// Preset answer of hall plans: always bit 2 (no subgroups).
uint8_t HallPlanPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
