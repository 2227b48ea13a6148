/*
 * Keeps printed pages as rows of bytes with a column map and lets a printer collect them in a
 * list. TextOut and FillRect add origin and row offset to a position, clip it, grow the page where
 * needed and leave the writing to PutText, which tells escape bytes from visible ones and keeps
 * bytes and map in step. Rows are reached through pointers into blocks, so inserting rows reorders
 * pointers instead of moving text. The printer appends a buffer per page, and drawing goes to the
 * last one while the output is open; closing keeps the pages for whoever reads the list.
 */
#include "printdoc/output/outbuf.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "printdoc/output/escape.h"

namespace qv::printdoc {

// ---------------------------------------------------------------------------
// TOutBuffer

TOutBuffer::TOutBuffer(int width, int rows) : FWidth(std::max(width, 0)) { SetRowCount(std::max(rows, 0)); }

// The answer lies between 1 and 4048: a width of 0 or beyond the row gives the whole row. A column
// map therefore has at least one entry, which RowText needs for its last column.
int TOutBuffer::ClipWidth() const { return (FWidth > 0 && FWidth < kLineCapacity) ? FWidth : kLineCapacity; }

int TOutBuffer::ClipHeight() const {
  if (FHeight > 0) return FHeight;
  return FGrowable ? 0 : FRowCount;
}

// Only rows in use get the new map size here; the others take it from ResetRow when they enter
// use.
void TOutBuffer::SetClip(int width, int height) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  for (int k = 0; k < FRowCount; ++k) {
    auto& r = FRows[size_t(k)];
    size_t old = r->Map.size();
    r->Map.resize(size_t(ClipWidth()));
    for (size_t i = old; i < r->Map.size(); ++i) r->Map[i] = int32_t(std::min<size_t>(i, kLineCapacity));
  }
}

void TOutBuffer::ResetRow(TRow& row) const {
  std::memset(row.Bytes.data(), ' ', kLineCapacity);
  row.Map.resize(size_t(ClipWidth()));
  std::iota(row.Map.begin(), row.Map.end(), 0);
  row.Attr = 0;
}

void TOutBuffer::Clear() {
  FRowOffset = 0;
  for (int i = 0; i < FRowCount; ++i) ResetRow(*FRows[size_t(i)]);
}

// Shrinking only lowers the count: the rows stay allocated and are cleared when a later growth
// brings them back.
void TOutBuffer::SetRowCount(int n) {
  if (n < 0) n = 0;
  if (int(FRows.size()) < n) {
    // Half the current count is added as reserve, so that growing row by row does not allocate
    // each time: from 10 allocated and used rows to 11 the target is 11 + 5 = 16, a block of 6.
    size_t target = size_t(n) + size_t(FRowCount / 2);
    FRows.reserve(target);
    // One block for the growth, its bytes left uninitialised: a row is
    // cleared when it enters use.
    size_t k = target - FRows.size();
    FBlocks.push_back(std::unique_ptr<TRow[]>(new TRow[k]));
    for (size_t i = 0; i < k; ++i) FRows.push_back(&FBlocks.back()[i]);
  }
  for (int i = FRowCount; i < n; ++i) ResetRow(*FRows[size_t(i)]);
  FRowCount = n;
}

void TOutBuffer::Grow(int rows) {
  if (rows > FRowCount) SetRowCount(rows);
}

std::string_view TOutBuffer::RowBytes(int row) const {
  if (row < 0 || row >= FRowCount) return {};
  return std::string_view(FRows[size_t(row)]->Bytes.data(), kLineCapacity);
}

uint16_t TOutBuffer::RowAttr(int row) const { return (row < 0 || row >= FRowCount) ? 0 : FRows[size_t(row)]->Attr; }

// -1 stands for a position outside the page; 4048 is a column that escape sequences have pushed
// off the end of the row.
int TOutBuffer::ColumnOffset(int row, int column) const {
  if (row < 0 || row >= FRowCount || column < 0 || column >= ClipWidth()) return -1;
  return FRows[size_t(row)]->Map[size_t(column)];
}

std::string TOutBuffer::RowText(int row) const {
  if (row < 0 || row >= FRowCount) return std::string();
  const TRow& r = *FRows[size_t(row)];
  // Up to the byte after the last column, and any sequence stored behind it
  // (an attribute switched off at the row's end).
  int w = ClipWidth();
  // A last column pushed off the row has 4048 in the map, so the end is held to the bytes that
  // exist.
  size_t end = size_t(std::min<int32_t>(r.Map[size_t(w - 1)] + 1, kLineCapacity));
  std::string s(r.Bytes.data(), end);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Writes text at a visible column of an allocated row: escape sequences are
// put in front of the column they precede and later columns keep their
// characters, shifted right by the bytes that took no column.
void TOutBuffer::PutText(int column, int rowIndex, std::string_view text) {
  // Row and column must lie inside the page, which the callers see to; nothing here checks them.
  TRow& row = *FRows[size_t(rowIndex)];
  const int w = ClipWidth();
  const int32_t p = row.Map[size_t(column)];
  if (p >= kLineCapacity) return;
  const size_t n = std::min<size_t>(text.size(), size_t(kLineCapacity - p));
  const uint8_t esc = EscapeScheme().EscChar;
  const uint8_t param = EscapeScheme().ParamChar;

  // Plain text (no escape byte): one column a byte, nothing moves.
  if (esc == 0 || std::memchr(text.data(), esc, n) == nullptr) {
    size_t count = std::min<size_t>(n, size_t(w - column));
    std::memcpy(row.Bytes.data() + p, text.data(), count);
    int32_t* map = row.Map.data() + column;
    for (size_t k = 0; k < count; ++k) map[k] = p + int32_t(k);
    return;
  }
  // First the extent: how many bytes go in and how many of them take no column.
  size_t i = 0;
  // Counts bytes that take no column. With "P" as first parameter code, ESC "P" "5" ESC ";" "X"
  // gives i = 6 and skipped = 5, so one column is written.
  int skipped = 0;
  bool inParam = false;
  while (i < n) {
    int col = column + int(i) - skipped;
    if (col > w || (col == w && !inParam)) break;
    if (esc != 0 && uint8_t(text[i]) == esc) {
      if (i + 1 < n) inParam = !inParam && uint8_t(text[i + 1]) >= param;
      // An ESC that ends the text moves i by 1 but skipped by 2, which is why the subtraction for
      // written is guarded: ESC alone gives i 1, skipped 2, written 0.
      i += std::min<size_t>(2, n - i);
      skipped += 2;
      continue;
    }
    if (inParam) ++skipped;
    ++i;
  }
  if (i == 0) return;
  // The columns after the text move right by the skipped bytes.
  const size_t written = std::min<size_t>(i, size_t(skipped) > i ? 0 : i - size_t(skipped));
  std::vector<int32_t> oldMap;
  if (skipped > 0) {
    // The tail has to move before the new bytes are copied, or they would overwrite characters
    // that are to be kept. What passes byte 4048 is lost, and its columns get 4048 in the map.
    size_t from = size_t(p) + written;  // old byte of the first column kept
    size_t to = size_t(p) + i;
    if (to < size_t(kLineCapacity)) std::memmove(row.Bytes.data() + to, row.Bytes.data() + from, kLineCapacity - to);
    for (int col = column + int(written); col < w; ++col) {
      int32_t& m = row.Map[size_t(col)];
      m = int32_t(std::min<int64_t>(int64_t(m) + skipped, kLineCapacity));
    }
  }
  // Then the bytes, recording each visible column's place.
  std::memcpy(row.Bytes.data() + p, text.data(), i);
  skipped = 0;
  inParam = false;
  for (size_t k = 0; k < i;) {
    int col = column + int(k) - skipped;
    // An escape byte records its place for the coming column too, and the visible byte after it
    // overwrites that: for ESC "A" "h" the column ends at p + 2. The second test keeps a sequence
    // at the end of the text from claiming the next column.
    if (col < w && col < column + int(written)) row.Map[size_t(col)] = int32_t(p + int32_t(k));
    if (esc != 0 && uint8_t(text[k]) == esc) {
      if (k + 1 < i) inParam = !inParam && uint8_t(text[k + 1]) >= param;
      k += 2;
      skipped += 2;
      continue;
    }
    if (inParam) ++skipped;
    ++k;
  }
}

void TOutBuffer::TextOut(int x, int y, std::string_view text) {
  x += FOriginX;
  int r = y + FRowOffset + FOriginY;
  // A negative column drops the whole text; its visible rest is not drawn.
  if (x < 0 || r < 0 || x >= ClipWidth()) return;
  int h = ClipHeight();
  if (h > 0 && r >= h) return;
  if (r >= FRowCount) {
    if (!FGrowable) return;
    Grow(r + 1);
  }
  // Tested only after the growth, so an empty text still extends a growable page down to its row.
  if (text.empty()) return;
  PutText(x, r, text);
}

void TOutBuffer::FillRect(int x, int y, int w, int h, char ch) {
  x += FOriginX;
  y += FRowOffset + FOriginY;
  const int width = ClipWidth();
  if (x >= width || x + w < 0 || y + h < 0) return;
  int height = ClipHeight();
  if (height > 0 && y >= height) return;
  if (FGrowable && y + h > FRowCount) Grow(y + h);
  if (height == 0) height = FRowCount;
  // Unlike TextOut, a rectangle is cut at the left edge: x = -2 with w = 5 fills columns 0 to 2.
  int x0 = std::max(x, 0), x1 = std::min(x + w, width);
  int y0 = std::max(y, 0), y1 = std::min({y + h, height, FRowCount});
  if (x1 <= x0) return;
  std::string fill(size_t(x1 - x0), ch);
  for (int r = y0; r < y1; ++r) PutText(x0, r, fill);
}

void TOutBuffer::SetRowAttr(int y, uint16_t flags) {
  int r = y + FRowOffset + FOriginY;
  if (r < 0) return;
  int h = ClipHeight();
  if (h > 0 && r >= h) return;
  if (r >= FRowCount) {
    if (!FGrowable) return;
    Grow(r + 1);
  }
  uint16_t& a = FRows[size_t(r)]->Attr;
  // Setting a flag removes its "off" mark: 16 with flags 1 becomes 1. The reverse does not hold: 1
  // with flags 16 becomes 17, both marks present.
  a = uint16_t(a & ~((flags & 0x0F) << 4));
  a = uint16_t(a | flags);
}

// Overwrites rows from firstTarget on. The row offset counts, the origin does not, and the page
// grows whatever its growable setting.
void TOutBuffer::CopyRows(const TOutBuffer& source, int firstSource, int firstTarget, int count) {
  if (source.LineCapacity() != LineCapacity() || firstSource < 0) return;
  int n = std::min(count, source.FRowCount - firstSource);
  int target = firstTarget + FRowOffset;
  if (n <= 0 || target < 0) return;
  Grow(target + n);
  const size_t cols = std::min(source.FRows.empty() ? 0 : size_t(source.ClipWidth()), size_t(ClipWidth()));
  auto copyOne = [&](int k) {
    const TRow& s = *source.FRows[size_t(firstSource + k)];
    TRow& t = *FRows[size_t(target + k)];
    if (&s == &t) return;
    t.Attr = s.Attr;
    t.Bytes = s.Bytes;
    std::copy_n(s.Map.begin(), std::min({cols, s.Map.size(), t.Map.size()}), t.Map.begin());
  };
  // Within one buffer a move downwards runs from the last row back, else a row would be
  // overwritten before it is read: rows 0 to 2 to row 1 start with 2 to 3.
  if (&source == this && target > firstSource) {
    for (int k = n - 1; k >= 0; --k) copyOne(k);
  } else {
    for (int k = 0; k < n; ++k) copyOne(k);
  }
}

void TOutBuffer::InsertRows(const TOutBuffer& source, int firstSource, int target, int count) {
  if (source.LineCapacity() != LineCapacity() || firstSource < 0) return;
  int n = std::min(count, source.FRowCount - firstSource);
  if (n <= 0) return;
  // Copies first: the source may be this buffer.
  std::vector<std::pair<uint16_t, std::string>> rows;
  rows.reserve(size_t(n));
  for (int k = 0; k < n; ++k) {
    const TRow& s = *source.FRows[size_t(firstSource + k)];
    rows.emplace_back(s.Attr, std::string(s.Bytes.data(), kLineCapacity));
  }
  int at = std::clamp(target + FRowOffset, 0, FRowCount);
  int old = FRowCount;
  Grow(old + n);
  // The fresh rows at the end are turned into place: inserting 2 rows at 1 into 5 brings pointers
  // 5 and 6 to 1 and 2, and old rows 1 to 4 become 3 to 6.
  std::rotate(FRows.begin() + at, FRows.begin() + old, FRows.begin() + old + n);
  for (int k = 0; k < n; ++k) {
    TRow& t = *FRows[size_t(at + k)];
    ResetRow(t);
    t.Attr = rows[size_t(k)].first;
    // Writing the bytes as text rebuilds the column map from their escape sequences for the width
    // of this buffer.
    PutText(0, at + k, rows[size_t(k)].second);
  }
}

// ---------------------------------------------------------------------------
// TOutBufferList

TOutBuffer* TOutBufferList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(FormatText("List index out of bounds (%d)", index));
  return FItems[size_t(index)].get();
}

// The pointer stays good while the list grows, since the list moves owners and not buffers; Remove
// and Clear end it.
TOutBuffer* TOutBufferList::Add(std::unique_ptr<TOutBuffer> buffer) {
  FItems.push_back(std::move(buffer));
  return FItems.back().get();
}

bool TOutBufferList::Remove(const TOutBuffer* buffer) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& b) { return b.get() == buffer; });
  if (it == FItems.end()) return false;
  FItems.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// TPDPrinter

const TPrinterCaps& DefaultPrinterCaps() {
  static const TPrinterCaps caps{"Star 600", "Line", 37, 0, 37, 0, 15, 203, 12, 24};
  return caps;
}

TPDPrinter::TPDPrinter() : FCaps(DefaultPrinterCaps()), FOutBufList(std::make_unique<TOutBufferList>()) {
  FLeftMargin = FCaps.MinLeft;
  FTopMargin = FCaps.MinTop;
  FRightMargin = FCaps.MinRight;
  FBottomMargin = FCaps.MinBottom;
}

// Buffers of an earlier output stay in the list; the new one is added behind them.
void TPDPrinter::BeginOutput() {
  if (FOpen) EndOutput();
  auto buffer = std::make_unique<TOutBuffer>(FPageWidth, 1);
  buffer->SetOwner(this);
  FOutBufList->Add(std::move(buffer));
  FOpen = true;
}

void TPDPrinter::EndOutput() { FOpen = false; }

void TPDPrinter::NewPage() {
  if (!FOpen) return;
  auto buffer = std::make_unique<TOutBuffer>(FPageWidth, 0);
  buffer->SetOwner(this);
  FOutBufList->Add(std::move(buffer));
}

// Works on an open output only. After EndOutput the pages have to be cleared through the list.
void TPDPrinter::ClearOutput() {
  if (!FOpen) return;
  FOutBufList->Clear();
  FOpen = false;
}

// Margins are taken over together with the minimums they were held to, so the setters are not
// needed. Name, page width, charsets and buffers stay as they are.
void TPDPrinter::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TPDPrinter*>(source);
  if (!other) return;
  FCaps = other->FCaps;
  FLeftMargin = other->FLeftMargin;
  FTopMargin = other->FTopMargin;
  FRightMargin = other->FRightMargin;
  FBottomMargin = other->FBottomMargin;
}

TOutBuffer* TPDPrinter::CurrentBuffer() const { return FOpen ? FOutBufList->Last() : nullptr; }

}  // namespace qv::printdoc

namespace qv {
QV_CLASS_IMPL(printdoc::TOutBufferList)
QV_CLASS_IMPL(printdoc::TPDPrinter)
}  // namespace qv
