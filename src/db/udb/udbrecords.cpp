// The record engine of TOTable: field access, sorted insert and delete, the
// edit modes, search and the blob space.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "db/udb/udblow.h"
#include "db/udb/udbbytes.h"

namespace qv {

using namespace udbconst;
using namespace udbbytes;

namespace {

// Skips leading spaces, takes one optional sign, then needs digits up to len. Any other character,
// an empty number or a value outside 32 bits gives 0, so " -12" gives -12 but "12 " gives 0. As a
// key, text that is no number therefore sorts as 0.
int32_t TextToInt(const uint8_t* s, int len) {
  int i = 0;
  while (i < len && s[i] == ' ') ++i;
  bool neg = false;
  if (i < len && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= len) return 0;
  int64_t v = 0;
  for (; i < len; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    // The limit is one above the largest positive value so that -2147483648 still parses;
    // +2147483648 passes here and is refused after the sign is applied. Stopping here also keeps v
    // from overflowing on long digit strings.
    if (v > int64_t(0x80000000)) return 0;
  }
  if (neg) v = -v;
  if (v > 0x7FFFFFFF || v < -int64_t(0x80000000)) return 0;
  return static_cast<int32_t>(v);
}

void DayToDate(int32_t day, int* y, int* m, int* d) {
  const TCivilDate date = CivilDateOfDay(day);  // days from 1899-12-30
  *y = static_cast<int>(date.Year);
  *m = date.Month;
  *d = date.Day;
}

// Copied bytewise because a field can start at any offset in a record, so p need not be aligned
// for a double.
double GetDouble(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// Key order rests on this value alone, so records that differ can still count as equal: doubles
// 1.2 and 1.4 both give 1, a binary field counts by its first byte, a blob by its length, and an
// FTCOMP by its first four bytes.
int32_t UdbKeyValue(const TUdbFieldInfo& f, const uint8_t* p) {
  switch (f.type) {
    case FTBYTE: return p[0];
    case FTSMALLINT: return static_cast<int16_t>(p[0] | (p[1] << 8));
    case FTLONGINT:
    case FTDATE:
    case FTBLOB:
    case FTCOMP: return Get32(p);
    case FTDOUBLE: {
      double v = GetDouble(p);
      // Tested first because NaN fails both range checks below and would reach the cast, which is
      // undefined for values that do not fit. Larger and smaller values are clamped to the ends of
      // the range for the same reason.
      if (std::isnan(v)) return 0;
      if (v > 2147483647.0) return 0x7FFFFFFF;
      if (v < -2147483648.0) return static_cast<int32_t>(0x80000000u);
      return static_cast<int32_t>(std::nearbyint(v));
    }
    // A string is a length byte followed by its characters. The min keeps a length byte from the
    // file that is too large from leading the read past the field: a field of size 10 yields at
    // most 9 characters.
    case FTSTRING: return TextToInt(p + 1, std::min<int>(p[0], f.size - 1));
    case FTBINARY: return f.size > 0 ? p[0] : 0;
    default: return 0;
  }
}

std::string UdbFieldText(const TUdbFieldInfo& f, const uint8_t* p, int maxLen) {
  std::string s;
  switch (f.type) {
    case FTBYTE:
    case FTSMALLINT:
    case FTLONGINT: s = std::to_string(UdbKeyValue(f, p)); break;
    case FTDOUBLE: s = FloatToStr(GetDouble(p)); break;
    case FTDATE: {
      int y, m, d;
      DayToDate(Get32(p), &y, &m, &d);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
      s = buf;
      break;
    }
    case FTSTRING: s.assign(reinterpret_cast<const char*>(p + 1), std::min<int>(p[0], f.size - 1)); break;
    case FTBINARY: s = "<Binary data>"; break;
    // The descriptor holds length, then start, but the text shows start first: length 300 at start
    // 4096 becomes "4096:300".
    case FTBLOB: s = std::to_string(Get32(p + 4)) + ":" + std::to_string(Get32(p)); break;
    case FTCOMP: {
      int64_t v;
      std::memcpy(&v, p, 8);
      s = std::to_string(v);
      break;
    }
    default: break;
  }
  // A negative maxLen means no limit. The cut counts bytes.
  if (maxLen >= 0 && s.size() > size_t(maxLen)) s.resize(size_t(maxLen));
  return s;
}

// ---- helpers --------------------------------------------------------------

namespace {
// Runs an operation inside the table lock.
template <class F>
TUdbResult Locked(TOTable& t, F&& f) {
  // When the lock fails, f does not run and the lock's code is returned. Otherwise the result is
  // f's own and that of Unlock is dropped. Locks nest, so this also works inside an edit that
  // already holds the lock.
  if (TUdbResult rc = t.Lock()) return rc;
  TUdbResult rc = f();
  t.Unlock();
  return rc;
}
}  // namespace

// The pointer leads into a cache slot and holds just until a later page fetch reuses that slot, so
// callers compare or copy at once. The record count is not checked here; callers do that. With 10
// records per page, record 23 is index 3 on page 2.
TUdbResult TOTable::RecordPtr(int32_t rec, const uint8_t** p) {
  if (rec < 0 || FRpp <= 0) return udbRecordNotFound;
  int slot;
  if (TUdbResult rc = GetPage(0, rec / FRpp, &slot)) return rc;
  *p = FSlots[slot].buf.data() + kPageHeader + size_t(rec % FRpp) * FRecSize;
  return udbOk;
}

// The record buffer is a whole page image, and the current record sits in it where it would sit on
// its page. That lets an edit load a page as it is and a packet insert gather neighbouring records
// in one run.
uint8_t* TOTable::EditRecord() {
  return FRecBuf.data() + kPageHeader + size_t(FRpp > 0 ? FCurrent % FRpp : 0) * FRecSize;
}

// Compares the first `used` fields in order, the first difference deciding. With used at 0 any two
// records are equal.
int TOTable::CompareKeys(const uint8_t* a, const uint8_t* b, int used) const {
  for (int i = 0; i < used && i < FieldCount(); ++i) {
    const TUdbFieldInfo& f = FFields[i];
    // The values are compared rather than subtracted, since the difference of two 32-bit values
    // can overflow.
    int32_t va = UdbKeyValue(f, a + f.offset), vb = UdbKeyValue(f, b + f.offset);
    if (va != vb) return va < vb ? -1 : 1;
  }
  return 0;
}

// The sign is that of the key against the record: negative when the key sorts first.
TUdbResult TOTable::CompareWithRecord(const uint8_t* key, int32_t rec, int used, int* cmp) {
  const uint8_t* p;
  if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
  *cmp = CompareKeys(key, p, used);
  return udbOk;
}

// Gives back the lock that BeginInsert, Edit or the first PacketEdit took and kept, so it must run
// exactly once per edit begun. Setting the state to browse also ends key mode.
void TOTable::LeaveEdit() {
  FEditState = udbBrowse;
  FPending = 0;
  FBufPage = -1;
  FBufDirty = false;
  Unlock();
}

// ---- table state ------------------------------------------------------------

TUdbResult TOTable::RecordCount(int32_t* count) {
  return Locked(*this, [&] {
    *count = Count();
    return udbOk;
  });
}

TUdbResult TOTable::GetChangeCounter(int32_t* counter) {
  return Locked(*this, [&] {
    *counter = S32(26);
    return udbOk;
  });
}

TUdbResult TOTable::SetChangeCounter(int32_t counter) {
  if (!CheckOpen()) return udbDbClosed;
  if (counter < 0) return udbNegativeCounter;
  return Locked(*this, [&] {
    SetS32(26, counter);
    return WriteState();
  });
}

TUdbResult TOTable::Reserve(int32_t n) {
  if (!CheckOpen()) return udbDbClosed;
  if (FRpp <= 0) return udbRecordTooLarge;
  return Locked(*this, [&]() -> TUdbResult {
    // Rounds up to whole pages, in 64 bits so that a large n cannot overflow. With 95 records, n =
    // 10 and 20 per page, (95 + 10 + 19) / 20 gives 6 pages. A negative n counts as 0, and pages
    // are not taken away.
    const int64_t need = (int64_t(Count()) + std::max(n, 0) + FRpp - 1) / FRpp;
    if (need > PageCount(0)) return Grow(0, static_cast<int32_t>(need - PageCount(0)));
    return udbOk;
  });
}

TUdbResult TOTable::EmptyTable() {
  if (!CheckOpen()) return udbDbClosed;
  // Key mode is masked out: a search key being built does not count as an open edit.
  if ((FEditState & ~udbKeyMode) != udbBrowse) return udbNotPosted;
  return Locked(*this, [&] {
    // Count (18) and end of blob space (22) go to zero and the change counter (26) goes up. The
    // record pages are not touched; later inserts write over them.
    SetS32(18, 0);
    SetS32(22, 0);
    SetS32(26, S32(26) + 1);
    return WriteState();
  });
}

// ---- fields of stored records ----------------------------------------------

TUdbResult TOTable::ReadField(int32_t rec, int field, void* dest) {
  return Locked(*this, [&]() -> TUdbResult {
    // Checked under the lock, because another process can change the count until the lock is held.
    if (rec < 0 || rec >= Count()) return udbRecordNotFound;
    if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
    // Copies the full stored size, which for a string includes the length byte, so dest must have
    // room for that.
    std::memcpy(dest, p + FFields[field].offset, FFields[field].size);
    return udbOk;
  });
}

TUdbResult TOTable::FieldAsInteger(int32_t rec, int field, int32_t* value) {
  return Locked(*this, [&]() -> TUdbResult {
    if (rec < 0 || rec >= Count()) return udbRecordNotFound;
    if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
    *value = UdbKeyValue(FFields[field], p + FFields[field].offset);
    return udbOk;
  });
}

TUdbResult TOTable::FieldAsText(int32_t rec, int field, int maxLen, std::string* text) {
  return Locked(*this, [&]() -> TUdbResult {
    if (rec < 0 || rec >= Count()) return udbRecordNotFound;
    if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
    *text = UdbFieldText(FFields[field], p + FFields[field].offset, maxLen);
    return udbOk;
  });
}

TUdbResult TOTable::BlobInfo(int32_t rec, int field, int32_t* length, int32_t* start) {
  return Locked(*this, [&]() -> TUdbResult {
    if (rec < 0 || rec >= Count()) return udbRecordNotFound;
    if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
    if (FFields[field].type != FTBLOB) return udbBadFieldType;
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
    *length = Get32(p + FFields[field].offset);
    *start = Get32(p + FFields[field].offset + 4);
    return udbOk;
  });
}

// ---- editing --------------------------------------------------------------

TUdbResult TOTable::LoadEditPage(int32_t page) {
  int slot;
  if (TUdbResult rc = GetPage(0, page, &slot)) return rc;
  std::memcpy(FRecBuf.data(), FSlots[slot].buf.data(), size_t(FPageSize));
  FBufPage = page;
  return udbOk;
}

TUdbResult TOTable::FlushPacketEdit() {
  if (!FBufDirty || FBufPage < 0) return udbOk;
  // Records the position EndPacket will report. Post has moved FCurrent one past the posted
  // record, hence the -1: after posting record 12 it is 13, and 12 is stored. The max keeps the
  // position on the buffered page when FCurrent is still that page's first record.
  SetS32(52, std::max(FCurrent - 1, FBufPage * FRpp));
  SetS32(56, 1);
  TUdbResult rc = WritePageData(0, FBufPage, FRecBuf.data(), TPageFinish::Both);
  // After a failed write the buffer stays dirty, so the next flush in this edit tries again.
  if (!rc) FBufDirty = false;
  return rc;
}

namespace {
// Whole values are compared, not bits, because udbPacketEdit (129) and udbPacketInsert (130)
// contain the bits of udbEdit and udbInsert.
bool InEditState(uint8_t st) {
  st &= ~udbKeyMode;
  return st == udbEdit || st == udbInsert || st == udbPacketEdit || st == udbPacketInsert;
}
}  // namespace

// Key mode takes precedence: after StartKey, values go to the key buffer even while a record is
// being edited, until FindKey or FindInsertPos ends key mode.
TUdbResult TOTable::SetField(int field, const void* src) {
  if (!CheckOpen()) return udbDbClosed;
  if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
  const TUdbFieldInfo& f = FFields[field];
  const auto* s = static_cast<const uint8_t*>(src);
  uint8_t* dest;
  const uint8_t st = FEditState & ~udbKeyMode;
  if (FEditState & udbKeyMode) {
    dest = FKeyBuf.data() + f.offset;
    // A search compares fields 0 to FKeysUsed - 1. Setting just field 2 makes this 3, and fields 0
    // and 1 then take part with the zeros StartKey left.
    if (field < FKeyCount) FKeysUsed = std::max(FKeysUsed, field + 1);
  } else {
    // A packet edit writes its page back in place, so a changed key would leave the record out of
    // sort order.
    if (st == udbPacketEdit && field < FKeyCount) return udbKeyInPacket;
    if (!InEditState(st)) return udbNotInEdit;
    // A blob field holds a descriptor of length and start, which SetBlobSize maintains.
    if (f.type == FTBLOB) return udbBadFieldType;
    if (st == udbPacketEdit) {
      // The record must be on the page the buffer holds.
      if (FCurrent >= Count()) return udbRecordNotFound;
      // Post moves FCurrent on and can leave the page: with 10 records per page, after record 19
      // it is 20, on page 2, while the buffer holds page 1. The flush must come before the load,
      // which would otherwise overwrite the posted edits.
      if (FCurrent / FRpp != FBufPage) {
        if (TUdbResult rc = FlushPacketEdit()) return rc;
        if (TUdbResult rc = LoadEditPage(FCurrent / FRpp)) return rc;
      }
      FBufDirty = true;
    }
    dest = EditRecord() + f.offset;
  }
  if (f.type == FTDOUBLE) {
    double v;
    std::memcpy(&v, s, 8);
    if (!std::isfinite(v)) return udbInvalidValue;
  } else if (f.type == FTDATE) {
    int32_t d = Get32(s);
    if (d < 0 || d > kUdbMaxDate) return udbInvalidValue;
  }
  if (f.type == FTSTRING) {
    // Text too long for the field is cut without an error. Just the length byte and the characters
    // kept are read from src, whereas the other types read the full field size.
    int len = std::min<int>(s[0], f.size - 1);
    dest[0] = static_cast<uint8_t>(len);
    std::memcpy(dest + 1, s + 1, size_t(len));
  } else {
    std::memcpy(dest, s, f.size);
  }
  return udbOk;
}

TUdbResult TOTable::GetEditField(int field, void* dest) {
  if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
  if (!InEditState(FEditState)) return udbNotInEdit;
  std::memcpy(dest, EditRecord() + FFields[field].offset, FFields[field].size);
  return udbOk;
}

// On success the lock stays held until LeaveEdit, so the count taken here remains valid. Calling
// it again in the same mode changes nothing and keeps the fields already set.
TUdbResult TOTable::BeginInsert(uint8_t mode) {
  if (!CheckOpen()) return udbDbClosed;
  const uint8_t st = FEditState & ~udbKeyMode;
  if (st == mode) return udbOk;
  if (st != udbBrowse) return udbNotPosted;
  if (FRpp <= 0) return udbRecordTooLarge;
  if (TUdbResult rc = Lock()) return rc;
  FEditState = mode;
  // This merely selects the place in the record buffer. Where the record lands in a keyed table is
  // decided by its key when it is posted.
  FCurrent = Count();
  FPending = 0;
  // Fields the caller does not set are stored as zeros.
  std::fill(FRecBuf.begin(), FRecBuf.end(), 0);
  return udbOk;
}

// Edit and Delete call this before they take the lock, to keep what this handle last read. Under
// the lock they compare it with the record as it is then. Nothing is read from the file, so a
// record that is not cached goes unchecked.
std::vector<uint8_t> TOTable::CachedRecord(int32_t rec) {
  std::vector<uint8_t> seen;
  if (FRpp > 0 && rec >= 0 && FPrepared) {
    for (auto& s : FSlots)
      if (s.list == 0 && s.page == rec / FRpp) {
        const uint8_t* p = s.buf.data() + kPageHeader + size_t(rec % FRpp) * FRecSize;
        seen.assign(p, p + FRecSize);
      }
  }
  return seen;
}

TUdbResult TOTable::Insert() { return BeginInsert(udbInsert); }

TUdbResult TOTable::Append() { return BeginInsert(udbPacketInsert); }

TUdbResult TOTable::Edit(int32_t rec) {
  if (!CheckOpen()) return udbDbClosed;
  if ((FEditState & ~udbKeyMode) != udbBrowse) return udbNotPosted;
  // What the caller saw, if it is still cached: it must not have changed.
  std::vector<uint8_t> seen = CachedRecord(rec);
  if (TUdbResult rc = Lock()) return rc;
  if (rec < 0 || rec >= Count()) {
    Unlock();
    return udbRecordNotFound;
  }
  const uint8_t* p;
  TUdbResult rc = RecordPtr(rec, &p);
  // A record changed since it was cached is reported as not found, because the index may now
  // belong to another record.
  if (!rc && !seen.empty() && std::memcmp(seen.data(), p, size_t(FRecSize)) != 0) rc = udbRecordNotFound;
  if (!rc) rc = LoadEditPage(rec / FRpp);
  if (rc) {
    Unlock();
    return rc;
  }
  FEditState = udbEdit;
  FCurrent = rec;
  FPending = 0;
  return udbOk;
}

// The first call takes the lock and starts the packet; later ones move to another record within
// it. An error ends the packet just when this call started it, so earlier edits in the buffer
// survive a bad index.
TUdbResult TOTable::PacketEdit(int32_t rec) {
  if (!CheckOpen()) return udbDbClosed;
  const uint8_t st = FEditState & ~udbKeyMode;
  if (st != udbBrowse && st != udbPacketEdit) return udbNotPosted;
  const bool starting = st == udbBrowse;
  if (starting) {
    if (TUdbResult rc = Lock()) return rc;
    FEditState = udbPacketEdit;
    FPending = 0;
    FBufPage = -1;
    FBufDirty = false;
  }
  TUdbResult rc = rec < 0 || rec >= Count() ? udbRecordNotFound : udbOk;
  // The page is written when the packet moves to another one, so several edits on one page cost a
  // single page write.
  if (!rc && FBufDirty && rec / FRpp != FBufPage) rc = FlushPacketEdit();
  if (!rc && rec / FRpp != FBufPage) rc = LoadEditPage(rec / FRpp);
  if (rc) {
    if (starting) LeaveEdit();
    return rc;
  }
  FCurrent = rec;
  FPending = 0;
  return udbOk;
}

// Records below lo sort before the key and records from hi on sort after it. Without a match lo is
// thus the place to insert. With a match *pos is any one of the equal records, and the callers
// walk to the end of the run they need.
TUdbResult TOTable::SearchRange(const uint8_t* key, int used, int32_t* pos, bool* equal) {
  int32_t lo = 0, hi = Count();
  *equal = false;
  // Cached pages narrow the range before any read.
  for (int i = 0; i < FSlotCount && lo < hi && FRpp > 0; ++i) {
    const TSlot& s = FSlots[i];
    if (s.page < 0 || s.list != 0) continue;
    // Clips the cached page to what is still open: with 10 records per page, page 2 and an open
    // range of 0 to 24, this gives records 20 to 24.
    const int32_t first = std::max(s.page * FRpp, lo);
    const int32_t last = std::min(s.page * FRpp + FRpp, hi) - 1;
    if (first > last) continue;
    const uint8_t* base = s.buf.data() + kPageHeader;
    int c = CompareKeys(key, base + size_t(first - s.page * FRpp) * FRecSize, used);
    if (c == 0) {
      *pos = first;
      *equal = true;
      return udbOk;
    }
    if (c < 0) {
      hi = first;
      continue;
    }
    c = CompareKeys(key, base + size_t(last - s.page * FRpp) * FRecSize, used);
    if (c == 0) {
      *pos = last;
      *equal = true;
      return udbOk;
    }
    if (c > 0) {
      lo = last + 1;
    } else {
      // The key lies between the two records just compared, so both drop out and what remains is
      // on this cached page.
      lo = first + 1;
      hi = last;
    }
  }
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int c;
    if (TUdbResult rc = CompareWithRecord(key, mid, used, &c)) return rc;
    if (c == 0) {
      *pos = mid;
      *equal = true;
      return udbOk;
    }
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  *pos = lo;
  return udbOk;
}

// Only adds the key mode bit, so an edit in progress keeps its state and its record.
TUdbResult TOTable::StartKey() {
  if (!CheckOpen()) return udbDbClosed;
  FEditState |= udbKeyMode;
  std::fill(FKeyBuf.begin(), FKeyBuf.end(), 0);
  if (FKeyBuf.empty()) FKeyBuf.assign(size_t(std::max(FRecSize, 1)), 0);
  FKeysUsed = 0;
  return udbOk;
}

// A missing key is no error: the result is udbOk with *found false and *pos at the first record
// above the key, which is the record count when there is none. udbRecordNotFound means the table
// has no key or StartKey was not called.
TUdbResult TOTable::FindKey(int32_t* pos, bool* found) {
  if (!CheckOpen()) return udbDbClosed;
  *found = false;
  const bool keyMode = FEditState & udbKeyMode;
  FEditState &= ~udbKeyMode;
  if (FKeyCount == 0 || !keyMode) return udbRecordNotFound;
  return Locked(*this, [&]() -> TUdbResult {
    bool equal;
    if (TUdbResult rc = SearchRange(FKeyBuf.data(), FKeysUsed, pos, &equal)) return rc;
    if (equal) {
      // The search may land inside a run of equal keys. For 5, 7, 7, 7, 9 and key 7 it stops at 2,
      // and this steps back to 1, the first of the run.
      while (*pos > 0) {
        int c;
        if (TUdbResult rc = CompareWithRecord(FKeyBuf.data(), *pos - 1, FKeysUsed, &c)) return rc;
        if (c != 0) break;
        --*pos;
      }
    }
    if (*pos < Count()) {
      int c;
      if (TUdbResult rc = CompareWithRecord(FKeyBuf.data(), *pos, FKeysUsed, &c)) return rc;
      *found = c == 0;
    }
    return udbOk;
  });
}

TUdbResult TOTable::FindInsertPos(int32_t* pos) {
  if (!CheckOpen()) return udbDbClosed;
  FEditState &= ~udbKeyMode;
  return Locked(*this, [&]() -> TUdbResult {
    bool equal;
    if (TUdbResult rc = SearchRange(FKeyBuf.data(), FKeysUsed, pos, &equal)) return rc;
    // Walks the other way from FindKey: for 5, 7, 7, 7, 9 and key 7 it ends at 4, behind the run,
    // which is where an insert puts a new record of equal key.
    while (equal && *pos < Count()) {
      int c;
      if (TUdbResult rc = CompareWithRecord(FKeyBuf.data(), *pos, FKeysUsed, &c)) return rc;
      if (c != 0) break;
      ++*pos;
    }
    return udbOk;
  });
}

// ---- core shifts ------------------------------------------------------------

TUdbResult TOTable::CoreInsert(int32_t at, const uint8_t* recs, int32_t n) {
  const int32_t oldCount = Count(), newCount = oldCount + n;
  // Bit 4 with the range at 52 and 56 marks an insert under way, so that Open can delete the range
  // again.
  FState[46] |= 4;
  SetS32(52, at);
  SetS32(56, n);
  SetS32(18, newCount);
  SetS32(26, S32(26) + 1);
  SetS32(48, (newCount - 1) / FRpp + 1);
  // Written with the first page: until then the file holds the table as it was.
  std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
  // With 10 per page, 18 records, at = 5 and n = 4, the new count is 22. Page 2 takes old records
  // 16 and 17, page 1 takes 6 to 15, and page 0 gets the four new ones at 5 to 8 and old record 5
  // at 9.
  for (int32_t q = (newCount - 1) / FRpp; q >= at / FRpp; --q) {
    int slot;
    if (TUdbResult rc = GetPage(0, q, &slot)) return rc;
    std::memcpy(page.data(), FSlots[slot].buf.data(), size_t(FPageSize));
    const int32_t lo = std::max(at, q * FRpp), hi = std::min(newCount, q * FRpp + FRpp);
    for (int32_t r = lo; r < hi; ++r) {
      uint8_t* d = page.data() + kPageHeader + size_t(r - q * FRpp) * FRecSize;
      if (r >= at + n) {
        // Pages below q are untouched yet, and page q itself is still the
        // original in the cache: the record to move up is read from there.
        const uint8_t* src;
        if (TUdbResult rc = RecordPtr(r - n, &src)) return rc;
        std::memcpy(d, src, size_t(FRecSize));
      } else {
        std::memcpy(d, recs + size_t(r - at) * FRecSize, size_t(FRecSize));
      }
    }
    // The last page's state is written with the insert's own.
    const TPageFinish finish = q == at / FRpp ? TPageFinish::ByCaller : TPageFinish::Primary;
    if (TUdbResult rc = WritePageData(0, q, page.data(), finish)) return rc;
  }
  // Clearing bit 4 makes the insert final once this state is written. The range stays, because
  // Post and EndPacket work out the reported position from it: at 18 with n = 3 gives 20.
  FState[46] &= ~5;
  SetS32(52, at);
  SetS32(56, n);
  return WriteState();
}

// Closes the gap by moving later records down by n. Pages go upwards here, since the sources lie
// higher. The caller must first have written a state with bit 2 and the range. A startPage above
// the first affected page skips pages already moved.
TUdbResult TOTable::CoreDelete(int32_t at, int32_t n, int32_t startPage) {
  const int32_t count = Count();
  if (at < 0 || n <= 0 || int64_t(at) + n > count || FRpp <= 0) {
    // A pending range that cannot be right: drop it rather than guess.
    FState[46] &= ~6;
    WriteState();
    return udbPageCorrupted;
  }
  const int32_t newCount = count - n;
  std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
  // When the range reaches the end of the table nothing has to move: lastPage is -1, the loop is
  // skipped and just the count drops.
  const int32_t lastPage = newCount > at ? (newCount - 1) / FRpp : -1;
  // With 10 per page, 25 records, at = 5 and n = 4, page 0 takes old records 9 to 13, page 1 takes
  // 14 to 23, and page 2 takes record 24.
  for (int32_t q = std::max(startPage, at / FRpp); q <= lastPage; ++q) {
    int slot;
    if (TUdbResult rc = GetPage(0, q, &slot)) return rc;
    std::memcpy(page.data(), FSlots[slot].buf.data(), size_t(FPageSize));
    const int32_t lo = std::max(at, q * FRpp), hi = std::min(newCount, q * FRpp + FRpp);
    for (int32_t r = lo; r < hi; ++r) {
      const uint8_t* src;
      if (TUdbResult rc = RecordPtr(r + n, &src)) return rc;
      std::memcpy(page.data() + kPageHeader + size_t(r - q * FRpp) * FRecSize, src, size_t(FRecSize));
    }
    const TPageFinish finish = q == lastPage ? TPageFinish::ByCaller : TPageFinish::Primary;
    if (TUdbResult rc = WritePageData(0, q, page.data(), finish)) return rc;
  }
  // The count is lowered after the last move. Until then the state keeps the old count, which a
  // delete resumed from startPage needs to find its source records.
  SetS32(18, newCount);
  // With no records left no descriptor refers to the blob space, so it starts again from zero.
  // Deleting part of the table does not give back blob bytes.
  if (newCount == 0) SetS32(22, 0);
  FState[46] &= ~3;
  SetS32(52, at);
  SetS32(56, n);
  SetS32(26, S32(26) + 1);
  return WriteState();
}

TUdbResult TOTable::SortedInsert(const uint8_t* recs, int32_t n) {
  if (n <= 0) return udbOk;
  const int64_t need = (int64_t(Count()) + n + FRpp - 1) / FRpp;
  // Both insert routines fetch pages up to the new last one, so these must exist before either
  // starts.
  if (need > PageCount(0)) {
    if (TUdbResult rc = Grow(0, static_cast<int32_t>(need - PageCount(0)))) return rc;
  }
  if (FKeyCount == 0) return CoreInsert(Count(), recs, n);
  return MergeInsert(recs, n);
}

// Each record goes after every stored record whose key is not above its own,
// records of equal keys in the order they came: the table a run-by-run
// insert of the records in their order would give. Inserting run by run
// shifts the records after each run, page by page, so that scattered keys
// rewrote the rest of the table once per record; here every page from the
// first insertion point to the end is written once.
//
// The pages are written from the last one down, as a core shift writes
// them. Before each page the state block names the records to delete should
// the insert be cut short there (offsets 52 and 56, bit 2): the pages below
// still hold the old records, so the undo keeps what lies above page q from
// the old record at q's first position on and drops the new records that
// sort before it. Open then deletes that range as it does for a core shift.
TUdbResult TOTable::MergeInsert(const uint8_t* recs, int32_t n) {
  const int used = FKeyCount;
  const int32_t oldCount = Count(), newCount = oldCount + n;
  auto rec = [&](int32_t k) { return recs + size_t(k) * FRecSize; };
  std::vector<int32_t> order(static_cast<size_t>(n));
  // Indexes are sorted instead of the records, so the caller's buffer stays as it is. The stable
  // sort keeps equal keys in the order they came.
  for (int32_t k = 0; k < n; ++k) order[size_t(k)] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return CompareKeys(rec(a), rec(b), used) < 0; });
  // The undo for pages from `first` (a record position) up: the new records
  // that sort before the old record at `first` (all of them past the old end).
  auto setUndo = [&](int32_t first, const uint8_t* oldAtFirst) {
    int32_t before = n;
    // Old keys 10, 20, 30, 40 and new keys 15, 35, two per page: once page 1 is written the file
    // reads 10 20, 20 30, 35 40. The old record at position 2 was 30, and one new key sorts before
    // it, so the undo deletes one record at 2. That leaves 10, 20, 30, 35, 40.
    if (first < oldCount) {
      before = static_cast<int32_t>(
          std::partition_point(order.begin(), order.end(),
                               [&](int32_t k) { return CompareKeys(rec(k), oldAtFirst, used) < 0; }) -
          order.begin());
    }
    if (before == 0) {
      FState[46] &= ~4;  // every new record lies from here up: nothing to undo
      return;
    }
    FState[46] |= 4;
    // Pages past the old end held no old records, so there the undo starts at the old end and
    // removes as many records as were added.
    SetS32(52, std::min(first, oldCount));
    SetS32(56, before);
  };
  const int32_t lastPage = (newCount - 1) / FRpp;
  SetS32(18, newCount);
  SetS32(26, S32(26) + 1);
  SetS32(48, lastPage + 1);
  // The null pointer is not used: newCount is beyond the old end, so the undo covers all n
  // records.
  setUndo(newCount, nullptr);
  // Written with the first page: until then the file holds the table as it was.
  std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
  // The merge runs from the back. The position being filled equals nextOld + nextNew + 1, so once
  // nextNew reaches -1 the next old record is already in its place and the rest of the table needs
  // no writing.
  int32_t nextOld = oldCount - 1, nextNew = n - 1, lastPos = -1;
  std::vector<uint8_t> oldFirst;
  for (int32_t q = lastPage; nextNew >= 0 && q >= 0; --q) {
    int slot;
    if (TUdbResult rc = GetPage(0, q, &slot)) return rc;
    std::memcpy(page.data(), FSlots[slot].buf.data(), size_t(FPageSize));
    const int32_t lo = q * FRpp, hi = std::min(newCount, lo + FRpp);
    uint8_t* base = page.data() + kPageHeader;
    // The old record at the page's first position, before this page changes.
    oldFirst.clear();
    if (lo < oldCount) oldFirst.assign(base, base + FRecSize);
    // Below the last new record the old records keep their places.
    for (int32_t p = hi - 1; p >= lo && nextNew >= 0; --p) {
      const uint8_t* fresh = rec(order[size_t(nextNew)]);
      // When the old record that would fill the page's first position still
      // sorts after the next new one, every position from there to p takes
      // an old record: they move as one block (a page above a single posted
      // record is all old records, one place on), not one comparison each.
      if (const int32_t first = nextOld - (p - lo); p > lo && first >= 0) {
        const uint8_t* lowest;
        if (TUdbResult rc = RecordPtr(first, &lowest)) return rc;
        // Strictly less, so an old record of equal key does not move above the new one.
        if (CompareKeys(fresh, lowest, used) < 0) {
          // The block can span two source pages, so each step stops at a page end. With 10 per
          // page, first = 7 and nextOld = 16, it copies 3 records and then 7.
          for (int32_t r = first; r <= nextOld;) {
            const uint8_t* src;
            if (TUdbResult rc = RecordPtr(r, &src)) return rc;
            const int32_t take = std::min(nextOld - r + 1, FRpp - r % FRpp);
            std::memmove(base + size_t(r - first) * FRecSize, src, size_t(take) * FRecSize);
            r += take;
          }
          nextOld = first - 1;
          break;
        }
      }
      const uint8_t* old = nullptr;
      if (nextOld >= 0) {
        if (TUdbResult rc = RecordPtr(nextOld, &old)) return rc;
      }
      uint8_t* d = base + size_t(p - lo) * FRecSize;
      // On equal keys the new record takes the higher position, which places it after the stored
      // ones. When no old records are left, the remaining positions take new ones.
      if (old && CompareKeys(fresh, old, used) < 0) {
        std::memmove(d, old, size_t(FRecSize));
        --nextOld;
      } else {
        std::memcpy(d, fresh, size_t(FRecSize));
        // Index n - 1 is the last record as the caller gave them, not the one with the highest
        // key; its final position is what gets reported.
        if (order[size_t(nextNew)] == n - 1) lastPos = p;
        --nextNew;
      }
    }
    // Needs the saved copy, since the page buffer already holds the merged records.
    setUndo(lo, oldFirst.empty() ? nullptr : oldFirst.data());
    // The last page's state is written with the insert's own.
    const TPageFinish finish = nextNew < 0 || q == 0 ? TPageFinish::ByCaller : TPageFinish::Primary;
    if (TUdbResult rc = WritePageData(0, q, page.data(), finish)) return rc;
  }
  // The reported position is the last record of the packet.
  FState[46] &= ~5;
  SetS32(52, lastPos);
  SetS32(56, 1);
  return WriteState();
}

// ---- post, cancel, delete -----------------------------------------------------

TUdbResult TOTable::Post(int32_t* pos) {
  if (!CheckOpen()) return udbDbClosed;
  const uint8_t st = FEditState & ~udbKeyMode;
  if (!InEditState(st)) return udbNotInEdit;
  TUdbResult rc = udbOk;
  if (st == udbInsert) {
    rc = SortedInsert(EditRecord(), 1);
  } else if (st == udbEdit) {
    const int32_t r = FCurrent;
    std::vector<uint8_t> rec(EditRecord(), EditRecord() + FRecSize);
    bool move = false;
    if (FKeyCount > 0) {
      int c;
      // Compares the new key with the stored record first; the sign tells which neighbour can be
      // out of order, so at most one is looked at.
      rc = CompareWithRecord(rec.data(), r, FKeyCount, &c);
      if (!rc && c < 0 && r > 0) {
        int prev;
        rc = CompareWithRecord(rec.data(), r - 1, FKeyCount, &prev);
        // Equal to the record before it is still in order, so with keys 10, 20, 30 changing 20 to
        // 10 stays in place.
        move = !rc && prev < 0;
      } else if (!rc && c > 0 && r + 1 < Count()) {
        int next;
        rc = CompareWithRecord(rec.data(), r + 1, FKeyCount, &next);
        // Here equality does move: changing 20 to 30 puts the record behind the existing 30, as a
        // fresh insert would.
        move = !rc && next >= 0;
      }
    }
    if (!rc && move) {
      // CoreDelete relies on the pending range being in the file before the first page changes, so
      // that Open can finish a delete cut short.
      FState[46] |= 2;
      SetS32(52, r);
      SetS32(56, 1);
      SetS32(48, r / FRpp - 1);
      rc = WriteState();
      if (!rc) rc = CoreDelete(r, 1, r / FRpp);
      if (!rc) rc = SortedInsert(rec.data(), 1);
    } else if (!rc) {
      int slot;
      rc = GetPage(0, r / FRpp, &slot);
      if (!rc) {
        std::vector<uint8_t> page(FSlots[slot].buf);
        std::memcpy(page.data() + kPageHeader + size_t(r % FRpp) * FRecSize, rec.data(), size_t(FRecSize));
        // The reported position is the edited record itself.
        SetS32(52, r);
        SetS32(56, 1);
        rc = WritePageData(0, r / FRpp, page.data(), TPageFinish::Both);
      }
    }
  }
  if (st == udbPacketInsert) {
    FCurrent++;
    FPending++;
    // The buffer's last slot is filled, so the pending records go out together. With 27 records
    // and 10 per page, a packet starts in slot 7. After three posts FCurrent is 30 and FPending 3,
    // so the run starts at slot 10 - 3 = 7. Later runs fill whole pages.
    if (FCurrent % FRpp == 0) {
      rc = SortedInsert(FRecBuf.data() + kPageHeader + size_t(FRpp - FPending) * FRecSize, FPending);
      FPending = 0;
      std::fill(FRecBuf.begin(), FRecBuf.end(), 0);
    }
    // No final position is known while a packet is open, so it answers 0; EndPacket gives the real
    // one.
    if (pos) *pos = 0;
    return rc;
  }
  if (st == udbPacketEdit) {
    // Nothing is written yet: the page goes out when another page is needed or at EndPacket.
    FBufDirty = true;
    FCurrent++;
    FPending++;
    if (pos) *pos = 0;
    return udbOk;
  }
  // The last position of the range that the insert or edit left in the state block.
  if (pos && !rc) *pos = S32(52) + S32(56) - 1;
  LeaveEdit();
  return rc;
}

TUdbResult TOTable::EndPacket(int32_t* pos) {
  if (!CheckOpen()) return udbDbClosed;
  const uint8_t st = FEditState & ~udbKeyMode;
  if (st != udbPacketInsert && st != udbPacketEdit) return udbNotInEdit;
  TUdbResult rc = udbOk;
  if (st == udbPacketInsert && FPending > 0) {
    // Slot of the first record posted but not yet inserted: with FCurrent 29, two pending and 10
    // per page, 27 % 10 gives 7. A record filled in but not posted is not counted and is dropped.
    const int32_t first = (FCurrent - FPending) % FRpp;
    rc = SortedInsert(FRecBuf.data() + kPageHeader + size_t(first) * FRecSize, FPending);
  } else if (st == udbPacketEdit) {
    rc = FlushPacketEdit();
  }
  if (pos && !rc) *pos = S32(52) + S32(56) - 1;
  LeaveEdit();
  return rc;
}

// A single edit or insert is dropped and its lock released. In a packet insert just the record
// being filled is cleared, and earlier posts and the packet go on. A packet edit is left
// unchanged, so EndPacket is still needed to end it.
TUdbResult TOTable::Cancel() {
  const uint8_t st = FEditState & ~udbKeyMode;
  if (st == udbEdit || st == udbInsert) {
    LeaveEdit();
  } else if (st == udbPacketInsert) {
    std::memset(EditRecord(), 0, size_t(FRecSize));
  }
  return udbOk;
}

TUdbResult TOTable::Delete(int32_t first, int32_t count) {
  if (!CheckOpen()) return udbDbClosed;
  if ((FEditState & ~udbKeyMode) != udbBrowse) return udbNotPosted;
  std::vector<uint8_t> seen = CachedRecord(first);
  return Locked(*this, [&]() -> TUdbResult {
    const int32_t total = Count();
    if (first < 0 || first >= total) return udbRecordNotFound;
    if (count <= 0) return udbOk;
    // A count past the end is cut: first = 8 and count = 10 in a table of 12 deletes 4 records.
    const int32_t n = std::min(count, total - first);
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(first, &p)) return rc;
    // Just the first record of the range is compared with the cached copy.
    if (!seen.empty() && std::memcmp(seen.data(), p, size_t(FRecSize)) != 0) return udbRecordNotFound;
    FState[46] |= 2;
    SetS32(52, first);
    SetS32(56, n);
    SetS32(48, first / FRpp - 1);
    // The range must reach the file before any record moves. Without it a crash halfway would
    // leave duplicated records and nothing to tell Open how to finish.
    if (TUdbResult rc = WriteState()) return rc;
    return CoreDelete(first, n, first / FRpp);
  });
}

// ---- blobs and parts --------------------------------------------------------

namespace {
// Position after k blob bytes from pos, skipping page headers.
int64_t BlobAdvance(int64_t pos, int64_t k, int32_t page) {
  // If pages had 1000 bytes and headers 10, five bytes from 998 would take two bytes, skip to 1010
  // and end at 1013. A run that fills a page exactly ends on the boundary, before the next header.
  while (k > 0) {
    if (pos % page < kPageHeader) pos += kPageHeader - pos % page;
    int64_t take = std::min<int64_t>(page - pos % page, k);
    pos += take;
    k -= take;
  }
  return pos;
}
}  // namespace

// Space is handed out from the end mark at offset 22, which moves only upwards here; space of
// replaced blobs is not used again.
TUdbResult TOTable::AllocBlob(int32_t m, int32_t* start) {
  const int32_t p = FPageSize;
  const int64_t free0 = int64_t(PageCount(1)) * p - S32(22);
  // Takes one header off for each whole page still free, as headers hold no blob bytes.
  const int64_t free = free0 - kPageHeader * (free0 / p);
  if (free < m) {
    // Rounds the shortfall up to pages. If a page held 990 blob bytes, needing 2000 with 500 free
    // would give 1499 / 990 + 1 = 2 pages.
    if (TUdbResult rc = Grow(1, static_cast<int32_t>((m - free - 1) / (p - kPageHeader) + 1))) return rc;
  }
  int64_t s = S32(22);
  if (s % p == 0) s += kPageHeader;
  // A blob that fits into one page is not split: it moves to the next page and the rest of this
  // one stays empty. Larger blobs start right here and run across pages.
  if (m <= p - kPageHeader && s % p + m > p) s = (s / p + 1) * p + kPageHeader;
  const int64_t end = BlobAdvance(s, m, p);
  // Blob positions are stored as signed 32-bit values, so the space must end below that limit.
  if (end > int64_t(PageCount(1)) * p || end >= 0x7FFFFFFF) return udbWriteError;
  SetS32(22, static_cast<int32_t>(end));
  *start = static_cast<int32_t>(s);
  // The space is taken in the file at once, before the record naming it is posted. Cancelling the
  // edit does not give it back.
  return WriteState();
}

TUdbResult TOTable::BlobTransfer(int32_t length, int32_t start, int32_t offset, uint8_t* data, int32_t count,
                                 bool write, int32_t* done) {
  *done = 0;
  // An offset at or past the end, or an empty request, succeeds with *done at 0, so a caller
  // reading in pieces can stop on that.
  if (offset < 0 || count <= 0 || offset >= length) return udbOk;
  // The descriptor comes from the file: it must lie inside the blob space.
  const int32_t p = FPageSize;
  if (start < 0 || length < 0 || start % p < kPageHeader ||
      BlobAdvance(start, length, p) > int64_t(PageCount(1)) * p)
    return udbPageCorrupted;
  count = std::min(count, length - offset);
  // Offsets count blob bytes alone, so the position has to be found by stepping over the page
  // headers in between.
  int64_t pos = BlobAdvance(start, offset, p);
  while (*done < count) {
    if (pos % p < kPageHeader) pos += kPageHeader - pos % p;
    const int32_t page = static_cast<int32_t>(pos / p), off = static_cast<int32_t>(pos % p);
    const int32_t take = std::min(p - off, count - *done);
    int slot;
    if (TUdbResult rc = GetPage(1, page, &slot)) return rc;
    if (write) {
      std::memcpy(FSlots[slot].buf.data() + off, data + *done, size_t(take));
      // Blob bytes reach the file page by page during the call, not at Post. After an error *done
      // tells how many bytes were finished before the page that failed.
      if (TUdbResult rc = WritePage(1, page, slot, TPageFinish::Both)) return rc;
    } else {
      std::memcpy(data + *done, FSlots[slot].buf.data() + off, size_t(take));
    }
    *done += take;
    pos += take;
  }
  return udbOk;
}

TUdbResult TOTable::ReadPart(int32_t rec, int field, int32_t offset, void* dest, int32_t count, int32_t* done) {
  *done = 0;
  return Locked(*this, [&]() -> TUdbResult {
    if (rec < 0 || rec >= Count()) return udbRecordNotFound;
    if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
    const TUdbFieldInfo& f = FFields[field];
    const uint8_t* p;
    if (TUdbResult rc = RecordPtr(rec, &p)) return rc;
    if (f.type == FTBINARY) {
      // A range outside the field reads nothing and still succeeds; one that runs past the end is
      // shortened.
      if (offset < 0 || offset >= f.size || count <= 0) return udbOk;
      *done = std::min<int32_t>(count, f.size - offset);
      std::memcpy(dest, p + f.offset + offset, size_t(*done));
      return udbOk;
    }
    if (f.type != FTBLOB) return udbBadFieldType;
    const int32_t length = Get32(p + f.offset), start = Get32(p + f.offset + 4);
    return BlobTransfer(length, start, offset, static_cast<uint8_t*>(dest), count, false, done);
  });
}

TUdbResult TOTable::ReadEditPart(int field, int32_t offset, void* dest, int32_t count, int32_t* done) {
  *done = 0;
  if (!CheckOpen()) return udbDbClosed;
  if (!InEditState(FEditState)) return udbNotInEdit;
  if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
  const TUdbFieldInfo& f = FFields[field];
  if (f.type != FTBLOB) return udbBadFieldType;
  // Uses the descriptor in the edit buffer, so a blob sized and written during this edit can be
  // read back before it is posted.
  const uint8_t* r = EditRecord();
  const int32_t length = Get32(r + f.offset), start = Get32(r + f.offset + 4);
  return Locked(*this, [&] {
    return BlobTransfer(length, start, offset, static_cast<uint8_t*>(dest), count, false, done);
  });
}

// Binary fields change in the edit buffer and are stored with the record, while blob bytes go
// straight to the file. A blob must be given its size first: at length 0 nothing is written and
// *done stays 0.
TUdbResult TOTable::WritePart(int field, int32_t offset, const void* src, int32_t count, int32_t* done) {
  *done = 0;
  if (!CheckOpen()) return udbDbClosed;
  if (!InEditState(FEditState)) return udbNotInEdit;
  if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
  const TUdbFieldInfo& f = FFields[field];
  if (f.type != FTBINARY && f.type != FTBLOB) return udbBadFieldType;
  if ((FEditState & ~udbKeyMode) == udbPacketEdit) {
    if (FCurrent >= Count()) return udbRecordNotFound;
    // Brings the current record's page into the buffer before EditRecord is used, as SetField
    // does.
    if (FCurrent / FRpp != FBufPage) {
      if (TUdbResult rc = FlushPacketEdit()) return rc;
      if (TUdbResult rc = LoadEditPage(FCurrent / FRpp)) return rc;
    }
  }
  uint8_t* r = EditRecord();
  if (f.type == FTBINARY) {
    if (offset < 0 || offset >= f.size || count <= 0) return udbOk;
    *done = std::min<int32_t>(count, f.size - offset);
    std::memcpy(r + f.offset + offset, src, size_t(*done));
    if ((FEditState & ~udbKeyMode) == udbPacketEdit) FBufDirty = true;
    return udbOk;
  }
  const int32_t length = Get32(r + f.offset), start = Get32(r + f.offset + 4);
  // The const_cast is sound because with write set BlobTransfer reads from the buffer and does not
  // change it.
  return Locked(*this, [&] {
    return BlobTransfer(length, start, offset, const_cast<uint8_t*>(static_cast<const uint8_t*>(src)), count, true,
                        done);
  });
}

TUdbResult TOTable::SetBlobSize(int field, int32_t size) {
  if (!CheckOpen()) return udbDbClosed;
  if (!InEditState(FEditState)) return udbNotInEdit;
  if (field < 0 || field >= FieldCount()) return udbFieldNotFound;
  const TUdbFieldInfo& f = FFields[field];
  if (f.type != FTBLOB) return udbBadFieldType;
  if ((FEditState & ~udbKeyMode) == udbPacketEdit) {
    if (FCurrent >= Count()) return udbRecordNotFound;
    if (FCurrent / FRpp != FBufPage) {
      if (TUdbResult rc = FlushPacketEdit()) return rc;
      if (TUdbResult rc = LoadEditPage(FCurrent / FRpp)) return rc;
    }
    FBufDirty = true;
  }
  size = std::max(size, 0);
  uint8_t* r = EditRecord() + f.offset;
  // Growing takes new space for the full size and does not copy the old bytes, so the caller has
  // to write the whole blob again. Shrinking keeps the start. The former size is not remembered:
  // going from 100 to 60 and back to 100 allocates anew.
  if (size > Get32(r)) {
    int32_t start;
    TUdbResult rc = Locked(*this, [&] { return AllocBlob(size, &start); });
    // Returns before the descriptor changes, so a failed allocation leaves the field pointing at
    // its old blob.
    if (rc) return rc;
    Put32(r + 4, start);
  }
  Put32(r, size);
  return udbOk;
}

}  // namespace qv
