#pragma once
// Coded errors and logging: the one path every failure and log line of the
// program takes. See docs/errors.md for how a module declares its messages,
// raises and logs.
//
//   tErrorDescriptor erNoPrinter{.Code = 2101, .Text = "Printer %s not found", .Area = 1};
//   RaiseCodedError(erNoPrinter, {name});          // throws ProcessErrorException
//   if (NeedProcessForCode(21)) LogFormatted(21, "sent %d bytes", {n});
//
// Message numbers: 0..99 are log areas (switched on and off), 100 and up are
// error codes. A raise ALWAYS throws, whatever the ignore lists say: ignoring
// a code only silences its log line.
#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/errors/faultis32.h"
#include "base/text/format.h"
#include "base/object/stdtypes.h"
#include "base/errors/coded.h"

namespace qv {


// ---- parameter storage --------------------------------------------------------

// An owned tagged value of a stored argument list.
struct TErVarRec {
  uint8_t VType = vtPointer;  // a nil entry is a nil pointer
  int64_t I = 0;
  long double F = 0;
  std::string S;
  TObject* Obj = nullptr;  // vtObject: owned, freed through the streaming hook

  TErVarRec() = default;
  TErVarRec(const TErVarRec&) = delete;
  TErVarRec& operator=(const TErVarRec&) = delete;
  TErVarRec(TErVarRec&& o) noexcept;
  TErVarRec& operator=(TErVarRec&& o) noexcept;
  ~TErVarRec();

  // A view of the value (valid while this element lives and stays put).
  TVarRec Rec() const;
};
using tErVarRecDinamicArray = std::vector<TErVarRec>;

// Writes / reads an argument list in the "VarArray" byte form. Types outside
// the supported set are logged (330 on writing, 331 on reading); reading
// never trusts the data: a truncated or malformed array ends early with the
// remaining entries nil.
std::string WriteVarArray(TOpenArray args);
tErVarRecDinamicArray ReadVarArray(std::string_view bytes);

// 80-bit extended float, as the wire carries it (little-endian).
void EncodeExtended(long double v, uint8_t out[10]);
long double DecodeExtended(const uint8_t in[10]);

// Owner of a chain of causes (XML lines, oldest first). Reference counting
// through it does nothing.
class IXmlErrorStackOwner : public virtual IInterface {
 public:
  static constexpr const char* IID = "{ADC5D395-8B97-4D0E-845A-B60AFBFBF141}";
  virtual TStringList* GetXmlErrorStack() const = 0;
};

// A streamable copy of an error's parameters; registered as a persistent
// class (InitErrors) so that the net reader creates it by name. Published:
// Mes, ExcMessage, XmlErrorStack; defined: "VarArray" (Args as raw bytes).
class tVarRecsStorage : public tAutoCreatePersistent, public IXmlErrorStackOwner {
  QV_CLASS(tVarRecsStorage, tAutoCreatePersistent)
 public:
  tVarRecsStorage();  // an empty XmlErrorStack
  // Copies the arguments deeply and builds the chain of causes.
  tVarRecsStorage(int32_t code, std::string_view message, TOpenArray args, uint8_t area);
  ~tVarRecsStorage() override;

  tErVarRecDinamicArray Args;
  std::string Mes;         // the message form
  std::string ExcMessage;  // message of the exception handled at creation

  std::vector<TVarRec> ArgRecs() const;  // views of Args
  // The defined property "VarArray".
  std::string GetVarArray() const;
  void SetVarArray(std::string_view bytes);

  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  TStringList* GetXmlErrorStack() const override { return FXmlErrorStack.get(); }
  void SetXmlErrorStack(TStringList* value);  // copies value's lines

  // From another storage (through the net stream when it is registered),
  // otherwise the inherited assignment.
  void Assign(TPersistent* source) override;

 protected:
  void DefineProperties(TFiler& filer) override;

 private:
  QV_PROPERTIES {
    QV_PROP(Mes, Mes, Mes);
    QV_PROP(ExcMessage, ExcMessage, ExcMessage);
    QV_PROP(XmlErrorStack, GetXmlErrorStack, SetXmlErrorStack);
  }
  std::unique_ptr<TStringList> FXmlErrorStack;
};
using tVarRecsStoragePtr = std::shared_ptr<tVarRecsStorage>;

// One line of the chain of causes: <e code="%d" msg="%s" area="%d"/>.
std::string XmlErrorLine(int32_t code, std::string_view text, uint8_t area);

// ---- exceptions ----------------------------------------------------------------

// The parameter block of a coded exception, handed across module boundaries.
class IErrorParamsBlock : public virtual IInterface {
 public:
  static constexpr const char* IID = "{E0ED0B79-A978-41AE-9EFA-4AEBCDFF58C8}";
  virtual const std::string& GetParamsBlock() const = 0;
  virtual void SetParamsBlock(std::string block) = 0;
  virtual int32_t GetParamsSize() const = 0;
};

// The exception of every coded error. Its message is FormatCodedMessage(code,
// text); it carries the parameters in a storage (held as a "net" block once the
// net stream has registered its streaming hook).
class ProcessErrorException : public TInterfacedException, public IErrorParamsBlock {
  QV_CLASS(ProcessErrorException, TInterfacedException)
 public:
  ProcessErrorException(int32_t code, std::string_view message);
  ProcessErrorException(int32_t code, tVarRecsStoragePtr storage, std::string_view message);

  int32_t ErrorCode;

  int32_t GetErrorCode() const override { return ErrorCode; }
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  tVarRecsStoragePtr GetStorage() const;
  void SetStorage(tVarRecsStoragePtr storage);
  // The storage's chain of causes (oldest first), or nullptr.
  TStringList* GetXmlErrorStack() const;

  // IErrorParamsBlock: the storage in the "net" format.
  const std::string& GetParamsBlock() const override { return *ParamsBlock; }
  void SetParamsBlock(std::string block) override;
  int32_t GetParamsSize() const override { return static_cast<int32_t>(ParamsBlock->size()); }

 protected:
  struct FromMessage {};
  ProcessErrorException(FromMessage, int32_t code, std::string_view message);

 private:
  std::shared_ptr<std::string> ParamsBlock = std::make_shared<std::string>();
  mutable tVarRecsStoragePtr Storage;  // read from the block on first use
};

// The exception built from the calling thread's last processed error.
class LastErrorException : public ProcessErrorException {
  QV_CLASS(LastErrorException, ProcessErrorException)
 public:
  LastErrorException();  // message LastErrorMessage() (no prefix), code LastError()
  static LastErrorException CreateWithStorage();
};

// ---- raising and logging ----------------------------------------------------------

[[noreturn]] void RaiseCodedErrorStorage(tErrorDescriptor& d, TOpenArray args, tVarRecsStoragePtr storage);
// Raises (raise: throws) or only reports, on a copy of the descriptor with
// Occurrences replaced.
void RaiseCodedErrorEx(const tErrorDescriptor& d, bool raise, uint16_t occurrences, TOpenArray args,
                       tVarRecsStoragePtr storage = nullptr);

void LogFormattedStorage(int32_t code, std::string_view format, TOpenArray args, tVarRecsStoragePtr storage);

void OutLogString(uint8_t log, std::string_view text);


void ClearErrorSpecials(int32_t code);

// "-n" switches n off, "n" back on; every item is remembered.
void ApplyErrorCodeList(std::string_view text);
bool IsCodeInDebugList(int32_t code);

int32_t LastError();
std::string LastErrorMessage();
// The calling thread's error chain: number of codes, and the code at a
// position (0 is the newest).
int32_t ErrorsInStack();
int32_t ErrorInStackPos(int32_t index);

inline constexpr int ErrorFrameDepth = 1;
void SaveExceptionInfo(int frames, bool recordOSError);

// The calling thread's error state and the exception being handled.
struct TErrorStateBlock {
  std::vector<uint8_t> State;
  std::exception_ptr Exception;
};
TErrorStateBlock SaveErrorState();
// Puts the state back; with reraise, throws the saved exception (when any).
void RestoreErrorState(TErrorStateBlock& block, bool reraise);

std::string GetExceptionMessage();
std::string FormatCodedMessage(int32_t code, std::string_view text);
extern const char* const kCodedMessagePrefix;  // "YNXERR(%d):%s"
// An exception's text for people: without the "YNXERR(<code>):" prefix that
// coded errors carry for XML clients (a log line shows the code).
std::string PlainErrorText(const std::string& message);
std::string TranslateStoredError(const tVarRecsStorage& storage, int32_t code);

void SendSysErrorInfo(int32_t code, int32_t value, std::string_view text);
// Lets the library shorten or rotate its error files (the idle pass calls it).
void CutErrorFileIfNeed();
void WriteToLog(uint8_t log, char c);
void PrintExecutionStackEx(int32_t a = 0, int32_t b = 0);

void SetErrorLogFile(uint8_t log, std::string_view fileName, int32_t maxSize, int32_t mode);
void AttachLogFileInterface(uint8_t log, IErrorLogWriterPtr writer);
void SetLogFileInfo(uint8_t log, std::string_view fileName, int32_t maxSize, int32_t mode);
void MarkErrorStateOption();
void AddIgnoreStackDelphiExceptionClassName(std::string_view className);

// The observer sees every processed error and log line just before the library.
using TErrorObserver = void (*)(tNewErrorInfo& rec, bool& raise, void* state, TOpenArray args);
void SetErrorObserver(TErrorObserver observer);
TErrorObserver GetErrorObserver();

// Installs the translator of message forms (the dictionaries).
void SetErrorTranslateProc(TErrorTranslateProc proc);

// ---- the library ------------------------------------------------------------------

void LoadErrorLibrary();
int32_t ErrorLibraryVersion();
uint32_t ErrorLibraryOptions();  // 1 log writers, 2 version >= 19, 4 version >= 20

// Module initialisation and finalisation (called by the start-up sequence).
void InitErrors();
void DoneErrors();

// ---- hooks registered by higher layers --------------------------------------------

// The net stream: objects in stored arguments and the exception's parameter
// block. Until registered, objects are not stored and the exception keeps its
// storage as an object.
struct TErrorStreamingHooks {
  void (*WriteObject)(TObject* obj, std::string& out) = nullptr;      // "net" format, mask "*"
  TObject* (*ReadObject)(std::string_view data, size_t& pos) = nullptr;  // nullptr on failure
  void (*FreeObject)(TObject* obj) = nullptr;
  std::string (*WriteStorage)(const tVarRecsStorage& s) = nullptr;
  tVarRecsStoragePtr (*ReadStorage)(std::string_view block) = nullptr;
};
void SetErrorStreamingHooks(const TErrorStreamingHooks& hooks);

// Factory of queued log files for SetErrorLogFile (the queued-file module).
using TErrorLogWriterFactory = IErrorLogWriterPtr (*)(const std::string& fileName, int64_t maxSize,
                                                      int archives, int bufferSize);
void SetErrorLogWriterFactory(TErrorLogWriterFactory factory);

// Conversion of message texts from the process's code page to UTF-8 for the
// XML chain of causes (the code-page module registers it; bytes map 1:1 to
// U+0000..U+00FF until then).
using TAnsiToUtf8Proc = std::string (*)(std::string_view text);
void SetAnsiToUtf8Proc(TAnsiToUtf8Proc proc);

namespace detail {
// Processes `text` as a raised coded error and throws through `thrower`
// (which must throw). Used by RaisePending (base/errors/raise_pending.h).
using TThrower = void (*)(int32_t code, tVarRecsStoragePtr storage, const std::string& message);
void RaiseThroughLibrary(int32_t code, std::string_view text, TThrower thrower);
}  // namespace detail

// ---- tests ------------------------------------------------------------------------

// Entry-point lookup used by LoadErrorLibrary (a stand-in library for tests);
// nullptr restores the real one. Unloads the library.
using TErrorLibraryLookup = void* (*)(const char* name);
void SetErrorLibraryLookupForTest(TErrorLibraryLookup lookup);
// Resets the binding's process-wide and calling thread's state.
void ResetErrorsForTest();

}  // namespace qv
