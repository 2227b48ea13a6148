#pragma once
// The catalogue's classes, one row each: the fixed number, the table (the
// collection's name), the item class, the collection class and the handler
// of the class's custom properties. The layers above declare their rows at
// start-up; the reference manager answers number -> collection from them (a
// collection named after a row's table takes the row's number).
//
//   const TRefClassRow kRows[] = {
//     QV_REF_CLASS(21, "PRICES", TPriceItem, TPriceCollection),
//     QV_REF_CLASS(0, "PRINTERS", TPrinter, TPrinters),  // no fixed number
//   };
//   for (const TRefClassRow& row : kRows) RefManager().Classes().Register(row);
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/object/typinfo.h"
#include "platform/mutex.h"
#include "refs/model/refprops.h"

namespace qv {

struct TRefClassRow {
  int32_t Number = 0;  // 1..255; 0: the class has no fixed number
  std::string Table;
  TClass ItemClass = nullptr;
  TClass CollectionClass = nullptr;
  // Enumerates the item class's custom properties; empty: it has none.
  TCustPropEnumeratorFactory CustomProps;
};

// One row per class, in a declaration.
#define QV_REF_CLASS(number, table, item, collection) \
  ::qv::TRefClassRow { number, table, item::ClassInfo(), collection::ClassInfo(), {} }

class TRefClassRegistry {
 public:
  // Adds a row. A later row of the same number, or without a number of the
  // same table, replaces the earlier one. A number outside 0..255 is refused
  // with error 383.
  void Register(TRefClassRow row);
  // The table of the row numbered number; empty when there is none.
  std::string TableOf(int32_t number) const;
  // The lowest number whose row's table is the name (case-insensitive); 0
  // when none is.
  int32_t NumberOf(const std::string& table) const;
  // The row of the table (case-insensitive): the numbered rows first, in
  // number order.
  std::optional<TRefClassRow> ByTable(const std::string& table) const;
  // The numbered rows in number order, then the others in declaration order.
  std::vector<TRefClassRow> Rows() const;
  void Clear();

 private:
  mutable platform::TMutex FLock;
  std::map<int32_t, TRefClassRow> FNumbered GUARDED_BY(FLock);
  std::vector<TRefClassRow> FUnnumbered GUARDED_BY(FLock);
};

}  // namespace qv
