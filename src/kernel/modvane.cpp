/*
 * Keeps the functions that remote callers may call, and the list of dynamically loaded libraries.
 * A registration stores a record under upper-cased name and kind; a call finds that record, checks
 * the caller's right, counts the call and runs the handler with no registry lock held. Lookups go
 * through a per-thread memory that a global generation counter makes stale. The free functions
 * work on one registry for the whole process. Libraries sit in a separate list under their own
 * lock, where an index keeps its meaning after others are unloaded.
 */
#include "kernel/modvane.h"
#include "platform/dynlib.h"


#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/errors/errors.h"
#include "kernel/kestrix.h"
#include "kernel/kestrixnode.h"
#include "platform/mutex.h"

namespace qv::modvane {

namespace {

tErrorDescriptor erRegistration{.Code = kestrix::kerRegistration, .SkipOSError = true,
                                .Text = "Remote function %s cannot be registered: %s"};
tErrorDescriptor erLibrary{.Code = kestrix::kerLibrary, .SkipOSError = true, .Text = "Library %s refused: %s"};
tErrorDescriptor erNotRegistered{.Code = kestrix::kerNotRegistered, .SkipOSError = true,
                                 .Text = "Remote function %s is not registered"};
tErrorDescriptor erRightMissing{.Code = kestrix::kerRightMissing, .SkipOSError = true,
                                .Text = "Remote function %s refused for %s: right %d is missing"};

// Looked up on every served call: ASCII letters are raised in place, other
// bytes as the C library raises them.
std::string Key(std::string_view name) {
  // Cuts at the same length as Register does, so an overlong name still finds the entry made from
  // its shortened form.
  std::string k(name.data(), std::min(name.size(), kMaxFunctionName));
  for (char& c : k) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 may
    // be; hence the unsigned value. For ASCII, 'q' (113) less 32 gives 'Q' (81).
    auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') c = static_cast<char>(u - ('a' - 'A'));
    else if (u >= 0x80) c = static_cast<char>(std::toupper(u));
  }
  return k;
}

// Moves with every registration and clearing of any registry and with the
// end of one: a thread's last lookup (below) holds only while it is unchanged.
std::atomic<uint64_t> gGeneration{1};

// The calling thread's last lookup that found a function: a served call
// looks its function up twice (quick or not, then the call), and a thread
// tends to serve the same function again.
struct TLastFind {
  const TServerFunctionRegistry* Registry = nullptr;
  // Zero matches no real generation, since the counter starts at 1, so a fresh thread goes to the
  // map first.
  uint64_t Generation = 0;
  int32_t Kind = 0;
  // Compared byte for byte, so the same function asked for in other letter case misses here and is
  // found through the map.
  std::string Name;  // as asked
  TServerFunctionRec* Rec = nullptr;
};
thread_local TLastFind tLastFind;

// Writes a length byte followed by the characters, with no terminator. capacity counts the length
// byte and must lie between 1 and 256: with capacity 80, a text of 100 characters is cut to 79 and
// field[0] holds 79.
void SetShort(uint8_t* field, size_t capacity, const std::string& s) {
  size_t n = std::min(s.size(), capacity - 1);
  field[0] = static_cast<uint8_t>(n);
  std::memcpy(field + 1, s.data(), n);
}

}  // namespace

// ---- functions ---------------------------------------------------------------------------
bool TServerFunctionRegistry::RegisterServerFunction(const std::string& name, TVarRecServerProc handler,
                                                     const TServerFunctionOptions& options, int32_t* id) {
  return Register(name, fkVarRec, handler, nullptr, options, id);
}

bool TServerFunctionRegistry::RegisterServerFunction(const std::string& name, TRawServerProc handler,
                                                     const TServerFunctionOptions& options, int32_t* id) {
  return Register(name, fkOwnParams, nullptr, handler, options, id);
}

bool TServerFunctionRegistry::RegisterServerFunction(const std::string& name, int32_t kind,
                                                     TVarRecServerProc handler, const TServerFunctionOptions& options,
                                                     int32_t* id) {
  // The own-parameters kind is refused here because its record needs a raw handler, which this
  // overload cannot supply.
  if (kind != fkVarRec && kind != fkKind6) {
    kestrix::Report(erRegistration, {name.substr(0, std::min(name.size(), kMaxFunctionName)),
                                     "kind " + std::to_string(kind) + " has no tagged-value handler"});
    return false;
  }
  return Register(name, kind, handler, nullptr, options, id);
}

// All overloads end here. Repeating a registration with the same handler succeeds and refreshes
// right, flags, options and version, while the id, call count and quick mark stay. Another handler
// under the same name and kind is refused and leaves the old record as it was.
bool TServerFunctionRegistry::Register(const std::string& name, int32_t kind, TVarRecServerProc varRec,
                                       TRawServerProc raw, const TServerFunctionOptions& options, int32_t* id) {
  std::string cut = name.substr(0, std::min(name.size(), kMaxFunctionName));
  std::string why;
  if (cut.empty()) why = "no name";
  else if (!varRec && !raw) why = "no handler";
  if (why.empty()) {
    platform::TLockGuard l(FLock);
    // For a new key this inserts an empty pointer, which is filled below under the same lock.
    // Records are held by pointer, so their addresses survive later insertions into the map.
    auto& slot = FFunctions[{Key(cut), kind}];
    if (slot && (slot->VarRec != varRec || slot->Raw != raw)) {
      why = "registered before with another handler";
    } else {
      if (!slot) {
        slot = std::make_unique<TServerFunctionRec>();
        slot->Id = FNextId++;
      }
      slot->Kind = kind;
      slot->Right = options.Right;
      slot->Flags = options.Flags;
      slot->Options = options.Options;
      slot->Version = options.Version;
      slot->VarRec = varRec;
      slot->Raw = raw;
      std::memcpy(slot->Name, cut.data(), cut.size());
      // Name must have room for kMaxFunctionName characters plus this terminator.
      slot->Name[cut.size()] = 0;
      if (id) *id = slot->Id;
      gGeneration.fetch_add(1, std::memory_order_release);
      return true;
    }
  }
  // Reached with FLock already released, so reporting does not hold up lookups.
  kestrix::Report(erRegistration, {cut, why});
  return false;
}

// A later registry could be built at the same address; without this step a thread's remembered
// lookup would match it and return a record of the dead one.
TServerFunctionRegistry::~TServerFunctionRegistry() { gGeneration.fetch_add(1, std::memory_order_release); }

TServerHandler TServerFunctionRegistry::GetFunctionAddress(const std::string& name, int32_t kind) {
  platform::TSharedLock l(FLock);
  auto it = FFunctions.find({Key(name), kind});
  if (it == FFunctions.end()) return {};
  return {it->second->VarRec, it->second->Raw};
}

// Answers from the thread's last lookup when registry, generation, kind and name all agree,
// without taking the lock; otherwise searches the map. The record stays owned by the registry and
// is valid until Clear or the registry's end.
TServerFunctionRec* TServerFunctionRegistry::FindServerFunction(std::string_view name, int32_t kind) {
  TLastFind& last = tLastFind;
  uint64_t generation = gGeneration.load(std::memory_order_acquire);
  if (last.Registry == this && last.Generation == generation && last.Kind == kind && last.Name == name)
    return last.Rec;
  TServerFunctionRec* r;
  {
    platform::TSharedLock l(FLock);
    auto it = FFunctions.find({Key(name), kind});
    r = it == FFunctions.end() ? nullptr : it->second.get();
    generation = gGeneration.load(std::memory_order_acquire);  // changes only under a registry's lock or at its end
  }
  // A miss is not remembered, so an unknown name costs a map search each time, and the last good
  // lookup is kept.
  if (r) {
    last.Registry = this;
    last.Generation = generation;
    last.Kind = kind;
    last.Name.assign(name);
    last.Rec = r;
  }
  return r;
}

void TServerFunctionRegistry::RegisterRight(int32_t right, const char* name, int32_t position) {
  platform::TLockGuard l(FLock);
  FRights[right] = {name ? name : "", position};
}

bool TServerFunctionRegistry::MarkQuick(const std::string& name, int32_t kind) {
  platform::TLockGuard l(FLock);
  auto it = FFunctions.find({Key(name), kind});
  if (it == FFunctions.end()) return false;
  // Atomic because IsQuick reads the flag without the lock. The generation need not move: threads
  // remember the record's address, not the flag.
  __atomic_store_n(&it->second->Quick, true, __ATOMIC_RELAXED);
  return true;
}

bool TServerFunctionRegistry::IsQuick(std::string_view function, int32_t kind) {
  TServerFunctionRec* r = FindServerFunction(function, kind);
  return r && __atomic_load_n(&r->Quick, __ATOMIC_RELAXED);
}

bool TServerFunctionRegistry::HasFunction(const std::string& function, int32_t kind) {
  return FindServerFunction(function, kind) != nullptr;
}

// An empty result means either an unknown right or one registered without a name.
std::string TServerFunctionRegistry::RightName(int32_t right) {
  platform::TSharedLock l(FLock);
  auto it = FRights.find(right);
  return it == FRights.end() ? std::string() : it->second.first;
}

// Destroys the records, so pointers handed out earlier must no longer be used. FNextId is not
// reset, so ids given before are not given again.
void TServerFunctionRegistry::Clear() {
  platform::TLockGuard l(FLock);
  gGeneration.fetch_add(1, std::memory_order_release);
  FFunctions.clear();
  FRights.clear();
}

// The shared gate of both call paths. An unknown function is reported before a missing right, and
// only calls that pass both tests are counted. The code after each raise relies on RaiseCodedError
// not returning.
TServerFunctionRec* TServerFunctionRegistry::Check(const TCallContext& ctx, const std::string& function,
                                                   int32_t kind) {
  TServerFunctionRec* r = FindServerFunction(function, kind);
  if (!r) RaiseCodedError(erNotRegistered, {function});
  // A call made inside this program has no remote caller and all rights.
  if (r->Right != 0 && !ctx.HasRight(r->Right)) RaiseCodedError(erRightMissing, {function, ctx.Station, r->Right});
  __atomic_add_fetch(&r->CallCount, 1, __ATOMIC_RELAXED);
  return r;
}

void TServerFunctionRegistry::CallVarRec(const TCallContext& ctx, const std::string& function, int32_t kind,
                                         const TArrayOfConst& args, TArrayOfConst& results) {
  // Only the tagged-value kinds have a handler of this type.
  if (kind != fkVarRec && kind != fkKind6) RaiseCodedError(erNotRegistered, {function});
  TServerFunctionRec* r = Check(ctx, function, kind);
  // The lookup has released FLock by now, so a handler may itself register or look up functions.
  r->VarRec(ctx, args, results);
}

void TServerFunctionRegistry::CallRaw(const TCallContext& ctx, const std::string& function, std::string_view in,
                                      std::string& out) {
  TServerFunctionRec* r = Check(ctx, function, fkOwnParams);
  r->Raw(ctx, in, out);
}

TServerFunctionRegistry& ProcessRegistry() {
  static TServerFunctionRegistry* r = new TServerFunctionRegistry;  // outlives every kernel thread
  return *r;
}
kestrix::IServerDispatcher& ProcessDispatcher() { return ProcessRegistry(); }

bool RegisterVarRecServerFunction(const std::string& name, TVarRecServerProc handler, uint16_t version,
                                  uint32_t options, int32_t flags, int32_t right, const std::string& rightName) {
  // The right's name is recorded first and stays recorded even if the function is then refused.
  // Right 0 means no right is needed, so it gets no name.
  if (right != 0 && !rightName.empty()) RegisterRights({right}, {rightName});
  // The option fields are filled by position as right, flags, options, version, which differs from
  // the order of this function's parameters.
  return ProcessRegistry().RegisterServerFunction(name, handler, {right, flags, options, version});
}

bool RegisterKind6ServerFunction(const std::string& name, TVarRecServerProc handler, uint16_t version,
                                 uint32_t options) {
  return ProcessRegistry().RegisterServerFunction(name, fkKind6, handler, {0, 0, options, version});
}

bool RegisterRawServerFunction(const std::string& name, TRawServerProc handler, uint16_t version, uint32_t options,
                               int32_t right) {
  return ProcessRegistry().RegisterServerFunction(name, handler, {right, 0, options, version});
}

// A right's place in the list becomes its position, and missing names become empty. Rights {7, 9}
// with names {"Read"} give 7 the name "Read" at position 0 and 9 an empty name at position 1.
void RegisterRights(const std::vector<int32_t>& rights, const std::vector<std::string>& names) {
  for (size_t i = 0; i < rights.size(); ++i)
    RegisterRight(rights[i], i < names.size() ? names[i].c_str() : nullptr, static_cast<int32_t>(i));
}

TServerFunctionRec* FindServerFunction(const std::string& name, int32_t kind) {
  return ProcessRegistry().FindServerFunction(name, kind);
}
TServerHandler GetFunctionAddress(const std::string& name, int32_t kind) {
  return ProcessRegistry().GetFunctionAddress(name, kind);
}
void RegisterRight(int32_t right, const char* name, int32_t position) {
  ProcessRegistry().RegisterRight(right, name, position);
}

// ---- libraries ----------------------------------------------------------------------------
namespace {
platform::TMutex gLibLock;
std::string gDriversFolder GUARDED_BY(gLibLock);
// Entries are appended and never erased, because callers hold their indexes.
std::vector<std::unique_ptr<TDLLInfo>> gLibs GUARDED_BY(gLibLock);  // by index; freed slots stay empty
thread_local std::string tLastLoadError;
}  // namespace

std::string LastLibraryLoadError() { return tLastLoadError; }

void SetDriversFolder(const std::string& folder) {
  platform::TLockGuard l(gLibLock);
  gDriversFolder = folder;
  // The folder is kept with a closing slash, so "/opt/d" becomes "/opt/d/". An empty folder stays
  // empty, which RegisterDLLs reports as not configured.
  if (!gDriversFolder.empty() && gDriversFolder.back() != '/') gDriversFolder += '/';
}
std::string GetDriversFolder() {
  platform::TLockGuard l(gLibLock);
  return gDriversFolder;
}

std::string ResolveLibraryName(const std::string& folder, const std::string& name) {
  return platform::ResolveLibraryInFolder(folder, name);
}

// Loads each library of a semicolon-separated list and returns how many succeeded; a refused one
// is reported and the rest go on. index receives the slot of the first library loaded, or -1 if
// none was.
int32_t RegisterDLLs(const char* names, int32_t mode, uint32_t /*mask*/, int32_t device, int32_t& index,
                     int32_t /*reserved*/, const std::string& /*description*/) {
  std::string list = names ? names : "";
  std::string folder = GetDriversFolder();
  int32_t loaded = 0;
  index = -1;
  tLastLoadError.clear();
  size_t start = 0;
  while (start <= list.size()) {
    size_t semi = list.find(';', start);
    std::string name = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    // Moving past the end stops the loop after the last name. For "a;b" (size 3), start goes 0, 2,
    // 4. Empty names, as in "a;;b", are skipped below.
    start = semi == std::string::npos ? list.size() + 1 : semi + 1;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty()) continue;
    std::string path = ResolveLibraryName(folder, name);
    if (path.empty()) {
      kestrix::Report(erLibrary, {name, folder.empty() ? std::string("no drivers folder configured")
                                                       : std::string("not a library name in the drivers folder ") + folder});
      continue;
    }
    std::string loadError;
    // Done before gLibLock is taken, so a library's start-up code may call functions here that
    // need that lock.
    void* h = platform::LoadLibraryLocal(path, loadError);
    if (!h) {
      kestrix::Report(erLibrary, {path, loadError});
      // Keeps only the last loader failure of this call on this thread; a name that did not
      // resolve is reported but leaves no text here.
      tLastLoadError = loadError;
      continue;
    }
    auto info = std::make_unique<TDLLInfo>();
    info->Handle = h;
    info->Mode = static_cast<uint16_t>(mode);
    info->Device = device;
    // For "/d/x.so" this is 2, giving file "x.so" and folder "/d/". Without a slash, npos + 1
    // wraps to 0, so the whole path is the file name and the folder is empty.
    size_t slash = path.rfind('/');
    SetShort(info->FileName, sizeof info->FileName, path.substr(slash + 1));
    SetShort(info->Folder, sizeof info->Folder, path.substr(0, slash + 1));
    platform::TLockGuard l(gLibLock);
    if (index < 0) index = static_cast<int32_t>(gLibs.size());
    gLibs.push_back(std::move(info));
    ++loaded;
  }
  return loaded;
}

// The result points into the list and lasts only until that library is unregistered; CopyDLLInfo
// gives a copy that does not depend on this. A bad index or a freed slot yields null.
TDLLInfo* GetDLLInfo(int32_t index) {
  platform::TLockGuard l(gLibLock);
  if (index < 0 || static_cast<size_t>(index) >= gLibs.size()) return nullptr;
  return gLibs[static_cast<size_t>(index)].get();
}

TDLLInfo* GetDLLInfoByHandle(void* handle) {
  platform::TLockGuard l(gLibLock);
  for (auto& i : gLibs)
    if (i && i->Handle == handle) return i.get();
  return nullptr;
}

// Copies under the lock, so another thread cannot free the entry midway. On false, info is left
// untouched.
bool CopyDLLInfo(int32_t index, TDLLInfo& info) {
  platform::TLockGuard l(gLibLock);
  if (index < 0 || static_cast<size_t>(index) >= gLibs.size() || !gLibs[static_cast<size_t>(index)]) return false;
  info = *gLibs[static_cast<size_t>(index)];
  return true;
}

bool CopyDLLInfoByHandle(void* handle, TDLLInfo& info) {
  platform::TLockGuard l(gLibLock);
  for (auto& i : gLibs)
    if (i && handle && i->Handle == handle) {
      info = *i;
      return true;
    }
  return false;
}

// Takes the entry out under the lock but unloads after releasing it, so the library's closing code
// may call back here. The emptied slot remains, keeping other indexes valid. One call frees one
// slot, so a handle listed twice needs two calls. The entry is gone even when unloading fails.
bool UnRegisterDLL(void* handle) {
  std::unique_ptr<TDLLInfo> gone;
  {
    platform::TLockGuard l(gLibLock);
    for (auto& i : gLibs)
      if (i && handle && i->Handle == handle) {
        gone = std::move(i);
        break;
      }
  }
  if (!gone) return false;
  return platform::UnloadLibrary(gone->Handle);
}

}  // namespace qv::modvane

namespace qv::kestrix {

// Rights are held as decimal text, so right 12 is granted by "12" or by "*". A null set grants
// nothing.
bool RightGranted(const std::set<std::string>* rights, int32_t right) {
  return rights && (rights->count("*") || rights->count(std::to_string(right)));
}

bool TCallContext::HasRight(int32_t right) const { return right == 0 || Own || RightGranted(Rights, right); }

// Adds a step to run once the answer is sent, keeping those already there. Without a place to
// store it, or with an empty proc, the request is dropped silently.
void TCallContext::OnAnswerSent(TAnswerSentProc proc) const {
  if (!AnswerSent || !proc) return;
  if (!*AnswerSent) {
    *AnswerSent = std::move(proc);
    return;
  }
  *AnswerSent = [first = std::move(*AnswerSent), then = std::move(proc)] {
    // Steps run in the order added: after a, b and c, the stored function wraps (a, b) and then c.
    // If an earlier one throws, the later ones do not run.
    first();
    then();
  };
}

}  // namespace qv::kestrix
