#include "refs/functions/refserverfuncs.h"

#include "base/errors/modstart.h"
#include "base/text/varrecut.h"
#include "kernel/modvane.h"
#include "refs/model/classifier.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refblobs.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"
#include "refs/model/refservertx.h"

namespace qv {

namespace {

using kestrix::TCallContext;

// The argument at a position, or the default when the call has fewer.
int32_t IntArg(const TArrayOfConst& args, size_t i, int32_t def = 0) {
  return i < args.size() ? static_cast<int32_t>(VarRecToInt64(args[i])) : def;
}
std::string StrArg(const TArrayOfConst& args, size_t i) { return i < args.size() ? VarRecToStr(args[i]) : ""; }
bool BoolArg(const TArrayOfConst& args, size_t i, bool def) { return i < args.size() ? VarRecToInt64(args[i]) != 0 : def; }

void RefCommit(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{RefCommitServerCall(ctx.Station, StrArg(args, 2), IntArg(args, 1))};
}

void RefAddChild(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  ServerRefAddChild(ctx.Station, StrArg(args, 0), IntArg(args, 1), StrArg(args, 2), IntArg(args, 3));
}

void RefDeleteChild(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  ServerRefDeleteChild(ctx.Station, StrArg(args, 0), IntArg(args, 1), StrArg(args, 2), IntArg(args, 3));
}

void RefNewNumInGroup(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{int32_t{ServerRefNewNumInGroup(ctx.Station, StrArg(args, 0), IntArg(args, 1))}};
}

// A request that looks up or changes reference data runs whole on the task
// thread, as a commit does: the kernel serves it on one of its own threads.
template <void (*Handler)(const TCallContext&, const TArrayOfConst&, TArrayOfConst&)>
void OnTaskThread(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  RunInTrustedTask("Reference server request", {}, [&](tDynIntegerArray&) { Handler(ctx, args, results); });
}

void RefReadBlob(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  CheckReferenceServerCaller("RefReadBlob", ctx.Station);
  int32_t handle = IntArg(args, 7, -1);
  bool more = false;
  std::string data;
  ServerReadBlob(StrArg(args, 0), IntArg(args, 1), StrArg(args, 3), IntArg(args, 4), IntArg(args, 5, -1), handle,
                 more, data);
  results = TArrayOfConst{data, more, handle};
}

void RefWriteBlob(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  const int32_t offset = IntArg(args, 5);
  uint8_t flags = 0;
  if (args.size() < 6 || offset == 0) flags |= pfFirst;
  if (BoolArg(args, 6, true)) flags |= pfLast;
  if (BoolArg(args, 8, true)) flags |= pfCut;
  bool locked = offset != 0 && BoolArg(args, 7, true);
  ServerWriteBlobPart(StrArg(args, 0), IntArg(args, 1), StrArg(args, 3), ctx.Station, flags, offset, StrArg(args, 4),
                      locked);
  results = TArrayOfConst{locked};
}

struct TRefFunction {
  const char* Name;
  modvane::TVarRecServerProc Handler;
  int32_t Flags;
};
const TRefFunction kFunctions[] = {
    {"RefCommit", &RefCommit, 2},
    {"RefAddChild", &OnTaskThread<&RefAddChild>, 0},
    {"RefDeleteChild", &OnTaskThread<&RefDeleteChild>, 0},
    {"RefNewNumInGroup", &OnTaskThread<&RefNewNumInGroup>, 0},
    {"RefReadBlob", &RefReadBlob, 0},
    {"RefWriteBlob", &RefWriteBlob, 0},
};

}  // namespace

const std::vector<std::string>& ReferenceServerFunctionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TRefFunction& f : kFunctions) n.push_back(f.Name);
    return n;
  }();
  return names;
}

int RegisterReferenceServerFunctions() {
  if (!ReferenceServerFunctionsEnabled()) return 0;
  int n = 0;
  std::string names;
  for (const TRefFunction& f : kFunctions)
    if (modvane::RegisterVarRecServerFunction(f.Name, f.Handler, 100, 0xFFFC, f.Flags)) {
      ++n;
      names += (names.empty() ? "" : ", ") + std::string(f.Name);
    }
  NoteModuleStart("reference server", "functions registered: " + names);
  return n;
}

int StartReferenceServer(const std::vector<std::string>& stations) {
  SetReferenceServerStations(stations);
  RefManager().IsServer = true;
  return RegisterReferenceServerFunctions();
}

}  // namespace qv
