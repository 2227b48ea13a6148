#pragma once
// The printed result of a text layout: pages of fixed 4048-byte rows in which
// escape sequences take bytes but no columns (a column map per row gives the
// byte of each visible column), and the page geometry of a report
// (TPDPrinter) that opens, pages and discards them.
//
// Out-of-range positions are ignored and text that does not fit is clipped;
// nothing here raises for a position.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"

namespace qv::printdoc {

inline constexpr int kLineCapacity = 4048;

// Row attribute flags; the "off" marks are the flags shifted left by 4.
enum : uint16_t {
  raDoubleWidth = 1,
  raDoubleHeight = 2,
  raColor = 4,
  raDoubleWidthOff = 16,
  raDoubleHeightOff = 32,
  raColorOff = 64,
};

class TPDPrinter;

class TOutBuffer {
 public:
  TOutBuffer(int width, int rows);

  // Row offset 0; every row spaces, attribute 0, identity column map.
  void Clear();
  int RowCount() const { return FRowCount; }
  void SetRowCount(int n);
  void TextOut(int x, int y, std::string_view text);
  void FillRect(int x, int y, int w, int h, char ch);
  void SetRowAttr(int y, uint16_t flags);
  void CopyRows(const TOutBuffer& source, int firstSource, int firstTarget, int count);
  void InsertRows(const TOutBuffer& source, int firstSource, int target, int count);

  // A row's bytes (all 4048), its attributes and the byte of a column.
  std::string_view RowBytes(int row) const;
  uint16_t RowAttr(int row) const;
  int ColumnOffset(int row, int column) const;
  // The row as printed: its bytes up to the last column of the clip width
  // (escape sequences in place), trailing blanks removed.
  std::string RowText(int row) const;

  int RowOffset() const { return FRowOffset; }
  void SetRowOffset(int offset) { FRowOffset = offset; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetClip(int width, int height);
  bool Growable() const { return FGrowable; }
  void SetGrowable(bool growable) { FGrowable = growable; }
  int LineCapacity() const { return kLineCapacity; }
  int OriginX() const { return FOriginX; }
  int OriginY() const { return FOriginY; }
  void SetOrigin(int x, int y) {
    FOriginX = x;
    FOriginY = y;
  }
  TPDPrinter* Owner() const { return FOwner; }
  void SetOwner(TPDPrinter* owner) { FOwner = owner; }

 private:
  struct TRow {
    std::array<char, kLineCapacity> Bytes;
    std::vector<int32_t> Map;
    uint16_t Attr = 0;
  };
  int ClipWidth() const;   // columns of the column map
  int ClipHeight() const;  // 0: unbounded
  void ResetRow(TRow& row) const;
  void PutText(int column, int row, std::string_view text);
  void Grow(int rows);

  std::vector<TRow*> FRows;                     // allocated, in row order
  std::vector<std::unique_ptr<TRow[]>> FBlocks;  // their storage, one block per growth
  int FRowCount = 0;                          // in use
  int FRowOffset = 0;
  int FWidth = 0;
  int FHeight = 0;
  int FOriginX = 0;
  int FOriginY = 0;
  bool FGrowable = true;
  TPDPrinter* FOwner = nullptr;
};

// The buffers of one output, owned.
class TOutBufferList : public TObject {
  QV_CLASS(TOutBufferList, TObject)
 public:
  TOutBufferList() = default;
  int Count() const { return int(FItems.size()); }
  TOutBuffer* Items(int index) const;
  // nullptr when empty.
  TOutBuffer* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  TOutBuffer* Add(std::unique_ptr<TOutBuffer> buffer);
  // Takes the buffer out of the list and frees it; false when not listed.
  bool Remove(const TOutBuffer* buffer);
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TOutBuffer>> FItems;
};

// Model, mode, minimum margins (left, top, right, bottom) and four further
// numbers: dots per inch across and along the paper, characters per inch and
// the line pitch in dots.
struct TPrinterCaps {
  std::string ModelName;
  std::string Mode;
  int32_t MinLeft = 0, MinTop = 0, MinRight = 0, MinBottom = 0;
  int32_t Extra1 = 0, Extra2 = 0, Extra3 = 0, Extra4 = 0;
};
// The process-wide default every printer starts from.
const TPrinterCaps& DefaultPrinterCaps();

class TPDPrinter : public TPersistent {
  QV_CLASS(TPDPrinter, TPersistent)
 public:
  TPDPrinter();

  // Ends an open output and opens one: one buffer of the page width, 1 row.
  virtual void BeginOutput();
  virtual void EndOutput();
  // Another page (0 rows) while open.
  virtual void NewPage();
  // Frees the buffers of an open output and closes it.
  virtual void ClearOutput();
  virtual int32_t Query() const { return 0; }
  // The margins and capabilities of another printer; anything else is ignored.
  void Assign(TPersistent* source) override;
  // The last buffer while open, else nullptr.
  TOutBuffer* CurrentBuffer() const;

  bool IsOpen() const { return FOpen; }
  int PageWidth() const { return FPageWidth; }
  void SetPageWidth(int width) { FPageWidth = width; }
  const TPrinterCaps& Caps() const { return FCaps; }

  const std::string& GetPrntName() const { return FPrntName; }
  void SetPrntName(const std::string& v) { FPrntName = v; }
  int32_t GetLeftMargin() const { return FLeftMargin; }
  void SetLeftMargin(int32_t v) { FLeftMargin = std::max(v, FCaps.MinLeft); }
  int32_t GetRightMargin() const { return FRightMargin; }
  void SetRightMargin(int32_t v) { FRightMargin = std::max(v, FCaps.MinRight); }
  int32_t GetTopMargin() const { return FTopMargin; }
  void SetTopMargin(int32_t v) { FTopMargin = std::max(v, FCaps.MinTop); }
  int32_t GetBottomMargin() const { return FBottomMargin; }
  void SetBottomMargin(int32_t v) { FBottomMargin = std::max(v, FCaps.MinBottom); }
  TOutBufferList* OutBufList() const { return FOutBufList.get(); }

  std::string FName;
  std::string FMode = "Line";
  int32_t FMainCharset = 1;
  int32_t FAltCharset = 1;
  bool FAutoCut = false;

 private:
  QV_PROPERTIES {
    QV_PROP(PrntName, GetPrntName, SetPrntName);
    QV_FIELD(Name);
    QV_FIELD(Mode);
    QV_PROP(LeftMargin, GetLeftMargin, SetLeftMargin);
    QV_PROP(RightMargin, GetRightMargin, SetRightMargin);
    QV_PROP(TopMargin, GetTopMargin, SetTopMargin);
    QV_PROP(BottomMargin, GetBottomMargin, SetBottomMargin);
    QV_FIELD(MainCharset);
    QV_FIELD(AltCharset);
    QV_FIELD(AutoCut);
    QV_PROP_RO(OutBufList, OutBufList);
  }
  TPrinterCaps FCaps;
  std::string FPrntName = "Star 600";
  int32_t FLeftMargin = 0, FRightMargin = 0, FTopMargin = 0, FBottomMargin = 0;
  int FPageWidth = 40;
  bool FOpen = false;
  std::unique_ptr<TOutBufferList> FOutBufList;
};

}  // namespace qv::printdoc
