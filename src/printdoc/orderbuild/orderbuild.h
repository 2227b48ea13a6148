#pragma once
// Filling the data sets of an order data source from order objects: a
// receipt (its order, visit, bindings, parts, payments, voids and buy-backs),
// an order, its sessions, one session or any other order object. Each
// object goes to the data sets that take it (Tqv7PDDataSource::Offer); the
// data sets "System", "Dishes", "Voids", "Discounts", "DiscTaxes",
// "DishDiscountParts", "Taxes" and "Payments" receive theirs by name, and a
// source without one of them simply gets none of those objects.
#include <string_view>

#include "printdoc/orderds/qv7ds.h"

namespace qv {
class TCardInfoObj;
class TCheckItemList;
class TCustomProps;
class TDish;
class TOrder;
class TOrderSession;
class TOrderSessions;
class tPrintCheckItem;
}  // namespace qv

namespace qv::printdoc {

// Builds from the object with the filter installed (the previous filter and
// the build stack are restored on every path, failures included).
void BuildFrom(Tqv7PDDataSource& source, TObject* object, Tqv7PDDataSource::TObjectFilter filter = {});
void BuildFromPrintItem(Tqv7PDDataSource& source, tPrintCheckItem* item);
// The order, its custom properties, its visit, then every session of the
// list (none: the order keeps no sessions of its own) with its lines.
void BuildFromOrder(Tqv7PDDataSource& source, TOrder* order, TOrderSessions* sessions);
void BuildFromSession(Tqv7PDDataSource& source, TOrderSession* session);
void BuildFromOther(Tqv7PDDataSource& source, TObject* object);
// The order a card's data was read for: the sessions the station's cash
// state works on (a calculation's, else its current order's), when they
// belong to an order and hold the discount line the card names, if any;
// nil otherwise. Building from such a card builds that order first.
TOrderSessions* OrderSessionsOfCard(TCardInfoObj* card);

// Every item of the list that the filter takes.
void OfferList(Tqv7PDDataSource& source, TCheckItemList* list, std::string_view name = {});
// Every property object of the list that the filter takes.
void OfferProperties(Tqv7PDDataSource& source, TCustomProps* props, std::string_view name = {});
// The order's custom properties; for a correction receipt a copy carrying
// the correction's seven values.
void OfferOrderProperties(Tqv7PDDataSource& source, tPrintCheckItem* item);
// A fully voided dish of the receipt's order: its voids to "Voids" (or,
// with flag bit 0, the dish to "Dishes"), as the layout's document wants.
void OfferVoidedDish(Tqv7PDDataSource& source, TDish* dish, tPrintCheckItem* item);
// Whether the layout's document prints a fiscal receipt.
bool IsFiscalDocument(const Tqv7PDDataSource& source);

// The correction receipt's values as custom-property keys.
inline constexpr const char* kCorrReturnKey = "{0067D705-294B-43D5-81A2-083DC680084D}";
inline constexpr const char* kCorrInjunctionKey = "{E4819375-5A08-49F8-A30D-B9BB774E5998}";
inline constexpr const char* kCorrInjunctionNumberKey = "{97CC0E7B-D14E-4ED9-8397-A6DC658D330A}";
inline constexpr const char* kCorrDateKey = "{3F1868CC-AE29-4893-AE3B-0CF099C9F5CE}";
inline constexpr const char* kCorrReceiptFDnoKey = "{54ACD820-5FC2-4C35-AF9E-9802426943F2}";
inline constexpr const char* kCorrGuidKey = "{75A95921-509C-4030-B4BD-CE50606319D4}";
inline constexpr const char* kCorrShowInReportsKey = "{18FEE205-F53F-45AD-AB3D-57D9C03F7F10}";

}  // namespace qv::printdoc
