#pragma once
// The classes of VISITS (231): visits, guests and their orders share one
// header (orders/order.h), since each needs the other.
#include "orders/order.h"
