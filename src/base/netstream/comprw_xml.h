#pragma once
// Objects as XML: TXMLWriter writes an object in the self-describing net form
// (XML variant) into a temporary stream, and NetStreamToXml turns that stream
// into elements and attributes. Masks choose the properties as for the
// binary form.
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/netstream/comprw.h"
#include "base/object/codepages.h"

namespace qv {

// The code pages of string properties in the XML form: the system's 8-bit
// page, UTF-8 (CodePageUtf8), binary data shown as Base64, and the charset of
// a dictionary language (kXmlCodePageCharset + the charset).
inline constexpr int kXmlCodePageAnsi = 3;
inline constexpr int kXmlCodePageBinary = 0x70000001;
inline constexpr int kXmlCodePageCharset = 0x70000100;

// Chooses how a string property becomes text: codePage kXmlCodePageAnsi
// (CodePageUtf8 for UTF8String properties on entry), CodePageUtf8, 1200
// UTF-16, kXmlCodePageBinary; extra is free for the converter.
using TXmlStringConverter =
    std::function<void(TObject* obj, const TPropInfo* prop, int& codePage, int& extra)>;

// Items of a collection written straight as their text (what the text
// conversion would make of their values), each in the place of the value
// block it would have taken: Text[From, To) goes before the item that starts
// at At (or before the collection's end), Values is the count of values it
// holds, Plain whether its names are of plain name characters.
struct TXmlItemTexts {
  struct TPiece {
    size_t At, From, To;
    int64_t Values;
    bool Plain;
  };
  std::string Text;
  std::vector<TPiece> Pieces;
  bool Empty() const { return Pieces.empty(); }
};

namespace detail {
struct TXmlTempHolder {
  TMemoryStream TempStream;
};
}  // namespace detail

class TXMLWriter : private detail::TXmlTempHolder, public TNetWriter {
 public:
  explicit TXMLWriter(std::string_view maskText, TPropListProvider propListProvider = nullptr);
  ~TXMLWriter() override;

  // Half of the time for writing, the other half is left for the conversion.
  void SetMaxRunMs(int32_t ms) { TimeBudgetMs = ms / 2; }
  // 0 component, 1 sorted collection or identified item, 2 anything else.
  static int RootKind(TObject* obj);
  // Converts what WriteObject wrote into element (mode as RootKind).
  void WriteToXml(pugi::xml_node element, int mode);
  // The same conversion, for a collection (mode 1) with its items as text
  // (NetBytesToXmlText); other modes go into element alone (answers false).
  bool WriteToXmlText(pugi::xml_node element, int mode, std::string& content, bool& plainNames);

  TXmlStringConverter StringConverter;
  bool SplitCaretNames = false;
  bool CaretAsPropList = false;
  bool IgnoreEnums = false;
  // The items of the collection written go straight to text where the
  // writer can (WriteItemText); WriteToXmlText then takes them, and that is
  // the only conversion such a write may be given to.
  bool ItemsAsText = false;

 protected:
  void WriteProperties(TObject* obj) override;
  bool IsSelfDescribing() override { return IgnoreEnums ? false : TNetWriter::IsSelfDescribing(); }
  bool MaskAllows(const std::string& upperName, const std::string& className) override;
  void WriteStringValue(TObject* obj, const TPropInfo* prop, const std::string& text) override;
  void WriteSortCollection(TSortCollection* collection) override;
  // The text converted to UTF-16 from the given code page.
  virtual void ConvertToWide(int codePage, std::u16string& wide, const std::string& text);
  // The child items of an object (none here; the reference XML writer
  // answers an item's children).
  virtual void GetChildItems(TObject* obj, std::vector<TPersistent*>& list);
  // Writes the pseudo-property "RIChildItems"; answers the entries written.
  int WriteChildItems(const std::vector<TPersistent*>& list);

  bool ChildItemsWritten = false;

  // The values of an item of the outermost collection (its properties of
  // list) as attributes onto text, after its element's name and ident, as
  // the text conversion writes them (XmlValueAttr, AppendXmlAttrText): each
  // name once, none "Ident"; values counts them, plain turns false for a
  // name not of plain name characters. false (what it appended is dropped)
  // when the item cannot be written so: it then goes the usual way, and so
  // it does when the class writes anything of its own beside the values.
  virtual bool WriteItemText(TIdentItem* item, const TPropList& list, std::string& text, int64_t& values,
                             bool& plain);
  void WritePropertyList(TObject* obj, const TPropList& list) override;
  void WriteCollectionItem(TIdentItem* item) override;
  // Whether every ASCII text comes through the conversion of a code page
  // (to UTF-16 and the rule of WriteWideRule) as the same bytes: then such
  // a text is written as it is. Probed once per code page for the write.
  bool AsciiPassesAs(int codePage);

 private:
  std::vector<std::pair<int, bool>> AsciiPasses;
  TXmlItemTexts ItemTexts;
  bool TextCollection = false;  // the items of the collection being written may go to text
  // The item being written as text: what it has come to.
  enum class TItemText : uint8_t { None, Pending, Written };
  TIdentItem* TextItem = nullptr;
  TItemText TextState = TItemText::None;
  size_t TextValuesAt = 0;  // the value block's size when its values went to text
  size_t TextFrom = 0;      // where its text starts in ItemTexts.Text
  size_t TextCountHint = 0;  // how many items the collection may give
  int64_t TextValues = 0;
  bool TextPlain = true;
};

// Converts a self-describing net stream at the stream's position into
// element: mode 0 a component root (not used by this system: a read error),
// 1 a collection (an identified item root is a one-item collection), 2 plain
// properties. A malformed stream raises ENetReadError.
void NetStreamToXml(TStream& stream, pugi::xml_node element, int mode, bool caretAsPropList, bool splitCaretNames,
                    bool ignoreEnums);

// NetStreamToXml of a collection (mode 1) from bytes, with its items as
// text: the collection's own properties go into element, and the text
// pugixml writes (raw, UTF-8) for the children the items would give element
// (its "Items", or a child collection's "Child" elements) is appended to
// content (nothing for a child collection without items); plainNames turns
// false when that text, read back and written again, could come out
// otherwise (a name not of plain ASCII name characters, a blank text).
// Answers false when it converted into element alone, as NetStreamToXml
// does: after a failure, which leaves element as NetStreamToXml leaves it
// and raises what it raises.
bool NetBytesToXmlText(std::string_view bytes, pugi::xml_node element, bool caretAsPropList, bool splitCaretNames,
                       bool ignoreEnums, std::string& content, bool& plainNames, const TXmlItemTexts* itemTexts = nullptr);

// Called after every 200 converted values with the number of hundreds so far.
using TXmlProgressProc = std::function<void(int hundreds)>;
void SetXmlProgressProc(TXmlProgressProc proc);

// Characters that XML 1.0 cannot hold in a document (control characters other
// than tab, line feed and carriage return, U+FFFE, U+FFFF) are written as
// "_xHHHH_" (the code point in four hexadecimal digits), bytes that are not
// UTF-8 as "_xDC80_".."_xDCFF_" (0xDC00 + the byte), and a "_" that would
// read as the start of such an escape as "_x005F_". Printer escape codes in
// texts thus survive the XML form, and XmlUnescapeValue gives every value back
// byte for byte.
std::string XmlEscapeValue(std::string_view text);
std::string XmlUnescapeValue(std::string_view text);
// A valid XML element or attribute name made of part: kept as it is when it
// already is one; otherwise a name that starts with a character a name cannot
// start with (a digit, "-", ".") gets a leading "_", and an empty part is "_".
// part holds only characters valid inside a name (UTF-8).
std::string XmlNamePart(std::string_view part);

// The attribute a value named name takes on its item's element in the text
// conversion: Attr its name; Flat when it goes onto the item's own element
// (no dotted name, no caret split with splitCaretNames); Plain when Attr is
// of plain ASCII name characters.
struct TXmlValueAttr {
  std::string Attr;
  bool Flat = false;
  bool Plain = false;
};
TXmlValueAttr XmlValueAttr(std::string_view name, bool splitCaretNames);
// A string value as an attribute's text onto out: escaped as XmlEscapeValue
// escapes it, then as pugixml writes attribute values.
void AppendXmlAttrText(std::string& out, std::string_view text);
// The same for an ASCII text; false (nothing appended) for any other.
bool AppendXmlAttrAscii(std::string& out, std::string_view text);

// Float text as the XML attributes carry it: 15 significant digits,
// decimal point ".", independent of any locale.
std::string XmlFloatText(double v);
// "P%dDT%dH%dM%dS" / "PT%dH%dM%dS" of a TDTInterval (days).
std::string NetDurationText(double days);

}  // namespace qv
