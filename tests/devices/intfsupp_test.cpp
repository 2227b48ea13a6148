// The interface libraries: loading the station's instances of the sample
// library (tests/drivers/testintf.cpp), their numbering, the retry of the
// protocol version, the failures and their texts, errors reported by code,
// and the timer calls under a manual clock.
#include "devices/intfsupp.h"

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "devices/cashlow.h"
#include "platform/clock.h"
#include "devices/printer_fixture.h"

namespace qv::test {
namespace {

using TConfigure = void (*)(uint32_t, int32_t, int32_t, const char*, const char*, int32_t);
using TTakeLog = int32_t (*)(char*, int32_t);

// Every test follows one order: ini lines with SetLines, devices with AddDevice, Configure if the
// defaults of SetUp do not fit, then Load, and last the holders and the sample's log are examined.
// Configure must come before Load because the sample acts on its settings while it is being
// started.
class InterfaceLibraries : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    // The starter only counts, so no timer task runs behind the tests; they call
    // RunInterfaceTimers themselves with the ticks they want.
    SetInterfacesTimerStarter([this] { return ++TimerStarts; });
    Data.Station = TLowLevelStation{};
    Data.Station->NetName = "ST01";
    // Loaded once so that the sample can be configured before the program loads it.
    Sample = dlopen((Folder / "libTestIntf.so").c_str(), RTLD_NOW);
    Configure = reinterpret_cast<TConfigure>(dlsym(Sample, "TestIntfConfigure"));
    TakeLogEntry = reinterpret_cast<TTakeLog>(dlsym(Sample, "TestIntfTakeLog"));
    // The defaults: the timer option, no failure, version 20 and an interval of 1000 ms.
    Configure(OptionBit(kTimerOption), 0, 0, nullptr, "20", 1000);
  }
  void TearDown() override {
    // The base is torn down first, while the sample is still mapped and the starter is still set.
    PrinterFixture::TearDown();
    // The starter captures this fixture, so it must be gone before the fixture is.
    SetInterfacesTimerStarter(nullptr);
    dlclose(Sample);
  }
  // An interface device on the libraries named.
  void AddDevice(int ident, const std::string& libraries, int minVersion = 0) {
    TStationDevice d;
    d.Ident = ident;
    d.Code = ident;
    // The name turns up in the raised errors, for example "Loyalty 20:Pay".
    d.Name = "Loyalty " + std::to_string(ident);
    d.DeviceTypes = 1u << kDeviceTypeInterface;
    d.DefIntfDLL = libraries;
    d.ActiveInHierarchy = true;
    d.MinVersion = minVersion;
    Data.All.push_back(d);
  }
  // Taking the log also empties it, so a second call shows just what was written since the first.
  std::string TakeLog() {
    char buffer[4096] = {};
    TakeLogEntry(buffer, sizeof(buffer));
    return buffer;
  }
  void Load() {
    // Registered ahead of the load, so the callback is in place when the libraries start.
    LowLevel->RegisterCashParamsCallback();
    LoadInterfaceDlls(Data);
  }

  // Held from SetUp to TearDown. The loader counts references, so the program's own load and
  // unload of the same file leave the sample's settings and log in place, even across
  // DoneInterfaceModule.
  void* Sample = nullptr;
  TConfigure Configure = nullptr;
  TTakeLog TakeLogEntry = nullptr;
  int TimerStarts = 0;
};

TEST_F(InterfaceLibraries, DevicesOnOneLibraryGetTheNextInstanceAndStubsLoadNothing) {
  // The name with a folder has an ini line too, so a missing line cannot be why device 109 is
  // dropped.
  SetLines({Line("TestIntf.dll", 0, 0), Line("TestIntf.dll", 0, 1), Line("../TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  AddDevice(21, "TestIntf.dll");
  AddDevice(22, "");                 // no library: not kept
  AddDevice(kStubDeviceIdent, "");   // the built-in stub device
  AddDevice(108, "Stubora.dll");     // a stub library
  AddDevice(109, "../TestIntf.dll");  // only plain names in the drivers folder load
  Load();
  std::vector<tInterfaceHolder*> holders = InterfaceHolders();
  // Six devices give four holders: 20, 21, the built-in stub and 108.
  ASSERT_EQ(holders.size(), 4u);
  EXPECT_EQ(FindHolderByIdent(20)->InstanceNumber, 0);
  EXPECT_EQ(FindHolderByIdent(21)->InstanceNumber, 1);
  EXPECT_EQ(FindHolderByIdent(22), nullptr);
  EXPECT_EQ(FindHolderByIdent(109), nullptr);
  EXPECT_EQ(FindHolderByIdent(20)->LibraryFileName(), "libTestIntf.so");
  // The version kept is the library's own 20, not the 25 it is first asked for, as the log below
  // shows.
  EXPECT_EQ(FindHolderByIdent(20)->Version, 20);
  EXPECT_EQ(TakeLog().substr(0, 44), "client events 0\nclient 25 0\nmenu 2\nserver ev");
  EXPECT_EQ(FindHolderByIdent(kStubDeviceIdent)->Library, nullptr);
  EXPECT_EQ(FindHolderByIdent(kStubDeviceIdent)->ServerOptions, OptionBit(23));
  EXPECT_EQ(FindHolderByIdent(108)->Library, nullptr);
  EXPECT_EQ(FindHolderByIdent(108)->ServerOptions, OptionBit(13) | OptionBit(17) | OptionBit(21));
  EXPECT_EQ(GetClientInterfaceForOption(21, kTimerOption), FindHolderByIdent(21)->ClientInterface);
  // Option 5 is not among those the sample was configured with, so the same device gives no
  // interface for it.
  EXPECT_EQ(GetClientInterfaceForOption(21, 5), nullptr);
  // A library's own interface leads to its holder; the timer task started once.
  EXPECT_EQ(FindInterfaceHolder(FindHolderByIdent(21)->ClientInterface), FindHolderByIdent(21));
  EXPECT_EQ(TimerStarts, 1);
  // A second load changes nothing.
  LoadInterfaceDlls(Data);
  EXPECT_EQ(InterfaceHolders().size(), 4u);
}

TEST_F(InterfaceLibraries, AVersionNotSupportedIsAskedOnceMoreOnlyWithAVersionWrittenBack) {
  SetLines({Line("TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  // The third argument is the version the sample writes back with its refusal: asked for 25, it
  // answers 20 and is asked again for 20.
  Configure(OptionBit(kTimerOption), kIntfVersionNotSupported, 20, nullptr, "20", 1000);
  Load();
  EXPECT_NE(FindHolderByIdent(20), nullptr);
  std::string log = TakeLog();
  EXPECT_NE(log.find("client 25 0\nclient 20 0\n"), std::string::npos) << log;
  // A repeated load keeps existing holders, so they are dropped here to make the next Load start
  // the library afresh.
  DoneInterfaceModule();

  Configure(OptionBit(kTimerOption), kIntfVersionNotSupported, 0, nullptr, "20", 1000);
  Load();
  EXPECT_EQ(FindHolderByIdent(20), nullptr);
  log = TakeLog();
  EXPECT_NE(log.find("client 25 0\n"), std::string::npos) << log;
  // With 0 written back there is nothing to ask for again, so the first refusal is final.
  EXPECT_EQ(log.find("client 0 0\n"), std::string::npos) << log;
}

TEST_F(InterfaceLibraries, AFailedStartIsNotKeptAndItsTextsTellWhy) {
  SetLines({Line("TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  Configure(OptionBit(kTimerOption), 0, 0, "boom", "20", 1000);
  Load();
  EXPECT_EQ(FindHolderByIdent(20), nullptr);
  // No holder was kept, so there is no interface to pass, yet the library's "boom" is still part
  // of the text.
  EXPECT_EQ(GetInterfaceErrorText(nullptr, kIntfInitializationError), "Initialization error boom");
  EXPECT_EQ(GetInterfaceErrorText(nullptr, 10), "");
  EXPECT_EQ(GetInterfaceErrorText(nullptr, 24), "Error connecting to service");
  DoneInterfaceModule();

  // A version below the device's least one is refused.
  Data.All.clear();
  // The device demands 30 and the sample reports 20.
  AddDevice(20, "TestIntf.dll", 30);
  Configure(OptionBit(kTimerOption), 0, 0, nullptr, "20", 1000);
  Load();
  EXPECT_EQ(FindHolderByIdent(20), nullptr);
  // The interface had already been obtained when the version was compared, so refusing it includes
  // releasing it.
  EXPECT_NE(TakeLog().find("release 0"), std::string::npos);
  DoneInterfaceModule();

  // A library without the entry points is illegal.
  SetLines({Line("TestDrvA.dll", 0, 0)});
  // Without this the earlier device 20 would be loaded again beside the new one.
  Data.All.clear();
  AddDevice(20, "TestDrvA.dll");
  try {
    Load();
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kIllegalInterfaceDllCode);
  }
  // The exception leaves no half-made holder behind.
  EXPECT_TRUE(InterfaceHolders().empty());
}

TEST_F(InterfaceLibraries, ErrorCodesAreLoggedOrRaisedWithTheLibrarysText) {
  SetLines({Line("TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  Load();
  iQV7CommonInterface* intf = FindHolderByIdent(20)->ClientInterface;
  ASSERT_NE(intf, nullptr);
  // An external server error and code 0 return normally, unlike the codes in the table below.
  EXPECT_NO_THROW(LogInterfaceError(intf, kIntfExternalServerError, "Pay"));
  EXPECT_NO_THROW(LogInterfaceError(intf, 0, "Pay"));
  // A user error raises a code of its own. The others share kInterfaceErrorCode and are wrapped
  // with the number, the device name and the call passed in: code 30 from "Pay" ends in (30) on
  // interface "Loyalty 20:Pay".
  struct TCase {
    int32_t Code;
    int32_t Raised;
    std::string Text;
  } cases[] = {
      {kIntfUserError, kInterfaceUserErrorCode, "Declined by 1234"},
      {30, kInterfaceErrorCode, "Error \"Card 1234 refused by bank\"(30) on interface \"Loyalty 20:Pay\""},
      // A text that is no format for its parameters shows as it is.
      {31, kInterfaceErrorCode, "Error \"Bad %d\"(31) on interface \"Loyalty 20:Pay\""},
      {4, kInterfaceErrorCode, "Error \"Timeout occur\"(4) on interface \"Loyalty 20:Pay\""},
  };
  for (const TCase& c : cases) {
    try {
      LogInterfaceError(intf, c.Code, "Pay");
      ADD_FAILURE() << c.Code << " not raised";
    } catch (const ProcessErrorException& e) {
      EXPECT_EQ(e.ErrorCode, c.Raised) << c.Code;
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
    }
  }
}

TEST_F(InterfaceLibraries, TimersRunAtTheLibrarysInterval) {
  platform::TScopedManualClock clock;
  SetLines({Line("TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  Load();
  // Drops the start-up entries, so the comparisons below see timer calls alone.
  TakeLog();
  const uint32_t start = platform::GetTickCount();
  bool any = false;
  // The first run is due at once and returns the tick of the next one, start + 1000.
  EXPECT_EQ(RunInterfaceTimers(start, any), start + 1000);
  EXPECT_TRUE(any);
  EXPECT_EQ(TakeLog(), "timer 0\n");
  // One millisecond early: nothing is called and the due tick stays the same.
  EXPECT_EQ(RunInterfaceTimers(start + 999, any), start + 1000);
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(RunInterfaceTimers(start + 1000, any), start + 2000);
  EXPECT_EQ(TakeLog(), "timer 0\n");
  // The device's own parameters through the callback.
  int32_t value = 0;
  EXPECT_EQ(GetCallBackSupportIntf()->GetSystemValue(FindHolderByIdent(20)->ClientInterface, 0, "#SYS#HolderId", &value), 1);
  EXPECT_EQ(value, 20);
  // An interface that belongs to no holder gets the answer 0.
  EXPECT_EQ(GetCallBackSupportIntf()->GetSystemValue(nullptr, 0, "#SYS#HolderId", &value), 0);
}

TEST_F(InterfaceLibraries, WithoutTheTimerOptionNoTaskIsStarted) {
  SetLines({Line("TestIntf.dll", 0, 0)});
  AddDevice(20, "TestIntf.dll");
  Configure(OptionBit(kCardInfoOption), 0, 0, nullptr, "20", 1000);
  Load();
  // The library itself must have loaded, or the missing timer start would prove nothing.
  ASSERT_NE(FindHolderByIdent(20), nullptr);
  EXPECT_EQ(TimerStarts, 0);
  // Starts as true so that the check shows RunInterfaceTimers really writes false.
  bool any = true;
  RunInterfaceTimers(0, any);
  EXPECT_FALSE(any);
}

}  // namespace
}  // namespace qv::test
