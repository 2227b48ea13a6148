#pragma once
// Fiscal documents: what travels with them and the local operations of the
// printer server's fiscal functions ("RPCPrintAFiscDocument",
// "GetFiscExternalIDVR"). The work on one device is TPrinter's
// (PrintFiscDocument, InternalGetAFiscExternalID, GetExternalID).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/drvabi.h"
#include "devices/lockwait.h"

namespace qv {

// Coded errors of fiscal documents.
constexpr int kFiscalPrintingErrorCode = 3512;
constexpr int kFiscalIdErrorCode = 3519;
// Fiscal operations (bit numbers of the capability flags) these functions name.
enum : int32_t {
  foUnfiscal = 0,
  foReceipt = 1,
  foDeleteCheck = 2,
  foCloseShift = 3,
  foCashInOut = 4,
  foNextDocNumber = 7,
  foCollectAllCash = 10,
  foUnfiscalInReceipt = 11,
  foBarcodesInUnfiscal = 12,
  foReceiptCopy = 14,
  foReturn = 15,
  foDeleteReturn = 16,
  foBill = 17,
  foUndoBill = 21,
  foTextOpenShift = 22,
  foCheckMarking = 25,
  foCorrectionCheck = 26,
  foGetFiscalData = 27,
};
// Flag bit 7 of a document: nothing reaches the register.
constexpr int32_t kFiscalSkipFlag = 0x80;
// The drawer value of a document that opens none.
constexpr uint8_t kNoDrawer = 255;

// The fiscal result record, 297 bytes, as it travels in answers.
#pragma pack(push, 1)
struct TFiscalResultRecord {
  int32_t Size;
  int32_t DocNumber;
  int32_t CheckNumber;
  int32_t ShiftNumber;
  uint8_t ExternalID[256];  // short string
  uint8_t ShiftOpen;
  int64_t SalesSum;
  uint32_t CapabilityFlags;
  int32_t ExtraFlags;       // bit 0: capability 22 ("Text open shift")
  uint8_t Reserved[8];
};
#pragma pack(pop)
constexpr int32_t kFiscalResultSize = 297;
static_assert(sizeof(TFiscalResultRecord) == kFiscalResultSize, "the fiscal result record is 297 bytes");
static_assert(offsetof(TFiscalResultRecord, ExternalID) == 16 && offsetof(TFiscalResultRecord, ShiftOpen) == 272 &&
                  offsetof(TFiscalResultRecord, SalesSum) == 273 &&
                  offsetof(TFiscalResultRecord, CapabilityFlags) == 281 &&
                  offsetof(TFiscalResultRecord, ExtraFlags) == 285,
              "fiscal result record offsets");
// A zeroed record of that Size (at most 297).
TFiscalResultRecord NewFiscalResult(int32_t size = kFiscalResultSize);
std::string ShortStringOf(const uint8_t* shortString);
void SetShortString(uint8_t* shortString, const std::string& text);

// The document information record a caller sends (33 bytes; a shorter one
// is read as if zero-padded).
struct TFiscalDocInfo {
  int32_t StationIdent = 0;
  int32_t LayoutIdent = 0;  // collection 45
  int32_t Value1 = 0;
  int32_t Value2 = 0;
};
TFiscalDocInfo ReadFiscalDocInfo(const std::string& bytes);

// One fiscal document for a device.
struct TFiscalDocument {
  int32_t DocType = 0;  // operation index
  int32_t DocParam = 0;
  int32_t Flags = 0;
  std::string MainText;
  std::string SecondText;
  std::optional<std::string> BarcodeText;
  // The station the document is for; none: no drawer opens for it.
  std::optional<int32_t> StationIdent;
  int32_t Value1 = 0;
  int32_t Value2 = 0;
  // The job's parameter document ("JobInfo"); none: the unfiscal part prints at once.
  std::optional<std::string> Params;
};

// The texts between each ESC "Q" and the next ESC ";", joined by CR LF; a
// block without its closing ESC ";" ends the scan.
std::string ExtractEscQBlocks(const std::string& text);

// "RPCPrintAFiscDocument" for caller (the calling server): the document on
// the device (driver name, number), its result record and result text.
struct TFiscalCall {
  std::string DriverName;
  int32_t Number = 0;
  int32_t DocParam = 0;
  int32_t DocType = 0;
  std::string MainText;
  std::string SecondText;
  bool UnlockAfter = false;
  std::string DocInfo;  // the document information record's bytes
  std::optional<std::string> Params;
  std::string Caller;
};
void PrintAFiscDocumentLocal(const TFiscalCall& call, TFiscalResultRecord& result, std::string& resultText);

// "GetFiscExternalIDVR": the register's identifiers into result (its Size
// set by the caller), the device locked and unlocked as asked.
void GetFiscExternalIDLocal(const std::string& name, int32_t number, bool lockBefore, bool unlockAfter,
                            TQvDrvStatus& status, TFiscalResultRecord& result, std::string& actualLockedBy,
                            bool& locked, int32_t timeoutMs, const std::string& lockedBy,
                            const std::string& lockedFrom, bool skipDocQuery, const TLockWaitEnd& end = {});

// The station's shift notification (value 2: a shift-closing document
// follows): log area 49 and the named system notification "qv7.station.shift".
void NotifyStationShift(int32_t value);

}  // namespace qv
