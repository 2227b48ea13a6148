#pragma once
// The suite's error and log library (Faultis32), as an in-process layer.
//
// The coded-error binding (base/errors/errors.h) reaches it only through entry
// points looked up by name (Faultis32GetProcAddress), exactly as it would
// reach a loaded library; nothing else in the program calls it directly.
// The library keeps: the ignore and except lists, the per-thread error state
// and error chain, the log files, and the translation of message texts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/text/format.h"

namespace qv {

// Error information record handed to the library: fixed layout, 6693 bytes,
// little-endian, no gaps.
#pragma pack(push, 1)
struct tNewErrorInfo {
  int32_t Size;
  int32_t Code;
  uint8_t Text[256];           // length byte + up to 255 characters
  uint8_t ExceptionText[256];  // length byte + up to 255 characters
  uint32_t CallerAddress;
  uint32_t ExceptAddress;      // 0 none, 1 an EAbort
  uint32_t OSError;
  uint8_t Flags;               // 8 from a descriptor, 4 Flag4, 16 Flag16
  uint8_t Severity;
  uint16_t Reserved;
  uint32_t Stream;             // always nil here
  int32_t ExceptionTextLength;
  char ExceptionTextFull[2048];
  int32_t FullTextLength;
  char FullText[4096];         // when built: a form longer than 255 characters, whole
                               // (zero-terminated; FullTextLength 0); after processing:
                               // the formatted message
  uint8_t LastOccurrence;
};
#pragma pack(pop)
static_assert(sizeof(tNewErrorInfo) == 6693, "tNewErrorInfo layout is fixed");

inline constexpr int32_t kErrorInfoSize = 6693;

// Severity scale.
enum : uint8_t {
  sevFatal = 1,
  sevSevere = 2,
  sevNormal = 3,
  sevWarning = 4,
  sevInformation = 5,
  sevLogText = 6,
};

// Length-prefixed text fields of the record.
void SetShortString(uint8_t (&field)[256], std::string_view text);
std::string GetShortString(const uint8_t (&field)[256]);

// Offsets in the per-thread error state block that callers rely on.
namespace errstate {
inline constexpr int kText = 0;          // length byte + 255 characters
inline constexpr int kRaisedFlag = 256;  // receives the byte at kLastFlag before a raise
inline constexpr int kLastFlag = 258;
inline constexpr int kOptions = 259;     // bit 4 set by MarkErrorStateOption
inline constexpr int kLastCode = 260;    // signed 32 bits
inline constexpr int kChainCount = 276;  // signed 32 bits
inline constexpr int kChainCodes = 280;  // 32-bit codes, newest first
inline constexpr int kMaxChain = 64;
inline constexpr int kSize = kChainCodes + 4 * kMaxChain;
}  // namespace errstate

// A writer the library can write a log through instead of its own file
// (a queued log file). Must not throw.
class IErrorLogWriter {
 public:
  virtual ~IErrorLogWriter() = default;
  virtual void WriteText(std::string_view text) = 0;
};
using IErrorLogWriterPtr = std::shared_ptr<IErrorLogWriter>;

// Translator of message texts (installed by the dictionaries): fills `out`
// with the text for the code in the current language and answers true, or
// answers false to keep the given text.
using TErrorTranslateProc = bool (*)(int32_t code, std::string_view text, std::string& out);

// Entry-point signatures (the argument orders the binding relies on).
namespace faultis {
using TNeedProcessForCode = bool (*)(int32_t code);
using TPrintExecutionStackEx = void (*)(int32_t, int32_t);
using TSetTranslateProc = void (*)(TErrorTranslateProc proc);
using TProcessFormatErrorRec = void (*)(tNewErrorInfo* rec, bool* raise, void* state,
                                        const TVarRec* args, int32_t high);
using TTranslateErrorMessage = void (*)(int32_t code, const char* text, char* buffer, int32_t size);
using TCutErrorFileIfNeed = void (*)();
using TOutStringToLog = void (*)(uint8_t log, const char* text);
using TCodeProc = void (*)(int32_t code);
using TWriteToLog = void (*)(uint8_t log, char c);
using TLastError = int32_t (*)();
using TLastErrorMessage = std::string (*)();
using TVoidProc = void (*)();
using TSendSysErrorInfo = void (*)(int32_t code, int32_t value, const char* text);
using TErrorsInStack = int32_t (*)();
using TErrorInStackPos = int32_t (*)(int32_t index);
using TGetErrorInfoPtr = uint8_t* (*)();
using TGetErrorInfoSize = int32_t (*)();
using TSetLogFileInfo = void (*)(uint8_t log, const char* fileName, int32_t maxSize, int32_t mode);
using TSetLogFileInterface = void (*)(uint8_t log, IErrorLogWriterPtr writer);
using TAddIgnoreStackClassName = void (*)(const char* className);
using TDLLVersion = int32_t (*)();
}  // namespace faultis

// File name of the library and its version.
inline constexpr const char* kFaultisLibraryName = "Faultis32.DLL";
inline constexpr int32_t kFaultisVersion = 20;

// Looks up an entry point of the library by name; nullptr when it has none.
void* Faultis32GetProcAddress(const char* name);

// Drops the library's whole state (lists, log files, calling thread's error
// state). For tests.
void Faultis32ResetForTest();

}  // namespace qv
