#pragma once
// Actions of a server transaction: what a station asks the reference server to
// do in one commit ("RefCommit"). A TActionCollection of TActionItems travels
// as a "net" stream; its published properties are that wire format, so their
// names and order are fixed. The server side of a commit is
// refs/refservertx.h. Contract: docs/reference-data.md "Server transactions".
#include <cstdint>
#include <memory>
#include <string>

#include "base/collections/sortcoll.h"
#include "base/netstream/comprw.h"
#include "base/object/classes.h"
#include "base/object/referint.h"
#include "base/object/typinfo.h"

namespace qv {

class TReferentCollection;
class TReferentItem;

// What an action does. Stored in streams by name; append only.
enum TOperationType : uint8_t {
  otAny = 0,
  otNone = 1,
  otRefWriteRecord = 2,
  otRefDeleteRecord = 3,
  otReserved1 = 4,
  otReserved2 = 5,
  otMoveBeforePriorityItem = 6,
  otRefLocalDeleteRecord = 7,
  otXMLImportItem = 8,
};
QV_ENUM_INFO(TOperationType, otAny, otNone, otRefWriteRecord, otRefDeleteRecord, otReserved1, otReserved2,
             otMoveBeforePriorityItem, otRefLocalDeleteRecord, otXMLImportItem)
// The value name ("otRefWriteRecord"), as the commit's log lines show it.
std::string OperationTypeName(TOperationType op);

// One action: its ident is the sequence number within its collection.
class TActionItem : public TIntegerID {
  QV_CLASS(TActionItem, TIntegerID)
 public:
  TActionItem() = default;
  explicit TActionItem(int32_t ident) : TIntegerID(ident) {}

  // Every field, published or not (the server's working copy of a commit).
  void AssignAction(const TActionItem& source);

  // The spare text (no use in this system).
  virtual std::string GetSpareText() const { return FSpareText; }
  // Called by the rollback writer after each property it wrote.
  virtual void PropertyWritten(TObject* owner, const std::string& propName, bool& flag) {}
  // The action's item: without a collection, the collection named ColName
  // (waiting, must exist); with one, its name must be ColName. Nil when the
  // item does not exist.
  virtual TReferentItem* GetItem(TReferentCollection* collection);
  // name=value pairs set on the item before it is read from Parameter
  // (created on first use; not part of the stream).
  TStringList* GetPropValues();
  bool HasPropValues() const { return FPropValues && FPropValues->Count() > 0; }

  std::string ColName;
  TRefDataVersion ColVersion = 0;
  std::string DomainDataClass;
  bool NewItem = false;
  // Writes: the item as a "net" string; priority moves: the ident (decimal)
  // of the item before which to move, empty for the end.
  std::string Parameter;
  TOperationType Operation = otAny;
  int32_t ItemIdent = 0;
  bool AutoUnlock = false;
  bool NeedUnlock = false;
  bool NeedBeLocked = false;
  // The item's "net" string before the first recorded change (client side).
  std::string SavedState;
  bool Moved = false;
  // What undoes the action, filled while the server checks it.
  std::string RollbackInfo;
  // Server side: the check took the station's record lock on the item itself,
  // so the commit gives it back when it ends.
  bool LockTakenHere = false;

 private:
  int32_t GetIdentProp() const { return FIdent; }
  void SetIdentProp(int32_t v) { SetIdent(v); }
  QV_PROPERTIES {
    QV_PROP(Ident, GetIdentProp, SetIdentProp);
    QV_PROP(ColName, ColName, ColName);
    QV_PROP(ColVersion, ColVersion, ColVersion);
    QV_PROP(DomainDataClass, DomainDataClass, DomainDataClass);
    QV_PROP(Parameter, Parameter, Parameter);
    QV_PROP(Operation, Operation, Operation);
    QV_PROP(ItemIdent, ItemIdent, ItemIdent);
    QV_PROP(AutoUnlock, AutoUnlock, AutoUnlock);
    QV_PROP(NeedUnlock, NeedUnlock, NeedUnlock);
    QV_PROP(NeedBeLocked, NeedBeLocked, NeedBeLocked);
  }
  std::string FSpareText;
  std::unique_ptr<TStringList> FPropValues;
};

// The actions of one commit in ident order. Its ItemClassName travels in the
// stream and accepts only action classes.
class TActionCollection : public TSortCollection {
  QV_CLASS(TActionCollection, TSortCollection)
 public:
  TActionCollection();
  ~TActionCollection() override;
  // The next sequence number (restarting from 1 when the list is empty).
  int32_t NextIdent();
  // The action at a position; nil outside.
  TActionItem* GetAction(int32_t index) const;
  // The first action of the item's ident whose ColName is colName, or the
  // item's own collection's name when colName is empty.
  TActionItem* FindAction(TReferentItem* item, const std::string& colName);
  // Appends an action with the next sequence number.
  TActionItem* AddAction(TOperationType op, const std::string& colName, int32_t itemIdent);
  // Replaces the content with copies of every action of source.
  void CopyActions(const TActionCollection& source);

 private:
  std::string GetItemClassNameProp() const { return GetItemClassName(); }
  void SetItemClassNameProp(std::string name);
  QV_PROPERTIES { QV_PROP(ItemClassName, GetItemClassNameProp, SetItemClassNameProp); }
  int32_t FNextIdent = 1;
};

// Writes an item for its rollback information: all properties (mask "*"),
// telling the action after each one.
class TActionRollbackInfoWriter : public TNetWriter {
 public:
  TActionRollbackInfoWriter(std::string& out, TActionItem* action) : TNetWriter(out, "*"), FAction(action) {}

 protected:
  void WriteProperty(TObject* obj, const TPropInfo* prop) override;

 private:
  TActionItem* FAction;
};

// The "RefCommit" stream of an action list, and its reader. Streams come from
// other stations: a malformed one raises and leaves actions empty.
std::string WriteRefCommitStream(TActionCollection& actions);
void ReadRefCommitStream(std::string_view bytes, TActionCollection& actions);

// Registers the action classes for streaming (idempotent; InitRefs calls it).
void RegisterActionClasses();

}  // namespace qv
