// Device locks and jobs over a real driver library, and the printer server's
// functions as the registry serves them: who may lock, who waits, how a job
// ends when the device stays busy or its holder lets go, what the driver
// receives, and the bytes of the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "base/errors/errors.h"
#include "base/text/base64.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/printer_fixture.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/clock.h"

namespace qv {
namespace {

using test::Line;
using test::PrinterFixture;

// The tests reach one device's lock from two sides: directly through TPrinter, and through the
// registry's functions, where the station in the call context is the locker. A job needs the lock
// first, and lock and job calls can block, so the tests that watch a wait run it on a second
// thread and end it from the first. The driver's busy switch, cancel counter and last document
// live in the test library and are reached through TestEntry. DeviceLock starts its one device
// before each test, while PrintLogger starts two itself.
constexpr const char* kDriver = "TestPrnJob.dll";

class DeviceLock : public PrinterFixture {
 protected:
  void SetUp() override {
    PrinterFixture::SetUp();
    SetLines({Line(kDriver, 1180, 0)});
    Start();
    Device = FindPrinter(kDriver, 0);
    P = Device->GetPrinter();
    // The tests compare absolute values such as one cancel, so what the library kept from an
    // earlier test is cleared first.
    TestEntry<void (*)()>("libTestPrnJob.so", "TestResetJobs")();
  }
  void TearDown() override {
    // Gives up the fixture's reference before the base ends the printer module, so that the device
    // does not outlive the module.
    Device = nullptr;
    PrinterFixture::TearDown();
  }
  void SetBusy(bool busy) { TestEntry<void (*)(int32_t)>("libTestPrnJob.so", "TestSetBusy")(busy ? 1 : 0); }
  int Cancels() { return TestEntry<int32_t (*)()>("libTestPrnJob.so", "TestCancelCount")(); }
  std::string LastDoc() { return TestEntry<const char* (*)()>("libTestPrnJob.so", "TestLastDoc")(); }
  // A served call of the process's registry, from station (empty: this program).
  TArrayOfConst Call(const std::string& function, const TArrayOfConst& args, const std::string& station = "CASH") {
    kestrix::TCallContext ctx;
    ctx.Station = station;
    // An empty station name marks a call of this program itself.
    ctx.Own = station.empty();
    TArrayOfConst results;
    modvane::ProcessRegistry().CallVarRec(ctx, function, args, results);
    return results;
  }
  // The message of the call's failure (empty when it did not fail).
  std::string CallFails(const std::string& function, const TArrayOfConst& args, const std::string& station = "CASH") {
    try {
      Call(function, args, station);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  // The kernel's event of a station whose last connection ended.
  static void StationGone(const std::string& name) {
    std::string block(kestrix::kStationGoneBlockSize, '\0');
    // The name is stored as a length byte followed by its characters, so a name here can have at
    // most 255 of them.
    block[kestrix::kStationGoneNameOffset] = static_cast<char>(name.size());
    // Replaces as many bytes as it writes, so the block keeps its size, and the zero bytes after
    // the name stay.
    block.replace(kestrix::kStationGoneNameOffset + 1, name.size(), name);
    // Calls the handler directly on the test's thread, so its effect on the locks can be checked
    // at once.
    ProcessPrinters()->OnCancelLocksEvent(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  }

  iCashPrinterPtr Device;
  // Borrowed from Device and valid only while that reference or the list's is held.
  TPrinter* P = nullptr;
};

TEST_F(DeviceLock, NestsForOneHolderAndRefusesAnotherUntilItsTimeOut) {
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  // "A" is the locker, whose name Unlock must repeat; "S1" is the station it locks for, reported
  // to those refused. The third argument is the wait in milliseconds, with 0 for no wait.
  P->InternalLockAPrinter("A", "S1", 0, status, locked, actual);
  ASSERT_TRUE(locked);
  // Both names match without regard to case, so this nests instead of waiting.
  P->InternalLockAPrinter("a", "s1", 0, status, locked, actual);
  ASSERT_TRUE(locked);
  EXPECT_EQ(P->LockCount(), 2);

  // Waits its 200 ms in vain; the last argument then names the station that has the device.
  P->InternalLockAPrinter("A", "S2", 200, status, locked, actual);
  EXPECT_FALSE(locked);
  EXPECT_EQ(actual, "S1");

  P->Unlock("B");  // not the holder: nothing changes
  EXPECT_EQ(P->LockCount(), 2);
  // Takes off one level only. The holder stays until the count reaches 0.
  P->Unlock("A");
  EXPECT_EQ(P->LockCount(), 1);
  EXPECT_EQ(P->LockedBy(), "S1");
  EXPECT_EQ(GetPrintersGridText(0, 2), "A");
  EXPECT_EQ(GetPrintersGridText(0, 3), "S1");
  P->Unlock("A");
  EXPECT_EQ(P->LockCount(), 0);
  EXPECT_EQ(P->LockedFrom(), "");
}

TEST_F(DeviceLock, WaitersGetTheLockInArrivalOrderWhenItIsReleased) {
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  P->InternalLockAPrinter("A", "S1", 0, status, locked, actual);
  ASSERT_TRUE(locked);
  std::vector<std::string> order;
  std::mutex m;
  auto waiter = [&](std::string from) {
    TQvDrvStatus s = NewStatus();
    bool l = false;
    std::string a;
    // The 10 seconds are only a limit for a failing test; the release below should end the wait
    // long before.
    P->InternalLockAPrinter(from, from, 10000, s, l, a);
    {
      std::lock_guard<std::mutex> g(m);
      order.push_back(from + (l ? "+" : "-"));
    }
    // Unlocks only after the entry is in the list. The other way round, the next waiter could get
    // the lock and record itself first, and the order would prove nothing.
    if (l) P->Unlock(from);
  };
  std::thread b(waiter, "B");
  // Nothing signals that a thread has begun to wait, so the pause gives B time to queue before C
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread c(waiter, "C");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  P->CancelLock("A");
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<std::string>{"B+", "C+"}));
  EXPECT_EQ(P->LockCount(), 0);
}

// A remote call's wait ends without the lock when the call's deadline
// passes, when its caller's connection ends, and when the kernel says its
// station has gone; the lock the holder lets go then goes to nobody of them.
TEST_F(DeviceLock, AWaitEndsWithoutTheLockAtItsCallsEndAndNeverGetsItLater) {
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  P->InternalLockAPrinter("A", "S1", 0, status, locked, actual);
  ASSERT_TRUE(locked);
  std::atomic<bool> closed{false};
  struct TCase {
    const char* What;
    // A deadline on the platform clock and a function that tells whether the caller's connection
    // has ended. The last case leaves both at their defaults, so only the station event can end
    // that wait.
    TLockWaitEnd End;
    std::function<void()> Ending;  // after the wait has begun
  } cases[] = {
      {"deadline", {platform::Clock().NowMs() + 150, {}}, [] {}},
      {"connection ended", {INT64_MAX, [&] { return closed.load(); }}, [&] { closed = true; }},
      {"station gone", {}, [] { StationGone("B"); }},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Starts as true, so the check below proves that the call itself wrote false.
    bool waited = true;
    std::string holder;
    std::thread waiter([&] {
      TQvDrvStatus s = NewStatus();
      // The time-out of -1 sets no limit of its own, which leaves the ending to the case under
      // test.
      P->InternalLockAPrinter("B", "S2", -1, s, waited, holder, c.End);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Ending();
    waiter.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(holder, "S1");
  }
  // A waiter left in the queue by one of the cases would become the holder here, and the two
  // checks below would fail.
  P->Unlock("A");
  EXPECT_EQ(P->LockedFrom(), "");
  EXPECT_EQ(P->LockCount(), 0);
}

TEST_F(DeviceLock, ABusyDeviceWithoutTimeToWaitFailsTheJobAndCancelsItOnce) {
  Call("LockPrinterVR", {kDriver, 0, "S1", 0, 2064});
  SetBusy(true);
  // The fourth argument holds flags and the last the wait time-out. 2 is bit 1 alone: do not wait
  // for a busy device.
  std::string error = CallFails("SendJobVR", {kDriver, 0, "text", 2, "", 0});
  EXPECT_NE(error.find("Printer TestPrnJob.dll(1) not ready to print."), std::string::npos) << error;
  EXPECT_EQ(Cancels(), 1);
  // Bit 1 clear but a wait time-out of 0: the job waits all the same.
  error = CallFails("SendJobVR", {kDriver, 0, "text", 0, "", 0});
  EXPECT_NE(error.find("not ready to print."), std::string::npos) << error;
  // A total for both jobs, so the second one was also cancelled exactly once.
  EXPECT_EQ(Cancels(), 2);
  SetBusy(false);
  // 3 is bits 0 and 1. The lock from the start of the test is still there, since neither failed
  // job had bit 0 set.
  EXPECT_EQ(CallFails("SendJobVR", {kDriver, 0, "text", 3, "", 0}), "");
  EXPECT_EQ(P->LockCount(), 0);  // flag bit 0 unlocked for the caller
}

TEST_F(DeviceLock, TheHoldersUnlockEndsItsWaitingJobSilentlyAndCancelsItOnce) {
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  P->InternalLockAPrinter("A", "S1", 0, status, locked, actual);
  // Locks twice so that the single Unlock below leaves a lock behind: the job must end at the
  // first unlock, not at the last.
  P->InternalLockAPrinter("A", "S1", 0, status, locked, actual);
  SetBusy(true);
  std::string params;
  auto job = std::async(std::launch::async, [&] {
    try {
      P->SendJob("text", true, &params, 20000);
    } catch (const EJobAborted&) {
      return std::string("aborted");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("printed");
  });
  while (Calls().find("ext") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The driver has the job by now; the pause lets SendJob get into its wait for the busy device.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  P->Unlock("A");
  EXPECT_EQ(job.get(), "aborted");
  EXPECT_EQ(Cancels(), 1);
  // Two locks less the one Unlock: ending the job gives back no lock of its own.
  EXPECT_EQ(P->LockCount(), 1);
}

TEST_F(DeviceLock, JobsComeOnlyFromTheServerThatHoldsTheLock) {
  std::string error = CallFails("SendJobVR", {kDriver, 0, "text", 0});
  EXPECT_NE(error.find("Printer TestPrnJob.dll#1 was not locked."), std::string::npos) << error;
  Call("LockPrinterVR", {kDriver, 0, "S1", 0, 2064}, "CASH");
  // The device is locked, but by CASH. Another server gets the same message as when there is no
  // lock.
  error = CallFails("SendJobVR", {kDriver, 0, "text", 0}, "OTHER");
  EXPECT_NE(error.find("Printer TestPrnJob.dll#1 was not locked."), std::string::npos) << error;
  EXPECT_EQ(CallFails("SendJobVR", {kDriver, 0, "text", 0}, "cash"), "");
}

TEST_F(DeviceLock, TheTextReachesTheDriverInBase64InsideTheJobDocument) {
  Call("LockPrinterVR", {kDriver, 0, "S1", 0, 2064});
  Call("SendJobVR", {kDriver, 0, "AB", 0});
  // "AB" is 01000001 01000010; cut into sixes it is 16, 20 and 8 (the last filled with zeros),
  // which are Q, U and I, and one "=" pads the group.
  EXPECT_NE(LastDoc().find("<DataToPrint>QUI=</DataToPrint>"), std::string::npos) << LastDoc();
  // Without a document of the caller's: a new "JobInfo" one, XML version 1.0.
  EXPECT_EQ(LastDoc().rfind("<?xml version=\"1.0\"?><JobInfo ", 0), 0u) << LastDoc();
  // A document of the caller's keeps its own content; its old text is replaced.
  Call("SendJobVR", {kDriver, 0, "ABC", 0, "<Job Copy=\"2\"><DataToPrint>old</DataToPrint></Job>"});
  // The one lock serves all three jobs, because their flags of 0 do not unlock.
  EXPECT_NE(LastDoc().find("Copy=\"2\""), std::string::npos) << LastDoc();
  EXPECT_NE(LastDoc().find("<DataToPrint>QUJD</DataToPrint>"), std::string::npos) << LastDoc();
  // ToPrint="false": nothing reaches the driver.
  std::string before = LastDoc();
  Call("SendJobVR", {kDriver, 0, "XYZ", 0, "<Job ToPrint=\"false\"/>"});
  EXPECT_EQ(LastDoc(), before);
}

TEST_F(DeviceLock, StatusAnswersCarryTheRequestedSizeLessItsSizeField) {
  struct TCase {
    int Size;
    size_t Bytes;
  };
  // The size field takes 4 bytes and is not sent: 12 gives 8 and 4 gives none. A size beyond the
  // record is cut to 2064, so 9999 gives 2060.
  for (TCase c : {TCase{12, 8}, TCase{4, 0}, TCase{2064, 2060}, TCase{9999, 2060}}) {
    TArrayOfConst r = Call("LockPrinterVR", {kDriver, 0, "S1", 0, c.Size});
    EXPECT_EQ(VarRecToStr(r[0]).size(), c.Bytes) << c.Size;
    EXPECT_TRUE(r[1].VBoolean);
    EXPECT_EQ(VarRecToStr(r[2]), "S1");
    r = Call("VarRecGetPrinterStatusXML", {kDriver, 0, c.Size});
    EXPECT_EQ(VarRecToStr(r[0]).size(), c.Bytes) << c.Size;
  }
  // One nested lock from each of the four calls; the status calls between them take none.
  EXPECT_EQ(P->LockCount(), 4);
}

TEST_F(DeviceLock, AStationThatGoesAwayLosesItsLocks) {
  Call("LockPrinterVR", {kDriver, 0, "S1", 0, 2064}, "CASH");
  Call("LockPrinterVR", {kDriver, 0, "S1", 0, 2064}, "CASH");
  // The name is compared with the calling station, CASH, and not with S1, for which the lock was
  // taken.
  StationGone("OTHER");
  EXPECT_EQ(P->LockCount(), 2);
  StationGone("cash");  // nesting ignored, names without case
  EXPECT_EQ(P->LockCount(), 0);
  EXPECT_EQ(P->LockedFrom(), "");
}

TEST(StationLock, TimeOutFromTheCashParameter) {
  struct TCase {
    int64_t Seconds;
    int32_t Ms;
  };
  // Two seconds are taken off and the rest is capped at 10 seconds: 5 gives 3000, 12 gives 10000
  // and so does 13. Values below 2 would leave a negative wait and get the full 10 seconds
  // instead.
  for (TCase c : {TCase{5, 3000}, TCase{2, 0}, TCase{12, 10000}, TCase{13, 10000}, TCase{1, 10000}, TCase{0, 10000},
                  TCase{-4, 10000}})
    EXPECT_EQ(StationLockTimeout(c.Seconds), c.Ms) << c.Seconds;
}

TEST_F(DeviceLock, AStationLocksItsDeviceItemOrGetsNotReady) {
  TStationDevice item;
  item.Ident = 5;
  item.Name = "Bar printer";
  item.Module = kDriver;
  item.ModuleNum = 0;
  item.ThisStation = true;
  TStationDevice other = item;
  other.Ident = 6;
  other.ThisStation = false;
  Data.Devices = {item, other};
  TQvDrvStatus status = NewStatus();
  std::string name;
  int32_t number = -1;
  // The second 5 is the cash parameter in seconds, so the wait is 3000 ms. Name and number are
  // results; number starts at -1 to show that 0 was written.
  EXPECT_TRUE(LockDeviceForStation(5, 5, "CASHGROUP", "POS1", status, name, number));
  EXPECT_EQ(name, kDriver);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(P->LockedBy(), "POS1");
  // Held by another station past the time-out (parameter 2: 0 ms).
  try {
    LockDeviceForStation(5, 2, "CASHGROUP", "POS2", status, name, number);
    ADD_FAILURE() << "locked for a second station";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kPrinterNotReadyCode);
    // Here the message has the device item's name and its number as configured, while a failed job
    // names the driver and counts from one.
    EXPECT_NE(std::string(e.what()).find("Printer Bar printer(0) not ready to print."), std::string::npos) << e.what();
  }
  // Item 6 has the same driver and differs in ThisStation, so a device of another station cannot
  // be locked this way.
  EXPECT_ANY_THROW(LockDeviceForStation(6, 5, "CASHGROUP", "POS1", status, name, number));
}

TEST_F(DeviceLock, TheLockingStationIsTheOneTheDeviceIsLockedFor) {
  Data.Stations = {{71, "Bar till", "POS1"}, {72, "Hall till", "POS2"}};
  EXPECT_FALSE(FindLockingStation(kDriver, 0)) << "not locked";
  // "pos2" finds the station with the network name POS2, because names are compared without case.
  ASSERT_TRUE(P->Lock("CASH", "pos2"));
  std::optional<TCashStationRef> station = FindLockingStation(kDriver, 0);
  ASSERT_TRUE(station);
  EXPECT_EQ(station->Ident, 72);
  EXPECT_EQ(station->Name, "Hall till");
  P->Unlock("CASH");
  // Locked for a name no station has.
  ASSERT_TRUE(P->Lock("CASH", "POS9"));
  // An unknown station gives an empty result, the same as no lock; only a missing device throws.
  EXPECT_FALSE(FindLockingStation(kDriver, 0));
  P->Unlock("CASH");
  try {
    FindLockingStation(kDriver, 4);
    ADD_FAILURE() << "a device that is not there";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, kPrinterNotFoundCode);
  }
}

// Two receipt printers of the same library; the second one is the station's
// print logger.
class PrintLogger : public PrinterFixture {};

TEST_F(PrintLogger, CopiesFollowTheJobAndTheJobIsMarkedLogged) {
  SetLines({Line(kDriver, 1180, 1), Line(kDriver, 1180, 0)});
  TStationDevice logger;
  logger.Ident = 7;
  logger.Module = kDriver;
  logger.ModuleNum = 1;
  logger.ThisStation = true;
  // Set before Start, because the start matches the loggers with their drivers.
  Data.Loggers = {logger};
  Start();
  auto lastDoc = [&] { return std::string(TestEntry<const char* (*)()>("libTestPrnJob.so", "TestLastDoc")()); };
  auto prints = [&] {
    std::string calls = Calls();
    int n = 0;
    // Counts the driver's print calls in the log; stepping at forward by one keeps the search from
    // finding the same match again.
    for (size_t at = 0; (at = calls.find(" ext", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The smart pointer that FindPrinter returns goes at the end of this statement; p stays valid
  // because the list holds the device until the fixture stops it.
  TPrinter* p = FindPrinter(kDriver, 0)->GetPrinter();
  ASSERT_TRUE(p->Lock("A", "S1"));
  std::string params;
  p->SendJob("AB", false, &params, 20000);
  // The copy, then the job itself: logged elsewhere, so no more logging needed.
  EXPECT_EQ(prints(), 2);
  // The copy went first, so the last document is the job of the device itself.
  EXPECT_NE(lastDoc().find("ToPrint=\"true\""), std::string::npos) << lastDoc();
  EXPECT_NE(lastDoc().find("NeedLog=\"false\""), std::string::npos) << lastDoc();
  EXPECT_NE(lastDoc().find("ForLogger=\"false\""), std::string::npos) << lastDoc();
  // A job not printed here is not copied either.
  params = "<JobInfo ToPrint=\"false\"/>";
  p->SendJob("AB", false, &params, 20000);
  EXPECT_EQ(prints(), 2);
  // The logger's own job is its copy only.
  TPrinter* l = FindPrinter(kDriver, 1)->GetPrinter();
  ASSERT_TRUE(l->Lock("A", "S1"));
  // Without this the next job would still carry ToPrint="false" and nothing would be printed.
  params.clear();
  l->SendJob("CD", false, &params, 20000);
  // One more and not two: a job on the logger is not copied to itself.
  EXPECT_EQ(prints(), 3);
  EXPECT_NE(lastDoc().find("ForLogger=\"true\""), std::string::npos) << lastDoc();
}

TEST(SizedRecords, SizeFieldAndTheBytesAfterIt) {
  TQvDrvStatus s;
  InitSizedRecord(&s, 12, QV_DRV_STATUS_SIZE);
  EXPECT_EQ(s.Size, 12);
  // Twelve bytes less the 4 of the size field, cleared by InitSizedRecord.
  EXPECT_EQ(SizedRecordToStr(&s, QV_DRV_STATUS_SIZE), std::string(8, '\0'));
  InitSizedRecord(&s, 5000, QV_DRV_STATUS_SIZE);
  EXPECT_EQ(s.Size, QV_DRV_STATUS_SIZE);
  s.Size = 4;
  EXPECT_EQ(SizedRecordToStr(&s, QV_DRV_STATUS_SIZE), "");
  // The caller's side gets the record back from the bytes, however many came.
  TQvDrvStatus sent = NewStatus();
  sent.Offline = 1;
  sent.Failure = 1;
  std::strcpy(sent.Text, "paper jam");
  TQvDrvStatus got;
  StrToSizedRecord(SizedRecordToStr(&sent, QV_DRV_STATUS_SIZE), &got, QV_DRV_STATUS_SIZE);
  // The whole record can be compared, because the bytes that neither side set are zero in both.
  EXPECT_EQ(std::memcmp(&got, &sent, sizeof sent), 0);
  // More bytes than the record holds are cut off, and Size says what was kept.
  StrToSizedRecord(std::string(5000, 'x'), &got, QV_DRV_STATUS_SIZE);
  EXPECT_EQ(got.Size, QV_DRV_STATUS_SIZE);
  // One byte came, so Size is 4 + 1 = 5 and only Offline is filled. The record was full of "x"
  // before; the zero in Text shows that the remainder is cleared.
  StrToSizedRecord("\1", &got, QV_DRV_STATUS_SIZE);
  EXPECT_EQ(got.Size, 5);
  EXPECT_EQ(got.Offline, 1);
  EXPECT_EQ(got.Text[0], 0);
  // Two bytes end in one "=", three fill a group without padding, and one byte needs two.
  EXPECT_EQ(Base64Encode("AB"), "QUI=");
  EXPECT_EQ(Base64Encode("ABC"), "QUJD");
  EXPECT_EQ(Base64Encode("A"), "QQ==");
}

}  // namespace
}  // namespace qv
