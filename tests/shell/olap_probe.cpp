// OLAP cubes and their build statuses on the catalogue as the program
// loaded it.
#include "olap_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/olap.h"
#include "catalogue/qv7load.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv::probe {

void CheckCubesAndStatusesOnTheLoadedCatalogue(const void* localDb) {
  // The start of the report schedule made the scheduled reports and their
  // statuses.
  EXPECT_NE(FindReferenceByNumber(175), nullptr);
  EXPECT_NE(FindReferenceByNumber(153), nullptr);
  auto* cube = dynamic_cast<Tqv7OlapCube*>(FindReferenceByNumber(124)->FindItem(1));
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetFields()->FieldById(1)->GetFieldName(), "NAME");

  Tqv7OLAPCubeStatuses* statuses = OLAPCubeStatuses();
  ASSERT_NE(statuses, nullptr);
  EXPECT_EQ(FindReferenceByNumber(153), statuses);
  EXPECT_EQ(static_cast<const void*>(statuses->ItemSaveLoad()), localDb);
  TReferentItem* status = statuses->FindStatus4ServAndObject(1, 124, 1, true);
  statuses->MarkProcessing(status);
  EXPECT_EQ(GetStrProp(status, GetPropInfo(status, "LastError")), "Processing...");
  statuses->StoreResult(status);
  EXPECT_EQ(GetStrProp(status, GetPropInfo(status, "LastError")), "");
  EXPECT_NE(GetOrdProp(status, GetPropInfo(status, "DataVer")), 0);
  // Read back from the local database.
  status->Reread(true);
  // A build of no work takes well under a minute: "hh:nn:ss:zzz".
  const std::string took = GetStrProp(status, GetPropInfo(status, "RecalcTime"));
  EXPECT_EQ(took.size(), 12u) << took;
  EXPECT_EQ(took.rfind("00:00:", 0), 0u) << took;
}

}  // namespace qv::probe
