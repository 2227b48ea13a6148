#include "db/udb/blobfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "base/text/format.h"

namespace qv {

using namespace blobconst;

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
    uint32_t state = kMaskSeed;
    for (auto& b : t) b = uint8_t(NextRandom(state, 255));
    return t;
  }();
  return table;
}

// The size field of a block that continues a blob: no blob starts there.
constexpr int32_t kContinuation = -1;

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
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

int64_t TBlobFile::BlockPos(int32_t n) const { return kHeaderSize + int64_t(n - 1) * FBlockSize; }

void TBlobFile::Scramble(int32_t n, uint8_t* block, int32_t from, int32_t count) const {
  uint32_t state = uint32_t(n) * 2;
  const uint8_t e = uint8_t(NextRandom(state, 256));
  const auto& mask = MaskTable();
  for (int32_t r = from; r < from + count; ++r) block[r - from] ^= uint8_t(e ^ mask[r & 0xFF]);
}

void TBlobFile::ReadBlock(int32_t n) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  if (!FFile.ReadAt(BlockPos(n), FBlock.data(), FBlock.size())) Fail(4, "Error reading file");
  Scramble(n, FBlock.data(), 0, FBlockSize);
}

void TBlobFile::WriteBlock(int32_t n) {
  std::vector<uint8_t> out(FBlock);
  Scramble(n, out.data(), 0, FBlockSize);
  if (!FFile.WriteAt(BlockPos(n), out.data(), out.size())) Fail(4, "Error writing file");
}

void TBlobFile::ReadLinks(int32_t n, int32_t& next, int32_t& size) {
  if (n < 1 || n > FCount) Fail(12, "Invalid blob field");
  uint8_t raw[kBlockHeader];
  if (!FFile.ReadAt(BlockPos(n), raw, sizeof raw)) Fail(4, "Error reading file");
  Scramble(n, raw, 0, kBlockHeader);
  next = int32_t(Get32(raw));
  size = int32_t(Get32(raw + 4));
}

void TBlobFile::WriteLinks(int32_t n, int32_t next, int32_t size) {
  uint8_t raw[kBlockHeader];
  Put32(raw, uint32_t(next));
  Put32(raw + 4, uint32_t(size));
  Scramble(n, raw, 0, kBlockHeader);
  if (!FFile.WriteAt(BlockPos(n), raw, sizeof raw)) Fail(4, "Error writing file");
}

void TBlobFile::WriteHeader() {
  uint8_t h[kHeaderSize];
  Put32(h, kMagic);
  Put32(h + 4, uint32_t(FBlockSize));
  Put32(h + 8, uint32_t(FFirstFree));
  Put32(h + 12, uint32_t(FBlockSize) ^ uint32_t(FFirstFree) ^ kCheckXor);
  for (int i = 0; i < kSlots; ++i) Put32(h + 16 + 4 * i, uint32_t(FSlots[i]));
  if (!FFile.WriteAt(0, h, sizeof h)) Fail(4, "Error writing file");
  if (OnHeaderWritten) OnHeaderWritten(*this);
}

void TBlobFile::AddFreeBlocks(int32_t k) {
  if (FCount > INT32_MAX - k) Fail(4, "Error writing file");
  std::vector<uint8_t> area(size_t(k) * size_t(FBlockSize));
  uint32_t state = uint32_t(FCount) ^ kMaskSeed;
  for (auto& b : area) b = uint8_t(NextRandom(state, 256));
  for (int32_t i = 0; i < k; ++i) {
    const int32_t n = FCount + 1 + i;
    uint8_t* block = area.data() + size_t(i) * size_t(FBlockSize);
    uint8_t links[kBlockHeader];
    Put32(links, uint32_t(i + 1 < k ? n + 1 : FFirstFree));
    Put32(links + 4, uint32_t(kFreeMark));
    Scramble(n, links, 0, kBlockHeader);
    std::memcpy(block, links, kBlockHeader);
  }
  if (!FFile.WriteAt(BlockPos(FCount + 1), area.data(), area.size())) Fail(4, "Error writing file");
  FFirstFree = FCount + 1;
  FCount += k;
  WriteHeader();
}

int32_t TBlobFile::TakeFreeBlock() {
  if (FFirstFree == 0) AddFreeBlocks(kGrowBlocks);
  int32_t n = FFirstFree, next = 0, size = 0;
  ReadLinks(n, next, size);
  if (size != kFreeMark) {
    // The free list names a block in use: drop the list (its blocks are
    // lost to reuse) rather than hand out a block twice.
    FFirstFree = 0;
    AddFreeBlocks(kGrowBlocks);
    n = FFirstFree;
    ReadLinks(n, next, size);
  }
  FFirstFree = (next >= 1 && next <= FCount) ? next : 0;
  WriteHeader();
  return n;
}

void TBlobFile::FreeChain(int32_t first) {
  std::vector<bool> seen(size_t(FCount) + 1);
  int32_t n = first, tail = first;
  for (;;) {
    int32_t next, size;
    ReadLinks(n, next, size);
    seen[size_t(n)] = true;
    tail = n;
    if (n != first) WriteLinks(n, next, kFreeMark);
    // Stop where the chain leaves the file, loops, or runs into a block that
    // is free already or starts another blob.
    if (next < 1 || next > FCount || seen[size_t(next)]) break;
    int32_t nn, nsize;
    ReadLinks(next, nn, nsize);
    if (nsize != kContinuation) break;
    n = next;
  }
  int32_t firstNext, firstSize;
  ReadLinks(first, firstNext, firstSize);
  if (tail == first) {
    WriteLinks(first, FFirstFree, kFreeMark);
  } else {
    WriteLinks(first, firstNext, kFreeMark);
    int32_t tn, ts;
    ReadLinks(tail, tn, ts);
    WriteLinks(tail, FFirstFree, kFreeMark);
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
  if (int64_t(size) > int64_t(FCount) * (FBlockSize - kBlockHeader)) Fail(12, "Invalid blob field");
}

void TBlobFile::Create(const std::string& name, int32_t blockSize, int32_t initialBlocks) {
  Close();
  Begin();
  FName = name;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) Fail(1, "File alredy exists");
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) Fail(3, "Bad block size");
  if (!FFile.Create(name, {platform::TFileAccess::ReadWrite, true, true})) Fail(4, "Error create file");
  try {
    FBlockSize = blockSize;
    FBlock.assign(size_t(blockSize), 0);
    FCount = 0;
    FFirstFree = 0;
    std::fill(std::begin(FSlots), std::end(FSlots), 0);
    WriteHeader();
    AddFreeBlocks(std::max(initialBlocks, 1));
  } catch (const EBlobException&) {
    FFile.Close();
    std::filesystem::remove(name, ec);
    FLastError = 4;
    throw EBlobException(4, "Error create file " + FName);
  }
  FOutcome = TBlobOpenOutcome::Created;
}

void TBlobFile::ReadHeader() {
  uint8_t h[kHeaderSize];
  if (!FFile.ReadAt(0, h, sizeof h)) Fail(4, "Error read file");
  if (Get32(h) != kMagic) Fail(7, "Bad File format");
  const uint32_t b = Get32(h + 4), free = Get32(h + 8);
  if ((b ^ free ^ kCheckXor) != Get32(h + 12)) Fail(6, "Check Sum error");
  if (int32_t(b) < kMinBlockSize || int32_t(b) > kMaxBlockSize) Fail(7, "Bad File format");
  FBlockSize = int32_t(b);
  FFirstFree = int32_t(free);
  for (int i = 0; i < kSlots; ++i) FSlots[i] = int32_t(Get32(h + 16 + 4 * i));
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
    if (length < kHeaderSize) Fail(7, "Bad File format");
    ReadHeader();
    FBlock.assign(size_t(FBlockSize), 0);
    const int64_t blocks = (length - kHeaderSize) / FBlockSize;
    if (blocks > INT32_MAX - 1) Fail(7, "Bad File format");
    FCount = int32_t(blocks);
    FOutcome = TBlobOpenOutcome::Normal;
    if ((length - kHeaderSize) % FBlockSize != 0) Repair(length);
    if (FFirstFree < 0 || FFirstFree > FCount) Fail(7, "Bad File format");
    SweepSlots();
  } catch (const EBlobException&) {
    FFile.Close();
    FOpen.clear();
    throw;
  }
}

void TBlobFile::Repair(int64_t length) {
  const int32_t last = int32_t((length - kHeaderSize) / FBlockSize) + 1;
  FCount = last;
  std::fill(FBlock.begin(), FBlock.end(), 0);
  WriteBlock(last);
  // Only a free list that began at the cut block proves that no blob used
  // it; a list that began beyond it says nothing about the blobs before.
  const bool cutWasFree = FFirstFree == last;
  if (FFirstFree > last || FFirstFree < 0) {
    FFirstFree = last;
    for (auto& slot : FSlots)
      if (slot > last) slot = 0;
  }
  if (FFirstFree == last) WriteLinks(last, 0, kFreeMark);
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
  for (int i = 0; i < kSlots; ++i) {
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
  FLastError = 0;
}

void TBlobFile::Close() {
  FOpen.clear();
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
  WriteLinks(n, 0, 0);
  if (pending) {
    for (auto& slot : FSlots)
      if (slot == 0) {
        slot = n;
        WriteHeader();
        break;
      }
  }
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
}

int32_t TBlobFile::BlobSize(int32_t number) const {
  auto it = FOpen.find(number);
  return it == FOpen.end() ? 0 : it->second.size;
}

// A block reached through a link must continue a blob: a link into a free
// block, another blob or back to the start is a broken chain.
void TBlobFile::CheckContinuation(const TOpenBlob& b) {
  if (b.current != b.first && int32_t(Get32(FBlock.data() + 4)) != kContinuation) Fail(12, "Invalid blob field");
}

int32_t TBlobFile::Read(int32_t number, void* buffer, int32_t count) {
  TOpenBlob& b = Opened(number);
  const int32_t data = FBlockSize - kBlockHeader;
  count = std::max(0, std::min(count, b.size - b.position));
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t n = std::min(data - b.offset, count - done);
    ReadBlock(b.current);
    CheckContinuation(b);
    std::memcpy(out + done, FBlock.data() + kBlockHeader + b.offset, size_t(n));
    done += n;
    b.offset += n;
    b.position += n;
    if (b.offset == data) {
      const int32_t next = int32_t(Get32(FBlock.data()));
      if (next < 1 || next > FCount || next == b.first) Fail(12, "Invalid blob field");
      b.current = next;
      b.offset = 0;
    }
  }
  return done;
}

void TBlobFile::Write(int32_t number, const void* data, int32_t count) {
  TOpenBlob& b = Opened(number);
  const int32_t area = FBlockSize - kBlockHeader;
  if (count < 0 || int64_t(b.position) + count > INT32_MAX) Fail(4, "Error writing file");
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  while (done < count) {
    const int32_t n = std::min(area - b.offset, count - done);
    ReadBlock(b.current);
    CheckContinuation(b);
    std::memcpy(FBlock.data() + kBlockHeader + b.offset, in + done, size_t(n));
    WriteBlock(b.current);
    done += n;
    b.offset += n;
    b.position += n;
    if (b.offset == area) {
      int32_t next = int32_t(Get32(FBlock.data()));
      const int32_t ownSize = int32_t(Get32(FBlock.data() + 4));
      if (next < 0 || next > FCount || next == b.first) Fail(12, "Invalid blob field");
      if (next == 0) {
        next = TakeFreeBlock();
        WriteLinks(next, 0, kContinuation);
        WriteLinks(b.current, next, ownSize);
      }
      b.current = next;
      b.offset = 0;
    }
  }
  if (b.position > b.size) {
    b.size = b.position;
    int32_t next, size;
    ReadLinks(b.first, next, size);
    WriteLinks(b.first, next, b.size);
  }
}

void TBlobFile::Seek(int32_t number, int32_t position) {
  TOpenBlob& b = Opened(number);
  if (position < 0 || int64_t(position) > int64_t(b.size) + 1) Fail(11, "Invalid seek parameter");
  const int32_t area = FBlockSize - kBlockHeader;
  int32_t current = b.first;
  for (int32_t i = 0; i < position / area; ++i) {
    int32_t next, size;
    ReadLinks(current, next, size);
    if (next < 1 || next > FCount) Fail(12, "Invalid blob field");
    int32_t after, kind;
    ReadLinks(next, after, kind);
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
}

void TBlobFile::Delete(int32_t number) {
  RequireOpen();
  int32_t size = 0;
  if (number < 1 || number > FCount)
    Fail(8, Format("BlobOpen: invalid block number %d (out of range [%d - %d])", {number, 1, FCount}));
  int32_t next;
  ReadLinks(number, next, size);
  if (size < 0) Fail(8, Format("BlobOpen: invalid block number %d (negative field size %d)", {number, size}));
  FOpen.erase(number);
  FreeChain(number);
  for (auto& slot : FSlots)
    if (slot == number) slot = 0;
  WriteHeader();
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
