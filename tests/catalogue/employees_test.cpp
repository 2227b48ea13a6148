// Rights, roles and employees loaded from a reference database made from the
// generated script: an employee's role per restaurant, one role per
// restaurant, operations under access control, the dealer role, the rows of
// missing roles or employees, the password texts and the search by card code.
#include "catalogue/employees.h"

#include "catalogue/operations.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv::cattest {
namespace {

class EmployeesTest : public CatalogueTest {
 protected:
  void TearDown() override {
    SetCurrentRestaurantSource(nullptr);
    SetRefServerIdentCall(nullptr);
    RefManager().AllLoaded = false;
    CatalogueTest::TearDown();
  }
  // Employee 10 is a waiter in restaurants 2 (role 20) and 5 (role 50);
  // role 51 is the other role of restaurant 5. Employee 11 is the dealer.
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (2, 'Head office', 2, 3, 0, 0), (5, 'Harbour', 5, 3, 7, 0), (7, 'Airport', 7, 3, 9, 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES\n"
        "  (20, 'Waiter HQ', 20, 3, 2, 0), (50, 'Waiter', 50, 3, 5, 0), (51, 'Head waiter', 51, 3, 5, 0),\n"
        "  (100008, 'Dealer', 100008, 3, 2, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, CARDCODE, DBSTATUS) VALUES\n"
        "  (10, 'Wanda', 10, 3, 'W-10', 0), (11, 'Dave', 11, 3, '', 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES\n"
        "  (1, 50, 10, 0), (2, 20, 10, 0), (3, 100008, 11, 0), (4, 50, 99, 0), (5, 77, 10, 0);\n"
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Orders', 3, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, FRIGHT, FLAGS, DBSTATUS) VALUES\n"
        "  (7, 'Void', 3, 1, 12, 1, 0), (8, 'Open', 3, 1, 12, 0, 0), (9, 'Old', 1, 1, 0, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // As the server holds them: writable.
    for (int32_t table : {61, 63, 203}) FindReferenceByNumber(table)->SetRemoteSource(false);
  }
  static TEmployee* Employee(int32_t ident) { return FindEmployee(ident); }
  static void SetRestaurant(int32_t restaurant) {
    SetCurrentRestaurantSource([restaurant] { return restaurant; });
  }
  static std::vector<int32_t> RolesOf(TEmployee* e) {
    std::vector<int32_t> roles;
    for (int32_t i = 0; i < e->RoleCount(); ++i) roles.push_back(e->RoleAt(i)->GetIdent());
    return roles;
  }
};

TEST_F(EmployeesTest, TheRoleFollowsTheCurrentRestaurantAndIsCachedOnlyWithOne) {
  Load();
  TEmployee* wanda = Employee(10);
  ASSERT_NE(wanda, nullptr);
  struct TCase {
    int32_t restaurant;
    int32_t role;
  } cases[] = {{5, 50}, {7, 20}, {0, 20}};
  for (const TCase& c : cases) {
    wanda->ClearRoleCache();
    SetRestaurant(c.restaurant);
    EXPECT_EQ(wanda->GetRoleIdent(), c.role) << c.restaurant;
  }
  // Without a current restaurant nothing was cached: the next one counts.
  SetRestaurant(5);
  EXPECT_EQ(wanda->GetRoleIdent(), 50);
  // With one, the role stays until the employee or its rows change.
  SetRestaurant(7);
  EXPECT_EQ(wanda->GetRoleIdent(), 50);
  wanda->ClearRoleCache();
  EXPECT_EQ(wanda->GetRoleIdent(), 20);
  EXPECT_EQ(wanda->RoleForRestaurant(5)->GetIdent(), 50);
  EXPECT_EQ(wanda->RoleForRestaurant(9), nullptr);
}

TEST_F(EmployeesTest, RowsOfMissingRolesOrEmployeesGoAndTheDealerIsMarked) {
  Load();
  // Rows 4 (employee 99) and 5 (role 77) were removed after loading.
  EXPECT_EQ(FindReferenceByNumber(203)->Count(), 3);
  TEmployee* wanda = Employee(10);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20, 50}));
  EXPECT_TRUE(GetIndexedFlag(Employee(11)->FFlags, efDealerEmployee));
  EXPECT_FALSE(GetIndexedFlag(wanda->FFlags, efDealerEmployee));
  // A row posted for a missing role is reported and deleted.
  auto* row = dynamic_cast<TCatLinkRowItem*>(FindReferenceByNumber(203)->CreateNewItem(0));
  row->Child = 10;
  row->SetParent(4242);
  row->Post();
  EXPECT_EQ(FindReferenceByNumber(203)->Count(), 3);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20, 50}));
}

TEST_F(EmployeesTest, ANewRoleOfARestaurantReplacesTheOldOneAndTheLastRoleStays) {
  Load();
  SetRestaurant(5);
  TEmployee* wanda = Employee(10);
  EXPECT_EQ(wanda->GetRoleIdent(), 50);
  // As the synchronisation assigns it: role B of restaurant 5 replaces role A.
  EmployeeRoleIndex()->AddChild(FindRole(51), wanda);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20, 51}));
  EXPECT_EQ(wanda->GetRoleIdent(), 51);
  // The same through the employee's role property of restaurant 5.
  const TPropInfo* harbour = GetRefPropInfo(wanda, "RESTAURANTS^5");
  ASSERT_NE(harbour, nullptr);
  EXPECT_EQ(GetOrdProp(wanda, harbour), 51);
  SetOrdProp(wanda, harbour, 50);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20, 50}));
  SetOrdProp(wanda, harbour, 0);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20}));
  // The last role cannot be cleared.
  const TPropInfo* head = GetRefPropInfo(wanda, "RESTAURANTS^2");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(ErrorOf([&] { SetOrdProp(wanda, head, 0); }), 4152);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20}));
  // Removing a role the employee does not hold.
  EXPECT_EQ(ErrorOf([&] { EmployeeRoleIndex()->RemoveChild(FindRole(51), wanda, false); }), 4151);
}

// Employees carry one membership property per employee group: once the
// catalogue is loaded the employees hear of every change of the groups made
// here or by the server's own load (origins 0 and 1), not of others.
TEST_F(EmployeesTest, EmployeesHearWhenTheGroupsTheirPropertiesNameChange) {
  Load();
  TReferentCollection* employees = FindReferenceByNumber(63);
  TReferentCollection* groups = FindReferenceByNumber(kRefEmployeeGroups);
  ASSERT_NE(employees, nullptr);
  ASSERT_NE(groups, nullptr);
  EXPECT_TRUE(employees->GeneratedProps);
  EXPECT_FALSE(groups->GeneratedProps);
  struct TWatcher : TObject {
    std::vector<std::pair<int, int>> Seen;  // (change, origin)
    void Changed(TReferentCollection*, int32_t, intptr_t, TReferentItem* item, uint8_t origin,
                 TNotifyChangeType change, TReferentItem*) {
      if (change == nRefPropsChanged || change == nRefPropsValuesChanged) Seen.emplace_back(change, origin);
      EXPECT_EQ(item, nullptr);
    }
  } watcher;
  employees->AddNotifyProc(1, NotifyMethod<&TWatcher::Changed>(&watcher));
  groups->SetRemoteSource(false);
  groups->SetMaxIdent(1000);
  TReferentItem* group = groups->CreateNewItem(0);
  ASSERT_NE(group, nullptr);
  group->SetName("Night shift");
  group->Post();
  group->Edit();
  group->SetName("Late shift");
  group->Post();
  const std::vector<std::pair<int, int>> local(2, {int(nRefPropsChanged), 0});
  EXPECT_EQ(watcher.Seen, local);
  for (uint8_t origin : {uint8_t(1), uint8_t(2), uint8_t(3)})
    groups->NotifyAfter(IllegalID, nullptr, 0, nullptr, origin, nUpdated);
  std::vector<std::pair<int, int>> all = local;
  all.push_back({int(nRefPropsChanged), 1});
  EXPECT_EQ(watcher.Seen, all);
  // The employees' own changes tell nobody so.
  employees->NotifyAfter(IllegalID, nullptr, 0, nullptr, 0, nUpdated);
  EXPECT_EQ(watcher.Seen, all);
  employees->RemoveNotifyProcsOf(&watcher);
}

TEST_F(EmployeesTest, LiveEmployeesAndRolesRefuseInteractiveEdits) {
  Load();
  TEmployee* wanda = Employee(10);
  EXPECT_EQ(ErrorOf([&] { wanda->Edit(); }), 476);
  EXPECT_EQ(ErrorOf([&] { wanda->Delete(); }), 476);
  EXPECT_EQ(ErrorOf([&] { FindRole(51)->AddChild(wanda, true); }), 476);
  EXPECT_EQ(RolesOf(wanda), (std::vector<int32_t>{20, 50}));
}

TEST_F(EmployeesTest, OperationsUnderAccessControlNeedTheRightLevelInTheRole) {
  Load();
  SetRestaurant(5);
  TEmployee* wanda = Employee(10);
  TRole* waiter = FindRole(50);
  EXPECT_TRUE(wanda->CanDoOperation(0));
  EXPECT_FALSE(wanda->CanDoOperation(7));  // access control, level 12 not held
  EXPECT_TRUE(wanda->CanDoOperation(8));   // level 12 but no access control
  EXPECT_FALSE(wanda->CanDoOperation(9));  // inactive
  waiter->GetOpRights()->Include(12);
  EXPECT_TRUE(wanda->CanDoOperation(7));
  EXPECT_EQ(ErrorOf([&] { wanda->CanDoOperation(999); }), 466);
  // Without any role nothing but operation 0.
  TEmployee* dave = Employee(11);
  SetRestaurant(7);
  EXPECT_EQ(ErrorOf([&] { wanda->CanDoOperation(999); }), 466);
  EXPECT_TRUE(dave->CanDoOperation(0));
}

TEST_F(EmployeesTest, TheDealerRoleHoldsEveryRestaurantsRightLevel) {
  Load();
  TRole* dealer = FindRole(kDealerRole);
  EXPECT_FALSE(dealer->GetRights()->Contains(7));  // not before everything has loaded
  RefManager().AllLoaded = true;
  EXPECT_TRUE(dealer->GetRights()->Contains(7));
  EXPECT_TRUE(dealer->GetRights()->Contains(9));
  EXPECT_FALSE(FindRole(50)->GetRights()->Contains(7));
  // Preset answers: the dealer's employee, a pmYNX role, a right group.
  SetRestaurant(2);
  EXPECT_EQ(Employee(11)->GetPresetRestrictions(pmNone), kFullPresetSet);
  EXPECT_EQ(Employee(10)->GetPresetRestrictions(pmNone), 0);
  TRightGroup group;
  group.SetFlag(rifAssignIdent, true);
  group.SetYNXPreset(pmDealer);
  EXPECT_EQ(group.GetPresetRestrictions(pmNone), 0x75);
  EXPECT_EQ(group.GetPresetRestrictions(pmDealer), 0);
}

TEST_F(EmployeesTest, PasswordTextsReadNotImplementedAndStayOutOfTheRow) {
  Load("UPDATE EMPLOYEES SET PASSDATA = 'kept-by-server' WHERE SIFR = 10;\n");
  TEmployee* wanda = Employee(10);
  EXPECT_EQ(GetStrProp(wanda, GetPropInfo(wanda, "PassData")), "NOT IMPLEMENTED");
  SetStrProp(wanda, GetPropInfo(wanda, "PassData"), "typed");
  SetStrProp(wanda, GetPropInfo(wanda, "CashPassData"), "typed");
  EXPECT_EQ(GetStrProp(wanda, GetPropInfo(wanda, "PassData")), "NOT IMPLEMENTED");
  EXPECT_EQ(GetStrProp(wanda, GetPropInfo(wanda, "CashPassData")), "NOT IMPLEMENTED");
  // A write of the synchronisation stores the row without the texts.
  wanda->SetFlag(rifAssignIdent, true);
  wanda->Edit();
  wanda->SetOfficialName("Wanda W.");
  wanda->Post();
  wanda->SetFlag(rifAssignIdent, false);
  EXPECT_EQ(QueryRefsText("SELECT PASSDATA FROM EMPLOYEES WHERE SIFR = 10"), "kept-by-server");
  EXPECT_EQ(QueryRefsText("SELECT OFFICIALNAME FROM EMPLOYEES WHERE SIFR = 10"), "Wanda W.");
  // The card code is hidden and never copied.
  EXPECT_TRUE(wanda->IsHiddenProp("CardCode"));
  EXPECT_TRUE(wanda->IsHiddenProp("PincodeDecrypted"));
  TEmployee copy;
  copy.Assign(wanda);
  EXPECT_EQ(copy.GetCardCode(), "");
  EXPECT_EQ(copy.GetOfficialName(), "Wanda W.");
}

TEST_F(EmployeesTest, TheReferenceServerFindsTheEmployeeOfACardCode) {
  Load();
  std::string sent;
  SetRefServerIdentCall([&](const std::string&, const std::string& function, const std::string& arg, int32_t ms) {
    EXPECT_EQ(function, "RefFindEmployee");
    EXPECT_EQ(ms, 3600000);
    sent = arg;
    if (arg.rfind("W-10", 0) != 0) throw Exception("not found");
    return int32_t(10);
  });
  TEmployee* found = FindEmployeeByCardCode("W-10" + std::string(60, 'x'));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetIdent(), 10);
  EXPECT_EQ(sent.size(), 50u);
  EXPECT_EQ(FindEmployeeByCardCode("nobody"), nullptr);
  SetRefServerIdentCall(nullptr);
  EXPECT_EQ(FindEmployeeByCardCode("W-10"), nullptr);
}

}  // namespace
}  // namespace qv::cattest
