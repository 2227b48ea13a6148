/*
 * Keeps the menu items that drivers register, writes them out as XML and runs the one a request
 * names. Items arrive as records through RegisterDriverMenu or as XML through LoadDriverMenuXML,
 * which registers them in the same way; both hang under a root item made on first need for the
 * driver's configuration line. CallDriverMenuItem finds the item, checks the employee's right, and
 * RunOperation locks the device, obtains the job text from the driver or the XML procedure, prints
 * it and unlocks. The list, the last handle and the roots share one lock, which is released before
 * a driver's callback runs.
 */
#include "devices/extmenu.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/lang/langconv.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "devices/cashlow.h"
#include "devices/intfsupp.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// In the order of the record's DialogType, which counts from 1: type 3 is "OneDate", and 0 means
// no dialog. The bound 5 is repeated where types are read, written and named, so a new name needs
// those places changed too.
const char* const kDialogTypeNames[] = {"DateInterval", "NumberInterval", "OneDate", "OneNumber", "OneString"};
// Characters without the length byte in front, so the record's field has to be one byte larger;
// the same holds for kDialogCaptionMax.
constexpr size_t kCaptionMax = 83;
constexpr size_t kDialogCaptionMax = 255;
constexpr int32_t kLockWaitParam = 9;  // the cash parameter of the lock's wait, seconds
// The deepest nesting of a driver's menu items: a menu comes from a library's
// answer, and its items are read one level within the other.
constexpr int kMaxMenuDepth = 32;

tErrorDescriptor erNoPrinterForPurpose{.Code = kNoPrinterForPurposeCode, .SkipOSError = true,
                                       .Text = "No printer for purpose \"%s\"(%d)"};

// EnsureDeviceRootMenu and RegisterDriverMenu call each other and both take this lock, so each
// releases it before calling the other.
platform::TMutex gLock;
// The list in handle order; empty until the first registration, which puts
// the common parent (handle 0) first.
std::vector<std::unique_ptr<tDriverMenuItem>> gItems GUARDED_BY(gLock);
// It only grows until DoneDriverMenus, so appending keeps the list in handle order and a removed
// item's handle is not given out again.
int32_t gLastHandle GUARDED_BY(gLock) = 0;
// The root item of each configuration line: (file name upper-cased, number)
// -> handle, -1 while it is made.
std::map<std::pair<std::string, int32_t>, int32_t> gRoots GUARDED_BY(gLock);
std::atomic<TCashLowLevelSupport*> gSupport{nullptr};

// Null while no support is set; callers then do without station data.
IStationDeviceData* Data() {
  TCashLowLevelSupport* s = gSupport.load();
  return s ? &s->Data() : nullptr;
}

std::string ShortText(const uint8_t* s, size_t capacity) {
  // The first byte is the length; it is capped by the field's size, so a wrong length cannot lead
  // the read past the field.
  return std::string(reinterpret_cast<const char*>(s + 1), std::min<size_t>(s[0], capacity));
}

void SetShortText(uint8_t* s, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity);
  s[0] = static_cast<uint8_t>(n);
  std::memcpy(s + 1, text.data(), n);
}

std::string ElementText(const pugi::xml_node& node) {
  std::ostringstream out;
  // The element with its own tag and without added line breaks or indents, so that the text can be
  // parsed again later or passed on as a request.
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// Characters 1-4, 6-7 and 9-10 of a date written year-month-day.
std::string DateDigits(const std::string& date) {
  // A position past the end gives an empty part, where substr alone would throw: "2024-03-15"
  // gives "20240315" and "2024" stays "2024".
  auto part = [&](size_t from, size_t n) { return from < date.size() ? date.substr(from, n) : std::string(); };
  return part(0, 4) + part(5, 2) + part(8, 2);
}

// A GUID item's ident in a collection (0: none).
int32_t IdentByGUID(int32_t collection, const std::string& guid) {
  IStationDeviceData* data = Data();
  if (guid.empty() || !data) return 0;
  auto found = data->FindItemByGUID(collection, guid);
  return found ? found->second : 0;
}

tDriverMenuItem* FindLocked(int32_t handle) REQUIRES(gLock) {
  // A binary search, right only while the list is in ascending handle order; nothing may be
  // inserted out of order.
  auto it = std::lower_bound(gItems.begin(), gItems.end(), handle,
                             [](const std::unique_ptr<tDriverMenuItem>& i, int32_t h) { return i->GetIdent() < h; });
  return it != gItems.end() && (*it)->GetIdent() == handle ? it->get() : nullptr;
}

// What a run needs of the matching item, copied out of the list.
struct TMenuCall {
  TQvDrvMenuRecord Record{};
  const void* CallbackModule = nullptr;
  iExecXMLProcedurePtr Procedure;
};

// Searches the item and then everything below it, depth first and in order of registration; the
// first match wins. Only items under the given handle can be found, whatever the id says.
std::optional<TMenuCall> MatchItem(int32_t handle, const std::string& id, int depth = 0) REQUIRES(gLock) {
  // Handle 0, the common parent, is no valid start, so a request cannot search the menus of all
  // devices at once. The depth limit ends the walk if parents form a loop.
  tDriverMenuItem* item = handle == 0 ? nullptr : FindLocked(handle);
  if (!item || depth > 1000) return std::nullopt;
  // An XML item answers to its operationId, and an item of either sort to "MenuHandle=" with its
  // handle, such as "MenuHandle=7", the id WriteItem gives to items with a callback.
  if ((!item->XmlDefinition.empty() && item->OperationId == id) || id == "MenuHandle=" + std::to_string(handle))
    return TMenuCall{item->Record, item->CallbackModule, item->XMLProcedure};
  std::vector<int32_t> children;
  for (auto& i : gItems)
    if (i->Record.Parent == handle && i->GetIdent() != handle) children.push_back(i->GetIdent());
  for (int32_t child : children)
    if (auto found = MatchItem(child, id, depth + 1)) return found;
  return std::nullopt;
}

// The job text of an operation: the driver's file, or the XML procedure's text.
std::string OperationJobText(TQvDrvMenuRecord& record, const void* callbackModule, const std::string& params,
                             const std::string& requestXml, const iExecXMLProcedurePtr& procedure) {
  // A callback takes precedence over the XML procedure; an item with neither yields no text and
  // prints nothing.
  if (record.Callback) {
    // A library unloaded since (a restart of the printers) is not called.
    if (!callbackModule || platform::ModuleBaseOf(reinterpret_cast<const void*>(record.Callback)) != callbackModule)
      throw Exception("The driver of menu \"" + ShortText(record.Caption, kCaptionMax) + "\" is not loaded");
    // Zero-filled and one byte longer than the size the name may have, so the name stays bounded
    // even if the driver writes no closing zero.
    char fileName[QV_DRV_MENU_FILE_NAME_SIZE + 1] = {};
    record.Callback(&record, params.c_str(), fileName);
    const std::string file(fileName, strnlen(fileName, QV_DRV_MENU_FILE_NAME_SIZE));
    if (file.empty()) return {};
    std::ifstream in(file, std::ios::binary);
    // The file is read as raw bytes. One that cannot be opened reads as an empty text, which the
    // caller treats as nothing to print.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (procedure && !requestXml.empty()) return procedure->PrintDriverMenuText(requestXml);
  return {};
}

void RunOperation(TQvDrvMenuRecord record, const void* callbackModule, const std::string& params,
                  const std::string& requestXml, const iExecXMLProcedurePtr& procedure) {
  IStationDeviceData* data = Data();
  const std::optional<TLowLevelStation> station = data ? data->LowLevelStation() : std::nullopt;
  const std::string lockedFrom = station ? station->CashGroupServer : std::string();
  const std::string netName = station ? station->NetName : std::string();
  std::string name;
  int32_t number = 0;
  bool local = false, remote = false;
  // Purpose 0 and the purpose without printing need no device, so neither lock is taken and no
  // text is printed.
  if (record.Purpose != 0 && record.Purpose != kPurposeWithoutPrinting) {
    // The purpose is turned into a device of this installation; 0 means none is assigned, and the
    // operation fails before the driver is called.
    const int device = data ? data->PurposeDevice(record.Purpose) : 0;
    if (device == 0) {
      std::string purposeName;
      if (data) data->RefItemName(kRefPrinterPurposes, record.Purpose, 0, purposeName);
      RaiseCodedError(erNoPrinterForPurpose,
                      {purposeName, data ? data->RefItemCode(kRefPrinterPurposes, record.Purpose) : 0});
    }
    std::optional<TStationDevice> item = data->FindDevice(device);
    if (item && item->ThisStation) {
      TQvDrvStatus status = NewStatus();
      LockDeviceForStation(device, data->SystemParamInt(kLockWaitParam, 0), lockedFrom, netName, status, name,
                           number);
      // Set only after the lock call has returned, so a lock that failed is not released later;
      // the same holds for the remote flag.
      local = true;
    } else {
      // The server is set before the lock is asked for. A device missing from the station data is
      // treated like one on another station.
      SetStubServer(lockedFrom);
      StubLockPrinter(netName);
      remote = true;
    }
  }
  try {
    // The driver or procedure runs with the device already locked, so nobody else can print
    // between the making of the text and its printing.
    const std::string job = OperationJobText(record, callbackModule, params, requestXml, procedure);
    // With the purpose without printing the operation still runs for its effect, and its text is
    // dropped.
    if (!job.empty() && record.Purpose != kPurposeWithoutPrinting) {
      if (local) {
        const std::string jobInfo = MakeJobInfoXml();
        SendJobLocal(name, number, job, kJobFinishWaitMs, &jobInfo, 0, lockedFrom);
      } else if (remote) {
        // Printing on the remote device ends its lock.
        remote = false;
        // The flag is cleared before this call, so a print that fails is not followed by an unlock
        // either.
        StubPrintJob(job, kJobFinishWaitMs);
      }
    }
  } catch (...) {  // the locks go, the failure passes on
    if (local) UnlockPrinterLocal(name, number, lockedFrom);
    if (remote) {
      try {
        StubUnlockPrinter();
      } catch (...) {  // the first failure is the one that counts
        RethrowIfTaskTerminate();
      }
    }
    throw;
  }
  if (local) UnlockPrinterLocal(name, number, lockedFrom);
  // Reached with the flag still set only when there was nothing to print, as printing would have
  // ended the lock.
  if (remote) StubUnlockPrinter();
}

void ReadMenuItem(const std::string& driverFile, int32_t driverNumber, int32_t parent, const pugi::xml_node& element,
                  const iExecXMLProcedurePtr& procedure) {
  TQvDrvMenuRecord record{};
  // The full size, because the item keeps just the first Size bytes of the record.
  record.Size = sizeof(TQvDrvMenuRecord);
  record.Parent = parent;
  pugi::xml_attribute caption = element.attribute("caption");
  // A missing caption is an error that ends the loading, while one that is present but empty only
  // skips the item further down.
  if (!caption) throw Exception("Attribute \"caption\" not found in node \"MENUITEM\"");
  SetShortText(record.Caption, kCaptionMax, Utf8ToAnsi(caption.as_string()));
  // A missing GUID gives 0, which later means that no device is locked; a 0 in Right means that no
  // right is asked for.
  record.Purpose = IdentByGUID(kRefPrinterPurposes, element.attribute("purposeToLock").as_string());
  record.Right = IdentByGUID(kRefOperations, element.attribute("userRight").as_string());
  if (pugi::xml_node dialog = element.child("DIALOGINFO")) {
    const std::string type = dialog.attribute("dialogType").as_string();
    // "OneDate" stands at index 2 and gives type 3; an unknown name leaves 0, an item without a
    // dialog.
    for (int32_t i = 0; i < 5; ++i)
      if (type == kDialogTypeNames[i]) {
        record.DialogType = i + 1;
        break;
      }
    SetShortText(record.DialogCaption, kDialogCaptionMax, Utf8ToAnsi(dialog.attribute("caption").as_string()));
  }
  // RegisterDriverMenu takes an empty caption as a removal, so it is not called. The items nested
  // in this one are skipped as well.
  if (record.Caption[0] == 0) return;  // an empty caption registers nothing
  // Fills in record.Handle, needed below both to find the item again and as the parent of the
  // nested items.
  tDriverMenuItem* item = RegisterDriverMenu(driverFile, driverNumber, record);
  if (!item) return;
  const std::string operationId = element.attribute("operationId").as_string();
  if (!operationId.empty()) {
    platform::TLockGuard l(gLock);
    // Looked up again by handle: the lock was free since the registration, so the item may have
    // been removed and its pointer may no longer hold.
    if (tDriverMenuItem* kept = FindLocked(record.Handle)) {
      kept->XmlDefinition = ElementText(element);
      kept->OperationId = operationId;
      kept->XMLProcedure = procedure;
    }
  }
  for (pugi::xml_node child : element.children("MENUITEM"))
    ReadMenuItem(driverFile, driverNumber, record.Handle, child, procedure);
}

// Copies what it needs under the lock and builds the XML after releasing it, so the lock is taken
// afresh for each item and not held through the recursion.
void WriteItem(int32_t handle, pugi::xml_node& element, int depth) {
  std::string caption, operationId, dialogXml, dialogCaption;
  int32_t dialogType = 0;
  std::vector<int32_t> children;
  {
    platform::TLockGuard l(gLock);
    tDriverMenuItem* item = FindLocked(handle);
    // An item removed since its parent was read leaves its element empty.
    if (!item) return;
    caption = item->Caption();
    // The operationId written here is what MatchItem accepts when the request comes back. An item
    // with neither a definition nor a callback gets none and serves as a plain submenu.
    if (!item->XmlDefinition.empty()) {
      operationId = item->OperationId;
      pugi::xml_document doc;
      // The dialog is taken from the stored definition, so it keeps details the record has no
      // field for.
      if (doc.load_string(item->XmlDefinition.c_str()))
        if (pugi::xml_node d = doc.first_child().child("DIALOGINFO")) dialogXml = ElementText(d);
    } else if (item->Record.Callback) {
      operationId = "MenuHandle=" + std::to_string(handle);
    }
    dialogType = item->Record.DialogType;
    dialogCaption = ShortText(item->Record.DialogCaption, kDialogCaptionMax);
    // The common parent has handle 0 and parent 0, so without the second test it would be listed
    // as its own child.
    for (auto& i : gItems)
      if (i->Record.Parent == handle && i->GetIdent() != handle) children.push_back(i->GetIdent());
  }
  // Captions are kept in the ANSI code page, as drivers give them, and converted back for the XML.
  element.append_attribute("caption") = AnsiToUtf8(caption).c_str();
  if (!operationId.empty()) element.append_attribute("operationId") = operationId.c_str();
  if (!dialogXml.empty()) {
    pugi::xml_document doc;
    // A deep copy, so the element stays whole after the temporary document is gone.
    if (doc.load_string(dialogXml.c_str())) element.append_copy(doc.first_child());
  } else if (dialogType >= 1 && dialogType <= 5) {
    pugi::xml_node d = element.append_child("DIALOGINFO");
    d.append_attribute("dialogType") = kDialogTypeNames[dialogType - 1];
    d.append_attribute("caption") = AnsiToUtf8(dialogCaption).c_str();
  }
  // The same limit as in MatchItem, so parents that form a loop cannot recurse without end.
  if (depth > 1000) return;
  for (int32_t child : children) {
    pugi::xml_node sub = element.append_child("DeviceMenu");
    WriteItem(child, sub, depth + 1);
  }
}

}  // namespace

// ---- items
tDriverMenuItem::tDriverMenuItem(int32_t handle, const TQvDrvMenuRecord& record, int32_t driverNumber)
    : TShowItem(handle), DriverNumber(driverNumber) {
  // The record as registered: its first Size bytes, at most the whole record.
  const size_t n = std::min(static_cast<size_t>(std::max(record.Size, 0)), sizeof(TQvDrvMenuRecord));
  // A driver may pass a shorter record than ours; copying only the bytes it claims keeps the rest
  // from being read as its data. A negative Size copies nothing.
  std::memcpy(&Record, &record, n);
  // The library's base address at registration; OperationJobText compares it with the current one
  // before calling into the library.
  if (Record.Callback) CallbackModule = platform::ModuleBaseOf(reinterpret_cast<const void*>(Record.Callback));
}

std::string tDriverMenuItem::Caption() const { return ShortText(Record.Caption, kCaptionMax); }

std::string tDriverMenuItem::GetDisplayCaption() {
  // Items with the same caption are told apart by the device number counted from 1: "Report" of
  // driver number 1 shows as "Report#2".
  return Duplicate ? Format("%s#%d", {Caption(), DriverNumber + 1}) : Caption();
}

const char* DialogTypeName(int32_t type) { return type >= 1 && type <= 5 ? kDialogTypeNames[type - 1] : ""; }

void SetDriverMenuSupport(TCashLowLevelSupport* support) { gSupport = support; }

// Clears the pointer only if it is still this support, so one that is dropped late does not
// disconnect its successor.
void DropDriverMenuSupport(TCashLowLevelSupport* support) { gSupport.compare_exchange_strong(support, nullptr); }

// ---- registration
tDriverMenuItem* RegisterDriverMenu(const std::string& driverFile, int32_t driverNumber, TQvDrvMenuRecord& record) {
  // An empty caption removes the item with the record's handle. The common parent stays, and items
  // below the removed one stay in the list but are no longer reached from above.
  if (record.Caption[0] == 0) {
    platform::TLockGuard l(gLock);
    auto it = std::find_if(gItems.begin(), gItems.end(),
                           [&](const std::unique_ptr<tDriverMenuItem>& i) { return i->GetIdent() == record.Handle; });
    if (it != gItems.end() && record.Handle != 0) gItems.erase(it);
    return nullptr;
  }
  // Must come before the lock, which the called function takes itself. A result of 0 puts the item
  // directly under the common parent.
  if (record.Parent == 0) record.Parent = EnsureDeviceRootMenu(driverFile, driverNumber);
  platform::TLockGuard l(gLock);
  if (gItems.empty()) {
    TQvDrvMenuRecord root{};
    root.Size = sizeof(TQvDrvMenuRecord);
    gItems.push_back(std::make_unique<tDriverMenuItem>(0, root, 0));
  }
  // Written to the caller's record before the item copies it, so both know the handle; a driver
  // needs it to nest further items or to remove this one.
  record.Handle = ++gLastHandle;
  gItems.push_back(std::make_unique<tDriverMenuItem>(record.Handle, record, driverNumber));
  tDriverMenuItem* item = gItems.back().get();
  const std::string caption = item->Caption();
  // Both sides of a match are marked, so the earlier item also shows its number from now on. The
  // common parent is left out.
  for (auto& i : gItems)
    if (i.get() != item && i->GetIdent() != 0 && SameText(i->Caption(), caption)) item->Duplicate = i->Duplicate = true;
  if (NeedProcessForCode(kLogAreaDevices))
    LogFormatted(kLogAreaDevices, "Driver menu item %d \"%s\" of %s#%d registered under %d",
                 {record.Handle, caption, driverFile, driverNumber + 1, record.Parent});
  // The list keeps ownership; the pointer holds until the item is removed or DoneDriverMenus runs.
  return item;
}

int32_t EnsureDeviceRootMenu(const std::string& driverFile, int32_t driverNumber) {
  TCashLowLevelSupport* support = gSupport.load();
  std::optional<TCashConfig> line = support ? support->FindConfig(driverFile, driverNumber) : std::nullopt;
  // A driver without a configuration line gets no root of its own.
  if (!line) return 0;
  const std::pair<std::string, int32_t> key{UpperCase(line->FileName), line->Number};
  {
    platform::TLockGuard l(gLock);
    int32_t& handle = gRoots[key];
    // Making the root goes through RegisterDriverMenu, which asks for a root again because the
    // parent is 0. The -1 answers that inner call with 0, which ends the recursion and puts the
    // root under the common parent.
    if (handle != 0) return handle == -1 ? 0 : handle;
    handle = -1;
  }
  TQvDrvMenuRecord root{};
  root.Size = sizeof(TQvDrvMenuRecord);
  SetShortText(root.Caption, kCaptionMax, DeviceDisplayName(line->FileName, line->Number));
  int32_t handle = 0;
  try {
    if (RegisterDriverMenu(line->FileName, line->Number, root)) handle = root.Handle;
  } catch (...) {  // the line may be tried again
    platform::TLockGuard l(gLock);
    gRoots[key] = 0;
    throw;
  }
  platform::TLockGuard l(gLock);
  // Replaces the -1 with the real handle, which later calls return at once. A 0 here means nothing
  // was registered, and the next call tries again.
  gRoots[key] = handle;
  return handle;
}

namespace {
// How deep the menu's items nest (the menu's own items: 1), walked without
// recursion, so that a menu too deep is refused before any item registers.
int MenuDepth(const pugi::xml_node& menu) {
  int deepest = 0;
  std::vector<std::pair<pugi::xml_node, int>> todo;
  for (pugi::xml_node item : menu.children("MENUITEM")) todo.emplace_back(item, 1);
  while (!todo.empty()) {
    auto [item, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    // One level past the limit is enough to refuse the menu, so the rest is not walked and the
    // result is at most 33.
    if (deepest > kMaxMenuDepth) break;
    for (pugi::xml_node child : item.children("MENUITEM")) todo.emplace_back(child, depth + 1);
  }
  return deepest;
}
}  // namespace

void LoadDriverMenuXML(const std::string& driverFile, int32_t driverNumber, const pugi::xml_node& menu,
                       iExecXMLProcedurePtr procedure) {
  // ReadMenuItem recurses once per level, so this check bounds its stack and leaves no
  // half-registered menu behind when the nesting is too deep.
  if (MenuDepth(menu) > kMaxMenuDepth)
    throw Exception(Format("The driver's menu nests its items deeper than %d levels", {kMaxMenuDepth}));
  for (pugi::xml_node item : menu.children("MENUITEM")) ReadMenuItem(driverFile, driverNumber, 0, item, procedure);
}

void LoadDriverMenuXMLText(const std::string& driverFile, int32_t driverNumber, const std::string& menuXml,
                           iExecXMLProcedurePtr procedure) {
  pugi::xml_document doc;
  // The document lives only for this call; the items keep copies of their text, not nodes of it.
  if (!doc.load_string(menuXml.c_str())) throw Exception("The driver's menu is no XML document");
  LoadDriverMenuXML(driverFile, driverNumber, doc.document_element(), std::move(procedure));
}

std::optional<int32_t> FindDeviceForDriver(const std::string& driverFile, int32_t number) {
  IStationDeviceData* data = Data();
  if (!data) return std::nullopt;
  std::optional<TStationDevice> best;
  for (const TStationDevice& d : data->AllDevices()) {
    if (!d.ActiveInHierarchy) continue;
    // The plain case: a device of this station that uses exactly this library and number.
    bool qualifies = d.ThisStation && SameText(d.Module, driverFile) && d.ModuleNum == number;
    // An interface device names its libraries in one setting and has no number for them, so it is
    // considered only for number 0, and on other stations too.
    if (!qualifies && number == 0 && (d.DeviceTypes & (1u << kDeviceTypeInterface)))
      for (const std::string& n : InterfaceLibraryNames(d.DefIntfDLL))
        if (SameText(n, driverFile)) qualifies = true;
    // Among several matches the lowest code wins, so the choice does not depend on the order of
    // the list; with equal codes the first stays.
    if (qualifies && (!best || d.Code < best->Code)) best = d;
  }
  if (!best) return std::nullopt;
  return best->Ident;
}

std::string DeviceDisplayName(const std::string& driverFile, int32_t number) {
  if (std::optional<int32_t> ident = FindDeviceForDriver(driverFile, number))
    if (IStationDeviceData* data = Data())
      for (const TStationDevice& d : data->AllDevices())
        if (d.Ident == *ident) return d.MainName.empty() ? d.Name : d.MainName;
  // Used when no device matches or it is gone by the second reading of the list: "abc.dll" with
  // number 0 gives "abc.dll#1".
  return Format("%s#%d", {driverFile, number + 1});
}

// ---- the menu answer and the calls
void WriteDriverMenuXML(int32_t handle, pugi::xml_node& element) { WriteItem(handle, element, 0); }

void CallDriverMenuItem(int32_t handle, const pugi::xml_node& request, std::optional<int32_t> employee) {
  const std::string id = request.attribute("operationId").as_string();
  std::optional<TMenuCall> call;
  {
    platform::TLockGuard l(gLock);
    // The match is a copy, so the operation runs without the lock: the driver may register or
    // remove items meanwhile, even this one.
    call = MatchItem(handle, id);
  }
  if (!call) throw Exception("Menu \"" + id + "\" is not found");
  if (employee && call->Record.Right != 0) {
    IStationDeviceData* data = Data();
    std::optional<bool> allowed = data ? data->EmployeeCanDoOperation(*employee, call->Record.Right) : std::nullopt;
    // No answer about the right counts as a refusal, as does missing station data. The check is
    // left out when no employee is given or the item names no right.
    if (!allowed || !*allowed)
      throw Exception("Employee " + std::to_string(*employee) + " may not run menu \"" + id + "\"");
  }
  std::string params;
  // A procedure gets the whole request as XML, so the short parameter text is built only for a
  // driver's callback.
  if (!call->Procedure) {
    if (pugi::xml_node dialog = request.child("DIALOGINFO")) {
      const std::string from = dialog.attribute("from").as_string();
      const std::string to = dialog.attribute("to").as_string();
      switch (call->Record.DialogType) {
        // Dates lose their separators: 2024-03-01 to 2024-03-31 gives "20240301;20240331", while
        // the numbers 5 to 9 give "5;9". Types 4, 5 and 0 pass "from" as it is.
        case 1: params = DateDigits(from) + ";" + DateDigits(to); break;
        case 2: params = from + ";" + to; break;
        case 3: params = DateDigits(from); break;
        default: params = from; break;
      }
    }
  }
  RunOperation(call->Record, call->CallbackModule, params, ElementText(request), call->Procedure);
}

std::vector<tDriverMenuItem*> DriverMenuItems() {
  platform::TLockGuard l(gLock);
  std::vector<tDriverMenuItem*> r;
  // Borrowed pointers, the common parent included; the lock protects only the copying, so they
  // must not be used after a removal or DoneDriverMenus.
  for (auto& i : gItems) r.push_back(i.get());
  return r;
}

tDriverMenuItem* FindDriverMenuItem(int32_t handle) {
  platform::TLockGuard l(gLock);
  return FindLocked(handle);
}

void DoneDriverMenus() {
  std::vector<std::unique_ptr<tDriverMenuItem>> items;
  {
    platform::TLockGuard l(gLock);
    // Taken out under the lock but destroyed after it is released, so whatever the items let go
    // of, such as their procedures, does not run with the lock held.
    items.swap(gItems);
    // Handles start at 1 again, so one kept from before may now name another item.
    gLastHandle = 0;
    gRoots.clear();
  }
}

}  // namespace qv
