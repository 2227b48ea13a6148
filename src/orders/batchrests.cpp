/*
 * Works out what is shown and decided about an opened keg or bottle: whether it has expired, its
 * status text, its caption and the link between its finished flag and its record state. The
 * finished flag comes first throughout: a finished rest no longer expires and its status says so
 * whatever the sending status is. Dates are day numbers with the time of day as the fraction,
 * which both the expiry test and the captions rely on.
 */
#include "orders/batchrests.h"

#include <cmath>

#include "base/lang/localize.h"
#include "base/object/classes.h"
#include "base/text/datefmt.h"
#include "base/text/qvutils.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "orders/orderrecs.h"
#include "platform/clock.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


std::string DateText(double d) { return FormatDateTime(DateSettings().ShortDateFormat, d); }

// The date, and the time of day when there is one.
std::string DateTimeText(double d) {
  // A whole number is a date without a time: 45000.0 prints the date alone, 45000.5 adds "
  // 12:00:00". In the format "nn" stands for minutes.
  const std::string date = DateText(d);
  if (d == std::floor(d)) return date;
  return date + " " + FormatDateTime("hh:nn:ss", d);
}

}  // namespace

void TBatchAccountingRest::SetGTIN(const std::string& v) { FGTIN = NormCut(v, 14); }

bool TBatchAccountingRest::GetExpired() const {
  if (FFinished || double(ExpireDate) == 0) return false;
  // The time of day is cut off, so the expiry day itself still counts as good: with an expiry of
  // 45000, 45000.9 is not expired and 45001.0 is.
  const double today = std::floor(platform::Clock().Now());
  return today > double(ExpireDate);
}

void TBatchAccountingRest::SetFinished(bool v) {
  if (v == FFinished) return;
  FFinished = v;
  if (GetState() != disDeleted) ForceState(v ? disClosed : disOpened, false);
}

std::string TBatchAccountingRest::GetBottleInfo() const {
  if (double(ExpireDate) == 0) return {};
  return TranslateText("Best before") + " " + DateText(ExpireDate);
}

std::string TBatchAccountingRest::GetTapName() const { return RefItemNameOf(kRefTaps, TapId); }

std::string TBatchAccountingRest::GetAuthorName() const { return RefItemNameOf(kRefEmployees, GetAuthor()); }

std::string TBatchAccountingRest::GetStatusInfo() const {
  // The text for whatever no branch below names, which includes hssDocumentError and
  // hssAcceptError.
  const char* text = "Error";
  if (FFinished) text = "Keg disconnected";
  else if (GetExpired()) text = "Expired";
  else if (SendStatus == hssNotSended) text = "Waiting to be sent";
  else if (SendStatus == hssDocumentCreated) text = "Processing ...";
  else if (SendStatus == hssAccepted) text = "Keg connected";
  else if (SendStatus == hssManuallyApproved) text = "Manually approved";
  return TranslateText(text);
}

std::string TBatchAccountingRest::VolumeText(TQuantity q) const {
  if (RestType == brtPartional) return Trim(QuantityToStr(0, false, q));
  return QuantityToStr(3, false, q);
}

std::string TBatchAccountingRest::DisplayText() const {
  std::string text = ProductName;
  if (RestType == brtKeg && FGTIN != ProductName) text += " " + FGTIN;
  return text + " " + DateTimeText(StartDateTime);
}

void InitBatchRests() {
  RegisterClasses({TBatchAccountingRest::ClassInfo(), TBatchAccountingRestList::ClassInfo()});
}

TClass TBatchAccountingRestList::ItemClass() const { return TBatchAccountingRest::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TBatchAccountingRest)
QV_CLASS_IMPL(TBatchAccountingRestList)
}  // namespace qv
