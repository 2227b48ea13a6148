/*
 * Checks dictionary loading, translation and saving against real files. Fixture tests write small
 * dictionaries beside a made-up program path, and those that need the module pass that path to
 * LocalizeInit and read the results through DictList and TranslateText. Others drive a TDictionary
 * directly, which is how the old file form and the sorted entry list are checked. The module state
 * is process-wide, so LocalizeDone runs after each fixture test, before the folder is deleted.
 */
#include "base/lang/localize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/lang/langconv.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class LocalizeTest : public ::testing::Test {
 protected:
  // The process id and the test name make the folder unique, so parallel runs do not read each
  // other's dictionaries. Removing it first clears what an aborted run with the same id may have
  // left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_localize_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // No file is created under this name. It only supplies the folder and the base name from which
    // names such as morlex.ENG are built.
    exe_ = (dir_ / "morlex").string();
  }
  void TearDown() override {
    LocalizeDone();
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& data) {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << data;
  }
  static std::string Xml(const std::string& attrs, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data " + attrs + ">" + entries + "</Data>";
  }
  // Builds an old-form file: a four-byte header left as it is, then the line form with each byte
  // complemented. Line feeds are complemented too, so 0x0A is stored as 0xF5 and the file shows no
  // line structure until it is decoded.
  static std::string Inverted(std::string lineForm) {
    for (auto& c : lineForm) c = static_cast<char>(~static_cast<unsigned char>(c));
    return std::string("\x04LNG", 4) + lineForm;
  }

  fs::path dir_;
  std::string exe_;
};

// Both files hold well-formed dictionaries, so it is the extension that keeps them out of the
// list. Had either been loaded, "a" would come back as "A". With nothing else to load, one empty
// English dictionary stands in, so index 0 is valid even without files.
TEST_F(LocalizeTest, NoDictionaryLeavesTextsAndKeepsAnEmptyEnglishOne) {
  Write("morlex.TXT", Xml("langName=\"Text\"", "<e from=\"a\" to=\"A\"/>"));
  Write("morlex.INI", Xml("langName=\"Ini\"", "<e from=\"a\" to=\"A\"/>"));
  LocalizeInit(exe_);
  ASSERT_EQ(DictList()->Count(), 1);
  EXPECT_EQ(DictList()->GetExt(0), ".ENG");
  EXPECT_EQ(DictList()->Items(0).LangName, "English");
  EXPECT_EQ(DictList()->Items(0).LayoutID, "00000409");
  EXPECT_EQ(TranslateText("a"), "a");
}

TEST_F(LocalizeTest, XmlDictionaryConvertsToItsCharsetAndTranslatesLines) {
  // lower-case extension on disk: found all the same
  Write("morlex.eng", Xml("fromCharset=\"204\" toCharset=\"204\" layoutID=\"00000419\" langName=\"Русский\"",
                          "<e from=\"a\" to=\"A\"/><e from=\"b\" to=\"B\"/><e from=\" Save \" to=\"Сохранить\"/>"
                          "<e from=\"empty\" to=\"\"/>"));
  LocalizeInit(exe_);
  ASSERT_EQ(DictList()->Count(), 1);
  TDictionary& d = DictList()->Items(0);
  EXPECT_EQ(d.Ext, ".ENG");
  EXPECT_EQ(d.LangName, "\xD0\xF3\xF1\xF1\xEA\xE8\xE9");  // cp1251
  // The number is the layout text "00000419" read as hexadecimal.
  EXPECT_EQ(d.LanguageId(), 0x419);
  // A text is cut at its line breaks and each line is looked up alone. The breaks and the blank
  // line between them survive unchanged.
  EXPECT_EQ(TranslateText("a\r\n\r\nb"), "A\r\n\r\nB");
  EXPECT_EQ(TranslateText("a\r\na"), "A\r\nA");
  EXPECT_EQ(TranslateText("a\r\n"), "A\r\n");
  // Blanks around the text are ignored both when an entry is stored and when it is looked up. The
  // entry " Save " therefore answers for " Save " and "Save" alike, and the result carries no
  // blanks.
  EXPECT_EQ(TranslateText(" Save "), "\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC");
  EXPECT_EQ(TranslateText("Save"), "\xD1\xEE\xF5\xF0\xE0\xED\xE8\xF2\xFC");
  EXPECT_EQ(TranslateText("save"), "save");    // case-sensitive
  EXPECT_EQ(TranslateText("empty"), "empty");  // an empty translation does not translate
}

// The file starts with a UTF-8 byte order mark and names no charsets, so the two charset values
// expected below come from the loader, not from attributes.
TEST_F(LocalizeTest, XliffDictionary) {
  Write("morlex.ENG",
        "\xEF\xBB\xBF<xliff version=\"1.2\" xmlns:ynxlng=\"urn:x\"><file target-language=\"en\" "
        "ynxlng:kbdname=\"00000409\"><body>"
        "<trans-unit id=\"1\"><source>\xD0\x9F\xD0\xBE\xD0\xBA\xD0\xB0</source><target>Show</target></trans-unit>"
        "<trans-unit id=\"2\"><source>Same</source><target/></trans-unit>"
        "</body></file></xliff>");
  LocalizeInit(exe_);
  TDictionary& d = DictList()->Items(0);
  EXPECT_EQ(d.LangName, "en");
  EXPECT_EQ(d.ToCharset, 85);
  EXPECT_EQ(d.FromCharset, 204);
  EXPECT_EQ(TranslateText("\xCF\xEE\xEA\xE0"), "Show");  // source converted to cp1251
  std::string r;
  // This differs from the other XML form, where an entry with an empty translation counts as not
  // translated. Here the lookup succeeds and gives back the source.
  EXPECT_TRUE(d.Translate("Same", r));  // empty target: the source itself
  EXPECT_EQ(r, "Same");
}

TEST_F(LocalizeTest, OldFormRoundTripAndLostUnterminatedEntry) {
  TDictionary d;
  d.LangName = "Deutsch";
  d.LayoutID = "00000407";
  d.ToCharset = 0;
  d.FromCharset = 204;
  d.Ext = ".DEU";
  d.AddTranslate("Yes", "Ja", true);
  d.AddTranslate("No", "Nein", true);
  // SaveToFile takes the program path and puts the dictionary's own Ext behind it, which gives
  // morlex.DEU. LoadFromFile, in contrast, takes the complete file name.
  d.SaveToFile(exe_);
  EXPECT_TRUE(fs::exists(dir_ / "morlex.DEU"));

  TDictionary back;
  back.LoadFromFile((dir_ / "morlex.DEU").string());
  EXPECT_EQ(back.LangName, "Deutsch");
  EXPECT_EQ(back.LayoutID, "00000407");
  EXPECT_EQ(back.ToCharset, 0);
  EXPECT_EQ(back.FromCharset, 204);
  EXPECT_EQ(back.Ext, ".DEU");
  ASSERT_EQ(back.Count(), 2);
  std::string r;
  EXPECT_TRUE(back.Translate("No", r));
  EXPECT_EQ(r, "Nein");

  // The last translation without its line feed is lost; a bad charset keeps
  // the default; an empty source is skipped.
  Write("morlex.FRA", Inverted("Francais\n \n0000040C123\n \nxx\n \n1252\n\nz\nOui\nYes\nNon\nNo"));
  TDictionary fra;
  fra.LoadFromFile((dir_ / "morlex.FRA").string());
  EXPECT_EQ(fra.LayoutID, "0000040C");
  EXPECT_EQ(fra.ToCharset, 204);
  EXPECT_EQ(fra.FromCharset, 1252);
  ASSERT_EQ(fra.Count(), 1);
  EXPECT_EQ(fra.Source(0), "Oui");
}

TEST_F(LocalizeTest, BrokenDictionariesAreDroppedAndDefaultComesFirst) {
  // The bytes C3 28 are not valid UTF-8, which costs the whole file and not just this entry. An
  // empty English dictionary then takes its place, hence the zero count at index 0.
  Write("morlex.ENG", Xml("toCharset=\"204\" langName=\"English\"", "<e from=\"a\" to=\"\xC3\x28\"/>"));
  Write("morlex.RUS", Xml("toCharset=\"204\" langName=\"Russian\"", "<e from=\"a\" to=\"b\"/>"));
  // The character reference becomes a line feed inside a source text. Since lookups go line by
  // line, such an entry could not match, and the dictionary is refused as a whole.
  Write("morlex.EOL", Xml("toCharset=\"204\" langName=\"Eol\"", "<e from=\"a&#10;b\" to=\"c\"/>"));
  // The literal is split because a hex escape takes in all hex digits that follow, and the E would
  // otherwise belong to it.
  Write("morlex.BIN", "\x7F" "ELF");
  LocalizeInit(exe_);
  ASSERT_EQ(DictList()->Count(), 2);
  EXPECT_EQ(DictList()->GetExt(0), ".ENG");
  EXPECT_EQ(DictList()->Items(0).Count(), 0);
  EXPECT_EQ(DictList()->GetExt(1), ".RUS");
  // The Russian dictionary has an entry for "a", but the default one at index 0 is in use and it
  // is empty.
  EXPECT_EQ(TranslateText("a"), "a");
}

// The last argument chooses how a refusal is told: true throws, false returns -1. Otherwise the
// result is the index of the entry.
TEST_F(LocalizeTest, AddTranslateRefusesLineFeeds) {
  TDictionary d;
  EXPECT_EQ(d.AddTranslate("a\nb", "x", false), -1);
  EXPECT_THROW(d.AddTranslate("a\nb", "x", true), EDictionaryError);
  EXPECT_EQ(d.AddTranslate("b", "1", true), 0);
  // Entries are kept sorted by source, so "a" goes in at 0 and moves "b" to 1. An index held from
  // an earlier call may be stale after an insertion.
  EXPECT_EQ(d.AddTranslate("a", "2", true), 0);
  EXPECT_EQ(d.AddTranslate(" b ", "3", true), 1);  // replaces
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(d.Translation(1), "3");
}

TEST_F(LocalizeTest, SaveNewTranslationsWritesMissingTexts) {
  Write("morlex.ENG", Xml("toCharset=\"204\" fromCharset=\"204\" layoutID=\"00000409\" langName=\"English\"",
                          "<e from=\"a\" to=\"A\"/>"));
  LocalizeInit(exe_);
  DictList()->CollectMissing = true;
  // The known line is translated and the unknown one is passed through and remembered. The saved
  // Russian file must then list both "a" and "new text", not just the missing one.
  EXPECT_EQ(TranslateText("a\r\nnew text"), "A\r\nnew text");
  SaveNewTranslations();
  TDictionary rus;
  rus.LoadFromFile((dir_ / "morlex.RUS").string());
  EXPECT_EQ(rus.LangName, "Russian");
  EXPECT_EQ(rus.ToCharset, 204);
  ASSERT_EQ(rus.Count(), 2);
  std::string r;
  EXPECT_TRUE(rus.Translate("a", r));
  int index;
  EXPECT_TRUE(rus.Find("new text", index));
}

// Texts go missing on other threads while the missing ones are saved: the
// save copies them under the lock that collects them (ThreadSanitizer saw
// the copy race with the additions before).
TEST_F(LocalizeTest, SaveNewTranslationsWhileOtherThreadsCollect) {
  Write("morlex.ENG", Xml("toCharset=\"204\" fromCharset=\"204\" layoutID=\"00000409\" langName=\"English\"",
                          "<e from=\"a\" to=\"A\"/>"));
  LocalizeInit(exe_);
  DictList()->CollectMissing = true;
  // Being constexpr, it can be read in the lambda without a capture.
  constexpr int kTexts = 200;
  std::thread translator([] {
    for (int i = 0; i < kTexts; ++i) TranslateText("missing " + std::to_string(i));
  });
  for (int i = 0; i < 20; ++i) SaveNewTranslations();
  translator.join();
  // The twenty saves above may each catch a different part of the texts. This one runs after the
  // join, so it must complete the file, and the loop below shows that no text was lost between a
  // copy and an addition.
  SaveNewTranslations();
  TDictionary rus;
  rus.LoadFromFile((dir_ / "morlex.RUS").string());
  int index;
  for (int i = 0; i < kTexts; ++i) EXPECT_TRUE(rus.Find("missing " + std::to_string(i), index)) << i;
}

TEST_F(LocalizeTest, SaveNewTranslationsKeepsALowerCaseFileName) {
  Write("morlex.rus", Xml("toCharset=\"204\" fromCharset=\"204\" layoutID=\"00000419\" langName=\"Russian\"",
                          "<e from=\"a\" to=\"b\"/>"));
  LocalizeInit(exe_);
  DictList()->CollectMissing = true;
  TranslateText("more");
  SaveNewTranslations();
  // On a case-sensitive file system a save under the upper-case name would leave two Russian files
  // side by side. The new text must join the existing entry and layout in the file already there.
  EXPECT_FALSE(fs::exists(dir_ / "morlex.RUS"));
  TDictionary rus;
  rus.LoadFromFile((dir_ / "morlex.rus").string());
  EXPECT_EQ(rus.Count(), 2);
  EXPECT_EQ(rus.LayoutID, "00000419");
}

TEST_F(LocalizeTest, PerThreadAlternativeLanguage) {
  LocalizeInit(exe_, true);
  EXPECT_FALSE(IsAltLanguage());
  // The second argument is the scope: 1 sets the choice for the calling thread, 0 for the whole
  // process.
  SetAltLanguage(true, 1);
  EXPECT_TRUE(IsAltLanguage());
  // Starts as true so that the false expected below can only have come from the other thread.
  bool other = true;
  std::thread([&] { other = IsAltLanguage(); }).join();
  EXPECT_FALSE(other);
  SetAltLanguage(true, 0);  // process-wide; clears this thread's own choice
  std::thread([&] { other = IsAltLanguage(); }).join();
  EXPECT_TRUE(other);
  SetAltLanguage(false, 0);

  MainDictionary()->AddTranslate("x", "main", true);
  AltDictionary()->AddTranslate("x", "alt", true);
  // The same source has a different translation in each dictionary, so the result tells which one
  // the current choice selected.
  EXPECT_EQ(TranslateCurrent("x"), "main");
  SetAltLanguage(true, 1);
  EXPECT_EQ(TranslateCurrent("x"), "alt");
  SetAltLanguage(false, 1);
}

// Uses no fixture, so no LocalizeInit comes first. LocalizeDone must therefore bear being called
// with nothing set up, and the calls after it must hand the text back, line break included.
TEST(LocalizeModule, WithoutModuleTextsPassThrough) {
  LocalizeDone();
  EXPECT_EQ(TranslateText("abc\r\n"), "abc\r\n");
  EXPECT_FALSE(IsAltLanguage());
  EXPECT_EQ(TranslateByLanguage("x", true), "x");
}

}  // namespace
}  // namespace qv
