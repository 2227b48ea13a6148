#pragma once
// Observers of stored reference data: the logger told about data reloaded
// from a database, and the receiver of the side tables that an item class
// keeps its data in (the synchroniser reloads items when one changes).
#include <cstdint>
#include <string>

#include "base/collections/dataset.h"
#include "base/object/intf.h"
#include "base/object/typinfo.h"
#include "base/object/variants.h"

namespace qv {

class TReferentItem;
class TReferentCollection;

// Told, in this order, while reloaded data reaches an object.
class IRefsChangeLogger : public virtual IInterface {
 public:
  virtual void ItemDeleted(TObject* item) = 0;
  virtual void ItemBegins(TObject* item, const std::string& text) = 0;
  virtual void TextLine(TObject* item, const std::string& text) = 0;
  // Before a property is assigned from the field (its value still the old one).
  virtual void PropertyAssigned(TObject* obj, const TPropInfo* prop, TField* field) = 0;
  virtual void ItemEnds(TObject* item) = 0;
  // Starts a new log file: flag bit 0 only when the current one is older
  // than a day, bit 1 only when anything was written. Nothing for a logger
  // that keeps no files.
  virtual void CheckFile(uint32_t flags) { (void)flags; }
};

// Receives the side tables of a collection's items: the table, the value
// that marks the owner's collection in it (empty when none) with the column
// holding it (empty when none), and the column holding the owner's ident.
class IItemLoadInfo : public virtual IInterface {
 public:
  virtual void AddLinkedTable(TReferentCollection* collection, const std::string& table, const Variant& ownerValue,
                              const std::string& valueColumn, const std::string& ownerColumn) = 0;
};

}  // namespace qv
