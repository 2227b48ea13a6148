// The technical-data registry in a private folder: registration and the
// station name, the masks it accepts, snapshots by mask and by maker, and
// the chunked fetch of the remote functions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <pugixml.hpp>

#include "base/text/varrecut.h"
#include "remote/techdata/techreg.h"

namespace qv {
namespace {
namespace techreg_test {

namespace fs = std::filesystem;

class TechDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_techdata_XXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir + "/logs");
    fs::create_directories(Dir + "/outside");
  }
  void TearDown() override { fs::remove_all(Dir); }
  TTechDataEnv Env() const {
    TTechDataEnv env;
    env.LogRoots = {Dir + "/logs"};
    env.SnapshotBase = Dir;
    env.RegisterFunctions = false;
    return env;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Dir + "/" + name, std::ios::binary) << text;
    return Dir + "/" + name;
  }
  static std::vector<std::pair<std::string, std::string>> Logs(TTechDataRegistry& r) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(r.GetRegisteredData().c_str()));
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_node log : doc.child("Logs").children("Log"))
      out.emplace_back(log.attribute("Module").value(), log.text().get());
    return out;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Dir;
};

TEST(TechDataCaption, SnapshotWordStandingAloneKeepsTheCaption) {
  const std::pair<const char*, const char*> cases[] = {
      {"Printer", "Printer Snapshot"},       {"  Printer  ", "Printer Snapshot"}, {"", "Snapshot"},
      {"Snapshot of drivers", "Snapshot of drivers"}, {"Drivers Snapshot", "Drivers Snapshot"},
      {"a Snapshot b", "a Snapshot b"},      {"Snapshots", "Snapshots Snapshot"}, {"MySnapshot", "MySnapshot Snapshot"},
  };
  for (const auto& [caption, want] : cases) EXPECT_EQ(TTechDataRegistry::SnapshotCaption(caption), want) << caption;
}

TEST_F(TechDataTest, InitPrefixesEarlierProvidersAndRefusesAnotherName) {
  TTechDataRegistry r(Env());
  const std::string mask = Dir + "/logs/*.log";
  EXPECT_THROW(r.GetRegisteredData(), ETechDataException);
  EXPECT_TRUE(r.AddLogProvider("errors", mask, "err"));
  EXPECT_TRUE(r.AddLogProvider("errors", mask, "err"));  // the same entry once
  EXPECT_FALSE(r.AddLogProvider("", mask, ""));
  EXPECT_FALSE(r.AddLogProvider("errors", "", ""));
  r.Init("QVStation", "ST01");
  r.RegisterLogs("jobs = " + Dir + "/logs/jobs*.txt\nbroken line\n=nothing\n");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Logs(r), (std::vector<P>{{"ST01/errors", mask}, {"ST01/jobs", Dir + "/logs/jobs*.txt"}}));
  r.Init("QVStation", "ST01");  // the same name again changes nothing
  EXPECT_THROW(r.Init("QVStation", "ST02"), ETechDataException);
  EXPECT_EQ(r.ServerName(), "ST01");
}

TEST_F(TechDataTest, MasksOutsideTheLogRootsAreRefused) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  fs::create_symlink(Dir + "/outside", Dir + "/logs/link");
  const std::string refused[] = {"/etc/*.conf", Dir + "/outside/*.log", Dir + "/logs/../outside/*.log",
                                 Dir + "/logs/link/*.log", "logs/*.log"};
  for (const std::string& mask : refused) EXPECT_FALSE(r.AddLogProvider("m", mask, "")) << mask;
  EXPECT_TRUE(Logs(r).empty());
  EXPECT_TRUE(r.AddLogProvider("m", Dir + "/logs/sub/*.log", ""));  // a folder still to come
}

TEST_F(TechDataTest, SnapshotByMaskCopiesTheModulesFilesOnly) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  Write("logs/a.log", "first");
  Write("logs/b.log", "second");
  Write("logs/c.txt", "other");
  Write("outside/secret.log", "secret");
  // A link inside the folder that leads out is not followed into a copy.
  fs::create_symlink(Dir + "/outside/secret.log", Dir + "/logs/z.log");
  ASSERT_TRUE(r.AddLogProvider("errors", Dir + "/logs/*.log", ""));
  EXPECT_THROW(r.MakeSnapshot("errors"), ETechDataException);  // modules are named with their server
  EXPECT_THROW(r.MakeSnapshot("ST02/errors"), ETechDataException);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.MakeSnapshot("ST01/errors").c_str()));
  pugi::xml_node root = doc.child("Snapshots");
  EXPECT_STREQ(root.attribute("Module").value(), "ST01/errors");
  std::map<std::string, std::string> copied;
  for (pugi::xml_node s : root.children("Snapshot")) {
    const std::string copy = s.text().get();
    EXPECT_EQ(copy.rfind(Dir + "/log_snapshots/ST01/SNP", 0), 0u) << copy;
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    copied[fs::path(s.attribute("SourceDataName").value()).filename()] = ReadAll(copy);
  }
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"a.log", "first"}, {"b.log", "second"}}));
  // A new start under the same name clears the old copies.
  TTechDataRegistry again(Env());
  again.Init("QVStation", "ST01");
  EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01"));
}

class TListMaker : public TCountedIntf<ISnapshotMaker> {
 public:
  std::string Name() override { return "TListMaker"; }
  void MakeSnapshot(const std::string& folder, const std::string& module, std::vector<std::string>& copies,
                    std::vector<std::string>& sources) override {
    copies = {folder + "/made.txt"};
    std::ofstream(copies[0]) << module;
    sources = {"list"};
  }
};

TEST_F(TechDataTest, SnapshotByMakerLetsTheMakerFillTheLists) {
  TTechDataRegistry r(Env());
  r.Init("QVStation", "ST01");
  r.RegisterSnapshot(ISnapshotMakerPtr(new TListMaker), "drivers", "Drivers", Dir + "/logs/drv*.log");
  pugi::xml_document logs;
  ASSERT_TRUE(logs.load_string(r.GetRegisteredData().c_str()));
  EXPECT_STREQ(logs.child("Logs").child("Log").attribute("Labels").value(), "Drivers Snapshot");
  std::vector<std::string> sources, copies;
  r.IntMakeSnapshot("ST01/drivers", sources, copies);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(sources, std::vector<std::string>{"list"});
  EXPECT_EQ(ReadAll(copies[0]), "ST01/drivers");
}

TEST_F(TechDataTest, RemoteFetchGivesChunksAndDeleteRemovesTheCopies) {
  TTechDataEnv env = Env();
  InitTechDataModule(env);
  struct TDone {
    ~TDone() { DoneTechDataModule(); }
  } done;
  TTechDataRegistryPtr r = TechDataRegistryObject();
  r->Init("QVStation", "ST01");
  Write("logs/a.log", "0123456789");
  ASSERT_TRUE(r->AddLogProvider("errors", Dir + "/logs/a.log", ""));
  kestrix::TCallContext ctx;
  TArrayOfConst results;
  VarRecLogMakeSnapshot(ctx, TArrayOfConst{std::string(), std::string("ST01/errors"), 0, 4}, results);
  ASSERT_EQ(results.size(), 5u);
  const std::string id = VarRecToStr(results[0]);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(VarRecToStr(results[1]), "a.log");
  EXPECT_EQ(VarRecToStr(results[2]), "456789");
  EXPECT_EQ(VarRecArrayInt64(results, 3, -1), 10);
  EXPECT_EQ(VarRecArrayInt64(results, 4, -1), 1);
  struct TCase {
    int32_t Index;
    int32_t Offset;
    std::string Name, Data;
    int64_t Size;
  };
  const TCase cases[] = {{0, 0, "a.log", "0123456789", 10}, {0, 10, "a.log", "", 10}, {0, 99, "a.log", "", 10},
                         {1, 0, "", "", 0}};
  for (const TCase& c : cases) {
    VarRecLogMakeSnapshot(ctx, TArrayOfConst{id, std::string(), c.Index, c.Offset}, results);
    EXPECT_EQ(VarRecToStr(results[1]), c.Name) << c.Index << "/" << c.Offset;
    EXPECT_EQ(VarRecToStr(results[2]), c.Data) << c.Index << "/" << c.Offset;
    EXPECT_EQ(VarRecArrayInt64(results, 3, -1), c.Size) << c.Index << "/" << c.Offset;
  }
  VarRecLogDeleteSnapshot(ctx, TArrayOfConst{id}, results);
  EXPECT_TRUE(fs::is_empty(Dir + "/log_snapshots/ST01"));
  EXPECT_THROW(VarRecLogMakeSnapshot(ctx, TArrayOfConst{id, std::string(), 0, 0}, results), ETechDataException);
  VarRecLogDeleteSnapshot(ctx, TArrayOfConst{id}, results);  // an unknown id is ignored
}

}  // namespace techreg_test
}  // namespace
}  // namespace qv
