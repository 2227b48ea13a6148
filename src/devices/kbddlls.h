#pragma once
// The station's keyboard libraries: one list of the libraries bound by name,
// newest first, and a current one that the two forwarding calls reach. The
// list belongs to the start-up and device code, on one thread; it is not
// locked.
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The title the registry keeps for a keyboard library, and its library kind.
inline constexpr const char* kKeyboardDllTitle = "Keyboard driver";
inline constexpr int32_t kKeyboardDllKind = 0;
// What KeyboardDllInitDevice answers for a keyboard that failed (or when
// there is no current library to ask).
inline constexpr uint8_t kKeyboardInitFailed = 255;
// What KeyboardDllSetVirtualCode answers when no call was made.
inline constexpr int32_t kKeyboardNotCalled = -1;

// The current library becomes the first whose name equals name exactly
// (letter case counts); none when there is no such library. True when found.
bool FindKeyboardDll(const std::string& name);
// Binds the library name (a plain file name of the drivers folder, tried as
// folder + name, then as name alone) and makes it current. True at once when
// it is bound already. A library that does not load is not kept: a later
// call tries again.
bool LoadKeyboardDll(const std::string& name, const std::string& folder);
// Unloads the library of that name and forgets it; no library is current after.
void UnloadKeyboardDll(const std::string& name);
// "InitDevice" of the current library with the device number and the task
// that receives its signals (a handle: kept at its full width); its answer
// as a byte, 255 (failure) without a current library. A library without
// the entry has nothing to initialise: 0.
uint8_t KeyboardDllInitDevice(int32_t device, int64_t task);
// "SetVirtualCode" of the current library with the six values in this order;
// kKeyboardNotCalled without a current library or the entry.
int32_t KeyboardDllSetVirtualCode(int32_t device, int32_t key, int32_t table, int32_t code, int32_t kind,
                                  int32_t level);
// The module's end: every library unloaded, the list emptied.
void DoneKeyboardDlls();

// The names in the list, newest first, and the current one (empty for none).
std::vector<std::string> KeyboardDllNames();
std::string CurrentKeyboardDll();

}  // namespace qv
