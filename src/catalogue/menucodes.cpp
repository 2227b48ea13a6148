/*
 * Keeps the codes of menu items as rows of the device-data lookup table, found by the class for
 * the code's kind and the menu item's ident. One object without state of its own implements the
 * interface, and installing it publishes its address through SetMenuCodeLists. Each call asks for
 * the table again. Without a table, reading gives an empty list and the upkeep calls do nothing,
 * while Replace raises, as the new codes would otherwise be lost silently.
 */
#include "catalogue/menucodes.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/coded.h"
#include "catalogue/devicedata.h"
#include "catalogue/menuitems.h"
#include "catalogue/schedules.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

tErrorDescriptor erNoDeviceData{.Code = 5094, .SkipOSError = true,
                                .Text = "Menu item codes are not available: %s"};
constexpr int32_t kBarCodeLog = 21;

TClass ClassOfKind(TMenuCodeKind kind) {
  switch (kind) {
    case TMenuCodeKind::BarCode: return TDeviceDataRIBarCode::ClassInfo();
    case TMenuCodeKind::GTIN: return TDeviceDataGTIN::ClassInfo();
    case TMenuCodeKind::AlcCode: return TDeviceDataAlcCode::ClassInfo();
  }
  return nullptr;
}

// The quantity coefficient is kept in the replacement as a decimal integer;
// an entry written elsewhere without one counts as quantity 1.
int64_t CoefOf(const std::string& decoded) {
  const char* text = decoded.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would turn a good number
  // into 1000.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // Only a complete number counts: "2500" gives 2500 (quantity 2.5), while "", "25x" and an
  // overflowing value give 1000.
  return end == text || *end != '\0' || errno == ERANGE ? 1000 : value;
}

class TMenuCodeLists final : public IMenuCodeLists {
 public:
  std::vector<TMenuCodeEntry> List(TMenuCodeKind kind, int32_t menuItem, int32_t restaurant) override {
    std::vector<TMenuCodeEntry> entries;
    TDeviceDataLookUpItems* table = DeviceDataLookUpTable();
    std::vector<TDeviceDataLookUpItem*> list;
    // Restaurant 0 goes with collection 0, so the lookup names no restaurant.
    if (table)
      table->FindByObject(ClassOfKind(kind), kRefMenuItems, menuItem, restaurant != 0 ? kRefRestaurants : 0,
                          restaurant, list);
    for (TDeviceDataLookUpItem* item : list) entries.push_back({item->GetRAWInputData(), CoefOf(item->GetDecodedData())});
    return entries;
  }

  // Both the table and the restaurant are checked before the table is touched, so either error
  // leaves the stored codes as they were.
  void Replace(TMenuCodeKind kind, int32_t menuItem, int32_t restaurant,
               const std::vector<TMenuCodeEntry>& entries) override {
    TDeviceDataLookUpItems* table = DeviceDataLookUpTable();
    if (!table) RaiseCodedError(erNoDeviceData, {std::string("device-data substitutions are not loaded")});
    TReferentItem* owner = nullptr;
    if (restaurant != 0) {
      TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants);
      owner = restaurants ? restaurants->FindItem(restaurant) : nullptr;
      if (!owner) RaiseCodedError(erNoDeviceData, {"restaurant " + std::to_string(restaurant) + " not found"});
    }
    std::vector<std::pair<std::string, std::string>> rows;
    // The coefficient is written as the plain integer that CoefOf reads back.
    for (const TMenuCodeEntry& e : entries) rows.emplace_back(e.Code, std::to_string(e.Coef));
    table->ReplaceByObject(ClassOfKind(kind), kRefMenuItems, menuItem, owner, rows);
  }

  void DeleteAll(int32_t menuItem) override {
    TDeviceDataLookUpItems* table = DeviceDataLookUpTable();
    if (!table) return;
    std::vector<TDeviceDataLookUpItem*> list;
    for (TMenuCodeKind kind : {TMenuCodeKind::BarCode, TMenuCodeKind::GTIN, TMenuCodeKind::AlcCode}) {
      table->FindAllByObject(ClassOfKind(kind), kRefMenuItems, menuItem, list);
      for (TDeviceDataLookUpItem* item : list) item->Delete();
    }
  }

  // Expects the item's state to have changed already. The order is revalidated for both
  // directions, but the log lines are written only on activation. Exceptions pass to the caller,
  // which undoes its change.
  void IndexBarCodes(TReferentItem* menuItem, bool active) override {
    TDeviceDataLookUpItems* table = DeviceDataLookUpTable();
    if (!table || !menuItem) return;
    const TClass cls = TDeviceDataRIBarCode::ClassInfo();
    // The barcode order follows the item's state, which has changed already.
    table->RevalidateByObject(cls, kRefMenuItems, menuItem->GetIdent(), 0, 0);
    if (!active) return;
    std::vector<TDeviceDataLookUpItem*> list;
    table->FindByObject(cls, kRefMenuItems, menuItem->GetIdent(), 0, 0, list);
    std::string name;
    menuItem->GetName(name);
    for (TDeviceDataLookUpItem* item : list)
      LogFormatted(kBarCodeLog, "Barcode %s added to %s(ident=%d)",
                   {std::string(item->GetRAWInputData()), name, menuItem->GetIdent()});
  }

  void Revalidate(TMenuCodeKind kind, int32_t menuItem) override {
    if (TDeviceDataLookUpItems* table = DeviceDataLookUpTable())
      table->RevalidateByObject(ClassOfKind(kind), kRefMenuItems, menuItem, 0, 0);
  }
};

TMenuCodeLists gLists;

}  // namespace

void InstallMenuCodeLists() { SetMenuCodeLists(&gLists); }

void RemoveMenuCodeLists() {
  // Lists that someone else has installed since then stay in place.
  if (MenuCodeLists() == &gLists) SetMenuCodeLists(nullptr);
}

}  // namespace qv
