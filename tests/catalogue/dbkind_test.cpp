// The engine of each reference-database kind.
#include "catalogue/dbkind.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CatalogueDatabaseKinds, EveryKindHasItsEngineAndAnyOtherIsRefused) {
  EXPECT_NE(DatabaseKindClass("SQLiteCMN"), nullptr);
  EXPECT_NE(DatabaseKindClass("sqliteynx"), DatabaseKindClass("SQLiteCMN"));
  // Two kind names can share one engine, so the returned class does not tell which kind was asked
  // for.
  EXPECT_EQ(DatabaseKindClass("ABSviaSQL"), DatabaseKindClass("absviaudb"));
  try {
    DatabaseKindClass("Paradox");
    FAIL() << "no error";
  } catch (const EBaseKindError& e) {
    // The message ends with the rejected name as passed in, so its exact wording matters here.
    EXPECT_STREQ(e.what(), "Unknown database kind: Paradox");
  }
}

}  // namespace
}  // namespace qv
