#pragma once
// The registry of enumeration display names: every enumerated and set type of
// the system registers one display name and one GUID per value, so that users
// see values under readable (translated) names and other parts of the suite
// can refer to a value independently of its number.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/makeguid.h"
#include "base/object/typinfo.h"

namespace qv {

inline constexpr const char* kReservedEnumName = "** Reserved **";

// One registered type: names and GUIDs indexed by ordinal value.
struct TEnumValueNamesItem {
  const TTypeInfo* TypeInfo = nullptr;
  std::vector<TGUID> GUIDs;
  std::vector<std::string> Names;
};

class TEnumValueNames {
 public:
  // Kept in type order; a type registered twice keeps both entries, the
  // first found answering.
  void Add(std::unique_ptr<TEnumValueNamesItem> item);
  const TEnumValueNamesItem* Find(const TTypeInfo* type) const;
  // First item in type order whose type name matches, ignoring case.
  const TEnumValueNamesItem* FindByName(std::string_view name) const;
  int Count() const { return int(FItems.size()); }
  const TEnumValueNamesItem& At(int i) const { return *FItems[size_t(i)]; }

 private:
  std::vector<std::unique_ptr<TEnumValueNamesItem>> FItems;
  std::vector<std::pair<std::string, const TEnumValueNamesItem*>> FByName;  // upper-cased, sorted
};

// The process-wide registry; nullptr before the first registration.
const TEnumValueNames* EnumValueNames();
void DoneEnumValueNames();

// For an enumerated type the element count is its highest value + 1; for a
// set type that of its element type. Name and GUID counts must both match.
void RegisterEnumNames(const TTypeInfo* type, std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> guids, bool flag = false);
void RegisterEnumNames(const TTypeInfo* type, const std::vector<std::string>& names,
                       const std::vector<std::string>& guids, bool flag = false);
// Names as one text with a line per value (a final line break adds none).
void RegisterEnumNamesText(const TTypeInfo* type, std::string_view namesText,
                           const std::vector<std::string>& guids, bool flag = false);

// The registered name; for an unregistered type or a value beyond the
// registered names, the type's own name for the value (raising when the
// value is outside the type) and false.
bool GetEnumValueNameReg(const TTypeInfo* type, int64_t value, std::string& name);
// The display name: "####" removed and translated for the language (0 main,
// 1 alternative); "** Reserved **" and unregistered names stay as they are.
void GetEnumValueDisplayNameLang(const TTypeInfo* type, int64_t value, int language, std::string& name);
void GetEnumValueDisplayName(const TTypeInfo* type, int64_t value, std::string& name);
// The registered type of that name (ignoring case); the Byte type when none.
const TTypeInfo* FindEnumTypeByName(std::string_view name);

// The first position of cls itself or (unless exactOnly) of an ancestor of
// it in classes; -1 when none.
int IndexOfClass(TClass cls, std::initializer_list<TClass> classes, bool exactOnly);
int IndexOfClass(TClass cls, const std::vector<TClass>& classes, bool exactOnly);
int IndexOfObjectClass(const TObject* obj, const std::vector<TClass>& classes, bool exactOnly);

}  // namespace qv
