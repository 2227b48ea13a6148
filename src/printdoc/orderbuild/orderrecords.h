#pragma once
// The data sets a receipt layout reads of an order: "Order" (number, table,
// waiter, the order's totals), "Dishes" (name, quantity, price, sum of each
// bound part of a dish, or of a dish offered as itself), "Payments" (name and
// sum of each pay line), "CurrLines" (the receipt's currency lines), "Taxes"
// (the tax parts of the bound dish parts) and "Discounts" (the discount lines
// the receipt shows). Each turns the objects offered to it into records.
#include <memory>

#include "printdoc/orderds/qv7ds.h"

namespace qv::printdoc {

// "Order": OrderNo, Table (the table's name), Waiter (the main waiter's
// name), and the totals of its last calculation: PriceListSum, DiscountSum,
// ToPaySum, PaidSum.
class TOrderDataSet : public Tqv7PDDataSet {
  QV_CLASS(TOrderDataSet, Tqv7PDDataSet)
 public:
  TOrderDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Order"; }
  bool AddRecord(TObject* object) override;
};

// "Dishes": Name, Qty, Price, Sum, Currency. A pay binding gives its dish's
// name and price with its own quantity, the sum paid for it and the name of
// the currency whose line pays it (empty for a dish offered as itself).
class TDishesDataSet : public Tqv7PDDataSet {
  QV_CLASS(TDishesDataSet, Tqv7PDDataSet)
 public:
  TDishesDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Dishes"; }
  bool Accepts(TObject* object) override;
  bool AddRecord(TObject* object) override;
};

// "Payments": Name (the currency's), Sum (in the pay line's own currency).
class TPaymentsDataSet : public Tqv7PDDataSet {
  QV_CLASS(TPaymentsDataSet, Tqv7PDDataSet)
 public:
  TPaymentsDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Payments"; }
  bool AddRecord(TObject* object) override;
};

// "CurrLines": one record per currency line of a receipt offered to it:
// Name (the currency's), Owner (the line's owner text), Original (in the
// currency), Basic (in the order's basic currency).
class TCurrLinesDataSet : public Tqv7PDDataSet {
  QV_CLASS(TCurrLinesDataSet, Tqv7PDDataSet)
 public:
  TCurrLinesDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "CurrLines"; }
  bool AddRecord(TObject* object) override;
};

// "Taxes": one record per tax part of a dish part: Name (the tax's), Rate
// (percent), Base (what it was computed on), Sum (the tax), Added (1 when it
// comes on top of the price).
class TTaxesDataSet : public Tqv7PDDataSet {
  QV_CLASS(TTaxesDataSet, Tqv7PDDataSet)
 public:
  TTaxesDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Taxes"; }
  bool AddRecord(TObject* object) override;
};

// "Discounts": Name (the discount's), Sum (the amount the calculation gave
// the line) of each discount line offered; parts of lines are not lines.
class TDiscountsDataSet : public Tqv7PDDataSet {
  QV_CLASS(TDiscountsDataSet, Tqv7PDDataSet)
 public:
  TDiscountsDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Discounts"; }
  bool AddRecord(TObject* object) override;
};

// A source with "System", "Order", "Dishes", "Payments", "CurrLines", "Taxes"
// and "Discounts", ready for a build.
std::unique_ptr<Tqv7PDDataSource> NewReceiptDataSource();

}  // namespace qv::printdoc
