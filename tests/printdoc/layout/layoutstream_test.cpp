/*
 * Checks that a report layout survives being saved and loaded in both its binary and its text
 * form, and that malformed input is either skipped or refused with a known error. Build fills a
 * report in memory, and Dump flattens a report to text so that two of them can be compared as
 * strings. The round trip test compares the saved bytes as well as the dumps. The other tests load
 * an example file or short hand-written layouts and look at single values, error texts and the
 * component count left after a failure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/netstream/compstream.h"
#include "base/object/variants.h"
#include "printdoc/layout/pdlayout.h"

namespace qv::printdoc {
namespace {

// Binary mode keeps the bytes as stored, with no line end conversion. A file that cannot be opened
// gives an empty string here, not an error.
std::string ReadExample(const std::string& name) {
  std::ifstream in(std::string(qv_source_dir) + "/examples/layouts/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every published property of an object, its sub-objects, collections and
// children, one line each: two layouts are equal when their dumps are.
void Dump(TPersistent* obj, const std::string& path, std::string& out) {
  for (const TPropInfo* p : obj->ClassType()->Props()) {
    std::string name = path + p->Name;
    if (p->Kind() == tkClass) {
      TObject* sub = GetObjectProp(obj, p);
      // The specific kinds are tried before the general TPersistent, so a string list gives its
      // text and a collection its items. A null or any other object matches no cast and adds no
      // line.
      if (auto* s = dynamic_cast<TStrings*>(sub)) {
        out += name + "=" + s->Text() + "\n";
      } else if (auto* c = dynamic_cast<TCollection*>(sub)) {
        for (int i = 0; i < c->Count(); ++i) Dump(c->Items(i), name + "[" + std::to_string(i) + "].", out);
      } else if (auto* sp = dynamic_cast<TPersistent*>(sub)) {
        Dump(sp, name + ".", out);
      }
      continue;
    }
    out += name + "=" + GetPropValue(obj, p->Name).AsString() + "\n";
  }
  // Children are walked apart from the properties. The line with the class name makes their order
  // and type part of the comparison, and the names build up the path, as in "Sheet1.Band1.Top=".
  if (auto* c = dynamic_cast<TPDContainer*>(obj)) {
    for (TPDObject* child : c->Children()) {
      out += path + "child " + child->ClassName() + "\n";
      Dump(child, path + child->GetName() + ".", out);
    }
  }
}

std::string Dump(TPDReport& r) {
  std::string out;
  Dump(&r, "", out);
  return out;
}

// A layout with something of every kind.
void Build(TPDReport& r) {
  r.SetWidth(42);
  r.SetFixedHeight(7);
  r.SetXMLEncoding("windows-1251");
  // The user name is not stored: Name sets both names on reading.
  r.IVars()->AddEx("Order.Total", "Order.Total", vtFrac, "Sum");
  TPDReportParam* p = r.RepParams()->Add();
  p->FFieldName = "Restaurant";
  p->FRefID = 12;
  p->FValue = 70000;
  TPDUnionItem* u = r.UnionTables()->Add();
  u->FName = "All";
  u->FTable1 = "Dishes";
  u->FTable2 = "Modifiers";
  // Each object made with new joins the parent passed to its constructor, so nothing here deletes
  // it.
  auto* doc = new TPDDocument(&r);
  doc->SetNewPage(true);
  doc->Script()->Add("begin end.");
  auto* header = new TPDBand(doc);
  header->SetTop(1);
  // Setting this type also makes the band add its page number memo, so the layout holds a memo
  // that is not created here.
  header->SetBandType(btPageHeader);
  auto* data = new TPDBand(doc);
  // A new band is 3 rows high: the header at 1 reaches row 3, and a top of 5 keeps clear of it.
  data->SetTop(5);
  data->SetBandType(btMasterData);
  data->SetDataSetName("Dishes");
  data->FFilter = "Sum>0";
  data->FShowEmpty = true;
  data->Header()->FColored = true;
  data->BeforeStart()->Add("Ret := 1;");
  data->CalcFields()->Add(vtFrac, "Half");
  auto* memo = new TPDMemo(data);
  memo->SetTop(1);
  memo->SetWidth(20);
  // A quote, a control character and a high byte test the escaping of the text form. The literal
  // is split because E is a hex digit and would otherwise be read as part of \x1b.
  memo->Content()->Add("It's [Dishes.Name] \x1b" "E\xC0");
  // 300 characters are more than a one-byte length can count, so a short string cannot hold this
  // line.
  memo->Content()->Add(std::string(300, 'x'));
  memo->FAlignment = taCenter;
  memo->FFormat = "0.00";
  memo->FWordWrap = true;
  memo->SetVisible(false);
  auto* nested = new TPDBand(data);
  nested->SetCategory("Group");
  (void)nested;
}

TEST(LayoutStorage, BothFormsReadBackEqualPropertyByProperty) {
  TPDReport original;
  Build(original);
  const std::string dump = Dump(original);

  std::string binary = SaveLayout(original);
  ASSERT_EQ(binary.substr(0, 4), "TPF0");
  TPDReport fromBinary;
  LoadLayout(fromBinary, binary);
  EXPECT_EQ(Dump(fromBinary), dump);
  // Saving again must give the same bytes, which also catches differences in what is stored that a
  // dump of values would not show.
  EXPECT_EQ(SaveLayout(fromBinary), binary);

  // Behind a resource header, as a blob may hold it.
  TMemoryStream withHeader;
  WriteResourceHeader(withHeader, "TPDREPORT", uint32_t(binary.size()));
  withHeader.WriteBuffer(binary.data(), int32_t(binary.size()));
  TPDReport fromResource;
  LoadLayout(fromResource, std::string(static_cast<const char*>(withHeader.Memory()), size_t(withHeader.Size())));
  EXPECT_EQ(Dump(fromResource), dump);

  std::string text = SaveLayoutText(original);
  EXPECT_EQ(text.rfind("object Report: TPDReport\n", 0), 0u) << text;
  TPDReport fromText;
  LoadLayout(fromText, text);
  EXPECT_EQ(Dump(fromText), dump);
  EXPECT_EQ(SaveLayout(fromText), binary);

  // Loading set the values as stored: the memo in row 1 kept it, the
  // nested band's category memo came from the stream, not from the setter.
  auto* data = static_cast<TPDBand*>(static_cast<TPDContainer*>(fromText.Child(0))->Child(1));
  EXPECT_EQ(data->GetDataSetName(), "Dishes");
  auto* nested = static_cast<TPDBand*>(data->Child(1));
  // One memo is right: a second would mean that loading the category had run the setter's memo
  // creation on top of the stored one.
  EXPECT_EQ(nested->ChildCount(), 1);
  EXPECT_EQ(fromText.ComponentCount(), original.ComponentCount());
}

TEST(LayoutStorage, TheExampleLayoutReadsAndKeepsItsValues) {
  TPDReport r;
  LoadLayout(r, ReadExample("receipt.txt"));
  ASSERT_EQ(r.ChildCount(), 1);
  auto* doc = static_cast<TPDDocument*>(r.Child(0));
  ASSERT_EQ(doc->ChildCount(), 2);
  auto* header = static_cast<TPDBand*>(doc->Child(0));
  EXPECT_EQ(header->GetBandType(), btPageHeader);
  EXPECT_EQ(header->GetHeight(), 2);
  auto* band = static_cast<TPDBand*>(doc->Child(1));
  EXPECT_EQ(band->GetHeight(), 4);
  EXPECT_TRUE(band->Header()->FDoubleHeight);
  EXPECT_EQ(band->BeforeStart()->Count(), 3);
  auto* memo = static_cast<TPDMemo*>(band->Child(1));
  EXPECT_EQ(memo->GetLeft(), 30);
  EXPECT_EQ(memo->FAlignment, taRightJustify);
  EXPECT_EQ(r.IVars()->Items(0)->FKind, vtFloat);
  EXPECT_EQ(r.IVars()->IndexOf("OrderTotal"), 0);
  EXPECT_TRUE(r.GetTwoPasses());
  auto* page = static_cast<TPDMemo*>(header->Child(0));
  EXPECT_EQ(page->Content()->Get(0), "<*>\xD1\xF2\xF0\xE0\xED\xE8\xF6\xE0 [PageNo]<*>");
}

TEST(LayoutStorage, UnknownPropertiesAndBadValuesAreSkipped) {
  TPDReport r;
  // Width and BandType get values they cannot take, while Colour, Paper and Header.Shade are not
  // known. The valid Top comes last in the band to show that reading goes on after the skipped
  // lines.
  LoadLayout(r,
             "object Report: TPDReport\n"
             "  Width = 'wide'\n"
             "  Colour = 5\n"
             "  object Sheet1: TPDDocument\n"
             "    Paper = 'A4'\n"
             "    object Band1: TPDBand\n"
             "      BandType = btSideways\n"
             "      Header.Shade = True\n"
             "      Top = 2\n"
             "    end\n"
             "  end\n"
             "end\n");
  ASSERT_EQ(r.ChildCount(), 1);
  auto* band = static_cast<TPDBand*>(static_cast<TPDContainer*>(r.Child(0))->Child(0));
  EXPECT_EQ(band->GetBandType(), btNone);
  EXPECT_EQ(band->GetTop(), 2);
  // 40 is the width a new report starts with, so the bad value left it untouched.
  EXPECT_EQ(r.GetWidth(), 40);
}

TEST(LayoutStorage, BrokenLayoutsFailCleanlyAndLeaveTheReportEmpty) {
  TPDReport original;
  Build(original);
  const std::string binary = SaveLayout(original);
  // The cuts fall one byte after the four-byte signature, a little further in, halfway, and just
  // before the last byte.
  for (size_t n : {size_t(5), size_t(20), binary.size() / 2, binary.size() - 1}) {
    TPDReport r;
    try {
      LoadLayout(r, binary.substr(0, n));
      ADD_FAILURE() << "read a stream cut at " << n;
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.Message().c_str(), "Stream read error") << n;
    }
    EXPECT_EQ(r.ComponentCount(), 0);
  }
  // An unknown value tag is the reading error too.
  std::string bad = binary;
  size_t at = bad.find("EngineVer");
  ASSERT_NE(at, std::string::npos);
  // "EngineVer" has 9 characters, so this is the byte right after the name, where the tag of its
  // value stands.
  bad[at + 9] = char(0x55);
  TPDReport r;
  EXPECT_THROW(LoadLayout(r, bad), EReadError);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"object Report: TPDReport\n  object M: TPDMemo\n  end\nend\n", "A memo belongs to a band: "},
      {"object Report: TPDReport\n  object S: TPDDocument\n    object M: TPDMemo\n    end\n  end\nend\n",
       "A memo belongs to a band: "},
      {"object Report: TPDReport\n  object X: TNoSuchThing\n  end\nend\n", "Class TNoSuchThing not found"},
      {"object Report: TPDReport\n  object X: TPDReport\n  end\nend\n", "Class TPDReport not found"},
      {"object Report: TPDReport\n  Width = \n", "Invalid text form at line 3: value expected"},
      {"object Report: TPDReport\n  Script.Strings = ('open\nend\n", "Invalid text form at line 2: closing quote expected"},
  };
  for (const Case& c : cases) {
    TPDReport report;
    try {
      LoadLayout(report, c.text);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.Message().c_str(), c.error);
    }
    EXPECT_EQ(report.ComponentCount(), 0);
  }
  // Nesting beyond the reader's cap fails as well, without exhausting the stack.
  std::string deep = "object Report: TPDReport\n";
  // Each line opens an object inside the one before, so the text asks for 200 levels below the
  // report.
  for (int i = 0; i < 200; ++i) deep += "object B" + std::to_string(i) + ": TPDBand\n";
  TPDReport d;
  EXPECT_THROW(LoadLayout(d, deep), EReadError);
}

}  // namespace
}  // namespace qv::printdoc
