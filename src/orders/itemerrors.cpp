/*
 * Defines four error descriptors at namespace scope; their texts hold %s places, so the code that
 * reports one has to pass string arguments in the same number and order.
 */
#include "orders/itemerrors.h"

namespace qv {

tErrorDescriptor erItemNotActive{.Code = 2303, .SkipOSError = true, .Text = "%s \"%s\" is not active"};
tErrorDescriptor erItemNotInTradeGroup{.Code = 3147, .SkipOSError = true,
                                       .Text = "Item \"%s\" is not included in trade group \"%s\"."};
tErrorDescriptor erItemSalePeriod{.Code = 3148, .SkipOSError = true,
                                  .Text = "Period of sale for item \"%s\" are violated."};
tErrorDescriptor erItemNoRights{.Code = 3149, .SkipOSError = true,
                                .Text = "There are no rights for item \"%s\" (%s)"};

}  // namespace qv
