#pragma once
// The object model of text layouts: a report (TPDReport) holds documents
// (TPDDocument, one sheet each), documents hold bands (TPDBand, rows repeated
// over a data set), bands hold memos (TPDMemo) and nested bands. Positions are
// character columns and text rows. The report owns every object as their
// component owner; each container keeps its children in order.
//
// Geometry setters clamp or ignore values outside the rules; while a layout
// is being read every setter takes the value as given. A stored layout is
// outside input: a memo placed outside a band raises EPDLayoutError, never
// aborts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "printdoc/data/pddb.h"
#include "printdoc/data/pdvalue.h"
#include "printdoc/layout/pdaggr.h"
#include "printdoc/output/outbuf.h"

namespace qv::printdoc {

QV_EXCEPTION_CLASS(EPDLayoutError, Exception)

QV_ENUM(TReportStage, stDesign, stPrecalc, stShowing)
QV_ENUM(TPDBandType, btReportTitle, btReportSummary, btPageHeader, btPageFooter, btMasterData, btDetailData, btNone)
QV_ENUM(TPDAlignment, taLeftJustify, taRightJustify, taCenter)

class TPDContainer;
class TPDReport;
class TPDDocument;
class TPDBand;
class TPDMemo;

struct TPDRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Overlaps(const TPDRect& o) const {
    return Left < o.Left + o.Width && o.Left < Left + Width && Top < o.Top + o.Height && o.Top < Top + Height;
  }
};

// ---------------------------------------------------------------------------
// Layout scripts run through an interpreter the script host provides.

class TPDScripter {
 public:
  virtual ~TPDScripter() = default;
  // Runs the named procedure of the lines.
  virtual void RunProc(const std::string& name, const TStrings& lines) = 0;
  // The value of a report variable; false when the interpreter holds none.
  virtual bool GetVar(const std::string& name, VarType& value) {
    (void)name;
    (void)value;
    return false;
  }
  // The result of a band's filter procedure for the data set's current
  // record ("Filter" + band name); a record passes when it reads true.
  virtual void EvalFilter(const std::string& procName, VarType& result) {
    (void)procName;
    result.SetBoolean(true);
  }
  // A layout object of the report goes (one object, or every one as the
  // report is cleared for another layout): a program compiled from the
  // layout, and the objects bound to its variables, must not be used again.
  virtual void LayoutChanged() {}
};
using TPDScripterFactory = std::function<std::unique_ptr<TPDScripter>(TPDReport* report)>;
// Process-wide; unset, a report has no interpreter and a script run raises
// EPDLayoutError "no scripter".
void SetPDScripterFactory(TPDScripterFactory factory);
// Called first thing as a report is destroyed, so that what refers to the
// report lets go of it (process-wide; unset: nothing).
using TPDReportFreeHook = std::function<void(TPDReport* report)>;
void SetPDReportFreeHook(TPDReportFreeHook hook);
// Steps done and remainder, every 50th script run (unset: skipped).
using TPDProgressHook = std::function<void(int32_t done, int32_t rest)>;
void SetPDProgressHook(TPDProgressHook hook);
const TPDProgressHook& PDProgressHook();
int64_t PDScriptRunCount();

// Reference collections by name and number for report parameters.
struct TPDCollectionHooks {
  std::function<int32_t(const std::string& name)> NumberOf;  // 0: none
  std::function<std::string(int32_t number)> NameOf;
};
void SetPDCollectionHooks(TPDCollectionHooks hooks);

// ---------------------------------------------------------------------------
// Objects

class TPDObject : public TComponent {
  QV_CLASS(TPDObject, TComponent)
 public:
  // owner: the report or a layout object (whose report becomes the owner); a
  // container owner becomes the parent.
  explicit TPDObject(TComponent* owner = nullptr) : TPDObject(owner, true) {}
  ~TPDObject() override;

  virtual void SetLeft(int32_t v);
  virtual void SetTop(int32_t v);
  virtual void SetWidth(int32_t v);
  virtual void SetHeight(int32_t v);
  virtual int32_t GetHeight() const { return FHeight; }
  virtual int32_t GetTop() const { return FTop; }
  virtual int32_t GetLeft() const { return FLeft; }
  virtual int32_t GetWidth() const { return FWidth; }
  virtual int32_t ClientHeight() const { return GetHeight(); }
  virtual int32_t AbsLeft() const;
  virtual int32_t AbsTop() const;
  virtual int32_t ClientWidth() const { return GetWidth(); }
  virtual void SetAbsLeft(int32_t v);
  virtual void SetAbsTop(int32_t v);
  virtual void SetParent(TPDContainer* parent);
  virtual void SetVisible(bool v) { FVisible = v; }
  virtual std::string DefaultPropertyName() const { return std::string(); }
  virtual bool CanSetBounds(const TPDRect& r, TPDContainer* container);
  virtual bool IsSimple() const;
  virtual TPDDocument* GetDocument() const;
  virtual bool IsPropertyShown(const std::string& name) const { return true; }

  // Runs the named script procedure when the lines hold any; counts the run.
  void RunObjectScript(const std::string& name, const TStrings& lines);
  // The current buffer of the report's printer.
  TOutBuffer* OutBuffer() const;
  bool ContainsPoint(int32_t x, int32_t y) const;
  // 3 outside (below 1 or at or past the height), 0 header, 2 body, 1 footer.
  int SectionOfRow(int32_t row, int32_t height) const;
  // The band itself, a memo's band, else nullptr.
  static TPDBand* OwningBand(TObject* obj);
  // Applies action to every child in order, descending when recursive.
  static void ForEachChild(TPDContainer* container, const std::function<void(TPDObject*)>& action, bool recursive);

  TPDReport* Report() const { return FReport; }
  TPDContainer* Parent() const { return FParent; }
  bool IsLoading() const;
  bool GetVisible() const { return FVisible; }
  TStringList* Script() const { return FScript.get(); }
  TPDRect Bounds() const { return {GetLeft(), GetTop(), GetWidth(), GetHeight()}; }

  // An empty name outside loading is refused silently.
  void SetObjectName(const std::string& name);

 protected:
  // Descendants attach (parent, then report) at the end of their own
  // constructor, once the object is whole.
  TPDObject(TComponent* owner, bool attach);
  void Attach(TComponent* owner);
  // The suggested name made unique in the report ("Band1", "Memo2").
  void Suggest(const std::string& base);
  bool ParentIsNone() const { return FParent == nullptr; }

  int32_t FLeft = 0, FTop = 0, FWidth = 10, FHeight = 1;
  bool FVisible = true;
  bool FConstructing = true;
  bool FIsContainer = false;
  TPDReport* FReport = nullptr;
  TPDContainer* FParent = nullptr;
  std::unique_ptr<TStringList> FScript;

 private:
  friend class TPDReport;
  friend class TPDContainer;
  friend class TPDBand;
  QV_PROPERTIES {
    QV_PROP(Name, GetName, SetObjectName).Stored(false);
    QV_PROP(Visible, GetVisible, SetVisible).Default(1);
    QV_PROP_RO(Script, Script);
  }
};

class TPDContainer : public TPDObject {
  QV_CLASS(TPDContainer, TPDObject)
 public:
  explicit TPDContainer(TComponent* owner = nullptr) : TPDContainer(owner, true) {}
  ~TPDContainer() override;

  virtual void SortChildren();
  virtual void Prepare() {}
  virtual int32_t UsedRows() const { return FUsedRows; }
  void SetUsedRows(int32_t v) { FUsedRows = v; }
  virtual void AddChild(TPDObject* child);
  virtual void RemoveChild(TPDObject* child);
  virtual bool CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const;
  // The innermost container at an absolute point (this or a child).
  virtual TPDContainer* FindContainerAt(int32_t x, int32_t y);
  bool IsSimple() const override;
  std::string DefaultPropertyName() const override { return "Script"; }

  int ChildCount() const { return int(FChildren.size()); }
  TPDObject* Child(int index) const { return FChildren[size_t(index)]; }
  const std::vector<TPDObject*>& Children() const { return FChildren; }
  int ContainerCount() const { return FContainerCount; }
  int32_t GetColor() const { return FColor; }
  void SetColor(int32_t v) { FColor = v; }

 protected:
  TPDContainer(TComponent* owner, bool attach);
  std::vector<TPDObject*> FChildren;  // not owned: the report owns them
  int FContainerCount = 0;
  int32_t FUsedRows = 0;
  int32_t FColor = 0;

 private:
  QV_PROPERTIES { QV_PROP(Color, GetColor, SetColor).Default(0); }
};

// ---------------------------------------------------------------------------
// Collections of the report

class TPDReportParam : public TCollectionItem {
  QV_CLASS(TPDReportParam, TCollectionItem)
 public:
  TPDReportParam() = default;
  void Assign(TPersistent* source) override;
  std::string GetRefName() const;
  void SetRefName(const std::string& v);
  std::string GetDisplayName() const override;
  std::string FFieldName;
  int32_t FRefID = 0;
  int32_t FValue = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(FieldName);
    QV_PROP(RefName, GetRefName, SetRefName).Stored(false);
    QV_FIELD(RefID);
    QV_FIELD(Value).Default(0);
    QV_PROP_RO(Name, GetDisplayName).Stored(false);
  }
};

class TPDReportParams : public TCollection {
  QV_CLASS(TPDReportParams, TCollection)
 public:
  TPDReportParams() : TCollection(TPDReportParam::ClassInfo()) {}
  TPDReportParam* Items(int i) const { return static_cast<TPDReportParam*>(TCollection::Items(i)); }
  TPDReportParam* Add() { return static_cast<TPDReportParam*>(TCollection::Add()); }
  int IndexOf(std::string_view fieldName) const;
  TPDReportParam* Find(std::string_view fieldName) const;
  void Clear();
  // Keeps the ";" conditions whose field is a parameter's.
  void SetFilter(std::string_view text);
  const std::string& Filter() const { return FFilter; }

 private:
  std::string FFilter;
};

class TPDUnionItem : public TCollectionItem {
  QV_CLASS(TPDUnionItem, TCollectionItem)
 public:
  TPDUnionItem() = default;
  std::string FName, FTable1, FTable2;

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Table1);
    QV_FIELD(Table2);
  }
};

class TPDUnionItems : public TCollection {
  QV_CLASS(TPDUnionItems, TCollection)
 public:
  TPDUnionItems() : TCollection(TPDUnionItem::ClassInfo()) {}
  TPDUnionItem* Items(int i) const { return static_cast<TPDUnionItem*>(TCollection::Items(i)); }
  TPDUnionItem* Add() { return static_cast<TPDUnionItem*>(TCollection::Add()); }
};

class TPDVariable : public TCollectionItem {
  QV_CLASS(TPDVariable, TCollectionItem)
 public:
  TPDVariable() = default;
  const std::string& GetVarName() const { return FSysName; }
  void SetVarName(const std::string& v) {
    FSysName = v;
    FUserName = v;
  }
  std::string GetTypeStr() const;
  void SetTypeStr(const std::string& v);
  void Assign(TPersistent* source) override;

  std::string FAltSysName;
  std::string FUserName;
  std::string FSysName;
  TVarType FKind = vtNone;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, GetVarName, SetVarName);
    QV_PROP(UserName, FUserName, FUserName).Stored(false);
    QV_PROP(SysName, FSysName, FSysName).Stored(false);
    QV_FIELD(AltSysName);
    QV_PROP(TypeStr, GetTypeStr, SetTypeStr);
  }
};

class TPDVariables : public TCollection {
  QV_CLASS(TPDVariables, TCollection)
 public:
  TPDVariables() : TCollection(TPDVariable::ClassInfo()) {}
  TPDVariable* Items(int i) const { return static_cast<TPDVariable*>(TCollection::Items(i)); }
  TPDVariable* Add(const std::string& name, TVarType kind);
  TPDVariable* AddEx(const std::string& userName, const std::string& sysName, TVarType kind,
                     const std::string& altSysName);
  // First variable whose user, system or alternative system name equals the
  // name ignoring case; -1.
  int IndexOf(std::string_view name) const;
};

// The variables every layout knows: thirteen names, then those the order
// data sources add. Filled on first use.
TPDVariables& PDGlobalVariables();

// ---------------------------------------------------------------------------
// Report, documents, bands, memos

// What a run that writes XML in place of printer rows keeps: the caller sets
// the switches and targets, the run the rest.
struct TPDXmlState {
  bool On = false;         // XML instead of printer rows
  bool TableMode = false;  // a table of header, body and footer rows
  bool HeaderPending = false, BodyPending = false;  // "<rhead>", "<rbody>" still to come
  TStrings* Lines = nullptr;  // targets: a line each write
  TStream* Stream = nullptr;  // ... and the same followed by CR LF
  int32_t Depth = 0;          // open row and element tags
  int32_t BufferDepth = 0;    // while above 0, writes collect in Pending
  std::string Pending;
  bool AttrOpen = false;      // an element is open for attributes
  std::string ElementText;    // content of the element being closed
  std::string RowKind = "b";  // "h" header, "b" body, "f" footer
  std::string CellClass = "xl25";
  int32_t LastRow = -1;       // output row of the last table row opened
};

class TPDReport : public TPDContainer {
  QV_CLASS(TPDReport, TPDContainer)
 public:
  TPDReport();
  ~TPDReport() override;

  // Frees every object, empties the collections, FixedHeight 0, TwoPasses
  // true, XMLEncoding empty.
  void Clear();
  void AddChild(TPDObject* child) override;
  void SetWidth(int32_t v) override;
  int32_t GetWidth() const override { return FWidth; }

  TPDPrinter* Printer() const { return FPrinter.get(); }
  TPDScripter* Scripter() const { return FScripter.get(); }
  TPDDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TPDDataSource* ds) { FDataSource = ds; }
  TReportStage GetStage() const { return FStage; }
  void SetStage(TReportStage s) { FStage = s; }
  TPDVariables* IVars() const { return FIVars.get(); }
  TPDUnionItems* UnionTables() const { return FUnionTables.get(); }
  TPDReportParams* RepParams() const { return FRepParams.get(); }
  int32_t GetFixedHeight() const { return FFixedHeight; }
  void SetFixedHeight(int32_t v) { FFixedHeight = v; }
  bool GetTwoPasses() const { return FTwoPasses; }
  void SetTwoPasses(bool v) { FTwoPasses = v; }
  const std::string& GetXMLEncoding() const { return FXMLEncoding; }
  void SetXMLEncoding(const std::string& v) { FXMLEncoding = v; }
  int32_t GetEngineVer() const { return FEngineVer; }
  void SetEngineVer(int32_t v) { FEngineVer = v; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t v) { FPageNo = v; }

  std::string MaketName, MaketComment, RestaurantCode;

  // The locale snapshots memos format with: the main one, and the one of
  // memos in the alternative language. Both start as the settings current
  // when the report is made.
  TFormatSettings MainFormat, AltFormat;

  // Run state: the band being run and the data set the interpreter works
  // on (nullptr outside a run).
  TPDBand* RunningBand = nullptr;
  TPDDataSet* CurrentDataSet = nullptr;
  TPDDocument* RunningDocument = nullptr;

  // The XML output of a run (printdoc/layout/pdxml.h).
  TPDXmlState Xml;

  // Reading: every object is in its loading state meanwhile.
  void BeginLoading() { ++FLoading; }
  void EndLoading() { --FLoading; }
  bool Loading() const { return FLoading > 0; }

 private:
  QV_PROPERTIES {
    QV_PROP(EngineVer, GetEngineVer, SetEngineVer);
    QV_PROP(Width, GetWidth, SetWidth);
    QV_PROP_RO(Stage, GetStage).Stored(false);
    QV_PROP_RO(IVars, IVars);
    QV_PROP_RO(UnionTables, UnionTables);
    QV_PROP_RO(RepParams, RepParams);
    QV_PROP(FixedHeight, GetFixedHeight, SetFixedHeight);
    QV_PROP(TwoPasses, GetTwoPasses, SetTwoPasses);
    QV_PROP(XMLEncoding, GetXMLEncoding, SetXMLEncoding);
  }
  int32_t FEngineVer = 1;
  TReportStage FStage = stDesign;
  std::unique_ptr<TPDPrinter> FPrinter;
  std::unique_ptr<TPDScripter> FScripter;
  std::unique_ptr<TPDVariables> FIVars;
  std::unique_ptr<TPDUnionItems> FUnionTables;
  std::unique_ptr<TPDReportParams> FRepParams;
  TPDDataSource* FDataSource = nullptr;
  int32_t FFixedHeight = 0;
  bool FTwoPasses = false;
  std::string FXMLEncoding;
  int32_t FPageNo = 0;
  int FLoading = 0;
};

class TPDDocument : public TPDContainer {
  QV_CLASS(TPDDocument, TPDContainer)
 public:
  explicit TPDDocument(TComponent* owner = nullptr);

  void SetLeft(int32_t) override {}
  void SetTop(int32_t) override {}
  int32_t GetLeft() const override { return 0; }
  int32_t GetTop() const override { return 0; }
  void SetWidth(int32_t v) override;
  void SetHeight(int32_t v) override;
  int32_t AbsLeft() const override { return 0; }
  int32_t AbsTop() const override { return 0; }
  bool CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const override;
  void SortChildren() override;
  void Prepare() override { FUsedRows = 0; }
  std::string DefaultPropertyName() const override { return "IVars"; }

  int32_t GetFixedHeight() const;
  void SetFixedHeight(int32_t v);
  bool IsFixedHeightStored() const;
  int32_t OwnFixedHeight() const { return FFixedHeight; }
  bool GetTwoPasses() const;
  void SetTwoPasses(bool v);
  bool GetNewPage() const { return FNewPage; }
  void SetNewPage(bool v) { FNewPage = v; }
  TPDVariables* IVars() const;
  TPDUnionItems* UnionTables() const;
  TPDReportParams* RepParams() const;
  std::string GetXMLEncoding() const;
  void SetXMLEncoding(const std::string& v);
  int32_t GetDocHeight() const { return GetHeight(); }
  void SetDocHeight(int32_t v) { SetHeight(v); }

 private:
  QV_PROPERTIES {
    QV_PROP(Height, GetDocHeight, SetDocHeight);
    QV_PROP(FixedHeight, GetFixedHeight, SetFixedHeight).QV_STORED(IsFixedHeightStored);
    QV_PROP(TwoPasses, GetTwoPasses, SetTwoPasses).Stored(false);
    QV_PROP(NewPage, GetNewPage, SetNewPage).Default(0);
    QV_PROP_RO(IVars, IVars).Stored(false);
    QV_PROP_RO(RepParams, RepParams).Stored(false);
    QV_PROP_RO(UnionTables, UnionTables).Stored(false);
    QV_PROP(XMLEncoding, GetXMLEncoding, SetXMLEncoding).Stored(false);
  }
  int32_t FFixedHeight = 0;
  bool FNewPage = false;
};

class TBandSection : public TPersistent {
  QV_CLASS(TBandSection, TPersistent)
 public:
  TBandSection(TPDBand* band, int kind) : FBand(band), FKind(kind) {}
  int32_t GetSize() const { return FSize; }
  // Outside loading: the section rules of the band (see TPDBand).
  void SetSize(int32_t v);
  bool GetDoubleWidth() const { return FDoubleWidth; }
  void SetDoubleWidth(bool v);
  void SetSizeRaw(int32_t v) { FSize = v; }
  int Kind() const { return FKind; }
  TPDBand* Band() const { return FBand; }
  bool FColored = false, FDoubleHeight = false, FHideEmptyLines = false;

 private:
  QV_PROPERTIES {
    QV_FIELD(Colored).Default(0);
    QV_FIELD(DoubleHeight).Default(0);
    QV_PROP(DoubleWidth, GetDoubleWidth, SetDoubleWidth).Default(0);
    QV_FIELD(HideEmptyLines).Default(0);
    QV_PROP(Size, GetSize, SetSize).Default(1);
  }
  TPDBand* FBand;
  int FKind;  // 0 header, 1 body, 2 footer
  bool FDoubleWidth = false;
  int32_t FSize = 1;
};

class TPDBand : public TPDContainer {
  QV_CLASS(TPDBand, TPDContainer)
 public:
  explicit TPDBand(TComponent* owner = nullptr);
  ~TPDBand() override;

  void SetLeft(int32_t) override {}
  int32_t GetLeft() const override { return 0; }
  int32_t GetWidth() const override;
  void SetWidth(int32_t) override {}
  int32_t GetHeight() const override;
  void SetHeight(int32_t v) override;
  int32_t AbsLeft() const override { return 0; }
  void SetParent(TPDContainer* parent) override;
  bool CanPlace(TClass cls, const TPDRect& r, const TPDObject* obj) const override;
  bool IsSimple() const override;
  bool IsPropertyShown(const std::string& name) const override;
  std::string DefaultPropertyName() const override;

  TBandSection* Header() const { return FHeader.get(); }
  TBandSection* Body() const { return FBody.get(); }
  TBandSection* Footer() const { return FFooter.get(); }
  TPDBandType GetBandType() const { return FBandType; }
  void SetBandType(TPDBandType t);
  const std::string& GetCategory() const { return FCategory; }
  void SetCategory(const std::string& v);
  const std::string& GetDataSetName() const { return FDataSetName; }
  void SetDataSetName(const std::string& v);
  TPDDataSet* DataSet() const { return FDataSet; }
  TStringList* BeforeStart() const { return FBeforeStart.get(); }
  TStringList* AfterFinish() const { return FAfterFinish.get(); }
  TPDFieldDefs* CalcFields() const { return FCalcFields.get(); }
  // Section rules of TBandSection::SetSize.
  void ResizeSection(TBandSection* section, int32_t size);
  // The section kind of a row of the band: 0 header, 1 body, 2 footer.
  int SectionKindOfRow(int32_t row) const;

  // Run state, set by the report run for every record.
  std::string LinkNames, LinkValues;  // ";"-separated
  int32_t RecNo = 0;                  // 0-based record index
  bool FirstMemo = false;             // the next memo printed places the record
  int32_t MemoOffset = 0;             // band row that lands on the first free row
  int32_t XmlDepth = 0;               // the XML depth when the band's run began
  int32_t StartRow = 0;               // the output row at which the band's run began
  // The data set the band runs over (its own copy during a run).
  void SetRunDataSet(TPDDataSet* ds) { FDataSet = ds; }
  // A data set the band made for itself: owned until replaced or released,
  // and the band's data set from now on.
  TPDDataSet* SetOwnDataSet(std::unique_ptr<TPDDataSet> ds);
  void ReleaseOwnDataSet();
  bool OwnsDataSet() const { return FOwnDataSet != nullptr; }
  // The aggregate definitions of the band's memos.
  TAggrList& Aggregates() { return FAggregates; }

  std::string FFilter, FSortKeys, FGroupFields, FXmlSection, FChildXMLTag;
  bool FShowEmpty = false, FIsChildMemoXMLAttributes = false;

 private:
  int32_t SectionStart(const TBandSection* s) const;
  bool RowsFree(int32_t from, int32_t to) const;  // no child in rows [from, to)
  void MoveChildren(int32_t fromRow, int32_t delta);
  TPDMemo* AddMemo(const std::string& name, const std::string& content);

  QV_PROPERTIES {
    QV_PROP(Top, GetTop, SetTop);
    QV_PROP(Height, GetHeight, SetHeight);
    QV_PROP_RO(Header, Header);
    QV_PROP_RO(Body, Body);
    QV_PROP_RO(Footer, Footer);
    QV_PROP(BandType, GetBandType, SetBandType).Default(btNone);
    QV_FIELD(Filter);
    QV_FIELD(SortKeys);
    QV_PROP(DataSetName, GetDataSetName, SetDataSetName);
    QV_PROP(Category, GetCategory, SetCategory);
    QV_FIELD(GroupFields);
    QV_FIELD(ShowEmpty).Default(0);
    QV_PROP_RO(BeforeStart, BeforeStart);
    QV_PROP_RO(AfterFinish, AfterFinish);
    QV_FIELD(XmlSection);
    QV_PROP_RO(CalcFields, CalcFields);
    QV_FIELD(ChildXMLTag);
    QV_FIELD(IsChildMemoXMLAttributes).Default(0);
  }
  std::unique_ptr<TBandSection> FHeader, FBody, FFooter;
  TPDBandType FBandType = btNone;
  std::string FDataSetName, FCategory;
  std::unique_ptr<TStringList> FBeforeStart, FAfterFinish;
  std::unique_ptr<TPDFieldDefs> FCalcFields;
  TPDDataSet* FDataSet = nullptr;  // looked up in the report's data source
  std::unique_ptr<TPDDataSet> FOwnDataSet;
  TAggrList FAggregates;
};

class TPDMemo : public TPDObject {
  QV_CLASS(TPDMemo, TPDObject)
 public:
  explicit TPDMemo(TComponent* owner = nullptr);
  void SetParent(TPDContainer* parent) override;
  bool IsSimple() const override;
  std::string DefaultPropertyName() const override { return "Content"; }

  TStringList* Content() const { return FContent.get(); }
  TPDBand* Band() const { return FBand; }
  // The working lines of the current print, and whether a script filled them.
  TStringList* Lines() const { return FLines.get(); }
  bool LinesFilled() const { return FLinesFilled; }
  void SetLinesFilled(bool v) { FLinesFilled = v; }
  int32_t GetMLeft() const { return GetLeft(); }
  void SetMLeft(int32_t v) { SetLeft(v); }
  int32_t GetMTop() const { return GetTop(); }
  void SetMTop(int32_t v) { SetTop(v); }
  int32_t GetMWidth() const { return GetWidth(); }
  void SetMWidth(int32_t v) { SetWidth(v); }
  int32_t GetMHeight() const { return GetHeight(); }
  void SetMHeight(int32_t v) { SetHeight(v); }

  TPDAlignment FAlignment = taLeftJustify;
  std::string FFormat, FXmlClass, FXmlAttr, FXmlTag;
  bool FHideZeros = false, FWordWrap = false, FAltLang = false;

 private:
  QV_PROPERTIES {
    QV_PROP(Left, GetMLeft, SetMLeft);
    QV_PROP(Top, GetMTop, SetMTop);
    QV_PROP(Width, GetMWidth, SetMWidth);
    QV_PROP(Height, GetMHeight, SetMHeight);
    QV_FIELD(Alignment).Default(taLeftJustify);
    QV_PROP_RO(Content, Content);
    QV_FIELD(Format);
    QV_FIELD(HideZeros).Default(0);
    QV_FIELD(WordWrap).Default(0);
    QV_FIELD(AltLang).Default(0);
    QV_FIELD(XmlClass);
    QV_FIELD(XmlAttr);
    QV_FIELD(XmlTag);
  }
  TPDBand* FBand = nullptr;
  std::unique_ptr<TStringList> FContent;
  std::unique_ptr<TStringList> FLines;  // the expanded text of the current print
  bool FLinesFilled = false;
};

// ---------------------------------------------------------------------------
// Storage: the binary component stream of the report with its children, or
// the same stream's text form ("object Report: TPDReport" ... "end"). A
// layout that cannot be read raises EReadError (a truncated or inconsistent
// stream: "Stream read error") or EPDLayoutError and leaves the report empty.
// Unknown properties and values of the wrong kind are skipped.

void LoadLayout(TPDReport& report, std::string_view bytes);
std::string SaveLayout(TPDReport& report);
// The text form of a layout.
std::string SaveLayoutText(TPDReport& report);

// The captions of a band without data set and of one whose data set is gone,
// translated at module start.
const std::string& NoneCaption();
const std::string& InvalidCaption();

// Module start: classes registered, captions translated, the memo charset
// hooks installed, the escape table of the working folder loaded. Answers a
// line for the start-up log.
std::string InitLayoutModule();
void DoneLayoutModule();

}  // namespace qv::printdoc
