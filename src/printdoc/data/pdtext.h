#pragma once
// Number and date texts of the print-document engine: the locale settings
// they follow, six-decimal fixed-point parsing and formatting with the
// float-style format texts of layouts ("0.00##", "#,##0.00;-0.00"), the
// number test, and date-time texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/datefmt.h"

namespace qv::printdoc {

// Scale of the engine's fixed-point numbers: six decimals.
inline constexpr int64_t kFracScale = 1000000;
// The text every failed conversion or evaluation of the engine gives.
inline constexpr const char* kErrorText = "Error!";

// The one set of separators and date formats the engine's texts follow
// (process-wide; set at start, read afterwards).
struct TPDLocale {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dd/mm/yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  // The rest of the platform's locale record, carried in snapshots.
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;
  char ListSeparator = ',';
  std::string CurrencyString;
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];
  std::string LongDayNames[7];
  uint16_t TwoDigitYearCenturyWindow = 50;
};
// The settings of the calling thread: the snapshot a TPDLocaleScope made
// current on it, else the process-wide settings.
TPDLocale& PDLocale();

// A locale snapshot: the whole record of format settings.
using TFormatSettings = TPDLocale;
// Copies the current settings into the record.
void GetCurrentFormatSettings(TFormatSettings& settings);
// Makes the record the process-wide settings (at start, before any thread
// formats).
void SetCurrentFormatSettings(const TFormatSettings& settings);

// Makes a snapshot the settings of the calling thread while the scope
// lives, so that formatting under another language never changes what other
// threads see. Scopes nest.
class TPDLocaleScope {
 public:
  explicit TPDLocaleScope(TFormatSettings& settings);
  ~TPDLocaleScope();
  TPDLocaleScope(const TPDLocaleScope&) = delete;
  TPDLocaleScope& operator=(const TPDLocaleScope&) = delete;

 private:
  TFormatSettings* FSaved;
};

// The 64-bit integer of a text: optional leading blanks, a sign, decimal
// digits or "$"/"0x" and hexadecimal digits, nothing after. False (value
// untouched) when the text is not one or does not fit.
bool TryStrToInt64(std::string_view text, int64_t& value);
// The same, raising EConvertError "'%s' is not a valid integer value".
int64_t StrToInt64(std::string_view text);

// Fixed point of a text: the integer part times 1,000,000 plus at most six
// decimals (cut, not rounded), the sign of the number applying to them. An
// unreadable integer part counts 0, unreadable decimals are ignored; a value
// beyond 64 bits raises EConvertError.
int64_t StrToFrac(std::string_view text);
// True for "0" and "0<decimal separator>0", else when StrToFrac is not 0.
bool IsNumberText(std::string_view text);
// The fixed-point value (six decimals) formatted with a float-style format:
// "0" and "#" digit places, "." the decimal point, "," thousands, ";"
// sections (positive; negative; zero), quoted text as it stands; computed
// on the exact decimal digits. An empty format gives the general form.
std::string FormatFrac(std::string_view format, int64_t frac);
// FormatFrac with "0." and the first n characters of "00####".
std::string FormatFracDecimals(int n, int64_t frac);
// "Error!" for a format of 225 characters or more, else the float-style
// formatting of the double (15 significant digits).
std::string FormatFloatChecked(std::string_view format, double value);
// The text as a float (locale decimal separator, optional exponent), 0 when
// it is not one.
double StrToFloatOrZero(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);
// General form with 15 significant digits ("1.5", "1E20", "1E-5").
std::string FloatToStrG15(double value);

// The day value of a date; EConvertError "Invalid argument to date encode"
// for a date outside the calendar.
double EncodePDDate(int year, int month, int day);
// Date-time texts of day values (days since 1899-12-30) through the locale.
std::string FormatPDDateTime(std::string_view pattern, double dateTime);
// The short date, and the long time unless the time of day is 0.
std::string PDDateTimeToStr(double dateTime);
std::string PDDateToStr(double dateTime);
// A date and/or time in the locale's short date order and separators
// ("d.m.yyyy h:nn:ss.zzz", a time alone, a date alone); EConvertError
// "'%s' is not a valid date and time" otherwise.
double StrToPDDateTime(std::string_view text);

}  // namespace qv::printdoc
