#include "db/udb/blobfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "base/text/format.h"

namespace qv {

namespace {

constexpr uint32_t kLcgMul = 0x08088405;

// Output of the linear congruential generator for range n, after a step.
uint32_t NextRandom(uint32_t& state, uint32_t n) {
  state = state * kLcgMul + 1;
  return uint32_t((uint64_t(state) * n) >> 32);
}

const std::array<uint8_t, 256>& MaskTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    uint32_t state = blobconst::kMaskSeed;
    for (auto& b : t) b = uint8_t(NextRandom(state, 255));
    return t;
  }();
  return table;
}

// The size field of a block that continues a blob: no blob starts there.
constexpr int32_t kContinuation = -1;
// The most bytes read at once for a chain laid out in consecutive blocks.
constexpr int32_t kMaxRunBytes = 256 * 1024;
// A walk along links reads ahead less: it may leave the run at once.
constexpr int32_t kWalkRunBytes = 64 * 1024;

void BlobPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t BlobGet32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

TBlobFile::~TBlobFile() { Close(); }

void TBlobFile::Fail(int code, const std::string& text) {
  FLastError = code;
  throw EBlobException(code, text + " " + FName);
}

void TBlobFile::Begin() { FLastError = 0; }

void TBlobFile::RequireOpen() {
  Begin();
  if (!FFile.IsOpen()) Fail(5, "File was not opened");
}

int64_t TBlobFile::BlockPos(int32_t n) const { return blobconst::kHeaderSize + int64_t(n - 1) * FBlockSize; }

namespace {

// d = a ^ s over n bytes, sixteen at a time where it can (d may be a).
void XorBytes(uint8_t* d, const uint8_t* a, const uint8_t* s, int32_t n) {
  using TChunk = uint8_t __attribute__((vector_size(16)));
  int32_t i = 0;
  for (; n - i >= 16; i += 16) {
    TChunk x, y;
    std::memcpy(&x, a + i, 16);
    std::memcpy(&y, s + i, 16);
    x ^= y;
    std::memcpy(d + i, &x, 16);
  }
  for (; i < n; ++i) d[i] = uint8_t(a[i] ^ s[i]);
}

}  // namespace

void TBlobFile::Scramble(int32_t n, uint8_t* block, int32_t from, int32_t count) const {
  ScrambleInto(n, block, block, from, count);
}

void TBlobFile::ScrambleInto(int32_t n, uint8_t* out, const uint8_t* in, int32_t from, int32_t count) const {
  uint32_t state = uint32_t(n) * 2;
  const uint8_t e = uint8_t(NextRandom(state, 256));
  const auto& mask = MaskTable();
  // The mask repeats every 256 bytes: one period of it with the block's own
  // byte folded in, then the bytes in runs that do not cross a period.
  alignas(16) uint8_t period[256];
  for (size_t i = 0; i < 256; ++i) period[i] = uint8_t(mask[i] ^ e);
  for (int32_t r = from, end = from + count; r < end;) {
    const int32_t at = r & 0xFF, len = std::min(256 - at, end - r);
    XorBytes(out + (r - from), in + (r - from), period + at, len);
    r += len;
  }
}

const uint8_t* TBlobFile::Cached(int32_t n) {
  if (auto it = FPending.find(n); it != FPending.end()) return it->second.image.data();
  return RunPlain(n);
}

const uint8_t* TBlobFile::RunPlain(int32_t n) {
  if (n < FRunFirst || n >= FRunFirst + FRunCount) return nullptr;
  // A run is unscrambled block by block as its blocks are asked for.
  const size_t at = size_t(n - FRunFirst) * size_t(FBlockSize);
  uint8_t* block = FRunText.data() + at;
  if (!FRunPlain[size_t(n - FRunFirst)]) {
    ScrambleInto(n, block, FRun.data() + at, 0, FBlockSize);
    FRunPlain[size_t(n - FRunFirst)] = true;
  }
  return block;
}

void TBlobFile::LoadRun(int32_t n, int32_t k) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  k = std::max(1, std::min({k, FCount - n + 1, std::max(1, kMaxRunBytes / FBlockSize)}));
  FRunCount = 0;
  FRun.resize(size_t(k) * size_t(FBlockSize));
  if (!FFile.ReadAt(BlockPos(n), FRun.data(), FRun.size())) {
    // The blocks after n may not all be there (a file being repaired).
    k = 1;
    FRun.resize(size_t(FBlockSize));
    if (!FFile.ReadAt(BlockPos(n), FRun.data(), FRun.size())) Fail(4, "Error reading file");
  }
  FRunText.resize(FRun.size());
  FRunPlain.assign(size_t(k), false);
  FRunFirst = n;
  FRunCount = k;
}

void TBlobFile::ReadBlock(int32_t n) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  auto it = FPending.find(n);
  if (it != FPending.end() && it->second.whole) {
    std::memcpy(FBlock.data(), it->second.image.data(), FBlock.size());
    return;
  }
  if (const uint8_t* c = RunPlain(n)) {
    std::memcpy(FBlock.data(), c, FBlock.size());
  } else {
    if (!FFile.ReadAt(BlockPos(n), FBlock.data(), FBlock.size())) Fail(4, "Error reading file");
    Scramble(n, FBlock.data(), 0, FBlockSize);
  }
  // Links changed by the operation under way come on top of what is stored.
  if (it != FPending.end()) std::memcpy(FBlock.data(), it->second.image.data(), blobconst::kBlockHeader);
}

const uint8_t* TBlobFile::PlainBlock(int32_t n) {
  if (n >= 1 && n <= FCount && !FPending.count(n))
    if (const uint8_t* c = RunPlain(n)) return c;
  ReadBlock(n);
  return FBlock.data();
}

void TBlobFile::WriteBlock(int32_t n) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  if (n == FEmptyBlob) FEmptyBlob = 0;
  TPending& p = FPending[n];
  p.image = FBlock;
  p.whole = true;
}

uint8_t* TBlobFile::Image(int32_t n, bool whole) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  auto it = FPending.find(n);
  if (it != FPending.end()) {
    if (whole && !it->second.whole) {
      ReadBlock(n);  // the stored block with the pending links on top
      it->second.image = FBlock;
      it->second.whole = true;
    }
    return it->second.image.data();
  }
  TPending p;
  if (!whole && n >= FRunFirst && n < FRunFirst + FRunCount) {
    // The links alone, from the stored block: the flush writes that block
    // back with the new links on top.
    p.image.resize(blobconst::kBlockHeader);
    ScrambleInto(n, p.image.data(), FRun.data() + size_t(n - FRunFirst) * size_t(FBlockSize), 0, blobconst::kBlockHeader);
  } else if (const uint8_t* c = RunPlain(n)) {
    p.image.assign(c, c + FBlockSize);
    p.whole = true;
  } else if (whole) {
    ReadBlock(n);
    p.image = FBlock;
    p.whole = true;
  } else {
    p.image.assign(size_t(FBlockSize), 0);
    if (n != FEmptyBlob) {
      if (!FFile.ReadAt(BlockPos(n), p.image.data(), blobconst::kBlockHeader)) Fail(4, "Error reading file");
      Scramble(n, p.image.data(), 0, blobconst::kBlockHeader);
    }
  }
  if (n == FEmptyBlob) FEmptyBlob = 0;
  return FPending.emplace(n, std::move(p)).first->second.image.data();
}

uint8_t* TBlobFile::Fresh(int32_t n) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  if (n == FEmptyBlob) FEmptyBlob = 0;
  TPending& p = FPending[n];
  p.image.assign(size_t(FBlockSize), 0);
  p.whole = true;
  FFreeNext.erase(n);
  return p.image.data();
}

uint8_t* TBlobFile::Overwrite(int32_t n) {
  Image(n, false);
  TPending& p = FPending[n];
  p.image.resize(size_t(FBlockSize));
  p.whole = true;  // every data byte is about to be written
  return p.image.data();
}

void TBlobFile::ReadLinks(int32_t n, int32_t& next, int32_t& size, bool run) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  const uint8_t* c = Cached(n);
  uint8_t raw[blobconst::kBlockHeader];
  if (!c && run) {
    LoadRun(n, kWalkRunBytes / FBlockSize);
    c = Cached(n);
  }
  if (!c) {
    if (!FFile.ReadAt(BlockPos(n), raw, sizeof raw)) Fail(4, "Error reading file");
    Scramble(n, raw, 0, blobconst::kBlockHeader);
    c = raw;
  }
  next = int32_t(BlobGet32(c));
  size = int32_t(BlobGet32(c + 4));
}

void TBlobFile::WriteLinks(int32_t n, int32_t next, int32_t size) {
  uint8_t* image = Image(n, false);
  BlobPut32(image, uint32_t(next));
  BlobPut32(image + 4, uint32_t(size));
  if (size == blobconst::kFreeMark)
    FFreeNext[n] = next;
  else
    FFreeNext.erase(n);
}

void TBlobFile::FlushPending(bool headerFirst) {
  if (FPending.empty()) {
    if (headerFirst) WriteHeaderNow();
    return;
  }
  // A read run does not outlive the writes; until they end it holds the
  // stored bytes of blocks written back with new links.
  struct TRunEnd {
    int32_t& count;
    ~TRunEnd() { count = 0; }
  } runEnd{FRunCount};
  // The run's bytes start after room for the header, which goes in the same
  // write when the first run starts at block 1. Room for every pending block
  // at once: a run never moves the bytes before it.
  std::vector<uint8_t>& out = FOut;
  out.reserve(size_t(blobconst::kHeaderSize) + FPending.size() * size_t(FBlockSize));
  out.resize(size_t(blobconst::kHeaderSize));
  struct TOutEnd {
    std::vector<uint8_t>& out;
    ~TOutEnd() {
      if (out.capacity() > size_t(kMaxRunBytes)) std::vector<uint8_t>().swap(out);
    }
  } outEnd{out};
  auto headerAlone = [&] {
    if (!headerFirst) return;
    headerFirst = false;
    WriteHeaderNow();
  };
  auto writeRun = [&](int32_t first, int32_t count) {
    const size_t bytes = size_t(count) * size_t(FBlockSize);
    if (headerFirst && first == 1) {
      headerFirst = false;
      HeaderBytes(out.data());
      if (!FFile.WriteAt(0, out.data(), size_t(blobconst::kHeaderSize) + bytes)) Fail(4, "Error writing file");
      if (OnHeaderWritten) OnHeaderWritten(*this);
      return;
    }
    headerAlone();
    if (!FFile.WriteAt(BlockPos(first), out.data() + blobconst::kHeaderSize, bytes)) Fail(4, "Error writing file");
  };
  // pass 0: blocks taken by the operation; 1: the others; 2: first blocks
  // of blobs whose size changed.
  for (int pass = 0; pass < 3; ++pass) {
    int32_t runFirst = 0, runCount = 0;
    out.resize(size_t(blobconst::kHeaderSize));
    for (auto& [n, p] : FPending) {
      const int kind = FFresh.count(n) ? 0 : FLate.count(n) ? 2 : 1;
      if (kind != pass) continue;
      const bool stored = !p.whole && n >= FRunFirst && n < FRunFirst + FRunCount;
      if (!p.whole && !stored) {
        headerAlone();
        uint8_t raw[blobconst::kBlockHeader];
        std::memcpy(raw, p.image.data(), blobconst::kBlockHeader);
        Scramble(n, raw, 0, blobconst::kBlockHeader);
        if (!FFile.WriteAt(BlockPos(n), raw, sizeof raw)) Fail(4, "Error writing file");
        continue;
      }
      if (runCount > 0 && n != runFirst + runCount) {
        writeRun(runFirst, runCount);
        out.resize(size_t(blobconst::kHeaderSize));
        runCount = 0;
      }
      if (runCount == 0) runFirst = n;
      const size_t at = out.size();
      if (stored) {
        const uint8_t* raw = FRun.data() + size_t(n - FRunFirst) * size_t(FBlockSize);
        out.insert(out.end(), raw, raw + FBlockSize);
        ScrambleInto(n, out.data() + at, p.image.data(), 0, blobconst::kBlockHeader);
      } else {
        out.insert(out.end(), p.image.begin(), p.image.end());
        Scramble(n, out.data() + at, 0, FBlockSize);
      }
      ++runCount;
    }
    if (runCount > 0) writeRun(runFirst, runCount);
  }
  headerAlone();
  FPending.clear();
  FFresh.clear();
  FLate.clear();
}

void TBlobFile::Commit() {
  FTaken.clear();
  const bool headerFirst = FTook && FHeaderDirty;
  if (headerFirst) FHeaderDirty = false;
  FTook = false;
  FlushPending(headerFirst);
  if (FHeaderDirty) {
    FHeaderDirty = false;
    WriteHeaderNow();
  }
}

void TBlobFile::WriteHeader() { FHeaderDirty = true; }

void TBlobFile::HeaderBytes(uint8_t* h) const {
  BlobPut32(h, blobconst::kMagic);
  BlobPut32(h + 4, uint32_t(FBlockSize));
  BlobPut32(h + 8, uint32_t(FFirstFree));
  BlobPut32(h + 12, uint32_t(FBlockSize) ^ uint32_t(FFirstFree) ^ blobconst::kCheckXor);
  for (int i = 0; i < blobconst::kSlots; ++i) BlobPut32(h + 16 + 4 * i, uint32_t(FSlots[i]));
}

void TBlobFile::WriteHeaderNow() {
  uint8_t h[blobconst::kHeaderSize];
  HeaderBytes(h);
  if (!FFile.WriteAt(0, h, sizeof h)) Fail(4, "Error writing file");
  if (OnHeaderWritten) OnHeaderWritten(*this);
}

void TBlobFile::AddFreeBlocks(int32_t k) {
  if (FCount > INT32_MAX - k) Fail(4, "Error writing file");
  std::vector<uint8_t> area(size_t(k) * size_t(FBlockSize));
  uint32_t state = uint32_t(FCount) ^ blobconst::kMaskSeed;
  for (auto& b : area) b = uint8_t(NextRandom(state, 256));
  for (int32_t i = 0; i < k; ++i) {
    const int32_t n = FCount + 1 + i;
    uint8_t* block = area.data() + size_t(i) * size_t(FBlockSize);
    uint8_t links[blobconst::kBlockHeader];
    BlobPut32(links, uint32_t(i + 1 < k ? n + 1 : FFirstFree));
    BlobPut32(links + 4, uint32_t(blobconst::kFreeMark));
    FFreeNext[n] = i + 1 < k ? n + 1 : FFirstFree;
    Scramble(n, links, 0, blobconst::kBlockHeader);
    std::memcpy(block, links, blobconst::kBlockHeader);
  }
  if (!FFile.WriteAt(BlockPos(FCount + 1), area.data(), area.size())) Fail(4, "Error writing file");
  FFirstFree = FCount + 1;
  FCount += k;
  WriteHeader();
}

int32_t TBlobFile::TakeFreeBlock() {
  if (FFirstFree == 0) AddFreeBlocks(blobconst::kGrowBlocks);
  FTook = true;
  int32_t n = FFirstFree, next = 0, size = 0;
  if (auto known = FFreeNext.find(n); known != FFreeNext.end() && !FPending.count(n)) {
    // Written free by this object and not changed since.
    next = known->second;
    size = blobconst::kFreeMark;
  } else {
    ReadLinks(n, next, size);
  }
  FFreeNext.erase(n);
  if (size != blobconst::kFreeMark) {
    // The free list names a block in use: drop the list (its blocks are
    // lost to reuse) rather than hand out a block twice.
    FFirstFree = 0;
    AddFreeBlocks(blobconst::kGrowBlocks);
    n = FFirstFree;
    ReadLinks(n, next, size);
  }
  FFirstFree = (next >= 1 && next <= FCount) ? next : 0;
  WriteHeader();
  return n;
}

void TBlobFile::TakeBlocks(int32_t k) {
  for (int32_t i = 0; i < k; ++i) FTaken.push_back(TakeFreeBlock());
  // Handed out from the back: the first taken is used first.
  std::reverse(FTaken.begin(), FTaken.end());
}

void TBlobFile::FreeChain(int32_t first) {
  std::vector<bool> seen(size_t(FCount) + 1);
  int32_t n = first, tail = first;
  FLate.insert(first);
  for (;;) {
    int32_t next, size;
    ReadLinks(n, next, size, true);
    seen[size_t(n)] = true;
    tail = n;
    if (n != first) WriteLinks(n, next, blobconst::kFreeMark);
    // Stop where the chain leaves the file, loops, or runs into a block that
    // is free already or starts another blob.
    if (next < 1 || next > FCount || seen[size_t(next)]) break;
    int32_t nn, nsize;
    ReadLinks(next, nn, nsize, true);
    if (nsize != kContinuation) break;
    n = next;
  }
  int32_t firstNext, firstSize;
  ReadLinks(first, firstNext, firstSize);
  if (tail == first) {
    WriteLinks(first, FFirstFree, blobconst::kFreeMark);
  } else {
    WriteLinks(first, firstNext, blobconst::kFreeMark);
    int32_t tn, ts;
    ReadLinks(tail, tn, ts);
    WriteLinks(tail, FFirstFree, blobconst::kFreeMark);
  }
  FFirstFree = first;
}

void TBlobFile::CheckBlobStart(int32_t number, int32_t& size) {
  if (number < 1 || number > FCount)
    Fail(8, Format("BlobOpen: invalid block number %d (out of range [%d - %d])", {number, 1, FCount}));
  int32_t next;
  ReadLinks(number, next, size);
  if (size < 0) Fail(8, Format("BlobOpen: invalid block number %d (negative field size %d)", {number, size}));
  // A size no chain of this file could hold is damage, not a blob.
  if (int64_t(size) > int64_t(FCount) * (FBlockSize - blobconst::kBlockHeader)) Fail(12, "Invalid blob field");
}

void TBlobFile::Create(const std::string& name, int32_t blockSize, int32_t initialBlocks) {
  Close();
  Begin();
  FName = name;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) Fail(1, "File alredy exists");
  if (blockSize < blobconst::kMinBlockSize || blockSize > blobconst::kMaxBlockSize) Fail(3, "Bad block size");
  if (!FFile.Create(name, {platform::TFileAccess::ReadWrite, true, true})) Fail(4, "Error create file");
  try {
    FBlockSize = blockSize;
    FBlock.assign(size_t(blockSize), 0);
    FCount = 0;
    FFirstFree = 0;
    std::fill(std::begin(FSlots), std::end(FSlots), 0);
    WriteHeader();
    AddFreeBlocks(std::max(initialBlocks, 1));
    Commit();
  } catch (const EBlobException&) {
    FFile.Close();
    std::filesystem::remove(name, ec);
    FLastError = 4;
    throw EBlobException(4, "Error create file " + FName);
  }
  FOutcome = TBlobOpenOutcome::Created;
}

void TBlobFile::ReadHeader() {
  uint8_t h[blobconst::kHeaderSize];
  if (!FFile.ReadAt(0, h, sizeof h)) Fail(4, "Error read file");
  if (BlobGet32(h) != blobconst::kMagic) Fail(7, "Bad File format");
  const uint32_t b = BlobGet32(h + 4), free = BlobGet32(h + 8);
  if ((b ^ free ^ blobconst::kCheckXor) != BlobGet32(h + 12)) Fail(6, "Check Sum error");
  if (int32_t(b) < blobconst::kMinBlockSize || int32_t(b) > blobconst::kMaxBlockSize) Fail(7, "Bad File format");
  FBlockSize = int32_t(b);
  FFirstFree = int32_t(free);
  for (int i = 0; i < blobconst::kSlots; ++i) FSlots[i] = int32_t(BlobGet32(h + 16 + 4 * i));
}

void TBlobFile::Open(const std::string& name) {
  Close();
  Begin();
  FName = name;
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) Fail(2, "File not found");
  if (!FFile.Open(name, {platform::TFileAccess::ReadWrite, true, true})) Fail(4, "Error open file");
  try {
    const int64_t length = FFile.Size();
    if (length < 0) Fail(4, "Error read file");
    if (length < blobconst::kHeaderSize) Fail(7, "Bad File format");
    ReadHeader();
    FBlock.assign(size_t(FBlockSize), 0);
    const int64_t blocks = (length - blobconst::kHeaderSize) / FBlockSize;
    if (blocks > INT32_MAX - 1) Fail(7, "Bad File format");
    FCount = int32_t(blocks);
    FOutcome = TBlobOpenOutcome::Normal;
    if ((length - blobconst::kHeaderSize) % FBlockSize != 0) Repair(length);
    if (FFirstFree < 0 || FFirstFree > FCount) Fail(7, "Bad File format");
    Commit();
    SweepSlots();
  } catch (const EBlobException&) {
    FFile.Close();
    FOpen.clear();
    FPending.clear();
    throw;
  }
}

void TBlobFile::Repair(int64_t length) {
  const int32_t last = int32_t((length - blobconst::kHeaderSize) / FBlockSize) + 1;
  FCount = last;
  std::fill(FBlock.begin(), FBlock.end(), 0);
  WriteBlock(last);
  // The cut block is whole again before anything reads near the end.
  FlushPending();
  // Only a free list that began at the cut block proves that no blob used
  // it; a list that began beyond it says nothing about the blobs before.
  const bool cutWasFree = FFirstFree == last;
  if (FFirstFree > last || FFirstFree < 0) {
    FFirstFree = last;
    for (auto& slot : FSlots)
      if (slot > last) slot = 0;
  }
  if (FFirstFree == last) WriteLinks(last, 0, blobconst::kFreeMark);
  if (!cutWasFree) {
    for (int32_t b = 1; b <= last; ++b) {
      int32_t next, size;
      ReadLinks(b, next, size);
      if (size < 0) continue;
      bool broken = (b == last);
      int32_t prev = b;
      for (int32_t steps = 0; !broken && next != 0; ++steps) {
        if (next == last || next < 0 || next > FCount || steps >= FCount) {
          WriteLinks(prev, 0, prev == b ? size : kContinuation);
          broken = true;
          break;
        }
        prev = next;
        int32_t s;
        ReadLinks(prev, next, s);
      }
      if (broken) FreeChain(b);
    }
  }
  WriteHeader();
  FOutcome = TBlobOpenOutcome::Repaired;
}

void TBlobFile::SweepSlots() {
  bool changed = false;
  for (int i = 0; i < blobconst::kSlots; ++i) {
    const int32_t n = FSlots[i];
    if (n == 0) continue;
    try {
      Delete(n);
    } catch (const EBlobException&) {
    }
    FSlots[i] = 0;
    changed = true;
  }
  if (changed) WriteHeader();
  Commit();
  FLastError = 0;
}

void TBlobFile::Close() {
  FOpen.clear();
  FEmptyBlob = 0;
  FPending.clear();
  FFresh.clear();
  FLate.clear();
  FTaken.clear();
  FTook = FHeaderDirty = false;
  FFreeNext.clear();
  FRun.clear();
  FRunCount = 0;
  FFile.Close();
  FBlock.clear();
  FBlock.shrink_to_fit();
}

void TBlobFile::Flush() {
  RequireOpen();
  if (!FFile.Flush()) Fail(4, "Error writing file");
}

int32_t TBlobFile::CreateBlob(bool pending) {
  RequireOpen();
  const int32_t n = TakeFreeBlock();
  Fresh(n);  // links (0, 0): an empty blob
  if (pending) {
    for (auto& slot : FSlots)
      if (slot == 0) {
        slot = n;
        WriteHeader();
        break;
      }
  }
  Commit();
  FEmptyBlob = n;
  FOpen[n] = TOpenBlob{n, n, 0, 0, 0};
  return n;
}

int32_t TBlobFile::OpenBlob(int32_t number) {
  RequireOpen();
  int32_t size = 0;
  CheckBlobStart(number, size);
  if (FOpen.count(number)) Fail(9, "Field was locked");
  FOpen[number] = TOpenBlob{number, number, 0, 0, size};
  return size;
}

TBlobFile::TOpenBlob& TBlobFile::Opened(int32_t number) {
  RequireOpen();
  auto it = FOpen.find(number);
  if (it == FOpen.end()) Fail(10, "Blob was not opened");
  return it->second;
}

void TBlobFile::CloseBlob(int32_t number) {
  Opened(number);
  FOpen.erase(number);
  bool changed = false;
  for (auto& slot : FSlots)
    if (slot == number) {
      slot = 0;
      changed = true;
    }
  if (changed) WriteHeader();
  Commit();
}

int32_t TBlobFile::BlobSize(int32_t number) const {
  auto it = FOpen.find(number);
  return it == FOpen.end() ? 0 : it->second.size;
}

// A block reached through a link must continue a blob: a link into a free
// block, another blob or back to the start is a broken chain.
void TBlobFile::CheckContinuation(const TOpenBlob& b, const uint8_t* block) {
  if (b.current != b.first && int32_t(BlobGet32(block + 4)) != kContinuation) Fail(12, "Invalid blob field");
}

int32_t TBlobFile::Read(int32_t number, void* buffer, int32_t count) {
  TOpenBlob& b = Opened(number);
  const int32_t data = FBlockSize - blobconst::kBlockHeader;
  count = std::max(0, std::min(count, b.size - b.position));
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t n = std::min(data - b.offset, count - done);
    // A chain laid out in consecutive blocks is read in one go.
    if (!Cached(b.current)) LoadRun(b.current, (count - done + b.offset + data - 1) / data + 1);
    const uint8_t* block = PlainBlock(b.current);
    CheckContinuation(b, block);
    std::memcpy(out + done, block + blobconst::kBlockHeader + b.offset, size_t(n));
    done += n;
    b.offset += n;
    b.position += n;
    if (b.offset == data) {
      const int32_t next = int32_t(BlobGet32(block));
      if (next < 1 || next > FCount || next == b.first) Fail(12, "Invalid blob field");
      b.current = next;
      b.offset = 0;
    }
  }
  return done;
}

void TBlobFile::Write(int32_t number, const void* data, int32_t count) {
  TOpenBlob& b = Opened(number);
  const int32_t area = FBlockSize - blobconst::kBlockHeader;
  if (count < 0 || int64_t(b.position) + count > INT32_MAX) Fail(4, "Error writing file");
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  try {
    while (done < count) {
      const int32_t n = std::min(area - b.offset, count - done);
      // A block whose whole data area is written needs only its links.
      uint8_t* image = b.offset == 0 && n == area ? Overwrite(b.current) : Image(b.current, true);
      if (b.current != b.first && int32_t(BlobGet32(image + 4)) != kContinuation) Fail(12, "Invalid blob field");
      std::memcpy(image + blobconst::kBlockHeader + b.offset, in + done, size_t(n));
      done += n;
      b.offset += n;
      b.position += n;
      if (b.offset == area) {
        int32_t next = int32_t(BlobGet32(image));
        if (next < 0 || next > FCount || next == b.first) Fail(12, "Invalid blob field");
        if (next == 0) {
          // The blocks the rest of the value needs, taken at once (a value
          // that ends on a block's end links one more block).
          if (FTaken.empty()) TakeBlocks((count - done) / area + 1);
          next = FTaken.back();
          FTaken.pop_back();
          FFresh.insert(next);
          uint8_t* fresh = Fresh(next);
          BlobPut32(fresh, 0);
          BlobPut32(fresh + 4, uint32_t(kContinuation));
          image = Image(b.current, false);  // the map's nodes stay where they are
          BlobPut32(image, uint32_t(next));
        }
        b.current = next;
        b.offset = 0;
      }
    }
    if (b.position > b.size) {
      b.size = b.position;
      uint8_t* first = Image(b.first, false);
      BlobPut32(first + 4, uint32_t(b.size));
      FLate.insert(b.first);
    }
  } catch (...) {
    // What was written so far is kept, as if written block by block.
    try {
      Commit();
    } catch (const EBlobException&) {
    }
    throw;
  }
  Commit();
}

void TBlobFile::Seek(int32_t number, int32_t position) {
  TOpenBlob& b = Opened(number);
  if (position < 0 || int64_t(position) > int64_t(b.size) + 1) Fail(11, "Invalid seek parameter");
  const int32_t area = FBlockSize - blobconst::kBlockHeader;
  int32_t current = b.first;
  for (int32_t i = 0; i < position / area; ++i) {
    int32_t next, size;
    ReadLinks(current, next, size, true);
    if (next < 1 || next > FCount) Fail(12, "Invalid blob field");
    int32_t after, kind;
    ReadLinks(next, after, kind, true);
    if (kind != kContinuation) Fail(12, "Invalid blob field");
    current = next;
  }
  b.current = current;
  b.offset = position % area;
  b.position = position;
}

void TBlobFile::Truncate(int32_t number) {
  TOpenBlob& b = Opened(number);
  int32_t next, size;
  ReadLinks(b.current, next, size);
  if (next != 0) {
    WriteLinks(b.current, 0, size);
    if (next >= 1 && next <= FCount) {
      int32_t nn, ns;
      ReadLinks(next, nn, ns);
      if (ns == kContinuation) FreeChain(next);
    }
    WriteHeader();
  }
  b.size = b.position;
  ReadLinks(b.first, next, size);
  WriteLinks(b.first, next, b.size);
  FLate.insert(b.first);
  Commit();
}

void TBlobFile::Delete(int32_t number) {
  RequireOpen();
  int32_t size = 0;
  if (number < 1 || number > FCount)
    Fail(8, Format("BlobOpen: invalid block number %d (out of range [%d - %d])", {number, 1, FCount}));
  int32_t next;
  ReadLinks(number, next, size, true);
  if (size < 0) Fail(8, Format("BlobOpen: invalid block number %d (negative field size %d)", {number, size}));
  FOpen.erase(number);
  FreeChain(number);
  for (auto& slot : FSlots)
    if (slot == number) slot = 0;
  WriteHeader();
  Commit();
}

int32_t TBlobFile::NextBlock(int32_t number) {
  RequireOpen();
  if (number < 0 || number > FCount)
    Fail(8, Format("GetNextBlockNum: invalid block number %d (out of range [%d - %d])", {number, 0, FCount}));
  if (number == 0) return 0;
  int32_t next, size;
  ReadLinks(number, next, size);
  return next;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EBlobException)
}  // namespace qv
