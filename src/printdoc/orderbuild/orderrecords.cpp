/*
 * Turns order objects into rows of the data sets a receipt layout reads. Each class names the
 * object class it accepts, defines its fields, and in AddRecord casts the offered object and
 * writes its values at the cursor, returning false without writing when the object is not its
 * kind. The order set keeps a single row, while the others grow as rows are needed.
 * NewReceiptDataSource puts them together with the system data set into one source.
 */
#include "printdoc/orderbuild/orderrecords.h"

#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"

namespace qv::printdoc {

namespace {

// Money has two decimals, quantities three; layout values carry six.
VarType MoneyValue(TMoney money) { return VarType::Frac(money.value * 10000); }
// A quantity held as 1500, that is 1.500, becomes 1500000; money held as 1234, that is 12.34,
// becomes 12340000. Both then read with six decimals.
VarType QuantityValue(TQuantity quantity) { return VarType::Frac(quantity.value * 1000); }

}  // namespace

TOrderDataSet::TOrderDataSet() {
  SetAcceptedClass(TOrder::ClassInfo());
  // Called from this constructor's body, where virtual calls already reach this class's overrides;
  // in a base constructor they would not. The accepted class is set before it.
  Construct();
}

void TOrderDataSet::DefineFields() {
  SetOneRowDataset(true);
  SetCaption("Order");
  TPDFieldDefs* defs = FieldDefs();
  // Cleared first, so that defining the fields again does not double them. The names added here
  // are the ones AddRecord writes by, so both must change together.
  defs->Clear();
  defs->Add(vtInteger, "OrderNo", "Order", 0);
  defs->Add(vtString, "Table", "Table", 0);
  defs->Add(vtString, "Waiter", "Waiter", 0);
  defs->Add(vtFrac, "PriceListSum", "Price list sum", 0);
  defs->Add(vtFrac, "DiscountSum", "Discount sum", 0);
  defs->Add(vtFrac, "ToPaySum", "To pay", 0);
  defs->Add(vtFrac, "PaidSum", "Paid", 0);
}

bool TOrderDataSet::AddRecord(TObject* object) {
  // A build offers nil to every data set where it has no order.
  auto* order = dynamic_cast<TOrder*>(object);
  if (!order) return false;
  // Every order is written to row 0, so a second order in the same build replaces the first
  // instead of adding a row.
  SetCursor(0);
  SetValueByName("OrderNo", VarType::Integer(order->OrderNumber()));
  SetValueByName("Table", VarType::Str(order->GetTableNameText()));
  SetValueByName("Waiter", VarType::Str(order->GetMainWaiterName()));
  SetValueByName("PriceListSum", MoneyValue(order->PriceListSum));
  SetValueByName("DiscountSum", MoneyValue(order->DiscountSum));
  SetValueByName("ToPaySum", MoneyValue(order->ToPaySum));
  SetValueByName("PaidSum", MoneyValue(order->PaidSum));
  return true;
}

TDishesDataSet::TDishesDataSet() {
  SetAcceptedClass(TDish::ClassInfo());
  Construct();
}

void TDishesDataSet::DefineFields() {
  SetCaption("Dishes");
  TPDFieldDefs* defs = FieldDefs();
  defs->Clear();
  defs->Add(vtString, "Name", "Dish", 0);
  defs->Add(vtFrac, "Qty", "Quantity", 0);
  defs->Add(vtFrac, "Price", "Price", 0);
  defs->Add(vtFrac, "Sum", "Sum", 0);
  defs->Add(vtString, "Currency", "Currency", 0);
}

// Receipts offer payment bindings while orders and sessions offer dishes, so both kinds are let in
// although only TDish is the accepted class.
bool TDishesDataSet::Accepts(TObject* object) {
  return Tqv7PDDataSet::Accepts(object) || dynamic_cast<tPayBinding*>(object) != nullptr;
}

// A binding gives the part of a dish paid on one currency line, a dish gives the whole. A dish of
// quantity 3 paid as 1 and 2 makes two rows from its bindings, with their own quantities and sums.
bool TDishesDataSet::AddRecord(TObject* object) {
  TDish* dish = nullptr;
  TQuantity quantity{0};
  TMoney sum{0};
  std::string currency;
  if (auto* binding = dynamic_cast<tPayBinding*>(object)) {
    dish = binding->GetDish();
    quantity = binding->Quantity;
    sum = binding->GetPaySum();
    // Only a binding leads to a currency; a row made from a dish leaves it empty.
    if (TCheckCurrLine* line = binding->GetCurrLine(); line && line->GetCurrency()) currency = line->GetCurrency()->Name();
  } else if ((dish = dynamic_cast<TDish*>(object))) {
    quantity = dish->GetQuantity();
    // A returned dish is offered with a negative quantity but an unchanged list sum, so the sign
    // is carried over: quantity -1000 with sum 500 gives -500.
    sum = quantity.value < 0 ? TMoney(-dish->PRListSum.value) : dish->PRListSum;
  }
  // Covers null, other classes and a binding without a dish. It comes before the row count is
  // raised, so a refused object leaves no blank row.
  if (!dish) return false;
  // Adds a row only when the cursor stands past the last one; otherwise the row at the cursor is
  // overwritten. The cursor is not moved here.
  if (Cursor() >= RawRecCount()) SetRawRecCount(Cursor() + 1);
  SetValueByName("Name", VarType::Str(dish->GetName()));
  SetValueByName("Qty", QuantityValue(quantity));
  // Taken from the dish in both cases and never negated, so a returned dish shows a positive price
  // beside a negative quantity and sum.
  SetValueByName("Price", MoneyValue(dish->GetPrice()));
  SetValueByName("Sum", MoneyValue(sum));
  SetValueByName("Currency", VarType::Str(currency));
  return true;
}

TPaymentsDataSet::TPaymentsDataSet() {
  SetAcceptedClass(TPayLine::ClassInfo());
  Construct();
}

void TPaymentsDataSet::DefineFields() {
  SetCaption("Payments");
  TPDFieldDefs* defs = FieldDefs();
  defs->Clear();
  defs->Add(vtString, "Name", "Payment", 0);
  defs->Add(vtFrac, "Sum", "Sum", 0);
}

bool TPaymentsDataSet::AddRecord(TObject* object) {
  auto* pay = dynamic_cast<TPayLine*>(object);
  // The receipt build offers whatever is attached to a currency line as a payment; entries that
  // are not pay lines are refused here.
  if (!pay) return false;
  if (Cursor() >= RawRecCount()) SetRawRecCount(Cursor() + 1);
  SetValueByName("Name", VarType::Str(pay->GetName()));
  // The sum as held in OriginalSum, with no conversion to the basic currency.
  SetValueByName("Sum", MoneyValue(pay->OriginalSum));
  return true;
}

TCurrLinesDataSet::TCurrLinesDataSet() {
  // Accepts the receipt and not its currency lines, because one receipt is expanded into all its
  // rows in a single AddRecord call.
  SetAcceptedClass(tPrintCheckItem::ClassInfo());
  Construct();
}

void TCurrLinesDataSet::DefineFields() {
  SetCaption("Currency lines");
  TPDFieldDefs* defs = FieldDefs();
  defs->Clear();
  defs->Add(vtString, "Name", "Currency", 0);
  defs->Add(vtString, "Owner", "Owner", 0);
  defs->Add(vtFrac, "Original", "Sum in the currency", 0);
  defs->Add(vtFrac, "Basic", "Sum in the basic currency", 0);
}

bool TCurrLinesDataSet::AddRecord(TObject* object) {
  auto* receipt = dynamic_cast<tPrintCheckItem*>(object);
  // A receipt without currency lines is refused, so it leaves no empty row.
  if (!receipt || receipt->GetCurrLineCount() == 0) return false;
  // One record per line from the cursor on; the cursor stays on the last.
  const int32_t first = Cursor();
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    // With the cursor at 4 and three lines, rows 4, 5 and 6 are written and the cursor ends at 6.
    // The start is kept in first because Cursor() changes on each pass.
    SetCursor(first + i);
    if (Cursor() >= RawRecCount()) SetRawRecCount(Cursor() + 1);
    // A null line still takes a row, with empty texts and zero sums, so that rows and line indexes
    // stay in step.
    SetValueByName("Name", VarType::Str(line ? line->GetName() : std::string()));
    SetValueByName("Owner", VarType::Str(line ? line->GetOwnerInfo() : std::string()));
    SetValueByName("Original", MoneyValue(line ? line->OriginalSum : TMoney(0)));
    SetValueByName("Basic", MoneyValue(line ? line->GetBasicSum() : TMoney(0)));
  }
  return true;
}

TTaxesDataSet::TTaxesDataSet() {
  SetAcceptedClass(TTaxItem::ClassInfo());
  Construct();
}

void TTaxesDataSet::DefineFields() {
  SetCaption("Taxes");
  TPDFieldDefs* defs = FieldDefs();
  defs->Clear();
  defs->Add(vtString, "Name", "Tax", 0);
  defs->Add(vtFrac, "Rate", "Rate", 0);
  defs->Add(vtFrac, "Base", "Base", 0);
  defs->Add(vtFrac, "Sum", "Tax", 0);
  defs->Add(vtInteger, "Added", "Added to the price", 0);
}

// Writes one row for each tax item. The rate shares the money scale: 18.00 percent held as 1800
// becomes 18000000.
bool TTaxesDataSet::AddRecord(TObject* object) {
  auto* tax = dynamic_cast<TTaxItem*>(object);
  if (!tax) return false;
  if (Cursor() >= RawRecCount()) SetRawRecCount(Cursor() + 1);
  SetValueByName("Name", VarType::Str(tax->GetName()));
  // Percents have two decimals, as money has.
  SetValueByName("Rate", MoneyValue(TMoney(tax->GetTaxRate())));
  SetValueByName("Base", MoneyValue(tax->BaseForTax));
  SetValueByName("Sum", MoneyValue(tax->Sum));
  // The flag is stored as 1 or 0, since the field is an integer.
  SetValueByName("Added", VarType::Integer(tax->TaxFlags.Contains(tfAddToPrice) ? 1 : 0));
  return true;
}

TDiscountsDataSet::TDiscountsDataSet() {
  SetAcceptedClass(TDiscountItem::ClassInfo());
  Construct();
}

void TDiscountsDataSet::DefineFields() {
  SetCaption("Discounts");
  TPDFieldDefs* defs = FieldDefs();
  defs->Clear();
  defs->Add(vtString, "Name", "Discount", 0);
  defs->Add(vtFrac, "Sum", "Sum", 0);
}

bool TDiscountsDataSet::AddRecord(TObject* object) {
  auto* line = dynamic_cast<TDiscountItem*>(object);
  // Discount parts and currency lines are offered under "Discounts" as well; what does not cast to
  // a discount item adds no row.
  if (!line) return false;
  if (Cursor() >= RawRecCount()) SetRawRecCount(Cursor() + 1);
  SetValueByName("Name", VarType::Str(line->GetName()));
  SetValueByName("Sum", MoneyValue(line->CalcAmount));
  return true;
}

// Every call makes new data sets and hands their ownership to the new source, so two receipts
// being built never share rows or a cursor.
std::unique_ptr<Tqv7PDDataSource> NewReceiptDataSource() {
  auto source = std::make_unique<Tqv7PDDataSource>();
  source->AddSystem(std::make_unique<TSystemInfoDataSet>());
  source->AddSystem(std::make_unique<TOrderDataSet>());
  source->AddSystem(std::make_unique<TDishesDataSet>());
  source->AddSystem(std::make_unique<TPaymentsDataSet>());
  source->AddSystem(std::make_unique<TCurrLinesDataSet>());
  source->AddSystem(std::make_unique<TTaxesDataSet>());
  source->AddSystem(std::make_unique<TDiscountsDataSet>());
  return source;
}

}  // namespace qv::printdoc

namespace qv {
// The macro is used in the outer namespace, hence the qualified names; each data set class defined
// above has its line.
QV_CLASS_IMPL(printdoc::TOrderDataSet)
QV_CLASS_IMPL(printdoc::TDishesDataSet)
QV_CLASS_IMPL(printdoc::TPaymentsDataSet)
QV_CLASS_IMPL(printdoc::TCurrLinesDataSet)
QV_CLASS_IMPL(printdoc::TTaxesDataSet)
QV_CLASS_IMPL(printdoc::TDiscountsDataSet)
}  // namespace qv
