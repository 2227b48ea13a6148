// Batch rests of kegs and bottles: the status shown to the user, expiry,
// the sending error, the state that Finished moves, volumes and the display
// text, on a clock the test sets.
#include <gtest/gtest.h>

#include "base/lang/localize.h"
#include "base/text/datefmt.h"
#include "orders/batchrests.h"
#include "orders/order_fixture.h"
#include "platform/clock.h"

namespace qv {
namespace {
namespace batchrests {

// Each test fills a fresh TBatchAccountingRest through its fields and setters, then compares what
// its getters derive. The fixture pins the current date-time before any rest is built, so results
// that depend on expiry don't vary with the day of the run. Expected texts go through the same
// translation and date settings as the code under test, which keeps the checks independent of
// language and date format.
constexpr double kToday = 46000.5;  // noon

class BatchRestsTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitBatchRests();
  }
  // GoogleTest builds a new fixture for each test, so advancing this clock in one test does not
  // carry over to the next.
  platform::TScopedManualClock Clock{1000000, kToday};
};

TEST_F(BatchRestsTest, TheStatusShownIsTheFirstThatApplies) {
  struct TCase {
    bool Finished;
    // Day number, with 0 for no expiry. The row with 46000 lies half a day before the clock's
    // 46000.5 yet is not expired, so the day decides, not the time.
    double Expiry;
    THsSendStatus Status;
    const char* Text;
  } cases[] = {
      // A finished keg past its expiry is disconnected, not expired.
      {true, kToday - 3, hssAccepted, "Keg disconnected"},
      {false, kToday - 3, hssAccepted, "Expired"},
      {false, 0, hssNotSended, "Waiting to be sent"},
      {false, 0, hssDocumentCreated, "Processing ..."},
      {false, 0, hssDocumentError, "Error"},
      {false, 0, hssAccepted, "Keg connected"},
      {false, 0, hssAcceptError, "Error"},
      {false, 0, hssManuallyApproved, "Manually approved"},
      // Expiring today is not yet expired.
      {false, 46000, hssAccepted, "Keg connected"},
  };
  for (const TCase& c : cases) {
    TBatchAccountingRest rest;
    rest.ExpireDate = c.Expiry;
    rest.SendStatus = c.Status;
    rest.SetFinished(c.Finished);
    EXPECT_EQ(rest.GetStatusInfo(), TranslateText(c.Text)) << c.Text;
    EXPECT_EQ(rest.GetExpired(), std::string(c.Text) == "Expired") << c.Text;
  }
}

TEST_F(BatchRestsTest, NoExpiryNeverExpiresAndShowsNoBestBefore) {
  TBatchAccountingRest rest;
  EXPECT_EQ(rest.SendStatus, hssNotSended);
  EXPECT_EQ(rest.GetGTIN(), "");
  EXPECT_FALSE(rest.GetExpired());
  EXPECT_EQ(rest.GetBottleInfo(), "");
  // The cast comes first so that the whole product, 1,576,800,000,000, is computed in 64 bits; it
  // would overflow a 32-bit int.
  Clock.Advance(int64_t(1000) * 86400 * 365 * 50);
  EXPECT_FALSE(rest.GetExpired());
  rest.ExpireDate = 46001;
  EXPECT_EQ(rest.GetBottleInfo(), TranslateText("Best before") + " " + FormatDateTime(DateSettings().ShortDateFormat, 46001));
}

TEST_F(BatchRestsTest, AManualApprovalOverridesTheSendingError) {
  struct {
    int32_t Code;
    THsSendStatus Status;
    bool Error;
  } cases[] = {{0, hssDocumentError, false},
               {17, hssDocumentError, true},
               {17, hssAcceptError, true},
               {17, hssManuallyApproved, false}};
  for (auto c : cases) {
    TBatchAccountingRest rest;
    rest.SendingErrorCode = c.Code;
    rest.SendStatus = c.Status;
    EXPECT_EQ(rest.GetSendingError(), c.Error) << c.Code << " " << int(c.Status);
  }
}

TEST_F(BatchRestsTest, FinishingClosesAndReopensUnlessDeleted) {
  TBatchAccountingRest rest;
  rest.SetFinished(true);
  EXPECT_EQ(rest.GetState(), disClosed);
  rest.SetFinished(false);
  EXPECT_EQ(rest.GetState(), disOpened);
  // Deletion outlasts finishing: the flag below turns true while the state stays disDeleted.
  rest.ForceState(disDeleted, false);
  rest.SetFinished(true);
  EXPECT_TRUE(rest.GetFinished());
  EXPECT_EQ(rest.GetState(), disDeleted);
}

TEST_F(BatchRestsTest, VolumesAndTheDisplayText) {
  TBatchAccountingRest keg;
  keg.ProductName = "Lager";
  keg.SetGTIN("04600000000012");
  keg.StartDateTime = 46000.5;
  // Quantities are held in thousandths, so 50000 reads as "50.000".
  keg.BottleVolume = TQuantity(50000);
  keg.RestVolume = TQuantity(12500);
  const std::string opened = FormatDateTime(DateSettings().ShortDateFormat, 46000) + " 12:00:00";
  EXPECT_EQ(keg.DisplayText(), "Lager 04600000000012 " + opened);
  EXPECT_EQ(keg.GetBottleVolumeStr(), "50.000");
  EXPECT_EQ(keg.GetRestVolumeStr(), "12.500");
  // A GTIN equal to the product name is shown once, not twice.
  keg.SetGTIN("Lager");
  EXPECT_EQ(keg.DisplayText(), "Lager " + opened);
  TBatchAccountingRest part;
  part.RestType = brtPartional;
  part.ProductName = "Cider";
  part.SetGTIN("04600000000029");
  part.StartDateTime = 46000;
  // The same 12500 that a keg shows as "12.500" loses its trailing zeros for brtPartional.
  part.RestVolume = TQuantity(12500);
  EXPECT_EQ(part.DisplayText(), "Cider " + FormatDateTime(DateSettings().ShortDateFormat, 46000));
  EXPECT_EQ(part.GetRestVolumeStr(), "12.5");
}

}  // namespace batchrests
}  // namespace
}  // namespace qv
