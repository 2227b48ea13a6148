#pragma once
// The XML receipt namespace: makes TXMLReceiptParameters known to every
// script, so that a script procedure can take one as its parameter.
#include <string>

#include "script/namespaces.h"

namespace qv {

class TXMLReceiptParameters : public TPersistent {
  QV_CLASS(TXMLReceiptParameters, TPersistent)
 public:
  std::string FReceiptXML;
  std::string FCardCode;
  bool FDoTransfer = false;
  bool FSilentMode = false;

 private:
  QV_PROPERTIES {
    QV_FIELD(ReceiptXML);
    QV_FIELD(CardCode);
    QV_FIELD(DoTransfer);
    QV_FIELD(SilentMode);
  }
};

class TXMLReceiptNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TXMLReceiptNameSpace, TCommonScriptsNamespace)
 public:
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
};

}  // namespace qv
