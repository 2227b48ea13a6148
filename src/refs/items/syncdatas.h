#pragma once
// The server synchronisation records (collection 172). Each record links to
// one other reference item by that item's collection number and ident; the
// record class belongs to the catalogue, which registers it for 172 and
// implements IServerSyncRecord on it.
//
//   int32_t id = GetServerSyncDataIdent(cashGroup);   // 0: no record
#include <cstdint>
#include <string>

#include "refs/model/referent.h"

namespace qv {

constexpr int32_t kServerSyncDatasRefNo = 172;

// What the lookup reads of a record: the item it links to.
class IServerSyncRecord {
 public:
  virtual ~IServerSyncRecord() = default;
  virtual int16_t GetLinkedRefNo() const = 0;
  virtual int32_t GetLinkedIdent() const = 0;
};

class TServerSyncDatas : public TReferentCollection {
  QV_CLASS(TServerSyncDatas, TReferentCollection)
 public:
  // Idents run up to 2147483647.
  TServerSyncDatas();
  // A name read from a stream while the collection loads is ignored.
  void SetName(const std::string& name) override;
  // The catalogue's standard name of collection 172.
  void GetTableName(std::string& text) override;
  // The first record, in index order, that links to item (collection number
  // 0 for an item outside any collection); nil when there is none or
  // collection 172 is not registered.
  static TReferentItem* FindForItem(TReferentItem* item);
};

// The ident of item's synchronisation record, 0 without one.
int32_t GetServerSyncDataIdent(TReferentItem* item);

}  // namespace qv
