#pragma once
// What drivers ask of the station that holds their device: a message box,
// a progress bar or an input on that station's screen, and the driver
// events that reach the cash server. The parameter source's negative
// requests and the drivers' callbacks both come here.
#include <cstdint>
#include <functional>
#include <string>

#include "devices/stationdevs.h"

namespace qv {

// A message box for the station that holds a device.
struct TStationMessage {
  bool Show = true;
  std::string Text;
  std::string Text2;
  // Filled with (driver name, number + 1) when it fits; else shown as it is.
  std::string CaptionFormat;
  uint8_t Kind = 0;
  uint16_t Buttons = 0;
  uint32_t TimeoutMs = 0;
  int32_t Result = 255;  // 255: not shown or failed; 254: no answer within a time-out of 0
};

// An input asked of the station that holds a device (or locally).
struct TStationInput {
  std::string Text1, Text2, Text3, Text4;
  uint32_t TimeoutMs = 0;
  int32_t Result = 255;  // 255 until answered
  bool AskLocker = true;
};

// The station data the requests read (the low-level support sets it with
// SetRequestsStation, cashlow.h).
IStationDeviceData* RequestsStation();

// Message and input with the station that holds device (driver, number);
// nothing is shown without printers, without a holder or when the message
// is not to be shown. Remote failures leave the result at 255.
void ShowLockerMessage(TStationMessage& message, const std::string& driver, int32_t number);
// A progress bar with "%s#%d: %s" (driver, number + 1, text) on the holder:
// a driver event when it is this station, else "ShowProgressBar" on the
// cash server. Failures are ignored.
void ShowLockerProgress(const std::string& driver, int32_t number, int32_t code, const std::string& text,
                        int32_t value);
// text receives the answer text, or why there is none ("no locker",
// "Server error", the remote failure).
void AskLockerInput(const std::string& driver, int32_t number, TStationInput& input, std::string& text);

// The driver event block: a 44-byte header (total size at 0, event number
// 1001099 + stationCode at 36), value at 44, code at 48, the text (at most
// 255 characters) with its length byte at 52.
std::string MakeDriverEvent(int32_t stationCode, int32_t code, int32_t value, const std::string& text);
// Fires it to the configured cash server; the code is made positive when
// nonNegative, else negative.
void SendDriverEvent(int32_t code, int32_t value, const std::string& text, bool nonNegative);
// Where driver events go (the kernel's FireEvent unless set; empty restores it).
using TDriverEventSender = std::function<void(const std::string& block, const std::string& server)>;
void SetDriverEventSender(TDriverEventSender sender);

// "code:text" of requests -4 and -9: false when the code is no decimal
// number; without ":" the whole text is the code.
bool SplitCodeText(const std::string& source, int32_t& code, std::string& text);
// A caption or message format filled with (driver, number + 1); a format
// that does not fit gives the text as it is.
std::string FormatDriverText(const std::string& format, const std::string& driver, int32_t number);

}  // namespace qv
