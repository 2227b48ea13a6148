/*
 * Keeps the class rows in two containers under one lock: a map for rows with a fixed number and a
 * vector for those without. Registration files a row in one of them, and the look-ups copy their
 * answer out while holding the lock, so a caller gets no reference into the registry. Table names
 * are compared without regard to case.
 */
#include "refs/model/refclasses.h"

#include "base/object/textutils.h"
#include "refs/values/referrors.h"

namespace qv {

void TRefClassRegistry::Register(TRefClassRow row) {
  if (row.Number < 0 || row.Number > 255) RaiseRefError(383, "Illegal fixed reference number %d", {row.Number});
  // Done before FLock is taken, so registering the enumerator does not nest inside this lock. A
  // row with an illegal number has already raised and leaves nothing registered.
  if (row.CustomProps && row.ItemClass) RegisterCustPropEnumerator(row.ItemClass, row.CustomProps);
  platform::TLockGuard g(FLock);
  if (row.Number > 0) {
    FNumbered[row.Number] = std::move(row);
    return;
  }
  for (TRefClassRow& r : FUnnumbered)
    if (SameText(r.Table, row.Table)) {
      r = std::move(row);
      return;
    }
  FUnnumbered.push_back(std::move(row));
}

std::string TRefClassRegistry::TableOf(int32_t number) const {
  platform::TLockGuard g(FLock);
  auto it = FNumbered.find(number);
  return it == FNumbered.end() ? std::string() : it->second.Table;
}

int32_t TRefClassRegistry::NumberOf(const std::string& table) const {
  platform::TLockGuard g(FLock);
  for (const auto& [number, row] : FNumbered)
    if (!row.Table.empty() && SameText(row.Table, table)) return number;
  return 0;
}

std::optional<TRefClassRow> TRefClassRegistry::ByTable(const std::string& table) const {
  platform::TLockGuard g(FLock);
  for (const auto& [number, row] : FNumbered)
    if (SameText(row.Table, table)) return row;
  for (const TRefClassRow& row : FUnnumbered)
    if (SameText(row.Table, table)) return row;
  return std::nullopt;
}

std::vector<TRefClassRow> TRefClassRegistry::Rows() const {
  platform::TLockGuard g(FLock);
  std::vector<TRefClassRow> rows;
  rows.reserve(FNumbered.size() + FUnnumbered.size());
  for (const auto& [number, row] : FNumbered) rows.push_back(row);
  rows.insert(rows.end(), FUnnumbered.begin(), FUnnumbered.end());
  return rows;
}

void TRefClassRegistry::Clear() {
  platform::TLockGuard g(FLock);
  FNumbered.clear();
  FUnnumbered.clear();
}

}  // namespace qv
