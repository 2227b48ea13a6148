#pragma once
// Driver menus: the service operations (reports, settings, tests) that
// drivers offer to the cash stations. A driver registers items one by one
// (the parameters library's menu request) or as the "MENU" element of its XML
// initialisation answer; every item of every device is in one list, each
// with a handle that is never reused, the items of a device under a root
// item named after it. The menu of a device is written as XML for a station
// to show, and an item's operation runs for a station's call, locking and
// printing on a device when the item asks for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/drvabi.h"
#include "devices/paramora.h"
#include "devices/qv7intf.h"

namespace pugi {
class xml_node;
}

namespace qv {

class IStationDeviceData;
class TCashLowLevelSupport;

// Coded errors of the menus.
constexpr int32_t kNoPrinterForPurposeCode = 2077;
// The purpose whose menus lock nothing and print nothing.
constexpr int32_t kPurposeWithoutPrinting = 10;
// "No colour" of a shown item.
constexpr int32_t kNoColor = 536870911;

// What a user interface shows of an item; the interface counts no references.
class IShowItem {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{4B61FCAC-8E5B-489E-83E2-EC53AD4F4E87}");
  virtual std::string ShowCaption() = 0;
  virtual int32_t ShowColor() = 0;
  virtual const void* ShowPicture() = 0;
  virtual int32_t ShowColor2() = 0;
  virtual bool ShowFlag() = 0;
  virtual int32_t ShowIdent() = 0;

 protected:
  ~IShowItem() = default;
};

// The base of shown items: the interface forwards to the virtual operations.
class TShowItem : public IShowItem {
 public:
  explicit TShowItem(int32_t ident) : FIdent(ident) {}
  virtual ~TShowItem() = default;
  TShowItem(const TShowItem&) = delete;
  TShowItem& operator=(const TShowItem&) = delete;

  std::string ShowCaption() final { return GetDisplayCaption(); }
  int32_t ShowColor() final { return GetColor(); }
  const void* ShowPicture() final { return GetPicture(); }
  int32_t ShowColor2() final { return GetColor2(); }
  bool ShowFlag() final { return GetFlag(); }
  int32_t ShowIdent() final { return GetIdent(); }

  virtual std::string GetDisplayCaption() { return {}; }
  virtual int32_t GetColor() { return kNoColor; }
  virtual const void* GetPicture() { return nullptr; }
  virtual int32_t GetColor2() { return kNoColor; }
  virtual bool GetFlag() { return false; }
  int32_t GetIdent() const { return FIdent; }
  // Changes a user interface may ask for; the base keeps nothing.
  virtual void SetCaption(const std::string&) {}
  virtual void SetColor(int32_t) {}
  virtual void SetPicture(const void*) {}
  // Whether the item is one of the user interface's own.
  virtual bool IsOwnItem() { return true; }

 private:
  const int32_t FIdent;
};

// One registered item of a driver menu.
class tDriverMenuItem : public TShowItem {
 public:
  tDriverMenuItem(int32_t handle, const TQvDrvMenuRecord& record, int32_t driverNumber);
  // The caption, or "%s#%d" (caption, driver number + 1) when another item
  // has the same caption.
  std::string GetDisplayCaption() override;
  bool IsOwnItem() override { return false; }
  std::string Caption() const;

  TQvDrvMenuRecord Record{};
  // The library the callback lies in when it was registered.
  const void* CallbackModule = nullptr;
  int32_t DriverNumber = 0;
  bool Duplicate = false;
  // The "MENUITEM" element it was read from, when that has an operationId.
  std::string XmlDefinition;
  std::string OperationId;
  iExecXMLProcedurePtr XMLProcedure;
};

// The dialog types' names, 1 to 5 ("DateInterval" .. "OneString").
const char* DialogTypeName(int32_t type);


// Registers the record's item, or removes the item of its handle when its
// caption is empty; the item (nullptr for a removal).
tDriverMenuItem* RegisterDriverMenu(const std::string& driverFile, int32_t driverNumber, TQvDrvMenuRecord& record);
// Registers every "MENUITEM" of a "MENU" element with its sub-items.
void LoadDriverMenuXML(const std::string& driverFile, int32_t driverNumber, const pugi::xml_node& menu,
                       iExecXMLProcedurePtr procedure);
// The same from the element's text (the printers' hook).
void LoadDriverMenuXMLText(const std::string& driverFile, int32_t driverNumber, const std::string& menuXml,
                           iExecXMLProcedurePtr procedure);
// The handle of the device's root item, made when needed; 0 when the
// device has no configuration line.
int32_t EnsureDeviceRootMenu(const std::string& driverFile, int32_t driverNumber);
// Writes the menu of an item into element, sub-items as "DeviceMenu" children.
void WriteDriverMenuXML(int32_t handle, pugi::xml_node& element);
// Runs the operation the request names ("operationId", an optional
// "DIALOGINFO" with "from" and "to"), searching from the item of handle.
// An employee, when given, must have the item's right.
void CallDriverMenuItem(int32_t handle, const pugi::xml_node& request, std::optional<int32_t> employee = std::nullopt);
// The device item of a driver (lowest code first); none.
std::optional<int32_t> FindDeviceForDriver(const std::string& driverFile, int32_t number);
// The device's name in the main language, else "%s#%d".
std::string DeviceDisplayName(const std::string& driverFile, int32_t number);

// The items in handle order (the list's own, alive until removed).
std::vector<tDriverMenuItem*> DriverMenuItems();
tDriverMenuItem* FindDriverMenuItem(int32_t handle);
// The module's end: every item goes, handles start again.
void DoneDriverMenus();

}  // namespace qv
