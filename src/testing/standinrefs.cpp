/*
 * Reads the table names listed in REFTABLES, builds one collection for each name that has a
 * registered class, and keeps the loaded collections in a list private to this code. A load first
 * frees the previous list and registers the four classes, because the lookup by table name decides
 * which tables are loaded and which are only logged as skipped. The text function reports from the
 * same list. That list has no lock here, so callers must not load, free and read it at the same
 * time.
 */
#include "testing/standinrefs.h"

#include <memory>
#include <optional>
#include <vector>

#include "db/sqlrefs/refsbase.h"
#include "refs/model/refclasses.h"
#include "refs/model/refmanager.h"
#include "shell/shelllog.h"

namespace qv {

// An item of any stand-in collection.
class TStandInRefItem : public TReferentItem {
  QV_CLASS(TStandInRefItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  void GetName(std::string& name) override { name = FName; }
  int32_t GetCode() override { return FCode; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Code);
  }
  std::string FName;
  int32_t FCode = 0;
};

// Query sets belong to item classes: one class per table.
class TStandInRestaurant : public TStandInRefItem {
  QV_CLASS(TStandInRestaurant, TStandInRefItem)
 public:
  using TStandInRefItem::TStandInRefItem;
};
class TStandInCashGroup : public TStandInRefItem {
  QV_CLASS(TStandInCashGroup, TStandInRefItem)
 public:
  using TStandInRefItem::TStandInRefItem;
};
class TStandInCash : public TStandInRefItem {
  QV_CLASS(TStandInCash, TStandInRefItem)
 public:
  using TStandInRefItem::TStandInRefItem;
};
class TStandInPrinter : public TStandInRefItem {
  QV_CLASS(TStandInPrinter, TStandInRefItem)
 public:
  using TStandInRefItem::TStandInRefItem;
};

// A collection stored in the table of its name.
class TStandInRefs : public TReferentCollection {
  QV_CLASS(TStandInRefs, TReferentCollection)
 public:
  TStandInRefs() = default;
  // The item class is set here, before a load, and the table name given is what GetTableName later
  // answers.
  TStandInRefs(std::string table, TClass itemClass) : FTable(std::move(table)) { SetItemClass(itemClass); }
  void GetTableName(std::string& text) override { text = FTable; }
  const std::string& Table() const { return FTable; }

 private:
  std::string FTable;
};

namespace {
// Owns the collections. One enters only after its load succeeded, so the order is the load order
// and a half-loaded collection never appears.
std::vector<std::unique_ptr<TStandInRefs>> gCollections;

// The stand-in catalogue's classes; its tables have no fixed numbers.
void RegisterStandInClasses() {
  const TRefClassRow rows[] = {
      QV_REF_CLASS(0, "RESTAURANTS", TStandInRestaurant, TStandInRefs),
      QV_REF_CLASS(0, "CASHGROUPS", TStandInCashGroup, TStandInRefs),
      QV_REF_CLASS(0, "CASHES", TStandInCash, TStandInRefs),
      QV_REF_CLASS(0, "PRINTERS", TStandInPrinter, TStandInRefs),
  };
  for (const TRefClassRow& row : rows) RefManager().Classes().Register(row);
}
}  // namespace

bool LoadStandInReferences(std::string& error) {
  FreeStandInReferences();
  RegisterStandInClasses();
  TItemSaveLoadIntfPtr intf = TRefsBaseIntf::getItemSaveLoadIntf();
  if (!intf) return true;  // no reference database: nothing to load
  try {
    TStringList sql;
    // IFNULL turns a NULL name into an empty one, so a single comparison drops both. The SIFR
    // order fixes the load order, and with it the order of StandInReferencesText.
    sql.SetText("SELECT NAME FROM REFTABLES WHERE IFNULL(NAME, '') <> '' ORDER BY SIFR");
    std::vector<std::string> tables;
    {
      // The names are copied out in a scope of their own, so this reference to the query result is
      // released before the collections are loaded over the same interface.
      TIntfPtr<IDataSetLnk> result = intf->Link().OpenQuery(sql, {});
      TDataSet* ds = result->GetDataSet();
      for (ds->First(); !ds->Eof(); ds->Next()) tables.push_back(ds->FieldByName("NAME")->AsString());
    }
    for (const std::string& table : tables) {
      std::optional<TRefClassRow> row = RefManager().Classes().ByTable(table);
      // No row and a row without an item class are treated alike: the table is logged and skipped,
      // and the load still counts as successful.
      TClass cls = row ? row->ItemClass : nullptr;
      if (!cls) {
        ShellLog(kLogAreaStartup, "Collection " + table + " skipped: the stand-in catalogue has no class for it");
        continue;
      }
      auto c = std::make_unique<TStandInRefs>(table, cls);
      c->SetItemSaveLoad(intf.Get());
      intf->LoadCollection(c.get(), nullptr);
      c->SetLoaded(true);
      ShellLog(kLogAreaStartup, "Collection " + table + " loaded: " + std::to_string(c->Count()) + " items");
      gCollections.push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    // The collection that failed is destroyed with its unique_ptr, while those loaded before it
    // stay in the list until the next load or FreeStandInReferences.
    error = e.what();
    return false;
  }
  return true;
}

void FreeStandInReferences() { gCollections.clear(); }

// Joins the entries with commas and no trailing one, such as "CASHGROUPS=1,CASHES=2"; the text is
// empty when nothing is loaded.
std::string StandInReferencesText() {
  std::string text;
  for (auto& c : gCollections) {
    if (!text.empty()) text += ",";
    text += c->Table() + "=" + std::to_string(c->Count());
  }
  return text;
}

}  // namespace qv
