// Pay and currency lines on the demo catalogue as the program loaded it:
// the classes stored orders name, the currencies' rates and types, the sums
// a currency line keeps and what a card payment prints.
#include "paylines_probe.h"

#include <gtest/gtest.h>

#include "base/object/classes.h"
#include "catalogue/currencies.h"
#include "orders/order.h"
#include "orders/order_fixture.h"
#include "orders/paylines.h"
#include "orders/sessions.h"
#include "refs/model/refindex.h"

namespace qv::probe {

void CheckPayLinesOnTheDemoCatalogue() {
  // The program's start registered the classes and made payments stored
  // lines of their sessions.
  ASSERT_EQ(FindClass("TPayLine"), TPayLine::ClassInfo());
  ASSERT_EQ(FindClass("TCheckCurrLine"), TCheckCurrLine::ClassInfo());
  bool stored = false;
  for (const TSessionLineClass& c : SessionLineClasses())
    stored = stored || (c.Class == TPayLine::ClassInfo() && c.KeyName == "SessionUNI");
  EXPECT_TRUE(stored);

  TOrder order;
  order.iBasicCurrency = 1;
  order.iNationalCurrency = 1;
  ordertest::TTestSessions sessions;
  sessions.Order = &order;
  ordertest::TTestSession* session = sessions.AddSession();
  auto currency = [](int32_t ident) { return dynamic_cast<TCurrency*>(FindReferentItem(52, ident, true)); };
  auto addLine = [&](TCheckItem* item) {
    session->Dishes()->Add(item);
    item->SetSession(session);
    item->AssignNewUNI();
  };
  auto* cashLine = new TCheckCurrLine;
  addLine(cashLine);
  cashLine->SetCurrency(currency(1));
  auto* tip = new TPayLine;
  addLine(tip);
  tip->SetCurrency(currency(1));
  tip->PayLineType = pltCashExclude;
  tip->IsPrepay = false;
  tip->OriginalSum = 500;
  tip->SetBasicSum(TMoney(500));
  tip->NationalSum = 500;
  cashLine->AddPayLine(tip, true);
  EXPECT_EQ(cashLine->Disballance.value, 500);
  EXPECT_EQ(cashLine->GetUnbindedSum().value, 0);
  EXPECT_EQ(cashLine->NationalSum.value, 500);
  EXPECT_EQ(tip->GetPayPrefix(), "Tip");

  auto* card = new TPayLine;
  addLine(card);
  card->SetCurrency(currency(2));
  EXPECT_EQ(card->DBKurs, TRate(10000));
  EXPECT_EQ(card->GetTaxPayTypeSifr(), 0);
  EXPECT_EQ(card->GetHighLevelType(), 2);
  card->PayLineType = pltPayCard;
  card->CardNum = "4111";
  card->Owner = "Smith";
  EXPECT_EQ(card->GetOwnerInfo(), "4111 Smith");
  EXPECT_NO_THROW(card->Validate(nullptr, true));
  TPayLine back;
  back.ImportExtraInfo(card->ExportExtraInfo());
  EXPECT_EQ(back.CardNum, "4111");
  EXPECT_EQ(back.Owner, "Smith");
}

}  // namespace qv::probe
