#pragma once
// Reference classes in scripts. Reference and order items keep money,
// quantities, weights, percentages and rates as 64-bit fixed-point integers;
// scripts see them as numbers in natural units (the engine's fixed `double`).
// TQuorvelItemsPropertyAccessProxy does that for the "QV7" and check
// namespaces; the reference-class import of layout scripts
// (DeclareReferenceClasses, RegisterReferenceClasses) does it through its
// marker, TRefCollItemsMarker, whose property-helper hook rescales.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/namespaces.h"

namespace qv {

// A table of scaled type names and their divisors, sorted by name; look-up
// by exact name.
class TScaledTypeTable {
 public:
  TScaledTypeTable(std::initializer_list<std::pair<const char*, int64_t>> rows);
  // The divisor's index; -1 when the name is not in the table.
  int IndexOf(std::string_view typeName) const;
  int64_t Divisor(int index) const { return FRows[size_t(index)].second; }

 private:
  std::vector<std::pair<std::string, int64_t>> FRows;
};

// A stored scaled integer as the engine's fixed value (millionths): stored
// ÷ divisor, through 128 bits; beyond the fixed range the largest (or
// smallest) fixed value, never a wrapped one.
int64_t ScaledToFixed(int64_t stored, int64_t divisor);
// The engine's fixed value (millionths) as the stored scaled integer: raw ×
// divisor ÷ 1,000,000, through 128 bits, kept within 64 bits.
int64_t FixedToScaled(int64_t raw, int64_t divisor);

// The property proxy of the "QV7" and check namespaces.
class TQuorvelItemsPropertyAccessProxy : public TClassPropertyAccessProxy {
  QV_CLASS(TQuorvelItemsPropertyAccessProxy, TClassPropertyAccessProxy)
 public:
  // The scaled table: TQuantity, TMoney, TWeight, TPercent, TRate and
  // TDateTime (1).
  static const TScaledTypeTable& ScaledTypes();
  // The names scripts may always write (UserTag1 ... OpenName).
  static bool IsAlwaysWritable(std::string_view name);

  void CheckAccess(TObject* instance, const TPropInfo& prop, bool& useDefault, int direction,
                   script::TValue& value) override;
  bool GetPropertyDecl(const TPropInfo& prop, std::string& name, uint8_t& access, std::string& typeName) override;
};

// Decides the script type name of a property when a class is imported.
class TScriptImportMarker : public TPersistent {
  QV_CLASS(TScriptImportMarker, TPersistent)
 public:
  virtual bool GetScriptTypeName(const TTypeInfo& type, std::string& name);
  // The property-helper hook of an executor whose classes it imported.
  virtual void RescaleScaledProperty(script::TPropertyAccess& access) {}
};

// The marker of reference collection items: scaled types as "double", floats
// as "float", else the type names of the namespaces.
class TRefCollItemsMarker : public TScriptImportMarker {
  QV_CLASS(TRefCollItemsMarker, TScriptImportMarker)
 public:
  // TQuantity, TMoney, TWeight, TPercent, TRate.
  static const TScaledTypeTable& ScaledTypes();
  bool GetScriptTypeName(const TTypeInfo& type, std::string& name) override;
  // For "class:" helpers: a 64-bit property of a scaled type is rescaled (a
  // write: stored × divisor ÷ 1,000,000; a read: stored ÷ divisor).
  void RescaleScaledProperty(script::TPropertyAccess& access) override;
};

// The process-wide marker, made on first use, freed at the module end.
TRefCollItemsMarker& RefCollItemsMarker();

// Imports class cls (its persistent parents first) with requested access:
// its published properties in declaration order, walked from the last,
// "Coll" left out on check-item lists and "McrPays" on order sessions.
void ImportReferenceClass(script::TCompileTimeImporter& importer, TClass cls, uint8_t access);

// The reference classes of layout scripts: the operation constants, the type
// "dynstr040", the item class of every existing collection 0 to 217 (read
// only), "Ident" on TIdentItem and GetCategory on the menu item class.
void DeclareReferenceClasses(script::TCompileTimeImporter& importer);
// Their run-time side, with the read helper "IDENT" and "GETCATEGORY".
void RegisterReferenceClasses(script::TRuntimeImporter& importer);
// Installs the marker's hook as the executor's property-helper hook.
void InstallReferencePropertyHook(script::TCompilerExecutor& ce);

// The script header lines of every active card-reader algorithm of the
// script-header kind, each block ended by CR LF, in index order.
std::string GetSharedScriptCode();

// The module end: frees the marker.
void DoneReferenceClassesModule();

}  // namespace qv
