// Feeds arbitrary texts to what the standard classes and routines of scripts
// read from outside: the object-text tokens of TParser, the form of Format
// (against values of every kind, fixed ones rounded from their digits) and
// the file names a TFileStream is asked for; runs arbitrary scripts with the
// standard classes under tight limits, and scripts that make, free and use
// their objects again (freeops.h) in runs one after the other. Any input gets
// a result or a run-time error, never a crash, a hang, a use of freed memory
// or a file outside the folder.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/classes/importer.h"
#include "script/classes/stdclasses.h"
#include "fuzz/freeops.h"

namespace {

const char* const kScripts[] = {
    // 0: the input as object text, token by token.
    "var Input, r: string; m: TMemoryStream; p: TParser; i: int64; d: double; begin "
    "m := TMemoryStream.Create; m.Write(Input, Length(Input)); m.Position := 0; p := TParser.Create(m); "
    "while p.Token <> toEOF do begin r := p.TokenString; "
    "if p.Token = toInteger then i := p.TokenInt; if p.Token = toFloat then d := p.TokenFloat; "
    "if p.Token = toSymbol then r := p.TokenComponentIdent; p.NextToken; end; p.Free; m.Free; end.",
    // 1: the input as the form of Format.
    "var Input, r: string; begin r := Format(Input, [7, 1.005, 'text', -2.675, 3, 2.5, True]); end.",
    // 2: the input as a file name.
    "var Input: string; f: TFileStream; begin f := TFileStream.Create(Input, fmOpenRead); f.Free; end.",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  qv::script::TScriptLimits limits;
  limits.TimeMs = 200;
  limits.Steps = 20000;
  limits.MemoryBytes = 1 << 20;
  limits.CallDepth = 32;
  qv::script::TCompilerExecutor ce(limits);
  auto plugin = std::make_unique<qv::script::TClassesPlugin>();
  // A folder that does not exist: a name that passes opens nothing.
  plugin->FileFolder = "/nonexistent-script-folder";
  ce.AddPlugin(std::move(plugin));
  unsigned mode = data[0] % 5;
  const std::string text = mode < 3    ? kScripts[mode]
                           : mode == 3 ? std::string(input)
                                       : qv::fuzz::FreeAndReuseScript(input, true);
  if (!ce.Compile(text)) {
    if (mode == 4) __builtin_trap();  // every statement the generator writes compiles
    return 0;
  }
  ce.OnExecute = [&](qv::script::TCompilerExecutor& x) {
    int32_t g = x.Exec().GlobalIndex("Input");
    if (g >= 0) x.Exec().SetText(g, input);
  };
  if (!ce.Execute() && ce.Exec().Error().Text.empty()) __builtin_trap();
  if (mode == 4) {
    // The objects the first run freed, or left, met again by later runs.
    qv::script::TExecutor& x = ce.Exec();
    std::vector<qv::script::TRunParam> none;
    for (const char* proc : {"P2", "P1"})
      if (!x.RunProc(x.FindProc(proc), none) && x.Error().Text.empty()) __builtin_trap();
    x.EndExecution();
  }
  if (mode == 2) {
    // A name the folder rule lets through is a plain name inside it.
    try {
      std::string path = qv::script::ScriptFilePath("/f", input);
      if (path.compare(0, 3, "/f/") != 0 || path.find('/', 3) != std::string::npos || path == "/f/.." ||
          path == "/f/.")
        __builtin_trap();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
