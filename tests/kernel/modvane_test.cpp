#include "kernel/modvane.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kernel/kernel_fixture.h"

namespace qv::test {
namespace {

using namespace qv::modvane;

void H1(const TCallContext&, const TArrayOfConst&, TArrayOfConst&) {}
void H2(const TCallContext&, const TArrayOfConst&, TArrayOfConst&) {}
void R1(const TCallContext&, std::string_view, std::string&) {}
void Guarded(const TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  results = TArrayOfConst{ctx.Station};
}

TEST_F(KernelTest, RegistrationRefusalsAreLoggedAsCodedErrors) {
  TServerFunctionRegistry r;
  int32_t id = 0;
  EXPECT_TRUE(r.RegisterServerFunction("Fn", &H1, {0, 0, 0xFFFC, 100}, &id));
  EXPECT_GT(id, 0);
  EXPECT_TRUE(r.RegisterServerFunction("FN", &H1, {0, 0, 0xFFFC, 100}, &id));
  struct {
    const char* Name;
    TVarRecServerProc Handler;
  } refused[] = {{"", &H1}, {"Other", nullptr}, {"fn", &H2}};
  for (auto& c : refused) {
    TSeenCodes::Clear();
    EXPECT_FALSE(r.RegisterServerFunction(c.Name, c.Handler)) << c.Name;
    EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerRegistration));
  }
  // The same name under another kind is another function.
  EXPECT_TRUE(r.RegisterServerFunction("Fn", &R1));
  EXPECT_EQ(r.FindServerFunction("fN", fkVarRec)->VarRec, &H1);
  EXPECT_EQ(r.FindServerFunction("Fn", fkOwnParams)->Raw, &R1);
  EXPECT_EQ(r.FindServerFunction("Fn", fkOwnParams)->VarRec, nullptr);
  EXPECT_EQ(r.FindServerFunction("Fn", fkKind6), nullptr);
  // A kind-6 handler beside the kind-4 one; only the tagged-value kinds take one.
  EXPECT_TRUE(r.RegisterServerFunction("Fn", fkKind6, &H2));
  for (int32_t kind : {int32_t{fkOwnParams}, 5, 0}) {
    TSeenCodes::Clear();
    EXPECT_FALSE(r.RegisterServerFunction("Other", kind, &H1)) << kind;
    EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerRegistration));
    EXPECT_FALSE(r.GetFunctionAddress("Other", kind));
  }
  EXPECT_EQ(r.GetFunctionAddress("FN", fkKind6).VarRec, &H2);
  EXPECT_EQ(r.GetFunctionAddress("fn", fkVarRec).VarRec, &H1);
  EXPECT_EQ(r.GetFunctionAddress("Fn", fkOwnParams).Raw, &R1);
  // A call names its kind: an unregistered kind is an unregistered function.
  TArrayOfConst res;
  TSeenCodes::Clear();
  EXPECT_THROW(r.CallVarRec({}, "Fn", fkOwnParams, {}, res), ProcessErrorException);
  EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerNotRegistered));
}

// A thread keeps its last lookup: it must never outlive a clearing, a new
// registration or the registry itself (another registry may take its place
// at the same address).
TEST_F(KernelTest, ALookupNeverOutlivesTheRegistrationItFound) {
  auto reg = std::make_unique<TServerFunctionRegistry>();
  auto handler = [&](const char* name, int32_t kind) {
    TServerFunctionRec* r = reg->FindServerFunction(name, kind);
    return r ? r->VarRec : nullptr;
  };
  ASSERT_TRUE(reg->RegisterServerFunction("Fn", &H1));
  EXPECT_EQ(handler("Fn", fkVarRec), &H1);
  EXPECT_EQ(handler("Fn", fkVarRec), &H1);         // the kept lookup
  EXPECT_EQ(handler("Fn", fkOwnParams), nullptr);  // another kind is another function
  reg->Clear();
  EXPECT_EQ(handler("Fn", fkVarRec), nullptr);
  ASSERT_TRUE(reg->RegisterServerFunction("FN", &H2));
  EXPECT_EQ(handler("Fn", fkVarRec), &H2);
  reg.reset();
  // A new registry, quite possibly at the old one's address.
  reg = std::make_unique<TServerFunctionRegistry>();
  EXPECT_EQ(handler("Fn", fkVarRec), nullptr);
  ASSERT_TRUE(reg->RegisterServerFunction("Fn", &H1));
  EXPECT_EQ(handler("Fn", fkVarRec), &H1);
}

// The right check reads the call's context: the station the kernel
// authenticated and the rights configured for it.
TEST_F(KernelTest, TheRightCheckReadsTheCallContext) {
  TServerFunctionRegistry r;
  ASSERT_TRUE(r.RegisterServerFunction("G", &Guarded, {9, 0, 0, 100}));
  const std::set<std::string> nine{"9"}, all{"*"}, other{"8"};
  struct {
    const char* Station;
    bool Own;
    const std::set<std::string>* Rights;
    bool Runs;
  } cases[] = {{"", true, nullptr, true},        // a call made inside this program
               {"CASH1", false, &nine, true},    // holds right 9
               {"CASH1", false, &all, true},     // holds every right
               {"CASH1", false, &other, false},  // holds another right
               {"CASH1", false, nullptr, false}};
  for (auto& c : cases) {
    TCallContext ctx;
    ctx.Station = c.Station;
    ctx.Own = c.Own;
    ctx.Rights = c.Rights;
    TArrayOfConst res;
    TSeenCodes::Clear();
    if (c.Runs) {
      EXPECT_NO_THROW(r.CallVarRec(ctx, "G", {}, res)) << c.Station;
      EXPECT_EQ(VarRecToStr(res.At(0)), c.Station);
    } else {
      EXPECT_THROW(r.CallVarRec(ctx, "G", {}, res), ProcessErrorException);
      EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerRightMissing));
    }
  }
  TArrayOfConst res;
  EXPECT_THROW(r.CallVarRec({}, "Missing", {}, res), ProcessErrorException);
}

// Any subsystem registers its own functions in the process's registry.
TEST_F(KernelTest, RegistrationHelpersCutNamesAndRegisterRights) {
  const std::string name40 = "RPCPrintSomethingWithAVeryLongName40char";
  ASSERT_EQ(name40.size(), 40u);
  EXPECT_TRUE(RegisterVarRecServerFunction(name40, &H1, 100, 0xFFFC, 0, 77, "Print things"));
  TServerFunctionRec* r = FindServerFunction(name40.substr(0, 31), fkVarRec);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Right, 77);
  EXPECT_EQ(r->Options, 0xFFFCu);
  EXPECT_EQ(ProcessRegistry().RightName(77), "Print things");
  RegisterRights({78, 79}, {"seventy-eight"});
  EXPECT_EQ(ProcessRegistry().RightName(78), "seventy-eight");
  EXPECT_EQ(ProcessRegistry().RightName(79), "");
  EXPECT_TRUE(RegisterRawServerFunction("RawFn", &R1, 100, 0x10000));
  EXPECT_EQ(FindServerFunction("rawfn", fkOwnParams)->Raw, &R1);
  ProcessRegistry().Clear();
}

TEST(LibraryRegistry, NamesResolveInTheDriversFolderOnly) {
  auto dir = std::filesystem::temp_directory_path() / ("qv_drv_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libPrnFile.so") << "x";
  std::ofstream(dir / "Kbd.so") << "x";
  std::string d = dir.string();
  struct {
    const char* Name;
    std::string Expected;
  } cases[] = {{"PrnFile.dll", d + "/libPrnFile.so"},
               {"PrnFile.DLL", d + "/libPrnFile.so"},
               {"Kbd.dll", d + "/Kbd.so"},
               {"Kbd.so", d + "/Kbd.so"},
               {"Missing.dll", ""},
               {"../PrnFile.dll", ""},
               {"sub/PrnFile.dll", ""},
               {"/lib/PrnFile.dll", ""},
               {"..\\PrnFile.dll", ""}};
  for (auto& c : cases) EXPECT_EQ(ResolveLibraryName(d, c.Name), c.Expected) << c.Name;
  EXPECT_EQ(ResolveLibraryName("", "PrnFile.dll"), "");

  // Not a loadable library: counted as a failure, nothing registered; the
  // loader's reason is kept for the caller to show.
  SetDriversFolder(d);
  int32_t index = 0;
  EXPECT_EQ(RegisterDLLs("PrnFile.dll;../x.dll", 2, 0xFFFE, 0, index, 0, "test"), 0);
  EXPECT_EQ(index, -1);
  EXPECT_NE(LastLibraryLoadError().find(d + "/libPrnFile.so: "), std::string::npos) << LastLibraryLoadError();
  EXPECT_EQ(RegisterDLLs("Missing.dll", 2, 0xFFFE, 0, index, 0, "test"), 0);
  EXPECT_EQ(LastLibraryLoadError(), "");  // nothing found, nothing the loader refused
  EXPECT_EQ(GetDLLInfo(0), nullptr);
  EXPECT_FALSE(UnRegisterDLL(nullptr));
  SetDriversFolder("");
  std::filesystem::remove_all(dir);
}

// A real shared object (a copy of the zlib runtime) stands in for a driver.
TEST_F(KernelTest, LibrariesLoadRegisterAndUnload) {
  const char* zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(zlib)) GTEST_SKIP() << "no shared object to load";
  auto dir = std::filesystem::temp_directory_path() / ("qv_lib_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(zlib, dir / "libZDrv.so");
  SetDriversFolder(dir.string());
  int32_t index = -1;
  EXPECT_EQ(RegisterDLLs("ZDrv.dll; Missing.dll", 2, 0xFFFE, 7, index, 0, "drawer"), 1);
  EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerLibrary));  // the missing one
  TDLLInfo* info = GetDLLInfo(index);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->Handle, nullptr);
  EXPECT_NE(dlsym(info->Handle, "zlibVersion"), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info->FileName + 1), info->FileName[0]), "libZDrv.so");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info->Folder + 1), info->Folder[0]), dir.string() + "/");
  int32_t device = info->Device;  // a packed field: read by value
  EXPECT_EQ(device, 7);
  EXPECT_EQ(GetDLLInfoByHandle(info->Handle), info);
  void* h = info->Handle;
  EXPECT_TRUE(UnRegisterDLL(h));
  EXPECT_EQ(GetDLLInfoByHandle(h), nullptr);
  EXPECT_FALSE(UnRegisterDLL(h));
  SetDriversFolder("");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::test
