#pragma once
// What the start-up tests check of pay bindings and receipts on the loaded
// catalogue, in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Pays a dish and the charge dish of a delivery charge (discount 3, kept
// out of earnings) in cash (currency 1) on one receipt, and checks the
// receipt's sums and what is left to pay (gtest expectations).
void CheckPaymentsOnTheDemoCatalogue();

}  // namespace qv::probe
