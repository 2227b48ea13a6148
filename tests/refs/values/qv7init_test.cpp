/*
 * Checks the display names and GUIDs that InitQv7Enums registers for enumerated and set types. The
 * fixture renews the registry before each test, so none depends on what another left there. Some
 * tests walk the whole registry for structural rules, others pin single names and GUIDs or the
 * choice of language, and one compares a text dump of every registration with a stored list.
 */
#include "refs/values/qv7init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/lang/localize.h"
#include "refs/values/enumnames.h"
#include "refs/values/propconv.h"
#include "refs/values/qv7types.h"

namespace qv {
namespace {

class Qv7Enums : public ::testing::Test {
 protected:
  void SetUp() override {
    // Discards what an earlier test registered, so that InitQv7Enums fills the registry anew.
    DoneEnumValueNames();
    InitQv7Enums();
  }
};

// The result of the lookup is not examined: if it writes nothing, the caller sees an empty string.
std::string Display(const TTypeInfo* type, int64_t v) {
  std::string name;
  GetEnumValueDisplayName(type, v, name);
  return name;
}

TEST_F(Qv7Enums, EveryTypeHasOneNameAndOneDistinctGUIDPerValue) {
  const TEnumValueNames* reg = EnumValueNames();
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->Count(), 145);
  // One set for all types, so a GUID has to be unique across the whole registry and not just
  // within its own type.
  std::set<std::string> guids;
  for (int i = 0; i < reg->Count(); ++i) {
    const TEnumValueNamesItem& item = reg->At(i);
    // A set type is named by its elements, so the range of values comes from its component type.
    const TTypeInfo* t = item.TypeInfo->Kind == tkSet ? item.TypeInfo->CompType : item.TypeInfo;
    // Values count from 0, so a type whose highest value is 3 needs 4 names.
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
  // Checking by position pins the order as well as the content: two swapped GUIDs would fail here.
  EXPECT_EQ(FormatGUIDString(status->GUIDs[0]), "{85616CBD-81BE-4430-9322-3B352E5BF97A}");
  EXPECT_EQ(FormatGUIDString(status->GUIDs[3]), "{9F51EA88-B088-4539-B816-AA31A2D1AE6A}");
  const TEnumValueNamesItem* codes = EnumValueNames()->Find(TypeInfo<tUseUniqueCodes>());
  EXPECT_EQ(FormatGUIDString(codes->GUIDs[2]), "{55F5C181-54CE-4176-9FE0-2A16D196EEA4}");
  // The lookup by name ignores case and gives back the very same type record.
  EXPECT_EQ(FindEnumTypeByName("trecordstatus"), TypeInfo<TRecordStatus>());
}

TEST_F(Qv7Enums, DisplayNamesInTwoLanguages) {
  // The path does not exist, so the test rests on the entries added below.
  LocalizeInit("/nonexistent/morlex", true);
  MainDictionary()->AddTranslate("Deleted", "Deleted", true);
  AltDictionary()->AddTranslate("Deleted", "Geloescht", true);
  AltDictionary()->AddTranslate("Active", "Aktiv", true);
  std::string name;
  // The number picks the dictionary: 1 reads the alternative one, 0 the main one.
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsDeleted, 1, name);
  EXPECT_EQ(name, "Geloescht");
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsActive, 1, name);
  EXPECT_EQ(name, "Aktiv");
  GetEnumValueDisplayNameLang(TypeInfo<TRecordStatus>(), rsDeleted, 0, name);
  EXPECT_EQ(name, "Deleted");
  // Even with a translation on offer, the reserved marker must come back unchanged.
  AltDictionary()->AddTranslate("** Reserved **", "never", true);
  GetEnumValueDisplayNameLang(TypeInfo<TOperationOption>(), ooScript, 1, name);
  EXPECT_EQ(name, "** Reserved **");
  // The dictionaries are reached through global functions, so they are taken down here instead of
  // being left to later tests.
  LocalizeDone();
}

// Every registration as one line: the type's name, its value names and a
// digest (FNV-1a, 64 bits) of its GUIDs in value order; lines sorted.
std::string DumpRegistrations() {
  std::vector<std::string> lines;
  const TEnumValueNames* reg = EnumValueNames();
  for (int i = 0; i < reg->Count(); ++i) {
    const TEnumValueNamesItem& item = reg->At(i);
    std::string line = item.TypeInfo->Name + "\t";
    for (size_t v = 0; v < item.Names.size(); ++v) line += (v ? "|" : "") + item.Names[v];
    // The digest starts anew for each type and runs on through all its GUIDs, so a changed GUID or
    // a different order alters it.
    uint64_t digest = 14695981039346656037ull;
    for (const TGUID& g : item.GUIDs)
      for (char c : FormatGUIDString(g)) digest = (digest ^ uint8_t(c)) * 1099511628211ull;
    // Sixteen hexadecimal digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    lines.push_back(line + "\t" + hex);
  }
  // Sorting makes the dump independent of the order of registration.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST_F(Qv7Enums, RegistrationsMatchTheGoldenList) {
  const std::string golden = std::string(QV_SOURCE_DIR) + "/tests/refs/data/qv7enums.txt";
  // Binary mode compares line ends byte for byte; each line of the golden file, the last included,
  // must end in a single line feed.
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  const std::string actual = DumpRegistrations();
  if (actual != expected.str()) {
    const std::string out = std::string(QV_BINARY_DIR) + "/qv7enums.actual.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the failure points to it.
    std::ofstream(out, std::ios::binary) << actual;
    FAIL() << "the registrations differ from " << golden << "; they are in " << out;
  }
}

TEST_F(Qv7Enums, RegisteringTwiceIsHarmless) {
  // SetUp has already registered everything once, so this is the second pass. The expected count
  // also stands in the first test; a new type changes both.
  InitQv7Enums();
  EXPECT_EQ(EnumValueNames()->Count(), 145);
}

}  // namespace
}  // namespace qv
