#pragma once
// What the start-up tests check of dishes on the loaded catalogue, in a
// file of its own (see catalogue_probe.h).

namespace qv::probe {

// Builds dishes with modifiers and discounts on the demo catalogue (Ribeye
// steak with volume 0.500, one decimal and 12 minutes; "Rare" replacing the
// dish's name, "Fries" and "Salad" adding to it; discount 2 with an upper
// limit of 50.00; order type 2 with image 7) and checks what tickets print
// of them (gtest expectations).
void CheckDishesOnTheDemoCatalogue();

}  // namespace qv::probe
