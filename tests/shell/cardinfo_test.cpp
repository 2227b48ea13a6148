// Card additional information from the station's interface library (the
// sample of tests/drivers): its answer, the modes it is asked in, and its
// error codes, which are logged and never end the script's call.
#include "shell/cardinfo.h"

#include <gtest/gtest.h>

#include "devices/intfsupp.h"
#include "devices/printer_fixture.h"

namespace qv::test {
namespace {

class CardInfoFromLibrary : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    Data.Station = TLowLevelStation{};
    Data.Station->NetName = "ST01";
    Sample = dlopen((Folder / "libTestIntf.so").c_str(), RTLD_NOW);
    auto configure = reinterpret_cast<void (*)(uint32_t, int32_t, int32_t, const char*, const char*, int32_t)>(
        dlsym(Sample, "TestIntfConfigure"));
    Answer = reinterpret_cast<void (*)(int32_t, const char*)>(dlsym(Sample, "TestIntfCardAnswer"));
    TakeLogEntry = reinterpret_cast<int32_t (*)(char*, int32_t)>(dlsym(Sample, "TestIntfTakeLog"));
    configure(OptionBit(kCardAddInfoOption), 0, 0, nullptr, "20", 1000);
    SetLines({Line("TestIntf.dll", 0, 0)});
    TStationDevice d;
    d.Ident = 30;
    d.Code = 30;
    d.Name = "Loyalty";
    d.DeviceTypes = 1u << kDeviceTypeInterface;
    d.DefIntfDLL = "TestIntf.dll";
    d.ActiveInHierarchy = true;
    Data.All.push_back(d);
    LowLevel->RegisterCashParamsCallback();
    LoadInterfaceDlls(Data);
    TakeLog();
  }
  void TearDown() override {
    Answer(2, "");
    PrinterFixture::TearDown();
    dlclose(Sample);
  }
  std::string TakeLog() {
    char buffer[4096] = {};
    TakeLogEntry(buffer, sizeof(buffer));
    return buffer;
  }
  void* Sample = nullptr;
  void (*Answer)(int32_t, const char*) = nullptr;
  int32_t (*TakeLogEntry)(char*, int32_t) = nullptr;
};

TEST_F(CardInfoFromLibrary, TheLibraryAnswersTheAccountSums) {
  Answer(2, "12345\r\n7");
  double s[4] = {-1, -1, -1, -1};
  InterfaceGetAccountSum(30, 77, 2, s[0], s[1], s[2], s[3]);
  EXPECT_DOUBLE_EQ(s[0], 123.45);
  EXPECT_DOUBLE_EQ(s[1], 0.07);
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(TakeLog(), "card 10 3:77\n");
}

// Another code is logged, and the script goes on with the library's text.
TEST_F(CardInfoFromLibrary, AnErrorCodeIsLoggedNotRaised) {
  for (int32_t code : {0, 12, 21, 30}) {
    SCOPED_TRACE(code);
    Answer(code, "5");
    std::string text;
    EXPECT_NO_THROW(text = GetCardAddInfoText(30, nullptr, "q", 3));
    EXPECT_EQ(text, "5");
  }
}

// Mode 1 asks nothing while no cash state lets it (parameter 39).
TEST_F(CardInfoFromLibrary, ModeOneAsksNothingWithoutTheParameter) {
  Answer(2, "100");
  EXPECT_EQ(GetCardAddInfoText(30, nullptr, "q", 1), "");
  EXPECT_EQ(TakeLog(), "");
}

}  // namespace
}  // namespace qv::test
