/*
 * Writes an object to a stream in the form that the receiving client's version can read.
 * WriteForClientVersion compares that version with several thresholds, picks the writer, and
 * attaches a provider that replaces classifier children and a filter that holds back certain items
 * before it starts the write. The writer then calls back into these helpers for properties, child
 * counts and items. The form class's two property descriptions are kept separately:
 * FindBackwardSyncFormProperties must run before their getters return anything but null.
 */
#include "sync/refsync/oldclients.h"

#include "base/netstream/comprw_mask.h"
#include "base/object/sysutils.h"
#include "base/text/version.h"
#include "refs/items/classinfo.h"
#include "refs/model/classifier.h"
#include "refs/model/referent.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kChargeClass = "TDiscount";
constexpr const char* kChargeTaxProperty = "TaxDishType";

// The charge class lives above this layer: it is known by its name.
bool IsChargeClass(TClass cls) {
  // The walk starts at the class itself, so descendants of the charge class match too; a null
  // class gives false.
  for (; cls; cls = cls->ClassParent())
    if (cls->ClassNameIs(kChargeClass)) return true;
  return false;
}

bool IsChargeTaxProperty(TClass cls, const TPropInfo* prop) {
  return prop && prop->Name == kChargeTaxProperty && IsChargeClass(cls);
}

struct TFormProperties {
  const TPropInfo* FormType = nullptr;
  const TPropInfo* FormClassName = nullptr;
};
TFormProperties& FormProperties() {
  static TFormProperties p;  // class descriptions live as long as the process
  return p;
}

}  // namespace

// An empty version counts as current, not as old, so such a client gets no backward form.
bool VersionBelow(const std::string& version, const char* threshold) {
  return !version.empty() && CompareVersions(version, threshold) < 0;
}

// ---- the filter of collection 164

bool TQV76104MistakeFixer::IsFixedIdent(int32_t ident) { return (ident >= 10012 && ident <= 10024) || ident == 1000135; }

void TQV76104MistakeFixer::Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) {
  // The chained filters decide first, and this one can turn a yes into a no but never a no into a
  // yes.
  TChainNetWriterFilterClass::Allows(writer, collection, allow, item);
  if (!allow) return;
  auto* c = dynamic_cast<TReferentCollection*>(collection);
  if (!c || c->Number() != kRefGeneratedPropTypes) return;
  auto* type = dynamic_cast<TGeneratedPropType*>(item);
  // Idents 10012 and 10024 are both held back, as is 1000135, while 10025 passes.
  if (type && IsFixedIdent(type->GetIdent())) allow = false;
}

// ---- the charge writer

bool TOldChargeNetWriter::PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop) {
  // For the tax property the base class's test is bypassed; the mask and the presence of a getter
  // alone decide.
  if (IsChargeTaxProperty(cls, prop)) return MaskAllows(UpperAscii(prop->Name), className) && prop->HasGetter();
  return TNetWriter::PropertyAllowed(cls, className, prop);
}

bool TOldChargeNetWriter::IsPropStored(TObject* obj, const TPropInfo* prop) {
  // Reported as stored whatever its value, so that the base test cannot leave it out.
  if (obj && IsChargeTaxProperty(obj->ClassType(), prop)) return true;
  return TNetWriter::IsPropStored(obj, prop);
}

// ---- nested children of classifier items

TQV7NotFlatClassifNetWriter::TQV7NotFlatClassifNetWriter() = default;
TQV7NotFlatClassifNetWriter::~TQV7NotFlatClassifNetWriter() = default;

int TQV7NotFlatClassifNetWriter::GetCount(TSortCollection* collection) {
  // The count must be of the same leaves that GetItem indexes, not of the collection's own
  // entries; children without an owner count as none.
  if (auto* children = dynamic_cast<tChildCollection*>(collection))
    return children->OwnerItem ? GetLeafItemCount(children->OwnerItem) : 0;
  return collection->Count();
}

TIdentItem* TQV7NotFlatClassifNetWriter::GetItem(TSortCollection* collection, int index) {
  auto* children = dynamic_cast<tChildCollection*>(collection);
  if (!children) return collection->GetItem(index);
  TReferentItem* child = children->OwnerItem ? GetLeafItem(children->OwnerItem, index) : nullptr;
  if (!child) return nullptr;
  // One record is reused for every child, so the result holds only until the next call: asking for
  // index 1 overwrites what index 0 returned.
  if (!FChild) FChild = std::make_unique<TChildInfo>(true, 0);
  FChild->Ident = child->GetIdent();
  FChild->IsLeaf = IsLeafChild(children->OwnerItem, child);
  return FChild.get();
}

// ---- choosing the form

TReferentCollection* CollectionOfObject(TPersistent* obj) {
  if (auto* c = dynamic_cast<TReferentCollection*>(obj)) return c;
  auto* item = dynamic_cast<TReferentItem*>(obj);
  return item ? item->Collection() : nullptr;
}

// A classifier matches by its own number or by that of one of its leaf collections; null leaves
// are skipped.
bool CollectionOrLeafIs(TReferentCollection* c, int32_t number) {
  if (!c) return false;
  if (c->Number() == number) return true;
  auto* classifier = dynamic_cast<TClassifier*>(c);
  if (!classifier) return false;
  for (int32_t i = 0, n = classifier->GetLeafCollectionCount(); i < n; ++i) {
    TReferentCollection* leaf = classifier->LeafCollections().GetLeafCollection(i);
    if (leaf && leaf->Number() == number) return true;
  }
  return false;
}

void WriteForClientVersion(std::string& out, const std::string& mask, TPersistent* obj,
                           const std::string& clientVersion, const TCustomDataRule& customRule,
                           const TIntfPtr<INetWriterFilter>& objectFilter) {
  const bool nested = VersionBelow(clientVersion, kFlatClassifierVersion);
  // The bound is inclusive, unlike the others: a client exactly at kOldChargeVersion still gets
  // the charge writer, provided it is also below kFlatClassifierVersion.
  const bool charges = nested && customRule.Custom && customRule.Rule == 1 && !clientVersion.empty() &&
                       CompareVersions(clientVersion, kOldChargeVersion) <= 0;
  std::unique_ptr<TNetWriter> writer =
      charges ? std::make_unique<TOldChargeNetWriter>(out, mask) : std::make_unique<TNetWriter>(out, mask);
  TQV7NotFlatClassifNetWriter children;
  // The writer keeps a bare pointer to this local, which therefore has to live until WriteObject
  // returns.
  if (nested) writer->SortColProvider = &children;
  if (VersionBelow(clientVersion, kMistakeFixVersion)) {
    if (CollectionOrLeafIs(CollectionOfObject(obj), kRefGeneratedPropTypes))
      writer->AddFilter(TIntfPtr<INetWriterFilter>(new TQV76104MistakeFixer));
  }
  if (objectFilter) writer->AddFilter(objectFilter);
  writer->WriteObject(obj);
}

// ---- the form class

void FindBackwardSyncFormProperties(TClass formClass) {
  const TPropInfo* type = formClass ? GetPropInfo(formClass, "FormType") : nullptr;
  if (!type) throw Exception("Unable to find FormType property: consider removing backward sync supporting");
  const TPropInfo* name = GetPropInfo(formClass, "FormClassName");
  if (!name) throw Exception("Unable to find FormName property: consider removing backward sync supporting");
  // Stored after both lookups succeed, so a throw leaves the earlier pair untouched.
  FormProperties() = {type, name};
}

const TPropInfo* FormTypeProperty() { return FormProperties().FormType; }
const TPropInfo* FormClassNameProperty() { return FormProperties().FormClassName; }

}  // namespace qv
