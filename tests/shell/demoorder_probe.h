#pragma once
// What the start-up tests check of the demo order (examples/demo-order), in
// a file of its own (see catalogue_probe.h).
#include <string>

namespace qv::probe {

// The demo order as a cash server sends it: "visit.net" (the visit with its
// order) and "content.net" (the order's sessions and lines) in dir. Reads
// both on the demo catalogue, checks that every link between the lines is
// resolved and that writing them again gives the same bytes, and makes the
// order's property objects from the loaded order (gtest expectations). With
// the environment variable QV_WRITE_DEMO_ORDER set, the order is built
// first and the files written.
void CheckTheDemoOrderOnTheDemoCatalogue(const std::string& dir);
// The same for the demo order paid in two currencies (examples/demo-order-
// two-currencies): two dishes sent to the kitchen, a card and a cash payment
// not yet on a receipt, which its calculation makes.
void CheckTheTwoCurrencyOrderOnTheDemoCatalogue(const std::string& dir);
// The same for the demo order whose dishes carry taxes (examples/demo-order-
// taxes): a house wine of the bar (VAT inside, service on top) and a salad,
// paid in cash to the cent of both taxes.
void CheckTheTaxOrderOnTheDemoCatalogue(const std::string& dir);
// The same for the demo order with discounts (examples/demo-order-discounts):
// at table 7, where happy hour is automatic, a lunch menu (a combo with its
// combo discount) and a cake sent to the kitchen, a cash payment.
void CheckTheDiscountOrderOnTheDemoCatalogue(const std::string& dir);
void CheckTheSecondHalfOrderOnTheDemoCatalogue(const std::string& dir);
// The same for the demo order with a game of pool (examples/demo-order-
// tariff): the pool table's tariff stopped after two hours, its last in the
// evening, paid in cash.
void CheckTheTariffOrderOnTheDemoCatalogue(const std::string& dir);

}  // namespace qv::probe
