#include "refs/values/qv7init.h"

#include <gtest/gtest.h>

#include <set>

#include "base/lang/localize.h"
#include "refs/values/enumnames.h"
#include "refs/values/propconv.h"
#include "refs/values/qv7types.h"

namespace qv {
namespace {

class Qv7Enums : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneEnumValueNames();
    InitQv7Enums();
  }
};

std::string Display(const TTypeInfo* type, int64_t v) {
  std::string name;
  GetEnumValueDisplayName(type, v, name);
  return name;
}

TEST_F(Qv7Enums, EveryTypeHasOneNameAndOneDistinctGUIDPerValue) {
  const TEnumValueNames* reg = EnumValueNames();
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->Count(), 145);
  std::set<std::string> guids;
  for (int i = 0; i < reg->Count(); ++i) {
    const TEnumValueNamesItem& item = reg->At(i);
    const TTypeInfo* t = item.TypeInfo->Kind == tkSet ? item.TypeInfo->CompType : item.TypeInfo;
    EXPECT_EQ(int64_t(item.Names.size()), t->MaxValue + 1) << item.TypeInfo->Name;
    EXPECT_EQ(item.GUIDs.size(), item.Names.size()) << item.TypeInfo->Name;
    for (const TGUID& g : item.GUIDs) EXPECT_TRUE(guids.insert(FormatGUIDString(g)).second) << item.TypeInfo->Name;
  }
}

TEST_F(Qv7Enums, TheSuitesOwnNamesAndGUIDsStandAsGiven) {
  EXPECT_EQ(Display(TypeInfo<TRecordStatus>(), rsDeleted), "Deleted");
  EXPECT_EQ(Display(TypeInfo<TRecordStatus>(), rsDraft), "First Draft");
  EXPECT_EQ(Display(TypeInfo<TOperationOption>(), ooScript), "** Reserved **");
  EXPECT_EQ(Display(TypeInfo<bool>(), 0), "No");
  EXPECT_EQ(Display(TypeInfo<bool>(), 1), "Yes");
  EXPECT_EQ(Display(TypeInfo<TQV7DaysOfWeek>(), 0), "Sunday");
  EXPECT_EQ(Display(TypeInfo<TKDSDishState>(), 0), "?");
  std::string name;
  EXPECT_TRUE(GetEnumValueNameReg(TypeInfo<TGraphicParameters>(), 2, name));
  EXPECT_EQ(name, "Fast Graph");
  EXPECT_EQ(EnumValueNames()->Find(TypeInfo<TGraphicParameters>())->Names.size(), 3u);
  EXPECT_TRUE(GetEnumValueNameReg(TypeInfo<TqvPresetMode>(), pmYNX, name));
  EXPECT_EQ(name, "####System preset");
  const TEnumValueNamesItem* status = EnumValueNames()->Find(TypeInfo<TRecordStatus>());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(FormatGUIDString(status->GUIDs[0]), "{85616CBD-81BE-4430-9322-3B352E5BF97A}");
  EXPECT_EQ(FormatGUIDString(status->GUIDs[3]), "{9F51EA88-B088-4539-B816-AA31A2D1AE6A}");
  const TEnumValueNamesItem* codes = EnumValueNames()->Find(TypeInfo<tUseUniqueCodes>());
  EXPECT_EQ(FormatGUIDString(codes->GUIDs[2]), "{55F5C181-54CE-4176-9FE0-2A16D196EEA4}");
  EXPECT_EQ(FindEnumTypeByName("trecordstatus"), TypeInfo<TRecordStatus>());
}

TEST_F(Qv7Enums, DisplayNamesInTwoLanguages) {
  LocalizeInit("/nonexistent/morlex", true);
  MainDictionary()->AddTranslate("Deleted", "Deleted", true);
  AltDictionary()->AddTranslate("Deleted", "Geloescht", true);
  AltDictionary()->AddTranslate("Active", "Aktiv", true);
  std::string name;
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsDeleted, 1, name);
  EXPECT_EQ(name, "Geloescht");
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsActive, 1, name);
  EXPECT_EQ(name, "Aktiv");
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsDeleted, 0, name);
  EXPECT_EQ(name, "Deleted");
  AltDictionary()->AddTranslate("** Reserved **", "never", true);
  GetEnumValueDisplayNameLang(TypeInfo<TOperationOption>(), ooScript, 1, name);
  EXPECT_EQ(name, "** Reserved **");
  LocalizeDone();
}

TEST_F(Qv7Enums, RegisteringTwiceIsHarmless) {
  InitQv7Enums();
  EXPECT_EQ(EnumValueNames()->Count(), 145);
}

}  // namespace
}  // namespace qv
