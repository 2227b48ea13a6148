#pragma once
// The change event of a reference collection as the network kernel carries
// it: the kernel's 44-byte block header, the signature byte 0x5E, the
// collection's name (a short string) and the event record
// (refs/model/refevent.h). The format is the same for every station that
// sends or reads one; docs/reference-data.md "Change events" shows it byte by
// byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "refs/model/refevent.h"

namespace qv {

// The first byte of the event data of every reference change event.
inline constexpr uint8_t kRefEventSignature = 0x5E;
// Event numbers: 199 reports the reference manager's state to all stations;
// each collection a station serves announces its changes under a number of
// its own in 200..999999.
inline constexpr int32_t kRefManagerStateEvent = 199;
inline constexpr int32_t kFirstRefEventNumber = 200;
inline constexpr int32_t kLastRefEventNumber = 999999;

// The kernel block of an event under eventNumber: the header with the total
// size and the event number (the kernel fills in the sender), 0x5E, the
// event's collection name (at most 255 bytes) and the record.
std::string BuildEventBlock(const TRefEventUserInfo& event, int32_t eventNumber);

// The header's fields of a received block (0 and empty for a block shorter
// than its header).
int32_t EventBlockNumber(const uint8_t* block, size_t size);
std::string EventBlockSender(const uint8_t* block, size_t size);

// A new record read from a received block, of the class the collection's
// synchronizer reads events with, its name and current data version preset.
// Fails (EReferentException) on a block that is no sound kernel block, on a
// wrong signature ("Illegal referent synchronization event signature: 5F"),
// on a record that does not read; a collection that does not exist fails as
// the registry's look-up does (waiting while it loads), one without a
// synchronizer with 387.
std::unique_ptr<TRefEventUserInfo> ReadEvent(const uint8_t* block, size_t size);

}  // namespace qv
