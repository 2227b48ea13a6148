/*
 * Publishes the receipt parameter class to the compiler and to the runtime. Its published fields
 * are all that scripts get: no methods and no global variable are added here.
 */
#include "script/xmlreceipt.h"

namespace qv {

void TXMLReceiptNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  script::THostClass* cls = nullptr;
  ImportClassAtCompile(importer, TXMLReceiptParameters::ClassInfo(), cls, script::kAccessReadWrite);
}

void TXMLReceiptNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  script::TRuntimeClass* cls = nullptr;
  ImportClassAtRuntime(importer, TXMLReceiptParameters::ClassInfo(), cls);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TXMLReceiptParameters)
QV_CLASS_IMPL(TXMLReceiptNameSpace)
}  // namespace qv
