#pragma once
// Reference data as XML: TRefXMLWriter writes a reference collection or one
// item through the object-to-XML writer, adding what reference data needs
// (macro properties, names of linked items, child items of classifier
// trees, priority order, the code pages of string properties), and
// TXMLNetWriterFilterClass decides which items a request gets (its item
// filter, only active items, the property filters) while the data version
// guards the answer against changes made while the write yields.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/netstream/comprw_xml.h"
#include "remote/xmlapi/propfilter.h"

namespace qv {

class TReferentCollection;
class TReferentItem;
class TChildInfo;

// An object as a reference item (nullptr: none), by its dynamic type: the
// cast is made once per type met, and the pointer adjustment it took is
// applied to every further object of that type (a write asks for each item
// of a collection, nearly always of one or two types).
class TRefItemCast {
 public:
  template <class From>
  TReferentItem* operator()(From* obj) {
    if (!obj) return nullptr;
    const std::type_info* type = &typeid(*obj);
    for (const TEntry& e : FTypes)
      if (e.Type == type) return e.Item ? reinterpret_cast<TReferentItem*>(reinterpret_cast<char*>(obj) + e.Delta) : nullptr;
    TReferentItem* item = Cast(obj);
    // A handful of types at most; beyond that every further type is cast.
    if (FTypes.size() < 8)
      FTypes.push_back({type, item != nullptr, item ? reinterpret_cast<char*>(item) - reinterpret_cast<char*>(obj) : 0});
    return item;
  }

 private:
  struct TEntry {
    const std::type_info* Type;
    bool Item;
    std::ptrdiff_t Delta;
  };
  static TReferentItem* Cast(TObject* obj);
  static TReferentItem* Cast(TIdentItem* obj);
  std::vector<TEntry> FTypes;
};

// Flag bits of TRefXMLWriter, one per Boolean of a "GetRefData" request.
constexpr uint8_t kRefXmlWithMacroProp = 1;     // "WithMacroProp": reference and custom properties
constexpr uint8_t kRefXmlOnlyActive = 2;        // "OnlyActive"
constexpr uint8_t kRefXmlMacroPropTags = 4;     // "MacroPropTags": such properties as elements
constexpr uint8_t kRefXmlWithoutTagNames = 8;   // "WithoutTagNames": in one "PropList"
constexpr uint8_t kRefXmlLinkNames = 16;        // "LinkNames": names of linked items
constexpr uint8_t kRefXmlMacroPropExtra = 32;   // "MacroPropExtra": without the extra kinds

// The code page a string property of obj is written in: UTF-8 for the
// generated UTF-8 properties, binary (Base64) for the picture of an image
// node and the link path and value list of an OLAP cube field, else the
// charset of the language the property is stored in (TXmlStringConverter).
void RefXmlCodePage(TObject* obj, const TPropInfo* prop, int& codePage, int& extra);

// The process's link registry: the collection whose items an integer
// property names, under "Class.Property:Type", ".Property:Type" or
// ".:Type" (looked up in that order). Nothing registers by default: link
// names are then never written.
void RegisterXmlLinkCollection(const std::string& key, int16_t collectionNumber);
void ClearXmlLinkCollections();

class TRefXMLWriter : public TXMLWriter {
 public:
  TRefXMLWriter(std::string_view maskText, uint8_t flags);
  ~TRefXMLWriter() override;

  uint8_t Flags() const { return FFlags; }
  // Child items of classifier items: 0 none; 1 a folder of collection gets
  // its children of its own collection; 2 a folder gets its children of
  // other collections; any other mode all its children. The collection
  // written as a whole gets the root's children (in every mode but 2).
  void SetChildItemsMode(int32_t mode, TReferentCollection* collection);
  // For one item written on its own: the properties a mask chooses for a
  // collection's items ("{Name,Code}") are the item's, as "Name,Code" are.
  void UseItemsMaskForItem();
  // Properties holding their default values are written too (the default).
  void SetWriteDefaults(bool on) { WriteAll = on; }

 protected:
  TClass GetObjectClass(TObject* obj) override;
  bool PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop) override;
  void WriteProperty(TObject* obj, const TPropInfo* prop) override;
  void WriteSortCollection(TSortCollection* collection) override;
  void GetChildItems(TObject* obj, std::vector<TPersistent*>& list) override;
  void ConvertToWide(int codePage, std::u16string& wide, const std::string& text) override;
  bool WriteItemText(TIdentItem* item, const TPropList& list, std::string& text, int64_t& values,
                     bool& plain) override;

 private:
  class TItemProvider;
  void WriteLinkName(TObject* obj, const TPropInfo* prop);
  int CachedCodePage(TObject* obj, const TPropInfo* prop, int codePage);
  TReferentItem* RefItemOf(TObject* obj);

  uint8_t FFlags;
  int32_t FChildMode = 0;
  TReferentCollection* FChildCollection = nullptr;
  std::unique_ptr<TItemProvider> FProvider;
  // The last object asked about, as a reference item (nullptr: none).
  TObject* FLastObject = nullptr;
  TReferentItem* FLastItem = nullptr;
  TRefItemCast FRefItemCast;
  std::map<std::pair<TClass, const TPropInfo*>, int> FCodePages;
  // What the answer leaves out: the property filters ask the same.
  TXmlHiddenProps FHidden;
  // How the items of a class write their values as text, found once per
  // class and property list for the write: per written property its kind
  // of value and its attribute's name (quote opened); Text false when some
  // property cannot be written so.
  enum class TTextOp : uint8_t { Ord, Int64, Str };
  struct TTextStep {
    const TPropInfo* Prop;
    TTextOp Op;
    std::string Head;
  };
  struct TTextPlan {
    TClass Class;
    const TPropList* List;
    bool Text = false;
    bool Plain = true;
    std::vector<TTextStep> Steps;
  };
  const TTextPlan& TextPlanOf(TObject* obj, const TPropList& list);
  std::vector<std::unique_ptr<TTextPlan>> FTextPlans;
  const TTextPlan* FLastTextPlan = nullptr;
  std::string FTextValue;
};

// Decides for an item of a reference collection whether it is written; nil
// filter parts pass everything.
using TXmlItemFilter = std::function<bool(TReferentItem* item)>;

// The item filter of a "GetRefData" write, placed in front of the writer's
// filter chain. An item passes when the item filter accepts it, it is
// active in its hierarchy (with onlyActive) and the property filter
// matches it. Whenever an item is written and the task's time slice is
// used up, the write yields to the other tasks; EXMLCommonError "Data
// version changed on writing" when the item's collection changed meanwhile.
class TXMLNetWriterFilterClass : public TChainNetWriterFilterClass {
 public:
  TXMLNetWriterFilterClass(IPropsFilterPtr propsFilter, TXmlItemFilter itemFilter, bool onlyActive)
      : FPropsFilter(std::move(propsFilter)), FItemFilter(std::move(itemFilter)), FOnlyActive(onlyActive) {}
  void Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) override;
  // Whether the last root item asked about (not in a collection) was written.
  bool RootWritten() const { return FRootWritten; }

 private:
  IPropsFilterPtr FPropsFilter;
  TXmlItemFilter FItemFilter;
  bool FOnlyActive;
  bool FRootWritten = false;
  TRefItemCast FRefItemCast;
};

}  // namespace qv
