/*
 * Keeps a process-wide registry of display names and GUIDs for the values of enumerated and set
 * types, and answers look-ups by type, type name and value. The public registration forms all end
 * in the vector overload, which compares the counts and hands over to RegisterEnumValueNames; that
 * builds one item and creates the registry on first use. Look-ups go through EnumValueNames, which
 * is null before the first registration and after DoneEnumValueNames, so they test it first. The
 * class search functions at the end do not touch the registry.
 */
#include "refs/values/enumnames.h"

#include <algorithm>

#include "base/object/assertion.h"
#include "base/lang/localize.h"
#include "base/object/stdtypes.h"
#include "base/object/sysutils.h"
#include "refs/values/propconv.h"

namespace qv {

namespace {

constexpr const char* kEnumNamesModule = "qv7/qv7enums";

// The static lives inside the function, so it is constructed on the first call, even one made
// while other units are still initialising their globals.
std::unique_ptr<TEnumValueNames>& Registry() {
  static std::unique_ptr<TEnumValueNames> registry;
  return registry;
}

// The number of values of an enumerated type, or of a set type's elements.
int64_t ValueCount(const TTypeInfo* type) {
  // A set is measured by its element type: elements numbered up to 6 give 7 values.
  const TTypeInfo* t = type;
  if (t->Kind == tkSet && t->CompType) t = t->CompType;
  return t->MaxValue + 1;
}

void RegisterEnumValueNames(const TTypeInfo* type, std::vector<std::string> names,
                            const std::vector<std::string>& guidTexts) {
  auto item = std::make_unique<TEnumValueNamesItem>();
  item->TypeInfo = type;
  item->GUIDs.reserve(guidTexts.size());
  for (const std::string& text : guidTexts) {
    TGUID g;
    // A malformed text raises here, before the registry is touched, so the type is not registered
    // at all.
    ParseGUIDString(text, g);
    item->GUIDs.push_back(g);
  }
  item->Names = std::move(names);
  // The counts are taken now because item is null once it has been moved into the registry.
  const size_t nameCount = item->Names.size();
  const size_t guidCount = item->GUIDs.size();
  auto& reg = Registry();
  if (!reg) reg = std::make_unique<TEnumValueNames>();
  reg->Add(std::move(item));
  const int64_t values = ValueCount(type);
  if (int64_t(nameCount) != values)
    AssertionFailed(FormatText("Values count: %d, but Names count: %d for enumerated: %s", int(values),
                               int(nameCount), type->Name.c_str()),
                    kEnumNamesModule, __LINE__);
  if (guidCount != nameCount)
    AssertionFailed(FormatText("GUIDs count: %d, but Names count: %d for enumerated: %s", int(guidCount),
                               int(nameCount), type->Name.c_str()),
                    kEnumNamesModule, __LINE__);
}

}  // namespace

void TEnumValueNames::Add(std::unique_ptr<TEnumValueNamesItem> item) {
  // The raw pointer serves the name index after ownership has passed to FItems. It survives later
  // insertions, since those move the unique_ptrs and not the items.
  const TEnumValueNamesItem* raw = item.get();
  // The order is that of the descriptor addresses. upper_bound puts a repeated type behind its
  // earlier entries and the lower_bound in Find stops at the first, so the earliest registration
  // keeps answering.
  auto at = std::upper_bound(FItems.begin(), FItems.end(), raw->TypeInfo,
                             [](const TTypeInfo* t, const auto& p) { return t < p->TypeInfo; });
  FItems.insert(at, std::move(item));
  std::string key = UpperCase(raw->TypeInfo->Name);
  auto nameAt = std::upper_bound(FByName.begin(), FByName.end(), key,
                                 [](const std::string& k, const auto& p) { return k < p.first; });
  FByName.insert(nameAt, {std::move(key), raw});
}

const TEnumValueNamesItem* TEnumValueNames::Find(const TTypeInfo* type) const {
  auto at = std::lower_bound(FItems.begin(), FItems.end(), type,
                             [](const auto& p, const TTypeInfo* t) { return p->TypeInfo < t; });
  return at != FItems.end() && (*at)->TypeInfo == type ? at->get() : nullptr;
}

const TEnumValueNamesItem* TEnumValueNames::FindByName(std::string_view name) const {
  // A walk in type order: the first match answers.
  for (const auto& item : FItems)
    if (SameText(item->TypeInfo->Name, name)) return item.get();
  return nullptr;
}

const TEnumValueNames* EnumValueNames() { return Registry().get(); }
// Item pointers obtained from the registry dangle after this; a later registration starts a new,
// empty one.
void DoneEnumValueNames() { Registry().reset(); }

void RegisterEnumNames(const TTypeInfo* type, const std::vector<std::string>& names,
                       const std::vector<std::string>& guids, bool) {
  // Checked before anything is stored, so lists of different length register nothing. The unnamed
  // last parameter has no effect.
  if (names.size() != guids.size())
    AssertionFailed("Bad registration for type " + type->Name, kEnumNamesModule, __LINE__);
  RegisterEnumValueNames(type, names, guids);
}

void RegisterEnumNames(const TTypeInfo* type, std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> guids, bool flag) {
  RegisterEnumNames(type, std::vector<std::string>(names.begin(), names.end()),
                    std::vector<std::string>(guids.begin(), guids.end()), flag);
}

void RegisterEnumNamesText(const TTypeInfo* type, std::string_view namesText,
                           const std::vector<std::string>& guids, bool flag) {
  TStringList lines;
  lines.SetText(std::string(namesText));
  std::vector<std::string> names;
  // The position of a line is the ordinal it names: the third line belongs to value 2.
  for (int i = 0; i < lines.Count(); ++i) names.push_back(lines.Get(i));
  RegisterEnumNames(type, names, guids, flag);
}

bool GetEnumValueNameReg(const TTypeInfo* type, int64_t value, std::string& name) {
  if (const TEnumValueNames* reg = EnumValueNames()) {
    if (const TEnumValueNamesItem* item = reg->Find(type)) {
      // With five names, both 5 and -1 fall through to the type's own name below.
      if (value >= 0 && value < int64_t(item->Names.size())) {
        name = item->Names[size_t(value)];
        return true;
      }
    }
  }
  // For a set the value means an element, so the fallback asks the element type.
  const TTypeInfo* t = type->Kind == tkSet && type->CompType ? type->CompType : type;
  name = GetEnumValueName(t, value, true);
  return false;
}

void GetEnumValueDisplayNameLang(const TTypeInfo* type, int64_t value, int language, std::string& name) {
  // On this early return name is already filled, with the type's own identifier or the reserved
  // marker, and stays untranslated.
  if (!GetEnumValueNameReg(type, value, name) || name == kReservedEnumName) return;
  // The prefix goes before the translation, so "####Open" is looked up as "Open".
  if (name.compare(0, 4, "####") == 0) name.erase(0, 4);
  name = TranslateByLanguage(name, language != 0);
}

void GetEnumValueDisplayName(const TTypeInfo* type, int64_t value, std::string& name) {
  GetEnumValueDisplayNameLang(type, value, IsAltLanguage() ? 1 : 0, name);
}

const TTypeInfo* FindEnumTypeByName(std::string_view name) {
  if (const TEnumValueNames* reg = EnumValueNames())
    if (const TEnumValueNamesItem* item = reg->FindByName(name)) return item->TypeInfo;
  return TypeInfo<uint8_t>();
}

// List order decides, not closeness: for a class derived from TObject, a list of TObject followed
// by the class itself gives 0, and 1 with exactOnly. A null cls can match only a null entry.
int IndexOfClass(TClass cls, const std::vector<TClass>& classes, bool exactOnly) {
  for (size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] == cls) return int(i);
    if (!exactOnly && cls && classes[i] && cls->InheritsFrom(classes[i])) return int(i);
  }
  return -1;
}

int IndexOfClass(TClass cls, std::initializer_list<TClass> classes, bool exactOnly) {
  return IndexOfClass(cls, std::vector<TClass>(classes), exactOnly);
}

int IndexOfObjectClass(const TObject* obj, const std::vector<TClass>& classes, bool exactOnly) {
  // A null object is searched for as a null class, which gives -1 unless the list holds a null
  // entry.
  return IndexOfClass(obj ? obj->ClassType() : nullptr, classes, exactOnly);
}

}  // namespace qv
