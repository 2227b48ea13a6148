// Marked goods sold from partial rests: the marking categories and sale
// modes, the keg checks, and the choice of the batch group to sell from over
// two taps, finished and short rests and what the order already takes.
#include "calc/rules/fifobatch.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/errors/errors.h"
#include "calc/rules/marking.h"
#include "orders/order_fixture.h"
#include "platform/clock.h"

namespace qv {
namespace {
namespace fifobatch_test {

constexpr double kNow = 46000.5;
constexpr int32_t kStationTap = 11, kReserveTap = 12, kOtherTap = 13;

class FifoTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitBatchRests();
  }
  TBatchAccountingRest* Add(TBatchAccountingRestType kind, const char* gtin, const char* marking, int64_t volume,
                            double start, int32_t tap = 0) {
    auto* rest = new TBatchAccountingRest;
    rest->RestType = kind;
    rest->SetGTIN(gtin);
    rest->MarkingData = marking;
    rest->RestVolume = TQuantity{volume};
    rest->StartDateTime = start;
    rest->TapId = tap;
    rest->SendStatus = hssAccepted;
    Rests.Add(rest);
    return rest;
  }
  // Beer by the half litre from kegs; two kegs of one GTIN on the station's
  // tap and its reserve, one of another GTIN on a tap of another station,
  // and a finished keg that still shows a large rest.
  void AddKegs() {
    Add(brtKeg, "G1", "M1", 30000, kNow - 10, kReserveTap);
    Add(brtKeg, "G1", "M2", 20000, kNow - 5, kStationTap);
    Add(brtKeg, "G2", "M3", 50000, kNow - 20, kOtherTap);
    Add(brtKeg, "G1", "M4", 100000, kNow - 30, kStationTap)->SetFinished(true);
  }
  static TFifoItem Beer(TMarkingProductSaleMode mode) {
    return {brtKeg, true, true, TQuantity{500}, mode, false};
  }
  TFifoSetting Setting(std::vector<int32_t> taps) const { return {std::move(taps), kNow, 1}; }

  platform::TScopedManualClock Clock{1000000, kNow};
  TBatchAccountingRestList Rests;
};

// The code and text of what FindBatch raises; 0 when it returns.
std::pair<int32_t, std::string> Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProcessErrorException& e) {
    return {e.ErrorCode, e.what()};
  }
  return {0, {}};
}

TEST_F(FifoTest, TheEarliestTapAndRestThatHoldsTheNeedServes) {
  AddKegs();
  struct TCase {
    const char* Name;
    TMarkingProductSaleMode Mode;
    std::vector<int32_t> Taps;
    int64_t Taken, Quantity;  // portions of half a litre, 3 decimals
    const char* Key;
  } cases[] = {
      // By GTIN the two kegs of G1 form one group.
      {"gtin", msmPartionalGTIN, {kStationTap, kReserveTap}, 0, 1000, "G1"},
      // The station's tap comes before the reserve, though its keg is younger.
      {"main tap first", msmMarking, {kStationTap, kReserveTap}, 0, 1000, "M2"},
      {"reserve order", msmMarking, {kReserveTap, kStationTap}, 0, 1000, "M1"},
      // Without a station tap every keg counts, the oldest first.
      {"no taps", msmMarking, {}, 0, 1000, "M3"},
      // The order already poured the main keg dry (40 l): the reserve serves.
      {"taken", msmMarking, {kStationTap, kReserveTap}, 80000, 1000, "M1"},
      // 25 l do not fit in the main keg's 20; the finished keg never serves.
      {"short main keg", msmMarking, {kStationTap, kReserveTap}, 0, 50000, "M1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindBatch(Rests, Beer(c.Mode), "G1; G2", TQuantity{c.Taken}, TQuantity{c.Quantity}, Setting(c.Taps)),
              c.Key);
  }
}

TEST_F(FifoTest, WhatIsLeftIsNamedWhenNoGroupHoldsTheNeed) {
  AddKegs();
  Add(brtPartional, "G5", "", 2000, kNow - 3);
  Add(brtPartional, "G6", "", 3000, kNow - 3);
  Add(brtPartional, "G6", "", 2000, kNow - 2);
  Add(brtPartional, "G7", "", 9000, kNow - 2)->SetFinished(true);
  const TFifoItem wine{brtPartional, false, true, TQuantity{1000}, msmPartionalGTIN, false};
  const TFifoItem cigarettes{brtPartional, false, false, TQuantity{0}, msmPartionalGTIN, false};
  TFifoItem labelled = cigarettes;
  labelled.LabeledProduct = true;
  struct TCase {
    const char* Name;
    TFifoItem Item;
    const char* GTINs;
    int64_t Quantity;
    int32_t Code;
    const char* Text;  // of the refusal, or the key chosen
  } cases[] = {
      // The station's keg does not hold 45 l; the reserve is not its tap here.
      {"keg", Beer(msmPartionalGTIN), "G1", 90000, 7075, "There are 20.000 liters of beer left in the keg"},
      {"litres", wine, "G5", 3000, 7081, "Not enough goods with GTIN = \"G5\", only 2.000 liters left"},
      // Portions of one GTIN add up over its batches.
      {"portions", cigarettes, "G6", 6000, 7074, "Not enough goods with GTIN = \"G6\", only 5 portions available"},
      {"portions fit", cigarettes, "G6", 5000, 0, "G6"},
      // A labelled product is scanned at the sale: no batch, no refusal.
      {"labelled", labelled, "G6", 6000, 0, ""},
      // Nothing of the item at all is no refusal either.
      {"unknown", cigarettes, "G9", 1000, 0, ""},
      {"finished only", cigarettes, "G7", 1000, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string key = "unset";
    auto [code, text] = Refusal([&] {
      key = FindBatch(Rests, c.Item, c.GTINs, TQuantity{0}, TQuantity{c.Quantity}, Setting({kStationTap}));
    });
    EXPECT_EQ(code, c.Code);
    if (c.Code != 0) {
      EXPECT_NE(text.find(c.Text), std::string::npos) << text;
    } else {
      EXPECT_EQ(key, c.Text);
    }
  }
}

TEST_F(FifoTest, BeerIsNotPouredFromAKegThatMayNotServe) {
  struct TCase {
    const char* Name;
    double Expiry, Opened;
    THsSendStatus Status;
    int32_t Code;
  } cases[] = {
      {"expired", kNow - 2, kNow - 0.5, hssAccepted, 7048},
      {"document failed", 0, kNow - 0.5, hssDocumentError, 7052},
      {"acceptance failed", 0, kNow - 0.5, hssAcceptError, 7052},
      {"unsent too long", 0, kNow - 2, hssNotSended, 7049},
      {"created too long", 0, kNow - 2, hssDocumentCreated, 7049},
      {"unsent recently", 0, kNow - 0.5, hssNotSended, 0},
      {"accepted long ago", 0, kNow - 30, hssAccepted, 0},
      {"approved by hand", 0, kNow - 30, hssManuallyApproved, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Rests.Clear();
    TBatchAccountingRest* keg = Add(brtKeg, "G1", "M1", 30000, c.Opened, kStationTap);
    keg->ExpireDate = c.Expiry;
    keg->SendStatus = c.Status;
    auto [code, text] = Refusal(
        [&] { FindBatch(Rests, Beer(msmMarking), "G1", TQuantity{0}, TQuantity{1000}, Setting({kStationTap})); });
    EXPECT_EQ(code, c.Code) << text;
  }
}

TEST(MarkingRules, CategoriesAndSaleModes) {
  struct TCase {
    int32_t Category;
    bool Marked, Partial, Volume;
    TBatchAccountingRestType Kind;
  } categories[] = {
      {0, false, false, false, brtPartional},
      {kMarkedGoodsCategory, true, false, false, brtBottle},
      {kKegBeerCategory, true, false, false, brtKeg},
      {4194053, false, false, false, brtPartional},
      {4194055, true, false, false, brtPartional},
      {4194058, true, true, true, brtPartional},
      {4194060, true, true, false, brtPartional},
  };
  for (const TCase& c : categories) {
    SCOPED_TRACE(c.Category);
    EXPECT_EQ(IsMarkedCategory(c.Category), c.Marked);
    EXPECT_EQ(IsPartialSaleCategory(c.Category), c.Partial);
    EXPECT_EQ(IsVolumeCategory(c.Category), c.Volume);
    EXPECT_EQ(GetRestKind(c.Category), c.Kind);
  }

  struct TModeCase {
    int32_t Category;
    std::map<int32_t, int64_t> Params;
    int Mode;  // -1: refused
    const char* Refusal;
  } modes[] = {
      {0, {}, msmMarking, ""},
      {4194058, {{388, 2}}, msmPartionalGTIN, ""},
      {4194051, {{382, 1}, {388, 2}}, msmFromMenuItemGTIN, ""},
      // A shop sells everything by marking code.
      {4194058, {{365, 1}, {388, 2}}, msmMarking, ""},
      {kKegBeerCategory, {{365, 1}, {366, 1}}, msmMarking, ""},
      {kKegBeerCategory, {}, msmPartionalGTIN, ""},
      {kKegBeerCategory, {{366, 1}}, msmFromMenuItemGTIN, ""},
      {kKegBeerCategory, {{366, 1}, {365, 7}}, msmFromMenuItemGTIN, ""},
      {kKegBeerCategory, {{366, 2}}, -1, "Unsupported KegsBeerSalesMode value"},
      {kKegBeerCategory, {{365, 7}}, -1, "Unsupported RestSaleMode value"},
  };
  for (const TModeCase& c : modes) {
    SCOPED_TRACE(c.Category);
    const TMarkingParams params = [&c](int32_t p) {
      auto it = c.Params.find(p);
      return it == c.Params.end() ? int64_t(0) : it->second;
    };
    if (c.Mode < 0) {
      try {
        GetMarkingSaleMode(c.Category, params);
        ADD_FAILURE() << "not refused";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), c.Refusal);
      }
    } else {
      EXPECT_EQ(GetMarkingSaleMode(c.Category, params), c.Mode);
    }
  }
  EXPECT_TRUE(UsesPartialRests(kKegBeerCategory, msmMarking));
  EXPECT_FALSE(UsesPartialRests(4194058, msmMarking));
  EXPECT_TRUE(UsesPartialRests(4194058, msmPartionalGTIN));
}

}  // namespace fifobatch_test
}  // namespace
}  // namespace qv
