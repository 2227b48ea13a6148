#pragma once
// The small XML routines of the program's commands and of print jobs:
// reference items and orders as attributes, the order a request names, the
// external properties of a request, date-time texts, and the "JobInfo"
// document that tells device drivers about a print job.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "base/object/streams.h"

namespace qv {

class TCustomProps;
class TReferentItem;

// "id", "code" (when not 0), "name" (UTF-8), "guid" (when it has one) of an
// item; "id" = 0 and "code" = 0 for no item.
void WriteRefItemAttrs(pugi::xml_node node, TReferentItem* item);
// A child of that name with the item's attributes; nothing without an item.
void AddRefItemElement(pugi::xml_node parent, const char* name, TReferentItem* item);

// A "JobInfo" document (version "1.0"): "Station" for a cash station,
// "Maket" for a print layout, "Order" when an order's net streams are given
// (orderVisit: the visit holding the order; orderContent: the order's
// sessions), "DopInfo" for an extra text.
void MakeJobInfoXml(TReferentItem* station, TReferentItem* layout, const std::string& extra,
                    pugi::xml_document& doc, TStream* orderVisit, TStream* orderContent);

// The order a request element names, as (visit << 32 | order ident): by the
// child childName ("Order"; read when the element has no visitAttr), by
// "guid", by visitAttr and orderAttr, or by the external properties. 0 when
// it names none and required is false; otherwise the errors say what is
// missing: 2202 and 2203 for an order that is not loaded, the XML family's
// texts for a missing attribute or element.
int64_t ReadOrderKey(pugi::xml_node element, const char* childName, const char* visitAttr, bool required,
                     const char* orderAttr);

// The external properties of an element into props: its "ExternalProps"
// child first, then the element, then its "ExtSource" and "Prop" children.
// Texts must be valid UTF-8; the value of an enumerated generated property
// must be one of its values (2344).
void ReadExternalProps(pugi::xml_node element, TCustomProps& props);

// A date-time text of a request (days since 1899-12-30): "" is 0; an XML
// date-time ("YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fff]]"); "DD.MM.YYYY HH:MM"
// with parts left out counting 0 and a date with a 0 in it meaning today;
// "HH:MM" alone, today at that time. Any other text raises EConvertError.
double ReadDateTimeText(const std::string& text);

}  // namespace qv
