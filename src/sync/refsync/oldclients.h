#pragma once
// How collection data is written for a client station of an older program
// version: the writer, its filters and the child-collection handler chosen
// by the client's version. With an empty version (every client this program
// knows nothing about) the plain writer writes the current form.
// Contract: docs/reference-data.md "Clients of older versions".
#include <memory>
#include <string>

#include "base/netstream/comprw.h"

namespace qv {

class TReferentCollection;
class TReferentItem;
class TPersistent;
class TChildInfo;

// Clients below this version take classifiers with nested children.
inline constexpr const char* kFlatClassifierVersion = "7.06.03.000";
// Clients below this version misread some generated property types of
// collection 164.
inline constexpr const char* kMistakeFixVersion = "7.6.2.257";
// Clients at most this version read a charge's tax dish type from its data.
inline constexpr const char* kOldChargeVersion = "7.06.00.000";

// Whether a client's version is below threshold (an empty one is current).
bool VersionBelow(const std::string& version, const char* threshold);

// Leaves out, in collection 164, the generated property types 10012 to
// 10024 and 1000135, after the next filter of the chain had its say.
class TQV76104MistakeFixer : public TChainNetWriterFilterClass {
 public:
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override;
  static bool IsFixedIdent(int32_t ident);
};

// The plain writer, writing besides the read-only "TaxDishType" of charges
// (discounts), which older clients read from the data.
class TOldChargeNetWriter : public TNetWriter {
 public:
  using TNetWriter::TNetWriter;

 protected:
  bool PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop) override;
  bool IsPropStored(TObject* obj, const TPropInfo* prop) override;
};

// The child-collection handler for clients that read a classifier item's
// children as a nested list: one entry per child (its ident, and whether it
// lies in another collection than the item); other collections pass
// through as they are.
class TQV7NotFlatClassifNetWriter : public ISortColProvider {
 public:
  TQV7NotFlatClassifNetWriter();
  ~TQV7NotFlatClassifNetWriter() override;
  TIdentItem* GetItem(TSortCollection* collection, int index) override;
  int GetCount(TSortCollection* collection) override;

 private:
  std::unique_ptr<TChildInfo> FChild;  // reused for every entry
};

// Whether a class written for a client below the flat-classifier version
// goes through a custom rule, and which (0: the plain writer; 1: the charge
// writer for clients at most kOldChargeVersion).
struct TCustomDataRule {
  bool Custom = false;
  int Rule = 0;
};

// Writes obj into out with mask the way a client of clientVersion reads it
// (empty: current). customRule applies below the flat-classifier version.
// objectFilter, when given, joins the writer's chain of filters.
void WriteForClientVersion(std::string& out, const std::string& mask, TPersistent* obj,
                           const std::string& clientVersion, const TCustomDataRule& customRule,
                           const TIntfPtr<INetWriterFilter>& objectFilter = {});

// The collection obj is (a collection) or lies in (an item); else nullptr.
TReferentCollection* CollectionOfObject(TPersistent* obj);

// Whether collection c, or a leaf collection of it when it is a
// classifier, has that number.
bool CollectionOrLeafIs(TReferentCollection* c, int32_t number);

// Backward synchronisation needs the form class's "FormType" and
// "FormClassName": raises "Unable to find … property: consider removing
// backward sync supporting" when the class lacks one. The properties stay
// known to the process (FormTypeProperty / FormClassNameProperty).
void FindBackwardSyncFormProperties(TClass formClass);
const TPropInfo* FormTypeProperty();
const TPropInfo* FormClassNameProperty();

}  // namespace qv
