/*
 * Checks how report texts turn from field names into captions, back again, and into script
 * conditions. The fixture builds a small data source, a report with one band and memo, and its own
 * reference hooks; ToInternal and ToDisplay then send a text and flags through TranslateLayoutText
 * with one of two term callbacks. Later tests move up to lists, filter scripts and the per-report
 * manager that rewrites a whole layout in place. The hooks are shared state outside the fixture,
 * so SetUp saves them and TearDown must put them back.
 */
#include "printdoc/translate/pdtranslate.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/lang/langconv.h"

namespace qv {
namespace {
namespace pdtranslate {

using namespace qv::printdoc;

// A report over "Dishes" (caption "Menu": Name with the user name "Dish
// name", Price captioned "Cost", Qnt captioned "Quantity", Dish a reference)
// and "Orders" (caption "Order list": Sum, Qnt), with a band over "Dishes".
struct TranslateFixture : ::testing::Test {
  TPDReport Report;
  TPDDataSource Source;
  // Doc, Band and Memo are each constructed with their parent, and the fixture never deletes them
  // itself.
  TPDDocument* Doc = nullptr;
  TPDBand* Band = nullptr;
  TPDMemo* Memo = nullptr;
  TPDReferenceHooks SavedHooks;
  // The PathKind hook hands out pointers into this map. Map nodes do not move, so those pointers
  // stay valid while entries are added.
  std::map<std::string, TTypeInfo> PathKinds;

  // The source takes the set through the unique_ptr; the returned pointer only lets the caller add
  // fields and records.
  static TPDDataSet* AddSet(TPDDataSource& src, const std::string& name, const std::string& caption, int rows) {
    auto ds = std::make_unique<TPDDataSet>();
    ds->SetName(name);
    ds->SetCaption(caption);
    ds->SetInternalName(name);
    TPDDataSet* added = src.AddDataSet(std::move(ds));
    (void)rows;
    return added;
  }

  void SetUp() override {
    TPDDataSet* dishes = AddSet(Source, "Dishes", "Menu", 0);
    // This field has both a caption ("Dish") and a user name ("Dish name"). The tests expect "Dish
    // name" as its display form, so the user name wins over the caption.
    dishes->FieldDefs()->Add(vtString, "Name", "Dish")->SetUserName("Dish name");
    dishes->FieldDefs()->Add(vtFrac, "Price", "Cost");
    dishes->FieldDefs()->Add(vtInteger, "Qnt", "Quantity");
    // The last argument is the collection that the field refers to; both hooks below answer for
    // number 5 only.
    dishes->FieldDefs()->Add(vtInteger, "Dish", "Dish item", 5);
    dishes->SetRawRecCount(2);
    // Column 2 is Qnt: it holds 1 and 2, and the union test reads the 2 back from row 1.
    for (int r = 0; r < 2; ++r) dishes->SetValue(r, 2, VarType::Integer(r + 1));
    dishes->Open();
    TPDDataSet* orders = AddSet(Source, "Orders", "Order list", 0);
    orders->FieldDefs()->Add(vtFrac, "Sum", "Sum");
    orders->FieldDefs()->Add(vtInteger, "Qnt", "Quantity");
    orders->SetRawRecCount(3);
    orders->Open();
    Report.SetDataSource(&Source);
    Doc = new TPDDocument(&Report);
    Band = new TPDBand(Doc);
    Band->SetHeight(3);
    Band->SetDataSetName("Dishes");
    Memo = new TPDMemo(Band);

    // Reference paths of collection 5: Name (a text), Price (a float), Sold
    // (a Boolean), Made (a date-time), Kind (an integer).
    auto kind = [&](const char* name, TTypeKind k, const char* typeName) {
      TTypeInfo& t = PathKinds[name];
      t.Kind = k;
      t.Name = typeName;
    };
    kind("Name", tkLString, "string");
    kind("Price", tkFloat, "Double");
    kind("Sold", tkEnumeration, "Boolean");
    // A date-time has the same kind as a float, so only the type name can lead to dAttrValue
    // rather than fAttrValue. The Boolean above is told from other enumerations in the same way.
    kind("Made", tkFloat, "TDateTime");
    kind("Kind", tkInteger, "Integer");
    // The new hooks start as a copy of the saved ones, so whatever is not replaced here keeps
    // working.
    SavedHooks = PDReferenceHooks();
    TPDReferenceHooks hooks = SavedHooks;
    // Accepts the five listed paths in their exact case, Ident in any case, and any path with a
    // caret.
    hooks.PathTest = [this](int32_t col, const std::string& path) {
      return col == 5 && (PathKinds.count(path) || SameText(path, "Ident") || path.find('^') != std::string::npos);
    };
    // Ident and caret paths pass PathTest but get nullptr here. The translator then has no kind to
    // go by, and the tests expect an integer call for Ident and a string call for a caret path.
    hooks.PathKind = [this](int32_t col, const std::string& path) -> const TTypeInfo* {
      auto it = PathKinds.find(path);
      return col == 5 && it != PathKinds.end() ? &it->second : nullptr;
    };
    SetPDReferenceHooks(hooks);
  }
  // The installed hooks capture this fixture; left in place, they would be called on a destroyed
  // object by a later test.
  void TearDown() override { SetPDReferenceHooks(SavedHooks); }

  // A null band is replaced by the fixture's Band, so a translation without a band has to call
  // TranslateLayoutText directly.
  std::string ToInternal(std::string_view text, uint8_t flags = 0, TPDBand* band = nullptr) {
    return TranslateLayoutText(Report, band ? band : Band, flags, &TermToInternal, text);
  }
  std::string ToDisplay(std::string_view text, uint8_t flags = 0) {
    return TranslateLayoutText(Report, Band, flags, &TermToDisplay, text);
  }
};

// Texts of a band over "Dishes" in both forms: each translates into the
// other.
TEST_F(TranslateFixture, TextsTranslateBetweenInternalAndDisplayForms) {
  // A bare term is looked up in the band's own data set, while a field of another set needs its
  // prefix: "Orders.Sum" becomes "Order list.Sum". Function names, RecCount and unknown terms stay
  // as they are, and so do separators and text around the brackets. Quotes do not stop the
  // translation here.
  struct Case {
    const char* Internal;
    const char* Display;
  } cases[] = {
      {"[Price]", "[Cost]"},
      {"[Name]", "[Dish name]"},
      {"Total: [Qnt] pcs", "Total: [Quantity] pcs"},
      {"[Orders.Sum]", "[Order list.Sum]"},
      {"[Price*Qnt]", "[Cost*Quantity]"},
      {"[Price*2]", "[Cost*2]"},
      {"[RecCount]", "[RecCount]"},
      {"[SUM(Price)]", "[SUM(Cost)]"},
      {"[COUNT(Qnt)]", "[COUNT(Quantity)]"},
      {"[SUM(Name, Price)]", "[SUM(Dish name, Cost)]"},
      {"[SUMIF(Price;Qnt>1)]", "[SUMIF(Cost;Quantity>1)]"},
      {"[Unknown] and [Now]", "[Unknown] and [Now]"},
      {"[Price] '[Qnt]'", "[Cost] '[Quantity]'"},
      {"", ""},
  };
  // Each row runs in both directions, so a text that comes back normalised, such as DESC turned
  // into desc, cannot be listed here.
  for (const Case& c : cases) {
    EXPECT_EQ(ToDisplay(c.Internal), c.Display) << c.Internal;
    EXPECT_EQ(ToInternal(c.Display), c.Internal) << c.Display;
  }
}

// Bracket mode: the script form, brackets removed outside quotes.
TEST_F(TranslateFixture, BracketModeGivesScriptForm) {
  // These rows run one way only, and both field names and captions are accepted as input. A bare
  // field gains its data set, but inside SUM it stays bare. For "[Dish.Sold]", Dish is a field of
  // Dishes that refers to collection 5, and Sold is a Boolean there, so the result is bAttrValue
  // with the full path 'Dishes.Dish.Sold'. An unknown term keeps its brackets.
  struct Case {
    const char* Text;
    const char* Script;
  } cases[] = {
      {"[Price]>10", "Dishes.Price>10"},
      {"[Cost]>10", "Dishes.Price>10"},
      {"[Orders.Sum]", "Orders.Sum"},
      {"[Order list.Quantity]", "Orders.Qnt"},
      {"[Price*Qnt]", "Dishes.Price*Dishes.Qnt"},
      {"[RecCount]", "Dishes.RecCount"},
      {"[Now]", "Now"},
      {"[SUM(Price)]", "SUM(Price)"},
      {"[Unknown] + 1", "[Unknown] + 1"},
      // A term inside quotes keeps its brackets.
      {"Text := '[Price]'", "Text := '[Price]'"},
      {"Text := \"[Cost]\"", "Text := \"[Price]\""},
      // Reference paths become typed calls by the kind of their value.
      {"[Dish.Name]", "sAttrValue('Dishes.Dish.Name')"},
      {"[Dishes.Dish.Price]", "fAttrValue('Dishes.Dish.Price')"},
      {"[Dish.Sold]", "bAttrValue('Dishes.Dish.Sold')"},
      {"[Dish.Made]", "dAttrValue('Dishes.Dish.Made')"},
      {"[Dish.Kind]", "iAttrValue('Dishes.Dish.Kind')"},
      {"[Dish.Ident]", "iAttrValue('Dishes.Dish.Ident')"},
      {"[Dish.A^B]", "sAttrValue('Dishes.Dish.A^B')"},
      // Typed calls read back as their paths first.
      {"sAttrValue('Dishes.Dish.Name') + 'x'", "sAttrValue('Dishes.Dish.Name') + 'x'"},
      {"FATTRVALUE('Dishes.Dish.Price')", "fAttrValue('Dishes.Dish.Price')"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToInternal(c.Text, tfBracket), c.Script) << c.Text;
}

// Texts in UTF-8: the terms are read in the language's character set and
// written back in UTF-8.
TEST_F(TranslateFixture, Utf8TermsConvertAroundTranslation) {
  // Puts the global charsets back when the test ends, however it ends, so the other tests keep
  // theirs.
  struct CharsetScope {
    // The old values are read when the object is constructed, so it must exist before the
    // assignments below.
    int Main = MainCharset, Alt = AltCharset;
    ~CharsetScope() {
      MainCharset = Main;
      AltCharset = Alt;
    }
  } restore;
  MainCharset = 204;  // Cyrillic
  AltCharset = 0;
  const std::string caption = "\xD0\xA6\xD0\xB5\xD0\xBD\xD0\xB0";  // "Price" in Russian, UTF-8
  // Item 1 is Price. Its caption is kept in the main charset, so the UTF-8 bytes in the text can
  // match it only after conversion.
  Source.FindDataSet("Dishes", true)->FieldDefs()->Items(1)->SetCaption(Utf8ToCharset(caption, false));
  EXPECT_EQ(ToDisplay("x [Price]", tfUtf8), "x [" + caption + "]");
  EXPECT_EQ(ToInternal("x [" + caption + "]", tfUtf8), "x [Price]");
  EXPECT_EQ(ToInternal("[" + caption + "]>1", tfUtf8 | tfBracket), "Dishes.Price>1");
}

// Call names match in any letter case and the path is taken as written: no data set called Nowhere
// has to exist. A name without a parenthesis, or with an unclosed quote, is left alone.
TEST_F(TranslateFixture, AttributeCallsReadAsBracketedPaths) {
  struct Case {
    const char* Text;
    const char* Internal;
  } cases[] = {
      {"sAttrValue('Dishes.Dish.Name')", "[Dishes.Dish.Name]"},
      {"x := iattrvalue('Dishes.Dish.Kind') + dAttrValue('Dishes.Dish.Made')",
       "x := [Dishes.Dish.Kind] + [Dishes.Dish.Made]"},
      {"bAttrValue('Nowhere.At.All')", "[Nowhere.At.All]"},
      // Not a call: the name stays.
      {"sAttrValue is a name", "sAttrValue is a name"},
      {"sAttrValue('open", "sAttrValue('open"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToInternal(c.Text), c.Internal) << c.Text;
}

TEST_F(TranslateFixture, VariablesTakeTheirSystemNames) {
  // The arguments are the user name, the system name, the type and the name used under tfAltLang.
  PDGlobalVariables().AddEx("Shift total", "ShiftTotal", vtInteger, "ShiftTotalAlt");
  PDGlobalVariables().AddEx("Table no", "TableNo", vtInteger, "");
  TPDBand* none = nullptr;
  struct Case {
    const char* Text;
    uint8_t Flags;
    bool InBand;
    const char* Result;
  } cases[] = {
      {"[Shift total]", 0, false, "[ShiftTotal]"},
      {"[Shift total]", tfAltLang, false, "[ShiftTotalAlt]"},
      {"[Table no]", tfAltLang, false, "[TableNo]"},
      {"[Shift total]", tfBracket, true, "ShiftTotal"},
      {"[Now]", 0, true, "[Now]"},
  };
  for (const Case& c : cases) {
    // Called directly because ToInternal would put Band in place of the null band.
    std::string got = TranslateLayoutText(Report, c.InBand ? Band : none, c.Flags, &TermToInternal, c.Text);
    EXPECT_EQ(got, c.Result) << c.Text;
  }
}

TEST_F(TranslateFixture, ListsAndArithmeticTranslateItemByItem) {
  // Items are split at semicolons and translated one by one. The sort direction is not part of the
  // name: it is kept and written in lower case.
  EXPECT_EQ(TranslateList(Report, Band, "Price DESC;Quantity;Orders.Sum", &TermToInternal), "Price desc;Qnt;Orders.Sum");
  EXPECT_EQ(TranslateList(Report, Band, "Price desc;Qnt", &TermToDisplay), "Cost desc;Quantity");
  EXPECT_EQ(TranslateList(Report, Band, "", &TermToDisplay), "");
  // Without flags this lone bare term comes back unchanged, whereas TranslateList gives "Cost" for
  // it.
  EXPECT_EQ(TranslateTerms(Report, "Price", Band, 0, &TermToDisplay), "Price");
  // Spaces around the operators are dropped, and the point in 2.5 is not read as a data set
  // prefix.
  EXPECT_EQ(TranslateTerms(Report, "Orders.Sum - Price / 2.5", Band, tfBracket, &TermToInternal),
            "Orders.Sum-Dishes.Price/2.5");
}

TEST_F(TranslateFixture, FilterScriptsAssignTheirConditions) {
  // Conditions are split at semicolons, translated in bracket form, put in parentheses and joined
  // with "and". Text outside the brackets keeps its spacing, as in "Dishes.Price >= 1". A lone
  // separator holds no condition, so the filter is True.
  struct Case {
    const char* Filter;
    const char* Script;
  } cases[] = {
      {"[Price]>10;[Qnt]<5", "begin\r\n  Filter := (Dishes.Price>10) and (Dishes.Qnt<5);\r\nend"},
      {"[Cost] >= 1", "begin\r\n  Filter := (Dishes.Price >= 1);\r\nend"},
      {"", ""},
      {";", "begin\r\n  Filter := True;\r\nend"},
      // A body of its own keeps its statements apart.
      {"begin x := [Qnt]; Filter := x > 1; end;",
       "begin x := Dishes.Qnt;\r\nFilter := x > 1;\r\nend\r\n"},
  };
  // The memo stands in a band over Dishes, which is where the bare fields get their prefix.
  for (const Case& c : cases) EXPECT_EQ(BuildFilterScript(*Memo, c.Filter), c.Script) << c.Filter;
}

TEST_F(TranslateFixture, ManagerTranslatesWithItsFlagsAndLeavesWithItsReport) {
  // There is one manager per report: the second request, made without flags, must return this same
  // object.
  TPDTranslateManagerPtr m = GetTranslateManager(Report, tfAltLang);
  EXPECT_EQ(GetTranslateManager(Report).Get(), m.Get());
  EXPECT_EQ(m->GetReport(), &Report);
  EXPECT_EQ(m->TranslateToDisplay(Band, "[Price]"), "[Cost]");
  EXPECT_EQ(m->TranslateToInternal(Band, "[Cost]"), "[Price]");
  EXPECT_EQ(m->TranslateToInternalBracketed(Band, "[Cost]"), "Dishes.Price");

  // The manager of Report is already counted, so the other report must add exactly one.
  const int before = TranslateManagerCount();
  // Declared outside the block so that this reference outlives the report it was made for.
  TPDTranslateManagerPtr kept;
  {
    TPDReport other;
    kept = GetTranslateManager(other);
    EXPECT_NE(kept.Get(), m.Get());
    EXPECT_EQ(TranslateManagerCount(), before + 1);
  }
  // The report is gone: so is its registry entry, and what is still held
  // serves nothing.
  EXPECT_EQ(TranslateManagerCount(), before);
  EXPECT_EQ(kept->GetReport(), nullptr);
  // With its report gone, the manager returns the text untouched, and the layout call below must
  // simply do nothing.
  EXPECT_EQ(kept->TranslateToInternal(nullptr, "[Price]"), "[Price]");
  kept->TranslateLayoutToDisplay();
}

TEST_F(TranslateFixture, LayoutTranslatesToDisplayAndBack) {
  Memo->Content()->SetText("[Name]: [Price] x [Qnt]");
  // DESC becomes "desc" on the way to display and stays so on the way back, so the round trip does
  // not restore this text letter for letter.
  Band->FSortKeys = "Price DESC;Qnt";
  Band->FGroupFields = "Name";
  TPDFieldDef* calc = Band->CalcFields()->Add(vtFrac, "Total");
  calc->FExpression = "Price*Qnt";
  // A nested band over another data set: its name must be translated on its own, not taken from
  // the parent.
  auto* nested = new TPDBand(Band);
  nested->SetTop(1);
  nested->SetDataSetName("Orders");
  Report.RepParams()->Add()->FFieldName = "Price";

  TPDTranslateManagerPtr m = GetTranslateManager(Report);
  m->TranslateLayoutToDisplay();
  // Text() ends the line with CR LF, which SetText was not given.
  EXPECT_EQ(Memo->Content()->Text(), "[Dish name]: [Cost] x [Quantity]\r\n");
  EXPECT_EQ(Band->GetDataSetName(), "Menu");
  // The band now carries the caption as its name but must still resolve to the same data set,
  // which is also still found as "Dishes".
  EXPECT_EQ(Band->DataSet(), Source.FindDataSet("Dishes", true));
  EXPECT_EQ(nested->GetDataSetName(), "Order list");
  EXPECT_EQ(Band->FSortKeys, "Cost desc;Quantity");
  EXPECT_EQ(Band->FGroupFields, "Dish name");
  EXPECT_EQ(calc->FExpression, "Cost*Quantity");
  EXPECT_EQ(Report.RepParams()->Items(0)->FFieldName, "Cost");

  m->TranslateLayoutToInternal();
  EXPECT_EQ(Memo->Content()->Text(), "[Name]: [Price] x [Qnt]\r\n");
  EXPECT_EQ(Band->GetDataSetName(), "Dishes");
  EXPECT_EQ(nested->GetDataSetName(), "Orders");
  EXPECT_EQ(Band->FSortKeys, "Price desc;Qnt");
  EXPECT_EQ(Band->FGroupFields, "Name");
  EXPECT_EQ(calc->FExpression, "Price*Qnt");
  EXPECT_EQ(Report.RepParams()->Items(0)->FFieldName, "Price");
}

TEST_F(TranslateFixture, DisplayRebuildsUnionDataSetsEachTime) {
  TPDUnionItem* u = Report.UnionTables()->Add();
  u->FName = "Everything";
  u->FTable1 = "Dishes";
  u->FTable2 = "Orders";
  auto* ub = new TPDBand(Doc);
  ub->SetTop(5);
  ub->SetDataSetName("Everything");
  EXPECT_EQ(ub->DataSet(), nullptr);
  // Counted before the union is built: until the first display translation it is only a
  // definition, which is why the band has no data set yet.
  const int sets = Source.DataSetCount();

  TPDTranslateManagerPtr m = GetTranslateManager(Report);
  // The second pass must replace the union made by the first. If it added another, the count would
  // be sets + 2.
  for (int pass = 0; pass < 2; ++pass) {
    m->TranslateLayoutToDisplay();
    ASSERT_EQ(Source.DataSetCount(), sets + 1) << pass;
    TPDDataSet* all = Source.FindDataSet("Everything", true);
    EXPECT_EQ(ub->DataSet(), all) << pass;
    // Dishes' fields and records, then Orders' records with its own field.
    EXPECT_EQ(all->RawRecCount(), 5) << pass;
    // Dishes has four fields, and Orders adds only Sum because Qnt is in both: 4 + 1. The five
    // records are 2 + 3.
    EXPECT_EQ(all->FieldCount(), 5) << pass;
    EXPECT_GE(all->FieldIndexByName("Sum"), 0);
    EXPECT_EQ(ValueToInt64(all->GetValue(1, all->FieldIndexByName("Qnt"))), 2);
  }

  u->FTable2 = "Missing";
  try {
    // The old union is dropped although the rebuild fails, so the checks after the catch find
    // neither the set nor a band pointing to it.
    m->TranslateLayoutToDisplay();
    FAIL() << "a missing table must be refused";
  } catch (const EPDDataError& e) {
    EXPECT_STREQ(e.what(), "Unknown dataset \"Missing\"");
  }
  // The earlier union is gone, and no band holds it.
  EXPECT_EQ(Source.FindDataSet("Everything", false), nullptr);
  EXPECT_EQ(ub->DataSet(), nullptr);
}

}  // namespace pdtranslate
}  // namespace
}  // namespace qv
