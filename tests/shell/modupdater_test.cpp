// The work-module updater: checksums, confined paths, the description
// family on the wire, the local list, the selection of needed modules, and
// whole update runs against the test peer playing the cash server.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <tuple>

#include "base/text/checksum.h"
#include "shell/dbftable.h"
#include "shell/modfiles.h"
#include "shell/modupdater.h"
#include "shell/shellsvc.h"
#include "shell/workmod_fixture.h"

namespace qv {
namespace {

using test::ReadFile;
using test::TModuleSpec;
using test::TSeenErrorCodes;
using test::TTempDir;
using test::TWorkModServer;
using test::WriteBytes;

TEST(WorkModChecksums, AbcHasTheKnownValuesInEveryForm) {
  // The string and file forms must agree: other tests here take a module's expected checksums from
  // the string functions and have them checked against files on disk.
  EXPECT_EQ(StringCRC32("abc"), 0x352441C2u);
  EXPECT_EQ(StringROL32("abc"), 0x293926C4u);
  EXPECT_EQ(CRC32C("abc"), 0x364B3FB7u);
  TTempDir dir;
  std::string f = dir.Write("abc", "abc");
  EXPECT_EQ(FileCRC32(f), 0x352441C2u);
  EXPECT_EQ(FileROL32(f), 0x293926C4u);
  EXPECT_EQ(FileCRC32C(f), 0x364B3FB7u);
  // Across the 16 KiB blocks a file is read in, the value is the whole file's.
  std::string big(40000, 'x');
  // 40000 bytes make two full blocks and a rest of 7232, so the running value has to be carried
  // over twice and the last block is a short one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string g = dir.Write("big", big);
  EXPECT_EQ(FileROL32(g), StringROL32(big));
  EXPECT_EQ(FileCRC32(g), StringCRC32(big));
}

TEST(WorkModPaths, ServerNamesStayInsideTheFolder) {
  TTempDir dir;
  // Both kinds of slash separate folders. Refused are any step through "..", a leading slash, a
  // drive letter, a "." part, an empty name and a control character, even where the path as a
  // whole might still end up inside.
  struct TCase {
    const char* Rel;
    bool Ok;
  } cases[] = {
      {"a.dll", true},         {"sub\\a.dll", true},     {"sub/deeper/a.dll", true}, {"..\\evil", false},
      {"../evil", false},      {"sub/../../evil", false}, {"/etc/passwd", false},     {"\\evil", false},
      {"C:\\evil", false},     {"./a", false},            {"", false},               {"a\nb", false},
  };
  for (const TCase& c : cases) {
    std::string path, error;
    EXPECT_EQ(ConfinedPath(dir.Path, c.Rel, true, path, error), c.Ok) << c.Rel << ": " << error;
    if (c.Ok) {
      // The trailing slash matters: a bare prefix would also accept a sibling folder whose name
      // merely begins the same way.
      EXPECT_EQ(path.rfind(dir.Path + "/", 0), 0u) << path;
    }
  }
  // A link on the way (or as the file) is not followed out of the folder.
  TTempDir outside;
  ASSERT_EQ(symlink(outside.Path.c_str(), dir.File("link").c_str()), 0);
  // The target x does not exist, so a check that only resolves existing files would miss this
  // link.
  ASSERT_EQ(symlink(outside.File("x").c_str(), dir.File("filelink").c_str()), 0);
  std::string path, error;
  EXPECT_FALSE(ConfinedPath(dir.Path, "link/x.dll", true, path, error));
  EXPECT_FALSE(ConfinedPath(dir.Path, "filelink", true, path, error));
  // The refused calls must not have created anything through the link either.
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path));
}

TEST(WorkModPaths, ArchivesAreExtractedAndValidatedOnlyInsideTheirFolder) {
  TTempDir dir, outside;
  std::string good = dir.File("mods/pack.7z");
  WriteBytes(good, test::Make7z({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
  std::string error;
  ASSERT_TRUE(Extract7z(good, dir.File("mods"), error)) << error;
  EXPECT_EQ(ReadFile(dir.File("mods/sub/b.txt")), "beta");
  EXPECT_TRUE(ValidatePackedModule(good));
  // Validation compares the archive's entries with the files extracted beside it. With the size
  // unchanged, only a look at the content finds this difference.
  WriteBytes(dir.File("mods/sub/b.txt"), "BETA");  // same size, other content
  EXPECT_FALSE(ValidatePackedModule(good));
  WriteBytes(dir.File("mods/broken.7z"), "not an archive");
  TSeenErrorCodes codes;
  EXPECT_FALSE(ValidatePackedModule(dir.File("mods/broken.7z")));
  EXPECT_TRUE(codes.Has(4034));

  // One entry that leaves the folder: nothing of the archive is written.
  std::string evil = dir.File("evil/pack.7z");
  // The harmless entry comes first, so an extractor that checked names one by one while writing
  // would already have left first.txt behind.
  WriteBytes(evil, test::Make7z({{"first.txt", "1"}, {"../escaped.txt", "x"}}));
  EXPECT_FALSE(Extract7z(evil, dir.File("evil"), error));
  EXPECT_FALSE(std::filesystem::exists(dir.File("evil/first.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escaped.txt")));
}

TEST(WorkModDescriptions, TravelWithTheirPublishedNamesAndKeepTheirOrder) {
  RegisterWorkModuleClasses();
  TWModDescList list;
  list.FVersion = 7;
  // The names differ in case and are out of order on purpose. Sorted they must come out as a.DLL
  // with 3, A.dll with 9, b.dll with 2: the ident decides only between names that are equal
  // without regard to case.
  for (auto [name, ident] : std::initializer_list<std::pair<const char*, int>>{{"b.dll", 2}, {"A.dll", 9}, {"a.DLL", 3}}) {
    auto* d = new TWModDescript(0);
    d->FFileName = name;
    d->FModIdent = ident;
    d->FPackType = ptLZMA;
    d->FModuleMod = TDateTime(45000.5);
    list.Add(static_cast<TIdentItem*>(d));
  }
  // Parameters and their values are nested two levels down, so the round trip has to carry whole
  // subtrees and not only the plain fields.
  auto* p = static_cast<TWModParameter*>(list.Items(0)->GetParams()->AddNew(4));
  p->FParName = "Port";
  static_cast<TWModParValue*>(p->GetValues()->AddNew(1))->FValue = "COM1";

  // The rebuilt object belongs to back, and copy is just a typed view of it that must not be
  // deleted or used after back is gone.
  std::unique_ptr<TPersistent> back(NetStringToObject(nullptr, ObjectToNetString(&list)));
  auto* copy = dynamic_cast<TWModDescList*>(back.get());
  ASSERT_NE(copy, nullptr);
  copy->Sort();
  ASSERT_EQ(copy->Count(), 3);
  EXPECT_EQ(copy->FVersion, 7);
  // File name without regard to case, then the ident.
  EXPECT_EQ(copy->Items(0)->FModIdent, 3);
  EXPECT_EQ(copy->Items(1)->FModIdent, 9);
  EXPECT_EQ(copy->Items(2)->FFileName, "b.dll");
  EXPECT_EQ(copy->Items(0)->FPackType, ptLZMA);
  // A match needs both the name, compared without regard to case, and the ident; a known name with
  // another ident gives null.
  EXPECT_EQ(copy->FindModule("A.DLL", 9), copy->Items(1));
  EXPECT_EQ(copy->FindModule("a.dll", 4), nullptr);
  TWModParamList* params = copy->Items(0)->GetParams();
  ASSERT_EQ(params->Count(), 1);
  auto* bp = static_cast<TWModParameter*>(params->GetItem(0));
  EXPECT_EQ(bp->FParName, "Port");
  EXPECT_EQ(static_cast<TWModParValue*>(bp->GetValues()->GetItem(0))->FValue, "COM1");
  // Assign copies the version and every item.
  TWModDescList assigned;
  assigned.Assign(copy);
  ASSERT_EQ(assigned.Count(), 3);
  EXPECT_EQ(assigned.FVersion, 7);
  // Different pointers show that Assign made new items, so either list can go away without harming
  // the other.
  EXPECT_NE(assigned.Items(0), copy->Items(0));
  EXPECT_EQ(assigned.Items(0)->GetParams()->Count(), 1);
  // A clone list holds the items without owning them.
  {
    // The clone list is destroyed at the end of this block, and the item is read again afterwards
    // to show that it is still alive.
    TWModDescCloneList clone;
    clone.Add(static_cast<TIdentItem*>(copy->Items(0)));
  }
  EXPECT_EQ(copy->Items(0)->FModIdent, 3);
}

TEST(WorkModLocalList, WrittenAndReadBackOnlyWhileTheFilesAreUnchanged) {
  TTempDir dir;
  std::string prog = dir.Path + "/";
  WriteBytes(dir.File("a.dll"), "module a");
  WriteBytes(dir.File("sub/b.dat"), "module b");
  TWModDescList list;
  using TRow = std::tuple<const char*, const char*, const char*, int>;
  for (auto [name, sub, content, ident] : std::initializer_list<TRow>{{"a.dll", "", "module a", 1}, {"b.dat", "sub", "module b", 2}}) {
    auto* f = new TWMFile(0);
    f->FFileName = name;
    f->FSubDir = sub;
    f->FModIdent = ident;
    f->FVersion = 3;
    f->FModuleCRC = static_cast<int32_t>(StringCRC32(content));
    f->FModuleROL = static_cast<int32_t>(StringROL32(content));
    std::string path = std::string(sub).empty() ? dir.File(name) : dir.File(std::string(sub) + "/" + name);
    int64_t size = 0;
    // Size and age are taken from the file as it is now, because the entry is kept on reading only
    // if it still describes the file on disk.
    ASSERT_TRUE(LocalFileInfo(path, size, f->FFileAge));
    f->FFileSize = static_cast<int32_t>(size);
    list.Add(static_cast<TIdentItem*>(f));
  }
  std::string lst = dir.File(kPreloadListName);
  ASSERT_TRUE(WritePreloadList(lst, list, 46000.25));
  TDbfTable t;
  t.SetFileName(lst);
  t.Open();
  // Two marker rows come before the modules, which makes four records for two modules.
  // ReadPreloadList must not hand the markers out as modules, hence the count of two below.
  EXPECT_EQ(t.FieldByName("FileName").AsString(), kPreloadRowName);
  t.Next();
  EXPECT_EQ(t.FieldByName("FileName").AsString(), kLastModRowName);
  EXPECT_EQ(t.RecordCount(), 4);
  t.Close();

  TWModDescList back;
  ReadPreloadList(lst, prog, back);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(1)->FSubDir, "sub");
  EXPECT_EQ(back.Items(1)->FVersion, 3);

  // Same size, other content: the entry is gone.
  WriteBytes(dir.File("sub/b.dat"), "module B");
  TWModDescList again;
  ReadPreloadList(lst, prog, again);
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.Items(0)->FFileName, "a.dll");

  // A table without the expected fields is skipped as a whole.
  TDbfTable other;
  other.SetFileName(dir.File("other.lst"));
  other.AddField("Name", 'C', 10, 0);
  other.CreateTable();
  other.Close();
  TSeenErrorCodes codes;
  TWModDescList none;
  ReadPreloadList(dir.File("other.lst"), prog, none);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_TRUE(codes.Has(4035));

  // A list without its own first row is no whole list: said, not read as
  // an empty one.
  TDbfTable empty;
  empty.SetFileName(dir.File("empty.lst"));
  // This table has the right fields, so the missing first row is the only reason left for refusing
  // it.
  DefinePreloadListFields(empty);
  empty.CreateTable();
  empty.Close();
  // A recorder of its own, so that the 4035 already seen for the other table cannot satisfy the
  // check for this one.
  TSeenErrorCodes emptyCodes;
  ReadPreloadList(dir.File("empty.lst"), prog, none);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_TRUE(emptyCodes.Has(4035));
}

TEST(WorkModSelection, MaskOSConfigurationAndHeadModules) {
  // Selection works on the descriptions and settings put in here, so neither the ini file nor a
  // server has to exist.
  TModulesUpdater u("/nonexistent.ini", "CASH", "ST01", 1);
  auto add = [&](const char* name, int ident, int appType, int flags, const char* head = "", int headId = 0) {
    auto* d = new TWModDescript(0);
    d->FFileName = name;
    d->FModIdent = ident;
    d->FAppType = appType;
    d->FFlags = flags;
    d->FHeadFile = head;
    d->FHeadID = headId;
    u.Descriptions.Add(static_cast<TIdentItem*>(d));
  };
  add("common.dll", 1, 1, kModFlagWindows);
  add("drv.dll", 10, 1, kModFlagWindows);  // mask-selected, shares its name with the configured one
  add("drv.dll", 11, 4, 0);                // configured
  add("dosonly.exe", 2, 1, 0);             // not for this OS
  add("other.dll", 3, 2, kModFlagWindows); // other application type
  add("plugin.dll", 4, 1, 0, "drv.dll", 11);
  add("orphan.dll", 5, 1, 0, "missing.dll", 1);
  u.AppTypeMask = 1;
  u.OSType = kOSTypeWindows;
  wmconf::TCashConfList config;
  auto* c = static_cast<wmconf::TCashConfig*>(config.AddNew(1));
  c->FFileName = "DRV.dll";
  c->FModIdent = 11;
  // The mask takes common.dll and drv.dll 10, but the configured drv.dll 11 replaces its namesake
  // although it fits neither the mask nor the Windows flag. dosonly.exe lacks that flag, and
  // other.dll has type 2 against mask 1. plugin.dll comes in because its head module drv.dll 11 is
  // selected, while orphan.dll stays out because its head is not there.
  u.SelectNeededModules(&config);
  std::vector<std::string> got;
  for (int i = 0; i < u.Needed.Count(); ++i)
    got.push_back(u.Needed.Items(i)->FFileName + "#" + std::to_string(u.Needed.Items(i)->FModIdent));
  EXPECT_EQ(got, (std::vector<std::string>{"common.dll#1", "drv.dll#11", "plugin.dll#4"}));

  // A DOS station takes what is not marked "not for DOS".
  u.OSType = kOSTypeDOS;
  u.Descriptions.Items(u.Descriptions.IndexOfModule("dosonly.exe", 2))->FFlags = 0;
  u.Descriptions.Items(u.Descriptions.IndexOfModule("common.dll", 1))->FFlags = kModFlagNotForDOS;
  // Without a configuration only the other rules select. Needed is built afresh, as common.dll
  // from the first selection must be gone.
  u.SelectNeededModules(nullptr);
  EXPECT_EQ(u.Needed.FindModule("common.dll", 1), nullptr);
  EXPECT_NE(u.Needed.FindModule("dosonly.exe", 2), nullptr);
}

TEST(WorkModVerification, AMismatchDeletesTheCheckedFileAndFailsUnlessTheModeIsZero) {
  TTempDir dir;
  std::string prog = dir.Path + "/";
  for (int mode : {0, 1, 2}) {
    TModulesUpdater u("/nonexistent.ini", "CASH", "ST01", 1);
    u.ProgramFolder = prog;
    u.CRCMode = mode;
    std::vector<std::string> status;
    u.Status = [&](const std::string& s) { status.push_back(s); };
    // One object goes into both lists, so only one of them may own it.
    auto add = [&](const char* name, const char* content, int aclass) {
      auto* d = new TWModDescript(0);
      d->FFileName = name;
      d->FAClass = aclass;
      d->FModuleCRC = static_cast<int32_t>(StringCRC32(content));
      d->FModuleROL = static_cast<int32_t>(StringROL32(content));
      u.Descriptions.Add(static_cast<TIdentItem*>(d));
      u.Needed.Add(static_cast<TIdentItem*>(d));
    };
    add("good.dll", "good", 0);
    add("bad.dll", "expected", 0);
    add("prog.bin", "staged", kModClassSelfUpdate);
    // The files are written again for each mode, because the check deletes bad.dll every time.
    WriteBytes(prog + "good.dll", "good");
    WriteBytes(prog + "bad.dll", "damaged");
    WriteBytes(prog + "PRELOAD/prog.bin", "staged");
    WriteBytes(prog + "prog.bin", "the running program");  // not where the module was put
    TSeenErrorCodes codes;
    // The mode changes only the result and the detail of the message. The error code and the
    // deletion of the damaged file come in all three modes, so mode 0 does not mean that the check
    // is skipped.
    EXPECT_EQ(u.VerifyModuleFiles(), mode == 0) << mode;
    EXPECT_TRUE(codes.Has(4029));
    EXPECT_FALSE(std::filesystem::exists(prog + "bad.dll"));
    EXPECT_EQ(ReadFile(prog + "good.dll"), "good");
    EXPECT_EQ(ReadFile(prog + "PRELOAD/prog.bin"), "staged");
    EXPECT_EQ(ReadFile(prog + "prog.bin"), "the running program");
    bool detailed = std::any_of(status.begin(), status.end(), [](const std::string& s) {
      return s.find("File checksum error: bad.dll [") != std::string::npos;
    });
    EXPECT_EQ(detailed, mode == 2) << mode;
  }
}

// ---- whole runs against the cash server

class WorkModUpdate : public ::testing::Test {
 protected:
  // The error state is shared by the whole process, so it is reset before and after each test to
  // keep one run from influencing the next.
  void SetUp() override {
    ResetErrorsForTest();
    Prog = Dir.Path + "/prog/";
    std::filesystem::create_directories(Prog);
  }
  void TearDown() override { ResetErrorsForTest(); }
  // Each run gets a new updater, so what a second run knows of the first comes from the files on
  // disk. Sleep only notes the requested milliseconds, which lets the retry tests run without
  // waiting.
  std::unique_ptr<TModulesUpdater> Updater(TWorkModServer& server) {
    auto u = std::make_unique<TModulesUpdater>(server.Ini, "CASH", "ST01", 1);
    u->ProgramFolder = Prog;
    u->Sleep = [this](int ms) { Slept.push_back(ms); };
    return u;
  }
  TTempDir Dir;
  std::string Prog;
  std::vector<int> Slept;
};

TEST_F(WorkModUpdate, PlacesEachModuleAndFetchesOnlyWhatChanged) {
  // Random bytes hardly compress, so the packed module stays larger than one part and the fetching
  // in several parts is really exercised.
  std::string big(1200000, '\0');
  std::mt19937 random(28);
  for (char& c : big) c = static_cast<char>(random());
  TWorkModServer server(Dir, {{"plain.dat", 1, big, 0, "data"}, {"qvprn.bin", 2, "new program", kModClassSelfUpdate}},
                        {1});
  // Rounds up, so a last part that is not full counts as well.
  int parts = static_cast<int>((test::LzmaPack(big).size() + kModulePartSize - 1) / kModulePartSize);
  ASSERT_GT(parts, 1);
  ASSERT_TRUE(Updater(server)->Run());
  // The plain module beside the program (in its sub-folder), nothing of it left in the buffer.
  EXPECT_EQ(ReadFile(Prog + "data/plain.dat"), big);
  EXPECT_FALSE(std::filesystem::exists(Prog + "PRELOAD/data/plain.dat"));
  // The self-update module stays staged.
  EXPECT_EQ(ReadFile(Prog + "PRELOAD/qvprn.bin"), "new program");
  EXPECT_FALSE(std::filesystem::exists(Prog + "qvprn.bin"));
  // Fetched in parts of 512 KiB.
  EXPECT_EQ(server.Calls("AGetWorkModFilePart", parts + 1), parts + 1);

  TWModDescList local;
  ReadPreloadList(Prog + kPreloadListName, Prog, local);
  ASSERT_NE(local.FindModule("plain.dat", 1), nullptr);
  EXPECT_EQ(local.FindModule("plain.dat", 1)->FSubDir, "data");

  // A second run: only the staged module (not yet in the program folder) comes again.
  ASSERT_TRUE(Updater(server)->Run());
  // One call more than before: plain.dat is found unchanged through the local list, while
  // qvprn.bin is missing from the program folder and fits into a single part.
  EXPECT_EQ(server.Calls("AGetWorkModFilePart", parts + 2), parts + 2);
}

TEST_F(WorkModUpdate, NamesThatLeaveTheFolderAreRefusedAndNothingIsWrittenOutside) {
  // Seen from the program folder, the first name would land in the test folder, and the sub-folder
  // of the second leads one level above even that. The third module is sound and must still be
  // installed, although the run as a whole reports failure.
  TWorkModServer server(Dir, {{"../evil", 1, "evil"}, {"x.dll", 2, "evil", 0, "..\\..\\up"}, {"ok.dll", 3, "fine"}});
  TSeenErrorCodes codes;
  EXPECT_FALSE(Updater(server)->Run());
  EXPECT_TRUE(codes.Has(4037));
  EXPECT_EQ(ReadFile(Prog + "ok.dll"), "fine");
  EXPECT_FALSE(std::filesystem::exists(Dir.File("evil")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("prog/evil")));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path + "/../up"));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("up")));
  EXPECT_EQ(server.Calls("AGetWorkModFilePart", 1), 1);  // the refused ones are not even fetched
}

TEST_F(WorkModUpdate, AModuleWithABadChecksumIsNeverInstalledInAnyCRCMode) {
  // Mode 0 is the one in which VerifyModuleFiles lets a mismatch pass. A freshly fetched module is
  // held to its checksum even so, for a plain module as well as for one that stays staged.
  TWorkModServer server(Dir, {{"bad.dll", 1, "library", 0, "", 1, true},
                              {"qvprn.bin", 2, "program", kModClassSelfUpdate, "", 1, true}},
                        {}, {"--crc-mode", "0"});
  WriteBytes(Prog + "bad.dll", "old library");
  TSeenErrorCodes codes;
  EXPECT_FALSE(Updater(server)->Run());
  EXPECT_TRUE(codes.Has(4029));
  // The old file survives because the bad module is dropped before it replaces anything.
  EXPECT_EQ(ReadFile(Prog + "bad.dll"), "old library");
  EXPECT_FALSE(std::filesystem::exists(Prog + "PRELOAD/bad.dll"));
  EXPECT_FALSE(std::filesystem::exists(Prog + "PRELOAD/qvprn.bin"));
}

TEST_F(WorkModUpdate, ArchivesAreExtractedBesideTheProgram) {
  std::string pack = test::Make7z({{"res/a.txt", "alpha"}});
  TWorkModServer server(Dir, {{"res.7z", 1, pack, kModClassArchive, "skins"}});
  ASSERT_TRUE(Updater(server)->Run());
  EXPECT_EQ(ReadFile(Prog + "skins/res/a.txt"), "alpha");
  // The archive itself stays beside its extracted files, which is what allows them to be validated
  // against it later.
  EXPECT_TRUE(ValidatePackedModule(Prog + "skins/res.7z"));
}

TEST_F(WorkModUpdate, RemoteErrorsAreRetriedOnlyWhereTheServerAsksForIt) {
  {
    // Here the first two configuration calls fail with 216 and the first list call with 2086. That
    // gives three waits of 5000 ms, and each call is made once more than it failed: three and two
    // times.
    TWorkModServer server(Dir, {{"a.dll", 1, "a"}}, {},
                          {"--fail", "AGetStationConfig=216:2", "--fail", "GetWorkModDescListVarRec=2086:1"});
    EXPECT_TRUE(Updater(server)->Run());
    EXPECT_EQ(std::count(Slept.begin(), Slept.end(), 5000), 3);
    EXPECT_EQ(server.Calls("AGetStationConfig", 3), 3);
    EXPECT_EQ(server.Calls("GetWorkModDescListVarRec", 2), 2);
  }
  Slept.clear();
  {
    TWorkModServer server(Dir, {{"a.dll", 1, "a"}}, {}, {"--fail", "GetWorkModDescListVarRec=7222"});
    TSeenErrorCodes codes;
    // This code is neither retried nor turned into a false result: it leaves Run as an exception
    // of its own type, before a single module part is asked for.
    EXPECT_THROW(Updater(server)->Run(), EUPDSyncSwitchedOff);
    EXPECT_TRUE(codes.Has(4036));
    EXPECT_EQ(server.Calls("GetWorkModDescListVarRec", 1), 1);  // everything before it has arrived
    EXPECT_EQ(server.Calls("AGetWorkModFilePart", 0), 0);
  }
  {
    TWorkModServer server(Dir, {{"a.dll", 1, "a"}}, {}, {"--fail", "AGetStationConfig=5000"});
    TSeenErrorCodes codes;
    // An error outside the retried ones ends the run after one call, with false as the result and
    // not an exception.
    EXPECT_FALSE(Updater(server)->Run());
    EXPECT_TRUE(codes.Has(4005));
    EXPECT_EQ(server.Calls("AGetStationConfig", 1), 1);
  }
}

}  // namespace
}  // namespace qv
