// The XML request log in private folders: numbering, what is logged, the
// masking of secrets, the bound on the number of files and the packing of
// old files into zip archives.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/object/textutils.h"
#include "platform/clock.h"
#include "remote/xmlapi/xmlapi_fixture.h"
#include "remote/xmlapi/xmllog.h"

namespace qv::xmltest {
namespace {
namespace xmllog_test {

namespace fs = std::filesystem;

class XmlLogTest : public XmlApiTest {
 protected:
  void SetUp() override {
    XmlApiTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "qv_xmllog_XXXXXX").string();
    Dir = mkdtemp(tmpl.data());
    Params.LogDir = Dir + "/log";
    ClearXmlLogMaskPairs();
  }
  void TearDown() override {
    TXmlLogThread::Instance().Flush();
    SetXmlRequestLogFactory({});
    ClearXmlLogMaskPairs();
    fs::remove_all(Dir);
    XmlApiTest::TearDown();
  }
  // A new executor logging with Params (the files list of a folder is kept
  // by the writer thread, so every test has its own folder).
  void UseLog() {
    SetXmlRequestLogFactory([p = Params](TXMLExecutor&) { return std::make_unique<TXmlLogger>(p); });
    Executor = TIntfPtr<TTestExecutor>(new TTestExecutor);
  }
  std::set<std::string> Files(const std::string& folder) {
    TXmlLogThread::Instance().Flush();
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Touch(const std::string& path, int ageDays) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "<x/>";
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * ageDays));
  }
  std::string Dir;
  TXmlLogParams Params;
};

TEST_F(XmlLogTest, NumberingGoesOnAfterTheNewestFileAndPairsEachAnswer) {
  Params.LogFilePref = "qv";
  Touch(Dir + "/log/qv40_in.xml", 3);  // older, though of a higher number
  Touch(Dir + "/log/qv12_in.xml", 1);
  Touch(Dir + "/log/other7_in.xml", 0);
  UseLog();
  RunText("<QV7Query><QV7Command CMD=\"Do\" id=\"a\"/></QV7Query>");
  RunText("<QV7Query><QV7Command CMD=\"Do\" id=\"b\"/></QV7Query>");
  EXPECT_EQ(Files(Params.LogDir), (std::set<std::string>{"other7_in.xml", "qv12_in.xml", "qv13_in.xml", "qv13_out.xml",
                                                          "qv14_in.xml", "qv14_out.xml", "qv40_in.xml"}));
  EXPECT_NE(ReadAll(Params.LogDir + "/qv14_in.xml").find("id=\"b\""), std::string::npos);
  EXPECT_NE(ReadAll(Params.LogDir + "/qv14_out.xml").find("<QV7QueryResult"), std::string::npos);
  EXPECT_EQ(fs::status(Params.LogDir + "/qv14_in.xml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(XmlLogTest, WhatIsLogged) {
  Params.NoLogQueries = "GetSystemInfo;doro";
  RegisterXMLCommand("Quiet", &RecordingCommand, kXmlCmdHidden);
  struct TCase {
    const char* Request;
    bool Logged;
  } cases[] = {
      {"<QV7Query><QV7Command CMD=\"DoRO\"/></QV7Query>", false},
      {"<QV7Query><QV7Command CMD=\"Quiet\"/></QV7Query>", false},
      {"<QV7Query><QV7Command CMD=\"DoRO\"/><QV7Command CMD=\"Do\"/></QV7Query>", true},
      {"<QV7Query><QV7Command CMD=\"DoRO\" code=\"5000\" msg=\"broken\"/></QV7Query>", true},  // failed: logged
      {"<QV7Query><QV7CMD CMD=\"Do\"/></QV7Query>", true},
  };
  int n = 0;
  for (const TCase& c : cases) {
    fs::remove_all(Dir);
    Params.LogDir = Dir + "/log" + std::to_string(n++);
    UseLog();
    RunText(c.Request);
    EXPECT_EQ(Files(Params.LogDir).size(), c.Logged ? 2u : 0u) << c.Request;
  }
  Params.LogDir.clear();
  TXmlLogger off(Params);
  EXPECT_EQ(off.LogRequest("<QV7Query/>"), "");
}

TEST_F(XmlLogTest, SecretsOfEveryElementAreMaskedInRequestAndAnswer) {
  RegisterXmlLogMaskPair("QV7Command", "pin");
  UseLog();
  RunText("<QV7Query><QV7Command CMD=\"Do\" pin=\"Secret1\" set=\"secret1\"/>"
          "<QV7Command CMD=\"Do\" pin=\"4242\"/><QV7Command CMD=\"Do\" pin=\"\"/></QV7Query>");
  TXmlLogThread::Instance().Flush();
  const std::string in = ReadAll(Params.LogDir + "/1_in.xml"), out = ReadAll(Params.LogDir + "/1_out.xml");
  for (const std::string& text : {in, out}) {
    EXPECT_EQ(text.find("ecret1"), std::string::npos) << text;
    EXPECT_EQ(text.find("4242"), std::string::npos) << text;
  }
  EXPECT_NE(in.find("pin=\"XXXXXXX\""), std::string::npos) << in;
  EXPECT_NE(in.find("pin=\"XXXX\""), std::string::npos) << in;
  EXPECT_NE(out.find("set=\"XXXXXXX\""), std::string::npos) << out;
}

// A secret with characters XML writes as entities is masked as the request
// wrote it and as the answer's copy of the command writes it.
TEST_F(XmlLogTest, SecretsAreMaskedAlsoAsXmlWritesThem) {
  RegisterXmlLogMaskPair("QV7Command2", "pin");
  UseLog();
  RunText("<QV7Query><QV7Command2 CMD=\"Do\" pin=\"a&amp;b&lt;c&quot;d'e\"/>"
          "<QV7Command2 CMD=\"Do\" pin='f&apos;g&gt;h'/></QV7Query>");
  TXmlLogThread::Instance().Flush();
  const std::string in = ReadAll(Params.LogDir + "/1_in.xml"), out = ReadAll(Params.LogDir + "/1_out.xml");
  ASSERT_NE(out.find("SourceCommand"), std::string::npos) << out;
  for (const std::string& text : {in, out}) {
    for (const char* part : {"a&amp;b", "b&lt;c", "c&quot;d", "f&apos;g", "g&gt;h", "g>h", "f'g"})
      EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// A secret is masked however the request spells it: character references,
// a literal tab or line end, either quote, blanks around "=", in the
// request's log and in the answer's copy. A request that does not read as
// XML (a broken attribute, a value without quotes, a request cut short) is
// masked from the secret's name on; one in UTF-16 is logged as read, masked.
TEST_F(XmlLogTest, SecretsAreMaskedHoweverTheRequestSpellsThem) {
  RegisterXmlLogMaskPair("QV7Command2", "pin");
  UseLog();
  struct TCase {
    std::string Request, Secret, KeptInRequest;
  } cases[] = {
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin=\"Ref&#83;ecret2\" id=\"a\"/></QV7Query>", "ECRET2",
       "pin=\"XXXXXXXXXXXXXX\" id=\"a\""},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin=\"Hex&#x53;ecret3\"/></QV7Query>", "ECRET3", "CMD=\"Do\""},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin='Tab\tSecret4'/></QV7Query>", "ECRET4", "pin='XXXXXXXXXXX'"},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin = \"Line\r\nSecret5\"/></QV7Query>", "ECRET5", "CMD=\"Do\""},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin=\"Broken6\" x=1/></QV7Query>", "BROKEN6", "CMD=\"Do\" pin"},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin=Bare7/></QV7Query>", "BARE7", "CMD=\"Do\" pin"},
      {"<QV7Query><QV7Command2 CMD=\"Do\" pin=\"Cut8\"", "CUT8", "CMD=\"Do\" pin"},
      {"<QV7Query><QV7Command2 CMD=\"Do\" PIN\t\"Odd9\"/></QV7Query>", "ODD9", "CMD=\"Do\" PIN"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    RunText(c.Request);
    ++n;
    TXmlLogThread::Instance().Flush();
    const std::string in = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_in.xml");
    const std::string out = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_out.xml");
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(out.empty());
    for (const std::string& text : {in, out}) EXPECT_EQ(UpperCase(text).find(c.Secret), std::string::npos) << text;
    EXPECT_NE(in.find(c.KeptInRequest), std::string::npos) << in;
  }
  // UTF-16 (little-endian, with its byte-order mark).
  std::string wide = "\xFF\xFE";
  for (char ch : std::string("<QV7Query><QV7Command2 CMD=\"Do\" pin=\"Wide10\"/></QV7Query>")) {
    wide += ch;
    wide += '\0';
  }
  Run(wide);
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
  ++n;
  TXmlLogThread::Instance().Flush();
  const std::string in = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_in.xml");
  EXPECT_NE(in.find("pin=\"XXXXXX\""), std::string::npos) << in;
  EXPECT_EQ(in.find('\0'), std::string::npos) << in;
  // Cut short, it does not read: logged as UTF-8, masked from the secret's
  // name on.
  wide.resize(wide.size() - 6);
  RunText(wide);
  ++n;
  TXmlLogThread::Instance().Flush();
  const std::string cut = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_in.xml");
  EXPECT_EQ(cut.find('\0'), std::string::npos) << cut;
  EXPECT_NE(cut.find("CMD=\"Do\" pinXXXX"), std::string::npos) << cut;
  EXPECT_EQ(UpperCase(cut).find("WIDE10"), std::string::npos) << cut;
}

// A secret is masked however the text it travels in is repaired: bytes
// that begin no character (a client writing an 8-bit code page without
// saying so), which the answer carries as U+FFFD, a surrogate pair the
// answer writes as one character, a request of another declared encoding
// read into UTF-8. Neither file holds any part of it, and the answer's file
// is valid UTF-8 as the client's answer is.
TEST_F(XmlLogTest, SecretsAreMaskedWhateverRepairTheirTextTakes) {
  RegisterXmlLogMaskPair("QV7Command2", "Password");
  UseLog();
  struct TCase {
    std::string Declaration, Secret;
  } cases[] = {
      {"", "Kitch\xE9nPass2026"},
      {"", "Lead\xC3Tail2026"},
      {"", "EndsLead2026\xC3"},
      {"", "\x80\x80" "Cont2026"},
      {"", "\xC0\xAFOver2026"},
      {"", "\xED\xA0\x80Surr2026"},
      {"", "\xED\xA0\xBD\xED\xB8\x80Pair2026"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Latin\xE9Pass2026"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(LogLineText(c.Secret));
    Run(c.Declaration + "<QV7Query><QV7Command2 CMD=\"Do\" Password=\"" + c.Secret + "\" id=\"" +
        std::to_string(n) + "\"/></QV7Query>");
    EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
    // The client's answer has the copy, repaired.
    EXPECT_NE(Text.find("2026"), std::string::npos) << Text;
    EXPECT_TRUE(IsValidUtf8(Text));
    ++n;
    TXmlLogThread::Instance().Flush();
    const std::string in = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_in.xml");
    const std::string out = ReadAll(Params.LogDir + "/" + std::to_string(n) + "_out.xml");
    ASSERT_NE(out.find("SourceCommand"), std::string::npos) << out;
    for (const std::string& text : {in, out}) {
      EXPECT_EQ(text.find("2026"), std::string::npos) << LogLineText(text);
      for (const char* part : {"Kitch", "Lead", "Tail", "Ends", "Cont", "Over", "Surr", "Pair", "Latin", "\xEF\xBF\xBD"})
        EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << LogLineText(text);
    }
    EXPECT_TRUE(IsValidUtf8(out)) << LogLineText(out);
  }
}

// A secret given twice is refused as XML refuses it, and logged masked
// from the secret's name on. Every other occurrence of a secret is masked
// in both files however the request spells it: in another attribute with a
// character reference, in an element's text with an entity, in character
// data, in another letter case.
TEST_F(XmlLogTest, EveryOccurrenceOfASecretIsMaskedAndATwiceGivenOneRefused) {
  RegisterXmlLogMaskPair("QV7Command2", "Password");
  UseLog();
  Run("<QV7Query><QV7Command2 CMD=\"Do\" Password=\"a1\" Password=\"DUPSECRET1\"/></QV7Query>");
  EXPECT_STREQ(Root().attribute("Status").value(), "Query Parse Error") << Text;
  EXPECT_NE(std::string(Root().attribute("ErrorText").value()).find("\"Password\" is given twice"), std::string::npos)
      << Text;
  EXPECT_TRUE(gRan.empty());
  Run("<QV7Query><QV7Command2 CMD=\"Do\" Password=\"RefSecret2\" Note=\"REF&#x53;ECRET2\" set=\"a&#10;refsecret2\">"
      "<Text>R&#101;fSecret2 and <![CDATA[refSECRET2]]></Text></QV7Command2></QV7Query>");
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
  TXmlLogThread::Instance().Flush();
  for (int n : {1, 2})
    for (const char* side : {"_in.xml", "_out.xml"}) {
      const std::string text = ReadAll(Params.LogDir + "/" + std::to_string(n) + side);
      SCOPED_TRACE(std::to_string(n) + side);
      ASSERT_FALSE(text.empty());
      const std::string upper = UpperCase(text);
      for (const char* secret : {"DUPSECRET1", "SECRET2", "&#X53;ECRET2", "R&#101;F"})
        EXPECT_EQ(upper.find(secret), std::string::npos) << secret << "\n" << text;
    }
  EXPECT_NE(ReadAll(Params.LogDir + "/1_in.xml").find("CMD=\"Do\" PasswordXXX"), std::string::npos);
  // Each spelling goes whole, what stands around it stays (the line end's
  // reference before it).
  const std::string in = ReadAll(Params.LogDir + "/2_in.xml");
  for (const char* masked : {"Note=\"XXXXXXXXXXXXXXX\"", "set=\"a&#10;XXXXXXXXXX\"", "<Text>XXXXXXXXXXXXXXX and ",
                             "<![CDATA[XXXXXXXXXX]]>"})
    EXPECT_NE(in.find(masked), std::string::npos) << masked << "\n" << in;
}

// A stop of the program ends the log's read of a large request: its
// secrets are not all known, so the request and the answer (whose first
// result copies the command) are masked as texts that do not read, from
// the secret's name on.
TEST_F(XmlLogTest, AStopDuringTheLogsReadMasksRequestAndAnswerAsUnread) {
  static int gLooks;
  struct TRestore {
    ~TRestore() { SetXmlStoppingHook(nullptr); }
  } restore;
  // The executor's read looks once (4,096 nodes), the log's next.
  SetXmlStoppingHook([] { return gLooks-- <= 0; });
  gLooks = 1;
  RegisterXmlLogMaskPair("QV7Command2", "Password");
  UseLog();
  std::string request = "<QV7Query><QV7Command2 CMD=\"Do\" Password=\"StopSecret9\"/>";
  for (int i = 0; i < 2500; ++i) request += "<QV7Command2 CMD=\"Do\"/>";
  Run(request + "</QV7Query>");
  EXPECT_TRUE(gRan.empty());
  EXPECT_STREQ(Root().child("CommandResult").attribute("ErrorText").value(), kXmlStoppingText);
  EXPECT_STREQ(Root().child("CommandResult").child("SourceCommand").child("QV7Command2").attribute("Password").value(),
               "StopSecret9");
  TXmlLogThread::Instance().Flush();
  for (const char* side : {"_in.xml", "_out.xml"}) {
    const std::string text = ReadAll(Params.LogDir + std::string("/1") + side);
    SCOPED_TRACE(side);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("StopSecret9"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("PasswordXXXX"), std::string::npos) << text.substr(0, 400);
  }
}

// Secrets the log's read does not get to know all of (a stop ends the read,
// or they pass the 8 MiB the log searches for, and the commands run on the
// request all the same): a copy of one standing before the first secret
// attribute's name (another attribute, a text, a comment, character data)
// is masked in both files too, as is all from that name on.
TEST_F(XmlLogTest, CopiesOfSecretsTheReadDidNotGetToKnowAreMasked) {
  static int gLooks;
  struct TRestore {
    ~TRestore() { SetXmlStoppingHook(nullptr); }
  } restore;
  RegisterXmlLogMaskPair("QV7Command2", "Password");
  RegisterXmlLogMaskPair("Login", "Password");
  UseLog();
  const std::string copies = "<QV7Command2 CMD=\"Do\" Note=\"CopySecret7\" Other='CopySecret7'>"
                             "<Text>CopySecret7</Text><!-- CopySecret7 --><![CDATA[CopySecret7]]>";
  std::string stopped = "<QV7Query>" + copies + "<Login Password=\"CopySecret7\"/>";
  for (int i = 0; i < 2500; ++i) stopped += "<Login n=\"1\"/>";
  struct TCase {
    const char* Name;
    std::string Request;
    int Looks;  // the stop looks before one is seen (-1: none is)
  } cases[] = {
      {"a stop", stopped + "</QV7Command2></QV7Query>", 1},
      {"9 MiB of secrets",
       "<QV7Query>" + copies + "<Login Password=\"CopySecret7\"/><Login Password=\"" + std::string(9u << 20, 'v') +
           "\"/></QV7Command2></QV7Query>",
       -1},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    gLooks = c.Looks;
    SetXmlStoppingHook(c.Looks < 0 ? nullptr : +[] { return gLooks-- <= 0; });
    Run(c.Request);
    // The client's answer copies the command: the log's masking is what hides it.
    EXPECT_NE(Text.find("Note=\"CopySecret7\""), std::string::npos) << Text.substr(0, 600);
    ++n;
    TXmlLogThread::Instance().Flush();
    for (const char* side : {"_in.xml", "_out.xml"}) {
      const std::string text = ReadAll(Params.LogDir + "/" + std::to_string(n) + side);
      SCOPED_TRACE(side);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.find("CopySecret7"), std::string::npos) << text.substr(0, 600);
      EXPECT_EQ(text.find("vvvv"), std::string::npos) << text.substr(0, 600);
      // The markup before the first secret attribute's name stays.
      EXPECT_NE(text.find(side == std::string("_in.xml")
                              ? "<QV7Command2 CMD=\"XX\" Note=\"XXXXXXXXXXX\" Other='XXXXXXXXXXX'><Text>XXXXXXXXXXX</Text>"
                              : "<QV7Command2 CMD=\"XX\" Note=\"XXXXXXXXXXX\" Other=\"XXXXXXXXXXX\"><Text>XXXXXXXXXXX</Text>"),
                std::string::npos)
          << text.substr(0, 600);
    }
  }
}

// A secret is masked as the executor's reader reads it, however odd its
// spelling, in the request and in the answer's copy: a number past
// U+10FFFF or one that wraps in 32 bits, a NUL that ends the value,
// character data whose line end the reader makes "\n". A document type
// holding markup, which the reader skips whole, is refused, and the
// request logged masked from the secret's name on.
TEST_F(XmlLogTest, SecretsAreMaskedAsTheReaderReadsThem) {
  RegisterXmlLogMaskPair("QV7Command2", "Password");
  UseLog();
  const std::string command = "<QV7Command2 CMD=\"Do\" Password=\"";
  struct TCase {
    std::string Request, Status, Secret;
  } cases[] = {
      {"<QV7Query>" + command + "Big2026&#1114112;\"/></QV7Query>", "Ok", "BIG2026"},
      {"<QV7Query>" + command + "Wrap2026&#4294967361;\"/></QV7Query>", "Ok", "WRAP2026"},
      {"<QV7Query>" + command + "Zero2026&#0;\"/></QV7Query>", "Ok", "ZERO2026"},
      {"<QV7Query>" + command + "Cd&#10;Data2026\"><![CDATA[Cd\r\nData2026]]></QV7Command2></QV7Query>", "Ok",
       "DATA2026"},
      {"<!DOCTYPE QV7Query <!-- > <x y=' -->><QV7Query>" + command + "Doc2026\"/></QV7Query><!-- '/> -->",
       "Query Parse Error", "DOC2026"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    Run(c.Request);
    EXPECT_STREQ(Root().attribute("Status").value(), c.Status.c_str()) << Text;
    ++n;
    TXmlLogThread::Instance().Flush();
    for (const char* side : {"_in.xml", "_out.xml"}) {
      const std::string text = ReadAll(Params.LogDir + "/" + std::to_string(n) + side);
      ASSERT_FALSE(text.empty()) << side;
      EXPECT_EQ(UpperCase(text).find(c.Secret), std::string::npos) << side << "\n" << LogLineText(text);
    }
  }
  EXPECT_EQ(std::string(Root().attribute("ErrorText").value()),
            "The document type holds markup, which a request may not have (offset 19)");
}

// Forty thousand secrets in one request, each spelled one of several ways
// (as written, with an entity, with character references, in an element's
// text, in character data, in a comment with references in any letter
// case), many the start of another ("Pw1", "Pw12", "Pw123") and two that
// overlap in another attribute: every one is masked whole in the request's
// file and in the answer's copy of the command, and what holds them reads
// as "X" alone.
TEST_F(XmlLogTest, ManySecretsAreEachMaskedInRequestAndAnswer) {
  RegisterXmlLogMaskPair("Login", "Password");
  UseLog();
  constexpr int kSecrets = 40000;
  int copies = 0;  // secrets written twice, in a "Login" of their own
  std::string request = "<QV7Query><QV7Command2 CMD=\"Do\"><Login Password=\"OverAB\"/><Login Password=\"ABlap\"/>"
                        "<Login Note=\"OverABlap\"/>";
  for (int i = 0; i < kSecrets; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0: request += "<Login Password=\"Pw" + n + "\"/>"; break;
      case 1: request += "<Login Password=\"&#80;w" + n + "\"/>"; break;
      case 2:
        request += "<Login Password='P&#x77;" + n + "&amp;&lt;\"'/><Login Note=\"&#x70;W" + n + "&amp;&#60;&quot;\"/>"
                   "<!-- &#X70;W" + n + "&AMP;&#60;&QUOT; -->";
        ++copies;
        break;
      case 3: request += "<Login Password=\"Pw" + n + "\"><Note>pw" + n + "</Note></Login>"; break;
      case 4: request += "<Login Password=\"Pw" + n + "\"><![CDATA[PW" + n + "]]></Login>"; break;
      default: request += "<Login Password=\"Pw&#x" + std::to_string(0x30 + n[0] - '0') + ";" + n.substr(1) + "\"/>";
    }
  }
  request += "</QV7Command2></QV7Query>";
  Run(request);
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text.substr(0, 400);
  TXmlLogThread::Instance().Flush();
  for (const char* side : {"_in.xml", "_out.xml"}) {
    SCOPED_TRACE(side);
    const std::string text = ReadAll(Params.LogDir + "/1" + side);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str())) << text.substr(0, 400);
    int logins = 0, unmasked = 0;
    std::string first;
    const auto masked = [](std::string_view v) { return !v.empty() && v.find_first_not_of('X') == std::string::npos; };
    for (const pugi::xpath_node& login : doc.select_nodes("//Login")) {
      ++logins;
      const pugi::xml_node e = login.node();
      for (const char* held : {e.attribute("Password").value(), e.attribute("Note").value(), e.child_value(),
                               e.child_value("Note")})
        if (*held && !masked(held) && ++unmasked == 1) first = held;
    }
    EXPECT_EQ(logins, kSecrets + copies + 3);
    EXPECT_EQ(unmasked, 0) << "first: " << first;
    EXPECT_EQ(UpperCase(text).find("PW1"), std::string::npos);
    EXPECT_EQ(UpperCase(text).find("&AMP;&#60;"), std::string::npos);
  }
}

// A request nested deeper than any reader of outside XML takes is refused,
// with the masking on or off: the masking's walk never meets it, and the
// logger refuses it too when asked directly.
TEST_F(XmlLogTest, ADeepRequestIsRefusedWithMaskingOnAsWithout) {
  std::string deep = "<QV7Query><QV7Command CMD=\"Do\" pin=\"Secret1\">";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</QV7Command></QV7Query>";
  for (bool masking : {false, true}) {
    SCOPED_TRACE(masking ? "masking" : "no masking");
    ClearXmlLogMaskPairs();
    if (masking) RegisterXmlLogMaskPair("QV7Command", "pin");
    UseLog();
    Run(deep);
    EXPECT_STREQ(Root().attribute("Status").value(), "Query Parse Error") << Text.substr(0, 400);
    EXPECT_STREQ(Root().attribute("ErrorText").value(), "The request nests its elements deeper than 64 levels");
    EXPECT_TRUE(gRan.empty());
  }
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(deep.c_str()));
  TXmlLogger logger(Params);
  EXPECT_THROW(logger.CollectMaskedValues(doc), EXMLError);
  // At the limit the walk runs: 64 levels with the root.
  std::string limit = "<QV7Query><QV7Command CMD=\"Do\" pin=\"Secret2\">";
  for (int i = 0; i < 62; ++i) limit += "<a>";
  for (int i = 0; i < 62; ++i) limit += "</a>";
  limit += "</QV7Command></QV7Query>";
  ASSERT_TRUE(doc.load_string(limit.c_str()));
  EXPECT_NO_THROW(logger.CollectMaskedValues(doc));
  Run(limit);
  EXPECT_STREQ(Root().attribute("Status").value(), "Ok") << Text;
}

TEST_F(XmlLogTest, MaxLogFilesCountsRequestsEachKeptWithItsAnswer) {
  Params.MaxLogFiles = 3;
  UseLog();
  for (int i = 0; i < 5; ++i) RunText("<QV7Query><QV7Command CMD=\"Do\"/></QV7Query>");
  EXPECT_EQ(Files(Params.LogDir),
            (std::set<std::string>{"3_in.xml", "3_out.xml", "4_in.xml", "4_out.xml", "5_in.xml", "5_out.xml"}));
}

TEST_F(XmlLogTest, PackingTakesTheOldestThousandAndDropsArchivesAfterThirtyDays) {
  platform::TScopedManualClock clock(1000000, platform::LocalDateTimeOf(std::time(nullptr)));
  const std::string log = Dir + "/log/", pack = Dir + "/log/PackedLogs/";
  fs::create_directories(log);
  for (int i = 0; i < 2100; ++i) std::ofstream(log + std::to_string(i) + "_in.xml") << i;
  for (int i = 0; i < 1000; ++i)  // the oldest thousand
    fs::last_write_time(log + std::to_string(i) + "_in.xml", fs::file_time_type::clock::now() - std::chrono::hours(1));
  Touch(pack + "QvArch_old.zip", 31);
  Touch(pack + "QvArch_recent.zip", 29);
  RunXmlLogPack(log, pack);
  std::set<std::string> archives = Files(pack);
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(archives.count("QvArch_recent.zip"), 1u);
  archives.erase("QvArch_recent.zip");
  const std::string zip = *archives.begin();
  EXPECT_TRUE(zip.size() == 24 && zip.rfind("QvArch_", 0) == 0 && zip[13] == '_') << zip;
  std::set<std::string> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_filename(a, (pack + zip).c_str(), 65536), ARCHIVE_OK);
  for (archive_entry* e = nullptr; archive_read_next_header(a, &e) == ARCHIVE_OK;) {
    entries.insert(archive_entry_pathname(e));
    std::string data(16, '\0');
    data.resize(static_cast<size_t>(archive_read_data(a, data.data(), data.size())));
    EXPECT_EQ(data + "_in.xml", archive_entry_pathname(e));
  }
  archive_read_free(a);
  EXPECT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.count("999_in.xml"), 1u);
  EXPECT_EQ(entries.count("1000_in.xml"), 0u);
  // 1100 left: fewer than 2000, so no second pass; the same second's
  // archive name gets a number next time.
  std::set<std::string> left = Files(log);
  left.erase("PackedLogs");
  EXPECT_EQ(left.size(), 1100u);
  for (int i = 0; i < 1000; ++i) std::ofstream(log + "n" + std::to_string(i) + "_in.xml") << i;
  RunXmlLogPack(log, pack);
  EXPECT_EQ(Files(pack).count(zip.substr(0, 20) + "_1.zip"), 1u);
}

}  // namespace xmllog_test
}  // namespace
}  // namespace qv::xmltest
