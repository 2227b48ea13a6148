/*
 * Turns reference items, orders and print job facts into XML attributes and elements, and reads
 * orders, external properties and date-time texts back out of request elements. Texts leave as
 * UTF-8 and are converted to the program's charset where they are compared with stored values or
 * put into an error. Reading an order key tries one way of naming the order after another and
 * falls back on the external properties, which are collected into a TCustomProps and matched
 * against the loaded orders. Writing an order builds temporary copies from net streams, and these
 * disturb the process-wide GUID index, so the index is repaired once the copies are gone. Input
 * that cannot be read raises an exception and is not replaced by a default.
 */
#include "remote/xmlapi/xmlutil.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/netstream/comprw.h"
#include "base/text/datefmt.h"
#include "base/text/xmldepth.h"
#include "catalogue/customprops.h"
#include "catalogue/enuminfos.h"
#include "catalogue/layouts.h"
#include "devices/prtman.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/items/classinfo.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "remote/xmlapi/xmlnodes.h"

namespace qv {

namespace {

tErrorDescriptor erOrderGuidNotFound{.Code = 2202, .Text = "The order \"%s\" is not found"};
tErrorDescriptor erOrderExtIdNotFound{.Code = 2203, .Text = "Order with extid (%s, %s) not found"};
tErrorDescriptor erNotAnEnumValue{.Code = 2344, .Text = "The value \"%s\" was not found in the list of values of the enumerated property \"%s\""};

// Orders whose delivery is in this state are left out of the look-up by
// external properties.
constexpr int32_t kExtPropsSkippedDeliveryState = 21;
constexpr int32_t kEnumValuesCollection = 41;

std::string ItemNameUtf8(TReferentItem* item) { return CurrentCharsetToUtf8(item->Name()); }

// The whole stream from its position.
std::string StreamText(TStream& s) {
  // A count of zero or less ends the loop, so a stream already at its end gives an empty text.
  std::string text;
  char buffer[65536];
  for (int32_t n; (n = s.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A copy of a loaded order takes the GUID index's entry while it lives, and
// the entry goes with it: once the copies went, every loaded order is found
// by its GUID again.
void ReindexLoadedOrders() {
  // Without the visits collection the cast gives null and the loop does not run. Only orders whose
  // GUID finds nothing are entered again; entries that still resolve stay as they are.
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
  for (int32_t i = 0; visits && i < visits->Count(); ++i)
    for (int32_t j = 0; j < visits->GetVisit(i)->GetOrderCount(); ++j) {
      TOrder* o = visits->GetVisit(i)->GetOrder(j);
      if (!o->GetGuidString().empty() && !FindOrderByGuid(o->GetGuidString())) AddOrderGuid(o);
    }
}

// Either stream may be null. The element is appended before anything is read, so a failed read
// leaves an "Order" without attributes in the document when the exception goes on to the caller.
void AddOrderElement(pugi::xml_node root, TStream* visitStream, TStream* contentStream) {
  pugi::xml_node order = root.append_child("Order");
  const std::string visitText = visitStream ? StreamText(*visitStream) : std::string();
  const std::string contentText = contentStream ? StreamText(*contentStream) : std::string();
  // The try block is also the lifetime of the copies: visit and content are destroyed at its
  // closing brace or while the exception unwinds. Both calls of ReindexLoadedOrders therefore run
  // after the copies have gone; inside the block they would come too early to repair the index.
  try {
    TVisit visit(0);
    TOrder* read = nullptr;
    if (!visitText.empty()) {
      NetStringToObject(&visit, visitText);
      read = visit.GetOrderCount() > 0 ? visit.GetOrder(0) : nullptr;
    }
    // Declared after visit and so destroyed before it: the order handed to SetOrder belongs to
    // visit and must still exist while content does.
    TOrderSessions content;
    if (read) content.SetOrder(read);
    if (!contentText.empty()) content.LoadFromText(contentText);
    if (read) {
      // A visit sent alone does not carry its ident; its order's sessions do.
      SetAttr(order, "visit", int64_t(visit.GetIdent() != 0 ? visit.GetIdent() : content.GetVisitIdent()));
      SetAttr(order, "orderIdent", int64_t(read->GetIdent()));
      SetAttr(order, "guid", read->GetGuidString());
      SetAttr(order, "url", CurrentCharsetToUtf8(read->GetOrderURL()));
    } else {
      // Only the sessions: they know the order they belong to.
      SetAttr(order, "visit", int64_t(content.GetVisitIdent()));
      SetAttr(order, "orderIdent", int64_t(content.GetOrderIdent()));
      SetAttr(order, "guid", "");
      SetAttr(order, "url", "");
    }
  } catch (...) {  // the copies went all the same
    RethrowIfTaskTerminate();
    ReindexLoadedOrders();
    throw;
  }
  ReindexLoadedOrders();
}

// An attribute text of an external property, which must be UTF-8.
std::string Utf8Attr(pugi::xml_node node, const char* name) {
  // A missing attribute reads as an empty text in pugixml, so it passes here; callers that need it
  // call RequiredAttr first.
  std::string v = node.attribute(name).value();
  if (!IsValidUtf8(v)) throw EConvertError("Bad UTF8 format");
  return v;
}

// The first spelling that is present wins, even with an empty value; later ones are then neither
// read nor checked.
std::string FirstAttr(pugi::xml_node node, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (pugi::xml_attribute a = node.attribute(n)) {
      std::string v = a.value();
      if (!IsValidUtf8(v)) throw EConvertError("Bad UTF8 format");
      return v;
    }
  return {};
}

// An enumerated generated property takes only one of its values.
void CheckEnumValue(const std::string& name, const std::string& value) {
  // The probe set exists only to have the name resolved to its Sifr, through which the property
  // type is found. Nothing of it reaches the caller's properties.
  TCustomProps probe;
  TCustomProp* entry = probe.FindOrAdd(name);
  TGeneratedPropType* type = entry && entry->Sifr ? FindGeneratedPropTypeByIdent(entry->Sifr) : nullptr;
  // A name without a generated type, or with a type of another kind, takes any value.
  if (!type || type->GetKind() != GEN_PROP_KIND_VALUESLIST) return;
  const std::string local = Utf8ToCurrentCharset(value);
  // Without the collection no value can match, so control falls through to the error as it does
  // for an unknown value.
  if (TReferentCollection* values = FindReferenceByNumber(kEnumValuesCollection))
    for (int32_t i = 0; i < values->Count(); ++i) {
      auto* v = dynamic_cast<TEnumDataInfo*>(values->ItemAt(i));
      if (v && int32_t(v->GetLink_Parent()) == type->QVEnumLink && v->GetEnumValue() == local) return;
    }
  RaiseCodedError(erNotAnEnumValue, {local, Utf8ToCurrentCharset(name)});
}

void AddExternalProp(TCustomProps& props, const std::string& name, const std::string& value) {
  // An element without a source attribute arrives here with an empty name and adds nothing. The
  // check below comes before SetValue, so a refused value is not stored.
  if (name.empty() || name == "0") return;
  CheckEnumValue(name, value);
  props.SetValue(name, value, true);
}

// ---- date-time texts
[[noreturn]] void BadDateTime(const std::string& text) {
  throw EConvertError("\"" + text + "\" is not a date-time text (DD.MM.YYYY HH:MM, HH:MM or YYYY-MM-DDTHH:MM:SS)");
}

// Digits of text from at: exactly count of them (count 0: one or more).
bool ReadNumber(const std::string& text, size_t& at, size_t count, int& value) {
  // Nine digits at most keep value within a 32-bit int. With count 0 a tenth digit stays unread at
  // position at, where the callers find it instead of a separator or the end and refuse the text.
  size_t n = 0;
  value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && (count == 0 || n < count) && n < 9) {
    value = value * 10 + (text[at] - '0');
    ++at;
    ++n;
  }
  return n > 0 && (count == 0 || n == count);
}

bool ValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // The day number is turned back into a date and compared. No day number gives 30 February back,
  // so such a date is refused without a table of month lengths.
  const TCivilDate next = CivilDateOfDay(DayOfCivilDate(year, month, day));
  return next.Month == month && next.Day == day;
}

// A fraction of a day: 18:00:00 is 64800 seconds of 86400, that is 0.75.
double TimeOfDay(int hour, int minute, int second, double fraction) {
  return (hour * 3600.0 + minute * 60.0 + second + fraction) / 86400.0;
}

// "YYYY-MM-DD" with an optional "THH:MM[:SS[.fff]]"; false for anything else.
bool ReadXmlDateTime(const std::string& text, double& value) {
  size_t at = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  // The order of the tests matters: each bounds check stands before the text[at++] it guards, and
  // each step moves at on to the next part. value is written only at the very end, so a refused
  // text leaves it alone.
  if (!ReadNumber(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !ReadNumber(text, at, 2, month) ||
      at >= text.size() || text[at++] != '-' || !ReadNumber(text, at, 2, day))
    return false;
  if (at < text.size()) {
    if (text[at++] != 'T' || !ReadNumber(text, at, 2, hour) || at >= text.size() || text[at++] != ':' ||
        !ReadNumber(text, at, 2, minute))
      return false;
    if (at < text.size()) {
      if (text[at++] != ':' || !ReadNumber(text, at, 2, second)) return false;
      if (at < text.size()) {
        if (text[at++] != '.') return false;
        const size_t start = at;
        int ignored = 0;
        // The digits are read only to check that nothing else follows them; the value comes from
        // the text itself, so leading zeros count: ".05" is 0.05 of a second, not 5.
        if (!ReadNumber(text, at, 0, ignored) || at != text.size()) return false;
        fraction = std::strtod(("0." + text.substr(start)).c_str(), nullptr);
      }
    }
  }
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  value = double(DayOfCivilDate(year, month, day)) + TimeOfDay(hour, minute, second, fraction);
  return true;
}

// Numbers separated by sep, up to max of them; missing ones count 0.
bool ReadParts(const std::string& text, char sep, size_t max, std::vector<int>& parts) {
  // The vector gets its full size before anything can return, so callers may index each part even
  // for an empty text.
  parts.assign(max, 0);
  if (text.empty()) return true;
  size_t at = 0;
  for (size_t i = 0; i < max; ++i) {
    if (at < text.size() && text[at] != sep && !ReadNumber(text, at, 0, parts[i])) return false;
    if (at == text.size()) return true;
    // A separator after the last allowed part is refused. With ':' and max 2, "7:45" gives {7, 45}
    // and "7:" gives {7, 0}, but "7:45:10" fails at the second colon.
    if (text[at++] != sep || i + 1 == max) return false;
  }
  return at == text.size();
}

}  // namespace

void WriteRefItemAttrs(pugi::xml_node node, TReferentItem* item) {
  if (!item) {
    SetAttr(node, "id", int64_t(0));
    SetAttr(node, "code", int64_t(0));
    return;
  }
  SetAttr(node, "id", int64_t(item->GetIdent()));
  if (const int32_t code = item->GetCode(); code != 0) SetAttr(node, "code", int64_t(code));
  SetAttr(node, "name", ItemNameUtf8(item));
  if (const std::string guid = item->GetGUIDString(); !guid.empty()) SetAttr(node, "guid", guid);
}

void AddRefItemElement(pugi::xml_node parent, const char* name, TReferentItem* item) {
  if (item) WriteRefItemAttrs(parent.append_child(name), item);
}

void MakeJobInfoXml(TReferentItem* station, TReferentItem* layout, const std::string& extra,
                    pugi::xml_document& doc, TStream* orderVisit, TStream* orderContent) {
  // The printer code's default document, given what this job knows.
  doc.reset();
  // parse_declaration keeps the XML declaration as a node of the tree, which pugixml's default
  // parsing drops; document_element still answers the root element.
  doc.load_string(MakeJobInfoXml().c_str(), pugi::parse_default | pugi::parse_declaration);
  pugi::xml_node root = doc.document_element();
  // A station from another collection is left out silently, as is a layout below that is not a
  // TMaket.
  if (station && station->GetCollectionNumber() == kRefStations) AddRefItemElement(root, "Station", station);
  if (dynamic_cast<TMaket*>(layout)) AddRefItemElement(root, "Maket", layout);
  if (orderVisit || orderContent) AddOrderElement(root, orderVisit, orderContent);
  if (!extra.empty()) SetAttr(root, "DopInfo", extra);
}

// The ways of naming an order are tried in a fixed order, and the first one present decides. A
// GUID that finds no order ends the search, even when the element also has idents or external
// properties.
int64_t ReadOrderKey(pugi::xml_node element, const char* childName, const char* visitAttr, bool required,
                     const char* orderAttr) {
  if (!element) {
    if (required) RequiredChild(element, "Order");
    return 0;
  }
  // The child is read with an empty childName, so the recursion goes one level down at most.
  // Inside it the attributes are "visit" and "orderIdent", whatever names the caller passed for
  // the outer element.
  if (childName && *childName && !element.attribute(visitAttr))
    if (pugi::xml_node child = element.child(childName))
      return ReadOrderKey(child, "", "visit", required, "orderIdent");
  if (const std::string guid = element.attribute("guid").value(); !guid.empty()) {
    if (TOrder* order = FindOrderByGuid(guid)) return order->GetOrderKey();
    if (required) RaiseCodedError(erOrderGuidNotFound, {Utf8ToCurrentCharset(guid)});
    return 0;
  }
  const int32_t visit = AttrInt(element, visitAttr, 0);
  const int32_t orderIdent = AttrInt(element, orderAttr, 0);
  if (visit != 0 && orderIdent != 0) {
    // The key comes from the two numbers read, not from FindOrder's answer, which is not used
    // here; required only changes the first argument.
    FindOrder(required ? 1 : 0, orderIdent, visit);
    return MakeOrderKey(orderIdent, visit);
  }
  TCustomProps props;
  ReadExternalProps(element, props);
  if (props.Count() == 0) {
    // At least one of the two numbers is 0 at this point. The visit attribute is named first, the
    // order attribute only when a visit was given.
    if (required) RequiredAttr(element, visit == 0 ? visitAttr : orderAttr);
    return 0;
  }
  if (TOrder* order = FindOrderByProps(&props, kExtPropsSkippedDeliveryState)) return order->GetOrderKey();
  if (required) {
    TCustomProp* first = props.GetProp(0);
    RaiseCodedError(erOrderExtIdNotFound, {first->PropName(), first->Value()});
  }
  return 0;
}

namespace {

void ReadExternalPropsAt(pugi::xml_node element, TCustomProps& props, int depth) {
  if (!element) return;
  // One call per "ExternalProps" nested in another: bounded as every walk
  // over a request.
  if (depth > kMaxXmlNesting)
    throw EXMLError("ExternalProps are nested deeper than " + std::to_string(kMaxXmlNesting) + " levels");
  // Only the first "ExternalProps" child of an element is followed. Depth starts at 1 and grows by
  // one for each level, so the check above ends the recursion.
  if (pugi::xml_node inner = element.child("ExternalProps")) ReadExternalPropsAt(inner, props, depth + 1);
  AddExternalProp(props, FirstAttr(element, {"ExtSource", "extsource"}), FirstAttr(element, {"extID", "extid", "ExtID"}));
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(c.name(), "Prop") == 0) {
      RequiredAttr(c, "name");
      // Only the name is required; a missing value counts as an empty text, which an enumerated
      // property still has to have among its values.
      AddExternalProp(props, Utf8Attr(c, "name"), Utf8Attr(c, "value"));
    } else if (std::strcmp(c.name(), "ExtSource") == 0) {
      RequiredAttr(c, "source");
      AddExternalProp(props, Utf8Attr(c, "source"), FirstAttr(c, {"extID", "extid", "ExtID"}));
    }
  }
}

}  // namespace

void ReadExternalProps(pugi::xml_node element, TCustomProps& props) { ReadExternalPropsAt(element, props, 1); }

double ReadDateTimeText(const std::string& text) {
  if (text.empty()) return 0;
  // A '-' anywhere selects the XML form, with no second try as DD.MM.YYYY. A result that is not
  // above 0, which means 1899-12-30 at midnight or earlier, is refused too.
  if (text.find('-') != std::string::npos) {
    double value = 0;
    if (ReadXmlDateTime(text, value) && value > 0) return value;
    BadDateTime(text);
  }
  // "DD.MM.YYYY HH:MM", any part left out, or the time alone.
  const size_t space = text.find(' ');
  std::string datePart = space == std::string::npos ? text : text.substr(0, space);
  std::string timePart = space == std::string::npos ? std::string() : text.substr(space + 1);
  // A text with neither a space nor a dot is a time: the swap leaves the date part empty, which
  // ReadParts turns into three zeros. "10:30" so becomes today plus 0.4375.
  if (space == std::string::npos && text.find('.') == std::string::npos) std::swap(datePart, timePart);
  std::vector<int> date, time;
  if (!ReadParts(datePart, '.', 3, date) || !ReadParts(timePart, ':', 2, time)) BadDateTime(text);
  if (time[0] > 23 || time[1] > 59) BadDateTime(text);
  double day = 0;
  if (date[0] == 0 || date[1] == 0 || date[2] == 0) {
    // floor drops the time of day from the clock, so that only the time from the text is added
    // below.
    day = std::floor(platform::Clock().Now());
  } else {
    if (!ValidDate(date[2], date[1], date[0])) BadDateTime(text);
    day = double(DayOfCivilDate(date[2], date[1], date[0]));
  }
  return day + TimeOfDay(time[0], time[1], 0, 0);
}

}  // namespace qv
