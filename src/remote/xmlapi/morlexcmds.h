#pragma once
// The printer server's own XML commands: its driver menus, parameter values
// and reference data in the context of an order, who and where it is, the
// registration of log providers, and the order and message commands that
// the cash server runs. Also how a request names a reference item (by
// child element or attributes, by ident, code or GUID) and the checks an
// item named so must pass.
#include <cstdint>
#include <functional>
#include <string>

#include <pugixml.hpp>

namespace qv {

class TReferentItem;

// Flags of an item look-up.
constexpr uint32_t kXmlItemQuiet = 1;     // a failed check drops the item instead of failing
constexpr uint32_t kXmlItemRequired = 8;  // nothing named is an error

// A kind of item a request names: its collection, its child element and,
// for the commands that also read attributes, its ident and code
// attributes (nullptr: none).
struct TXmlItemKind {
  int32_t Collection;
  const char* Child;
  const char* IdAttr;
  const char* CodeAttr;
};
extern const TXmlItemKind kXmlStationItem, kXmlWaiterItem, kXmlTableItem, kXmlGuestTypeItem, kXmlOrderCategoryItem,
    kXmlOrderTypeItem, kXmlDeviceItem;

// The item node names by its attributes idAttr, codeAttr and guidAttr (any
// may be nullptr), checked; nullptr when it names none (and it is not
// required) or a quiet check dropped it.
TReferentItem* ResolveXmlRefItem(pugi::xml_node node, int32_t collection, const char* idAttr, const char* codeAttr,
                                 const char* guidAttr, uint32_t flags);
// The item of that kind element names: its child element ("id", "code",
// "guid") wins; else, with byAttributes, the kind's ident and code
// attributes of element itself.
TReferentItem* ReadXmlRefItem(pugi::xml_node element, const TXmlItemKind& kind, uint32_t flags, bool byAttributes);

// Whether the command names a station ("Station") other than this one,
// which then answers it.
bool IsForAnotherStation(pugi::xml_node command);
// The driver line of this station that runs the device the command names
// ("Device", required): the device's driver files and number, else, for a
// device flagged so, its second driver files with number 0; 3489 when none.
struct TDeviceDriverLine {
  std::string FileName;
  int32_t Number = 0;
};
TDeviceDriverLine FindDeviceDriverLine(pugi::xml_node command);
// The employee the command names ("Waiter" or its attributes; 0: none).
int32_t RequestEmployee(pugi::xml_node command);
// Commands that change the station run only for a caller its entry point
// vouches for: a station the kernel authenticated, or an HTTP user whose
// credentials the server checked. Fails for any other; answers the
// caller's name.
std::string RequireAuthenticatedCaller(pugi::xml_node command);
// "ListDeviceMenu" and "CallDeviceMenu", registered in that order.
void RegisterDeviceMenuXMLCommands();

// Runs read, which asks the cash state for the shift; false (the failure
// logged) when the cash server could not tell it.
bool TryShiftInfo(const std::function<void()>& read);

// The version the cash stations read in "GetSystemInfo".
inline constexpr const char* kCashServerVersion = "7.25.12.2003";

// Registers the commands, flags 0, in their order; answers the start-up line.
std::string RegisterMorlexXMLCommands();

}  // namespace qv
