// Reading replication journals: every parameter type, the attributes of
// commands and document, the forms a server writes (plain and packed, with
// or without a password) and the journals that must fail whole.
#include "sync/dbsync/dbsyncjournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/variants.h"
#include "base/text/base64.h"
#include "base/sevenzip_tool.h"
#include "db/dbintf.h"
#include "sync/dbsync/journal_maker.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::MakeJournalXml;
using test::TJournalCommand;
using test::TJournalParam;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv_journal_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  TDBSyncJournal& Journal() {
    if (!FJournal) FJournal = std::make_unique<TDBSyncJournal>(Folder, "qv7", "Secret", "VERSION");
    return *FJournal;
  }
  void Read(const std::string& bytes, bool packed = false) {
    TStringStream stream(bytes);
    Journal().ReadFromStream(stream, packed);
  }
  std::string ErrorOf(const std::string& bytes, bool packed = false) {
    try {
      Read(bytes, packed);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no error)";
  }
  // A journal of one command holding the one parameter.
  static std::string OneParam(const std::string& type, const std::string& value) {
    return MakeJournalXml({{"INSERT INTO T VALUES (?)", {{type, value, "P"}}}});
  }

  std::string Folder;
  std::unique_ptr<TDBSyncJournal> FJournal;
};

TEST_F(JournalTest, ConvertsEveryParameterTypeOfTheTable) {
  struct Case {
    const char* Type;
    std::string Text;
    uint8_t Tag;
    std::function<void(const TVarRec&)> Check;
  };
  const std::vector<Case> cases = {
      {"Integer", "-123", vtInteger, [](const TVarRec& v) { EXPECT_EQ(v.VInteger, -123); }},
      {"Int64", "9000000000", vtInt64, [](const TVarRec& v) { EXPECT_EQ(*v.VInt64, 9000000000LL); }},
      {"Boolean", "True", vtBoolean, [](const TVarRec& v) { EXPECT_TRUE(v.VBoolean); }},
      {"Boolean", "false", vtBoolean, [](const TVarRec& v) { EXPECT_FALSE(v.VBoolean); }},
      {"Boolean", "1", vtBoolean, [](const TVarRec& v) { EXPECT_TRUE(v.VBoolean); }},
      {"Extended", "1 234.5", vtExtended, [](const TVarRec& v) { EXPECT_EQ(*v.VExtended, 1234.5L); }},
      {"Extended", "-2.5E-3", vtExtended, [](const TVarRec& v) { EXPECT_EQ(*v.VExtended, -0.0025L); }},
      // Exact to the last of four decimals, however large.
      {"Currency", "922337203685.4775", vtCurrency,
       [](const TVarRec& v) { EXPECT_EQ(*v.VCurrency, 9223372036854775LL); }},
      {"Currency", "-12.3", vtCurrency, [](const TVarRec& v) { EXPECT_EQ(*v.VCurrency, -123000); }},
      {"Currency", "0.00005", vtCurrency, [](const TVarRec& v) { EXPECT_EQ(*v.VCurrency, 1); }},
      {"Variant", "Привет", vtVariant,
       [](const TVarRec& v) { EXPECT_EQ(v.VVariant->VarType(), varOleStr); }},
      {"Char", "Xyz", vtChar, [](const TVarRec& v) { EXPECT_EQ(v.VChar, 'X'); }},
      {"String", "Привет & <мир>", vtAnsiString,
       [](const TVarRec& v) { EXPECT_EQ(AnsiToUtf8(*v.VAnsiString), "Привет & <мир>"); }},
      {"String", " ", vtAnsiString, [](const TVarRec& v) { EXPECT_EQ(*v.VAnsiString, " "); }},
      // The language's 8-bit set: one byte a letter.
      {"AnsiString", "Crème brûlée", vtAnsiString,
       [](const TVarRec& v) {
         EXPECT_EQ(v.VAnsiString->size(), 12u);
         EXPECT_EQ(CurrentCharsetToUtf8(*v.VAnsiString), "Crème brûlée");
       }},
      {"BLOB", "AAEC/w==", vtInterface,
       [](const TVarRec& v) {
         auto* blob = dynamic_cast<IDBBlobValue*>(v.VInterface);
         ASSERT_NE(blob, nullptr);
         EXPECT_EQ(blob->AsString(), std::string("\x00\x01\x02\xFF", 4));
       }},
      {"Base64String", "SGVsbG8=", vtAnsiString, [](const TVarRec& v) { EXPECT_EQ(*v.VAnsiString, "Hello"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Text);
    Read(OneParam(c.Type, c.Text));
    ASSERT_EQ(Journal().Count(), 1);
    ASSERT_EQ(Journal().Items(0).Params().size(), 1u);
    const TVarRec& v = Journal().Items(0).Params()[0];
    ASSERT_EQ(v.VType, c.Tag);
    c.Check(v);
  }
}

// With the system code page 1252 (and the main language's charset 0, the
// Western one), accented text reaches the 8-bit form the publisher's text
// has there, whichever type carries it; a character the page lacks becomes
// "?" and the journal names the parameters that lost one, once each.
TEST_F(JournalTest, TextsTakeTheSystemCodePageAndNameTheParametersThatLostCharacters) {
  struct TCodePage {
    TCodePage() { SetSystemCodePage(1252); }
    ~TCodePage() { SetSystemCodePage(1251); }
  } codePage;
  const std::string latin1 = "Cr\xE8me br\xFBl\xE9" "e";
  struct Case {
    std::vector<TJournalParam> Params;
    std::vector<std::string> Stored;  // the bytes of each string parameter
    std::vector<std::string> Lost;
  };
  const std::vector<Case> cases = {
      {{{"String", "Crème brûlée", "NAME"}}, {latin1}, {}},
      {{{"AnsiString", "Crème brûlée", "NAME"}}, {latin1}, {}},
      // The UTF-8 form of the publisher's text, Base64-encoded.
      {{{"Base64String", Base64Encode("Crème brûlée"), "NAME"}}, {latin1}, {}},
      // Bytes that are no UTF-8 are an 8-bit writer's, taken as they are.
      {{{"Base64String", Base64Encode(latin1), "NAME"}}, {latin1}, {}},
      // A "?" of the text itself is no loss.
      {{{"String", "Crème?", "NAME"}}, {"Cr\xE8me?"}, {}},
      {{{"String", "Борщ", "NAME"}, {"String", "Kiev", "CITY"}}, {"????", "Kiev"}, {"NAME"}},
      {{{"AnsiString", "Крем", "A"}, {"Base64String", Base64Encode("Щи"), "B"}, {"String", "Ухa", "A"}},
       {"????", "??", "??a"},
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Params[0].Type + " " + c.Params[0].Value);
    Read(MakeJournalXml({{"INSERT INTO T VALUES (?)", c.Params}}));
    ASSERT_EQ(Journal().Count(), 1);
    const TArrayOfConst& p = Journal().Items(0).Params();
    ASSERT_EQ(p.size(), c.Stored.size());
    for (size_t i = 0; i < p.size(); ++i) {
      ASSERT_EQ(p[i].VType, vtAnsiString);
      EXPECT_EQ(*p[i].VAnsiString, c.Stored[i]);
    }
    EXPECT_EQ(Journal().LostCharacters(), c.Lost);
  }
  // A first character the page lacks is lost too; only the first counts.
  Read(MakeJournalXml({{"X", {{"Char", "Жa", "C"}, {"Char", "aЖ", "D"}}}}));
  EXPECT_EQ(Journal().Items(0).Params()[0].VChar, '?');
  EXPECT_EQ(Journal().Items(0).Params()[1].VChar, 'a');
  EXPECT_EQ(Journal().LostCharacters(), std::vector<std::string>{"C"});
}

TEST_F(JournalTest, TypeNamesAreComparedWithoutCase) {
  Read(MakeJournalXml({{"X", {{"integer", "7"}, {"INT64", "8"}, {"blob", "AA=="}, {"sTrInG", "s"}}}}));
  const TArrayOfConst& p = Journal().Items(0).Params();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].VType, vtInteger);
  EXPECT_EQ(p[1].VType, vtInt64);
  EXPECT_EQ(p[2].VType, vtInterface);
  EXPECT_EQ(p[3].VType, vtAnsiString);
}

TEST_F(JournalTest, BlobsDecodeAcrossLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += char(i);
  std::string base64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7\r\n"
                       "PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3\n"
                       "  eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz\r\n"
                       "tLW2t7i5uru8vb6/wMHCw8TFxsc=";
  Read(OneParam("BLOB", base64));
  auto* blob = dynamic_cast<IDBBlobValue*>(Journal().Items(0).Params()[0].VInterface);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->AsString(), bytes);
}

TEST_F(JournalTest, ReadsCommandsDocumentAndNames) {
  // Any element names, text and comments between commands and inside them
  // are no part of a command, "Param" children only are parameters.
  Read("<?xml version=\"1.0\"?>\n<Whatever OldTransactionGUID=\"{5B2F}\">\n"
       "  stray text <!-- a comment -->\n"
       "  <Cmd RowsUpdated=\"3\" Duration=\"12\"><Text>UPDATE T SET A = ?</Text>ignored"
       "<Other Type=\"Integer\">1</Other><Param Type=\"Integer\">5</Param><param Type=\"Integer\">6</param></Cmd>\n"
       "  <Another><Text>DELETE FROM T</Text></Another>\n"
       "  <Third RowsUpdated=\"4294967297\" Duration=\"-1\"/>\n"
       "</Whatever>");
  EXPECT_EQ(Journal().OldTransactionGUID(), "{5B2F}");
  ASSERT_EQ(Journal().Count(), 3);
  const TSQLQueryInfo& first = Journal().Items(0);
  EXPECT_EQ(first.SQL(), "UPDATE T SET A = ?");
  EXPECT_EQ(first.RowsUpdated(), 3);
  EXPECT_EQ(first.Duration(), 12);
  ASSERT_EQ(first.Params().size(), 1u);
  EXPECT_EQ(first.Params()[0].VInteger, 5);
  EXPECT_EQ(first.ParamNames(), std::vector<std::string>{"?"});
  // Without parameters, row count or text.
  EXPECT_EQ(Journal().Items(1).SQL(), "DELETE FROM T");
  EXPECT_EQ(Journal().Items(1).RowsUpdated(), 0);
  EXPECT_TRUE(Journal().Items(1).Params().empty());
  EXPECT_TRUE(Journal().Items(1).ParamNames().empty());
  EXPECT_EQ(Journal().Items(2).SQL(), "");
  // 64-bit values keep their low 32 bits.
  EXPECT_EQ(Journal().Items(2).RowsUpdated(), 1);
  EXPECT_EQ(Journal().Items(2).Duration(), -1);

  // A second read replaces the first's content.
  Read(MakeJournalXml({{"A", {{"Integer", "1", "Id"}, {"String", "x"}}, 2, 0, true}}));
  EXPECT_EQ(Journal().OldTransactionGUID(), "");
  ASSERT_EQ(Journal().Count(), 1);
  EXPECT_EQ(Journal().Items(0).ParamNames(), (std::vector<std::string>{"Id", "?"}));
}

TEST_F(JournalTest, FailsWholeOnWhatItCannotRead) {
  struct Case {
    const char* Name;
    std::string Xml;
    std::string Message;  // the start of the error text
  };
  const std::vector<Case> cases = {
      {"no Type", OneParam("", "1"), " not implemented"},
      {"unknown type", OneParam("PChar", "1"), "PChar not implemented"},
      {"bad integer", OneParam("Integer", "12x"), "'12x' is not a valid integer value"},
      {"integer beyond 32 bits", OneParam("Integer", "3000000000"), "'3000000000' is not a valid integer value"},
      {"bad boolean", OneParam("Boolean", "yes"), "'yes' is not a valid boolean value"},
      {"bad float", OneParam("Extended", "1,5"), "'1,5' is not a valid floating point value"},
      {"bad currency", OneParam("Currency", "1.2.3"), "'1.2.3' is not a valid floating point value"},
      {"bad Base64", OneParam("BLOB", "AB$="), "Invalid Base64 text"},
      {"text that is no UTF-8", OneParam("String", "caf\xE9"), "A journal parameter's text is not UTF-8"},
      {"variant that is no UTF-8", OneParam("Variant", "\xC3"), "A journal parameter's text is not UTF-8"},
      {"bad row count", "<J><C RowsUpdated=\"many\"/></J>", "Attribute \"RowsUpdated\" of \"C\" is not an integer"},
      {"bad XML", "<J><C></J>", "Bad journal XML"},
      {"empty file", "", "Bad journal XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error = ErrorOf(c.Xml);
    EXPECT_EQ(error.substr(0, c.Message.size()), c.Message) << error;
  }
  // The commands before the failing one are left for the caller to discard.
  std::string xml = MakeJournalXml({{"A", {}}, {"B", {{"Integer", "1"}, {"Nope", "2"}}}});
  EXPECT_THROW(Read(xml), EAssertionFailed);
  EXPECT_EQ(Journal().Count(), 1);
}

TEST_F(JournalTest, ReadsPackedJournalsWithTheDatabasePassword) {
  test::T7zMaker maker;
  if (!maker.Available()) GTEST_SKIP() << test::k7zzMissing;
  const std::string xml = MakeJournalXml({{"INSERT INTO T VALUES (?)", {{"String", "packed"}}}}, "{G}");
  struct Case {
    const char* Name;
    std::vector<std::string> Switches;
    std::string Error;  // "" when it reads
  };
  const std::vector<Case> cases = {
      {"no password", {"-m0=LZMA"}, ""},
      {"encrypted", {"-m0=LZMA2", "-pSecret"}, ""},
      {"encrypted header", {"-m0=LZMA", "-pSecret", "-mhe=on"}, ""},
      {"wrong password", {"-m0=LZMA2", "-pOther"}, "Wrong password or damaged 7z archive"},
      {"wrong password, encrypted header", {"-pOther", "-mhe=on"}, "Wrong password or damaged 7z archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> archive = maker.Pack({{"00000000000000000001", xml}}, c.Switches);
    std::string bytes(archive.begin(), archive.end());
    EXPECT_EQ(ErrorOf(bytes, true), c.Error.empty() ? "(no error)" : c.Error);
    if (c.Error.empty()) {
      ASSERT_EQ(Journal().Count(), 1);
      EXPECT_EQ(*Journal().Items(0).Params()[0].VAnsiString, "packed");
      EXPECT_EQ(Journal().OldTransactionGUID(), "{G}");
    }
  }
  // A plain journal where a packed one is expected is no archive.
  EXPECT_EQ(ErrorOf(xml, true), "Not a 7z archive");
}

// The applier splits a text once for a run of commands that share it, going
// by what the journal says of each command: the same text as the command
// before it, whether the journal was read or its commands added, and never
// across journals.
TEST_F(JournalTest, SaysWhichCommandRepeatsTheTextBeforeIt) {
  const std::vector<std::string> texts = {"A", "A", "B", "B", "A", "", "", "AB"};
  const std::vector<bool> same = {false, true, false, true, false, false, true, false};
  std::vector<TJournalCommand> commands;
  for (const std::string& t : texts) commands.push_back(TJournalCommand(t, {}));
  auto flags = [&] {
    std::vector<bool> out;
    for (int i = 0; i < Journal().Count(); ++i) out.push_back(Journal().Items(i).SameSQLAsBefore());
    return out;
  };
  Read(MakeJournalXml({TJournalCommand("A", {})}));
  Read(MakeJournalXml(commands));
  EXPECT_EQ(flags(), same);
  Journal().Clear();
  Journal().AddCommand("A", TOpenArray(), nullptr, 0, 0);
  EXPECT_EQ(flags(), std::vector<bool>{false});
  for (size_t i = 1; i < texts.size(); ++i) Journal().AddCommand(texts[i], TOpenArray(), nullptr, 0, 0);
  EXPECT_EQ(flags(), same);
}

TEST_F(JournalTest, MakesItsFolderUnderTheAlias) {
  EXPECT_EQ(Journal().JournalFolder(), Folder + "/qv7/Journal/");
  EXPECT_TRUE(fs::is_directory(Folder + "/qv7/Journal"));
  EXPECT_EQ(Journal().VersionRowName(), "VERSION");
}

TEST(SQLQueryInfo, CopiesParametersAndChecksTheirNames) {
  std::vector<std::string> names = {"A", "B"};
  std::unique_ptr<TSQLQueryInfo> info;
  {
    std::string text = "owned";
    int64_t big = 1LL << 40;
    TVarRec params[] = {VarRecAnsiString(&text), VarRecInt64(&big)};
    info = std::make_unique<TSQLQueryInfo>("SQL", TOpenArray(params, 2), &names, 5, 6);
    text = "changed";
    big = 0;
  }
  EXPECT_EQ(*info->Params()[0].VAnsiString, "owned");
  EXPECT_EQ(*info->Params()[1].VInt64, 1LL << 40);
  EXPECT_EQ(info->ParamNames(), names);
  EXPECT_EQ(info->RowsUpdated(), 5);
  EXPECT_EQ(info->Duration(), 6);

  TVarRec one[] = {VarRecInt(1)};
  EXPECT_EQ(TSQLQueryInfo("S", TOpenArray(one, 1), nullptr, 0, 0).ParamNames(), std::vector<std::string>{"?"});
  try {
    TSQLQueryInfo("INSERT", TOpenArray(one, 1), &names, 0, 0);
    FAIL() << "a names count that differs must fail";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().substr(0, 12), "2<>1, INSERT");
  }
}

}  // namespace
}  // namespace qv
