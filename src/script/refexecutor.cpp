/*
 * Turns the items of one reference collection into a single script with one procedure per item,
 * and runs those procedures by item. BuildDeclarations walks the collection, keeps the accepted
 * items in FItems and writes a header and a body for each; ItemProcIndex later maps an item to its
 * compiled procedure. A change notice, a new data version or a new selection makes NeedsRecompile
 * ask for another build. BeginExecutionFor has to come before RunItemProc: it tries the script of
 * all items, then the wanted item alone, and on success returns with the section still held.
 */
#include "script/refexecutor.h"

#include <algorithm>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/text/format.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"
#include "refs/model/refsync.h"

namespace qv {

namespace {

tErrorDescriptor erCompileAllItems{.Code = 4133,
                                   .Text = "Unable to compile all items script in collection %d: %d errors (%s)"};

}  // namespace

// The notify procedure registered by PrepareCollection points at this object, so it has to go
// before the object does. An executor that never bound a collection has nothing to remove.
TReferenceBasedScriptExecutor::~TReferenceBasedScriptExecutor() {
  if (FCollection) RemoveNotifyProcsOfOwner(this);
}

void TReferenceBasedScriptExecutor::GetProcName(TReferentItem* item, std::string& text) {
  text = "Script" + std::to_string(item ? item->GetIdent() : 0);
}

bool TReferenceBasedScriptExecutor::AcceptsItem(TReferentItem* item) {
  if (FSelected) return item == FSelected;
  return IsItemActiveInHierarchy(item);
}

void TReferenceBasedScriptExecutor::GetItemScript(TReferentItem*, std::vector<std::string>&) {
  QV_ASSERT(false, "QV7Scripts/RefExecutor", "Can not extract script from unknown item");
}

void TReferenceBasedScriptExecutor::SelectItem(TReferentItem* item) {
  // Picking the same item again keeps the compiled script; any other choice, none included, forces
  // a new build.
  if (item == FSelected) return;
  FSelected = item;
  FSelectionChanged = true;
  ForgetReady();
}

std::string TReferenceBasedScriptExecutor::GetProcHeader(TReferentItem* item) {
  std::string name, params;
  GetProcName(item, name);
  GetProcParams(item, params);
  return "procedure " + name + params + ";";
}

namespace {

size_t ItemSlot(const TReferentItem* item, size_t mask) {
  // The product's high bits mix every bit of the address; its low bits
  // would only repeat the address's, which alignment makes alike.
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(item)) * 0x9E3779B97F4A7C15ull;
  return size_t(h >> 32) & mask;
}

}  // namespace

int32_t TReferenceBasedScriptExecutor::ItemProcIndex(TReferentItem* item) {
  const size_t mask = FItemProcs.size() - 1;
  // The probe ends at a free slot, which exists because at most half of the slots are used. With
  // an empty table the mask is meaningless, so the table is not probed.
  if (item && !FItemProcs.empty())
    for (size_t i = ItemSlot(item, mask);; i = (i + 1) & mask) {
      if (FItemProcs[i].Item == item) return FItemProcs[i].Index;
      if (!FItemProcs[i].Item) break;
    }
  int32_t index = -1;
  // A missing procedure is stored as -1 too, which saves repeating the search by name until the
  // next build.
  if (!FindProc(ProcNameOf(item), index)) index = -1;
  // A null item cannot be stored, because a null Item marks a free slot.
  if (!item) return index;
  auto put = [this](const TItemProc& e) {
    const size_t m = FItemProcs.size() - 1;
    size_t i = ItemSlot(e.Item, m);
    while (FItemProcs[i].Item) i = (i + 1) & m;
    FItemProcs[i] = e;
  };
  // Sixteen slots take eight items; the ninth gives 18 > 16 and doubles the table to 32. The
  // entries are put in again because their slots depend on the mask.
  if ((FItemProcCount + 1) * 2 > FItemProcs.size()) {
    std::vector<TItemProc> old(std::max<size_t>(16, FItemProcs.size() * 2));
    old.swap(FItemProcs);
    for (const TItemProc& e : old)
      if (e.Item) put(e);
  }
  put({item, index});
  ++FItemProcCount;
  return index;
}

bool TReferenceBasedScriptExecutor::RunItemProc(TReferentItem* item) {
  // Compiling comes before the look-up because a build empties the index table and may renumber
  // the procedures.
  if (!EnsureCompiled()) return false;
  int32_t index = ItemProcIndex(item);
  return index >= 0 && RunProcIndex(index);
}

bool TReferenceBasedScriptExecutor::NeedsRecompile() {
  if (FChanged.load(std::memory_order_acquire) || FSelectionChanged) return true;
  return FCollection && FCollection->GetDataVersion() != FDataVersion;
}

void TReferenceBasedScriptExecutor::CollectionChanged(TReferentCollection*, int32_t, intptr_t, TReferentItem*,
                                                      uint8_t, TNotifyChangeType, TReferentItem*) {
  FChanged.store(true, std::memory_order_release);
}

void TReferenceBasedScriptExecutor::PrepareCollection() {
  if (!FCollection) {
    FCollection = GetReferenceByNumber(GetCollectionNumber(), true, true);
    FCollection->AddNotifyProc(1, NotifyMethod<&TReferenceBasedScriptExecutor::CollectionChanged>(this));
  }
  FItems.clear();
  FItemProcs.clear();
  FItemProcCount = 0;
  // Taken before the items are walked, so a version that moves on during the build differs from
  // this one and causes another build.
  FDataVersion = FCollection->GetDataVersion();
}

void TReferenceBasedScriptExecutor::AddItemScript(TReferentItem* item, std::vector<std::string>& lines) {
  FItems.push_back(item);
  lines.emplace_back();
  lines.push_back(GetProcHeader(item));
  GetItemScript(item, lines);
}

void TReferenceBasedScriptExecutor::BuildDeclarations(std::vector<std::string>& lines) {
  // A change that comes while the script is built makes the next run build
  // again.
  FChanged.store(false, std::memory_order_release);
  FSelectionChanged = false;
  PrepareCollection();
  for (int32_t i = 0; i < FCollection->Count(); ++i) {
    TReferentItem* item = FCollection->ItemAt(i);
    if (AcceptsItem(item)) AddItemScript(item, lines);
  }
}

bool TReferenceBasedScriptExecutor::CanExecute() { return TCommonScriptExecutor::CanExecute() && !FItems.empty(); }

bool TReferenceBasedScriptExecutor::BeginExecutionFor(TReferentItem* item) {
  // The section is entered once, before the selection: the selection and
  // the builds it leads to belong to this run, and another thread's run of
  // the executor must not see them change.
  tTaskCriticalSection& section = Section();
  EnterTCS(section, -1, false, true);
  try {
    // Each run starts from all items again, even if the last one fell back to a single item.
    SelectItem(nullptr);
    if (ReadyToRun()) return true;
    // Reported before the item is selected, while the errors are still those of the full script.
    ReportCodedError(erCompileAllItems,
                    {int32_t(GetCollectionNumber()), CompileErrors().Count(), CompileErrors().CommaText()});
    SelectItem(item);
    if (ReadyToRun()) return true;
  } catch (...) {
    ForgetReady();
    LeaveTCS(section);
    throw;
  }
  ForgetReady();
  LeaveTCS(section);
  std::string name;
  if (item) item->GetName(name);
  throw Exception(Format("Can not compile script for item '%s': %d errors (%s)",
                         {name, CompileErrors().Count(), CompileErrors().CommaText()}));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TReferenceBasedScriptExecutor)
}  // namespace qv
