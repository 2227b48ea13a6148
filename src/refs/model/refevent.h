#pragma once
// The information that travels with a synchronisation event about a
// collection: who made the change, what kind it is, the data version, the item
// and an optional payload. Its stream form is what other stations send, so
// reading it checks every length against the bytes left before allocating.
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/streams.h"
#include "refs/model/referent.h"

namespace qv {

enum TSynchroEventType : uint8_t {
  seCollectionLoaded = 0,
  seCollectionDestroied = 1,
  seCollectionRunProc = 2,
  seCollectionModified = 3,
  seCollectionReserved0 = 4,
  seCollectionReserved1 = 5,
  seCollectionReserved2 = 6,
  seItemModifiedWithProps = 7,
  seItemModified = 8,
  seItemDeleted = 9,
  seItemChildAdded = 10,
  seItemChildDeleted = 11,
  seItemChildsChanged = 12,
  seItemBlobModified = 13,
  seItemOtherModified = 14,
  sePriorityOrderChanged = 15,
  seUserEvent = 16,
  seNOP = 17,
};

// The largest payload a received event record may announce (bytes). Item
// payloads are "net" streams of one item; anything larger is malformed.
inline constexpr int32_t kMaxRefEventPayload = 16 * 1024 * 1024;
// Logged when a received event record is malformed and dropped.
inline constexpr int32_t kerMalformedRefEvent = 4130;

class TRefEventUserInfo {
 public:
  TRefEventUserInfo() = default;
  // CollectionName and DataVersion from the collection (none: both empty).
  explicit TRefEventUserInfo(TReferentCollection* collection);
  TRefEventUserInfo(TReferentCollection* collection, int32_t childIdent, int32_t ident, const std::string& source,
                    TSynchroEventType eventType);
  // A blob event: the payload is the blob name.
  TRefEventUserInfo(TReferentCollection* collection, const std::string& payloadText, int32_t ident,
                    const std::string& source);
  // A procedure run on the collection (seCollectionRunProc).
  TRefEventUserInfo(TReferentCollection* collection, int32_t payloadLength, const void* payload, int32_t ident,
                    const std::string& source, uint16_t procNumber);
  TRefEventUserInfo(const TRefEventUserInfo&) = default;
  // Copies the fields; the record keeps its own class.
  TRefEventUserInfo& operator=(const TRefEventUserInfo&) = default;
  virtual ~TRefEventUserInfo() = default;

  // Writes the item in the "net" format with the mask "*", as it goes to
  // other stations (the item counts as written for a client meanwhile).
  virtual void WriteItem(TReferentItem* item, TStream& stream);
  // While one lives, items this thread writes count as written for a client
  // (TReferentItem::IsWrittenForClient), as an event payload's do.
  class TClientWriteScope {
   public:
    TClientWriteScope();
    ~TClientWriteScope();
    TClientWriteScope(const TClientWriteScope&) = delete;
    TClientWriteScope& operator=(const TClientWriteScope&) = delete;
  };
  // Reads the stream form from the stream's position. Parts after the data
  // version are optional (a shorter stream leaves them as they are). A record
  // whose lengths run past the stream's end or whose payload exceeds
  // kMaxRefEventPayload is dropped whole: logged as kerMalformedRefEvent, no
  // field changed, answer false.
  virtual bool ReadFromStream(TStream& stream);
  virtual void WriteToStream(TStream& stream) const;

  // Copies length bytes as the payload; a length of 0 or less changes nothing.
  void SetPayload(const void* buffer, int32_t length);
  void GetPayloadText(std::string& text) const;
  void SetPayloadFromItem(TReferentItem* item);
  int32_t PayloadLength() const { return static_cast<int32_t>(Payload.size()); }

  std::string Source;  // at most 255 bytes travel
  TSynchroEventType EventType = seCollectionLoaded;
  TRefDataVersion DataVersion = 0;
  int32_t Ident = 0;
  int32_t ChildIdent = 0;
  uint16_t ProcNumber = 0;
  std::vector<uint8_t> Payload;
  std::string CollectionName;  // travels beside the record, not in it
};

}  // namespace qv
