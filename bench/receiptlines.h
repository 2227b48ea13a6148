#pragma once
// The 40-line receipt the print benchmarks run over: a data set "Lines" of
// dishes with a name, a quantity and an amount field named as asked.
#include <cstdint>
#include <memory>
#include <string>

#include "printdoc/data/pddb.h"

namespace qv::printdoc::bench {

inline TPDDataSet* AddReceiptLines(TPDDataSource& source, int n, const char* amountField) {
  auto owned = std::make_unique<TPDDataSet>();
  owned->SetName("Lines");
  owned->FieldDefs()->Add(vtString, "Name");
  owned->FieldDefs()->Add(vtInteger, "Qty");
  owned->FieldDefs()->Add(vtFrac, amountField);
  owned->SetRawRecCount(n);
  for (int i = 0; i < n; ++i) {
    owned->SetValue(i, 0, VarType::Str("Dish " + std::to_string(i)));
    owned->SetValue(i, 1, VarType::Integer(1 + i % 3));
    owned->SetValue(i, 2, VarType::Frac(1250000 + int64_t(i) * 10000));
  }
  owned->Open();
  return source.AddDataSet(std::move(owned));
}

}  // namespace qv::printdoc::bench
