/*
 * Builds synchronization events about a reference collection and turns them into a compact
 * little-endian byte record and back. The constructors fill an event from a collection, cutting
 * strings to 255 bytes, and a payload can be raw bytes, text or a serialized item. WriteToStream
 * and ReadFromStream must agree on field order, because the record carries no tags: which fields
 * are present follows from the event type and from how many bytes remain. A per-thread counter
 * marks items being serialized as payloads, so that an item can tell it is written for clients.
 */
#include "refs/model/refevent.h"

#include <algorithm>
#include <cstring>

#include "base/netstream/comprw.h"

namespace qv {

namespace {

// The source length travels in a single byte, so 255 is the longest that fits. The cut counts
// bytes, not characters.
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// A bounded reader over the bytes left in a stream: every read is checked
// against what remains, so a length field never makes us allocate or read
// more than the record holds.
class TBoundedReader {
 public:
  // What remains is measured once, here. Reading the stream directly while this reader is in use
  // would leave FLeft out of step.
  explicit TBoundedReader(TStream& s) : FStream(s), FLeft(std::max<int64_t>(s.Size() - s.Position(), 0)) {}
  bool AtEnd() const { return FLeft <= 0; }
  int64_t Left() const { return FLeft; }
  void Bytes(void* out, int64_t n, const char* what) {
    if (n > FLeft) throw std::runtime_error(std::string("record ends inside ") + what);
    FStream.ReadBuffer(out, static_cast<int32_t>(n));
    FLeft -= n;
  }
  template <class T>
  T Le(const char* what) {
    uint8_t b[sizeof(T)];
    Bytes(b, sizeof(T), what);
    uint64_t v = 0;
    // Assembled by shifts, so the host's byte order doesn't matter: 05 01 gives 5 + 1 * 256 = 261.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return static_cast<T>(v);
  }

 private:
  TStream& FStream;
  int64_t FLeft;
};

template <class T>
void PutLe(TStream& s, T value) {
  uint8_t b[sizeof(T)];
  auto v = static_cast<uint64_t>(value);
  // A negative value is sign-extended to 64 bits and only its low bytes are kept, so an int32_t of
  // -2 goes out as FE FF FF FF and Le casts it back to -2.
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  s.WriteBuffer(b, sizeof(T));
}

// Shared by the writer and the reader; a kind added here changes the record layout for both.
bool HasChildIdent(TSynchroEventType t) {
  return t == seItemChildAdded || t == seItemChildDeleted || t == sePriorityOrderChanged;
}

}  // namespace

TRefEventUserInfo::TRefEventUserInfo(TReferentCollection* collection) {
  // Without a collection the name and version keep their defaults.
  if (!collection) return;
  CollectionName = Cut255(collection->Name());
  DataVersion = collection->GetDataVersion();
}

TRefEventUserInfo::TRefEventUserInfo(TReferentCollection* collection, int32_t childIdent, int32_t ident,
                                     const std::string& source, TSynchroEventType eventType)
    : TRefEventUserInfo(collection) {
  ChildIdent = childIdent;
  Ident = ident;
  Source = Cut255(source);
  EventType = eventType;
}

TRefEventUserInfo::TRefEventUserInfo(TReferentCollection* collection, const std::string& payloadText, int32_t ident,
                                     const std::string& source)
    : TRefEventUserInfo(collection) {
  EventType = seItemBlobModified;
  Ident = ident;
  Source = Cut255(source);
  SetPayload(payloadText.data(), static_cast<int32_t>(payloadText.size()));
}

TRefEventUserInfo::TRefEventUserInfo(TReferentCollection* collection, int32_t payloadLength, const void* payload,
                                     int32_t ident, const std::string& source, uint16_t procNumber)
    : TRefEventUserInfo(collection, 0, ident, source, seCollectionRunProc) {
  ProcNumber = procNumber;
  if (payloadLength > 0 && payload) SetPayload(payload, payloadLength);
}

namespace {
// Items this thread writes as event payloads for other stations.
thread_local int tEventItemWrites = 0;
}  // namespace

// A counter rather than a flag, so that when scopes nest, the end of the inner one doesn't end the
// outer one.
TRefEventUserInfo::TClientWriteScope::TClientWriteScope() { ++tEventItemWrites; }
TRefEventUserInfo::TClientWriteScope::~TClientWriteScope() { --tEventItemWrites; }

void TRefEventUserInfo::WriteItem(TReferentItem* item, TStream& stream) {
  TClientWriteScope forClients;
  WriteObjectToStreams(item, nullptr, stream, "*");
}

bool TReferentItem::IsWrittenForClient() const {
  return tEventItemWrites > 0 || (FCollection && FCollection->IsWriting());
}

void TRefEventUserInfo::SetPayload(const void* buffer, int32_t length) {
  // An empty buffer leaves an earlier payload in place; it doesn't clear it.
  if (length <= 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  Payload.assign(p, p + length);
}

void TRefEventUserInfo::GetPayloadText(std::string& text) const { text.assign(Payload.begin(), Payload.end()); }

void TRefEventUserInfo::SetPayloadFromItem(TReferentItem* item) {
  TMemoryStream m;
  WriteItem(item, m);
  // Unlike SetPayload, this empties the payload when the item wrote nothing.
  Payload.resize(static_cast<size_t>(m.Size()));
  if (!Payload.empty()) std::memcpy(Payload.data(), m.Memory(), Payload.size());
}

void TRefEventUserInfo::WriteToStream(TStream& stream) const {
  std::string src = Cut255(Source);
  uint8_t len = static_cast<uint8_t>(src.size());
  stream.WriteBuffer(&len, 1);
  if (len) stream.WriteBuffer(src.data(), len);
  uint8_t type = EventType;
  stream.WriteBuffer(&type, 1);
  PutLe<uint32_t>(stream, DataVersion);
  PutLe<int32_t>(stream, Ident);
  // The procedure number is written even when zero, since the reader expects its two bytes before
  // any payload length.
  if (EventType == seCollectionRunProc) PutLe<uint16_t>(stream, ProcNumber);
  // A zero child ident is left out, unless a payload follows: a reader takes
  // the four bytes after the ident of these kinds for the child ident.
  else if (HasChildIdent(EventType) && (ChildIdent != 0 || !Payload.empty())) PutLe<int32_t>(stream, ChildIdent);
  if (!Payload.empty()) {
    PutLe<int32_t>(stream, PayloadLength());
    stream.WriteBuffer(Payload.data(), PayloadLength());
  }
}

bool TRefEventUserInfo::ReadFromStream(TStream& stream) {
  // Read into a copy and take it over only when the whole record was sound.
  TRefEventUserInfo r;
  // Fields the record may omit start from the current values, so a record ending after the data
  // version keeps them.
  r.Ident = Ident;
  r.ChildIdent = ChildIdent;
  r.ProcNumber = ProcNumber;
  bool payloadRead = false;
  try {
    TBoundedReader in(stream);
    uint8_t len = in.Le<uint8_t>("the source length");
    r.Source.resize(len);
    if (len) in.Bytes(r.Source.data(), len, "the source");
    r.EventType = static_cast<TSynchroEventType>(in.Le<uint8_t>("the event type"));
    r.DataVersion = in.Le<uint32_t>("the data version");
    if (!in.AtEnd()) r.Ident = in.Le<int32_t>("the ident");
    if (!in.AtEnd()) {
      if (r.EventType == seCollectionRunProc) r.ProcNumber = in.Le<uint16_t>("the procedure number");
      else if (HasChildIdent(r.EventType)) r.ChildIdent = in.Le<int32_t>("the child ident");
    }
    if (!in.AtEnd()) {
      int32_t n = in.Le<int32_t>("the payload length");
      if (n > kMaxRefEventPayload)
        throw std::runtime_error("payload of " + std::to_string(n) + " bytes exceeds the limit");
      // Checked before the resize, so a false length can't trigger a large allocation.
      if (n > in.Left()) throw std::runtime_error("payload of " + std::to_string(n) + " bytes runs past the record");
      if (n > 0) {
        r.Payload.resize(static_cast<size_t>(n));
        in.Bytes(r.Payload.data(), n, "the payload");
        payloadRead = true;
      }
    }
  } catch (const std::exception& e) {
    LogRefError(kerMalformedRefEvent, "Malformed reference event record for %s dropped: %s",
                {CollectionName, std::string(e.what())});
    return false;
  }
  // Copied field by field because the record holds no collection name; assigning r whole would
  // lose ours.
  Source = std::move(r.Source);
  EventType = r.EventType;
  DataVersion = r.DataVersion;
  Ident = r.Ident;
  ChildIdent = r.ChildIdent;
  ProcNumber = r.ProcNumber;
  // A record without payload bytes leaves the previous payload standing.
  if (payloadRead) Payload = std::move(r.Payload);
  return true;
}

}  // namespace qv
