#pragma once
// Modvane, the server-function registry: the remote functions a station
// offers (the network kernel dispatches incoming calls to them), the user
// rights that guard them, and a registry of the driver and interface
// libraries the program loads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/varrecut.h"
#include "kernel/dispatcher.h"
#include "platform/mutex.h"

namespace qv::modvane {

// Kinds of remote functions.
enum : int32_t {
  fkOwnParams = 2,        // a plain call (bytes in, bytes out)
  fkVarRec = 4,           // tagged-value arguments and results
  fkPersistentWrite = 5,  // override of the kernel's persistent-write procedure (stored only)
  fkKind6 = 6,            // second handler of a reference-manager function (stored only)
};

using TVarRecServerProc = void (*)(const TArrayOfConst& args, TArrayOfConst& results);
using TRawServerProc = void (*)(std::string_view in, std::string& out);

// The registry's record of one function. Its second 32-bit field counts
// the calls served (the reference manager resets it at shutdown).
struct TServerFunctionRec {
  int32_t Id = 0;
  int32_t CallCount = 0;
  int32_t Kind = 0;
  int32_t Right = 0;
  int32_t Flags = 0;
  uint32_t Options = 0;
  uint16_t Version = 0;
  void* Module = nullptr;
  void* Handler = nullptr;
  char Name[32] = {};
  bool Quick = false;  // may run on the kernel's reader (MarkQuick)
};

inline constexpr size_t kMaxFunctionName = 31;

// A registry; the process has one (ProcessRegistry), tests make their own.
class TServerFunctionRegistry : public kestrix::IServerDispatcher {
 public:
  TServerFunctionRegistry() = default;
  ~TServerFunctionRegistry() override;
  // False (and logged as coded error 230) for an empty name, no handler, an
  // unknown kind, or a name already registered for the kind with another
  // handler. The name is cut to 31 characters; names compare without case.
  bool RegisterServerFunction(void* module, const std::string& name, int32_t kind, int32_t right, int32_t flags,
                              uint32_t options, int32_t& id, void* handler, uint16_t version);
  void* GetFunctionAddress(const std::string& name, int32_t kind);
  TServerFunctionRec* FindServerFunction(const std::string& name, int32_t kind);
  void RegisterRight(int32_t right, const char* name, int32_t position);
  // Marks a registered function as quick: it returns at once and makes no
  // remote call, so the kernel may run it on the connection's reader thread
  // (a handler that blocks there holds up every frame of that peer). False
  // when the function is not registered.
  bool MarkQuick(const std::string& name, int32_t kind);
  std::string RightName(int32_t right);
  void Clear();

  // Dispatch of incoming calls. A function whose right is not 0 runs only
  // when CheckSecurity grants that right to the calling station
  // (CurrentRPCFromServer); otherwise 223 is raised. Unknown names raise 222.
  void CallVarRec(const std::string& function, const TArrayOfConst& args, TArrayOfConst& results) override;
  void CallRaw(const std::string& function, std::string_view in, std::string& out) override;
  bool IsQuick(const std::string& function, int32_t kind) override;

 private:
  TServerFunctionRec* Check(const std::string& function, int32_t kind);
  platform::TSharedMutex FLock;  // lookups (every served call) share it
  std::map<std::pair<std::string, int32_t>, std::unique_ptr<TServerFunctionRec>> FFunctions GUARDED_BY(FLock);
  std::map<int32_t, std::pair<std::string, int32_t>> FRights GUARDED_BY(FLock);
  int32_t FNextId GUARDED_BY(FLock) = 1;
};

TServerFunctionRegistry& ProcessRegistry();
// ProcessDispatcher(), the registry as the kernel's dispatcher: kernel/dispatcher.h.

// The entry points (the process's registry).
bool RegisterServerFunction(void* module, const std::string& name, int32_t kind, int32_t right, int32_t flags,
                            uint32_t options, int32_t& id, void* handler, uint16_t version);
void* GetFunctionAddress(const std::string& name, int32_t kind);
TServerFunctionRec* FindServerFunction(const std::string& name, int32_t kind);
void RegisterRight(int32_t right, const char* name, int32_t position);

// ---- libraries -------------------------------------------------------------------------
#pragma pack(push, 1)
struct TDLLInfo {
  void* Handle = nullptr;
  uint16_t Mode = 0;
  int32_t Device = 0;
  uint8_t FileName[128] = {};  // offset 14: short string
  uint8_t Folder[256] = {};    // offset 142: short string, with a trailing '/'
};
#pragma pack(pop)
static_assert(offsetof(TDLLInfo, FileName) == 14 && offsetof(TDLLInfo, Folder) == 142);

// The only folder libraries are loaded from. Empty: no library loads.
void SetDriversFolder(const std::string& folder);
std::string GetDriversFolder();
// The file a library name stands for in the drivers folder: "X.dll" (any
// case) is looked for as "libX.so", then "X.so"; "X.so" as it stands. Empty
// for names with path separators, "..", or nothing that exists.
std::string ResolveLibraryName(const std::string& folder, const std::string& name);
// Loads the libraries of a ';'-separated list; the number loaded (failures
// are logged as 231); index receives the record index of the first one.
int32_t RegisterDLLs(const char* names, int32_t mode, uint32_t mask, int32_t device, int32_t& index, int32_t reserved,
                     const std::string& description);
TDLLInfo* GetDLLInfo(int32_t index);
TDLLInfo* GetDLLInfoByHandle(void* handle);
// The same records copied under the registry's lock: a record returned by
// pointer is freed when another thread unregisters its library.
bool CopyDLLInfo(int32_t index, TDLLInfo& info);
bool CopyDLLInfoByHandle(void* handle, TDLLInfo& info);
bool UnRegisterDLL(void* handle);

}  // namespace qv::modvane
