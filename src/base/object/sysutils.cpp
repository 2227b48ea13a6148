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
