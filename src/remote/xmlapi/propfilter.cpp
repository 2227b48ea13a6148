/*
 * Turns the filter elements of a request into a tree of property tests and runs that tree against
 * one object at a time. Patterns are compiled while the tree is built, so a bad one fails before
 * an object is looked at. A match walks down the containers; each test looks up its property,
 * refuses a hidden one and compares the typed value or searches the value's text. A test remembers
 * the property and converted value for the last class it met, so matching changes the tree and two
 * threads must not share one.
 */
#include "remote/xmlapi/propfilter.h"

// Must stand before the include: pcre2.h maps its generic names to the 8-bit functions by this
// width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <cmath>

#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/object/variants.h"
#include "base/text/base64.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "base/text/xmldepth.h"
#include "devices/prtman.h"
#include "refs/model/refprops.h"
#include "remote/xmlapi/xmlnodes.h"
#include "remote/xmlapi/xmlutil.h"

namespace qv {

namespace {

// What one match may cost: steps of the matcher, depth of its backtracking
// and its memory (KiB). A pattern that needs more fails the command.
constexpr uint32_t kRegexMatchLimit = 1000000;
constexpr uint32_t kRegexDepthLimit = 10000;
constexpr uint32_t kRegexHeapLimitKiB = 16384;
// Date-time values within a second of each other are the same instant.
constexpr double kOneSecond = 1.0 / 86400.0;

[[noreturn]] void FilterError(const std::string& text) { throw EXMLCommonError(text); }

// PCRE2 answers a negative number for a code it does not know or a message that does not fit the
// buffer; the bare code is reported then.
std::string PcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// from_chars takes a minus but no plus sign, so a plus is removed first. The whole text has to be
// used up: "12a", " 12" and a number beyond 64 bits all fail. After a failure value may still have
// been written, as 12 for "12a", so callers must go by the result.
bool ParseInt64(std::string_view text, int64_t& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// from_chars ignores the locale: the decimal separator is a point on every station, and "1.5" and
// "1e3" are both read.
bool ParseXmlNumber(std::string_view text, double& value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool IsDateTimeProp(const TPropInfo* prop) {
  return prop->PropType == TypeInfo<TDateTime>() || prop->PropType->Name == "TDateTime";
}

// A Variant equal to a text as the variant comparison finds it: the text is
// read as the variant's own type; a text that cannot be is not equal.
bool VariantEqualsText(const Variant& v, const std::string& utf8) {
  if (v.IsNull()) return false;
  if (v.IsEmpty()) return utf8.empty();
  if (v.VarType() == varOleStr) return v.AsWideString() == AnsiToWideCP(CodePageUtf8, utf8);
  if (v.IsString()) return v.AsString() == Utf8ToAnsi(utf8);
  // Booleans also accept the words; any other text goes on to the numeric tests below.
  if (v.VarType() == varBoolean) {
    if (SameText(utf8, "true")) return v.AsBoolean();
    if (SameText(utf8, "false")) return !v.AsBoolean();
  }
  if (v.IsOrdinal()) {
    int64_t n = 0;
    return ParseInt64(utf8, n) && v.AsInt64() == n;
  }
  // Compared exactly, unlike a float property, which is given a small tolerance in MatchUnmasked.
  double d = 0;
  return v.IsFloat() && ParseXmlNumber(utf8, d) && v.AsDouble() == d;
}

std::string VariantText(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return {};
  if (v.VarType() == varOleStr) return WideToUtf8(v.AsWideString());
  if (v.IsFloat() && v.VarType() != varCurrency) return XmlFloatText(v.AsDouble());
  return AnsiToUtf8(v.AsString());
}

// "YYYY-MM-DDTHH:NN:SS.ZZZ".
std::string DateTimeMaskText(double v) { return FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz", v); }

}  // namespace

// ---- code pages ----------------------------------------------------------------------------------

std::u16string CharsetTextToWide(int charset, std::string_view bytes) {
  return AnsiToWideLang(charset, GetTableKind(IsAltCharset(charset)), bytes);
}

std::string XmlPropTextToUtf8(int codePage, std::string_view bytes) {
  switch (codePage) {
    case CodePageUtf8:
      if (HasUTF8BOM(bytes)) bytes.remove_prefix(3);
      return std::string(bytes);
    case kXmlCodePageBinary: return Base64Encode(std::string(bytes));
    default:
      if (IsCharsetCodePage(codePage)) return WideToUtf8(CharsetTextToWide(codePage - kXmlCodePageCharset, bytes));
      return AnsiToUtf8(bytes);
  }
}

// The way back from XmlPropTextToUtf8, except that a leading UTF-8 byte-order mark is kept here;
// MatchUnmasked takes it off itself.
std::string Utf8ToXmlPropText(int codePage, std::string_view utf8) {
  switch (codePage) {
    case CodePageUtf8: return std::string(utf8);
    case kXmlCodePageBinary:
      try {
        return Base64Decode(utf8);
      } catch (const EConvertError&) {
        FilterError("Invalid Base64 value " + Utf8ToCurrentCharset(utf8));
      }
    default:
      if (IsCharsetCodePage(codePage)) {
        const int charset = codePage - kXmlCodePageCharset;
        return WideToAnsiLang(charset, GetTableKind(IsAltCharset(charset)), AnsiToWideCP(CodePageUtf8, utf8));
      }
      return Utf8ToAnsi(utf8);
  }
}

// ---- regular expressions ----------------------------------------------------------------------

// One compiled pattern and what a match of it needs. UTF-8 with Unicode
// letter cases; "." also matches line ends; bytes that are not UTF-8 in a
// subject (binary texts) are matched as they are, never refused.
class TPropRegex {
 public:
  // A constructor that throws gets no destructor call, so whatever was allocated has to be
  // released by hand before bad_alloc leaves. When the pattern does not compile, nothing has been
  // allocated yet.
  explicit TPropRegex(const std::string& pattern) : FPattern(pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOTALL | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (!FCode)
      FilterError("Regular expression \"" + Utf8ToCurrentCharset(pattern) + "\" error at offset " + std::to_string(offset) + ": " +
                  PcreMessage(code));
    FContext = pcre2_match_context_create(nullptr);
    FData = pcre2_match_data_create_from_pattern(FCode, nullptr);
    if (!FContext || !FData) {
      Free();
      throw std::bad_alloc();
    }
    // The limits live in the match context and bind only because Find passes that context to every
    // match.
    pcre2_set_match_limit(FContext, kRegexMatchLimit);
    pcre2_set_depth_limit(FContext, kRegexDepthLimit);
    pcre2_set_heap_limit(FContext, kRegexHeapLimitKiB);
  }
  ~TPropRegex() { Free(); }
  TPropRegex(const TPropRegex&) = delete;
  TPropRegex& operator=(const TPropRegex&) = delete;

  // Searches from the start of text for a match at any position. Zero also counts as found: PCRE2
  // uses it when the match data has too few slots for the groups. Every negative code but "no
  // match", a reached limit included, fails the command, since the answer is then unknown.
  bool Find(std::string_view text) {
    const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, FData, FContext);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    FilterError("Regular expression \"" + Utf8ToCurrentCharset(FPattern) + "\" stopped: " + PcreMessage(rc));
  }

 private:
  void Free() {
    if (FData) pcre2_match_data_free(FData);
    if (FContext) pcre2_match_context_free(FContext);
    if (FCode) pcre2_code_free(FCode);
    FData = nullptr;
    FContext = nullptr;
    FCode = nullptr;
  }
  std::string FPattern;
  pcre2_code* FCode = nullptr;
  pcre2_match_context* FContext = nullptr;
  pcre2_match_data* FData = nullptr;
};

// ---- the tree ------------------------------------------------------------------------------------

TPropFilterRecord::~TPropFilterRecord() = default;

// The pattern is compiled from FValue because value has already been moved from.
TPropFilterItem::TPropFilterItem(std::string propName, std::string value, bool masked)
    : FPropName(std::move(propName)), FValue(std::move(value)), FMasked(masked) {
  if (FMasked) FRegex = std::make_unique<TPropRegex>(FValue);
}

// Defined here, where TPropRegex is complete; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
TPropFilterItem::~TPropFilterItem() = default;

std::unique_ptr<TPropFilterItem> TPropFilterItem::Substring(std::string propName, const std::string& text) {
  // Every character the expression syntax gives a meaning stands for
  // itself: a containment test, in any letter case.
  std::string pattern = "(?i)^.*";
  // The text "a.b" becomes "(?i)^.*a\.b.*$". Bytes of multi-byte UTF-8 characters are not in the
  // list and are copied unchanged.
  for (char c : text) {
    if (c == '\0' || std::string_view("$()*+.?[\\^{|").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += ".*$";
  return std::make_unique<TPropFilterItem>(std::move(propName), std::move(pattern), true);
}

// Consecutive items mostly ask for the same property, so the last answer is kept beside the map
// and spares the hash look-up.
bool TXmlHiddenProps::Secret(const TPropInfo* prop) {
  if (prop != FLast) {
    auto it = FSecret.find(prop);
    if (it == FSecret.end()) it = FSecret.emplace(prop, IsSecretPropInfo(prop)).first;
    FLast = prop;
    FLastSecret = it->second;
  }
  return FLastSecret;
}

bool TPropFilterItem::Resolve(TObject* obj, TReferentItem* item) {
  TClass cls = item ? item->GetInfoClass() : nullptr;
  if (!cls) cls = obj->ClassType();
  // A failed look-up is remembered too: FProp stays null for this class and the name is not
  // searched again.
  if (cls == FClass) return FProp != nullptr;
  FClass = cls;
  // The converted value depends on the property's type and code page, so a new class makes it
  // stale.
  FConverted = false;
  std::string name = Utf8ToCurrentCharset(FPropName);
  // An XML name shows a reference property's "^" as "-".
  const size_t dash = name.find('-');
  // Only the first dash is replaced: "Owner-Name" is looked up as "Owner^Name", and a second dash
  // would stay as it is.
  if (dash != std::string::npos) name[dash] = '^';
  FProp = GetRefPropInfo(obj, name);
  return FProp != nullptr;
}

// The property's type gives the starting code page, and the writer's rule, when there is one, may
// change it. The extra value that rule also fills is not used here.
int TPropFilterItem::CodePageOf(TObject* obj, const TXmlStringConverter& codePages) const {
  int codePage = FProp->PropType->Name == "UTF8String" ? CodePageUtf8 : kXmlCodePageAnsi;
  int extra = 0;
  if (codePages) codePages(obj, FProp, codePage, extra);
  return codePage;
}

bool TPropFilterItem::Match(TObject* obj, const TXmlStringConverter& codePages) {
  if (!obj) return false;
  TReferentItem* item = dynamic_cast<TReferentItem*>(obj);
  if (!Resolve(obj, item)) {
    // A plain name the class does not know lets every item pass; a name of
    // a reference property that does not resolve lets none.
    return FPropName.find('-') == std::string::npos;
  }
  // What the answer leaves out no test may read: neither a match nor a
  // failure (a pattern that stops part way) may depend on the hidden value.
  if (FHidden.Hidden(item, FProp)) return false;
  return FMasked ? MatchMasked(obj, codePages) : MatchUnmasked(obj, codePages);
}

// Works in two steps: the request's text is converted to the property's type at the first object
// of a class, then each object's value is compared with the result. A text that cannot be
// converted therefore fails the command only when an object reaches this test.
bool TPropFilterItem::MatchUnmasked(TObject* obj, const TXmlStringConverter& codePages) {
  const TPropInfo* p = FProp;
  const TTypeKind kind = p->Kind();
  if (!FConverted) {
    // The value, converted once for the property it is compared with.
    switch (kind) {
      case tkInteger:
      case tkEnumeration:
        // A number is taken as the ordinal itself; only other texts are looked up as a name of the
        // type.
        if (!ParseInt64(FValue, FOrd)) {
          FOrd = GetEnumValue(p->PropType, Utf8ToCurrentCharset(FValue));
          if (FOrd < 0) FilterError("Invalid enum value " + Utf8ToCurrentCharset(FValue));
        }
        break;
      // Only the first character counts, and an empty text stands for code 0. The cast keeps codes
      // above 127 positive: 0xE9 becomes 233, not -23.
      case tkChar: FOrd = FValue.empty() ? 0 : uint8_t(Utf8ToAnsi(FValue).c_str()[0]); break;
      case tkWChar: {
        const std::u16string w = AnsiToWideCP(CodePageUtf8, FValue);
        FOrd = w.empty() ? 0 : w[0];
        break;
      }
      case tkFloat:
        if (IsDateTimeProp(p)) {
          int64_t ms = 0;
          FWholeDay = false;
          // A text that is a whole number is always milliseconds, so "20240501" is not read as a
          // calendar date.
          if (ParseInt64(FValue, ms)) {
            FFloat = MsToDateTime(ms);
          } else {
            try {
              FFloat = ReadDateTimeText(FValue);
            } catch (const EConvertError&) {
              FilterError("Invalid date-time value " + Utf8ToCurrentCharset(FValue));
            }
            // Without a colon the text names no time of day, and the comparison below then takes
            // in the whole day.
            FWholeDay = FValue.find(':') == std::string::npos;
          }
        } else if (!ParseXmlNumber(FValue, FFloat)) {
          FilterError("Invalid float value " + Utf8ToCurrentCharset(FValue));
        }
        break;
      case tkSet:
        if (!ParseInt64(FValue, FOrd)) {
          try {
            FOrd = StringToSet(p->PropType, Utf8ToCurrentCharset(FValue));
          } catch (const EPropertyConvertError&) {
            FilterError("Invalid set value " + Utf8ToCurrentCharset(FValue));
          }
        }
        break;
      case tkString:
      case tkLString: {
        // Converting the request's text into the property's own bytes once lets each object be
        // compared byte for byte, with no conversion per item.
        FCodePage = CodePageOf(obj, codePages);
        FBytes = Utf8ToXmlPropText(FCodePage, FValue);
        // Generated UTF-8 values carry a byte-order mark that the XML form
        // never shows: the mark is no part of the compared text.
        if (FCodePage == CodePageUtf8 && HasUTF8BOM(FBytes)) FBytes.erase(0, 3);
        break;
      }
      case tkWString: FWide = AnsiToWideCP(CodePageUtf8, FValue); break;
      case tkInt64:
        if (!ParseInt64(FValue, FOrd)) FilterError("Invalid Int64 value " + Utf8ToCurrentCharset(FValue));
        break;
      // A variant has no fixed type to convert to, so it is compared with the request's text each
      // time.
      default: break;
    }
    FConverted = true;
  }
  switch (kind) {
    case tkInteger:
    case tkEnumeration:
    case tkChar:
    case tkWChar:
    case tkSet: return GetOrdProp(obj, p) == FOrd;
    case tkFloat: {
      const double v = GetFloatProp(obj, p);
      // The tolerance absorbs binary rounding: a stored 0.30000000000000004 equals a requested
      // 0.3.
      if (!IsDateTimeProp(p)) return std::fabs(v - FFloat) < 1e-10;
      // The whole part of a date-time is its day: 45413.75 and 45413.0 both truncate to 45413 and
      // match.
      if (FWholeDay) return std::trunc(v) == std::trunc(FFloat);
      return std::fabs(v - FFloat) < kOneSecond;
    }
    case tkString:
    case tkLString: {
      const std::string v = GetStrProp(obj, p);
      if (FCodePage == CodePageUtf8 && HasUTF8BOM(v)) return std::string_view(v).substr(3) == FBytes;
      return v == FBytes;
    }
    case tkWString: return GetWideStrProp(obj, p) == FWide;
    case tkVariant: return VariantEqualsText(GetVariantProp(obj, p), FValue);
    case tkInt64: return GetInt64Prop(obj, p) == FOrd;
    default: return true;
  }
}

// Builds the value's text in UTF-8, as the pattern is, and searches it. Enumerations are searched
// by their number, not their name.
bool TPropFilterItem::MatchMasked(TObject* obj, const TXmlStringConverter& codePages) {
  const TPropInfo* p = FProp;
  std::string text;
  switch (p->Kind()) {
    case tkInteger:
    case tkEnumeration: text = std::to_string(GetOrdProp(obj, p)); break;
    case tkChar: text = AnsiToUtf8(std::string(1, char(GetOrdProp(obj, p)))); break;
    case tkWChar: text = WideToUtf8(std::u16string(1, char16_t(GetOrdProp(obj, p)))); break;
    case tkFloat: {
      const double v = GetFloatProp(obj, p);
      // The fixed layout lets a pattern pick a part of the date: "^2024-05" finds every instant in
      // that month.
      text = IsDateTimeProp(p) ? DateTimeMaskText(v) : XmlFloatText(v);
      break;
    }
    case tkString:
    case tkLString:
      // The flag only says here that the code page is known, as the pattern needs no conversion.
      // Masked never changes, so the two meanings cannot meet in one test.
      if (!FConverted) {
        FCodePage = CodePageOf(obj, codePages);
        FConverted = true;
      }
      text = XmlPropTextToUtf8(FCodePage, GetStrProp(obj, p));
      break;
    case tkWString: text = WideToUtf8(GetWideStrProp(obj, p)); break;
    case tkVariant: text = VariantText(GetVariantProp(obj, p)); break;
    case tkInt64: text = std::to_string(GetInt64Prop(obj, p)); break;
    case tkSet: FilterError("Can't search for value by mask in [Set] type of property");
    default: return true;
  }
  return FRegex->Find(text);
}

// Stops at the first member that settles the answer, so a later test with an unusable value raises
// its error only if it is reached.
bool tPropFilterContainer::Match(TObject* obj, const TXmlStringConverter& codePages) {
  if (Kind > pfcXOR) FilterError("Unknown pfcKind");
  int matched = 0;
  for (const std::unique_ptr<TPropFilterRecord>& record : Items) {
    bool m;
    if (auto* item = dynamic_cast<TPropFilterItem*>(record.get())) m = item->Match(obj, codePages);
    else if (auto* container = dynamic_cast<tPropFilterContainer*>(record.get())) m = container->Match(obj, codePages);
    else FilterError("Invalid PropFilterRecord");
    switch (Kind) {
      case pfcAND:
        if (!m) return false;
        break;
      case pfcOR:
        if (m) return true;
        break;
      default:
        // Two matches settle an XOR: with results true, false, true the count reaches 2 at the
        // third member and the answer is false.
        if (m && ++matched > 1) return false;
        break;
    }
  }
  // An OR that gets here had no matching member, so it is false like an XOR that counted none.
  return Kind == pfcAND || (Kind == pfcXOR && matched == 1);
}

// ---- building --------------------------------------------------------------------------------------

namespace {

// Text and comments inside an element do not make it a container.
bool HasChildElement(pugi::xml_node node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return true;
  return false;
}

// Containers nested deeper than the XML limit are refused: each level is a
// frame of the building and of every match.
void AddFilters(tPropFilterContainer& container, pugi::xml_node parent, int depth) {
  if (depth > kMaxXmlNesting)
    FilterError("PROPFILTER containers are nested deeper than " + std::to_string(kMaxXmlNesting) + " levels");
  for (pugi::xml_node f = parent.child("PROPFILTER"); f; f = f.next_sibling("PROPFILTER")) {
    // Child elements decide before any attribute is read, so a container's Name or Value has no
    // effect.
    if (HasChildElement(f)) {
      const std::string kind = f.attribute("Kind").value();
      auto inner = std::make_unique<tPropFilterContainer>(SameText(kind, "AND")   ? pfcAND
                                                          : SameText(kind, "XOR") ? pfcXOR
                                                                                  : pfcOR);
      AddFilters(*inner, f, depth + 1);
      container.Items.push_back(std::move(inner));
      continue;
    }
    std::string name = RequiredAttr(f, "Name").value();
    // The attribute's presence is tested, not its text: an empty Substring still wins over Value
    // and Masked.
    if (pugi::xml_attribute s = f.attribute("Substring")) {
      container.Items.push_back(TPropFilterItem::Substring(std::move(name), s.value()));
      continue;
    }
    // pugixml reads Masked as true when it begins with 1, t, T, y or Y.
    std::string value = RequiredAttr(f, "Value").value();
    container.Items.push_back(
        std::make_unique<TPropFilterItem>(std::move(name), std::move(value), f.attribute("Masked").as_bool(false)));
  }
}

}  // namespace

IPropsFilterPtr MakePropsFilter(pugi::xml_node filters, TXmlStringConverter codePages) {
  // A null filter tells the caller there is nothing to test.
  if (!filters || !filters.child("PROPFILTER")) return nullptr;
  TIntfPtr<tPropsFilter> filter(new tPropsFilter(std::move(codePages)));
  // The top level counts as 1 towards the nesting limit. If building throws, the counted pointer
  // releases the part of the tree made so far.
  AddFilters(filter->Root, filters, 1);
  return IPropsFilterPtr(filter.Get());
}

}  // namespace qv
