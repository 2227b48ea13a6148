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
  fkOwnParams = 2,  // a plain call (bytes in, bytes out)
  fkVarRec = 4,     // tagged-value arguments and results
  // A function's second tagged-value handler, registered beside its kind-4
  // one under the same name (the reference manager gives the objects a
  // call's transmitted objects are read into this way). A CALL of kind 6
  // reaches it with the same arguments, results and context as kind 4.
  fkKind6 = 6,
};

using kestrix::TCallContext;
// The two kinds of handler: each gets the decoded arguments and the call's
// context (the calling station as the kernel authenticated it, its rights,
// the caller's deadline) and raises to fail.
using TVarRecServerProc = void (*)(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);
using TRawServerProc = void (*)(const TCallContext& ctx, std::string_view in, std::string& out);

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
  TVarRecServerProc VarRec = nullptr;  // kinds 4 and 6
  TRawServerProc Raw = nullptr;        // kind 2
  char Name[32] = {};
  bool Quick = false;  // may run on the kernel's reader (MarkQuick)
};

inline constexpr size_t kMaxFunctionName = 31;

// The handler registered for a name and kind, as its own type: VarRec for
// kinds 4 and 6, Raw for kind 2; both empty when nothing is registered.
struct TServerHandler {
  TVarRecServerProc VarRec = nullptr;
  TRawServerProc Raw = nullptr;
  explicit operator bool() const { return VarRec || Raw; }
};

// What a registration sets beside name and handler.
struct TServerFunctionOptions {
  int32_t Right = 0;      // the right a calling station needs (0: none)
  int32_t Flags = 0;
  uint32_t Options = 0;   // option bits (0xFFFC for most tagged-value functions)
  uint16_t Version = 100;
};

// A registry; the process has one (ProcessRegistry), tests make their own.
class TServerFunctionRegistry : public kestrix::IServerDispatcher {
 public:
  TServerFunctionRegistry() = default;
  ~TServerFunctionRegistry() override;
  // False (and logged as coded error 230) for an empty name, no handler, or a
  // name already registered for the kind with another handler (the same
  // handler again is no error). The name is cut to 31 characters; names
  // compare without case. id, when given, receives the function's number.
  bool RegisterServerFunction(const std::string& name, TVarRecServerProc handler,
                              const TServerFunctionOptions& options = {}, int32_t* id = nullptr);
  bool RegisterServerFunction(const std::string& name, TRawServerProc handler,
                              const TServerFunctionOptions& options = {}, int32_t* id = nullptr);
  // A tagged-value handler of kind 4 or 6; any other kind is refused (230).
  bool RegisterServerFunction(const std::string& name, int32_t kind, TVarRecServerProc handler,
                              const TServerFunctionOptions& options = {}, int32_t* id = nullptr);
  TServerFunctionRec* FindServerFunction(std::string_view name, int32_t kind);
  // The handler of a name and kind (names compare without case, cut to 31).
  TServerHandler GetFunctionAddress(const std::string& name, int32_t kind);
  void RegisterRight(int32_t right, const char* name, int32_t position);
  // Marks a registered function as quick: it returns at once and makes no
  // remote call, so the kernel may run it on the connection's reader thread
  // (a handler that blocks there holds up every frame of that peer). False
  // when the function is not registered.
  bool MarkQuick(const std::string& name, int32_t kind);
  std::string RightName(int32_t right);
  void Clear();

  // Dispatch of incoming calls. A function whose right is not 0 runs only
  // when the call's context holds that right (TCallContext::HasRight);
  // otherwise 223 is raised. Unknown names raise 222. kind is 4 or 6.
  void CallVarRec(const TCallContext& ctx, const std::string& function, int32_t kind, const TArrayOfConst& args,
                  TArrayOfConst& results) override;
  // A kind-4 call.
  void CallVarRec(const TCallContext& ctx, const std::string& function, const TArrayOfConst& args,
                  TArrayOfConst& results) {
    CallVarRec(ctx, function, fkVarRec, args, results);
  }
  void CallRaw(const TCallContext& ctx, const std::string& function, std::string_view in,
               std::string& out) override;
  bool IsQuick(std::string_view function, int32_t kind) override;
  bool HasFunction(const std::string& function, int32_t kind) override;

 private:
  bool Register(const std::string& name, int32_t kind, TVarRecServerProc varRec, TRawServerProc raw,
                const TServerFunctionOptions& options, int32_t* id);
  TServerFunctionRec* Check(const TCallContext& ctx, const std::string& function, int32_t kind);
  platform::TSharedMutex FLock;  // lookups (every served call) share it
  std::map<std::pair<std::string, int32_t>, std::unique_ptr<TServerFunctionRec>> FFunctions GUARDED_BY(FLock);
  std::map<int32_t, std::pair<std::string, int32_t>> FRights GUARDED_BY(FLock);
  int32_t FNextId GUARDED_BY(FLock) = 1;
};

TServerFunctionRegistry& ProcessRegistry();
// ProcessDispatcher(), the registry as the kernel's dispatcher: kernel/dispatcher.h.

// ---- registration in the process's registry --------------------------------------------
// Any subsystem registers its own functions with these, at its start.

// A tagged-value function (kind 4). With both a right number and a right
// name, the right is registered first. The registry logs a refusal; the
// result tells it too.
bool RegisterVarRecServerFunction(const std::string& name, TVarRecServerProc handler, uint16_t version,
                                  uint32_t options, int32_t flags, int32_t right = 0,
                                  const std::string& rightName = "");
// A function's kind-6 handler (right 0, flags 0); the result tells whether
// the registry took it.
bool RegisterKind6ServerFunction(const std::string& name, TVarRecServerProc handler, uint16_t version,
                                 uint32_t options);
// A plain function (kind 2): the parameter list is one block of bytes each way.
bool RegisterRawServerFunction(const std::string& name, TRawServerProc handler, uint16_t version, uint32_t options,
                               int32_t right = 0);
// Each right with the name of the same position (none when there are fewer
// names) and its position.
void RegisterRights(const std::vector<int32_t>& rights, const std::vector<std::string>& names);
TServerFunctionRec* FindServerFunction(const std::string& name, int32_t kind);
// The handler registered for a name and kind; empty when there is none (a
// test for an earlier registration).
TServerHandler GetFunctionAddress(const std::string& name, int32_t kind);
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
// LastLibraryLoadError then tells why the last file that failed did not load.
int32_t RegisterDLLs(const char* names, int32_t mode, uint32_t mask, int32_t device, int32_t& index, int32_t reserved,
                     const std::string& description);
// The loader's reason why the calling thread's last RegisterDLLs did not
// load a library file it found ("…: file too short"); empty when it loaded
// every file it found.
std::string LastLibraryLoadError();
TDLLInfo* GetDLLInfo(int32_t index);
TDLLInfo* GetDLLInfoByHandle(void* handle);
// The same records copied under the registry's lock: a record returned by
// pointer is freed when another thread unregisters its library.
bool CopyDLLInfo(int32_t index, TDLLInfo& info);
bool CopyDLLInfoByHandle(void* handle, TDLLInfo& info);
bool UnRegisterDLL(void* handle);

}  // namespace qv::modvane
