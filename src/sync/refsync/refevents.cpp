/*
 * Packs a collection's change event into a kernel block and unpacks a received one. Writing and
 * reading follow the same order: header, signature, collection name, record. The name has to come
 * before the record, because the reader uses it to find the collection whose synchronizer creates
 * the matching record object.
 */
#include "sync/refsync/refevents.h"

#include <cstring>

#include "base/object/streams.h"
#include "base/text/format.h"
#include "kernel/kestrix.h"
#include "refs/model/refmanager.h"
#include "sync/refsync/refsyncerr.h"

namespace qv {

namespace {

// The event data of a received block, read in place.
class TEventDataStream : public TCustomMemoryStream {
 public:
  // The cast only satisfies SetPointer; the overrides below refuse writing and resizing. The block
  // must outlive the stream.
  TEventDataStream(const uint8_t* data, size_t size) { SetPointer(const_cast<uint8_t*>(data), static_cast<int64_t>(size)); }
  // Read only: the block is the kernel's.
  int32_t Write(const void*, int32_t) override { throw EStreamError("The event block is read only"); }
  void SetSize(int64_t) override { throw EStreamError("The event block is read only"); }
};

// Writes the lowest byte first whatever the machine's own byte order: 300 becomes 2C 01 00 00.
// GetLe32 is the inverse.
void PutLe32(std::string& out, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

int32_t GetLe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

std::string BuildEventBlock(const TRefEventUserInfo& event, int32_t eventNumber) {
  TStringStream data(std::string(kestrix::kEventHeaderSize, '\0'));
  // Moves behind the zeroed header, so that the data is appended instead of overwriting it. With a
  // two-letter name the record starts at offset 48: 44 + 1 + 1 + 2.
  data.Seek(0, soEnd);
  const uint8_t signature = kRefEventSignature;
  data.WriteBuffer(&signature, 1);
  // The length is stored in one byte, so a longer name is cut to 255 bytes.
  const std::string name = event.CollectionName.substr(0, 255);
  const auto length = static_cast<uint8_t>(name.size());
  data.WriteBuffer(&length, 1);
  if (length) data.WriteBuffer(name.data(), length);
  event.WriteToStream(data);
  std::string block = data.DataString();
  // The total size is known only once the record is written, hence the header is filled in last.
  PutLe32(block, 0, static_cast<int32_t>(block.size()));
  PutLe32(block, kestrix::kEventNumberOffset, eventNumber);
  return block;
}

int32_t EventBlockNumber(const uint8_t* block, size_t size) {
  if (!block || size < kestrix::kEventHeaderSize) return 0;
  return GetLe32(block + kestrix::kEventNumberOffset);
}

std::string EventBlockSender(const uint8_t* block, size_t size) {
  if (!block || size < kestrix::kEventHeaderSize) return {};
  const uint8_t* name = block + kestrix::kEventSenderOffset;
  // The length byte is capped at 31 characters.
  return std::string(reinterpret_cast<const char*>(name + 1), std::min<size_t>(name[0], 31));
}

std::unique_ptr<TRefEventUserInfo> ReadEvent(const uint8_t* block, size_t size) {
  // The size checks must precede the subtraction below, which would wrap around for a block
  // shorter than its header.
  if (!block || size < kestrix::kEventHeaderSize || static_cast<size_t>(GetLe32(block)) != size)
    throw EReferentException("Malformed referent synchronization event block");
  TEventDataStream data(block + kestrix::kEventHeaderSize, size - kestrix::kEventHeaderSize);
  uint8_t signature = 0;
  if (data.Read(&signature, 1) != 1 || signature != kRefEventSignature)
    throw EReferentException(Format("Illegal referent synchronization event signature: %x", {int32_t{signature}}));
  uint8_t length = 0;
  std::string name;
  if (data.Read(&length, 1) == 1) {
    name.resize(length);
    if (length && data.Read(name.data(), length) != length)
      throw EReferentException("Malformed referent synchronization event: the collection name runs past the block");
  }
  TReferentCollection* collection = GetReferenceByName(name, true, true);
  TRefSynchronizer* sync = collection->Synchronizer();
  if (!sync) RaiseRefError(387, "No synchronizer for collection %s", {name});
  std::unique_ptr<TRefEventUserInfo> event = sync->CreateEventInfo(collection);
  if (!event->ReadFromStream(data))
    throw EReferentException(Format("Malformed referent synchronization event for collection %s", {name}));
  return event;
}

}  // namespace qv
