#include "remote/xmlapi/refxml.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "base/lang/langconv.h"
#include "base/object/scopeexit.h"
#include "base/object/sysutils.h"
#include "base/tasks/tasks.h"
#include "base/text/qvutils.h"
#include "platform/mutex.h"
#include "refs/items/nameditems.h"
#include "refs/items/priority.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "remote/xmlapi/xmlnodes.h"

namespace qv {

namespace {

platform::TMutex gLinkLock;
std::map<std::string, int16_t> gLinkCollections GUARDED_BY(gLinkLock);

bool FindLinkCollection(const std::string& key, int16_t& number) {
  platform::TLockGuard l(gLinkLock);
  auto it = gLinkCollections.find(UpperCase(key));
  if (it == gLinkCollections.end()) return false;
  number = it->second;
  return true;
}

// Whether an item is active in its hierarchy: named classifier items know
// it; items of other kinds are active while they are.
bool ActiveInHierarchy(TReferentItem* item) {
  if (auto* named = dynamic_cast<INamedClassifierItem*>(item)) return named->GetActiveHierarchy();
  return item->IsActive();
}

// The items of a priority collection in their priority order.
std::vector<TReferentItem*> PriorityOrdered(TCustomPriorityCollection* collection) {
  std::vector<TReferentItem*> items;
  items.reserve(size_t(collection->Count()));
  for (int32_t i = 0; i < collection->Count(); ++i) items.push_back(collection->ItemAt(i));
  TPriorityOrder& order = collection->PriorityOrder();
  std::stable_sort(items.begin(), items.end(),
                   [&order](TReferentItem* a, TReferentItem* b) { return order.Compare(a, b) < 0; });
  return items;
}

}  // namespace

void RegisterXmlLinkCollection(const std::string& key, int16_t collectionNumber) {
  platform::TLockGuard l(gLinkLock);
  gLinkCollections[UpperCase(key)] = collectionNumber;
}

void ClearXmlLinkCollections() {
  platform::TLockGuard l(gLinkLock);
  gLinkCollections.clear();
}

void RefXmlCodePage(TObject* obj, const TPropInfo* prop, int& codePage, int& extra) {
  (void)extra;
  if (!prop || !prop->PropType) return;
  if (prop->PropType->Name == "UTF8String") {
    codePage = CodePageUtf8;
    return;
  }
  const std::string cls = obj ? obj->ClassName() : std::string();
  if ((SameText(prop->Name, "Image") && UpperCase(cls).find("IMAGENODE") != std::string::npos) ||
      ((SameText(prop->Name, "LinkPath") || SameText(prop->Name, "FltValueList")) && UpperCase(cls).find("CUBEFIELD") != std::string::npos)) {
    codePage = kXmlCodePageBinary;
    return;
  }
  // Other strings are stored in the charset of the program's language.
  codePage = kXmlCodePageCharset + GetLanguageCharset(false);
}

TReferentItem* TRefItemCast::Cast(TObject* obj) { return dynamic_cast<TReferentItem*>(obj); }
TReferentItem* TRefItemCast::Cast(TIdentItem* obj) { return dynamic_cast<TReferentItem*>(obj); }

// ---- the writer ---------------------------------------------------------------------------------

// Items of a reference collection as the writer sees them: in priority
// order for priority collections, else in the collection's own order.
class TRefXMLWriter::TItemProvider : public ISortColProvider {
 public:
  TIdentItem* GetItem(TSortCollection* collection, int index) override {
    Prepare(collection);
    return index >= 0 && size_t(index) < FItems.size() ? FItems[size_t(index)] : nullptr;
  }
  int GetCount(TSortCollection* collection) override {
    Prepare(collection);
    return int(FItems.size());
  }

 private:
  void Prepare(TSortCollection* collection) {
    if (collection == FCollection) return;
    FCollection = collection;
    FItems.clear();
    if (auto* priority = dynamic_cast<TCustomPriorityCollection*>(collection)) {
      FItems = PriorityOrdered(priority);
      return;
    }
    for (int32_t i = 0; i < collection->Count(); ++i) FItems.push_back(static_cast<TReferentItem*>(collection->GetItem(i)));
  }
  TSortCollection* FCollection = nullptr;
  std::vector<TReferentItem*> FItems;
};

TRefXMLWriter::TRefXMLWriter(std::string_view maskText, uint8_t flags)
    : TXMLWriter(maskText), FFlags(flags), FProvider(std::make_unique<TItemProvider>()) {
  // A menu holds dishes, combos and tariffs, each written under its own
  // class; a priority collection keeps its priority order across them.
  MixedItemClasses = true;
  if (FFlags & (kRefXmlWithMacroProp | kRefXmlMacroPropTags)) {
    // Reference and custom properties beside the published ones; the extra
    // kinds only when not asked to leave them out.
    const bool skipExtra = (FFlags & kRefXmlMacroPropExtra) != 0;
    PropListProvider = [skipExtra](TClass cls, uint8_t) {
      TPropList list;
      GetAllPropInfos(cls, list, skipExtra);
      list.erase(std::remove_if(list.begin(), list.end(), [](const TPropInfo* p) { return IsSecretPropInfo(p); }),
                 list.end());
      return list;
    };
  } else {
    PropListProvider = &GetClassPropListCallback;
  }
  CaretAsPropList = (FFlags & kRefXmlWithoutTagNames) != 0;
  SplitCaretNames = (FFlags & kRefXmlMacroPropTags) != 0;
  StringConverter = [this](TObject* obj, const TPropInfo* prop, int& codePage, int& extra) {
    codePage = CachedCodePage(obj, prop, codePage);
    (void)extra;
  };
}

TRefXMLWriter::~TRefXMLWriter() = default;

void TRefXMLWriter::UseItemsMaskForItem() {
  const TMask* mask = GetMask();
  if (!mask) return;
  const auto& entries = mask->GetEntries();
  if (std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return !e.empty() && e[0] == '{'; }))
    SetMask(mask->ItemsMask());
}

void TRefXMLWriter::SetChildItemsMode(int32_t mode, TReferentCollection* collection) {
  FChildMode = mode;
  FChildCollection = mode == 0 ? nullptr : collection;
}

int TRefXMLWriter::CachedCodePage(TObject* obj, const TPropInfo* prop, int codePage) {
  const auto key = std::make_pair(obj ? obj->ClassType() : nullptr, prop);
  auto it = FCodePages.find(key);
  if (it != FCodePages.end()) return it->second;
  int extra = 0;
  RefXmlCodePage(obj, prop, codePage, extra);
  FCodePages.emplace(key, codePage);
  return codePage;
}

TReferentItem* TRefXMLWriter::RefItemOf(TObject* obj) {
  if (obj != FLastObject) {
    FLastObject = obj;
    FLastItem = FRefItemCast(obj);
  }
  return FLastItem;
}

TClass TRefXMLWriter::GetObjectClass(TObject* obj) {
  if (TReferentItem* item = RefItemOf(obj)) {
    if (TClass cls = item->GetInfoClass()) return cls;
  }
  return TXMLWriter::GetObjectClass(obj);
}

bool TRefXMLWriter::PropertyAllowed(TClass cls, const std::string& className, const TPropInfo* prop) {
  // The kind-wide reference property stands for all of its kind: it has no
  // value of its own.
  if (prop && prop->Name.find("^0") != std::string::npos) return false;
  return TXMLWriter::PropertyAllowed(cls, className, prop);
}

void TRefXMLWriter::WriteProperty(TObject* obj, const TPropInfo* prop) {
  if (FHidden.Hidden(RefItemOf(obj), prop)) return;
  TXMLWriter::WriteProperty(obj, prop);
  if ((FFlags & kRefXmlLinkNames) && prop->Kind() == tkInteger) WriteLinkName(obj, prop);
}

void TRefXMLWriter::WriteLinkName(TObject* obj, const TPropInfo* prop) {
  const int64_t value = GetOrdProp(obj, prop);
  if (value == 0) return;
  const std::string type = prop->PropType ? prop->PropType->Name : std::string();
  int16_t number = 0;
  if (!FindLinkCollection(std::string(obj->ClassName()) + "." + prop->Name + ":" + type, number) &&
      !FindLinkCollection("." + prop->Name + ":" + type, number) && !FindLinkCollection(".:" + type, number))
    return;
  TReferentCollection* collection = FindReferenceByNumber(number);
  if (!collection) return;
  TReferentItem* linked = nullptr;
  static constexpr std::string_view kEnumLink = "TLinkToEnumPropValues";
  if (type.compare(0, kEnumLink.size(), kEnumLink) == 0) {
    // An enumeration's values: the one whose value text is the property's.
    const std::string valueText = std::to_string(value);
    const int32_t enumIdent = std::atoi(type.c_str() + kEnumLink.size());
    for (int32_t i = 0; i < collection->Count() && !linked; ++i) {
      TReferentItem* item = collection->ItemAt(i);
      const TPropInfo* owner = GetPropInfo(item->ClassType(), "EnumIdent");
      const TPropInfo* text = GetPropInfo(item->ClassType(), "ValueText");
      if (owner && text && GetOrdProp(item, owner) == enumIdent && GetStrProp(item, text) == valueText) linked = item;
    }
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    linked = collection->FindItem(int32_t(value));
  }
  if (!linked) return;
  WritePropName(prop->Name + "Name");
  WriteString(linked->Name());
}

void TRefXMLWriter::WriteSortCollection(TSortCollection* collection) {
  auto* ref = dynamic_cast<TReferentCollection*>(collection);
  if (!ref) {
    TXMLWriter::WriteSortCollection(collection);
    return;
  }
  // Nobody changes the collection while its items are ordered and written.
  ref->EnterExclusive(true, "TRefXMLWriter.SortColItemByIndex");
  TScopeExit leave([ref] { ref->LeaveExclusive(); });
  ISortColProvider* saved = SortColProvider;
  SortColProvider = dynamic_cast<TCustomPriorityCollection*>(collection) ? FProvider.get() : saved;
  TScopeExit restore([this, saved] { SortColProvider = saved; });
  TXMLWriter::WriteSortCollection(collection);
}

void TRefXMLWriter::GetChildItems(TObject* obj, std::vector<TPersistent*>& list) {
  if (FChildMode == 0) return;
  TClassifierItem* folder = nullptr;
  if (auto* classifier = dynamic_cast<TClassifier*>(obj)) {
    // The collection written as a whole gets its root's children.
    if (FChildMode == 2 || classifier != FChildCollection) return;
    folder = classifier->GetRootItem();
  } else {
    folder = dynamic_cast<TClassifierItem*>(obj);
  }
  if (!folder) return;
  TClassifier* classifier = folder->GetClassifier();
  struct TCollect {
    std::vector<TReferentItem*> Items;
  } collect;
  folder->ForEachChild(
      {},
      [](void* data, TReferentItem*, TReferentItem* child, bool&, TOpenArray) {
        static_cast<TCollect*>(data)->Items.push_back(child);
      },
      &collect);
  std::vector<TReferentItem*> children;
  for (TReferentItem* child : collect.Items) {
    const bool own = child->Collection() == classifier;
    if (FChildMode == 1 && (!own || folder->Collection() != FChildCollection)) continue;
    if (FChildMode == 2 && own) continue;
    if ((FFlags & kRefXmlOnlyActive) && !ActiveInHierarchy(child)) continue;
    children.push_back(child);
  }
  // Priority collections keep their order among the children too: the
  // children of each collection stay together, the collections in the order
  // met, and those of a priority collection are ordered by its own priority
  // (another collection's items have no priority of its kind).
  std::vector<TReferentCollection*> met;
  std::vector<std::pair<size_t, TReferentItem*>> ranked;
  bool anyPriority = dynamic_cast<TCustomPriorityCollection*>(classifier) != nullptr;
  for (TReferentItem* child : children) {
    TReferentCollection* owner = child->Collection();
    auto at = std::find(met.begin(), met.end(), owner);
    if (at == met.end()) {
      met.push_back(owner);
      at = met.end() - 1;
      anyPriority = anyPriority || dynamic_cast<TCustomPriorityCollection*>(owner) != nullptr;
    }
    ranked.emplace_back(size_t(at - met.begin()), child);
  }
  if (anyPriority) {
    std::stable_sort(ranked.begin(), ranked.end(), [&met](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      auto* priority = dynamic_cast<TCustomPriorityCollection*>(met[a.first]);
      return priority && priority->PriorityOrder().Compare(a.second, b.second) < 0;
    });
  }
  for (const auto& [rank, child] : ranked) list.push_back(child);
}

void TRefXMLWriter::ConvertToWide(int codePage, std::u16string& wide, const std::string& text) {
  if (IsCharsetCodePage(codePage)) {
    wide = CharsetTextToWide(codePage - kXmlCodePageCharset, text);
    return;
  }
  TXMLWriter::ConvertToWide(codePage, wide, text);
}

const TRefXMLWriter::TTextPlan& TRefXMLWriter::TextPlanOf(TObject* obj, const TPropList& list) {
  TClass cls = obj->ClassType();
  if (FLastTextPlan && FLastTextPlan->Class == cls && FLastTextPlan->List == &list) return *FLastTextPlan;
  for (const auto& p : FTextPlans)
    if (p->Class == cls && p->List == &list) return *(FLastTextPlan = p.get());
  auto plan = std::make_unique<TTextPlan>();
  plan->Class = cls;
  plan->List = &list;
  plan->Text = WriteAll && !(FFlags & kRefXmlLinkNames);
  std::vector<std::string> names{"Ident"};
  for (const TPropInfo* prop : list) {
    if (!plan->Text) break;
    // Secret values are never written; hidden ones are asked per item.
    if (FHidden.Secret(prop)) continue;
    TTextStep step{prop, TTextOp::Ord, {}};
    switch (prop->Kind()) {
      case tkInteger:
      case tkChar: step.Op = TTextOp::Ord; break;
      case tkInt64: step.Op = TTextOp::Int64; break;
      case tkString:
      case tkLString: {
        // Texts of a code page that keeps ASCII as it is: an ASCII value is
        // written as it is (others go the usual way).
        int codePage = prop->PropType && prop->PropType->Name == "UTF8String" ? CodePageUtf8 : kXmlCodePageAnsi;
        int extra = 0;
        if (StringConverter) StringConverter(obj, prop, codePage, extra);
        plan->Text = codePage != kXmlCodePageBinary && AsciiPassesAs(codePage);
        step.Op = TTextOp::Str;
        break;
      }
      default: plan->Text = false; break;
    }
    const TXmlValueAttr attr = XmlValueAttr(prop->Name, SplitCaretNames);
    // An attribute of the item's own element, once.
    if (!attr.Flat || std::find(names.begin(), names.end(), attr.Attr) != names.end()) plan->Text = false;
    names.push_back(attr.Attr);
    plan->Plain = plan->Plain && attr.Plain;
    step.Head = " " + attr.Attr + "=\"";
    plan->Steps.push_back(std::move(step));
  }
  FTextPlans.push_back(std::move(plan));
  return *(FLastTextPlan = FTextPlans.back().get());
}

bool TRefXMLWriter::WriteItemText(TIdentItem* item, const TPropList& list, std::string& text, int64_t& values,
                                  bool& plain) {
  if (FChildMode != 0) return false;
  TReferentItem* ref = RefItemOf(item);
  if (!ref) return false;
  const TTextPlan& plan = TextPlanOf(item, list);
  if (!plan.Text) return false;
  for (const TTextStep& step : plan.Steps) {
    // The plan holds no secret property: what is left is the item's part.
    if (TXmlHiddenProps::ItemHides(ref, step.Prop)) continue;
    char digits[24];
    switch (step.Op) {
      case TTextOp::Ord:
      case TTextOp::Int64: {
        const int64_t v = step.Op == TTextOp::Ord ? GetOrdValue(item, step.Prop) : GetInt64Prop(item, step.Prop);
        text += step.Head;
        text.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
        break;
      }
      case TTextOp::Str: {
        GetStrValue(item, step.Prop, FTextValue);
        text += step.Head;
        if (!AppendXmlAttrAscii(text, FTextValue)) return false;
        break;
      }
    }
    text += '"';
    ++values;
  }
  plain = plan.Plain;
  return true;
}

// ---- the item filter ----------------------------------------------------------------------------

void TXMLNetWriterFilterClass::Allows(TNetWriter& writer, TSortCollection* collection, bool& allow, TIdentItem* item) {
  TReferentItem* refItem = FRefItemCast(item);
  if (refItem) {
    if (FItemFilter && !FItemFilter(refItem)) allow = false;
    else if (FOnlyActive && !ActiveInHierarchy(refItem)) allow = false;
    else if (FPropsFilter && !FPropsFilter->Match(refItem)) allow = false;
  }
  if (allow && Next) Next->Allows(writer, collection, allow, item);
  if (!collection) FRootWritten = allow;
  if (!allow || !refItem) return;
  TReferentCollection* owner = refItem->Collection();
  if (owner && IsSwitchDue()) {
    // Other tasks run between items; an answer must not mix two versions
    // of the collection.
    const TRefDataVersion version = owner->DataVersion;
    SwitchTasks();
    if (owner->DataVersion != version) throw EXMLCommonError("Data version changed on writing");
  }
}

}  // namespace qv
