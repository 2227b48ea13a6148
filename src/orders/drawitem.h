#pragma once
// The roots of the order model: every item (check items, sessions, dishes,
// sub-items, payment and receipt lines) is a TDrawItem with a one-way
// life-cycle state, and every list that owns items is a TDrawItemList, which
// streams polymorphically: each element travels with its class name, so a
// list of mixed classes reads back into the same classes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/object/classes.h"
#include "base/object/intf.h"
#include "refs/values/qv7types.h"  // TDrawItemState

namespace qv {


class TDrawItemList;

// Lifetime is the owning list's alone: the basic interface counts nothing.
class TDrawItem : public TIntegerID, public virtual IInterface {
  QV_CLASS(TDrawItem, TIntegerID)
 public:
  TDrawItem();
  explicit TDrawItem(int32_t ident);
  ~TDrawItem() override;

  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  TDrawItemState GetState() const { return FState; }
  bool IsInState(TDrawItemState state) const { return FState == state; }
  // False only when the item is past disFixed and state would move it back.
  bool CanSetState(TDrawItemState state) const { return !(FState > disFixed && state < FState); }
  // Keeps the state rule; Recursive goes through every sub-list in order.
  virtual void SetState(TDrawItemState state, bool recursive);
  // Without the rule (and without the virtual extension), for reopening.
  void ForceState(TDrawItemState state, bool recursive);
  bool IsOpenOrFixed() const { return FState == disOpened || FState == disFixed; }
  bool IsClosed() const { return FState == disPartClosed || FState == disClosed; }

  // The item's own sub-item lists; the class that makes them frees them.
  std::vector<TDrawItemList*>& SubLists() { return FSubLists; }
  const std::vector<TDrawItemList*>& SubLists() const { return FSubLists; }
  bool Changed = true;
  int32_t Number = 0;

 private:
  bool IsInStateIdx(int32_t index) const { return IsInState(TDrawItemState(index)); }
  void SetStateProp(TDrawItemState state) { FState = state; }
  QV_PROPERTIES {
    QV_PROP(State, FState, SetStateProp).Default(disOpened);
    QV_PROP_RO(PartClosed, IsInStateIdx).Index(disPartClosed);
    QV_PROP(Number, Number, Number).Stored(false);
  }
  TDrawItemState FState = disOpened;
  std::vector<TDrawItemList*> FSubLists;
};

// The holder of one list element: owns Obj. ObjClass comes first on the
// wire, so the object exists before its values are read into it.
class TCont : public TCollectionItem {
  QV_CLASS(TCont, TCollectionItem)
 public:
  TCont() = default;
  ~TCont() override;
  TDrawItem* GetObj() const { return FObj; }
  // Takes obj over, freeing the object held before.
  void SetObj(TDrawItem* obj);
  // Gives the object up without freeing it.
  TDrawItem* ReleaseObj();
  std::string GetObjClass() const;
  // Frees Obj and creates an object of the named class. Orders come from
  // other stations: only a registered, creatable class of the owning list's
  // items (TDrawItem outside a list) is made; any other name raises
  // EReadError and creates nothing. "" leaves no object.
  void SetObjClass(const std::string& name);
  void Assign(TPersistent* source) override;

 private:
  QV_PROPERTIES {
    QV_PROP(ObjClass, GetObjClass, SetObjClass);
    QV_PROP(Obj, GetObj, SetObj);
  }
  TDrawItem* FObj = nullptr;
};

// The owning list of draw items.
class TDrawItemList : public TIdentItem, public virtual IInterface {
  QV_CLASS(TDrawItemList, TIdentItem)
 public:
  TDrawItemList();
  explicit TDrawItemList(int32_t) : TDrawItemList() {}
  ~TDrawItemList() override;

  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  int32_t GetIdent() const override { return 0; }
  enum : int32_t { naAdded = 0, naRemoving = 1, naClearing = 2 };
  // After an add (the item is in the list), before a removal (still in it),
  // before a clear (item nil).
  virtual void Notify(int32_t action, TDrawItem* item) {}
  virtual TDrawItem* Add(TDrawItem* item);
  virtual TDrawItem* AddWithoutNotify(TDrawItem* item);
  // A negative index counts as 0.
  TDrawItem* Insert(TDrawItem* item, int32_t index);
  int32_t IndexOf(const TDrawItem* item) const;
  TDrawItem* FindByIdent(int32_t ident) const;
  // Nil and 0 while the list is being cleared.
  TDrawItem* GetItem(int32_t index) const;
  int32_t GetCount() const;
  TDrawItem* Last() const;
  void Delete(int32_t index);
  // The item leaves the list alive (the caller owns it); nil when it was not in it.
  TDrawItem* Extract(TDrawItem* item);
  void Remove(TDrawItem* item);
  void ExtractAll();
  virtual void Clear();
  void Sort(const std::function<int(TDrawItem*, TDrawItem*)>& compare);
  // The class every item of the list is of or descends from, which the
  // list's typed getters take for granted: an item a stream names of
  // another class is refused (EReadError).
  virtual TClass ItemClass() const { return TDrawItem::ClassInfo(); }
  TCollection* Coll() const { return FColl.get(); }
  int32_t ClearDepth() const { return FClearDepth; }

 private:
  QV_PROPERTIES { QV_PROP_RO(Coll, Coll); }
  std::unique_ptr<TCollection> FColl;
  int32_t FClearDepth = 0;
};

// Registers the holder for the class registry and the draw items with the
// net writer (always written where they are property values).
void InitDrawItems();

// How many draw items streams and copies of lists have made in the process:
// they come into a list with the numbers they were read or copied with, past
// the list's notifications, so what an order keeps of its numbers holds only
// while the count stays where it was.
uint64_t DrawItemsMade();

}  // namespace qv
