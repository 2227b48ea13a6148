#include "script/refclasses.h"

namespace qv {

TScaledTypeTable::TScaledTypeTable(std::initializer_list<std::pair<const char*, int64_t>> rows) {
  for (const auto& r : rows) FRows.emplace_back(r.first, r.second);
}
int TScaledTypeTable::IndexOf(std::string_view) const { return -1; }
int64_t ScaledToFixed(int64_t stored, int64_t) { return stored; }
int64_t FixedToScaled(int64_t raw, int64_t) { return raw; }
const TScaledTypeTable& TQuorvelItemsPropertyAccessProxy::ScaledTypes() {
  static const TScaledTypeTable t({});
  return t;
}
bool TQuorvelItemsPropertyAccessProxy::IsAlwaysWritable(std::string_view) { return false; }
void TQuorvelItemsPropertyAccessProxy::CheckAccess(TObject*, const TPropInfo&, bool& useDefault, int,
                                                   script::TValue&) {
  useDefault = true;
}
bool TQuorvelItemsPropertyAccessProxy::GetPropertyDecl(const TPropInfo& prop, std::string& name, uint8_t& access,
                                                       std::string& typeName) {
  return TClassPropertyAccessProxy::GetPropertyDecl(prop, name, access, typeName);
}
bool TScriptImportMarker::GetScriptTypeName(const TTypeInfo& type, std::string& name) {
  name = ScriptTypeNameOf(type);
  return true;
}
const TScaledTypeTable& TRefCollItemsMarker::ScaledTypes() { return TQuorvelItemsPropertyAccessProxy::ScaledTypes(); }
bool TRefCollItemsMarker::GetScriptTypeName(const TTypeInfo& type, std::string& name) {
  return TScriptImportMarker::GetScriptTypeName(type, name);
}
void TRefCollItemsMarker::RescaleScaledProperty(script::TPropertyAccess&) {}
TRefCollItemsMarker& RefCollItemsMarker() {
  static TRefCollItemsMarker m;
  return m;
}
void ImportReferenceClass(script::TCompileTimeImporter&, TClass, uint8_t) {}
void DeclareReferenceClasses(script::TCompileTimeImporter&) {}
void RegisterReferenceClasses(script::TRuntimeImporter&) {}
void InstallReferencePropertyHook(script::TCompilerExecutor&) {}
std::string GetSharedScriptCode() { return {}; }
void DoneReferenceClassesModule() {}

}  // namespace qv
