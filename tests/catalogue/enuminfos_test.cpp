// Enumeration types and values and measuring units loaded from a reference
// database made from the generated script: the types' preset answers by
// their topmost type, values that are their own idents, a parameter
// exception shown by its enumeration value.
#include "catalogue/enuminfos.h"
#include "catalogue/params.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class EnumInfosTest : public CatalogueTest {
 protected:
  void Load() {
    // Types 3 (with 4 under it), 5 (with 6 under it, 6 preset) and a ring
    // 8 -> 9 -> 8; values of type 5; a parameter of enumeration "Modes".
    ExecRefs(
        "INSERT INTO ENUMSTYPESINFOS (SIFR, NAME, CODE, STATUS, PARENT, USEFRINDEX, REFBYIDENT, YNXPRESET, DBSTATUS)\n"
        "  VALUES (3, 'Fiscal', 3, 3, 0, 0, 0, 0, 0), (4, 'Fiscal sub', 4, 3, 3, 0, 0, 0, 0),\n"
        "  (5, 'Modes', 5, 3, 0, 0, 1, 0, 0), (6, 'Sub modes', 6, 3, 5, 0, 0, 2, 0),\n"
        "  (7, 'Plain sub', 7, 3, 5, 0, 0, 0, 0), (8, 'Ring A', 8, 3, 9, 0, 0, 0, 0), (9, 'Ring B', 9, 3, 8, 0, 0, 0, 0);\n"
        "INSERT INTO ENUMSTYPESDATAS (SIFR, NAME, CODE, STATUS, PARENT, ENUMVALUE, DBSTATUS) VALUES\n"
        "  (11, 'Fast', 11, 3, 5, '11', 0), (12, 'Slow', 12, 3, 5, 'x', 0);\n"
        "INSERT INTO MEASURINGUNITS (SIFR, NAME, CODE, STATUS, UNITSHORTNAME, FISCALINDEX, DBSTATUS) VALUES\n"
        "  (1, 'Kilogram', 1, 3, 'kg', 2, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARAMETER, PARTYPE, EXCEPTIONALLOWED, ENUMTYPE, DBSTATUS) VALUES\n"
        "  (30, 'Mode', 'MODE', 6, 1, 'Modes', 0);\n"
        "INSERT INTO PARAMETEREXCEPTIONS (SIFR, CODE, STATUS, PARAMETER, SHORTVALUE, DBSTATUS) VALUES\n"
        "  (1, 1, 3, 30, 11, 0), (2, 2, 3, 30, 99, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TEnumTypeInfo* Type(int32_t ident) {
    return dynamic_cast<TEnumTypeInfo*>(FindReferenceByNumber(40)->FindItem(ident));
  }
};

TEST_F(EnumInfosTest, PresetAnswersValuesAndUnits) {
  Load();
  struct TCase {
    int32_t type;
    int32_t topmost;
    uint8_t preset;
  } cases[] = {{3, 3, 0x79}, {4, 3, 0x60}, {5, 5, 0x7D}, {6, 5, 0x75}, {7, 5, 0x64}, {8, -1, 0x64}};
  for (const TCase& c : cases) {
    ASSERT_NE(Type(c.type), nullptr) << c.type;
    EXPECT_EQ(Type(c.type)->TopmostType(), c.topmost) << c.type;
    EXPECT_EQ(Type(c.type)->GetPresetRestrictions(pmNone), c.preset) << c.type;
  }
  // A value of a type whose values are their idents takes its ident.
  auto* slow = dynamic_cast<TEnumDataInfo*>(FindReferenceByNumber(41)->FindItem(12));
  ASSERT_NE(slow, nullptr);
  slow->Validate();
  EXPECT_EQ(slow->GetEnumValue(), "12");
  // An exception shows its enumeration value's name; an unknown value its number.
  auto name = [](int32_t ident) {
    std::string n;
    FindReferenceByNumber(89)->FindItem(ident)->GetName(n);
    return n;
  };
  EXPECT_EQ(name(1), "Fast");
  EXPECT_EQ(name(2), "99");
  auto* kg = dynamic_cast<TMeasuringUnit*>(FindReferenceByNumber(212)->FindItem(1));
  ASSERT_NE(kg, nullptr);
  EXPECT_EQ(kg->GetUnitShortName(), "kg");
  kg->SetUnitShortName("kilograms!!");
  EXPECT_EQ(kg->GetUnitShortName(), "kilograms!");
}

}  // namespace
}  // namespace qv::cattest
