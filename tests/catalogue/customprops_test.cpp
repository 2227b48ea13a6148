// Custom property lists over loaded generated property types, their text
// form, and the property enumerators of generated values and schedules.
#include <algorithm>

#include "base/object/typinfo.h"
#include "catalogue/catclasses.h"
#include "catalogue/customprops.h"
#include "catalogue/schedules.h"
#include "catalogue_fixture.h"
#include "refs/model/refprops.h"

namespace qv::cattest {
namespace {

constexpr const char* kTipGUID = "{0A0A0A0A-0000-0000-0000-00000000000A}";
constexpr const char* kColourGUID = "{0B0B0B0B-0000-0000-0000-00000000000B}";

class CustomPropsTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Group 1 holds reference properties, group 2 order properties. "Tip"
    // (UTF-8) is an order property, "Colour" a reference one, "Secret" a
    // password of menu items.
    ExecRefs(
        "INSERT INTO GENERATEDPROPGROUPS (SIFR, NAME, CODE, STATUS, GROUPKIND, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'Refs', 1, 3, 0, 0, 0), (2, 'Orders', 2, 3, 1, 0, 0);\n"
        "INSERT INTO GENERATEDPROPTYPES (SIFR, GUIDSTRING, NAME, CODE, STATUS, PARENT, QVPROPKIND, QVTYPENAME,\n"
        "  DBSTATUS) VALUES (1, '" + std::string(kTipGUID) + "', 'Tip', 1, 3, 2, 2, 'Tip', 0),\n"
        "  (2, '" + std::string(kColourGUID) + "', 'Colour', 2, 3, 1, 0, 'Colour', 0),\n"
        "  (3, '{0C0C0C0C-0000-0000-0000-00000000000C}', 'Secret', 3, 3, 1, 10, 'Secret', 0);\n"
        "INSERT INTO CLASSINFOS (REFNO, NUM, CINAMEOFCLASS, DBSTATUS) VALUES (10, 1, 'TQV7MenuItem', 0);\n"
        "INSERT INTO GENERATEDPROPINFOS (QVPROPTYPE, CLASSINFOS, DBSTATUS) VALUES (3, 2561, 0);\n"
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0), (2, 'R2', 2, 3, 0);\n"
        "INSERT INTO PERIODGROUPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Parts', 1, 3, 0, 0);\n"
        "INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Lunch', 1, 3, 1, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Soup', 5, 3, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
};

TEST_F(CustomPropsTest, NamesFindTypesAndOrderPropertiesMatchByTypeName) {
  TCustomProps props;
  props.SetValue("0", "x");
  props.SetValue("", "x");
  EXPECT_EQ(props.Count(), 0);

  // By type name: typed, named by the type's GUID text.
  props.SetValue("tip", "5");
  ASSERT_EQ(props.Count(), 1);
  TCustomProp* tip = props.GetProp(0);
  EXPECT_EQ(tip->Sifr, 1);
  EXPECT_EQ(tip->PropName(), kTipGUID);
  EXPECT_EQ(tip->QVPropKind, GEN_PROP_KIND_UTF8STRING);
  EXPECT_EQ(tip->GetUNI(), 1);
  // By GUID text: a reference property answers to its GUID text only.
  props.SetValue(kColourGUID, "red");
  props.SetValue("note", "plain");
  struct TCase {
    std::string name, value;
  } cases[] = {
      {"TIP", "5"}, {kTipGUID, "5"}, {"Colour", ""}, {"{0b0b0b0b-0000-0000-0000-00000000000b}", "red"},
      {"NOTE", "plain"}, {"missing", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(props.GetValue(c.name), c.value) << c.name;
  EXPECT_EQ(props.Count(), 3);
  props.SetValue("Tip", "6");  // found again, not added
  EXPECT_EQ(props.Count(), 3);
  EXPECT_EQ(props.GetValue("tip"), "6");

  // UTF-8 values: an untyped entry becomes a UTF-8 one.
  props.SetValue("name", "caf\xC3\xA9", true);
  TCustomProp* name = props.GetProp(props.IndexOf("name"));
  EXPECT_EQ(name->Value_UTF8, "caf\xC3\xA9");
  EXPECT_EQ(name->QVPropKind, GEN_PROP_KIND_UTF8STRING);
  EXPECT_EQ(props.GetProp(props.IndexOf("note"))->QVPropKind, GEN_PROP_KIND_ANSISTRING);
  EXPECT_EQ(props.GetProp(props.IndexOf("note"))->Value_UTF8, "plain");

  // The text form carries every entry.
  TCustomProps copy(props.GetText());
  ASSERT_EQ(copy.Count(), 4);
  for (const char* n : {"tip", kColourGUID, "note", "name"}) EXPECT_EQ(copy.GetValue(n), props.GetValue(n)) << n;
  EXPECT_EQ(copy.GetProp(3)->GetUNI(), 4);
  EXPECT_EQ(copy.GetProp(copy.IndexOf("name"))->Value_UTF8, "caf\xC3\xA9");
  copy.SetText("");
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_ANY_THROW(copy.SetText("not a net stream"));

  // Removing by name.
  props.Remove("NOTE");
  EXPECT_EQ(props.IndexOf("note"), -1);
  EXPECT_EQ(props.Count(), 3);
}

TEST_F(CustomPropsTest, IntersectsByNameAndOptionallyValue) {
  TCustomProps a, b, c;
  a.SetValue("Tip", "5");
  a.SetValue("note", "x");
  b.SetValue(kTipGUID, "5");
  c.SetValue("NOTE", "X");
  EXPECT_TRUE(a.Intersects(&b, true));
  EXPECT_TRUE(a.Intersects(&c, false));
  EXPECT_FALSE(a.Intersects(&c, true));  // values compare with case
  TCustomProps empty;
  EXPECT_FALSE(a.Intersects(&empty, false));
  EXPECT_FALSE(a.Intersects(nullptr, false));
}

TEST_F(CustomPropsTest, EnumeratorsShowGeneratedValuesAndSchedules) {
  TPropList list;
  GetCustPropInfos(TQV7MenuItem::ClassInfo(), list, false, 0);
  std::vector<std::string> names;
  for (const TPropInfo* p : list) names.push_back(p->Name);
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("genSecret"));
  EXPECT_TRUE(has("genSecretDecrypted"));
  EXPECT_FALSE(has("genTip"));  // no class of its own
  // Without a current cash group only restaurant 2 is offered.
  EXPECT_TRUE(has("RESTAURANTS^2"));
  EXPECT_FALSE(has("RESTAURANTS^1"));

  // The schedule property reads and writes the item's period there.
  TReferentItem* soup = FindReferenceByNumber(10)->FindItem(5);
  ASSERT_NE(soup, nullptr);
  const TPropInfo* schedule = GetRefPropInfo(soup, "RESTAURANTS^2");
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(GetOrdProp(soup, schedule), 0);
  auto* schedules = dynamic_cast<TAvailabilityScheduleCollCommon*>(FindReferenceByNumber(198));
  schedules->SetRemoteSource(false);  // writable, as the server holds it
  schedules->SetMaxIdent(1000);
  SetOrdProp(soup, schedule, 1);
  EXPECT_EQ(schedules->AvailPeriodOf(137, 2, 10, 5), 1);
  EXPECT_EQ(GetOrdProp(soup, schedule), 1);
  // The hidden companion of a password reads empty.
  const TPropInfo* decrypted = GetRefPropInfo(soup, "genSecretDecrypted");
  ASSERT_NE(decrypted, nullptr);
  TPropValue v;
  decrypted->GetProc(*decrypted, soup, v);
  EXPECT_EQ(std::get<std::string>(v), "");
}

}  // namespace
}  // namespace qv::cattest
