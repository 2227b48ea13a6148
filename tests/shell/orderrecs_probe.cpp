// The order database's records and task setters on the demo catalogue as
// the program loaded it.
#include "orderrecs_probe.h"

#include <gtest/gtest.h>

#include "base/netstream/comprw.h"
#include "base/object/classes.h"
#include "orders/batchrests.h"
#include "orders/orderrecs.h"
#include "orders/tasksetters.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv::probe {

void CheckOrderRecordsOnTheDemoCatalogue() {
  // The loader made the cash server's task setters with the order model's class.
  TReferentCollection* setters = FindReferenceByNumber(kRefTaskSetters);
  ASSERT_NE(setters, nullptr);
  std::unique_ptr<TObject> made(setters->ItemClass()->Create(10));
  auto* tariff = dynamic_cast<TTaskSetterItem*>(made.get());
  ASSERT_NE(tariff, nullptr);
  ASSERT_NE(tariff->GetTable(), nullptr);
  EXPECT_EQ(tariff->GetTariffMenuItem(), 8);
  EXPECT_EQ(tariff->Name(), "10");
  tariff->Sum = TMoney(4550);
  EXPECT_EQ(tariff->PostLogLine(), "TTaskSetterItem.InternalPost(Ribeye steak - 45.50)");
  // Table 9 has no tariff; a reserved item shows no name.
  TTaskSetterItem plain(9);
  EXPECT_EQ(plain.GetTariffMenuItem(), 0);
  tariff->ItemType = tsiReserved2;
  EXPECT_EQ(tariff->Name(), "");
  EXPECT_EQ(tariff->GetTariffMenuItem(), 0);

  // Records read the loaded employees, tables and menu items.
  TClockRec clock;
  clock.EmpID = 2;
  EXPECT_EQ(clock.Name(), "Walter");
  TBookItem book;
  book.Tables = {10, 2};
  EXPECT_EQ(book.GetTablesText(), "10, 2");
  TDishRest rest(8);
  rest.SetAuthor(1);
  EXPECT_EQ(rest.GetAuthorName(), "Maria");
  EXPECT_EQ(rest.GetQntFormat(), 1);
  TBatchAccountingRest keg;
  keg.SetAuthor(2);
  EXPECT_EQ(keg.GetAuthorName(), "Walter");

  // The program's start registered every record class for streams by name.
  for (const char* name : {"TInvoice", "TDishRest", "TWaiterMessage", "TWaiterMessageButton", "TMenuGroupLine",
                           "TBookItem", "TCashInOutItem", "TCashInOutDetail", "TClockRec", "TCheckListData",
                           "TCheckListDataDetail", "TCardInfoObj", "TModifierStopListItem", "TBatchAccountingRest",
                           "TTaskSetterItem"})
    EXPECT_NE(FindClass(name), nullptr) << name;
  TCheckItemList list;
  auto* message = static_cast<TWaiterMessage*>(list.Add(new TWaiterMessage(5)));
  message->GetButtons()->Add(new TWaiterMessageButton);
  list.Add(new TBatchAccountingRest);
  TCheckItemList back;
  back.LoadFromText(ObjectToNetString(&list));
  ASSERT_EQ(back.GetCount(), 2);
  auto* read = dynamic_cast<TWaiterMessage*>(back.GetItem(0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetIdent(), 5);
  EXPECT_EQ(read->GetButtons()->GetCount(), 1);
  EXPECT_NE(dynamic_cast<TBatchAccountingRest*>(back.GetItem(1)), nullptr);
}

}  // namespace qv::probe
