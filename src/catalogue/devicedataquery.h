#pragma once
// The device-data look-ups of the card-reader algorithms on the loaded
// substitution table (DEVICEDATALOOKUPITEMS, 161), as plain values for the
// layers above the catalogue. Without a loaded table nothing matches.
#include <cstdint>
#include <string>

namespace qv {

// output := the replacement of a before-processing entry for input, else
// input itself; true when one matched.
bool DeviceDataSubstituteBefore(const std::string& input, std::string& output);
// A block-list entry for text: true with its reason.
bool DeviceDataBlockedReason(const std::string& text, std::string& reason);
// An after-processing entry for text, else a menu-item barcode: true with
// its replacement (a barcode's quantity coefficient) and bound object.
bool DeviceDataLookUpAfter(const std::string& text, std::string& output, int32_t& ident);

}  // namespace qv
