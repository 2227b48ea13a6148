// The station's low-level support: the station checks before the devices
// start, the parameter source's requests, driver events, and the callbacks
// drivers call from their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "base/tasks/tasks.h"
#include "devices/cashlow.h"
#include "devices/drvcallbacks.h"
#include "devices/drvreq.h"
#include "devices/intfsupp.h"
#include "printer_fixture.h"

namespace qv::test {

namespace {

// The device data with a station of its own.
class TStationData : public TDeviceData {
 public:
  std::optional<TLowLevelStation> Station;
  std::optional<TLowLevelStation> Found;  // what a look-up by name finds
  std::string LookedUp;
  std::string Translated;
  std::string TaskOfLastRead;
  bool ReadOnTaskThread = false;
  std::map<std::string, std::pair<int, int>> Guids;
  std::map<std::pair<int, int>, std::string> Props;

  bool KnowsStations() override { return true; }
  std::optional<TLowLevelStation> LowLevelStation() override {
    ReadOnTaskThread = IsInTrustedThread();
    TaskOfLastRead = GetTaskName(GetTaskHandle());
    return Station;
  }
  std::optional<TLowLevelStation> FindLowLevelStation(const std::string& netName) override {
    LookedUp = netName;
    return Found;
  }
  std::optional<std::pair<int, int>> FindItemByGUID(int, const std::string& guid) override {
    auto it = Guids.find(guid);
    if (it == Guids.end()) return std::nullopt;
    return it->second;
  }
  bool RefPropValue(int collection, int ident, const std::string& path, std::string& text) override {
    auto it = Props.find({collection, ident});
    if (it == Props.end() || path.empty()) return false;
    text = it->second;
    return true;
  }
};

TLowLevelStation PrinterStation() {
  TLowLevelStation s;
  s.Ident = 1;
  s.Code = 7;
  s.Name = "Demo";
  s.NetName = "DEMO";
  s.STType = 1;
  s.ActiveInHierarchy = true;
  s.CashGroupServer = "CASH";
  return s;
}

struct TEvent {
  std::string Block, Server;
};

class LowLevel : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    Station.Station = PrinterStation();
    Support = std::make_unique<TCashLowLevelSupport>(Station);
    SetRequestsStation(&Station);
    SetDriverEventSender([this](const std::string& block, const std::string& server) {
      Events.push_back({block, server});
    });
  }
  void TearDown() override {
    SetDriverEventSender({});
    SetRequestsStation(nullptr);
    Support.reset();
    PrinterFixture::TearDown();
  }
  void StationLines(std::vector<TCashConfig> lines) {
    Station.Lines = std::move(lines);
    Support = std::make_unique<TCashLowLevelSupport>(Station);
  }
  void StartStationPrinters() {
    TPrintersConfig config;
    config.Data = &Station;
    config.LowLevel = Support.get();
    config.Env = Env;
    StartPrinters(config);
  }
  bool Ask(const std::string& driver, int number, int id, int32_t& value, std::string& text) {
    return Support->GetParamValue(driver, number, id, value, text);
  }

  TStationData Station;
  std::unique_ptr<TCashLowLevelSupport> Support;
  std::vector<TEvent> Events;
};

int32_t At(const std::string& block, size_t offset) {
  int32_t v;
  std::memcpy(&v, block.data() + offset, 4);
  return v;
}

}  // namespace

TEST_F(LowLevel, StationChecksBeforeTheDevicesStart) {
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  struct TCase {
    const char* Why;
    bool Found, Active;
    int Type;
    const char* IniServer;
    const char* Error;  // empty: the station is accepted
  };
  const TCase cases[] = {
      {"none", false, true, 1, "", "Unknown station \"DEMO\""},
      {"inactive", true, false, 1, "", "Station \"Demo\"(DEMO) is not active"},
      {"cash station", true, true, 0, "", "Illegal station type for station 'Demo'"},
      {"pocket", true, true, 2, "", "Illegal station type for station 'Demo'"},
      {"other server", true, true, 1, "CASH2",
       "Different cash server names in cash reference (CASH) and in ini file (CASH2)"},
      {"same server", true, true, 1, "cash", ""},
      {"no server configured", true, true, 1, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    Station.Found.reset();
    if (c.Found) {
      Station.Found = PrinterStation();
      Station.Found->ActiveInHierarchy = c.Active;
      Station.Found->STType = c.Type;
    }
    const int before = log->Count(c.Error);
    EXPECT_EQ(Support->InitStationLowLevel("DEMO", c.IniServer), *c.Error == 0);
    EXPECT_EQ(Station.LookedUp, "DEMO");
    if (*c.Error) {
      EXPECT_EQ(log->Count(c.Error), before + 1) << log->Get();
      EXPECT_NE(LastErrorMessage().find(c.Error), std::string::npos) << LastErrorMessage();
    }
  }
  AttachLogFileInterface(0, nullptr);
}

TEST_F(LowLevel, ParameterRequestsOfALine) {
  Station.Devices = {{11, "Kitchen", "d.so", 0, true, true, true, false},
                     {12, "Bar", "d.so", 1, true, true, true, false}};
  Station.Station->Started = true;
  // Parameters as the catalogue reads them for a driver: a number, a text
  // with a number, a blob (its bytes, the text the byte 1 and their count).
  StationLines({Line("d.so", 1180, 0, "", 9100,
                     {{1, TDeviceParam(42, "")},
                      {3, TDeviceParam(7, "seven")},
                      {4, TDeviceParam(0, "\x01" "3", std::string("a\0b", 3))}}),
                Line("d.so", 1180, 1, "bar.prn")});
  struct TCase {
    const char* Driver;
    int Number, Id;
    const char* TextIn;
    int32_t ValueIn;
    bool Answers;
    const char* Text;
    int32_t Value;
  };
  const TCase cases[] = {
      {"d.so", 0, -1, "x", 0, true, "", 9100},           // an empty host still answers
      {"d.so", 1, -1, "", 0, true, "bar.prn", 0},        //
      {"d.so", 0, -15, "", 3, false, nullptr, 3},        // no such request
      {"d.so", 0, 5, "", 3, false, nullptr, 3},          // no such parameter
      {"d.so", 0, 1, "x", 3, true, "", 42},              // a number
      {"d.so", 0, 3, "", 3, true, "seven", 7},           // a number and a text
      {"d.so", 0, 4, "", 3, true, "\x01" "3", 0},        // a blob
      {"d.so", 0, -2, "", 0, false, nullptr, 2},         //
      {"d.so", 1, -7, "", 0, true, nullptr, 12},         // the device of the line
      {"d.so", 0, -14, "", 0, true, nullptr, 1},         // the station has started
      {"d.so", 0, -8, "", 0, false, nullptr, 0},         // menus come with the initialisation
      {"d.so", 0, -12, "", 1234, false, nullptr, 1234},  // no record addresses in 32 bits
      {"*Translate", 0, 0, "", 0, true, "", 0},
      {"*Translate", 0, 0, "Paper out", 0, true, "Paper out", 0},
      {"*LocaleInfo", 0, 0, "", 0x0419, true, "lang_RUS", 0x0419},
      {"*LocaleInfo", 0, 0, "", 0, true, "lang_ENU", 0x0409},
      {"*LocaleInfo", 0, 0, "", 0x7777, true, "lang_ENU", 0x0409},
      {"*Resolution", 0, 0, "", 5, true, nullptr, 0},
      {"*GraphIntWinThreadID", 0, 0, "", 0, false, nullptr, 0},
      {"*MultiByteToWideCharAddr", 0, 0, "", 0, false, nullptr, 0},
      {"*Text2BaseLangAddr", 0, 0, "", 0, false, nullptr, 0},
      {"*Unknown", 0, 0, "", 0, false, nullptr, 0},
      {"*_RefName#", 0, 10, "", 5, false, "", 5},        // no such item
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Driver) + " " + std::to_string(c.Id) + " " + c.TextIn);
    int32_t value = c.ValueIn;
    std::string text = c.TextIn;
    EXPECT_EQ(Ask(c.Driver, c.Number, c.Id, value, text), c.Answers);
    if (c.Text) {
      EXPECT_EQ(text, c.Text);
    }
    EXPECT_EQ(value, c.Value);
  }
  // A blob's bytes by pointer and count, for a blob parameter only.
  struct TBlobCase {
    const char* Driver;
    int Number, Id;
    bool Answers;
  };
  for (const TBlobCase& c : {TBlobCase{"d.so", 0, 4, true}, TBlobCase{"d.so", -1, 4, true},
                             TBlobCase{"d.so", 0, 3, false}, TBlobCase{"d.so", 1, 4, false},
                             TBlobCase{"e.so", 0, 4, false}, TBlobCase{"*Translate", 0, 4, false}}) {
    SCOPED_TRACE(std::string(c.Driver) + " " + std::to_string(c.Number) + " " + std::to_string(c.Id));
    const uint8_t* data = nullptr;
    int32_t length = -1;
    EXPECT_EQ(TCashLowLevelSupport::BlobSource(Support.get(), c.Driver, c.Number, c.Id, &data, &length),
              c.Answers ? 1 : 0);
    if (c.Answers) {
      ASSERT_EQ(length, 3);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), std::string("a\0b", 3));
    }
  }
  // The callback object: its whole address in the text, its low half in the value.
  const auto address = reinterpret_cast<uintptr_t>(GetCallBackSupportIntf());
  int32_t value = 0;
  std::string text;
  EXPECT_TRUE(Ask("*IntCallback", 0, 0, value, text));
  EXPECT_EQ(text, std::to_string(address));
  EXPECT_EQ(value, static_cast<int32_t>(static_cast<uint32_t>(address)));
  // The screen names and the callback object answer only for a station.
  Station.Station.reset();
  EXPECT_FALSE(Ask("*screenW", 0, 0, value, text));
  EXPECT_FALSE(Ask("*IntCallback", 0, 0, value, text));
}

TEST_F(LowLevel, DriverMessagesBecomeEventsToTheCashServer) {
  StationLines({Line("d.so", 1180, 0)});
  int32_t value = 3;
  std::string text = "25:Printing";
  EXPECT_TRUE(Ask("d.so", 0, -9, value, text));
  ASSERT_EQ(Events.size(), 1u);
  const std::string& b = Events[0].Block;
  ASSERT_EQ(b.size(), 69u);
  EXPECT_EQ(At(b, 0), 69);
  EXPECT_EQ(At(b, 36), 1001099 + 7);
  EXPECT_EQ(At(b, 44), 3);
  EXPECT_EQ(At(b, 48), 25);
  EXPECT_EQ(b.substr(52), std::string(1, '\x10') + "d.so#1: Printing");
  // A text whose code is no number sends nothing; -4 ignores it the same way.
  for (int id : {-9, -4})
    for (const char* t : {"abc", "x5:Printing", ":Printing", ""}) {
      text = t;
      EXPECT_FALSE(Ask("d.so", 0, id, value, text)) << id << " " << t;
    }
  EXPECT_EQ(Events.size(), 1u);
  // A negative code keeps its sign.
  text = "-5:Low paper";
  EXPECT_TRUE(Ask("d.so", 0, -9, value, text));
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(At(Events[1].Block, 48), -5);
  Events.clear();
  // Sent directly, the code is made positive or negative as asked, and the
  // text is cut to 255 characters.
  SendDriverEvent(-4, 0, std::string(300, 'a'), true);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(At(Events[0].Block, 48), 4);
  EXPECT_EQ(Events[0].Block.size(), 53u + 255u);
  SendDriverEvent(4, 0, "", false);
  EXPECT_EQ(At(Events.back().Block, 48), -4);
}

TEST_F(LowLevel, ALibraryThreadIsServedOnTheTaskThread) {
  StationLines({Line("d.so", 1180, 0)});
  // From the task thread (a driver's InitDevice) the request runs at once.
  int32_t value = 0;
  std::string text;
  EXPECT_TRUE(Ask("d.so", 0, -14, value, text));
  EXPECT_TRUE(Station.ReadOnTaskThread);
  // From a thread of the library it waits for the trusted task.
  Station.ReadOnTaskThread = false;
  std::atomic<bool> done{false};
  int32_t answer = -1;
  std::thread library([&] {
    char buffer[16] = "abcdefghijklmno";
    int32_t v = 0;
    answer = TCashLowLevelSupport::ParamSource(Support.get(), "*LocaleInfo", 0, 0, &v, buffer, 4);
    text = std::string(buffer, 8);
    value = v;
    done = true;
  });
  TSignalRec rec;
  for (int i = 0; i < 20000 && !done; ++i) {
    GetSignalWithTimeOut(rec, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  library.join();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(Station.ReadOnTaskThread);
  EXPECT_EQ(Station.TaskOfLastRead, "external tCashLowLevelSupport.GetParamValue");
  EXPECT_EQ(value, 0x0409);
  EXPECT_EQ(text, "langefgh");  // cut to the buffer, without a terminator
}

TEST_F(LowLevel, LogRecordsOfADriver) {
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  const uint8_t data[] = {0x1B, 0x40};
  TQvDrvLogRecord r{};
  r.Size = sizeof r;
  r.Type = 4;
  r.Text = "ESC @";
  r.Data = data;
  r.DataLength = 2;
  void* module = reinterpret_cast<void*>(&DriverGeneralCallback);  // the program itself
  DriverGeneralCallback(module, 0, QV_CB_LOG_RECORD, 0, &r);
  std::string text = log->Get();
  EXPECT_NE(text.find(": FiscCommand ("), std::string::npos) << text;
  EXPECT_NE(text.find(": ESC @"), std::string::npos) << text;
  EXPECT_NE(text.find("  >1B40"), std::string::npos) << text;
  // Incoming data is marked "<"; binary records log no text.
  r.Type = 8;
  DriverGeneralCallback(module, 0, QV_CB_LOG_RECORD, 0, &r);
  EXPECT_NE(log->Get().find("  <1B40"), std::string::npos);
  EXPECT_EQ(log->Count("ESC @"), 1);
  // Short records, unknown types, nil records and other kinds do nothing.
  const size_t lines = log->Count("\n");
  r.Type = 10;
  DriverGeneralCallback(module, 0, QV_CB_LOG_RECORD, 0, &r);
  r.Type = 4;
  r.Size = 27;
  DriverGeneralCallback(module, 0, QV_CB_LOG_RECORD, 0, &r);
  DriverGeneralCallback(module, 0, QV_CB_LOG_RECORD, 0, nullptr);
  for (int kind : {0, 6, 11, 7, 10}) DriverGeneralCallback(module, 0, kind, 0, &r);
  EXPECT_EQ(static_cast<size_t>(log->Count("\n")), lines);
  AttachLogFileInterface(0, nullptr);
}

TEST_F(LowLevel, DeviceSignalsCarryTheirTextsAndTheRingIsReusedInTurn) {
  std::vector<TTaskSignal> signals;
  SetDeviceSignalSink([&signals](const TTaskSignal& s) { signals.push_back(s); });
  uint8_t record[268] = {};
  int32_t size = 268;
  std::memcpy(record, &size, 4);
  const char* first = TYNX_TrustedTask::Instance().Keep("probe");
  // Nine more make the next slot the probe's again.
  for (int i = 0; i < 9; ++i) TYNX_TrustedTask::Instance().Keep("x");
  EXPECT_EQ(TYNX_TrustedTask::Instance().Keep("eleventh"), first);
  for (int kind : {1, 2, 3, 4, 5}) {
    std::memcpy(record + 4, &kind, 4);
    int32_t v = 100 + kind;
    std::memcpy(record + 8, &v, 4);
    std::string t = "card " + std::to_string(kind);
    record[12] = static_cast<uint8_t>(t.size());
    std::memcpy(record + 13, t.data(), t.size());
    DriverGeneralCallback(nullptr, 0, QV_CB_DEVICE_SIGNAL, 0, record);
  }
  // A record of 267 bytes is too short.
  size = 267;
  std::memcpy(record, &size, 4);
  DriverGeneralCallback(nullptr, 0, QV_CB_DEVICE_SIGNAL, 0, record);
  SetDeviceSignalSink({});
  ASSERT_EQ(signals.size(), 5u);
  const uint32_t codes[] = {33026, 33027, 33034, 33035, 33025};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(signals[i].Code, codes[i]);
    EXPECT_EQ(signals[i].Param2, 101u + i);
    EXPECT_EQ(signals[i].Text, "card " + std::to_string(i + 1));
  }
}

TEST_F(LowLevel, PropertiesOfReferenceItems) {
  Station.Guids["{9F0D7A64-1111-2222-3333-444455556666}"] = {10, 42};
  Station.Props[{10, 42}] = "Soup of the day";
  Station.Props[{63, 5}] = "Anna";
  auto ask = [](const char* kind, const char* ident, int32_t size) {
    std::string buffer(64, '#');
    DriverPropertyCallback(kind, ident, "Name", buffer.data(), size);
    return buffer;
  };
  EXPECT_EQ(ask("Operator", "5", 64).substr(0, 5), "\x04" "Anna");
  EXPECT_EQ(ask("Item", "{9F0D7A64-1111-2222-3333-444455556666}", 64).substr(0, 16), "\x0fSoup of the day");
  // The value is cut to the buffer: a length byte and size - 1 characters.
  EXPECT_EQ(ask("Item", "{9F0D7A64-1111-2222-3333-444455556666}", 5).substr(0, 6), "\x04Soup#");
  // An ident that is no number and no known GUID leaves the buffer as it was.
  EXPECT_EQ(ask("Item", "abc", 64), std::string(64, '#'));
  // Ident 0 gives an empty value; so does an unknown kind.
  EXPECT_EQ(ask("Item", "0", 64)[0], '\0');
  EXPECT_EQ(ask("Table", "5", 64)[0], '\0');
}

TEST_F(LowLevel, ProgressOfADeviceLockedForThisStation) {
  StationLines({Line("FilePrn.dll", 1180, 0, (Folder / "out.prn").string())});
  StartStationPrinters();
  iCashPrinterPtr p = FindPrinter("FilePrn.dll", 0);
  auto module = TestEntry<void*>("libFilePrn.so", "InitDevice");
  uint8_t record[268] = {};
  auto progress = [&](int32_t size, const std::string& text) {
    std::memcpy(record, &size, 4);
    record[4] = static_cast<uint8_t>(text.size());
    std::memcpy(record + 5, text.data(), text.size());
    int32_t position = 30, total = 12;
    std::memcpy(record + 260, &position, 4);
    std::memcpy(record + 264, &total, 4);
    DriverGeneralCallback(module, 0, QV_CB_PROGRESS, 0, record);
  };
  // Nobody holds the device: no progress.
  progress(268, "Printing");
  EXPECT_TRUE(Events.empty());
  ASSERT_TRUE(p->GetPrinter()->Lock("CASH", "DEMO"));
  progress(267, "Printing");
  EXPECT_TRUE(Events.empty());
  progress(268, "Printing");
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(At(Events[0].Block, 44), 30);
  EXPECT_EQ(At(Events[0].Block, 48), 12);
  EXPECT_EQ(Events[0].Block.substr(53), "FilePrn.dll#1: Printing");
  // The byte-order mark stays in front of the whole text.
  progress(268, "\xEF\xBB\xBFPrinting");
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[1].Block.substr(53), "\xEF\xBB\xBF" "FilePrn.dll#1: Printing");
  // A message of a dialog type 5 answers -1 at once; without a cash server
  // a shown one answers 255.
  uint8_t dialog[528] = {};
  dialog[516] = 5;
  DriverGeneralCallback(module, 0, QV_CB_MESSAGE_DIALOG, 0, dialog);
  EXPECT_EQ(At(std::string(reinterpret_cast<char*>(dialog), sizeof dialog), 520), -1);
  p->GetPrinter()->Unlock("CASH");
}

}  // namespace qv::test
