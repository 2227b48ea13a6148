#pragma once
// Fixed numbers of the database file format and its block codec. A file
// written with one set of these can be read only with the same set: they are
// frozen by the golden files of the tests and must never change.
#include <cstdint>

namespace qv::udbconst {

inline constexpr uint32_t kMagic = 0xAF52C369;
inline constexpr int32_t kHeaderSize = 0x8000;   // header area, lock bytes included
inline constexpr int32_t kHeaderRead = 0x7C00;   // header bytes that hold data
inline constexpr int32_t kStateSize = 512;       // table state block
inline constexpr int32_t kSnapshotSize = 0xC000; // page-list snapshot
inline constexpr int32_t kSnapshotMax = 12286;   // positions one snapshot holds
inline constexpr int32_t kDbLockByte = 0x7FFF;
inline constexpr int32_t kTableLockBase = 0x7C00;
inline constexpr int32_t kNoNextPage = 0x7FFFFFFF;
inline constexpr int32_t kMaxPageSize = 0xFE00;
inline constexpr int32_t kDefaultPageSize = 4096;
inline constexpr int32_t kPageHeader = 6;
// The header: the magic word, the codec, the checksum of the header's data
// bytes (taken from kHeaderChecksumFrom on), the format version (2 or 3),
// the table count, then one entry per table and the field descriptors of
// every table in table order.
inline constexpr int32_t kHeaderMagicAt = 0;
inline constexpr int32_t kHeaderCodecAt = 4;
inline constexpr int32_t kHeaderChecksumAt = 6;
inline constexpr int32_t kHeaderChecksumFrom = 8;
inline constexpr int32_t kHeaderVersionAt = 8;
inline constexpr int32_t kHeaderTableCountAt = 10;
inline constexpr int32_t kHeaderTablesAt = 11;
// A table entry: the name's length and the name (at most kMaxTableName
// bytes), the key's field count, the page size, the field count.
inline constexpr int32_t kTableEntrySize = 29;
inline constexpr int32_t kMaxTableName = 24;
inline constexpr int32_t kTableKeyCountAt = 25;
inline constexpr int32_t kTablePageSizeAt = 26;
inline constexpr int32_t kTableFieldCountAt = 28;
// A field descriptor of version 2: the name's length and the name (at most
// kMaxFieldName bytes) in a fixed room, the type, the size. Version 3 keeps
// the name's length, the name, the type and the size only (the name's
// length plus kFieldDescV3Extra bytes), for headers too large otherwise.
inline constexpr int32_t kFieldDescSize = 36;
inline constexpr int32_t kMaxFieldName = 32;
inline constexpr int32_t kFieldTypeAt = 33;
inline constexpr int32_t kFieldSizeAt = 34;
inline constexpr int32_t kFieldDescV3Extra = 4;
// The page cache of a table (not part of the format): at least kMinCacheSlots
// pages, more up to kCacheBytes (a record posted at a scattered key rewrites
// every page after it, and the next post finds them still decoded), at most
// kCacheSlots.
inline constexpr int32_t kMinCacheSlots = 8;
inline constexpr int32_t kCacheSlots = 64;
inline constexpr int32_t kCacheBytes = 256 * 1024;
inline constexpr int32_t kJournalEntries = 21;

// Codec identifiers.
inline constexpr uint16_t kPlainCodecId = 0;
inline constexpr uint16_t kKeyedCodecId = 1;

// The identity codec's constant checksum, and the keyed checksum's seed.
inline constexpr uint16_t kPlainChecksum = 0x5343;
inline constexpr uint16_t kKeyedChecksumSeed = 0xABCD;

// Keyed codec: the byte at position p of each 7-byte group moves to
// kPermutation[p]; the permutation is one cycle 0-5-2-6-1-3-4-0.
inline constexpr uint8_t kPermutation[7] = {5, 3, 6, 4, 0, 2, 1};
inline constexpr uint8_t kChainSeed = 0x5A;       // first subtrahend of the chain step
inline constexpr uint8_t kPadOffset = 0x2B;       // padding of short passwords
inline constexpr uint8_t kDescramblerMask = 0xA7; // stored-password descrambler

// Password that selects the identity codec instead of a key.
inline constexpr const char* kPlainRunPassword = "**PLAINRUN**";

}  // namespace qv::udbconst
