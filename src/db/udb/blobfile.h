#pragma once
// The blob file (".bls") beside a database file: fixed-size blocks after a
// 144-byte header, each blob a chain of blocks named by its first block.
// Free blocks form one chain from the header; the header's 32 slots name
// blobs written for a transfer and not committed yet, which the next open
// deletes. Blocks are scrambled on disk, the header is not.
//
// Every number read from the file (header fields, links, sizes) is checked
// against the block count before it is followed, and no chain walk takes
// more steps than there are blocks.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/object/sysutils.h"
#include "platform/sharedfile.h"

namespace qv {

namespace blobconst {
inline constexpr uint32_t kMagic = 0xBDB3B0BD;
inline constexpr uint32_t kCheckXor = 0x424C4F42;
inline constexpr int32_t kHeaderSize = 144;
inline constexpr int32_t kSlots = 32;
inline constexpr int32_t kBlockHeader = 8;
inline constexpr int32_t kMinBlockSize = 10;
inline constexpr int32_t kMaxBlockSize = 65536;
inline constexpr int32_t kFreeMark = -2;
inline constexpr int32_t kGrowBlocks = 10;
// Seed of the mask table: files written with one seed read only with it.
inline constexpr uint32_t kMaskSeed = 0x5EB10B5A;
}  // namespace blobconst

class EBlobException : public Exception {
  QV_CLASS(EBlobException, Exception)
 public:
  EBlobException(int code, std::string message) : Exception(std::move(message)), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

enum class TBlobOpenOutcome { Normal, Repaired, Created };

class TBlobFile {
 public:
  TBlobFile() = default;
  ~TBlobFile();
  TBlobFile(const TBlobFile&) = delete;
  TBlobFile& operator=(const TBlobFile&) = delete;

  // Creates the file and leaves it open, with max(initialBlocks, 1) free
  // blocks. A file that fails half-way is closed and deleted.
  void Create(const std::string& name, int32_t blockSize, int32_t initialBlocks);
  // Opens an existing file exclusively, repairs a length that is not a whole
  // number of blocks and deletes the blobs of transfers that never committed.
  void Open(const std::string& name);
  void Close();
  void Flush();

  // A new empty blob, open; a pending one is listed in a header slot until
  // CloseBlob commits it.
  int32_t CreateBlob(bool pending);
  // Opens a blob at position 0; returns its size.
  int32_t OpenBlob(int32_t number);
  void CloseBlob(int32_t number);
  int32_t Read(int32_t number, void* buffer, int32_t count);
  void Write(int32_t number, const void* data, int32_t count);
  void Seek(int32_t number, int32_t position);
  void Truncate(int32_t number);
  void Delete(int32_t number);
  int32_t NextBlock(int32_t number);
  int32_t BlobSize(int32_t number) const;
  bool IsBlobOpen(int32_t number) const { return FOpen.count(number) != 0; }

  bool IsOpen() const { return FFile.IsOpen(); }
  const std::string& FileName() const { return FName; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t BlockCount() const { return FCount; }
  int32_t FirstFree() const { return FFirstFree; }
  int32_t Slot(int i) const { return FSlots[i]; }
  int LastError() const { return FLastError; }
  TBlobOpenOutcome Outcome() const { return FOutcome; }
  // Run after every header write (at most once per operation).
  std::function<void(TBlobFile&)> OnHeaderWritten;

 private:
  struct TOpenBlob {
    int32_t first = 0, current = 0, offset = 0, position = 0, size = 0;
  };
  [[noreturn]] void Fail(int code, const std::string& text);
  void Begin();
  void RequireOpen();
  TOpenBlob& Opened(int32_t number);
  int64_t BlockPos(int32_t n) const;
  void ReadBlock(int32_t n);
  // Block n as ReadBlock gives it: the run's plain copy where nothing is
  // pending for it, else FBlock.
  const uint8_t* PlainBlock(int32_t n);
  void WriteBlock(int32_t n);
  // run: a miss reads the blocks after n too (a chain walk).
  void ReadLinks(int32_t n, int32_t& next, int32_t& size, bool run = false);
  void WriteLinks(int32_t n, int32_t next, int32_t size);
  // Marks the header changed; Commit writes it.
  void WriteHeader();
  void WriteHeaderNow();
  // The header's bytes as they stand.
  void HeaderBytes(uint8_t* h) const;
  // The plain form of block n as the operation under way sees it (only its
  // links when the pending form is links only), or nil.
  const uint8_t* Cached(int32_t n);
  // The plain form of block n from the read run, or nil.
  const uint8_t* RunPlain(int32_t n);
  // Reads k blocks from n (fewer at the end of the file) in one read.
  void LoadRun(int32_t n, int32_t k);
  // Block n's pending plain form, created from what is known of it; whole:
  // its data is needed (read when only its links are known).
  uint8_t* Image(int32_t n, bool whole);
  // A block just taken: zero links, zero data, nothing read.
  uint8_t* Fresh(int32_t n);
  // Block n's pending form for a write that replaces its whole data area.
  uint8_t* Overwrite(int32_t n);
  // Takes k blocks from the free list for the write under way.
  void TakeBlocks(int32_t k);
  // Writes what the operation changed: the header first when it took
  // blocks (a taken block is never named free on disk once a chain links
  // it), then the blocks it took, then the others, then the blobs' first
  // blocks (their sizes) last; the header last when it only gave blocks back.
  void Commit();
  // headerFirst: the header goes before every block, in the same write as
  // the first run when that run starts at block 1 (the file's order is the
  // write order, so a cut write still leaves the header first).
  void FlushPending(bool headerFirst = false);
  void ReadHeader();
  void AddFreeBlocks(int32_t k);
  int32_t TakeFreeBlock();
  void FreeChain(int32_t first);
  void CheckBlobStart(int32_t number, int32_t& size);
  void CheckContinuation(const TOpenBlob& b, const uint8_t* block);
  void Repair(int64_t length);
  void SweepSlots();
  void Scramble(int32_t n, uint8_t* block, int32_t from, int32_t count) const;
  // The same from in to out (count bytes of block n from byte from).
  void ScrambleInto(int32_t n, uint8_t* out, const uint8_t* in, int32_t from, int32_t count) const;

  platform::TSharedFile FFile;
  std::string FName;
  int FLastError = 0;
  int32_t FBlockSize = 0;
  int32_t FCount = 0;
  int32_t FFirstFree = 0;
  int32_t FSlots[blobconst::kSlots] = {};
  std::vector<uint8_t> FBlock;
  std::map<int32_t, TOpenBlob> FOpen;
  // What an operation changes is kept here, plain, and written once when it
  // ends: each block once, runs of consecutive blocks in one write, and the
  // header once.
  struct TPending {
    std::vector<uint8_t> image;
    // else only the links (first 8 bytes) are known and changed: they are
    // written alone, or on top of the stored block when the run holds it
    bool whole = false;
  };
  std::map<int32_t, TPending> FPending;
  std::set<int32_t> FFresh, FLate;
  std::vector<int32_t> FTaken;
  bool FTook = false, FHeaderDirty = false;
  // The next links of free blocks as this object wrote them, so that taking
  // them needs no read.
  std::unordered_map<int32_t, int32_t> FFreeNext;
  // Consecutive blocks read at once (a chain laid out in order): as stored,
  // and plain as far as asked for. A block whose links alone change is
  // written back from its stored bytes.
  std::vector<uint8_t> FRun, FRunText;
  std::vector<bool> FRunPlain;
  int32_t FRunFirst = 0, FRunCount = 0;
  // The bytes an operation's end writes, kept for the next one (up to the
  // size of a read run) so that each flush does not grow a buffer anew.
  std::vector<uint8_t> FOut;
  // A blob this object created empty (links 0, 0) and has not changed since:
  // its first write needs no read of those links.
  int32_t FEmptyBlob = 0;
  TBlobOpenOutcome FOutcome = TBlobOpenOutcome::Normal;
};

}  // namespace qv
