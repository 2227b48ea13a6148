#pragma once
// Card-reader algorithms: the raw text of a card reader, scanner or reader
// keyboard becomes parameters that name reference objects (a card code, an
// employee, a discount, a menu item ...). The algorithms (collection 98)
// of the input device type (collection 99) run in index order: prefixes,
// masks and parser libraries at once, script algorithms together as one
// compiled script per device type. The results are then checked against the
// block list, looked up and reduced to the lonely ones.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/object/classes.h"
#include "script/executor.h"
#include "script/scripthost.h"

namespace qv {

class TMcrAlgorithm;
class TInpDevType;
class TReferentCollection;
class TReferentItem;
enum TNotifyChangeType : uint8_t;

// What one result line stands for.
class TAlgorithmParseInfo : public TObject {
  QV_CLASS(TAlgorithmParseInfo, TObject)
 public:
  // The first reference collection whose items are of the algorithm's
  // object class (0: the object type has none).
  uint16_t RefNo = 0;
  std::string Parameter;
  std::string LookUpKey;
  int32_t Ident = 0;
  TMcrAlgorithm* Algorithm = nullptr;
};

// The results of one device input: lines "<algorithm>/<parameter>", each
// with its TAlgorithmParseInfo. The list owns the information it made and
// only that: the scripts fill the list too, and may attach any object to a
// line (the host's HTTP object, say) or move, copy and delete lines. What
// the list made is freed when it is cleared; another object on a line is
// never freed by it, nor taken for information.
class TMCRParseResult : public TStringList {
  QV_CLASS(TMCRParseResult, TStringList)
 public:
  TMCRParseResult() = default;
  TMCRParseResult(std::string input, uint16_t device, uint16_t signal)
      : Input(std::move(input)), DeviceIdent(device), Signal(signal) {}
  ~TMCRParseResult() override;
  TMCRParseResult(const TMCRParseResult&) = delete;
  TMCRParseResult& operator=(const TMCRParseResult&) = delete;
  void Clear() override;
  // Adds a line with its information, which the list then owns.
  void AddInfo(const std::string& line, std::unique_ptr<TAlgorithmParseInfo> info);
  // The information of a line: its object when the list made it, else nil.
  TAlgorithmParseInfo* Info(int index) const;
  // Runs once processing has finished.
  virtual void Completed() {}

  std::string Input;
  uint16_t DeviceIdent = 0;
  uint16_t Signal = 0;

 private:
  std::unordered_set<const TObject*> FOwned;
};

// Adds "<algorithm>/<parameter>" with its information; raises when the
// algorithm is not in collection 98.
void AddParseResult(TMCRParseResult& result, int32_t algorithm, const std::string& parameter);
void AddParseResult(TMCRParseResult& result, TMcrAlgorithm* algorithm, const std::string& parameter);

// A parser library of the drivers folder and its "ParseInputFunc". A name
// with a path, "..", or longer than 35 characters is refused: the parser
// then never accepts.
class tDLLParser {
 public:
  explicit tDLLParser(const std::string& name);
  ~tDLLParser();
  tDLLParser(const tDLLParser&) = delete;
  tDLLParser& operator=(const tDLLParser&) = delete;
  bool Loaded() const { return FEntry != nullptr; }
  // True with the parameter when the library accepts the input.
  bool Parse(int32_t deviceType, uint16_t device, const std::string& input, std::string& parameter) const;

 private:
  using TParseInputFunc = int32_t (*)(int32_t, int32_t, const char*, char*);
  void* FHandle = nullptr;
  TParseInputFunc FEntry = nullptr;
};

// The algorithms of one input device type; it keeps the compiled script of
// its script algorithms until collection 98 changes or a run fails.
class TMcrExecutor : public TCommonScriptExecutor {
 public:
  TMcrExecutor();
  ~TMcrExecutor() override;

  bool ProcessInternal(TInpDevType* type, uint16_t device, TMCRParseResult& result, const std::string& input);
  void RunAllAlgorithms(TInpDevType* type, uint16_t device, TMCRParseResult& result, const std::string& input);
  void RunAlgorithm(TMcrAlgorithm* algorithm, TInpDevType* type, TMCRParseResult& result, const std::string& input,
                    uint16_t device);
  void AddScriptAlgorithm(TMcrAlgorithm* algorithm);
  // The constant section and the script text compiled; false on errors.
  bool CompileMcrScript();

  bool Dirty() const { return FDirty; }
  const std::string& McrScriptText() const { return FScriptText; }
  const std::string& MainText() const { return FMain; }
  const std::string& DeclarationsText() const { return FDeclarations; }
  int32_t ConstLineCount() const { return FConstLines; }
  // How often the script was compiled (test compiles included).
  int32_t CompileCount() const { return FCompiles; }
  // The collection 98 change notification.
  void AlgorithmsChanged(TReferentCollection* c, int32_t ident, intptr_t arg, TReferentItem* other, uint8_t origin,
                         TNotifyChangeType change, TReferentItem* item);

 private:
  void SetMcrScriptText(std::string text);
  std::string WholeScript() const;
  void DeclareMcrNames(script::TCompilerExecutor& ce);
  void BindMcrNames(script::TCompilerExecutor& ce);
  void CheckTimeLimit();
  void RunLibrary(TMcrAlgorithm* algorithm, TInpDevType* type, TMCRParseResult& result, const std::string& input,
                  uint16_t device);

  std::string FScriptText, FConstSection, FDeclarations, FMain;
  std::string FDeviceInput;
  uint16_t FDeviceSignal = 0, FDeviceIdent = 0;
  TMCRParseResult* FResult = nullptr;
  int64_t FStartTick = 0;
  bool FDirty = true, FCheckEach = false;
  int32_t FConstLines = 0, FCompiles = 0;
  std::map<std::string, std::unique_ptr<tDLLParser>> FParsers;
};

// Filters of a finished result list.
void ApplyBlockList(TMCRParseResult& result);
void ApplyLookUp(TMCRParseResult& result);
void ApplyOnlyLonely(TMCRParseResult& result);

// The script host as the shell's device-signal task reaches it: one
// executor per input device type, made on its first input.
class TMcrScriptHost : public IScriptHost {
 public:
  TMcrScriptHost();
  ~TMcrScriptHost() override;
  // The task's entry: a blocked card is logged, not raised.
  void ProcessMcrInput(int signal, int device, const std::string& text) override;
  void ProcessMcrInput(int signal, int device, const std::string& text, TMCRParseResult& result);
  bool Process(TMcrExecutor& executor, TInpDevType* type, uint16_t device, TMCRParseResult& result,
               const std::string& input);

 private:
  std::map<int32_t, std::unique_ptr<TMcrExecutor>> FExecutors;
};

// Card data in log lines: its length and last four characters unless
// whole texts are wanted ("[Scripts] LogCardData=1").
void SetLogCardData(bool whole);
std::string CardDataForLog(const std::string& text);

}  // namespace qv
