#include "base/object/sysutils.h"

#include "base/object/variants.h"

// The failures that the type information and the variants raise. They are
// defined here, beside the exception classes, because those headers sit
// below this one.
namespace qv {

void RaiseInvalidClassValue(const TObject* value, const TTypeInfo* type) {
  throw EPropertyError(FormatText("Invalid class %s for a property of type %s", value->ClassName().c_str(),
                                  type->Name.c_str()));
}

void RaiseCannotCreate(TClass cls) {
  throw EAbstractError(FormatText("Cannot create an instance of class %s", cls->ClassName().c_str()));
}

void Variant::CannotConvert(TVarType to) const {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(FType) +
                      ") into type (" + TypeName(to) + ")");
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(Exception)
QV_CLASS_IMPL(EConvertError)
QV_CLASS_IMPL(EAbstractError)
QV_CLASS_IMPL(EListError)
QV_CLASS_IMPL(EStringListError)
QV_CLASS_IMPL(EPropertyError)
QV_CLASS_IMPL(EPropertyConvertError)
QV_CLASS_IMPL(EComponentError)
QV_CLASS_IMPL(EStreamError)
QV_CLASS_IMPL(EFilerError)
QV_CLASS_IMPL(EFCreateError)
QV_CLASS_IMPL(EFOpenError)
QV_CLASS_IMPL(EReadError)
QV_CLASS_IMPL(EWriteError)
QV_CLASS_IMPL(EClassNotFound)
QV_CLASS_IMPL(EVariantError)
}  // namespace qv
