// The refined dishes stored in a real SQLite file and read back: a purchase
// stored negative and held non-negative, a rated dish with its tariff row,
// a portion by its class marker.
#include <unistd.h>

#include <filesystem>

#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order_fixture.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "orders/sqlite_provider.h"
#include "orders/storage.h"

namespace qv {
namespace {
namespace dishkinds_storage_test {

constexpr int64_t kUnit = 1000;
// The cast comes before the shift because shifting a 32-bit int by 32 bits is undefined. The visit
// fills the high half and the order the low half, so both must match the Visit and OrderIdent set
// on the containers below.
constexpr int64_t kStoredOrder = (int64_t(31) << 32) | 7;  // order 7 of visit 31

// Gives each test a real database file whose tables are mostly built from the classes' own
// descriptions, with one provider registered per table, so that SaveList and LoadList run against
// actual SQL that the test can also query and change directly.
class DishKindsStorageTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrderSessions();
    InitDishClasses();
    InitDishStorage();
    InitBindingClasses();
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the path, so TearDown has to remove the file before the next CreateTable.
    Path = (std::filesystem::temp_directory_path() / ("qv_dishkinds_" + std::to_string(::getpid()) + ".sqlite"))
               .string();
    File = std::make_unique<ordertest::TSqliteOrderFile>(Path);
    const std::vector<std::string> order = {"Visit", "Carvane", "OrderIdent"};
    // Works on a copy of the order columns, so one table's parent link does not leak into the next
    // table.
    auto with = [&](const char* extra) {
      auto keys = order;
      keys.push_back(extra);
      return keys;
    };
    File->CreateTable("OrderSessions", TOrderSession::ClassInfo(), order);
    // One table holds the rows of every dish class, and the columns added next include the markers
    // by which a row chooses its class: IsPortion, IsPurchase and TariffSifr.
    File->CreateTable("SessionDishes", TPortion::ClassInfo(), with("SessionUNI"));
    for (const char* column : {"IsPortion", "IsPurchase", "TariffSifr", "PurchasePrepayUNI"})
      File->Exec(std::string("ALTER TABLE SessionDishes ADD COLUMN ") + column);
    File->CreateTable("DishModifiers", TModiItem::ClassInfo(), with("DishUNI"));
    File->CreateTable("DishConsumators", TConsumItem::ClassInfo(), with("DishUNI"));
    File->CreateTable("DishVoids", TVoidItem::ClassInfo(), with("DishUNI"));
    // Discounts link to their parent by OwnerUNI, while the other direct sub-items of a dish use
    // DishUNI; tax and discount parts hang one level lower, under a binding.
    File->CreateTable("DishDiscounts", TDiscountItem::ClassInfo(), with("OwnerUNI"));
    File->CreateTable("PayBindings", tPayBinding::ClassInfo(), with("DishUNI"));
    File->CreateTable("TaxParts", TTaxItem::ClassInfo(), with("BindingUNI"));
    File->CreateTable("DiscParts", TDiscPartItem::ClassInfo(), with("BindingUNI"));
    File->Exec(
        "CREATE TABLE TariffData (Visit, Carvane, OrderIdent, TariffSifr, DeviceID, TarifDetailID, StartTime, "
        "EndTime, SplitQnt, ExtNumber, DBSTATUS)");
    for (const char* t : {"OrderSessions", "SessionDishes", "DishModifiers", "DishConsumators", "DishVoids",
                          "DishDiscounts", "TariffData", "PayBindings", "TaxParts", "DiscParts"}) {
      auto* p = new ordertest::TSqliteTableProvider(*File, t);
      RegisterDataProvider(t, p);
      Providers.push_back(p);
    }
  }
  void TearDown() override {
    // The providers were built on *File, so they are deleted before it, and the file is removed
    // from disk only after File has been released.
    for (TDataProvider* p : Providers) delete p;
    File.reset();
    std::filesystem::remove(Path);
    DoneDishStorage();
  }
  template <class T>
  static T* AddDish(TOrderSession* session, int64_t quantity) {
    auto* dish = static_cast<T*>(session->GetLines()->Add(new T));
    dish->SetSession(session);
    dish->SetSrcQuantity(TQuantity(quantity));
    return dish;
  }
  int64_t Scalar(const std::string& sql) { return File->Scalar(sql); }

  std::string Path;
  std::unique_ptr<ordertest::TSqliteOrderFile> File;
  std::vector<TDataProvider*> Providers;
};

// Saves three dish classes in one session, checks the raw rows, alters one of them and loads
// everything into a second container.
TEST_F(DishKindsStorageTest, PurchasesAreStoredNegativeAndRatedDishesKeepTheirTariffRow) {
  TOrderSessions sessions;
  sessions.OrderIdent = 7;
  sessions.Visit = 31;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  session->OrderIdent = 7;

  auto* bought = AddDish<TPurchaseDish>(session, 2 * kUnit);
  auto* v = static_cast<TVoidItem*>(bought->GetVoids()->Add(new TVoidItem));
  v->SetSession(session);
  v->Quantity = TQuantity(kUnit);
  // The void was added and its Quantity written after the entered quantity was set, so only this
  // call applies it: 2000 - 1000 = 1000.
  bought->RecalcQuantity();
  bought->PRListSum = TMoney(5000);
  auto* modi = static_cast<TModiItem*>(bought->GetModifiers()->Add(new TModiItem));
  modi->SetSession(session);
  modi->PRListSum = TMoney(250);
  // One unit is left after the void, so the rule for fully voided dishes is not what makes this
  // one uneditable.
  EXPECT_FALSE(bought->IsEditable());

  auto* rated = AddDish<TRatedDish>(session, kUnit);
  rated->TariffSifr = 3;
  rated->DeviceID = 5;
  rated->ExtNumber = "B2";
  rated->SplitQnt = TQuantity(2 * kUnit);
  auto* portion = AddDish<TPortion>(session, kUnit);
  portion->Weight = TWeight(750);

  SaveList(&sessions, TOrderSession::ClassInfo(), kStoredOrder, "", {}, {});
  const std::string where = " WHERE UNI = " + std::to_string(bought->GetUNI());
  // The row holds the quantity after voids with its sign turned: 2000 - 1000 stored as -1000. The
  // sums and the rows of the modifier and the void are negated too.
  EXPECT_EQ(Scalar("SELECT Quantity FROM SessionDishes" + where), -kUnit);
  EXPECT_EQ(Scalar("SELECT PRListSum FROM SessionDishes" + where), -5000);
  EXPECT_EQ(Scalar("SELECT IsPurchase FROM SessionDishes" + where), 1);
  EXPECT_EQ(Scalar("SELECT PRListSum FROM DishModifiers"), -250);
  EXPECT_EQ(Scalar("SELECT Quantity FROM DishVoids"), -kUnit);
  // In memory the purchase stays non-negative.
  EXPECT_EQ(bought->GetQuantity().value, kUnit);
  EXPECT_EQ(bought->PRListSum.value, 5000);
  // Checked apart from the amounts, because a sign left at -1 by saving would turn the quantity
  // negative at the next RecalcQuantity.
  EXPECT_EQ(bought->GetQuantitySign(), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM TariffData WHERE TariffSifr = 3 AND Visit = 31 AND OrderIdent = 7"), 1);
  EXPECT_EQ(Scalar("SELECT SplitQnt FROM TariffData WHERE TariffSifr = 3"), 2 * kUnit);
  EXPECT_EQ(Scalar("SELECT IsPortion FROM SessionDishes WHERE UNI = " + std::to_string(portion->GetUNI())), 1);

  // The tariff row wins over the dish's own columns.
  File->Exec("UPDATE TariffData SET DeviceID = 6");
  // Loading into a fresh container means the values checked below come from the database, not from
  // the objects that were saved.
  TOrderSessions loaded;
  loaded.OrderIdent = 7;
  loaded.Visit = 31;
  LoadList(&loaded, TOrderSession::ClassInfo(), kStoredOrder, 0, nullptr, {}, {});
  loaded.SetOwner(&loaded);
  ASSERT_EQ(loaded.GetCount(), 1);
  TCheckItemList* lines = loaded.GetSession(0)->GetLines();
  ASSERT_EQ(lines->GetCount(), 3);
  // The casts rely on the lines returning in the order they were added, and yield null when a row
  // was read as another class; the assertion below then stops the test before any of them is used.
  auto* bought2 = dynamic_cast<TPurchaseDish*>(lines->GetItem(0));
  auto* rated2 = dynamic_cast<TRatedDish*>(lines->GetItem(1));
  auto* portion2 = dynamic_cast<TPortion*>(lines->GetItem(2));
  ASSERT_TRUE(bought2 && rated2 && portion2);
  EXPECT_EQ(bought2->GetQuantity().value, kUnit);
  EXPECT_EQ(bought2->PRListSum.value, 5000);
  EXPECT_EQ(bought2->GetModifiers()->GetModi(0)->PRListSum.value, 250);
  ASSERT_EQ(bought2->GetVoids()->GetCount(), 1);
  EXPECT_EQ(static_cast<TVoidItem*>(bought2->GetVoids()->GetItem(0))->Quantity.value, kUnit);
  // The dish was saved with device 5 and only TariffData was changed to 6, so a 6 here can have
  // come only from that row.
  EXPECT_EQ(rated2->DeviceID, 6);
  EXPECT_EQ(rated2->ExtNumber, "B2");
  EXPECT_EQ(rated2->SplitQnt.value, 2 * kUnit);
  EXPECT_EQ(portion2->Weight.value, 750);
}

}  // namespace dishkinds_storage_test
}  // namespace
}  // namespace qv
