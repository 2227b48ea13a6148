#pragma once
// Check items stored record by record through named data providers, one
// table per item class. Every record carries the order key ("Visit",
// "Carvane", "OrderIdent", when the key is not empty) and then the extra
// key values of its level ("SessionUNI", "OwnerUNI" ...). The two list
// operations serve every level of an order's tree.
#include <cstdint>
#include <string>
#include <vector>

#include "orders/check.h"
#include "orders/order.h"

namespace qv {

class TDataProvider;

// The provider registered under the table (default: the class's table),
// opened and mapped for the class; an assertion failure when none is.
TDataProvider* GetCheckItemProvider(TClass cls, const std::string& tableName = {});

// The halves of an order key (MakeOrderKey).
inline int32_t OrderIdentOfKey(int64_t key) { return int32_t(uint32_t(key)); }
inline int32_t VisitOfKey(int64_t key) { return int32_t(key >> 32); }
inline void SetOrderIdentOfKey(int64_t& key, int32_t orderIdent) {
  key = MakeOrderKey(orderIdent, VisitOfKey(key));
}

// The common shift of the loaded order of the key (0 when there is none).
int32_t OrderCommonShift(int64_t key);

// Appends the items of the key's records that the list (and its owner) do
// not hold yet, without attaching them (the caller attaches owners). A
// carvane of 0 keeps the list's (or takes the current cash group's).
void LoadList(TCheckItemList* list, TClass itemClass, int64_t key, int32_t carvaneIdent, TOrderSessionBase* session,
              const std::vector<std::string>& extraNames, const std::vector<int32_t>& extraValues);
// Writes every item of the list that belongs to itemClass (SortOrder = its
// position), editing its record by UNI or inserting it, in one batch.
void SaveList(TCheckItemList* list, TClass itemClass, int64_t key, const std::string& prefix,
              const std::vector<std::string>& extraNames, const std::vector<int32_t>& extraValues);

}  // namespace qv
