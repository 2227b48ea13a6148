#pragma once
// Operations (OPERATIONS, 74) under their classes (73): what a station lets
// its users do. As far as the rights of employees read them: the right
// level an operation needs and whether access to it is controlled.
#include <cstdint>

#include "catalogue/catitems.h"
#include "refs/values/qv7types.h"

namespace qv {

class TQV7Operation : public TCatNamedClassifierItem {
  QV_CLASS(TQV7Operation, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 73; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToOperationClass))

 public:
  int16_t FFRight = 0;  // the right level needed
  TQV7OperationSysFlags FFlags;
  bool GetAccessControl() const { return GetIndexedFlag(FFlags, ofAccessControl); }
  void SetAccessControl(bool v) { SetIndexedFlag(FFlags, ofAccessControl, v); }

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToOperationClass));
    QV_FIELD(FRight);
    QV_FIELD(Flags);
    QV_PROP(AccessControl, GetAccessControl, SetAccessControl).Stored(false);
  }
};

}  // namespace qv
