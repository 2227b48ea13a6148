#pragma once
// The data sets a receipt layout reads of an order: "Order" (number, table,
// waiter), "Dishes" (name, quantity, price, sum of each bound part of a dish,
// or of a dish offered as itself) and "Payments" (name and sum of each pay
// line). Each turns the objects offered to it into records.
#include <memory>

#include "printdoc/orderds/qv7ds.h"

namespace qv::printdoc {

// "Order": OrderNo, Table (the table's name), Waiter (the main waiter's name).
class TOrderDataSet : public Tqv7PDDataSet {
  QV_CLASS(TOrderDataSet, Tqv7PDDataSet)
 public:
  TOrderDataSet();
  void DefineFields() override;
  void GetFixedName(std::string& name) override { name = "Order"; }
  bool AddRecord(TObject* object) override;
};

// "Dishes": Name, Qty, Price, Sum. A pay binding gives its dish's name and
// price with its own quantity and the sum paid for it.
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

// A source with "System", "Order", "Dishes" and "Payments", ready for a build.
std::unique_ptr<Tqv7PDDataSource> NewReceiptDataSource();

}  // namespace qv::printdoc
