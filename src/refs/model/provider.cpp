// Storage providers: base behaviour, the registry of named providers, field
// mappings and the record operations.
#include "refs/model/provider.h"

#include <algorithm>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "refs/model/referent.h"

namespace qv {

namespace {

constexpr const char* kProviderModule = "STANDART/DataProvider";

// For operations a provider must supply itself; it throws at once, whereas NotImplemented goes
// through the assertion handler first.
[[noreturn]] void Abstract() { throw EAbstractError("Abstract error"); }
[[noreturn]] void NotImplemented(const char* text) {
  QV_ASSERT(false, kProviderModule, text);
  throw EAbstractError(text);  // should the assertion handler return
}

struct TRegistryEntry {
  std::string Name;
  TDataProvider* Provider;
};
// Null before the first registration and again after FreeDataProviders. Code that must not bring
// the registry back tests this pointer instead of calling Registry.
std::vector<TRegistryEntry>* g_registry = nullptr;

std::vector<TRegistryEntry>& Registry() {
  if (!g_registry) g_registry = new std::vector<TRegistryEntry>();
  return *g_registry;
}

tErrorDescriptor erDuplicateLoaded{.Code = 381, .Occurrences = 100,
                                   .Text = "%s: Item with id %d already exists. Item ignored in %s."};

}  // namespace

// ---- TFieldMapping --------------------------------------------------------------------

void TFieldMapping::Init(TClass itemClass, TDataProvider*, const TFieldNameCallback& fieldName) {
  ItemClass = itemClass;
  // Cleared first, so Init can also refresh a mapping already in use. Without a class the list
  // stays empty, which UseMapping takes as not yet built.
  Fields.clear();
  if (!itemClass) return;
  // One entry per property, under the name the callback gives for it, or under the property's own
  // name when there is no callback.
  for (const TPropInfo* p : itemClass->Props())
    Fields.push_back({p, fieldName ? fieldName(p->Name) : p->Name});
}

// ---- TDataProvider --------------------------------------------------------------------

TDataProvider::~TDataProvider() {
  Mappings.clear();
  // A provider may be destroyed after the registry is gone, and must not create a new one here.
  if (!g_registry) return;
  auto it = std::find_if(g_registry->begin(), g_registry->end(),
                         [this](const TRegistryEntry& e) { return e.Provider == this; });
  if (it != g_registry->end()) g_registry->erase(it);
}

bool TDataProvider::GetActive() { Abstract(); }
void TDataProvider::SetActive(bool) { Abstract(); }
void TDataProvider::ReadBlobPart(TRecordKeys, std::string&, bool&, int32_t, int32_t, bool&, const std::string&) {
  Abstract();
}
int32_t TDataProvider::GetBlobSize(TRecordKeys, bool&, const std::string&) { Abstract(); }
bool TDataProvider::WriteBlobPart(TRecordKeys, int32_t, int32_t, const std::string&, const std::string&) {
  Abstract();
}
void TDataProvider::internalAppendRecordWithInstance(TObject*, TRecordKeys) {
  NotImplemented("TDataProvider.internalAppendRecordWithInstance: no implementation");
}

// Joins the keys for the message, so keys 12 and 3 give "Record not found for 12, 3", and then
// throws without returning.
void TDataProvider::RecordNotFound(TRecordKeys keys) {
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(keys[i]);
  }
  throw EProviderNotFoundError("Record not found for " + text);
}

bool TDataProvider::First() { Abstract(); }
bool TDataProvider::Next() { Abstract(); }
bool TDataProvider::DeleteCurrentRecord() { NotImplemented("TDataProvider.DeleteCurrentRecord: no implementation"); }
void TDataProvider::PostItemRecord(TObject*, bool, const std::function<void()>&) {
  NotImplemented("TDataProvider.PostItemRecord: no implementation");
}
void TDataProvider::GetCurrentKey(std::vector<int32_t>&) { Abstract(); }
// Built on GetFieldAsString, so a provider that supplies the narrow text gets the wide form by
// decoding.
void TDataProvider::GetFieldAsWideString(const std::string& field, std::u16string& text) {
  std::string s;
  GetFieldAsString(field, s);
  text = DecodeLangText(s, false);
}
void TDataProvider::SetFieldAsInt64(const std::string&, int64_t) {
  NotImplemented("TDataProvider.SetFieldAsInt64: no implementation");
}
void TDataProvider::SetFieldAsString(const std::string&, const std::string&) {
  NotImplemented("TDataProvider.SetFieldAsString: no implementation");
}
void TDataProvider::ForceCollectionWrite(int32_t) { NotImplemented("ForceCollectionWrite not implemented"); }
void TDataProvider::Zap() { NotImplemented("TDataProvider.Zap: no implementation"); }
void TDataProvider::Edit() { NotImplemented("TDataProvider.Edit: no implementation"); }
void TDataProvider::Post() { NotImplemented("TDataProvider.Post: no implementation"); }

// ---- registry -------------------------------------------------------------------------

TDataProvider* FindDataProvider(const std::string& name) {
  // Names are not checked at registration, so among equal names, case ignored, the one registered
  // first is found.
  for (const auto& e : Registry())
    if (SameText(e.Name, name)) return e.Provider;
  return nullptr;
}

// The registry takes over the provider: FreeDataProviders deletes it, so it must come from new.
// Deleting it earlier is allowed, since its destructor takes the entry out.
void RegisterDataProvider(const std::string& name, TDataProvider* provider) {
  Registry().push_back({name, provider});
}

void FreeDataProviders() {
  if (!g_registry) return;
  // Frees the last registered provider first. The loop looks at the back entry afresh each time
  // because the destructor changes the list.
  while (!g_registry->empty()) {
    TDataProvider* p = g_registry->back().Provider;
    size_t before = g_registry->size();
    try {
      delete p;
    } catch (...) {
      RethrowIfTaskTerminate();
      // One faulty provider must not keep the others alive.
    }
    // The destructor removed its entry; a provider that failed before doing
    // so leaves it, and it must not be freed twice.
    if (g_registry->size() == before) g_registry->pop_back();
  }
  // Only now, since the destructors called above still search this list.
  delete g_registry;
  g_registry = nullptr;
}

// ---- field mappings -------------------------------------------------------------------

TFieldMapping* FindFieldMapping(TDataProvider* provider, TClass itemClass) {
  if (!provider) return nullptr;
  for (auto& m : provider->Mappings)
    if (m->ItemClass == itemClass) return m.get();
  return nullptr;
}

void BuildFieldMapping(TDataProvider* provider, TClass itemClass) {
  if (!provider || !itemClass) return;
  if (TFieldMapping* m = FindFieldMapping(provider, itemClass)) {
    // Refreshed in place, so pointers to this mapping stay valid and pick up a changed
    // FieldNameCallback.
    m->Init(itemClass, provider, provider->FieldNameCallback);
    return;
  }
  std::unique_ptr<TFieldMapping> m = provider->CreateFieldMapping(itemClass);
  // A provider may decline a class by creating no mapping; reading or writing such an item then
  // does nothing.
  if (!m) return;
  m->Init(itemClass, provider, provider->FieldNameCallback);
  provider->Mappings.insert(provider->Mappings.begin(), std::move(m));
}

void ClearFieldMappings(TDataProvider* provider) {
  if (provider) provider->Mappings.clear();
}

namespace {

// The mapping of the item's class, built when missing or reset, moved to the
// front of the list (a provider serving one class finds it at once).
TFieldMapping* UseMapping(TDataProvider* provider, TObject* item) {
  TClass cls = item->ClassType();
  TFieldMapping* m = FindFieldMapping(provider, cls);
  // The second search is needed because BuildFieldMapping returns nothing and may have added no
  // mapping.
  if (!m || m->Fields.empty()) {
    BuildFieldMapping(provider, cls);
    m = FindFieldMapping(provider, cls);
  }
  if (!m) return nullptr;
  auto& list = provider->Mappings;
  auto it = std::find_if(list.begin(), list.end(), [m](const auto& p) { return p.get() == m; });
  // Moves one entry and keeps the order of the others: A, B, C with C in use becomes C, A, B. The
  // list holds owning pointers, so m stays valid while they move.
  if (it != list.begin()) std::rotate(list.begin(), it, it + 1);
  return m;
}

}  // namespace

// An item is required, but a missing provider is accepted and leaves the item unchanged.
void ReadItemFromProvider(TDataProvider* provider, TObject* item) {
  QV_ASSERT(item, kProviderModule, "ReadItemFromProvider: no item");
  if (!provider || !item) return;
  if (TFieldMapping* m = UseMapping(provider, item)) m->ReadItem(item, provider);
}

void WriteItemToProvider(TDataProvider* provider, TObject* item) {
  if (!provider || !item) return;
  if (TFieldMapping* m = UseMapping(provider, item)) m->WriteItem(item, provider);
}

// ---- record operations ----------------------------------------------------------------

bool LocateProviderRecord(TDataProvider* provider, TRecordKeys keys) {
  // Empty keys mean the first record there is, not a failed search.
  return keys.empty() ? provider->First() : provider->Locate(nullptr, keys);
}

// Walks on from the located record while RecordMatches accepts the keys, so a match lying beyond
// the first record that fails them is not found. On true the provider stands on the record whose
// field equals value, compared exactly.
bool LocateProviderRecordByField(TDataProvider* provider, TRecordKeys keys, const std::string& field,
                                 const std::string& value) {
  // The result can be ignored because RecordMatches tests the position before any field is read.
  LocateProviderRecord(provider, keys);
  while (provider->RecordMatches(keys)) {
    std::string text;
    provider->GetFieldAsString(field, text);
    if (text == value) return true;
    if (!provider->Next()) return false;
  }
  return false;
}

void AppendProviderRecord(TDataProvider* provider, TRecordKeys keys) {
  // No item goes along here, so an implementation must cope with a null instance.
  provider->internalAppendRecordWithInstance(nullptr, keys);
}

// The mode decides what happens to a record that is already there or missing; then the item's
// fields are written and posted. Locating, editing and appending come before the try block, so a
// failure there calls no Cancel.
void WriteProviderRecord(TDataProvider* provider, TObject* item, TRecordKeys keys, int32_t mode) {
  switch (mode) {
    case 0:
      // Mode 0 updates the record when it exists and appends it otherwise.
      if (provider->Locate(item, keys)) provider->Edit();
      else provider->internalAppendRecordWithInstance(item, keys);
      break;
    case 1:
      // Mode 1 appends without looking for an existing record.
      provider->internalAppendRecordWithInstance(item, keys);
      break;
    case 2:
      // Mode 2 requires the record: RecordNotFound throws, so Edit is not reached without one.
      if (!provider->Locate(item, keys)) provider->RecordNotFound(keys);
      provider->Edit();
      break;
    case 3:
      // Mode 3 updates only what exists; for a missing record it returns with nothing written and
      // no error.
      if (!provider->Locate(item, keys)) return;
      provider->Edit();
      break;
    default:
      // Any other mode neither locates nor opens a record, so the fields go to the provider in the
      // state the caller left it.
      break;
  }
  try {
    WriteItemToProvider(provider, item);
    provider->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Gives up the edit or append begun above, so that a half-filled record is not posted later.
    provider->Cancel();
    throw;
  }
}

void ReadProviderBlobPart(TDataProvider* provider, TRecordKeys keys, std::string& data, bool& found, int32_t count,
                          int32_t offset, bool& more, const std::string& field) {
  // Reading mode surrounds the call and is switched off again before a result or an ordinary error
  // reaches the caller.
  provider->SetReading(true);
  try {
    provider->ReadBlobPart(keys, data, found, count, offset, more, field);
  } catch (...) {
    RethrowIfTaskTerminate();
    provider->SetReading(false);
    throw;
  }
  provider->SetReading(false);
}

int32_t GetProviderBlobSize(TDataProvider* provider, TRecordKeys keys, bool& found, const std::string& field) {
  provider->SetReading(true);
  // Kept in a local because reading mode must be switched off between getting the size and
  // returning it.
  int32_t n;
  try {
    n = provider->GetBlobSize(keys, found, field);
  } catch (...) {
    RethrowIfTaskTerminate();
    provider->SetReading(false);
    throw;
  }
  provider->SetReading(false);
  return n;
}

bool WriteProviderBlobPart(TDataProvider* provider, TRecordKeys keys, int32_t partFlags, int32_t offset,
                           const std::string& data, const std::string& field) {
  return provider->WriteBlobPart(keys, partFlags, offset, data, field);
}

// ---- record keys ----------------------------------------------------------------------

void DefaultItemRecordKey(const std::string& name, TObject* item, std::vector<int32_t>& keys) {
  // Cleared first, so an item with neither kind of key, or a null item, gives empty keys, which
  // LocateProviderRecord takes as the first record.
  keys.clear();
  // Asked before the ident, so an item that defines its own key overrides the plain one-number
  // key.
  if (auto* own = dynamic_cast<IItemRecordKey*>(item)) return own->GetRecordKey(name, keys);
  if (auto* id = dynamic_cast<TIdentItem*>(item)) keys.push_back(id->GetIdent());
}

// A variable, so a program can put its own key rule here; that function must then fill keys for
// every item it is given.
TItemRecordKeyFunc GetItemRecordKey = DefaultItemRecordKey;

// ---- TFieldedSortCollection -----------------------------------------------------------

TFieldedSortCollection::TFieldedSortCollection() { SetDuplicates(dupRaise); }

TFieldedSortCollection::TFieldedSortCollection(TClass itemClass, int32_t capacity, int32_t delta) {
  // Set before anything can be added, so a repeated ident reaches DuplicateError.
  SetDuplicates(dupRaise);
  SetCapacity(capacity);
  SetDelta(delta);
  SetItemClass(itemClass);
}

int32_t TFieldedSortCollection::Meta::GetParentRefNoValue(TReferentCollection* parent) const {
  // An item without a parent collection is stored with parent number 0.
  return parent ? parent->Number() : 0;
}

void TFieldedSortCollection::DuplicateError(int32_t ident) {
  // Outside loading the base class deals with the duplicate, and the lines below run only if it
  // returns. During loading the duplicate is reported as error 381 and EDuplicateIgnored is
  // thrown, a type of its own by which a loader can tell a skipped item from a failed load.
  if (!Loading()) TSortCollection::DuplicateError(ident);
  std::string what = Format(erDuplicateLoaded.Text, {"TFieldedSortCollection.DuplicateError", ident, GetDescription()});
  ReportCodedError(erDuplicateLoaded, {"TFieldedSortCollection.DuplicateError", ident, GetDescription()});
  throw EDuplicateIgnored(what);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EProviderNotFoundError)
QV_CLASS_IMPL(TFieldedSortCollection)
QV_CLASS_IMPL(EDuplicateIgnored)
}  // namespace qv
