// The XML routines of the program's commands over a catalogue loaded from a
// real SQLite reference database, with the order model's VISITS: the order
// a request names and every refusal, external properties, the "JobInfo"
// document, reference items as attributes, date-time texts, and the list of
// forbidden commands.
#include <gtest/gtest.h>

#include <cstring>

#include "base/netstream/comprw.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/customprops.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "remote/xmlapi/xmlapi_fixture.h"
#include "remote/xmlapi/xmlutil.h"

namespace qv {
namespace {
namespace xmlutil_test {

// Checks how XML requests name orders and carry external properties, and what the answers and job
// documents built from the catalogue look like. The catalogue fixture inserts reference rows,
// loads them, then adds one visit with one order. Most of its tests hand small XML texts straight
// to the routines and compare keys, attributes or refusal codes with those rows, so changing a row
// changes what several tests expect. The forbidden-command test goes through a whole executor
// request instead. Date-time texts need no catalogue, only a clock held still.
constexpr const char* kChannelGUID = "{0A0A0A0A-0000-0000-0000-00000000000A}";
constexpr const char* kStationGUID = "{1B1B1B1B-0000-0000-0000-00000000001B}";

// Restaurant 1, cash group 1 and station 1 ("Bar", code 7, with a GUID);
// layout 1; the enumerated order property "Channel" (values "web" and
// "phone") and the plain "Source"; system parameter 357 forbidding "Do" and
// "Other". Orders: visit 17 holds order 768 with a GUID and the external
// property Source = "shop-42".
class XmlUtilTest : public cattest::CatalogueTest {
 protected:
  // The steps depend on each other: the rows must be in the database before LoadCatalogue reads
  // it, and the visit is added only once the loaded catalogue has been checked.
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderModelRefs();
    // Several rows exist for their contrasts. Station 2 has code 0 and no GUID, so its attributes
    // can be left out. Channel links to enumeration 5, whose items have names ("Web") that differ
    // from their values ("web"). The forbidden list has blanks around its names on purpose.
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'Main', 1, 3, 1, 'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, GUIDSTRING, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, '" + std::string(kStationGUID) + "', 'Bar', 7, 3, 1, 'ST01', 1, 0), (2, '', 'Plain', 0, 3, 1, 'ST02', 1, 0);\n"
        "INSERT INTO MAKETS (SIFR, NAME, STATUS, DOCUMENT, WIDTH, DBSTATUS) VALUES (1, 'Ticket', 3, 1, 42, 0);\n"
        "INSERT INTO GENERATEDPROPGROUPS (SIFR, NAME, CODE, STATUS, GROUPKIND, PARENT, DBSTATUS) VALUES\n"
        "  (2, 'Orders', 2, 3, 1, 0, 0);\n"
        "INSERT INTO GENERATEDPROPTYPES (SIFR, GUIDSTRING, NAME, CODE, STATUS, PARENT, QVPROPKIND, QVTYPENAME,\n"
        "  QVENUMLINK, DBSTATUS) VALUES (1, '" + std::string(kChannelGUID) + "', 'Channel', 1, 3, 2, 4, 'Channel', 5, 0),\n"
        "  (2, '{0B0B0B0B-0000-0000-0000-00000000000B}', 'Source', 2, 3, 2, 0, 'Source', 0, 0);\n"
        "INSERT INTO ENUMSTYPESINFOS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (5, 'Channels', 5, 3, 0, 0);\n"
        "INSERT INTO ENUMSTYPESDATAS (SIFR, NAME, CODE, STATUS, PARENT, ENUMVALUE, DBSTATUS) VALUES\n"
        "  (11, 'Web', 11, 3, 5, 'web', 0), (12, 'Phone', 12, 3, 5, 'phone', 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (357, 'Forbidden', 1, 'FORBIDDEN', 0, 0, 0, ' Do , Other ', '', 0, 0, 0);\n");
    std::string error;
    // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test runs
    // with null Visits or Order.
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    // The cast gives null if the reference is of another class, which the next line catches before
    // Visits is used.
    Visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
    ASSERT_NE(Visits, nullptr);
    auto* visit = static_cast<TVisit*>(Visits->AddNew(17));
    // 768 is the order's ident within visit 17. Requests must name both numbers to reach this
    // order by idents.
    Order = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(768));
    Order->SetGuidString("{2C2C2C2C-0000-0000-0000-00000000002C}");
    // The pair that requests with extID "shop-42" are matched against. The refusal test asks for
    // "shop-7", which no order here has.
    Order->GetCustomProps()->SetValue("Source", "shop-42");
  }
  // The key a request element names (ReadOrderKey as the commands call it).
  static int64_t KeyOf(const std::string& xml, bool required = true) {
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions
    // returning void. The parsed document dies with the call, which is fine since only a number
    // leaves it.
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return ReadOrderKey(doc.document_element(), "Order", "visit", required, "orderIdent");
  }
  // Borrowed pointers: the fixture never deletes them.
  tVisits* Visits = nullptr;
  TOrder* Order = nullptr;
};

TEST_F(XmlUtilTest, TheOrderOfARequestByItsChildGuidIdentsOrExternalProperties) {
  // MakeOrderKey takes the order ident first and the visit second, the reverse of how the requests
  // below write them.
  const int64_t key = MakeOrderKey(768, 17);
  struct TCase {
    std::string xml;
    // The attribute is spelt both extID and ExtID in these cases, and both must be found. In the
    // last case the child names visit 1 and order 2, which do not exist, so preferring the child
    // could not give this key.
    int64_t key;
  } cases[] = {
      {"<R visit=\"17\" orderIdent=\"768\"/>", key},
      {"<R><Order visit=\"17\" orderIdent=\"768\"/></R>", key},
      {"<R guid=\"{2C2C2C2C-0000-0000-0000-00000000002C}\"/>", key},
      {"<R><Order guid=\"{2C2C2C2C-0000-0000-0000-00000000002C}\"/></R>", key},
      {"<R ExtSource=\"Source\" extID=\"shop-42\"/>", key},
      {"<R><ExternalProps><Prop name=\"Source\" value=\"shop-42\"/></ExternalProps></R>", key},
      {"<R><ExtSource source=\"Source\" ExtID=\"shop-42\"/></R>", key},
      // The element's own visit wins over its child.
      {"<R visit=\"17\" orderIdent=\"768\"><Order visit=\"1\" orderIdent=\"2\"/></R>", key},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(KeyOf(c.xml), c.key);
  }
}

TEST_F(XmlUtilTest, AnOrderThatCannotBeFoundIsRefusedWithItsText) {
  struct TCase {
    std::string xml;
    int32_t code;
    std::string text;
    int64_t quiet;  // the key when the order is not required
  } cases[] = {
      {"<R guid=\"{FFFFFFFF-0000-0000-0000-000000000000}\"/>", 2202,
       "The order \"{FFFFFFFF-0000-0000-0000-000000000000}\" is not found", 0},
      {"<R ExtSource=\"Source\" extID=\"shop-7\"/>", 2203, "Order with extid (", 0},
      {"<R/>", -1, "Attribute \"visit\" is not found", 0},
      {"<R visit=\"17\"/>", -1, "Attribute \"orderIdent\" is not found", 0},
      // Named by idents, the pair is the answer when it need not be loaded.
      {"<R visit=\"18\" orderIdent=\"768\"/>", 2006, "", MakeOrderKey(768, 18)},
  };
  // Each request is read twice, first with the order required and then without, so one row fixes
  // both the refusal and the quiet answer.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      KeyOf(c.xml);
      // Reached only when KeyOf did not throw. Without it, an accepted request would pass
      // unnoticed.
      ADD_FAILURE() << "no refusal";
    } catch (const std::exception& e) {
      EXPECT_EQ(CodeOf(e), c.code) << e.what();
      // Only part of the message is compared. For code 2006 the expected text is empty, which is
      // found in any string, so that case checks the code alone.
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    // A GUID or external id that matches nothing gives 0, as does a missing attribute. Visit 18
    // was never added, yet its key comes back, so a nonzero key from an optional read does not
    // prove that the order exists.
    EXPECT_EQ(KeyOf(c.xml, false), c.quiet);
  }
  // Optional covers absence, not bad input: a visit that is present but not a number is refused
  // even with required set to false.
  EXPECT_NE(RaisedText([this] { KeyOf("<R visit=\"x\" orderIdent=\"768\"/>", false); })
                .find("Attribute \"visit\" is not an integer"),
            std::string::npos);
  // No element at all.
  EXPECT_NE(RaisedText([] { ReadOrderKey(pugi::xml_node(), "Order", "visit", true, "orderIdent"); })
                .find("Error: child element \"Order\" not found."),
            std::string::npos);
  // A null node follows the same rule: refused when the order is required, 0 when it is not.
  EXPECT_EQ(ReadOrderKey(pugi::xml_node(), "Order", "visit", false, "orderIdent"), 0);
}

TEST_F(XmlUtilTest, ExternalPropertiesAreReadInOrderAndChecked) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<R ExtSource=\"Source\" extID=\"own\">"
                              "<ExternalProps extsource=\"Inner\" extid=\"first\"/>"
                              "<Prop name=\"Channel\" value=\"web\"/><ExtSource source=\"0\" extID=\"skipped\"/>"
                              "<Prop name=\"Note\" value=\"caf\xC3\xA9\"/><Other ExtSource=\"Ignored\" extID=\"x\"/></R>"));
  TCustomProps props;
  ReadExternalProps(doc.document_element(), props);
  // The four are Source from the root's own attributes, Inner from ExternalProps, and Channel and
  // Note from the Prop elements. The ExtSource element with source "0" adds nothing, and neither
  // does Other, although it carries the same attributes as the root.
  EXPECT_EQ(props.Count(), 4);
  EXPECT_EQ(props.GetValue("Inner"), "first");
  EXPECT_EQ(props.GetValue("Source"), "own");
  EXPECT_EQ(props.GetValue("Channel"), "web");
  EXPECT_EQ(props.GetProp(props.IndexOf("Note"))->Value_UTF8, "caf\xC3\xA9");
  // A name that is not in the list reads as an empty string, so this shows absence only together
  // with the count above.
  EXPECT_EQ(props.GetValue("Ignored"), "");

  struct TCase {
    // Channel accepts an item's value, not its name: "web" passed above, while "Web" is refused,
    // here with the property named by its GUID. The last two cases hold bytes that are not valid
    // UTF-8: E9 lacks its continuation bytes, and FF never occurs in that encoding.
    std::string xml, text;
    int32_t code;
  } cases[] = {
      {"<R><Prop name=\"Channel\" value=\"fax\"/></R>",
       "The value \"fax\" was not found in the list of values of the enumerated property \"Channel\"", 2344},
      {"<R><Prop name=\"" + std::string(kChannelGUID) + "\" value=\"Web\"/></R>", "The value \"Web\"", 2344},
      {"<R><Prop value=\"x\"/></R>", "Attribute \"name\" is not found", -1},
      {"<R><ExtSource extID=\"x\"/></R>", "Attribute \"source\" is not found", -1},
      {"<R><Prop name=\"Note\" value=\"caf\xE9\"/></R>", "Bad UTF8 format", -1},
      {"<R ExtSource=\"N\xFF\" extID=\"x\"/>", "Bad UTF8 format", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    pugi::xml_document bad;
    // pugixml does not validate UTF-8 while parsing, so the malformed texts load and the refusal
    // must come from ReadExternalProps.
    ASSERT_TRUE(bad.load_string(c.xml.c_str()));
    TCustomProps none;
    try {
      ReadExternalProps(bad.document_element(), none);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_EQ(CodeOf(e), c.code);
    }
    // The refused property must not stay in the caller's list. Each case holds a single property,
    // so nothing is shown about valid ones read before a bad one.
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST_F(XmlUtilTest, JobInfoNamesTheStationTheLayoutTheOrderAndTheExtraText) {
  TReferentItem* station = FindReferentItem(71, 1, true);
  TReferentItem* layout = GetReferenceByName("MAKETS", false, true)->FindItem(1);
  ASSERT_NE(layout, nullptr);
  pugi::xml_document doc;
  // With both streams null there is no order to describe, hence no Order element. The empty extra
  // text likewise leaves out DopInfo.
  MakeJobInfoXml(station, layout, "", doc, nullptr, nullptr);
  pugi::xml_node root = doc.child("JobInfo");
  ASSERT_TRUE(root);
  // The document's first child is the XML declaration, so JobInfo has to be fetched by name.
  EXPECT_STREQ(doc.first_child().attribute("version").value(), "1.0");
  EXPECT_FALSE(root.child("Order"));
  EXPECT_FALSE(root.attribute("DopInfo"));
  EXPECT_STREQ(root.child("Station").attribute("id").value(), "1");
  EXPECT_STREQ(root.child("Station").attribute("code").value(), "7");
  EXPECT_STREQ(root.child("Station").attribute("name").value(), "Bar");
  EXPECT_STREQ(root.child("Station").attribute("guid").value(), kStationGUID);
  EXPECT_STREQ(root.child("Maket").attribute("name").value(), "Ticket");
  // Neither a cash station nor a layout: nothing of them.
  MakeJobInfoXml(layout, station, "extra", doc, nullptr, nullptr);
  EXPECT_FALSE(doc.child("JobInfo").child("Station"));
  EXPECT_FALSE(doc.child("JobInfo").child("Maket"));
  EXPECT_STREQ(doc.child("JobInfo").attribute("DopInfo").value(), "extra");

  // The order from the visit and the content as the cash server sends them.
  TOrderSessions sessions;
  sessions.SetOrder(Order);
  TStringStream visitStream(ObjectToNetString(Order->GetVisit())), contentStream(ObjectToNetString(&sessions));
  MakeJobInfoXml(nullptr, nullptr, "", doc, &visitStream, &contentStream);
  pugi::xml_node order = doc.child("JobInfo").child("Order");
  EXPECT_STREQ(order.attribute("visit").value(), "17");
  EXPECT_STREQ(order.attribute("orderIdent").value(), "768");
  EXPECT_STREQ(order.attribute("guid").value(), "{2C2C2C2C-0000-0000-0000-00000000002C}");
  // Only the presence of the attribute is checked; an empty value passes too.
  EXPECT_TRUE(order.attribute("url"));
  // The copies read from the streams leave the loaded order findable.
  EXPECT_EQ(FindOrderByGuid("{2C2C2C2C-0000-0000-0000-00000000002C}"), Order);
}

TEST_F(XmlUtilTest, ItemsAsAttributes) {
  pugi::xml_document doc;
  pugi::xml_node n = doc.append_child("X");
  WriteRefItemAttrs(n, FindReferentItem(71, 2, true));
  // No code and no GUID: neither written.
  EXPECT_STREQ(n.attribute("id").value(), "2");
  EXPECT_FALSE(n.attribute("code"));
  EXPECT_FALSE(n.attribute("guid"));
  EXPECT_STREQ(n.attribute("name").value(), "Plain");
  pugi::xml_node none = doc.append_child("Y");
  WriteRefItemAttrs(none, nullptr);
  // A null item still writes id and code as "0", whereas the real item with code 0 above gets no
  // code attribute at all.
  EXPECT_STREQ(none.attribute("id").value(), "0");
  EXPECT_STREQ(none.attribute("code").value(), "0");
  // Here a null item adds no element, unlike WriteRefItemAttrs, which fills in zeros.
  AddRefItemElement(doc.document_element(), "Missing", nullptr);
  EXPECT_FALSE(doc.document_element().child("Missing"));
}

// Commands named in system parameter 357 are refused however they are
// spelt, also with blanks around the commas.
TEST_F(XmlUtilTest, ForbiddenCommandsAreRefusedWith2010) {
  xmltest::TRecordingTable table;
  TIntfPtr<xmltest::TTestExecutor> executor(new xmltest::TTestExecutor);
  pugi::xml_document answer;
  // " Do , Other " gives the names "Do" and "Other", matched without regard to case. The error
  // text must repeat the request's own spelling, for example "OTHER".
  for (const char* name : {"Do", "do", "OTHER"}) {
    SCOPED_TRACE(name);
    const std::string text =
        xmltest::RunRequest(*executor, "<QV7Query><QV7Command CMD=\"" + std::string(name) + "\"/></QV7Query>");
    ASSERT_TRUE(answer.load_string(text.c_str())) << text;
    pugi::xml_node result = answer.child("QV7QueryResult").child("CommandResult");
    EXPECT_STREQ(result.attribute("Status").value(), "Query Executing Error");
    EXPECT_STREQ(result.attribute("QV7ErrorN").value(), "2010");
    EXPECT_EQ(std::string(result.attribute("ErrorText").value()), "Forbidden XML-command \"" + std::string(name) + "\"");
    pugi::xml_node errors = result.child("Errors");
    EXPECT_TRUE(errors.child("Error"));
    EXPECT_FALSE(errors.child("Error").next_sibling());
  }
  // Shows that the commands were refused before running, not after. It has to stand before the
  // permitted request below.
  EXPECT_TRUE(xmltest::gRan.empty());
  // "DoRO" begins with the forbidden "Do", so this passes only if whole names are compared and not
  // prefixes.
  const std::string allowed = xmltest::RunRequest(*executor, "<QV7Query><QV7Command CMD=\"DoRO\"/></QV7Query>");
  ASSERT_TRUE(answer.load_string(allowed.c_str()));
  EXPECT_STREQ(answer.child("QV7QueryResult").attribute("Status").value(), "Ok");
}

// ---- date-time texts

class DateTimeTexts : public ::testing::Test {
 protected:
  // 2025-12-09 12:00 local.
  platform::TScopedManualClock Clock{1000000, 46000.5};
};

TEST_F(DateTimeTexts, EachLayoutIsReadAndAnythingElseRefused) {
  // Dates count days with the time as a fraction of a day, so 13:45 is 825 / 1440, about 0.573.
  // The clock stands at 46000.5, and expecting 46000 plus the time shows that its noon half is
  // dropped.
  const double june5 = 45448.0;  // 2024-06-05
  const double today = 46000.0;
  const double hm = (13 * 60 + 45) / 1440.0;
  struct TCase {
    std::string text;
    // A day and month without a year do not set the date: "5.6 13:45" means today at 13:45, not 5
    // June. An hour may stand alone after a full date, so "5.6.2024 13" is 13:00.
    double value;
  } cases[] = {
      {"", 0},
      {"2024-06-05", june5},
      {"2024-06-05T13:45", june5 + hm},
      {"2024-06-05T13:45:30", june5 + hm + 30 / 86400.0},
      {"2024-06-05T13:45:30.5", june5 + hm + 30.5 / 86400.0},
      {"5.6.2024 13:45", june5 + hm},
      {"05.06.2024", june5},
      {"5.6.2024 13", june5 + 13 / 24.0},
      {"5.6 13:45", today + hm},
      {"13:45", today + hm},
      {"0.0.0 13:45", today + hm},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The tolerance of 1e-9 day is under 0.1 ms, tight enough to notice a lost half second.
    EXPECT_NEAR(ReadDateTimeText(c.text), c.value, 1e-9);
  }
  // These fix the limits of each layout: the year-first form needs a "T" before the time, the
  // dotted form and a bare time take no seconds, and hour 24 is refused. 30 February fails even in
  // a leap year, and trailing characters are not ignored.
  for (const char* bad : {"2024-13-05", "2024-02-30T10:00", "2024-06-05 13:45", "2024-06-05T25:00", "31.2.2024",
                          "5.6.2024 24:00", "5.6.2024 13:45:10", "13:45:00", "abc", "2024", "5.6.2024x", "-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ReadDateTimeText(bad), EConvertError);
  }
}

}  // namespace xmlutil_test
}  // namespace
}  // namespace qv
