// The small system references loaded from databases made from the
// generated scripts: privileges with the privileges they include, the
// local rests of the local database, access-object rights, linked systems,
// the event list and the change log's entries.
#include "catalogue/sysrefs.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

// Takes small system references through a round trip: SQL rows go into the reference or local
// database, the catalogue is loaded from them, and items are fetched by table number and ident and
// cast to their class. Rows have to be inserted before Load(), which reads what the databases hold
// at that moment. Changes made between Edit or CreateNewItem and Post are then checked by querying
// the database, not the object in memory. The closing change log test works on bare entries and
// needs no database.
class SysRefsTest : public CatalogueTest {
 protected:
  // A failed ASSERT_TRUE returns from this helper only, so the calling test still runs on after a
  // failed load.
  void Load() {
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  // Tables as the reference server keeps them: edited here.
  static void Writable(std::initializer_list<int32_t> tables) {
    // Each number must name an existing reference, because the lookup result is used without a
    // null check.
    for (int32_t t : tables) {
      FindReferenceByNumber(t)->SetRemoteSource(false);
      FindReferenceByNumber(t)->SetMaxIdent(100000);
    }
  }
  // Null comes back both for an item of another class and when FindItem gives null, so one
  // ASSERT_NE in a test covers both cases.
  template <class T>
  T* Item(int32_t table, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(table)->FindItem(ident));
  }
};

TEST_F(SysRefsTest, APrivilegeStoresThePrivilegesItIncludes) {
  ExecRefs(
      "INSERT INTO PRIVILEGEGROUPS (SIFR, NAME, DBSTATUS) VALUES (1, 'Cash', 0);\n"
      "INSERT INTO PRIVILEGES (SIFR, NAME, PARENT, DESCRIPTION, DBSTATUS) VALUES\n"
      "  (1, 'All', 1, 'Everything', 0), (2, 'Open', 1, '', 0), (3, 'Close', 1, '', 0);\n"
      "INSERT INTO PRIVILEGEDETAILS (PRIVILEGE, CHILDPRIVILEGE, DBSTATUS) VALUES (3, 2, 0);\n");
  Load();
  Writable({93});
  auto* all = Item<TPrivilege>(93, 1);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->FDescription, "Everything");
  // Comes from the loaded detail row (3, 2). Privilege 1 has no such rows yet, so the count of 2
  // below is due to the two AddNew calls alone.
  EXPECT_TRUE(Item<TPrivilege>(93, 3)->Includes(2));
  all->Edit();
  all->GetDetails()->AddNew(2);
  all->GetDetails()->AddNew(3);
  all->Post();
  EXPECT_EQ(QueryRefsText("SELECT COUNT(*) FROM PRIVILEGEDETAILS WHERE PRIVILEGE = 1"), "2");
  // The inner query sorts first because GROUP_CONCAT promises no order by itself.
  EXPECT_EQ(QueryRefsText("SELECT GROUP_CONCAT(CHILDPRIVILEGE) FROM (SELECT CHILDPRIVILEGE FROM PRIVILEGEDETAILS "
                          "WHERE PRIVILEGE = 1 ORDER BY CHILDPRIVILEGE)"),
            "2,3");
  // A privilege does not count as including itself: the details of 1 are 2 and 3.
  EXPECT_FALSE(all->Includes(1));
  // Privileges and fiscal Z-report keys are plain named items: nothing of a
  // classifier item.
  for (TClass cls : {TPrivilege::ClassInfo(), TFiscDevZRKey::ClassInfo()}) {
    // Finding AltName shows that the lookup works on this class, so the nulls expected below mean
    // absent properties.
    EXPECT_NE(cls->FindProp("AltName"), nullptr) << cls->ClassName();
    for (const char* name : {"Code", "Status", "YNXPreset", "MainParentIdent"})
      EXPECT_EQ(cls->FindProp(name), nullptr) << cls->ClassName() << " " << name;
  }
}

TEST_F(SysRefsTest, LocalDishRestsAreFoundByRestaurantMenuItemAndType) {
  // Rests 1 and 2 differ only in type within the key, rests 1 and 3 only in restaurant, so a
  // lookup ignoring either part would return the wrong ident.
  ExecLocal(
      "INSERT INTO LOCALRESTS (SIFR, RESTAURANTID, MENUITEMID, QUANTITY, ISQNTREST, RESTTYPE, DBSTATUS) VALUES\n"
      "  (1, 1, 5, 3000, 1, 1, 0), (2, 1, 5, 0, 0, 2, 0), (3, 2, 5, 1000, 1, 1, 0);\n"
      "INSERT INTO LOCALMODIFIERRESTS (SIFR, RESTAURANTID, MODIFIERID, ICOMMONSHIFT, DBSTATUS) VALUES (1, 1, 7, 4, 0);\n");
  Load();
  Writable({60});
  auto* rests = dynamic_cast<TLocalRestsColl*>(FindReferenceByNumber(60));
  ASSERT_NE(rests, nullptr);
  const struct {
    int32_t restaurant, menuItem;
    TDishRestType type;
    int32_t ident;
  } cases[] = {{1, 5, drtQntRest, 1}, {1, 5, drtProhibitedRest, 2}, {2, 5, drtQntRest, 3}, {2, 5, drtProhibitedRest, 0},
               {1, 6, drtQntRest, 0}};
  for (const auto& c : cases) {
    TLocalRestsItem* r = rests->FindRest(c.restaurant, c.menuItem, c.type);
    // Ident 0 in the cases stands for no rest found.
    EXPECT_EQ(r ? r->GetIdent() : 0, c.ident) << c.restaurant << "/" << c.menuItem << "/" << int(c.type);
  }
  // Writing no type stores the one the rest's kind gives; the rest is found
  // under its new key at once.
  TLocalRestsItem* counted = rests->FindRest(2, 5, drtQntRest);
  // The flag goes first, since writing drtNone derives the type from it: rest 3 turns from
  // drtQntRest to drtProhibitedRest, and back again once the flag is restored.
  counted->SetIsQntRest(false);
  counted->SetRestType(drtNone);
  EXPECT_EQ(counted->GetRestType(), drtProhibitedRest);
  EXPECT_EQ(rests->FindRest(2, 5, drtProhibitedRest), counted);
  EXPECT_EQ(rests->FindRest(2, 5, drtQntRest), nullptr);
  counted->SetIsQntRest(true);
  counted->SetRestType(drtNone);
  EXPECT_EQ(counted->GetRestType(), drtQntRest);
  // Stored in the local database.
  counted->Edit();
  counted->SetQuantity(TQuantity(2500));
  counted->Post();
  // The quantity is stored unscaled: TQuantity(2500) replaces the loaded 1000 as plain 2500.
  EXPECT_EQ(QueryLocalText("SELECT QUANTITY FROM LOCALRESTS WHERE SIFR = 3"), "2500");
  auto* modis = dynamic_cast<TLocalModiRestsColl*>(FindReferenceByNumber(217));
  ASSERT_NE(modis, nullptr);
  ASSERT_NE(modis->FindRest(1, 7), nullptr);
  EXPECT_EQ(modis->FindRest(1, 7)->GetiCommonShift(), 4);
  EXPECT_EQ(modis->FindRest(2, 7), nullptr);
}

TEST_F(SysRefsTest, ANewEventRepeatsFiveTimes) {
  Load();
  Writable({129});
  auto* event = dynamic_cast<TEventListRefItem*>(FindReferenceByNumber(129)->CreateNewItem(1));
  ASSERT_NE(event, nullptr);
  // Read before any setter runs, so 5 is the value a new item starts with; the query after Post
  // shows that it is also written out.
  EXPECT_EQ(event->GetRepeatCount(), 5);
  event->SetName("Ping");
  event->SetPlugin(TLinkToLinkedSystemsType(3));
  event->Post();
  EXPECT_EQ(QueryRefsText("SELECT REPEATCOUNT FROM EVENTLIST WHERE SIFR = 1"), "5");
  EXPECT_EQ(QueryRefsText("SELECT PLUGIN FROM EVENTLIST WHERE SIFR = 1"), "3");
}

TEST_F(SysRefsTest, RightsLinkedSystemsAndTheirPresets) {
  ExecRefs(
      "INSERT INTO LINKEDSYSTEMSTYPES (SIFR, NAME, STATUS, PARENT, FILEPATH, ISTEMPLATE, YNXPRESET, DBSTATUS) VALUES\n"
      "  (1, 'Loyalty', 3, 0, '../../bin/loyalty.so', 1, 2, 0);\n"
      "INSERT INTO LINKEDSYSTEMSCONFS (SIFR, NAME, STATUS, PARENT, COPIEDFROM, DBSTATUS) VALUES (1, 'Main', 3, 1, 4, 0);\n");
  Load();
  auto* type = Item<TLinkedSystemsType>(196, 1);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->FFilePath, "../../bin/loyalty.so");  // kept as given, never opened
  EXPECT_EQ(type->FisTemplate, 1);
  const TPresetRuleInfo& rule = PresetRuleOf(type->ClassType());
  // The two calls differ only in their third argument: going from pmNone to pmDealer takes 0x11
  // away from 0x71 and leaves 0x60.
  EXPECT_EQ(PresetRestrictionsOf(rule, type, pmNone, pmDealer), 0x71);
  EXPECT_EQ(PresetRestrictionsOf(rule, type, pmDealer, pmDealer), 0x60);
  EXPECT_EQ(Item<TLinkedSystemsConf>(197, 1)->FCopiedFrom, 4);

  auto* rights = FindReferenceByNumber(130);
  EXPECT_EQ(rights->MaxIdent(), 15997);
  rights->SetRemoteSource(false);
  auto* right = dynamic_cast<Tqv7AccessObjectRight*>(rights->CreateNewItem(1));
  right->SetComment(std::string(120, 'c'));
  // The setter cuts the text to 100 characters instead of refusing the 120 given.
  EXPECT_EQ(right->GetComment().size(), 100u);
  right->Cancel();
}

// The change log in the reference database: an entry stored with its part
// lists and one read back with them.
TEST_F(SysRefsTest, ChangeLogEntriesAreStoredAndReadWithTheirParts) {
  // Parts belong to their entry through LOGENTRY, here 4. The prices exceed 32 bits (4294967295 at
  // most), so they survive only if the whole path is 64 bits wide.
  ExecRefs(
      "INSERT INTO LOGBOOK (IDENT, DATETIME, OBJREF, OBJ, CHANGETYPE, USER, DBSTATUS) VALUES (4, 46000, 10, 7, 2, 3, 0);\n"
      "INSERT INTO LOGSI64PARTS (LOGENTRY, PRPINDEX, PROPNAME, OLDVALUE, NEWVALUE, DBSTATUS) VALUES\n"
      "  (4, 1, 'Price', 9000000000, 9500000000, 0);\n"
      "INSERT INTO LOGSPRTPARTS (LOGENTRY, PRPINDEX, REFNO, PARENT, DBSTATUS) VALUES (4, 2, 8, 5, 0);\n");
  Load();
  // Must stay ahead of the first ChangeLog() call, which creates the collection.
  EXPECT_EQ(FindReferenceByNumber(kChangeLogRefNo), nullptr);  // made on first use
  TReferentCollection* log = ChangeLog();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(ChangeLog(), log);
  auto* read = dynamic_cast<TRefsLogsItem*>(log->FindItem(4));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->FObjRef, 10);
  EXPECT_EQ(read->FObj, 7);
  EXPECT_EQ(read->FUser, 3);
  // Asserted, not just expected, because GetItem(0) below needs a part to be there.
  ASSERT_EQ(read->I64Parts().Count(), 1);
  EXPECT_EQ(dynamic_cast<TLogsI64Part*>(read->I64Parts().GetItem(0))->FnewValue, 9500000000);
  ASSERT_EQ(read->PRTParts().Count(), 1);
  EXPECT_EQ(dynamic_cast<TLogsPrtPart*>(read->PRTParts().GetItem(0))->FParent, 5);

  auto* entry = dynamic_cast<TRefsLogsItem*>(log->CreateNewItem(9));
  ASSERT_NE(entry, nullptr);
  entry->FObjRef = 93;
  entry->FObj = 1;
  auto* part = dynamic_cast<TLogsSTRPart*>(entry->STRParts().AddNew(1));
  part->FpropName = "Name";
  part->FoldValue = "Open";
  part->FnewValue = "Open shift";
  // One Post on the entry writes both the LOGBOOK row and the row of its part, which carries the
  // entry's ident 9 in LOGENTRY.
  entry->Post();
  EXPECT_EQ(QueryRefsText("SELECT OBJREF || '/' || OBJ FROM LOGBOOK WHERE IDENT = 9"), "93/1");
  EXPECT_EQ(QueryRefsText("SELECT PROPNAME || '/' || OLDVALUE || '/' || NEWVALUE FROM LOGSSTRPARTS WHERE LOGENTRY = 9"),
            "Name/Open/Open shift");
}

TEST(ChangeLog, EntriesCarryTheirFourPartLists) {
  TRefsLogsItem entry(1);
  entry.I64Parts().AddNew(2);
  auto* part = dynamic_cast<TLogsSTRPart*>(entry.STRParts().AddNew(3));
  ASSERT_NE(part, nullptr);
  part->FnewValue = "after";
  TRefsLogsItem copy(2);
  const TPropInfo* strParts = GetPropInfo(&copy, "logsSTRParts");
  ASSERT_NE(strParts, nullptr);
  // Hands the list over through the property found by name, not through STRParts(), and the copy
  // must then show the part's text.
  SetObjectProp(&copy, strParts, &entry.STRParts());
  ASSERT_EQ(copy.STRParts().Count(), 1);
  EXPECT_EQ(dynamic_cast<TLogsSTRPart*>(copy.STRParts().GetItem(0))->FnewValue, "after");
  // The lists are looked up by these exact strings, so renaming a property makes GetPropInfo miss
  // it without any compile error.
  for (const char* name : {"logsI64Parts", "logsSTRParts", "logsPRTParts", "logsBLBParts"})
    EXPECT_NE(GetPropInfo(&entry, name), nullptr) << name;
}

}  // namespace
}  // namespace qv::cattest
