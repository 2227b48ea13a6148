#pragma once
// The property filters of "GetRefData": a request's "PROPFILTERS" element
// holds "PROPFILTER" elements, each a test of one property of an item or a
// container of further tests joined by AND, OR or XOR; an item is written
// only when the whole tree matches it.
//
//   <PROPFILTERS>
//     <PROPFILTER Name="Status" Value="3"/>                      equal
//     <PROPFILTER Kind="OR">                                     a container
//       <PROPFILTER Name="Name" Substring="soup"/>               contains, any case
//       <PROPFILTER Name="Code" Value="^2\d\d$" Masked="1"/>     a regular expression
//     </PROPFILTER>
//   </PROPFILTERS>
//
// Request texts are UTF-8; a property is found by its name among the
// published, custom and reference properties of the item's class ("-" in a
// name stands for the "^" of a reference property's name). Regular
// expressions are PCRE2's, run with a match limit and a depth limit: a
// client's pattern cannot hold the task thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "base/netstream/comprw_xml.h"
#include "base/object/intf.h"
#include "base/object/typinfo.h"
#include "refs/model/referent.h"

namespace qv {

// The code pages of string properties in the XML form: base/netstream/comprw_xml.h.
inline bool IsCharsetCodePage(int codePage) { return codePage >= kXmlCodePageCharset && codePage <= 0x700001FF; }
// A property's bytes as the XML form shows them (UTF-8; binary as Base64
// without line breaks; a UTF-8 value without its byte-order mark), and
// UTF-8 back into a property's bytes (Base64 decoded: EXMLCommonError for
// text that is none).
std::string XmlPropTextToUtf8(int codePage, std::string_view bytes);
std::string Utf8ToXmlPropText(int codePage, std::string_view utf8);
// The same between a charset's bytes and UTF-16.
std::u16string CharsetTextToWide(int charset, std::string_view bytes);

// Whether the XML API keeps a property of an item out of what it tells a
// client: the item hides it (IsHiddenProp: a password parameter's texts, a
// device's link password) or its value is secret (IsSecretPropInfo), as
// IsHiddenPropInfo says. GetRefData's writer leaves such a property out of
// its answer and a property filter never reads it, both through this one
// test, so a filter tells nothing the answer would not show. The secret
// part depends on the property alone and is asked once per property.
class TXmlHiddenProps {
 public:
  bool Hidden(TReferentItem* item, const TPropInfo* prop) { return prop && (Secret(prop) || ItemHides(item, prop)); }
  // The parts: the property's value is secret for every item; the item
  // hides it (Hidden of a property that Secret said is not).
  bool Secret(const TPropInfo* prop);
  static bool ItemHides(TReferentItem* item, const TPropInfo* prop) { return item && item->IsHiddenProp(prop->Name); }

 private:
  std::unordered_map<const TPropInfo*, bool> FSecret;
  const TPropInfo* FLast = nullptr;
  bool FLastSecret = false;
};

// Whether an object passes a filter.
class IPropsFilter : public IInterface {
 public:
  virtual bool Match(TObject* obj) = 0;
};
using IPropsFilterPtr = TIntfPtr<IPropsFilter>;

class TPropRegex;

// A node of the tree.
class TPropFilterRecord {
 public:
  virtual ~TPropFilterRecord();
};

// One property test. Masked: the property's text must contain a match of
// the regular expression Value; otherwise the property must equal Value.
// A reference item that hides the property (TXmlHiddenProps) never passes
// the test, whatever the value: it is never read.
class TPropFilterItem : public TPropFilterRecord {
 public:
  TPropFilterItem(std::string propName, std::string value, bool masked);
  ~TPropFilterItem() override;
  // A test whose Substring the property's text must contain, in any letter case.
  static std::unique_ptr<TPropFilterItem> Substring(std::string propName, const std::string& text);

  bool Match(TObject* obj, const TXmlStringConverter& codePages);
  const std::string& PropName() const { return FPropName; }
  const std::string& Value() const { return FValue; }
  bool Masked() const { return FMasked; }

 private:
  // The property of obj's class (found once per class; item is obj as a
  // reference item, nullptr when it is none); false when the name does not
  // resolve.
  bool Resolve(TObject* obj, TReferentItem* item);
  bool MatchUnmasked(TObject* obj, const TXmlStringConverter& codePages);
  bool MatchMasked(TObject* obj, const TXmlStringConverter& codePages);
  int CodePageOf(TObject* obj, const TXmlStringConverter& codePages) const;

  std::string FPropName;  // as the request gives it
  std::string FValue;     // UTF-8
  bool FMasked;
  std::unique_ptr<TPropRegex> FRegex;
  TXmlHiddenProps FHidden;
  // The property found for FClass, and Value converted for it.
  TClass FClass = nullptr;
  const TPropInfo* FProp = nullptr;
  bool FConverted = false;
  int FCodePage = 0;
  int64_t FOrd = 0;
  double FFloat = 0;
  bool FWholeDay = false;
  std::string FBytes;
  std::u16string FWide;
};

// The way a container joins its members.
enum TPropFilterKind : uint8_t { pfcAND = 0, pfcOR = 1, pfcXOR = 2 };

class tPropFilterContainer : public TPropFilterRecord {
 public:
  explicit tPropFilterContainer(uint8_t kind) : Kind(kind) {}
  // AND: every member matches (none: true); OR: some member matches (none:
  // false); XOR: exactly one does (none: false). Members are asked in
  // order until the answer is known.
  bool Match(TObject* obj, const TXmlStringConverter& codePages);
  uint8_t Kind;
  std::vector<std::unique_ptr<TPropFilterRecord>> Items;
};

// The tree of a request, its top level a container of kind AND. The
// code-page rule is the writer's: string properties compare in the code
// page they are written in.
class tPropsFilter : public TCountedIntf<IPropsFilter> {
 public:
  explicit tPropsFilter(TXmlStringConverter codePages) : FCodePages(std::move(codePages)) {}
  bool Match(TObject* obj) override { return Root.Match(obj, FCodePages); }
  tPropFilterContainer Root{pfcAND};

 private:
  TXmlStringConverter FCodePages;
};

// The filter of a "PROPFILTERS" element: nullptr when it has no
// "PROPFILTER" child. A "PROPFILTER" with child elements is a container
// ("Kind" AND, OR or XOR in any case, anything else OR; its children other
// than "PROPFILTER" are passed over); one without is a test ("Name", then
// "Substring", else "Value" and "Masked"). A missing attribute raises
// EXMLError, a regular expression that does not compile or containers
// nested deeper than 64 levels EXMLCommonError.
IPropsFilterPtr MakePropsFilter(pugi::xml_node filters, TXmlStringConverter codePages);

}  // namespace qv
