#pragma once
// Documents (DOCUMENTS, 72), layouts (MAKETS, 45) and layout scheme details
// (MAKETSCHEMEDETAILS, 47): what the print engine reads of a layout and
// which printer purposes print it.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "catalogue/stations.h"

namespace qv {

QV_ENUM(TQV7DocumentFlag, dfDenyDetails, dfDenyDocuments, dfSystem, dfDenyPreview)

class TQV7Document : public TCatNamedClassifierItem {
  QV_CLASS(TQV7Document, TCatNamedClassifierItem)
 public:
  TQV7Document() { FStatus = rsActive; }
  explicit TQV7Document(int32_t ident) : TCatNamedClassifierItem(ident) { FStatus = rsActive; }
  int32_t GetParentRefNo() const override { return 72; }
  // Documents nest through their Document link.
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    std::string GetParentFieldName() const override { return "Document"; }
  };
  QV_CAT_LINK_ACCESSORS((Document, TLinkToDocument))

 public:
  // The document whose children become customer-relations documents.
  static constexpr int32_t kCRMDocument = 100;
  std::string FDataSourceName = "TReportDataSource";
  bool FIsFiscal = false, FIsReport = true, FLogPrintFact = false, FLogPrintData = false;
  int32_t FFlags = 0, FMinMakVersion = 0;
  bool HasFlag(TQV7DocumentFlag f) const { return (FFlags >> int(f)) & 1; }
  bool GetIsSystem() const { return HasFlag(dfSystem); }
  // A document's preset mode is data of its own: stored as written, with no
  // right asked, and copied like any other property.
  void SetYNXPreset(TqvPresetMode v) { StorePresetValue(v); }
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // While edited, a document told that document 100 changed (it was put
  // under it) becomes a customer-relations document.
  void LinkedItemChanged(int32_t message, TObject* sender) override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Document, TLinkToDocument));
    QV_FIELD(DataSourceName);
    QV_FIELD(IsFiscal);
    QV_FIELD(IsReport);
    QV_FIELD(Flags);
    QV_FIELD(MinMakVersion);
    QV_FIELD(LogPrintFact);
    QV_FIELD(LogPrintData);
    QV_PROP_RO(IsSystem, GetIsSystem);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
  }
};

class TMaket : public TCatNamedClassifierItem {
  QV_CLASS(TMaket, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 72; }
  QV_CAT_LINK_ACCESSORS((Document, TLinkToDocument))

 public:
  int16_t GetWidth() const { return FWidth; }
  // A width of 10 or less is stored as 40.
  void SetWidth(int16_t v) { FWidth = v <= 10 ? 40 : v; }
  int32_t FFlags = 0, FIntFiscRegFlags = 0, FMakVersion = 0;
  bool GetIsGraphMaket() const { return (FFlags >> 1) & 1; }
  void SetIsGraphMaket(bool v) { FFlags = v ? (FFlags | 2) : (FFlags & ~2); }
  // Bits 0 to 8 of IntFiscRegFlags; the higher bits stay.
  tFiscRegPrintFlags GetFiscRegFlags() const { return tFiscRegPrintFlags::FromBits(uint32_t(FIntFiscRegFlags) & 0xFFFF); }
  void SetFiscRegFlags(tFiscRegPrintFlags v) { FIntFiscRegFlags = int32_t((uint32_t(FIntFiscRegFlags) & ~0x1FFu) | (v.Bits() & 0x1FF)); }
  // The class of the layout by its kind: TMaketGraph for a graphic one.
  TClass GetInfoClass() const override;
  // The layout's document (collection 72, without waiting); nil when missing.
  TQV7Document* GetDocumentItem();
  // The print engine hands the layout it built from this item: a fiscal
  // document that is no report prints with the fiscal groups of the dishes
  // (frpUseTaxDishType added to the layout's FiscRegFlags).
  void FixupLayout(TObject* layout) override;

 private:
  int16_t FWidth = 40;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Document, TLinkToDocument));
    QV_PROP(Width, GetWidth, SetWidth);
    QV_FIELD(Flags);
    QV_PROP(IsGraphMaket, GetIsGraphMaket, SetIsGraphMaket).Stored(false);
    QV_FIELD(IntFiscRegFlags);
    QV_PROP(FiscRegFlags, GetFiscRegFlags, SetFiscRegFlags).Stored(false);
    QV_FIELD(MakVersion);
  }
};
class TMaketText : public TMaket {
  QV_CLASS(TMaketText, TMaket)
 public:
  using TMaket::TMaket;
};
class TMaketGraph : public TMaket {
  QV_CLASS(TMaketGraph, TMaket)
 public:
  TMaketGraph() { SetIsGraphMaket(true); }
  explicit TMaketGraph(int32_t ident) : TMaket(ident) { SetIsGraphMaket(true); }
};
QV_CAT_COLLECTION(TMakets, TReferentCollection)

// The value a layout scheme shows per document (its choice of scheme).
QV_NAMED_STRING(TMaketSelectorAssign)

// Layout schemes (MAKETSCHEMES, 46), a tree of schemes. A scheme shows one
// value per document: it reads "N/A" and ignores writes; offered for the
// documents with an ident that neither deny details nor are system ones and
// are not both fiscal and a report.
class TMaketScheme : public TCatNamedClassifierItem {
  QV_CLASS(TMaketScheme, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 46; }
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToMaketScheme))

 public:
  TMaketSelectorAssign GetDocumentAssign(int32_t) { return TMaketSelectorAssign("N/A"); }
  void SetDocumentAssign(int32_t, TMaketSelectorAssign) {}

 private:
  QV_PROPERTIES { QV_CAT_LINK_PROP((Parent, TLinkToMaketScheme)); }
};

class TMaketSchemeDetail : public TCatNamedClassifierItem {
  QV_CLASS(TMaketSchemeDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 46; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToMaketScheme))

 public:
  TLinkToMaket GetMaket() const { return FMaket; }
  // On a loaded detail a new layout also sets the status: active with one,
  // inactive without.
  void SetMaket(TLinkToMaket v);
  TLinkToPrinterPurpose FMainPrinterPurpose, FRsrvPrinterPurpose, FNFMainPrinterPurpose, FNFRsrvPrinterPurpose;
  int32_t FXMLMaket = 0, FNFMaket = 0, FXMLPrinterPurpose = 0, FFlags = 0, FFixedHeight = 0;
  std::string FRepParams;
  int16_t GetCopies() const { return FCopies; }
  // 0 copies is stored as 1.
  void SetCopies(int16_t v) { FCopies = v == 0 ? 1 : v; }
  TDeviceTypes GetDeviceTypes() const { return FDeviceTypes; }
  // Printing types only (4135).
  void SetDeviceTypes(TDeviceTypes v);
  // Active by the base rules and, when its layout exists, only with the
  // layout active in its hierarchy.
  bool IsActive() override;
  // Its own name, else its layout's, else "Undefined".
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }

 private:
  TLinkToMaket FMaket;
  int16_t FCopies = 1;
  TDeviceTypes FDeviceTypes;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToMaketScheme));
    QV_PROP(Maket, GetMaket, SetMaket);
    QV_FIELD(XMLMaket);
    QV_FIELD(NFMaket);
    QV_FIELD(MainPrinterPurpose);
    QV_FIELD(RsrvPrinterPurpose);
    QV_FIELD(NFMainPrinterPurpose);
    QV_FIELD(NFRsrvPrinterPurpose);
    QV_FIELD(XMLPrinterPurpose);
    QV_FIELD(RepParams);
    QV_PROP(Copies, GetCopies, SetCopies);
    QV_FIELD(Flags);
    QV_FIELD(FixedHeight);
    QV_PROP(DeviceTypes, GetDeviceTypes, SetDeviceTypes);
  }
};

// The choice of a layout scheme for a document (DOCUMENTMAKETSCHEMELINKS, 162).
class TDocumentMaketSchemeLink : public TCatNamedClassifierItem {
  QV_CLASS(TDocumentMaketSchemeLink, TCatNamedClassifierItem)
 public:
  TDocumentMaketSchemeLink() { FStatus = rsActive; }
  explicit TDocumentMaketSchemeLink(int32_t ident) : TCatNamedClassifierItem(ident) { FStatus = rsActive; }
  int32_t GetParentRefNo() const override { return 162; }
  TLinkToMaketScheme FMaketScheme;
  TLinkToDocument FDocumentItem;
  // "%s, %s": the scheme's and the document's names.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }

 private:
  QV_PROPERTIES {
    QV_FIELD(MaketScheme);
    QV_FIELD(DocumentItem);
  }
};
QV_CAT_COLLECTION(TDocumentMaketSchemeLinks, TReferentCollection)

// The preset protection of documents (0x71 below the item's preset, and the
// children their flags deny) and of layouts (0x6D below, else 0x60).
uint8_t DocumentPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);
uint8_t MaketPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

}  // namespace qv
