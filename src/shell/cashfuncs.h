#pragma once
// The cash functions of scripts: locale constants, the transaction record
// and natives over the cash-server state, the restaurant, employees and
// reference look-ups. They stand on the cash state, the catalogue and the
// kernel, so they live with the shell; every script that sees "QV7" gets
// them, and any other host may declare them into its compiler-executor.
#include <cstdint>
#include <string>

namespace qv {

namespace script {
class TCompilerExecutor;
}

// Declares the set into ce once: a second call for the same compile (two
// namespaces, or a namespace and its host) finds the marker type and stops.
void DeclareCashScriptFunctions(script::TCompilerExecutor& ce);

// The shift of the cash-server state, for scripts and the layout engine's
// report variables: the common shift number, the shift date (a day number;
// as milliseconds for layouts), the station's cash shift. 0 without a state.
int32_t GetCurShiftNum();
double GetCurShiftDateDays();
int64_t GetCurShiftDate();
int32_t GetCurCashShiftNum();

// The current restaurant's code with the prefix of system parameter 108
// (code + 10000 x prefix); 0 without a restaurant.
int32_t CashRestaurantCode();

// The notice to a waiter (employee code waiterCode) that the cash server
// shows until validUntil; validUntil with all bits set means "now plus the
// waiter's parameter 128". An unknown waiter: nothing is sent. A failed call
// raises the remote-call exception.
void SendWaiterMessage(int32_t waiterCode, const std::string& text, double validUntil);

// The opaque number of a script variable (the same variable keeps its
// number); never an address.
int32_t ScriptVariableHandle(const void* variable);

}  // namespace qv
