#pragma once
// The choice of the batch that marked goods sold from partial rests come from:
// among the opened kegs, bottles and partial batches whose GTIN or marking code
// belongs to the item, the rests on the station's own tap come before those on
// its reserve taps, and on one tap the earliest opened first. The sale takes
// the first batch group (one GTIN, or one marking code) that still holds what
// is asked.
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/domtypes.h"
#include "orders/batchrests.h"
#include "refs/values/qv7types.h"

namespace qv {

// What the choice needs to know of the menu item being sold.
struct TFifoItem {
  TBatchAccountingRestType RestKind = brtPartional;
  bool KegBeer = false;
  // Sold by the litre: its quantity counts as quantity × Volume.
  bool VolumeMeasured = false;
  TQuantity Volume{0};
  TMarkingProductSaleMode SaleMode = msmMarking;
  // A labelled product is scanned at the sale, so a short rest is no error.
  bool LabeledProduct = false;
};

// Where the station draws beer from: TapOrder[0] is its own tap, then its
// reserve taps in their order; empty for other goods or without a tap. The
// keg checks need the time now and how long an opening document may stay
// unsent.
struct TFifoSetting {
  std::vector<int32_t> TapOrder;
  TDateTime Now;
  double KegDocumentDays = 1;
};

// The volume (or the quantity, for goods not sold by volume) of a quantity.
TQuantity FifoVolume(const TFifoItem& item, TQuantity quantity);

// The key (GTIN when the sale mode is by GTIN, else marking code) of the batch
// group to sell quantity from, where the order already takes `taken` of the
// item. Empty when no rest of the item is there. Raises 7048/7049/7052 for a
// keg that may not be poured from, and 7075/7081/7074 naming what the first
// group still holds when none holds enough (unless the product is labelled).
std::string FindBatch(const TBatchAccountingRestList& rests, const TFifoItem& item, const std::string& gtins,
                      TQuantity taken, TQuantity quantity, const TFifoSetting& setting);

}  // namespace qv
