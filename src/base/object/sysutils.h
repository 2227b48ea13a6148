#pragma once
// The root of the system's exception classes and the common failures of the
// foundation (conversion, streams, filers, class lookup, property access).
// Exceptions are reflected objects, so a handler can name their class.
#include <exception>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/textutils.h"
#include "base/object/typinfo.h"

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

}  // namespace qv
