#pragma once
// The scripts of one reference collection as one compiled script: each item
// holds a procedure body and gets one procedure, called by name. The script
// is built again when the collection changes. When the script of all items
// does not compile, the executor compiles only the item that is wanted, so
// that one broken item does not stop the others.
//
//   if (x.BeginExecutionFor(item)) {          // raises when the item's own script does not compile
//     try { x.AddParams({params}); x.RunItemProc(item); } catch (...) { x.EndExecution(); throw; }
//     x.EndExecution();
//   }
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "refs/model/referent.h"
#include "script/executor.h"

namespace qv {

class TReferenceBasedScriptExecutor : public TCommonScriptExecutor {
  QV_CLASS(TReferenceBasedScriptExecutor, TCommonScriptExecutor)
 public:
  TReferenceBasedScriptExecutor() = default;
  ~TReferenceBasedScriptExecutor() override;

  bool NeedsRecompile() override;
  void BuildDeclarations(std::vector<std::string>& lines) override;
  bool CanExecute() override;

  // The parameter list of an item's procedure with its parentheses; none in
  // the base.
  virtual void GetProcParams(TReferentItem* item, std::string& text) { text.clear(); }
  // "Script<ident>".
  virtual void GetProcName(TReferentItem* item, std::string& text);
  std::string ProcNameOf(TReferentItem* item) {
    std::string text;
    GetProcName(item, text);
    return text;
  }
  virtual uint16_t GetCollectionNumber() { return 0; }
  // With a selected item exactly that one; otherwise any item that, when it
  // has a status, is active in its hierarchy.
  virtual bool AcceptsItem(TReferentItem* item);
  // Appends the item's procedure body; the base knows no item.
  virtual void GetItemScript(TReferentItem* item, std::vector<std::string>& lines);

  // The only item to compile (none: all of them).
  void SelectItem(TReferentItem* item);
  // Begins a run with the script of all items, else with the item's own
  // (the failure of all logged first); raises when that fails too.
  bool BeginExecutionFor(TReferentItem* item);
  // "procedure <name><params>;".
  std::string GetProcHeader(TReferentItem* item);
  // RunProc of the item's procedure (GetProcName); the index is looked up
  // once per item and script build.
  bool RunItemProc(TReferentItem* item);

  // The items whose procedures the current script holds.
  const std::vector<TReferentItem*>& Items() const { return FItems; }
  TReferentCollection* Collection() const { return FCollection; }

 protected:
  // Binds the collection on first use; every time forgets the items and
  // remembers the collection's data version.
  void PrepareCollection();
  void AddItemScript(TReferentItem* item, std::vector<std::string>& lines);

 private:
  void CollectionChanged(TReferentCollection* c, int32_t ident, intptr_t arg, TReferentItem* other, uint8_t origin,
                         TNotifyChangeType change, TReferentItem* item);

  // Set by the collection's change notification, from any thread.
  std::atomic<bool> FChanged{false};
  bool FSelectionChanged = false;
  TReferentItem* FSelected = nullptr;
  TRefDataVersion FDataVersion = 0;
  TReferentCollection* FCollection = nullptr;
  std::vector<TReferentItem*> FItems;
  // The item's procedure index, looked up by name on the first run since
  // the script was built.
  int32_t ItemProcIndex(TReferentItem* item);

  // Procedure indexes of the items run since the script was last built
  // (-1: the script has no such procedure), open-addressed by the item's
  // address: a power of two of slots, at most half of them used.
  struct TItemProc {
    const TReferentItem* Item = nullptr;
    int32_t Index = -1;
  };
  std::vector<TItemProc> FItemProcs;
  size_t FItemProcCount = 0;
};

}  // namespace qv
