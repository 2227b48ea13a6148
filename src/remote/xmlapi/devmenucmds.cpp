// The driver menus of this station's devices over the XML API. Apart from
// the catalogue's sources: the menus' and the catalogue's item headers do
// not meet in one object.
#include <optional>

#include "devices/extmenu.h"
#include "remote/xmlapi/morlexcmds.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmlnodes.h"
#include "remote/xmlapi/xmlremote.h"

namespace qv {

namespace {

void ListDeviceMenu(pugi::xml_node command, pugi::xml_node result, std::string& body, std::string& error,
                    int64_t context) {
  if (IsForAnotherStation(command)) return ForwardXmlCommand(command, result, body, error, context);
  const TDeviceDriverLine line = FindDeviceDriverLine(command);
  const int32_t handle = EnsureDeviceRootMenu(line.FileName, line.Number);
  pugi::xml_node menu = result.append_child("DeviceMenu");
  if (handle != 0) WriteDriverMenuXML(handle, menu);
}

void CallDeviceMenu(pugi::xml_node command, pugi::xml_node result, std::string& body, std::string& error,
                    int64_t context) {
  RequireAuthenticatedCaller(command);
  if (IsForAnotherStation(command)) return ForwardXmlCommand(command, result, body, error, context);
  pugi::xml_node operation = RequiredChild(command, "MENUOPERATION");
  const TDeviceDriverLine line = FindDeviceDriverLine(command);
  const int32_t handle = EnsureDeviceRootMenu(line.FileName, line.Number);
  if (handle == 0) throw EXMLCommonError("The device " + line.FileName + " has no driver menu");
  // A menu item that needs a right runs only for an employee who has it.
  CallDriverMenuItem(handle, operation, std::optional<int32_t>(RequestEmployee(command)));
}

}  // namespace

void RegisterDeviceMenuXMLCommands() {
  RegisterXMLCommand("ListDeviceMenu", &ListDeviceMenu, 0);
  RegisterXMLCommand("CallDeviceMenu", &CallDeviceMenu, 0);
}

}  // namespace qv
