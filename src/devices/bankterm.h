#pragma once
// Bank terminals (device class 2130): the transaction record, the remote
// functions through which cash stations authorise, confirm, void and abort
// card payments and talk XML to a terminal, and the check of the payment
// currency a terminal's discount option needs.
//
// The terminal is found by the ident of its device item; every operation
// after the authorisation finds it again by the ident the record carries.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/prtman.h"
#include "devices/qv7intf.h"

namespace qv {

// Coded errors of bank terminals.
constexpr int kTerminalNotSupportedCode = 3522;
constexpr int kTerminalConfirmNotSupportedCode = 3523;
constexpr int kTerminalRollbackNotSupportedCode = 3524;
constexpr int kTerminalWrongCurrencyCode = 2317;

// The transaction record: 1144 bytes, opaque but for these fields.
constexpr size_t kTransactionSize = QV_DRV_TRANSACTION_SIZE;
constexpr size_t kTrNeedAskBeforePrint = 65;  // byte
constexpr size_t kTrDeviceIdent = 843;        // int32, the terminal's device item
constexpr size_t kTrStatus = 1103;            // byte, written by the driver
constexpr size_t kTrRequest = 1104;           // byte, 3 before an authorisation

// The transaction states are those of the interface libraries
// (intf::tTransactionStatus, devices/qv7intf.h): tsNoTransaction, tsAuthorizing.

// A transaction record as it travels: a received text shorter than the
// record fills its start (the rest zero), a longer one is cut.
class TTransactionRecord {
 public:
  TTransactionRecord() { FBytes.fill(0); }
  explicit TTransactionRecord(std::string_view received);
  uint8_t* Data() { return FBytes.data(); }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(FBytes.data()), FBytes.size()); }
  uint8_t Status() const { return FBytes[kTrStatus]; }
  int32_t DeviceIdent() const;
  void SetDeviceIdent(int32_t ident);
  uint8_t NeedAskBeforePrint() const { return FBytes[kTrNeedAskBeforePrint]; }
  void SetRequest(uint8_t value) { FBytes[kTrRequest] = value; }

 private:
  std::array<uint8_t, kTransactionSize> FBytes;
};

// A text that a terminal driver hands back by pointer and length, copied at
// once; a negative length or a missing pointer is no text, and a text is
// never taken past its first zero byte or a bound.
std::string TerminalText(const char* text, int32_t length);

// What the check of a terminal's discount option reads. The program's
// station data implements it (SetBankTerminalData); the order-side steps
// (trade group, suitability of the currency and its discount) find no
// problem until the order model answers them.
struct TBankCurrency {
  int32_t Ident = 0;
  std::string Name;
  int32_t CalcAsDiscount = 0;       // the discount link; 0 when empty
  bool RestrictedToGroups = false;  // used only with some classifier groups
};
class IBankTerminalData {
 public:
  virtual ~IBankTerminalData() = default;
  // The station's cash parameter "DiscountBankTerminal": a currency ident.
  virtual std::optional<int32_t> DiscountCurrency() = 0;
  virtual std::optional<TBankCurrency> FindCurrency(int32_t ident) = 0;
  virtual bool DiscountExists(int32_t ident) = 0;
  // The name of the discounts' collection, for the message of a missing one.
  virtual std::string DiscountCollectionName() = 0;
  // The order-side steps: a problem text, empty when there is none.
  virtual std::string TradeGroupProblem(const TBankCurrency&) { return {}; }
  virtual std::string CurrencySuitProblem(const TBankCurrency&) { return {}; }
  virtual std::string DiscountSuitProblem(int32_t) { return {}; }
};
// The process's source; without one (nullptr) the station's data of the
// printer list answers: the system parameter 355, the currencies and
// discounts of the reference data.
void SetBankTerminalData(IBankTerminalData* data);

// Registers "TerminalAuthorize", "TerminalConfirm", "TerminalRollback",
// "TerminalBreak", "TerminalCloseShift", "TerminalXMLCall" and
// "TerminalXMLAbort".
void RegisterTerminalFunctions();

}  // namespace qv
