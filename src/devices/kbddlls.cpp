/*
 * Keeps keyboard libraries in a linked list and forwards two calls to the current one. Loading
 * puts a new node at the head, asks the library registry for the file, then fills in the entry
 * points; when the registry fails, the node is taken out again. The forwarding calls look only at
 * the current node, so a successful find or load has to come before them. Unloading a listed
 * library and the final clean-up both clear the current pointer, because it does not own the node
 * it points to.
 */
#include "devices/kbddlls.h"

#include <memory>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "devices/drvabi.h"
#include "devices/libnames.h"
#include "devices/prtman.h"
#include "kernel/modvane.h"
#include "platform/dynlib.h"

namespace qv {

namespace {

constexpr size_t kMaxKeyboardDllName = 255;
constexpr uint32_t kKeyboardRegistryMask = 0xFFFE;

// Each node owns the one after it, so a node has to hand on its Next before it is destroyed, or
// the rest of the list goes with it.
struct TKeyboardDll {
  std::unique_ptr<TKeyboardDll> Next;
  std::string Name;
  void* Handle = nullptr;
  // Bound with the library; only InitDevice and SetVirtualCode are called.
  void* GetKeys = nullptr;
  void* FixedZeros = nullptr;
  void* CanMakeALT = nullptr;
  TQvDrvInitDevice InitDevice = nullptr;
  void* SetMode = nullptr;
  TQvKbdSetVirtualCode SetVirtualCode = nullptr;
};

// The list, newest first, and the current node. The start-up and the device
// code use them on one thread.
std::unique_ptr<TKeyboardDll> gHead;
// Points into the list without owning; it has to be cleared or moved before its node is destroyed.
TKeyboardDll* gCurrentKeyboard = nullptr;

TKeyboardDll* Find(const std::string& name) {
  for (TKeyboardDll* n = gHead.get(); n; n = n->Next.get())
    if (n->Name == name) return n;
  return nullptr;
}

// Takes the node out of the list and gives it to the caller.
std::unique_ptr<TKeyboardDll> Unlink(TKeyboardDll* node) {
  // Walks the owning links instead of the nodes, so the head needs no case of its own. With A, B,
  // C and node B, link is A's Next, which ends up holding C.
  for (std::unique_ptr<TKeyboardDll>* link = &gHead; *link; link = &(*link)->Next) {
    if (link->get() != node) continue;
    std::unique_ptr<TKeyboardDll> taken = std::move(*link);
    *link = std::move(taken->Next);
    return taken;
  }
  return nullptr;
}

void* Symbol(void* handle, const char* name) { return platform::LibrarySymbol(handle, name); }

}  // namespace

bool FindKeyboardDll(const std::string& name) {
  // A name that is not found also clears the current library, so the forwarding calls then give
  // their "no library" answers.
  gCurrentKeyboard = Find(name);
  return gCurrentKeyboard != nullptr;
}

bool LoadKeyboardDll(const std::string& name, const std::string& folder) {
  if (gCurrentKeyboard && gCurrentKeyboard->Name == name) return true;
  if (TKeyboardDll* known = Find(name)) {
    gCurrentKeyboard = known;
    return true;
  }
  // The check comes before the name is joined into the candidate list below, where a ';' inside it
  // would add a candidate.
  if (!IsPlainLibraryName(name) || name.size() > kMaxKeyboardDllName) {
    LogFormatted(kLogAreaDevices, "Keyboard library name \"%s\" refused: only a plain file name of the drivers folder loads",
                 {name});
    return false;
  }
  auto node = std::make_unique<TKeyboardDll>();
  node->Name = name;
  node->Next = std::move(gHead);
  gHead = std::move(node);
  gCurrentKeyboard = gHead.get();
  // The folder is joined as it stands, so it has to end with its own separator: "drv/" and "kbd"
  // give "drv/kbd;kbd".
  const std::string candidates = folder.empty() ? name : folder + name + ";" + name;
  int32_t index = -1;
  modvane::TDLLInfo info;
  if (modvane::RegisterDLLs(candidates.c_str(), kKeyboardDllKind, kKeyboardRegistryMask, 0, index, 0, kKeyboardDllTitle) < 1 ||
      !modvane::CopyDLLInfo(index, info) || !info.Handle) {
    // Not kept: a later load tries again, and no call reaches a library
    // that is not there.
    Unlink(gCurrentKeyboard);
    gCurrentKeyboard = nullptr;
    return false;
  }
  TKeyboardDll& k = *gCurrentKeyboard;
  k.Handle = info.Handle;
  k.GetKeys = Symbol(k.Handle, "GetKeys");
  k.FixedZeros = Symbol(k.Handle, "FixedZeros");
  k.CanMakeALT = Symbol(k.Handle, "CanMakeALT");
  // This entry and SetVirtualCode may be null; the forwarding calls test for that before they
  // call.
  k.InitDevice = reinterpret_cast<TQvDrvInitDevice>(Symbol(k.Handle, "InitDevice"));
  k.SetMode = Symbol(k.Handle, "SetMode");
  k.SetVirtualCode = reinterpret_cast<TQvKbdSetVirtualCode>(Symbol(k.Handle, "SetVirtualCode"));
  return true;
}

void UnloadKeyboardDll(const std::string& name) {
  TKeyboardDll* node = Find(name);
  if (!node) return;
  // The node stays alive in taken until the function returns, so its handle can still be read
  // after it has left the list.
  std::unique_ptr<TKeyboardDll> taken = Unlink(node);
  gCurrentKeyboard = nullptr;
  if (taken->Handle) modvane::UnRegisterDLL(taken->Handle);
}

uint8_t KeyboardDllInitDevice(int32_t device, int64_t task) {
  if (!gCurrentKeyboard || !gCurrentKeyboard->Handle) return kKeyboardInitFailed;
  if (!gCurrentKeyboard->InitDevice) return 0;
  // The low byte alone is kept: an answer of -1 becomes 255, which equals kKeyboardInitFailed, and
  // 256 becomes 0.
  return static_cast<uint8_t>(gCurrentKeyboard->InitDevice(device, task) & 0xFF);
}

int32_t KeyboardDllSetVirtualCode(int32_t device, int32_t key, int32_t table, int32_t code, int32_t kind,
                                  int32_t level) {
  if (!gCurrentKeyboard || !gCurrentKeyboard->SetVirtualCode) return kKeyboardNotCalled;
  return gCurrentKeyboard->SetVirtualCode(device, key, table, code, kind, level);
}

void DoneKeyboardDlls() {
  gCurrentKeyboard = nullptr;
  while (gHead) {
    // The head is moved out before its Next becomes the new head, so nodes go one by one, newest
    // first, each after its library is unregistered.
    std::unique_ptr<TKeyboardDll> taken = std::move(gHead);
    gHead = std::move(taken->Next);
    if (taken->Handle) modvane::UnRegisterDLL(taken->Handle);
  }
}

std::vector<std::string> KeyboardDllNames() {
  std::vector<std::string> names;
  for (TKeyboardDll* n = gHead.get(); n; n = n->Next.get()) names.push_back(n->Name);
  return names;
}

std::string CurrentKeyboardDll() { return gCurrentKeyboard ? gCurrentKeyboard->Name : std::string(); }

}  // namespace qv
