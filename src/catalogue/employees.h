#pragma once
// Right groups (RIGHTGROUPS, 4), rights (RIGHTS, 5), roles (ROLES, 61),
// brigades (BRIGADES, 62), employees (EMPLOYEES, 63) and the rows that put
// employees into roles (EMPLOYEEROLES, 203). An employee holds at most one
// role per restaurant; the role carries the sets that decide what the
// employee may do. Employees and roles come from the reference server by
// synchronisation: interactive edits of live ones are refused.
#include <cstdint>
#include <functional>
#include <string>

#include "base/collections/exttypes.h"
#include "catalogue/catitems.h"
#include "catalogue/classif.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

// ---- rights --------------------------------------------------------------------

class TRightGroup : public TCatNamedClassifierItem {
  QV_CLASS(TRightGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  // 0x75 (no deletion of children kept from the caller) below the preset, else nothing.
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES { QV_FIELD(EditRight); }
};

class TRight : public TCatNamedClassifierItem {
  QV_CLASS(TRight, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 4; }
  QV_CAT_LINK_ACCESSORS((RightsGroup, TLinkToRightsGroup))

 public:
  std::string GetComment() const { return FComment; }
  void SetComment(std::string v);  // cut to 100

 private:
  std::string FComment;
  QV_PROPERTIES {
    QV_PROP(Comment, GetComment, SetComment);
    QV_CAT_LINK_PROP((RightsGroup, TLinkToRightsGroup));
  }
};
class TRights : public TReferentCollection {
  QV_CLASS(TRights, TReferentCollection)
 public:
  TRights() { SetMaxIdent(15998); }
};

// ---- roles ---------------------------------------------------------------------

// One reporting server of a role (ROLEREPSSERVS): its ident is the server.
class TRoleReportingServer : public TIntegerID {
  QV_CLASS(TRoleReportingServer, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
};
QV_CAT_DETAIL_ROWS(TRoleReportingServers, TRoleReportingServer, 10, 10, "ROLEITEM", "REPSSERV")

// The role whose right set also holds every restaurant's right level.
constexpr int32_t kDealerRole = 100008;

class TRole : public TCatNamedClassifierItem {
  QV_CLASS(TRole, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 137; }
  QV_CAT_LINK_ACCESSORS((Restaurant, TLinkToRestaurant))

 public:
  int32_t FGCExtCode = 0;
  TLinkToRoleItem FCreateBasis;
  TLinkToAccessObjectRight FEditRight;
  TLongSet16000* GetRightsSet() { return &FRights; }
  TLongSet256* GetOpRights() { return &FOpRights; }
  TLongSet256* GetPrivileges() { return &FPrivileges; }
  TLongSet16000* GetReports() { return &FReports; }
  TRoleReportingServers* GetReportServs() { return &FReportServs; }
  void SetReportServs(TRoleReportingServers* v);
  // The right set; for the dealer role, once every reference has loaded,
  // with the non-zero right level of every restaurant added.
  TLongSet16000* GetRights();
  // The full preset set for a pmYNX role, else none.
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  // A live role takes no new children (476): assignments arrive by synchronisation.
  void CheckCanEdit(int32_t editKind) override;
  // A new live role copied from another remembers it (CreateBasis); the SQL
  // login of a role is never copied.
  void Assign(TPersistent* source) override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  bool IsHiddenProp(const std::string& name) override;

 private:
  TLongSet16000 FRights;
  TLongSet256 FOpRights;
  TLongSet256 FPrivileges;
  TLongSet16000 FReports;
  TRoleReportingServers FReportServs;
  TLongSet16000* GetRightsProp() { return GetRights(); }
  QV_PROPERTIES {
    QV_FIELD(GCExtCode);
    QV_CAT_LINK_PROP((Restaurant, TLinkToRestaurant));
    QV_FIELD(CreateBasis);
    QV_PROP_RO(Rights, GetRightsProp);
    QV_PROP_RO(OpRights, GetOpRights);
    QV_PROP_RO(Privileges, GetPrivileges);
    QV_PROP_RO(Reports, GetReports);
    QV_PROP(ReportServs, GetReportServs, SetReportServs);
    QV_FIELD(EditRight);
  }
};
class TRoles : public TClassifier {
  QV_CLASS(TRoles, TClassifier)
 public:
  TRoles() = default;
  std::string GetFieldName(const std::string& name) override {
    return name == "ReportServs" ? "RoleRepsServs" : TClassifier::GetFieldName(name);
  }
};

// ---- brigades ------------------------------------------------------------------

QV_ENUM(TBrigadeFlag, bfCommonChecks)
QV_SET_NAME(TBrigadeFlags, TBrigadeFlag)

class TBrigade : public TCatNamedClassifierItem {
  QV_CLASS(TBrigade, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TBrigadeFlags FFlags;
  TLinkToAccessObjectRight FEditRight;
  bool GetReserved() const { return GetIndexedFlag(FFlags, 0); }
  void SetReserved(bool v) { SetIndexedFlag(FFlags, 0, v); }

 private:
  QV_PROPERTIES {
    QV_FIELD(Flags);
    QV_FIELD(EditRight);
    QV_PROP(Reserved, GetReserved, SetReserved).Stored(false);
  }
};
QV_CAT_COLLECTION(TBrigades, TReferentCollection)

// ---- employees -----------------------------------------------------------------

QV_ENUM(TEmployeeFlag, efPasswordIdentity, efStorePasswordMD5, efBrevaneEmployee, efDealerEmployee)
QV_SET_NAME(TEmployeeFlags, TEmployeeFlag)

// What the password properties read: the server keeps the passwords.
inline constexpr const char* kNotImplemented = "NOT IMPLEMENTED";

class TRole;
class TEmployee : public TCatVisualNamedItem {
  QV_CLASS(TEmployee, TCatVisualNamedItem)
 public:
  explicit TEmployee(int32_t ident = 0);
  int32_t GetParentRefNo() const override { return 61; }
  class Meta : public TCatVisualNamedItem::Meta {
   public:
    // One Boolean per active employee group: membership (EMPLOYEEGROUPDETAILS).
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };

  std::string GetCardCode() const { return FCardCode; }
  void SetCardCode(std::string v);  // cut to 50
  int32_t FGCExtCode = 0;
  std::string FLargeImagePath;
  std::string GetEmployeeEMail() const { return FEmployeeEMail; }
  void SetEmployeeEMail(std::string v);  // cut to 255
  int32_t FPagerCode = 0;
  tPagerType FPagerType = pTone;
  TEmployeeFlags FFlags;
  TDBLang FDBLang = dblMain;
  bool GetDBAltLang() const { return FDBLang == dblAlternative; }
  void SetDBAltLang(bool v) { FDBLang = v ? dblAlternative : dblMain; }
  TLinkToBrigade FBrigade;
  TLinkToServingPosition FDefServPosition;
  TLinkToRestaurant FDefaultRestaurant{1};
  std::string GetAuthUserName() const { return FAuthUserName; }
  void SetAuthUserName(std::string v);  // cut to 40
  std::string GetOfficialName() const { return FOfficialName; }
  void SetOfficialName(std::string v);  // cut to 64
  dynstr040 FUserAttribute1, FUserAttribute2, FUserAttribute3;
  TLinkToEntityRefItem FEntityLink;
  // Both read "NOT IMPLEMENTED" and are never stored: a save would write
  // that text over the server's value.
  std::string GetPassData() const { return kNotImplemented; }
  void SetPassData(std::string) {}
  std::string GetCashPassData() const { return kNotImplemented; }
  void SetCashPassData(std::string v);

  // The current role: the cached one; else the role of the current
  // restaurant; else the role of restaurant 2. Cached only while a current
  // restaurant exists.
  TRole* GetRole();
  int32_t GetRoleIdent();
  void ClearRoleCache() { FRoleCache = 0; }
  // The first role (in "Child, Parent" order) whose Restaurant is restaurant.
  TRole* RoleForRestaurant(int32_t restaurant);
  int32_t RoleCount();
  TRole* RoleAt(int32_t index);
  // The first role active in its hierarchy, else the first role.
  TReferentItem* GetMainParent() override;
  // Whether the employee may run the operation (collection 74): ident 0
  // always; without a role never; an unknown operation raises 466.
  bool CanDoOperation(int32_t operation);
  // The full preset set while the current role is the dealer role.
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  // A live employee is neither edited, deleted nor put under a role here (476).
  void CheckCanEdit(int32_t editKind) override;
  // Each role checks the rights in turn; when all fail the first one's failure stands.
  void CheckRights() override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  bool IsHiddenProp(const std::string& name) override;
  // Set while the employee holds the dealer role.
  void SetDealer(bool on);
  // Membership of an employee group (the reference property of 131).
  bool IsInGroup(int32_t group);
  void SetInGroup(int32_t group, bool member);

 private:
  std::string FCardCode, FEmployeeEMail, FAuthUserName, FOfficialName;
  int32_t FRoleCache = 0;
  QV_PROPERTIES {
    QV_PROP(CardCode, GetCardCode, SetCardCode);
    QV_FIELD(GCExtCode);
    QV_FIELD(LargeImagePath);
    QV_PROP(EmployeeEMail, GetEmployeeEMail, SetEmployeeEMail);
    QV_FIELD(PagerCode);
    QV_FIELD(PagerType);
    QV_FIELD(Flags);
    QV_FIELD(DBLang);
    QV_PROP(DBAltLang, GetDBAltLang, SetDBAltLang).Stored(false);
    QV_FIELD(Brigade);
    QV_FIELD(DefServPosition);
    QV_FIELD(DefaultRestaurant);
    QV_PROP(AuthUserName, GetAuthUserName, SetAuthUserName);
    QV_PROP(OfficialName, GetOfficialName, SetOfficialName);
    QV_FIELD(UserAttribute1);
    QV_FIELD(UserAttribute2);
    QV_FIELD(UserAttribute3);
    QV_FIELD(EntityLink);
    QV_PROP(PassData, GetPassData, SetPassData).Stored(false);
    QV_PROP(CashPassData, GetCashPassData, SetCashPassData).Stored(false);
  }
};
class TEmployees : public TReferentCollection {
  QV_CLASS(TEmployees, TReferentCollection)
 public:
  TEmployees() = default;
  // A changed employee forgets its cached role.
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;
};

// ---- employees in roles --------------------------------------------------------

class TEmployeeRoleItem : public TCatLinkRowItem {
  QV_CLASS(TEmployeeRoleItem, TCatLinkRowItem)
 public:
  using TCatLinkRowItem::TCatLinkRowItem;
  int32_t GetParentRefNo() const override { return 61; }
};
class TEmployeeRoleItems : public TCatLinkRowItems {
  QV_CLASS(TEmployeeRoleItems, TCatLinkRowItems)
 public:
  TEmployeeRoleItems() = default;
  // A changed row whose role is missing is reported (4146) and deleted; a
  // row of the dealer role marks its employee; the employee forgets its role.
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;
  // From the last row: a row whose employee or role is missing is logged
  // (99) and removed without notifications.
  void CheckIntegrity() override;
};

// The rows of EMPLOYEEROLES as the roles' children: an employee holds one
// role per restaurant.
class TEmployeeRoleParentIndex : public TCatMembershipIndex {
  QV_CLASS(TEmployeeRoleParentIndex, TCatMembershipIndex)
 public:
  TEmployeeRoleParentIndex(TClassifier* master, TReferentCollection* rows) : TCatMembershipIndex(master, rows, 63) {}
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;
  void ItemAdded(void* entry) override;
  void ItemRemoved(void* entry) override;

 protected:
  void BeforeAddRow(TReferentItem* parent, TReferentItem* member) override;
};
TEmployeeRoleParentIndex* EmployeeRoleIndex();
void MakeEmployeeRoleIndex(TClassifier* master, TReferentCollection* rows);

// ---- look-ups ------------------------------------------------------------------

TEmployee* FindEmployee(int32_t ident);
TRole* FindRole(int32_t ident);

// Where the current restaurant comes from (by default the current cash
// group's restaurant; 0: none).
using TCurrentRestaurantSource = std::function<int32_t()>;
void SetCurrentRestaurantSource(TCurrentRestaurantSource source);
int32_t CurrentRestaurantIdent();

// The call to the reference server: (server, function, one short-string
// argument, time-out in ms) -> the first value of the answer as an ident.
// It raises on any failure. Installed by the program once the kernel runs.
using TRefServerIdentCall =
    std::function<int32_t(const std::string& server, const std::string& function, const std::string& arg, int32_t timeoutMs)>;
void SetRefServerIdentCall(TRefServerIdentCall call);
// The employee of the card code as the reference server finds it ("RefFindEmployee",
// the code cut to 50 characters); nil on any failure or without the call.
TEmployee* FindEmployeeByCardCode(const std::string& code);
// The same waiting at most timeoutMs for the reference server (scripts wait
// no longer than the long remote-call time-out).
TEmployee* FindEmployeeByCardCode(const std::string& code, int32_t timeoutMs);

// The family's module start: the property enumerator, the coded errors.
void InitEmployeeFamily();

}  // namespace qv
