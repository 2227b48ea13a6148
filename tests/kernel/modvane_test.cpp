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

void H1(const TArrayOfConst&, TArrayOfConst&) {}
void H2(const TArrayOfConst&, TArrayOfConst&) {}

TEST_F(KernelTest, RegistrationRefusalsAreLoggedAsCodedErrors) {
  TServerFunctionRegistry r;
  int32_t id = 0;
  EXPECT_TRUE(r.RegisterServerFunction(nullptr, "Fn", fkVarRec, 0, 0, 0xFFFC, id, reinterpret_cast<void*>(&H1), 100));
  EXPECT_GT(id, 0);
  EXPECT_TRUE(r.RegisterServerFunction(nullptr, "FN", fkVarRec, 0, 0, 0xFFFC, id, reinterpret_cast<void*>(&H1), 100));
  struct {
    const char* Name;
    int Kind;
    void* Handler;
  } refused[] = {{"", fkVarRec, reinterpret_cast<void*>(&H1)},
                 {"Other", fkVarRec, nullptr},
                 {"Other", 9, reinterpret_cast<void*>(&H1)},
                 {"fn", fkVarRec, reinterpret_cast<void*>(&H2)}};
  for (auto& c : refused) {
    TSeenCodes::Clear();
    EXPECT_FALSE(r.RegisterServerFunction(nullptr, c.Name, c.Kind, 0, 0, 0, id, c.Handler, 100)) << c.Name;
    EXPECT_TRUE(TSeenCodes::Seen(kestrix::kerRegistration));
  }
  // The same name under another kind is another function.
  EXPECT_TRUE(r.RegisterServerFunction(nullptr, "Fn", fkKind6, 0, 0, 0, id, reinterpret_cast<void*>(&H2), 100));
  EXPECT_EQ(r.GetFunctionAddress("fN", fkVarRec), reinterpret_cast<void*>(&H1));
  EXPECT_EQ(r.GetFunctionAddress("Fn", fkKind6), reinterpret_cast<void*>(&H2));
  EXPECT_EQ(r.GetFunctionAddress("Fn", fkOwnParams), nullptr);
}

// A thread keeps its last lookup: it must never outlive a clearing, a new
// registration or the registry itself (another registry may take its place
// at the same address).
TEST_F(KernelTest, ALookupNeverOutlivesTheRegistrationItFound) {
  int32_t id = 0;
  auto reg = std::make_unique<TServerFunctionRegistry>();
  ASSERT_TRUE(reg->RegisterServerFunction(nullptr, "Fn", fkVarRec, 0, 0, 0, id, reinterpret_cast<void*>(&H1), 100));
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), reinterpret_cast<void*>(&H1));
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), reinterpret_cast<void*>(&H1));  // the kept lookup
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkKind6), nullptr);                        // another kind is another function
  reg->Clear();
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), nullptr);
  ASSERT_TRUE(reg->RegisterServerFunction(nullptr, "FN", fkVarRec, 0, 0, 0, id, reinterpret_cast<void*>(&H2), 100));
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), reinterpret_cast<void*>(&H2));
  reg.reset();
  // A new registry, quite possibly at the old one's address.
  reg = std::make_unique<TServerFunctionRegistry>();
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), nullptr);
  ASSERT_TRUE(reg->RegisterServerFunction(nullptr, "Fn", fkVarRec, 0, 0, 0, id, reinterpret_cast<void*>(&H1), 100));
  EXPECT_EQ(reg->GetFunctionAddress("Fn", fkVarRec), reinterpret_cast<void*>(&H1));
}

TEST_F(KernelTest, LocalCallOfAGuardedFunctionNeedsNoRight) {
  TServerFunctionRegistry r;
  int32_t id;
  ASSERT_TRUE(r.RegisterServerFunction(nullptr, "G", fkVarRec, 9, 0, 0, id, reinterpret_cast<void*>(&H1), 100));
  TArrayOfConst res;
  EXPECT_NO_THROW(r.CallVarRec("G", {}, res));  // no remote caller on this thread
  EXPECT_THROW(r.CallVarRec("Missing", {}, res), ProcessErrorException);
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

  // Not a loadable library: counted as a failure, nothing registered.
  SetDriversFolder(d);
  int32_t index = 0;
  EXPECT_EQ(RegisterDLLs("PrnFile.dll;../x.dll", 2, 0xFFFE, 0, index, 0, "test"), 0);
  EXPECT_EQ(index, -1);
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
