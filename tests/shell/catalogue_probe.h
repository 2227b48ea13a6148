#pragma once
// What the start-up tests read of the loaded catalogue, as plain values: in
// files of their own, since the reference layer's enumerations and the
// database layer's field types do not meet in one file.
#include <string>
#include <utility>
#include <vector>

namespace qv::probe {

// The active intervals of a period within [from, to].
std::vector<std::pair<double, double>> PeriodIntervals(int period, double from, double to);
// The item of the table shows a property of that name (published, custom or
// reference).
bool ItemHasProperty(int table, int ident, const std::string& name);
// The coded error of switching manual entry on for a discount (0: none).
int ManualEntryError(int discount);
// The current role of an employee (0: none) and whether it may run the operation.
int EmployeeRole(int employee);

// The affiliation of the item of the table in the trade group (-1 when the
// group or the item is missing), as computed, as kept by the trade-group
// cache (0: none kept) and as the item's membership property shows it.
int TradeGroupInclusion(int group, int table, int ident);
int KeptTradeGroupInclusion(int group, int table, int ident);
int TradeGroupMembershipProperty(int group, int table, int ident);
std::string ItemName(int table, int ident);
// The cache is on and its task runs.
bool TradeGroupCacheRunning();

// The privileges a privilege includes, in ident order.
std::vector<int> IncludedPrivileges(int privilege);
// The class name of the kind of a finance account ("" when missing).
std::string FinanceAccountKind(int account);
// The ident of the local dish rest of (restaurant, menu item, rest type), 0 for none.
int LocalDishRest(int restaurant, int menuItem, int restType);
// The RepeatCount of a new event-list item (the table made editable here), -1 when none is made.
int NewEventRepeatCount();

}  // namespace qv::probe
