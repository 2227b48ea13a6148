// An order's content stored record by record in a real SQLite file and
// read back: keys, classes, positions, deleted records, and a save that
// fails half-way leaving the file as it was.
#include <unistd.h>

#include <filesystem>

#include "orders/session_fixture.h"
#include "orders/sqlite_provider.h"
#include "orders/storage.h"

namespace qv::ordertest {
namespace {

// Each test gets its own SQLite file with four tables and one registered provider per table, so
// SaveList and LoadList find their storage through the registry as they would in use. The tests
// compare the tree in memory with what plain SQL sees in the file.
class StorageTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process share the path one after another, so TearDown has to remove the file or the next
    // SetUp would meet its tables.
    Path = (std::filesystem::temp_directory_path() / ("qv_orders_" + std::to_string(::getpid()) + ".sqlite")).string();
    File = std::make_unique<TSqliteOrderFile>(Path);
    const std::vector<std::string> order = {"Visit", "Carvane", "OrderIdent"};
    // Copies the three order keys and appends the column that links a line to its parent:
    // "SessionUNI" gives Visit, Carvane, OrderIdent, SessionUNI. The copy leaves `order` as it is
    // for the next table.
    auto with = [&](const char* extra) {
      auto keys = order;
      keys.push_back(extra);
      return keys;
    };
    File->CreateTable("OrderSessions", TOrderSession::ClassInfo(), order);
    File->CreateTable("SessionDishes", TLineDish::ClassInfo(), with("SessionUNI"));
    File->CreateTable("Discounts", TLineDiscount::ClassInfo(), with("OwnerUNI"));
    File->CreateTable("PayLines", TLinePay::ClassInfo(), with("SessionUNI"));
    // The dishes come back newest first, as a table may return them.
    Sessions = Register("OrderSessions");
    Dishes = Register("SessionDishes", "rowid DESC");
    Discounts = Register("Discounts");
    Pays = Register("PayLines");
  }
  void TearDown() override {
    // The providers were built on *File, so they go before it does. A test may delete one itself
    // if it then sets the pointer to null, because deleting null does nothing.
    for (TDataProvider* p : {Sessions, Dishes, Discounts, Pays}) delete p;  // leaves the registry
    File.reset();
    std::filesystem::remove(Path);
    SessionTest::TearDown();
  }
  // File must exist already, because the provider is built on it. The fixture owns the returned
  // object and frees it in TearDown; `order` is the SQL ordering the rows are read in.
  TSqliteTableProvider* Register(const std::string& table, const std::string& order = "rowid") {
    auto* p = new TSqliteTableProvider(*File, table, order);
    RegisterDataProvider(table, p);
    return p;
  }
  // Counts physical rows, so a record merely marked by DBSTATUS is still counted. The table name
  // goes into the SQL unquoted.
  int64_t Rows(const std::string& table) { return File->Scalar("SELECT count(*) FROM " + table); }

  // Two sessions: a dish, a discount and a payment, then two dishes.
  void Fill(TOrderSessions& sessions) {
    TOrderSession* a = AddSession(sessions);
    a->OrderIdent = 7;
    AddLine(a)->Quantity = 1000;
    AddLine<TLineDiscount>(a)->Amount = 50;
    AddLine<TLinePay>(a)->Amount = 950;
    TOrderSession* b = AddSession(sessions);
    b->OrderIdent = 7;
    // Starts as pfError so that a test can see the value has become pfNow once the list is saved.
    b->PrintFlag = pfError;
    for (int i = 0; i < 2; ++i) {
      TLineDish* d = AddLine(b);
      // The quantities 500 and 1000 differ so that a swapped order of the two dishes shows after
      // loading.
      d->Quantity = 500 * (i + 1);
      d->KDSIdent = 4;
    }
  }
  // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The value is
  // 31 * 4294967296 + 7 = 133143986183.
  static constexpr int64_t kKey = (int64_t(31) << 32) | 7;  // order 7 of visit 31

  std::string Path;
  std::unique_ptr<TSqliteOrderFile> File;
  TSqliteTableProvider *Sessions = nullptr, *Dishes = nullptr, *Discounts = nullptr, *Pays = nullptr;
};

TEST_F(StorageTest, AnOrderTreeIsStoredAndReadBackInItsOrder) {
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  Fill(sessions);
  // One call on the session list also stores the lines below it: each line goes to the table
  // registered for its class, which is why four tables are filled here.
  SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {});
  EXPECT_EQ(File->Transactions, 1);  // one batch for the whole tree
  EXPECT_EQ(Rows("OrderSessions"), 2);
  EXPECT_EQ(Rows("SessionDishes"), 3);
  EXPECT_EQ(Rows("Discounts"), 1);
  EXPECT_EQ(Rows("PayLines"), 1);
  TOrderSession* a = sessions.GetSession(0);
  TOrderSession* b = sessions.GetSession(1);
  // The row is looked up by both halves of kKey and by the owner's UNI, so this fails if Visit and
  // OrderIdent are swapped or the discount is linked to the wrong session.
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM Discounts WHERE Visit = 31 AND OrderIdent = 7 AND OwnerUNI = " +
                         std::to_string(a->GetUNI())),
            1);
  // SortOrder is the index among all lines of the session: dish 0, discount 1, payment 2.
  // Numbering within a class would give 0 here.
  EXPECT_EQ(File->Scalar("SELECT SortOrder FROM PayLines"), 2);
  EXPECT_EQ(b->PrintFlag, pfNow);
  EXPECT_TRUE(a->HasFlag(sfDishExists));
  EXPECT_FALSE(a->HasFlag(sfEmpty));
  EXPECT_EQ(a->KDSState, kdsReady);  // no kitchen dish
  EXPECT_EQ(b->KDSState, kdsNone);

  // Saved again: the records are edited, none is added.
  a->GetLines()->GetItem(0)->Tag = 5;
  // Records are matched by UNI, so the second save updates the three dish rows in place and the
  // new Tag arrives in the existing one.
  SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {});
  EXPECT_EQ(Rows("SessionDishes"), 3);
  EXPECT_EQ(File->Scalar("SELECT Tag FROM SessionDishes WHERE UNI = " +
                         std::to_string(a->GetLines()->GetItem(0)->GetUNI())),
            5);

  TOrderSessions loaded;
  loaded.OrderIdent = 7;
  loaded.Visit = 31;
  LoadList(&loaded, TOrderSession::ClassInfo(), kKey, 0, nullptr, {}, {});
  loaded.SetOwner(&loaded);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.GetSession(0)->GetUNI(), a->GetUNI());
  ASSERT_EQ(loaded.GetLineCount(), 5);
  // Indexes 0 to 2 are the first session's dish, discount and payment, and 3 and 4 the second
  // session's dishes. Lines from three tables must therefore be merged back into one sequence.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(loaded.GetLine(i)->GetUNI(), sessions.GetLine(i)->GetUNI()) << i;
    EXPECT_EQ(loaded.GetLine(i)->ClassType(), sessions.GetLine(i)->ClassType()) << i;
    EXPECT_EQ(loaded.GetLine(i)->GetSessionObj(), loaded.GetSession(i < 3 ? 0 : 1)) << i;
    EXPECT_FALSE(loaded.GetLine(i)->GetModified());
  }
  // The dishes of the second session come back by SortOrder, not as the
  // table returns them.
  EXPECT_EQ(static_cast<TLineDish*>(loaded.GetLine(3))->Quantity, 500);
  // Fill stored 500 first, but "rowid DESC" hands out 1000 first; without sorting by SortOrder
  // these two values would be swapped.
  EXPECT_EQ(static_cast<TLineDish*>(loaded.GetLine(4))->Quantity, 1000);
  EXPECT_EQ(static_cast<TLinePay*>(loaded.GetLine(2))->Amount, 950);

  // A second load adds nothing: every UNI is there.
  LoadList(&loaded, TOrderSession::ClassInfo(), kKey, 0, nullptr, {}, {});
  EXPECT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.GetLineCount(), 5);
  // A new item takes a number the stored ones do not have.
  TLineDish* added = AddLine(loaded.GetSession(0));
  for (int i = 0; i < 5; ++i) EXPECT_NE(added->GetUNI(), sessions.GetLine(i)->GetUNI());
}

TEST_F(StorageTest, DeletedRecordsAreSkippedAndItemsAreNeverReplaced) {
  TOrderSessions sessions;
  Fill(sessions);
  SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {});
  TOrderSession* b = sessions.GetSession(1);
  // Marks the record as deleted while its row stays in the table, so the load itself has to leave
  // it out.
  File->Exec("UPDATE SessionDishes SET DBSTATUS = -1 WHERE UNI = " +
             std::to_string(b->GetLines()->GetItem(0)->GetUNI()));
  // Changes the file alone. Finding 8 in the loaded sessions proves that the value came from the
  // record and not from the list that was saved.
  File->Exec("UPDATE OrderSessions SET iStation = 8");

  TOrderSessions loaded;
  LoadList(&loaded, TOrderSession::ClassInfo(), kKey, 0, nullptr, {}, {});
  loaded.SetOwner(&loaded);
  ASSERT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.GetSession(1)->GetLines()->GetCount(), 1);
  EXPECT_EQ(loaded.GetSession(1)->GetLines()->GetItem(0)->GetUNI(), b->GetLines()->GetItem(1)->GetUNI());
  EXPECT_EQ(loaded.GetSession(0)->iStation, 8);

  // Into a list that holds the sessions already: kept as they are.
  File->Exec("UPDATE OrderSessions SET iStation = 9");
  // Sessions are matched by UNI and an item already present is passed over whole, so 9 is not
  // taken over and 8 stays. Fresh values need a fresh list.
  LoadList(&loaded, TOrderSession::ClassInfo(), kKey, 0, nullptr, {}, {});
  EXPECT_EQ(loaded.GetCount(), 2);
  EXPECT_EQ(loaded.GetSession(0)->iStation, 8);
}

TEST_F(StorageTest, AMixedListIsSavedClassByClassAtItsPositions) {
  TOrderSessions sessions;
  Fill(sessions);
  TOrderSession* a = sessions.GetSession(0);
  // The class argument picks the dishes out of a list that also holds a discount and a payment.
  // The last two arguments are parallel lists: key names and their values.
  SaveList(a->GetLines(), TLineDish::ClassInfo(), kKey, "", {"SessionUNI"}, {a->GetUNI()});
  EXPECT_EQ(Rows("SessionDishes"), 1);
  EXPECT_EQ(File->Scalar("SELECT SortOrder FROM SessionDishes"), 0);
  EXPECT_EQ(Rows("PayLines"), 0);
  SaveList(a->GetLines(), TLinePay::ClassInfo(), kKey, "", {"SessionUNI"}, {a->GetUNI()});
  EXPECT_EQ(Rows("PayLines"), 1);
  // The payment keeps index 2 although it is the single row of its table; renumbering it to 0
  // would make it collide with the dish when the lines are merged again.
  EXPECT_EQ(File->Scalar("SELECT SortOrder FROM PayLines"), 2);
  EXPECT_EQ(File->Scalar("SELECT SessionUNI FROM PayLines"), a->GetUNI());
  // The extra key reaches the item's own property of that name.
  EXPECT_EQ(static_cast<TLineDish*>(a->GetLines()->GetItem(0))->SessionUNI, a->GetUNI());
}

TEST_F(StorageTest, AnEmptyOrderKeyStoresTheExtraKeysOnly) {
  TOrderSessions sessions;
  Fill(sessions);
  TOrderSession* b = sessions.GetSession(1);
  // An order key of 0 leaves Visit, Carvane and OrderIdent as NULL and not as zeros, so such rows
  // are found through SessionUNI alone.
  SaveList(b->GetLines(), TLineDish::ClassInfo(), 0, "", {"SessionUNI"}, {b->GetUNI()});
  EXPECT_EQ(Rows("SessionDishes"), 2);
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM SessionDishes WHERE Visit IS NULL AND Carvane IS NULL AND "
                         "OrderIdent IS NULL AND SessionUNI = " +
                         std::to_string(b->GetUNI())),
            2);
  tSessionLines back;
  LoadList(&back, TLineDish::ClassInfo(), 0, 0, nullptr, {"SessionUNI"}, {b->GetUNI()});
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_NE(back.FindByUNI(b->GetLines()->GetItem(0)->GetUNI()), nullptr);
  // With the session given, its order's lines are found there: none is added.
  tSessionLines again;
  LoadList(&again, TLineDish::ClassInfo(), 0, 0, b, {"SessionUNI"}, {b->GetUNI()});
  EXPECT_EQ(again.GetCount(), 0);
  // Loading with a session given also sets the list's owner to the order that session belongs to.
  EXPECT_EQ(again.GetOwner(), &sessions);
}

TEST_F(StorageTest, ASaveFailingHalfWayLeavesTheFileAsBefore) {
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  Fill(sessions);
  SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {});
  // A plain copy of the dish rows, to compare whole records after the failed save and not just
  // their number.
  File->Exec("CREATE TABLE Snapshot AS SELECT * FROM SessionDishes");

  // New lines and changed ones; the last dish of the second session fails.
  TOrderSession* a = sessions.GetSession(0);
  // The changed and the added dish sit in the first session, ahead of the failing one, so a save
  // that did not roll back could leave them in the file.
  static_cast<TLineDish*>(a->GetLines()->GetItem(0))->Quantity = 7000;
  AddLine(a)->Quantity = 3000;
  TOrderSession* c = AddSession(sessions);
  AddLine(c)->Quantity = 1;
  TCheckItem* failing = sessions.GetSession(1)->GetLines()->GetItem(1);
  // The hook throws when the record with the failing dish's UNI is posted. It captures by
  // reference, so it is cleared again before the save that has to succeed.
  Dishes->BeforePost = [&](const auto& values) {
    auto it = values.find("UNI");
    if (it != values.end() && it->second.Int == failing->GetUNI()) throw std::runtime_error("disk full");
  };
  EXPECT_THROW(SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {}), std::runtime_error);
  Dishes->BeforePost = nullptr;
  // A batch left open would make the next save part of the failed one, so the depth must return to
  // 0 on the way out of the exception.
  EXPECT_EQ(File->BatchDepth, 0);
  EXPECT_EQ(Rows("OrderSessions"), 2);
  EXPECT_EQ(Rows("SessionDishes"), 3);
  // EXCEPT returns current rows that differ from the copy. It does not notice missing rows; the
  // row count of 3 checked before covers those.
  EXPECT_EQ(File->Scalar("SELECT count(*) FROM (SELECT * FROM SessionDishes EXCEPT SELECT * FROM Snapshot)"), 0);

  // The next save stores everything.
  SaveList(&sessions, TOrderSession::ClassInfo(), kKey, "", {}, {});
  EXPECT_EQ(Rows("OrderSessions"), 3);
  // Three dishes from the first save, one added to the first session and one in the new session
  // make five. The failed attempt must not have marked any of them as stored.
  EXPECT_EQ(Rows("SessionDishes"), 5);
  EXPECT_EQ(File->Scalar("SELECT Quantity FROM SessionDishes WHERE UNI = " +
                         std::to_string(a->GetLines()->GetItem(0)->GetUNI())),
            7000);
}

TEST_F(StorageTest, WithoutAProviderNothingIsReadOrWritten) {
  UnregisterSessionLineClass(TLineDiscount::ClassInfo());
  delete Discounts;
  // The test deleted the provider itself, so the pointer is cleared to keep TearDown from deleting
  // it twice.
  Discounts = nullptr;
  EXPECT_THROW(GetCheckItemProvider(TLineDiscount::ClassInfo()), EAssertionFailed);
  tSessionLines lines;
  EXPECT_THROW(LoadList(&lines, TLineDiscount::ClassInfo(), kKey, 0, nullptr, {}, {}), EAssertionFailed);
  // The load fails before it adds anything, so the caller's list stays empty.
  EXPECT_EQ(lines.GetCount(), 0);
  TLineDish dish;
  EXPECT_THROW(dish.LoadFromProvider(nullptr, kKey, nullptr), EAssertionFailed);
  EXPECT_THROW(dish.SaveToProvider(nullptr, kKey, true), EAssertionFailed);
  // The session saves only with the flag.
  TOrderSession s;
  EXPECT_THROW(s.SaveChildren("", kKey, false), EAssertionFailed);
}

}  // namespace
}  // namespace qv::ordertest
