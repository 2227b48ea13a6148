/*
 * Both classes answer blob calls from a string map, so a test can run blob code and then inspect
 * what was kept. Their keys have one format, ident, slash and upper-cased field name, which makes
 * field names case-insensitive. The provider reads and writes parts at an offset, while the
 * database object handles whole values and can be told to refuse a save. Maps, counters and
 * switches are public so that tests can prepare and check them.
 */
#pragma once
// Storage for the blob tests. TMemBlobProvider: whole items are not stored
// (the provider is not record based), blobs are kept in memory per ident and
// field, and every part written is recorded. TBlobDb: a local database's item
// interface that takes whole blobs only.
#include <map>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/textutils.h"
#include "refs/model/provider.h"

namespace qv {

class TMemBlobProvider : public TDataProvider {
 public:
  struct TPart {
    int32_t Flags;
    int32_t Offset;
    size_t Size;
  };
  // Only the first key counts, and an empty key list stands for ident 0: key 7 with field "data"
  // gives "7/DATA".
  static std::string Key(TRecordKeys keys, const std::string& field) {
    return std::to_string(keys.empty() ? 0 : keys[0]) + "/" + UpperCase(field);
  }
  // Creates an empty blob when there is none; GetBlobSize then reports 0 instead of -1.
  std::string& Blob(int32_t ident, const std::string& field) {
    return Blobs[std::to_string(ident) + "/" + UpperCase(field)];
  }

  bool GetActive() override { return Active; }
  void SetActive(bool active) override { Active = active; }
  bool IsRecordBased() override { return false; }
  int32_t GetDataVersion() override { return Version; }
  void SetDataVersion(int32_t v) override { Version = v; }
  bool First() override { return false; }
  bool Next() override { return false; }
  void GetCurrentKey(std::vector<int32_t>& keys) override { keys.clear(); }
  // A negative count reads to the end, and an offset past the end gives no data. With 10 bytes
  // stored, count 4 at offset 4 returns 4 bytes and sets more, since 8 < 10; at offset 8 it
  // returns 2 bytes and clears it.
  void ReadBlobPart(TRecordKeys keys, std::string& data, bool& found, int32_t count, int32_t offset, bool& more,
                    const std::string& field) override {
    found = true;
    data.clear();
    const std::string& b = Blobs[Key(keys, field)];
    if (static_cast<size_t>(offset) < b.size())
      data = b.substr(static_cast<size_t>(offset), count < 0 ? std::string::npos : static_cast<size_t>(count));
    more = offset + data.size() < b.size();
  }
  // An absent blob gives -1 and an empty one 0; found is true in both cases.
  int32_t GetBlobSize(TRecordKeys keys, bool& found, const std::string& field) override {
    found = true;
    auto it = Blobs.find(Key(keys, field));
    return it == Blobs.end() ? -1 : static_cast<int32_t>(it->second.size());
  }
  bool WriteBlobPart(TRecordKeys keys, int32_t flags, int32_t offset, const std::string& data,
                     const std::string& field) override {
    // Recorded before the offset check, so refused parts are in the list too.
    Parts.push_back({flags, offset, data.size()});
    std::string& b = Blobs[Key(keys, field)];
    // A part may start inside the blob or right at its end, but may not leave a gap.
    if (static_cast<size_t>(offset) > b.size()) return false;
    if (b.size() < offset + data.size()) b.resize(offset + data.size());
    b.replace(static_cast<size_t>(offset), data.size(), data);
    // Bit 4 marks the end of the blob and cuts off any older tail: 3 bytes written at offset 2 of
    // a 10-byte blob leave 5.
    if (flags & 4) b.resize(offset + data.size());
    return true;
  }

  bool Active = false;
  int32_t Version = 0;
  std::map<std::string, std::string> Blobs;
  std::vector<TPart> Parts;
};

class TBlobDb : public TCountedIntf<IItemSaveLoadIntf> {
 public:
  TObject* GetSaveLoadObject() override { return nullptr; }
  // When there is no blob, data is left as the caller passed it.
  bool LoadBlob(TReferentItem* item, const std::string& name, std::string& data) override {
    auto it = Blobs.find(Key(item, name));
    if (it == Blobs.end()) return false;
    data = it->second;
    return true;
  }
  bool SaveBlob(TReferentItem* item, const std::string& name, const std::string& data) override {
    // Counts attempts, including those that RefuseSave turns down.
    ++Saves;
    if (RefuseSave) return false;
    Blobs[Key(item, name)] = data;
    return true;
  }
  int32_t GetBlobSize(TReferentItem* item, const std::string& name) override {
    auto it = Blobs.find(Key(item, name));
    return it == Blobs.end() ? -1 : static_cast<int32_t>(it->second.size());
  }
  void GenerateIdent(TReferentCollection*, int32_t&) override {}
  void generateID(const std::string&, int64_t&) override {}
  void RollbackGeneratorValue(const std::string&, int64_t) override {}
  void SetGeneratorValue(const std::string&, int64_t) override {}
  void GetVersion(TReferentCollection*, TRefDataVersion&) override {}
  void SetVersion(TReferentCollection*, TRefDataVersion) override {}
  void BegLoading(TReferentCollection*) override {}
  void EndLoading(TReferentCollection*, bool) override {}
  void ReadItemRecord(TReferentItem*) override {}
  void WriteItemRecord(TReferentItem*) override {}
  void DeleteItemRecord(TReferentItem*) override {}
  bool LoadCollection(TReferentCollection*, IInterface*) override { return false; }
  bool IsDatabase(const std::string&) override { return false; }
  // Reports a started transaction, but a rollback does not undo changes to Blobs.
  bool TryStartTransaction(int32_t, bool, int32_t) override { return true; }
  void CommitTransaction() override {}
  void RollbackTransaction() override {}

  static std::string Key(TReferentItem* item, const std::string& name) {
    return std::to_string(item->GetIdent()) + "/" + UpperCase(name);
  }
  std::map<std::string, std::string> Blobs;
  int Saves = 0;
  bool RefuseSave = false;
};

}  // namespace qv
