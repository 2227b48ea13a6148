// The configuration file's sections and keys the program knows, and the
// warning for a main charset that disagrees with the system code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/io/inifile.h"
#include "shell/confkeys.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {

// Each with the name the program reads that it most likely means, where
// one is a few letters away: of the same section for a key.
TEST(ConfigKeys, WhatTheProgramDoesNotReadIsNamedInFileOrder) {
  struct {
    const char* text;
    std::vector<std::string> unknown;
  } cases[] = {
      {"[Config]\nStation=ST01\nsystemcodepage=1252\n[dbsync]\nReqSourceURL=\n", {}},  // any letter case
      {"[Config]\nSystemCodePag=1252\nHttpUserFile=u\n",
       {"[Config] SystemCodePag (did you mean SystemCodePage?)", "[Config] HttpUserFile (did you mean HttpUsersFile?)"}},
      {"[config]\nSYSTEMCODEPAGES=1252\nstaton=ST01\n",
       {"[config] SYSTEMCODEPAGES (did you mean SystemCodePage?)", "[config] staton (did you mean Station?)"}},
      {"[Confg]\nStation=ST01\n[Config]\nStation=ST01\n", {"[Confg] (did you mean [Config]?)"}},
      // Nothing close: named alone. A key of another section is not offered.
      {"[Config]\nPrinterPort=9100\nSrv=X\nHttpCAFile=c\n[Widgets]\nA=1\n",
       {"[Config] PrinterPort", "[Config] Srv", "[Config] HttpCAFile", "[Widgets]"}},
      // Sections whose keys the operator names: stations, host names.
      {"[KESTRIX]\nKeyFile=k\nST01=127.0.0.1:7102\n[KestrixHttpDNS]\nhost=10.0.0.1\n", {}},
      {"[Scripts]\nTimeLimitMs=5\nHttpCAFile=c\n[XmlLog]\nLogDir=x\nLogDirs=y\n",
       {"[XmlLog] LogDirs (did you mean LogDir?)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnknownConfigEntries(TIniFile::FromText(c.text)), c.unknown);
  }
  EXPECT_EQ(UnknownConfigWarning(TIniFile::FromText("[Config]\nStation=X\n", "/etc/qv/morlex.ini")), "");
  EXPECT_EQ(UnknownConfigWarning(TIniFile::FromText("[Confg]\n", "/etc/qv/morlex.ini")),
            "the configuration file \"/etc/qv/morlex.ini\" has a setting the program does not read (misspelt?), it "
            "is ignored: [Confg] (did you mean [Config]?)");
}

// Every setting some part of the program reads by its literal section and
// key is in the list: a new one that is not would be warned of at every start.
TEST(ConfigKeys, EverySettingTheSourcesReadIsKnown) {
  const std::regex read(R"re(\b(?:Read(?:String|Integer|Bool)|ValueExists)\("([A-Za-z0-9_]+)", *"([A-Za-z0-9_]+)")re");
  // Files that read other files of the same form (not the configuration).
  const std::set<std::string> otherFiles = {"dbsyncrowfilter.cpp"};
  std::vector<std::string> missing;
  size_t seen = 0;
  for (const char* tree : {"src", "app"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(QV_SOURCE_DIR) + "/" + tree)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || e.path().extension() != ".cpp" || otherFiles.count(name)) continue;
      if (e.path().string().find("/src/testing/") != std::string::npos) continue;  // test doubles
      const std::string text = test::ReadFile(e.path().string());
      for (std::sregex_iterator m(text.begin(), text.end(), read), end; m != end; ++m) {
        ++seen;
        if (!IsKnownConfigKey((*m)[1], (*m)[2])) missing.push_back(name + ": [" + (*m)[1].str() + "] " + (*m)[2].str());
      }
    }
  EXPECT_GT(seen, 50u);
  EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST(ConfigKeys, AMainCharsetThatDisagreesWithTheSystemCodePageIsTold) {
  struct {
    int charset, codePage;
    const char* said;  // the beginning; "" nothing
  } cases[] = {
      {204, 1251, ""},
      {1, 1251, ""},  // the system code page itself
      {0, 1252, ""},
      {0, 1251,
       "system parameter 82 (the main language's charset) is 0, code page 1252, but [Config] SystemCodePage is 1251: "
       "the reference data's texts are stored in 1251 and the XML API and the layouts read them as 1252 (letters come "
       "out wrong); set parameter 82 to 204 (or 1, the system code page) or SystemCodePage"},
      {204, 1250, "system parameter 82 (the main language's charset) is 204, code page 1251, but [Config] SystemCodePage "
                  "is 1250"},
      {238, 1252, "system parameter 82 (the main language's charset) is 238, code page 1250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.charset) + " under " + std::to_string(c.codePage));
    const std::string said = LanguageCharsetWarning(c.charset, c.codePage);
    if (*c.said == 0)
      EXPECT_EQ(said, "");
    else
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
  }
  EXPECT_NE(LanguageCharsetWarning(204, 1250).find("set parameter 82 to 238"), std::string::npos);
}

}  // namespace
}  // namespace qv
