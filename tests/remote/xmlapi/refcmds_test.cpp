// The reference commands over a catalogue loaded from a real SQLite
// reference database: the lists, the collections that are not exported,
// the items "GetRefData" writes (filters, window, time budget, one item,
// child items of the menu's folders, priority order, blobs) and the blob
// commands in every form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "base/tasks/tasks.h"
#include "base/text/base64.h"
#include "platform/clock.h"
#include "refs/model/refmanager.h"
#include "remote/xmlapi/refcmds.h"
#include "remote/xmlapi/xmlapi_fixture.h"

namespace qv {
namespace {
namespace refcmds_test {

void GetRefDataForTest(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  GetRefData(command, result);
}

class RefCommandsTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    FSaved = ReplaceXMLCommandTable({});
    InitXMLCommonCommands();
    Executor = TIntfPtr<xmltest::TTestExecutor>(new xmltest::TTestExecutor);
  }
  void TearDown() override {
    ReplaceXMLCommandTable(std::move(FSaved));
    CatalogueTest::TearDown();
  }
  void Load(const std::string& extra = "") {
    cattest::ExecRefs(
        "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
        "  (10, 'Menu items', 'MENUITEMS', 1, '', 1, 0), (13, 'Categories', 'CATEGLIST', 1, '*', 1, 0),\n"
        "  (43, 'Images', 'IMAGENODES', 1, '', 1, 0),\n"
        "  (79, 'Conditions', 'FILTERS', 1, '', 1, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 0, 0), (2, 'Mains', 2, 3, 1, 0, 0), (3, 'Drinks', 3, 3, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, SALEOBJECTTYPE, QNTDECDIGITS,\n"
        "  FLAGS, PORTIONWEIGHT, ROUNDTIME, DBSTATUS) VALUES\n"
        "  (1, 'Tomato soup', 101, 1, 3, 1, 0, 0, 0, 250, 1, 0), (2, 'Steak', 201, 2, 2, 2, 0, 1, 0, 300, 1, 0),\n"
        "  (3, 'Cola 0.5', 301, 3, 3, 3, 0, 0, 0, 500, 1, 0);\n"
        "INSERT INTO IMAGELIST (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Pictures', 1, 3, 0, 0);\n"
        "INSERT INTO IMAGENODES (SIFR, NAME, CODE, STATUS, PARENT, IMAGETYPE, FLAGS, IMAGE, LARGEIMAGE, DBSTATUS) VALUES\n"
        "  (1, 'Logo', 1, 3, 1, 0, 0, X'41', X'424D', 0);\n"
        "INSERT INTO FILTERS (SIFR, FILTERTYPE, PRIORITY, DBSTATUS) VALUES (1, 0, 30, 0), (2, 0, 10, 0), (3, 0, 20, 0);\n" + extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  pugi::xml_document& Run(const std::string& commands) {
    Text = xmltest::RunRequest(*Executor, "<QV7Query>" + commands + "</QV7Query>");
    Answer.reset();
    // Line ends as written: the blob commands' Base64 lines end in CR LF.
    EXPECT_TRUE(Answer.load_string(Text.c_str(), pugi::parse_default & ~pugi::parse_eol)) << Text;
    return Answer;
  }
  pugi::xml_node Result() { return Answer.child("QV7QueryResult").child("CommandResult"); }

  TIntfPtr<xmltest::TTestExecutor> Executor;
  std::string Text;
  pugi::xml_document Answer;

 private:
  std::vector<TXMLCommandEntry> FSaved;
};

// The idents of the items written, in order.
std::string Idents(pugi::xml_node reference) {
  std::string out;
  for (pugi::xml_node i = reference.child("Items").child("Item"); i; i = i.next_sibling("Item"))
    out += (out.empty() ? "" : ",") + std::string(i.attribute("Ident").value());
  return out;
}

// LZW packing of bytes as literals alone (9-bit codes, least significant
// bit first, then the end code): what the decoder of packed blobs reads.
std::string PackLiterals(const std::string& bytes) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      out += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  for (unsigned char c : bytes) put(c);
  put(256);
  if (count > 0) out += char(bits & 0xFF);
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += "0123456789ABCDEF"[c >> 4];
    out += "0123456789ABCDEF"[c & 15];
  }
  return out;
}

// A bitmap of 2 x 1 pixels, 24 bits: red, then blue.
std::string TinyBitmap() {
  std::string s(54 + 8, '\0');
  const unsigned char header[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                                  1,   0,   0,  0, 1, 0, 24, 0};
  std::memcpy(s.data(), header, sizeof header);
  const unsigned char pixels[] = {0, 0, 255, 255, 0, 0, 0, 0};
  std::memcpy(s.data() + 54, pixels, sizeof pixels);
  return s;
}

TEST_F(RefCommandsTest, TheListsNameTheCommandsAndTheExportedCollections) {
  RegisterXMLCommand("aHidden", &GetRefDataForTest, kXmlCmdHidden);
  RegisterXMLCommand("Older", &GetRefDataForTest, kXmlCmdDeprecated);
  Load();
  Run("<QV7Command CMD=\"GetFunctions\"/><QV7Command CMD=\"GetRefList\"/>");
  pugi::xml_node functions = Result();
  std::string names;
  for (pugi::xml_node q = functions.child("Query"); q; q = q.next_sibling("Query"))
    names += std::string(q.attribute("name").value()) + (q.attribute("deprecated") ? "(deprecated) " : " ");
  EXPECT_EQ(names, "GetFunctions GetItemBlob GetRefData GetRefItemBlob GetRefList Older(deprecated) ");
  pugi::xml_node list = functions.next_sibling("CommandResult").child("QV7RefList");
  std::string refs;
  for (pugi::xml_node r = list.child("QV7Reference"); r; r = r.next_sibling("QV7Reference"))
    refs += std::string(r.attribute("RefName").value()) + "=" + r.attribute("Count").value() + " ";
  EXPECT_EQ(refs, "CATEGLIST=4 FILTERS=3 IMAGENODES=1 MENUITEMS=4 ") << Text;
  EXPECT_STREQ(list.attribute("Count").value(), "4");
  EXPECT_STREQ(list.child("QV7Reference").attribute("DataVersion").value(), "1");
}

TEST_F(RefCommandsTest, CollectionsNotExportedAreAbsent) {
  Load();
  for (const char* command : {"GetRefData", "GetItemBlob", "GetRefItemBlob"})
    for (const char* name : {"TAXDISHTYPES", "NOSUCHTABLE"}) {
      Run(std::string("<QV7Command CMD=\"") + command + "\" RefName=\"" + name + "\" RefItemIdent=\"1\"/>");
      EXPECT_STREQ(Result().attribute("QV7ErrorN").value(), "405") << Text;
      EXPECT_EQ(Result().attribute("ErrorText").value(), "Reference collection " + std::string(name) + " is not found.");
    }
}

TEST_F(RefCommandsTest, GetRefDataWritesTheChosenItemsWithTheirTotal) {
  Load();
  const std::string soup = "<PROPFILTERS><PROPFILTER Name=\"Name\" Substring=\"SOUP\"/></PROPFILTERS>";
  struct TCase {
    std::string attrs, inner;
    const char* idents;
    const char* total;
  } cases[] = {
      {"", "", "0,1,2,3", "4"},
      {"OnlyActive=\"1\"", "", "1,3", "2"},
      {"", soup, "1", "1"},
      {"OnlyActive=\"true\"", "<PROPFILTERS><PROPFILTER Name=\"Code\" Value=\"201\"/></PROPFILTERS>", "", "0"},
      // The window counts the items that passed the filters.
      {"Offset=\"1\" ItemCount=\"2\"", "", "1,2", "4"},
      {"Offset=\"3\"", "", "3", "4"},
      {"ItemCount=\"1\" OnlyActive=\"1\"", "", "1", "2"},
      {"Offset=\"9\"", "", "", "4"},
  };
  for (const TCase& c : cases) {
    Run("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" " + c.attrs + ">" + c.inner + "</QV7Command>");
    pugi::xml_node reference = Result().child("QV7Reference");
    EXPECT_EQ(Idents(reference), c.idents) << c.attrs << c.inner;
    EXPECT_STREQ(reference.attribute("TotalItemCount").value(), c.total) << c.attrs << c.inner;
  }
}

// The written reference byte for byte: names with letters outside ASCII
// (stored in the language's charset), a control character, text that reads
// as an escape, markup characters, empty strings, defaults left out.
TEST_F(RefCommandsTest, GetRefDataWritesTheReferenceTextAsItAlwaysHas) {
  Load("INSERT INTO MENUITEMS (SIFR, NAME, ALTNAME, CODE, EXTCODE, STATUS, PARENT, SALEOBJECTTYPE, QNTDECDIGITS,\n"
       "  FLAGS, PORTIONWEIGHT, ROUNDTIME, DBSTATUS) VALUES\n"
       "  (4, 'Caf\xC3\xA9 cr\xE8me', 'Alt\x01name', 401, 4, 3, 1, 0, 0, 0, 0, 1, 0),\n"
       "  (5, 'Tea_x0041_ & <milk>', '', 501, 5, 3, 3, 0, 0, 0, 125, 1, 0);\n");
  const struct {
    const char* mask;
    std::string text;
  } cases[] = {
      {R"(PropMask="{Name,Code,ShortName,PortionWeight}")",
           R"(<QV7Reference DataVersion="1" ClassName="TQV7MenuItems" TotalItemCount="6">)"
           R"(<Items>)"
           R"(<Item Ident="0" Code="0" Name="" ShortName="" PortionWeight="0"/>)"
           R"(<Item Ident="1" Code="101" Name="Tomato soup" ShortName="" PortionWeight="250"/>)"
           R"(<Item Ident="2" Code="201" Name="Steak" ShortName="" PortionWeight="300"/>)"
           R"(<Item Ident="3" Code="301" Name="Cola 0.5" ShortName="" PortionWeight="500"/>)"
           R"(<Item Ident="4" Code="401" Name="CafÃ© crème" ShortName="" PortionWeight="0"/>)"
           R"(<Item Ident="5" Code="501" Name="Tea_x005F_x0041_ &amp; &lt;milk>" ShortName="" PortionWeight="125"/></Items>)"},
      {R"(PropMask="{Name,AltName}" IgnoreDefaults="1" IgnoreEnums="1")",
           R"(<QV7Reference DataVersion="1" ClassName="TQV7MenuItems" TotalItemCount="6">)"
           R"(<Items>)"
           R"(<Item Ident="0"/>)"
           R"(<Item Ident="1" Name="Tomato soup"/>)"
           R"(<Item Ident="2" Name="Steak"/>)"
           R"(<Item Ident="3" Name="Cola 0.5"/>)"
           R"(<Item Ident="4" Name="CafÃ© crème" AltName="Alt_x0001_name"/>)"
           R"(<Item Ident="5" Name="Tea_x005F_x0041_ &amp; &lt;milk>"/></Items>)"},
  };
  for (const auto& c : cases) {
    Run(std::string("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" ") + c.mask + "/>");
    const size_t from = Text.find("<QV7Reference");
    const size_t to = Text.find("</QV7Reference>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << Text;
    EXPECT_EQ(Text.substr(from, to - from), c.text) << c.mask;
  }
}

// The reference as the executor's answer has it (its items written
// straight to text) and as GetRefData builds it into a document of its own
// (a tree, written by pugixml) are the same bytes, in every form a request
// may ask for: masks (plain ASCII texts and others side by side, the ident
// among the properties), defaults and enums left out, macro properties, link
// names, child items of classifier folders, pictures (Base64 elements), one
// item, a window, priority order; also beside a later command that fails
// (the answer is then undone: no items are left in it).
TEST_F(RefCommandsTest, GetRefDataAnswersTheTextOfTheTreeItBuilds) {
  Load("INSERT INTO MENUITEMS (SIFR, NAME, ALTNAME, CODE, EXTCODE, STATUS, PARENT, SALEOBJECTTYPE, QNTDECDIGITS,\n"
       "  FLAGS, PORTIONWEIGHT, ROUNDTIME, DBSTATUS) VALUES\n"
       "  (4, 'Caf\xC3\xA9 cr\xE8me', 'Alt\x01name\t\"q\"', 401, 4, 3, 1, 0, 0, 0, 0, 1, 0),\n"
       "  (5, 'Tea_x0041_ & <milk>', '', 501, 5, 3, 3, 0, 0, 0, 125, 1, 0);\n");
  std::string tree;
  RegisterXMLCommand("TreeRefData", [&tree](pugi::xml_node command, pugi::xml_node, std::string&, std::string&, int64_t) {
    pugi::xml_document own;
    pugi::xml_node result = own.append_child("CommandResult");
    GetRefData(command, result);
    tree = XmlNodeText(result.child("QV7Reference"));
  });
  const char* requests[] = {
      "RefName=\"MENUITEMS\" PropMask=\"{Name,Code,ShortName,PortionWeight}\"",
      // The ident as a property of its own: its name twice on the element.
      "RefName=\"MENUITEMS\" PropMask=\"{Ident,Name,Code}\"",
      "RefName=\"MENUITEMS\" PropMask=\"{Code,Name}\" Offset=\"1\" ItemCount=\"4\"",
      "RefName=\"MENUITEMS\"",
      "RefName=\"MENUITEMS\" PropMask=\"{Name,AltName}\" IgnoreDefaults=\"1\" IgnoreEnums=\"1\"",
      "RefName=\"MENUITEMS\" WithMacroProp=\"1\" MacroPropTags=\"1\"",
      "RefName=\"MENUITEMS\" WithMacroProp=\"1\" WithoutTagNames=\"1\" LinkNames=\"1\"",
      "RefName=\"MENUITEMS\" Offset=\"2\" ItemCount=\"2\" OnlyActive=\"1\"",
      "RefName=\"MENUITEMS\" Offset=\"9\"",
      "RefName=\"MENUITEMS\" RefItemIdent=\"4\"",
      "RefName=\"CATEGLIST\" WithChildItems=\"1\"",
      "RefName=\"CATEGLIST\" WithChildItems=\"3\"",
      "RefName=\"IMAGENODES\"",
      "RefName=\"FILTERS\"",
  };
  for (const char* request : requests) {
    const std::string command = std::string(" ") + request + "/>";
    Run("<QV7Command CMD=\"GetRefData\"" + command + "<QV7Command CMD=\"TreeRefData\"" + command);
    ASSERT_STREQ(Result().attribute("Status").value(), "Ok") << request << "\n" << Text;
    ASSERT_NE(tree, "") << request;
    EXPECT_NE(Text.find(tree), std::string::npos) << request << "\n" << tree << "\n" << Text;
    // The answer reads back to the same text, the items being where the
    // tree has them.
    EXPECT_EQ(XmlNodeText(Result().child("QV7Reference")), tree) << request;
  }
  // Beside a result longer than the room the items' text keeps for the rest
  // of the answer, and beside a second reference: each in its place.
  const std::string big(4096, 'x');
  RegisterXMLCommand("BigResult", [&big](pugi::xml_node, pugi::xml_node result, std::string&, std::string&, int64_t) {
    SetAttr(result, "Big", std::string_view(big));
  });
  const std::string menu = " RefName=\"MENUITEMS\" PropMask=\"{Name,Code}\"/>";
  const std::string besides[] = {"<QV7Command CMD=\"BigResult\"/>", "<QV7Command CMD=\"GetRefData\"" + menu};
  for (const std::string& beside : besides) {
    Run("<QV7Command CMD=\"GetRefData\"" + menu + beside + "<QV7Command CMD=\"TreeRefData\"" + menu);
    ASSERT_STREQ(Answer.child("QV7QueryResult").attribute("Status").value(), "Ok") << beside << "\n" << Text;
    std::vector<pugi::xml_node> results;
    for (pugi::xml_node r : Answer.child("QV7QueryResult").children("CommandResult")) results.push_back(r);
    ASSERT_EQ(results.size(), 3u) << Text;
    EXPECT_EQ(XmlNodeText(results[0].child("QV7Reference")), tree) << beside;
    if (beside.find("BigResult") != std::string::npos) EXPECT_EQ(results[1].attribute("Big").value(), big);
    else EXPECT_EQ(XmlNodeText(results[1].child("QV7Reference")), tree);
  }
  // A later command fails: the reference is undone with the rest.
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\"/><QV7Command CMD=\"NoSuchCommand\"/>");
  EXPECT_EQ(Text.find("Tomato soup"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("<?"), Text.find("<?xml")) << Text;
  EXPECT_STREQ(Answer.child("QV7QueryResult").attribute("Status").value(), "Bad Query Parameters") << Text;
}

// A collection of items of several kinds is written whole, each item under
// its own class: the menu's dishes, a combo and a tariff in ident order; the
// modifiers of a combo group and of a usual group in priority order.
TEST_F(RefCommandsTest, GetRefDataWritesItemsOfSeveralKindsInOneAnswer) {
  Load("INSERT INTO MENUITEMS (SIFR, NAME, CODE, EXTCODE, STATUS, PARENT, SALEOBJECTTYPE, QNTDECDIGITS, FLAGS,\n"
       "  PORTIONWEIGHT, ROUNDTIME, ITEMKIND, DBSTATUS) VALUES\n"
       "  (4, 'Lunch menu', 210, 4, 3, 1, 2, 0, 0, 0, 1, 1, 0), (5, 'Pool', 601, 5, 3, 3, 1, 3, 0, 0, 1, 4, 0);\n"
       "INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
       "  (14, 'Modifiers', 'MODIFIERS', 1, '', 1, 0);\n"
       "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES\n"
       "  (1, 'Sides', 1, 3, 0, 0, '', 0, 0), (2, 'Lunch parts', 2, 3, 0, 1, '', 0, 0);\n"
       "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, DISH, DBSTATUS) VALUES\n"
       "  (1, 'Fries', 1, 3, 1, 20, 1, 0, 0, 0), (2, 'Soup part', 2, 3, 2, 10, 1, 1, 1, 0),\n"
       "  (3, 'Salad', 3, 3, 1, 10, 1, 0, 0, 0);\n");
  struct TCase {
    const char* request;
    const char* idents;
  } cases[] = {
      {"RefName=\"MENUITEMS\" PropMask=\"{Name,Code}\"", "0,1,2,3,4,5"},
      {"RefName=\"MENUITEMS\"", "0,1,2,3,4,5"},
      {"RefName=\"MENUITEMS\" IgnoreEnums=\"1\" WithMacroProp=\"1\"", "0,1,2,3,4,5"},
      {"RefName=\"MENUITEMS\" Offset=\"3\" ItemCount=\"2\"", "3,4"},
      {"RefName=\"MODIFIERS\" PropMask=\"{Name}\"", "3,1,2"},
  };
  for (const TCase& c : cases) {
    Run(std::string("<QV7Command CMD=\"GetRefData\" ") + c.request + "/>");
    EXPECT_STREQ(Result().attribute("Status").value(), "Ok") << c.request << "\n" << Text;
    EXPECT_EQ(Idents(Result().child("QV7Reference")), c.idents) << c.request << "\n" << Text;
  }
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" PropMask=\"{Name,ItemKind}\"/>");
  std::string kinds;
  for (pugi::xml_node item : Result().child("QV7Reference").child("Items").children("Item"))
    kinds += std::string(item.attribute("Name").value()) + "=" + item.attribute("ItemKind").value() + " ";
  EXPECT_NE(kinds.find("Lunch menu=1 Pool=4 "), std::string::npos) << Text;
}

TEST_F(RefCommandsTest, GetRefDataWritesOneItemByIdentOrGuid) {
  Load("UPDATE MENUITEMS SET GUIDSTRING = '{5E5E5E5E-0000-0000-0000-00000000005E}' WHERE SIFR = 3;\n");
  // The properties chosen for a collection's items are the one item's, in
  // either form of the mask.
  for (const char* mask : {"Name,Code", "{Name,Code}", "{ name , code }"}) {
    Run(std::string("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" RefItemIdent=\"2\" PropMask=\"") + mask +
        "\"/>");
    pugi::xml_node reference = Result().child("QV7Reference");
    pugi::xml_node item = reference.child("Items").child("Item");
    EXPECT_STREQ(item.attribute("Name").value(), "Steak") << mask << "\n" << Text;
    EXPECT_STREQ(item.attribute("Code").value(), "201") << mask << "\n" << Text;
    EXPECT_FALSE(item.attribute("PortionWeight")) << mask << "\n" << Text;
    EXPECT_STREQ(reference.attribute("TotalItemCount").value(), "1");
  }
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" RefItemGUID=\"{5e5e5e5e-0000-0000-0000-00000000005e}\"/>");
  EXPECT_STREQ(Result().child("QV7Reference").child("Items").child("Item").attribute("Name").value(), "Cola 0.5")
      << Text;
  // An item the filters refuse is not written.
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" RefItemIdent=\"2\" OnlyActive=\"1\"/>");
  EXPECT_STREQ(Result().child("QV7Reference").attribute("TotalItemCount").value(), "0") << Text;
  struct TCase {
    const char* attrs;
    const char* status;
    const char* text;
  } failures[] = {
      {"RefItemIdent=\"99\"", "Query Executing Error", "Item 99 in collection"},
      {"RefItemGUID=\"{00000000-0000-0000-0000-000000000000}\"", "Bad Query Parameters",
       "No item with GUID {00000000-0000-0000-0000-000000000000} in MENUITEMS"},
      {"RefItemIdent=\"x\"", "Bad Query Parameters", "RefItemIdent"},
  };
  for (const TCase& c : failures) {
    Run(std::string("<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" ") + c.attrs + "/>");
    EXPECT_STREQ(Result().attribute("Status").value(), c.status) << Text;
    EXPECT_NE(std::string(Result().attribute("ErrorText").value()).find(c.text), std::string::npos) << Text;
  }
  Run("<QV7Command CMD=\"GetRefData\"/>");
  EXPECT_STREQ(Result().attribute("Status").value(), "Bad Query Parameters") << Text;
}

// The classifier of the menu: Food (1) > Mains (2), Drinks (3); the soup
// sits in Food, the steak in Mains, the cola in Drinks. Mode 1: folders of
// folders; 2: the menu items of each folder written as an item; others:
// all, from the root of the collection written as a whole.
TEST_F(RefCommandsTest, ChildItemModesChooseTheChildrenOfFolders) {
  Load();
  struct TCase {
    const char* mode;
    const char* found;  // the child items written anywhere, in document order
  } cases[] = {
      {"0", ""},
      {"1", "Food Mains Drinks "},
      {"2", "Tomato soup Steak Cola 0.5 "},
      {"3", "Food Mains Steak Tomato soup Drinks Cola 0.5 "},
  };
  for (const TCase& c : cases) {
    Run(std::string("<QV7Command CMD=\"GetRefData\" RefName=\"CATEGLIST\" WithChildItems=\"") + c.mode + "\"/>");
    std::string found;
    std::function<void(pugi::xml_node, bool)> walk = [&](pugi::xml_node node, bool child) {
      if (child) found += std::string(node.attribute("Name").value()) + " ";
      for (pugi::xml_node inner : node.children())
        for (pugi::xml_node item : inner.children()) walk(item, std::string_view(inner.name()) == "RIChildItems");
    };
    walk(Result().child("QV7Reference"), false);
    EXPECT_EQ(found, c.found) << "mode " << c.mode << "\n" << Text;
  }
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"CATEGLIST\" WithChildItems=\"3\" OnlyActive=\"1\"/>");
  EXPECT_EQ(Text.find("Steak"), std::string::npos) << Text;
}

// A folder's children of two collections, one of them a priority
// collection: the subgroups in their own order, then the modifiers in the
// order of their priority.
TEST_F(RefCommandsTest, ChildItemsOfSeveralCollectionsKeepEachCollectionsOrder) {
  Load("INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
       "  (15, 'Modifier groups', 'MODIGROUPS', 1, '', 1, 0);\n"
       "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES\n"
       "  (1, 'Steak options', 1, 3, 0, 0, '', 0, 0), (2, 'Sauces', 2, 3, 1, 0, '', 0, 0),\n"
       "  (3, 'Sides', 3, 3, 1, 0, '', 0, 0);\n"
       "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, DBSTATUS) VALUES\n"
       "  (1, 'Rare', 1, 3, 1, 20, 1, 0, 0), (2, 'Medium', 2, 3, 1, 10, 1, 0, 0), (3, 'Fries', 3, 3, 3, 10, 1, 0, 0),\n"
       "  (4, 'Well done', 4, 3, 1, 30, 1, 0, 0);\n");
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"MODIGROUPS\" WithChildItems=\"3\"/>");
  std::string found;
  std::function<void(pugi::xml_node, bool)> walk = [&](pugi::xml_node node, bool child) {
    if (child) found += std::string(node.attribute("Name").value()) + " ";
    for (pugi::xml_node inner : node.children())
      for (pugi::xml_node item : inner.children()) walk(item, std::string_view(inner.name()) == "RIChildItems");
  };
  walk(Result().child("QV7Reference"), false);
  EXPECT_EQ(found, "Steak options Sauces Sides Fries Medium Rare Well done ") << Text;
}

// The link registry is empty unless a collection is registered for a link
// property: then the linked item's name follows the property.
TEST_F(RefCommandsTest, LinkNamesComeFromTheLinkRegistry) {
  Load();
  const std::string request =
      "<QV7Command CMD=\"GetRefData\" RefName=\"MENUITEMS\" RefItemIdent=\"2\" LinkNames=\"1\"/>";
  Run(request);
  EXPECT_FALSE(Result().child("QV7Reference").child("Items").child("Item").attribute("ParentName")) << Text;
  const TPropInfo* parent = GetPropInfo(FindReferenceByNumber(10)->ItemAt(0)->ClassType(), "Parent");
  ASSERT_NE(parent, nullptr);
  RegisterXmlLinkCollection(".Parent:" + parent->PropType->Name, 13);
  Run(request);
  ClearXmlLinkCollections();
  pugi::xml_node item = Result().child("QV7Reference").child("Items").child("Item");
  EXPECT_STREQ(item.attribute("ParentName").value(), "Mains") << Text;
  EXPECT_EQ(std::string_view(item.attribute("ParentName").previous_attribute().name()), "Parent") << Text;
}

TEST_F(RefCommandsTest, PriorityCollectionsAreWrittenInPriorityOrder) {
  Load();
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"FILTERS\"/>");
  EXPECT_EQ(Idents(Result().child("QV7Reference")), "2,3,1") << Text;
}

TEST_F(RefCommandsTest, TheTimeBudgetStopsAddingItemsButCountsThemAll) {
  Load();
  platform::TScopedManualClock clock;
  pugi::xml_document doc;
  pugi::xml_node command = doc.append_child("QV7Command");
  SetAttr(command, "RefName", std::string_view("MENUITEMS"));
  SetAttr(command, "MaxRunMs", int64_t(100));
  pugi::xml_node result = doc.append_child("CommandResult");
  int asked = 0;
  GetRefData(command, result, [&](TReferentItem*) {
    ++asked;
    clock.Advance(40);
    return true;
  });
  pugi::xml_node reference = result.child("QV7Reference");
  // The second item is asked about after the budget ran out.
  EXPECT_EQ(Idents(reference), "0") << XmlNodeText(result);
  EXPECT_STREQ(reference.attribute("TotalItemCount").value(), "4");
  EXPECT_EQ(asked, 4);
}

// A long answer is written in turns with the other tasks: once the writer
// has held the task thread for the switch threshold, the next item waits
// until the others have had their turn.
TEST_F(RefCommandsTest, GetRefDataLetsOtherTasksRunBetweenItems) {
  Load();
  platform::TScopedManualClock clock;
  int asked = 0;
  bool stop = false;
  std::vector<int> turns;  // the items asked about when the other task ran
  NewTask(
      [&](void*) {
        while (!stop) {
          if (turns.empty() || turns.back() != asked) turns.push_back(asked);
          SwitchTasks();
        }
      },
      32764, true, "beside the writer", nullptr);
  SwitchTasks();  // the other task starts
  pugi::xml_document doc;
  pugi::xml_node command = doc.append_child("QV7Command");
  SetAttr(command, "RefName", std::string_view("MENUITEMS"));
  pugi::xml_node result = doc.append_child("CommandResult");
  GetRefData(command, result, [&](TReferentItem*) {
    ++asked;
    clock.Advance(SwitchThreshold);
    return true;
  });
  stop = true;
  SwitchTasks();
  EXPECT_EQ(Idents(result.child("QV7Reference")), "0,1,2,3");
  // A turn after each item but the last, before the next was asked about.
  for (int item : {1, 2, 3})
    EXPECT_NE(std::find(turns.begin(), turns.end(), item), turns.end()) << "no turn after item " << item;
}

TEST_F(RefCommandsTest, BlobsAreReadInEveryForm) {
  const std::string bmp = TinyBitmap();
  Load("UPDATE IMAGENODES SET LARGEIMAGE = X'" + Hex(PackLiterals(bmp)) + "' WHERE SIFR = 1;\n"
       "INSERT INTO IMAGENODES (SIFR, NAME, CODE, STATUS, PARENT, IMAGETYPE, FLAGS, LARGEIMAGE, DBSTATUS) VALUES\n"
       "  (2, 'Text', 2, 3, 1, 0, 0, CAST('plain <text> & more' AS BLOB), 0), (3, 'Empty', 3, 3, 1, 0, 0, NULL, 0);\n");
  const std::string packed = PackLiterals(bmp);
  auto blob = [&](const std::string& command, const std::string& attrs) {
    Run("<QV7Command CMD=\"" + command + "\" RefName=\"IMAGENODES\" " + attrs + "/>");
    return std::string(Result().text().get());
  };
  EXPECT_EQ(blob("GetRefItemBlob", "RefItemIdent=\"2\""), "plain <text> & more");
  // One line: no line break at all.
  EXPECT_EQ(blob("GetItemBlob", "RefItemIdent=\"2\" RefBlobName=\"largeimage\""), "cGxhaW4gPHRleHQ+ICYgbW9yZQ==");
  EXPECT_EQ(blob("GetRefItemBlob", "RefItemIdent=\"2\" EncodeBase64=\"1\""), "cGxhaW4gPHRleHQ+ICYgbW9yZQ==");
  EXPECT_EQ(blob("GetItemBlob", "RefItemIdent=\"3\""), "");
  EXPECT_EQ(Result().first_child().type(), pugi::node_null) << Text;
  // Base64 in lines of 68 characters with CR LF between them, none after
  // the last.
  const std::string lines = blob("GetItemBlob", "RefItemIdent=\"1\"");
  EXPECT_EQ(lines, Base64Lines(packed));
  ASSERT_GT(lines.size(), 68u) << lines;
  std::string joined;
  for (size_t at = 0;;) {
    const size_t end = lines.find("\r\n", at);
    const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
    joined += line;
    if (end == std::string::npos) {
      EXPECT_GT(line.size(), 0u) << lines;
      EXPECT_LE(line.size(), 68u) << lines;
      break;
    }
    EXPECT_EQ(line.size(), 68u) << lines;
    at = end + 2;
  }
  EXPECT_EQ(Base64Decode(joined), packed);
  EXPECT_EQ(Base64Lines(bmp), blob("GetItemBlob", "RefItemIdent=\"1\" GraphType=\"bmp\""));
  EXPECT_EQ(Base64Lines(bmp), blob("GetItemBlob", "RefItemIdent=\"1\" UnpackedBlob=\"1\""));
  EXPECT_EQ(Base64Lines(packed), blob("GetItemBlob", "RefItemIdent=\"1\" GraphType=\"BMP\" UnpackedBlob=\"0\""));
  const std::string png = blob("GetItemBlob", "RefItemIdent=\"1\" GraphType=\"png\"");
  EXPECT_EQ(png.substr(0, 8), "iVBORw0K") << Text;
  // The ident wins over the GUID.
  EXPECT_EQ(blob("GetRefItemBlob", "RefItemIdent=\"2\" RefItemGUID=\"{00000000-0000-0000-0000-000000000001}\""),
            "plain <text> & more");

  struct TCase {
    std::string command, attrs;
    const char* status;
    const char* text;
  } failures[] = {
      {"GetItemBlob", "RefItemIdent=\"1\" GraphType=\"GIF\"", "Query Executing Error", "Only graphic type PNG supported"},
      {"GetItemBlob", "", "Bad Query Parameters", "RefItemIdent"},
      {"GetItemBlob", "RefItemIdent=\"1\" RefBlobName=\"Photo\"", "Bad Query Parameters",
       "There is no Blob field with name Photo in collection IMAGENODES"},
      {"GetItemBlob", "RefItemIdent=\"99\"", "Query Executing Error", "Item 99 in collection"},
      {"GetItemBlob", "RefItemGUID=\"{00000000-0000-0000-0000-000000000001}\"", "Bad Query Parameters",
       "No item with GUID"},
      // Text that is no bitmap, and bytes that are not packed.
      {"GetItemBlob", "RefItemIdent=\"2\" GraphType=\"PNG\" UnpackedBlob=\"0\"", "Query Executing Error",
       "no \"BM\" signature"},
      {"GetItemBlob", "RefItemIdent=\"2\" GraphType=\"PNG\"", "Query Executing Error", "cannot be unpacked"},
  };
  for (const TCase& c : failures) {
    Run("<QV7Command CMD=\"" + c.command + "\" RefName=\"IMAGENODES\" " + c.attrs + "/>");
    EXPECT_STREQ(Result().attribute("Status").value(), c.status) << Text;
    EXPECT_NE(std::string(Result().attribute("ErrorText").value()).find(c.text), std::string::npos) << Text;
  }
  // A collection without blobs answers nothing when no blob is named.
  Run("<QV7Command CMD=\"GetItemBlob\" RefName=\"MENUITEMS\" RefItemIdent=\"1\"/>");
  EXPECT_STREQ(Result().attribute("Status").value(), "Ok") << Text;
  EXPECT_EQ(Result().first_child().type(), pugi::node_null) << Text;
}

TEST_F(RefCommandsTest, WithBlobsDataAddsEveryBlobOfTheItemsWritten) {
  Load("INSERT INTO IMAGENODES (SIFR, NAME, CODE, STATUS, PARENT, IMAGETYPE, FLAGS, LARGEIMAGE, DBSTATUS) VALUES\n"
       "  (2, 'Empty', 2, 3, 1, 0, 0, NULL, 0);\n");
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"IMAGENODES\" WithBlobsData=\"1\"/>");
  pugi::xml_node items = Result().child("QV7Reference").child("Items");
  EXPECT_STREQ(items.find_child_by_attribute("Item", "Ident", "1").child("BlobData").child_value("LARGEIMAGE"), "Qk0=")
      << Text;
  EXPECT_FALSE(items.find_child_by_attribute("Item", "Ident", "2").child("BlobData")) << Text;
  Run("<QV7Command CMD=\"GetRefData\" RefName=\"IMAGENODES\"/>");
  EXPECT_EQ(Text.find("BlobData"), std::string::npos) << Text;
}

// Secret values: the texts of the password parameters "Link" (whose
// exception is secret too) and "Vault", and the devices' link passwords.
// "GetRefData" writes none of them in any form; a property filter on one
// passes no item that hides it, whatever the test, so neither a match nor
// a pattern that stops part way on the value tells anything of it, while
// the same filters still choose among the items that show the property.
TEST_F(RefCommandsTest, SecretValuesAreNeitherWrittenNorReadByFilters) {
  Load("INSERT INTO REFTABLES (SIFR, NAME, TABLENAME, GENERATOR, XMLMASK, XMLEXPORT, DBSTATUS) VALUES\n"
       "  (70, 'Devices', 'DEVICES', 1, '', 1, 0), (78, 'Parameters', 'PARAMETERS', 1, '', 1, 0),\n"
       "  (89, 'Exceptions', 'PARAMETEREXCEPTIONS', 1, '', 1, 0);\n"
       "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
       "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
       "  ALTSTRINGVALUE, FLAGS, DBSTATUS) VALUES (21, 'Link', 1, 'LINKPASS', 2, 1, 0, 'Tomcat42', 'Tomcat43', 4, 0),\n"
       "  (22, 'Portion', 1, 'PORTION', 2, 0, 0, 'Tomato', 'Tomate', 0, 0),\n"
       "  (23, 'Vault', 1, 'VAULT', 2, 0, 0, 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '', 4, 0);\n"
       "INSERT INTO PARAMETEREXCEPTIONS (SIFR, NAME, CODE, STATUS, PARAMETER, STRINGVALUE, DBSTATUS) VALUES\n"
       "  (1, 'Lunch', 1, 3, 21, 'Tomcat44', 0);\n"
       "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, CSCLINKLOGIN, CSCLINKPASSWORD,\n"
       "  DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 0, 1, 'FilePrn.dll', 'tom', 'Tomcat45', 0),\n"
       "  (2, 'Bar', 2, 3, 0, 1, 'FilePrn.dll', 'bar', 'Tomcat46', 0);\n");
  const char* const kSecrets[] = {"Tomcat42", "Tomcat43", "Tomcat44", "Tomcat45", "Tomcat46", "aaaaaaaaaa"};
  const auto expectNoSecret = [&](const std::string& what) {
    for (const char* secret : kSecrets) EXPECT_EQ(Text.find(secret), std::string::npos) << what << ": " << Text;
  };

  struct TWrite {
    const char* ref;
    const char* attrs;
    const char* shown;  // a text the answer does show ("": none asked)
  } writes[] = {
      {"PARAMETERS", "", "Tomato"},
      {"PARAMETERS", "PropMask=\"{Parameter,StringValue,AltStringValue}\"", "Tomate"},
      {"PARAMETERS", "WithMacroProp=\"1\" MacroPropTags=\"1\"", "Tomato"},
      {"PARAMETERS", "WithMacroProp=\"1\" WithoutTagNames=\"1\"", "Tomato"},
      {"PARAMETERS", "IgnoreDefaults=\"1\" IgnoreEnums=\"1\"", "Tomato"},
      {"PARAMETERS", "RefItemIdent=\"21\"", "LINKPASS"},
      {"PARAMETERS", "WithChildItems=\"3\"", "Tomato"},
      {"PARAMETEREXCEPTIONS", "", "Lunch"},
      {"PARAMETEREXCEPTIONS", "RefItemIdent=\"1\" WithMacroProp=\"1\"", "Lunch"},
      {"DEVICES", "", "tom"},
      {"DEVICES", "PropMask=\"{Name,CscLinkLogin,CscLinkPassword}\"", "bar"},
      {"DEVICES", "WithMacroProp=\"1\" MacroPropTags=\"1\" LinkNames=\"1\"", "Kitchen"},
  };
  for (const TWrite& w : writes) {
    const std::string what = std::string(w.ref) + " " + w.attrs;
    Run("<QV7Command CMD=\"GetRefData\" RefName=\"" + std::string(w.ref) + "\" " + w.attrs + "/>");
    EXPECT_STREQ(Result().attribute("Status").value(), "Ok") << what << ": " << Text;
    EXPECT_NE(Text.find(w.shown), std::string::npos) << what << ": " << Text;
    expectNoSecret(what);
  }

  const std::string xorLink = "<PROPFILTER Name=\"Parameter\" Value=\"LINKPASS\"/></PROPFILTER>";
  struct TFilter {
    const char* ref;
    std::string filters;
    const char* idents;
  } filters[] = {
      // The attack: a pattern on the hidden text, one character longer each time.
      {"PARAMETERS", "<PROPFILTER Name=\"StringValue\" Value=\"^To\" Masked=\"1\"/>", "22"},
      {"PARAMETERS", "<PROPFILTER Name=\"StringValue\" Value=\"^Tomcat4\" Masked=\"1\"/>", ""},
      {"PARAMETERS", "<PROPFILTER Name=\"StringValue\" Value=\"Tomcat42\"/>", ""},
      {"PARAMETERS", "<PROPFILTER Name=\"stringvalue\" Value=\"Tomato\"/>", "22"},
      {"PARAMETERS", "<PROPFILTER Name=\"AltStringValue\" Substring=\"CAT\"/>", ""},
      {"PARAMETERS", "<PROPFILTER Name=\"AltStringValue\" Substring=\"mate\"/>", "22"},
      // A pattern that would stop part way on the secret is never run on it.
      {"PARAMETERS", "<PROPFILTER Name=\"StringValue\" Value=\"^(a|aa|a?)+$\" Masked=\"1\"/>", ""},
      // Joined with another test, the hidden one counts as failed whatever it asks.
      {"PARAMETERS", "<PROPFILTER Kind=\"XOR\"><PROPFILTER Name=\"StringValue\" Value=\"^Tomcat\" Masked=\"1\"/>" + xorLink,
       "21"},
      {"PARAMETERS", "<PROPFILTER Kind=\"XOR\"><PROPFILTER Name=\"StringValue\" Value=\"^X\" Masked=\"1\"/>" + xorLink,
       "21"},
      {"PARAMETEREXCEPTIONS", "<PROPFILTER Name=\"StringValue\" Substring=\"Tomcat\"/>", ""},
      {"DEVICES", "<PROPFILTER Name=\"CscLinkPassword\" Value=\"^Tomcat4\" Masked=\"1\"/>", ""},
      {"DEVICES", "<PROPFILTER Name=\"CscLinkPassword\" Value=\"Tomcat45\"/>", ""},
      {"DEVICES", "<PROPFILTER Name=\"CscLinkLogin\" Value=\"tom\"/>", "1"},
  };
  for (const TFilter& f : filters) {
    Run("<QV7Command CMD=\"GetRefData\" RefName=\"" + std::string(f.ref) + "\" PropMask=\"{Name}\"><PROPFILTERS>" +
        f.filters + "</PROPFILTERS></QV7Command>");
    EXPECT_STREQ(Result().attribute("Status").value(), "Ok") << f.filters << ": " << Text;
    EXPECT_EQ(Idents(Result().child("QV7Reference")), f.idents) << f.ref << " " << f.filters;
    expectNoSecret(f.filters);
  }
}

}  // namespace refcmds_test
}  // namespace
}  // namespace qv
