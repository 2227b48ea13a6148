#pragma once
// The root of the system's exception classes and the common failures of the
// foundation (conversion, streams, filers, class lookup, property access).
// Exceptions are reflected objects, so a handler can name their class.
#include <exception>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/typinfo.h"

namespace qv {

class Exception : public TObject, public std::exception {
  QV_CLASS(Exception, TObject)
 public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

#define QV_EXCEPTION_CLASS(Name, Parent)   \
  class Name : public Parent {             \
    QV_CLASS(Name, Parent)                 \
   public:                                 \
    using Parent::Parent;                  \
  };

QV_EXCEPTION_CLASS(EConvertError, Exception)
QV_EXCEPTION_CLASS(EAbstractError, Exception)
QV_EXCEPTION_CLASS(EListError, Exception)
QV_EXCEPTION_CLASS(EStringListError, Exception)
QV_EXCEPTION_CLASS(EPropertyError, Exception)
QV_EXCEPTION_CLASS(EPropertyConvertError, Exception)
QV_EXCEPTION_CLASS(EComponentError, Exception)
QV_EXCEPTION_CLASS(EStreamError, Exception)
QV_EXCEPTION_CLASS(EFilerError, EStreamError)
QV_EXCEPTION_CLASS(EFCreateError, EStreamError)
QV_EXCEPTION_CLASS(EFOpenError, EStreamError)
QV_EXCEPTION_CLASS(EReadError, EFilerError)
QV_EXCEPTION_CLASS(EWriteError, EFilerError)
QV_EXCEPTION_CLASS(EClassNotFound, EFilerError)
QV_EXCEPTION_CLASS(EVariantError, Exception)

// Text helpers. The ASCII forms (UpperCase, CompareText, SameText) fold
// a..z only; the Ansi forms fold through the case tables of the process's
// 8-bit code page (ASCII until the code page module installs its tables).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Ordinal (byte-wise, unsigned) comparison: <0, 0, >0.
int AnsiCompareStr(std::string_view a, std::string_view b);
// Comparison after upper-casing through the code page's table.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
void SetAnsiCaseTables(const uint8_t upper[256], const uint8_t lower[256]);
// s without leading and trailing blanks and control characters.
std::string Trim(std::string_view s);
std::string_view TrimView(std::string_view s);  // the same, as a view into s
std::string IntToStr(int64_t v);

// printf-style formatting into a std::string (for building messages).
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
