// The reference database's configuration: which file, which check library
// and which change-log folder, from the configuration file or from the
// program's resources, with the lines they leave in the log.
#include "sync/dbsync/dbsyncrefconf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/io/resaccess.h"
#include "base/text/format.h"

namespace qv {
namespace {

// Static so that the observer, a lambda without captures, can reach it; the fixture empties it
// before a test.
std::vector<std::string>& AreaLines() {
  static std::vector<std::string> lines;
  return lines;
}

class RefConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered resources belong to the whole program and win over the configuration file, so one
    // left by another test would change the results here.
    ClearRegisteredResources();
    AreaLines().clear();
    // Keeps the lines reported under code 33 and drops other reports. The text is formatted at
    // once, so the list holds finished strings and not the arguments.
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray args) {
      if (rec.Code == 33) AreaLines().push_back(Format(GetShortString(rec.Text), args));
    });
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    ClearRegisteredResources();
  }
  // Only the file name varies. The password, the version name and the options 7 are fixed, so a
  // test can see that reading a configuration carries them over unchanged.
  static IQVDatabaseConfigPtr Defaults(const std::string& file) {
    return CreateDatabaseConfig(file, platform::TSecret("pw"), "refsdata.udb", 7);
  }
};

TEST_F(RefConfigTest, TheFileComesFromTheSectionTheAlternativeOrTheDefault) {
  // With the base folder "/base", "sub/refs.udb" becomes "/base/sub/refs.udb", while absolute
  // names stay as written. The added ending has one spelling: a default ending in ".UDB.sqlite"
  // still turns "REFS.UDB" into "REFS.UDB.SQLite".
  struct {
    const char* name;
    std::string ini, alt, defaultFile, file;
  } cases[] = {
      {"default name", "", "", "/data/refsdata.udb", "/data/refsdata.udb"},
      {"the section's UDBFILE", "[CONFIG]\nUDBFILE=/srv/refs.udb\n", "", "/data/refsdata.udb", "/srv/refs.udb"},
      {"a relative name in the folder", "[CONFIG]\nUDBFILE=sub/refs.udb\n", "", "refsdata.udb", "/base/sub/refs.udb"},
      {"the alternative section", "[OTHER]\nUDBFILE=/alt/r.udb\n", "OTHER", "/data/refsdata.udb", "/alt/r.udb"},
      {"the section wins over the alternative", "[CONFIG]\nUDBFILE=/c/r.udb\n[OTHER]\nUDBFILE=/alt/r.udb\n", "OTHER",
       "/data/refsdata.udb", "/c/r.udb"},
      {"an SQLite default takes .udb as the SQLite file", "[CONFIG]\nUDBFILE=/d/refs.udb\n", "",
       "/data/refsdata.udb.SQLite", "/d/refs.udb.SQLite"},
      {"in any letter case", "[CONFIG]\nUDBFILE=/d/REFS.UDB\n", "", "/data/refsdata.UDB.sqlite", "/d/REFS.UDB.SQLite"},
      {"another ending stays", "[CONFIG]\nUDBFILE=/d/refs.db\n", "", "/data/refsdata.udb.SQLite", "/d/refs.db"},
      {"a .udb default leaves the name unchanged", "[CONFIG]\nUDBFILE=/d/refs.udb\n", "", "/data/refsdata.udb",
       "/d/refs.udb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The alternative section is passed even when empty, which stands for having none.
    IQVDatabaseConfigPtr config = ReadRefConfigFromIni(TIniFile::FromText(c.ini), "CONFIG", c.alt,
                                                       Defaults(c.defaultFile), "/base");
    EXPECT_EQ(config->GetFileName(), c.file);
    EXPECT_EQ(config->GetOptions(), 7);
    EXPECT_EQ(config->GetVersionName(), "refsdata.udb");
    EXPECT_EQ(config->GetPassword().Reveal(), "pw");
  }
}

TEST_F(RefConfigTest, WithoutDefaultsNothingIsRead) {
  try {
    ReadRefConfigFromIni(TIniFile::FromText(""), "CONFIG", "", nullptr);
    // Reached when nothing was thrown; it ends the test as failed, so a missing exception cannot
    // pass unnoticed.
    FAIL() << "read without defaults";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TqvRefDatabaseConfig.ReadRefConfigFromIni: No default config");
  }
}

TEST_F(RefConfigTest, TheCheckLibraryAndTheChangeLogFolder) {
  // libResource and pathResource are what the program's resources hold; lib, path and lines are
  // what must come out. An empty library leaves no line, but the path is logged even when empty,
  // and then as loaded from the ini.
  struct {
    const char* name;
    std::string ini, alt, libResource, pathResource;
    std::string lib, path;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing configured", "", "", "", "", "", "", {"References change log path: . Loaded from ini."}},
      {"from the file",
       "[CONFIG]\nExternalCheckLib=check.so\nRefChangeLogsPath=/logs/refs/\n",
       "",
       "",
       "",
       "check.so",
       "/logs/refs/",
       {"External Check Library Name: check.so. Loaded from ini.",
        "References change log path: /logs/refs/. Loaded from ini."}},
      {"the library of the alternative section", "[OTHER]\nExternalCheckLib=alt.so\n", "OTHER", "", "", "alt.so", "",
       {"External Check Library Name: alt.so. Loaded from ini.", "References change log path: . Loaded from ini."}},
      {"the resources win",
       "[CONFIG]\nExternalCheckLib=check.so\nRefChangeLogsPath=/logs/refs/\n",
       "",
       "fixed.so",
       "/fixed/logs/",
       "fixed.so",
       "/fixed/logs/",
       {"External Check Library Name: fixed.so. Loaded from resources.",
        "References change log path: /fixed/logs/. Loaded from resources."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are emptied for each case, because lines add up and are compared as a whole list.
    ClearRegisteredResources();
    AreaLines().clear();
    // An empty resource counts as none.
    RegisterResource(0, RT_RCDATA, kFixedCheckDatabaseDllResource, c.libResource);
    RegisterResource(0, RT_RCDATA, kRefChangeLogPathResource, c.pathResource);
    // Kept in a variable because the library and the log path are read from it by two separate
    // calls.
    const TIniFile ini = TIniFile::FromText(c.ini);
    IQVDatabaseConfigPtr config = ReadRefConfigFromIni(ini, "CONFIG", c.alt, Defaults("/d/refsdata.udb"));
    // The library name is offered by a wider interface than the one returned; without this check a
    // plain configuration would crash the next line.
    auto* ref = dynamic_cast<IQVRefDatabaseConfig*>(config.Get());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->GetExternalCheckLib(), c.lib);
    // Asked for as "Config" although the text says "[CONFIG]": section names match in any letter
    // case. No alternative section is passed here, so "[OTHER]" supplies a library but no path.
    EXPECT_EQ(ReadRefChangeLogsPath(ini, "Config"), c.path);
    // The order counts as well: the library's line comes before the path's, as the configuration
    // is read first.
    EXPECT_EQ(AreaLines(), c.lines);
  }
}

}  // namespace
}  // namespace qv
