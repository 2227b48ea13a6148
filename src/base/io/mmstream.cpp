/*
 * Implements streams over movable global blocks, heap memory, a caller's fixed buffer, strings,
 * and files seen through one cached window. The memory streams differ mainly in Realloc, which
 * gets the wanted capacity by reference, may adjust it, and returns the block to use. The cache
 * streams pass all data through FWindow: Read and Write load the window around FPosition, and
 * LoadWindow flushes a changed one first. FSize, not the file's length, is the stream's size,
 * since data may still wait in the window. The temporary variant makes its file only when a window
 * must be written or a size beyond the window is set.
 */
#include "base/io/mmstream.h"

#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/object/assertion.h"
#include "base/object/oserror.h"
#include "base/io/qvfileut.h"

namespace qv {

namespace {

const char* const kModule = "STANDART/MMSTREAM";
// Memory capacities move in steps of this many bytes, so that small writes don't each cause a
// reallocation.
constexpr int64_t kStep = 16384;



// Repeats an allocation that failed with ENOMEM, in case memory becomes free; other errors end it
// at once. The 5000 ms count from the first failure, so with instant calls the tries fall at 0,
// 500 and so on up to 5000 ms, eleven in all. The caller's thread is blocked meanwhile.
template <class Alloc>
HGLOBAL Retry(Alloc alloc) {
  int64_t first = -1;
  for (;;) {
    HGLOBAL h = alloc();
    if (h) return h;
    int err = errno;
    if (err != ENOMEM) return nullptr;
    int64_t now = platform::Clock().NowMs();
    if (first < 0) first = now;
    if (now - first >= 5000) {
      // Callers report errno, and the clock call in between may have changed it.
      errno = err;
      return nullptr;
    }
    platform::Clock().SleepMs(500);
  }
}

}  // namespace


HGLOBAL GlobalAllocRetry(unsigned flags, size_t bytes) {
  return Retry([&] { return GlobalAlloc(flags, bytes); });
}

HGLOBAL GlobalReAllocRetry(HGLOBAL handle, size_t bytes, unsigned flags) {
  return Retry([&] { return GlobalReAlloc(handle, bytes, flags); });
}

namespace {

// "realloc (from A to B)" when there was memory before, else "alloc (B)".
std::string AllocSizesText(int64_t oldCapacity, int64_t newCapacity) {
  char buf[96];
  if (oldCapacity > 0)
    std::snprintf(buf, sizeof buf, "realloc (from %lld to %lld)", (long long)oldCapacity, (long long)newCapacity);
  else
    std::snprintf(buf, sizeof buf, "alloc (%lld)", (long long)newCapacity);
  return buf;
}

}  // namespace

std::string FormatGlobalAllocError(int64_t oldCapacity, int64_t newCapacity, int error) {
  platform::TMemoryFigures f = platform::MemoryFigures();
  char buf[160];
  std::snprintf(buf, sizeof buf, " Error=%d, AvailVirtual=%lld, VirtualOccupied=%lld", error,
                (long long)f.AvailVirtual, (long long)f.VirtualOccupied);
  return "Stream Memory " + AllocSizesText(oldCapacity, newCapacity) + buf;
}

// Starts with a blank because tHeapMemStream puts its class name in front.
std::string FormatHeapAllocError(int64_t oldCapacity, int64_t newCapacity, const std::string& error) {
  platform::TMemoryFigures f = platform::MemoryFigures();
  char buf[192];
  std::snprintf(buf, sizeof buf, ", AvailVirtual=%lld, VirtualOccupied=%lld, Heap Allocated=%lld, Heap AddrSpace=%lld",
                (long long)f.AvailVirtual, (long long)f.VirtualOccupied, (long long)f.HeapAllocated,
                (long long)f.HeapAddrSpace);
  return " memory " + AllocSizesText(oldCapacity, newCapacity) + " Error=\"" + error + "\"" + buf;
}

// --- transport interfaces ------------------------------------------------------

int32_t TStreamTransport::Seek(int32_t offset, uint16_t origin) {
  return static_cast<int32_t>(FOwner.Seek(offset, static_cast<TSeekOrigin>(origin)));
}

int64_t TStreamTransport::Seek(int64_t offset, uint16_t origin) {
  return FOwner.Seek(offset, static_cast<TSeekOrigin>(origin));
}

// Null for a null stream and for kinds other than these two.
ITransportStream* GetTransportStream(TStream* stream) {
  if (auto* m = dynamic_cast<TToolMemoryStream*>(stream)) return m->TransportStream();
  if (auto* c = dynamic_cast<TCacheStream*>(stream)) return c->TransportStream();
  return nullptr;
}

// --- TToolMemoryStream ----------------------------------------------------------

std::string TToolMemoryStream::AsString() const {
  return FSize > 0 ? std::string(reinterpret_cast<const char*>(FMemory), static_cast<size_t>(FSize))
                   : std::string();
}

// --- TMemStream ----------------------------------------------------------------

TMemStream::TMemStream() : FAllocFlags(GMEM_MOVEABLE) {}

TMemStream::~TMemStream() {
  if (FHandle) {
    // An attached handle that Realloc has not yet taken over was never locked by this stream, so
    // there is no lock to undo.
    if (!FAttached) GlobalUnlock(FHandle);
    GlobalFree(FHandle);
  }
  FHandle = nullptr;
  FMemory = nullptr;  // not a heap block of the base class
}

// Takes ownership of the handle: the destructor frees it. FAttached must be set before SetSize, so
// that the first Realloc locks this block instead of sizing it.
void TMemStream::Attach(HGLOBAL handle) {
  Clear();
  FHandle = handle;
  FAttached = true;
  SetSize(static_cast<int64_t>(GlobalSize(handle)));
}

std::unique_ptr<TMemStream> TMemStream::CreateOnHandle(HGLOBAL handle, int64_t size) {
  auto s = std::make_unique<TMemStream>();
  s->Attach(handle);
  // A negative size keeps the size of the whole block.
  if (size >= 0) s->SetSize(size);
  return s;
}

// Hands the block to the caller, who must free it. The fields are emptied first because the stream
// is destroyed on return and would otherwise free the handle too.
HGLOBAL TMemStream::ReleaseHandle(std::unique_ptr<TMemStream> stream) {
  if (!stream) return nullptr;
  HGLOBAL h = stream->FHandle;
  if (h && !stream->FAttached) GlobalUnlock(h);
  stream->FHandle = nullptr;
  stream->FAttached = false;
  stream->FMemory = nullptr;
  stream->FCapacity = 0;
  stream->FSize = 0;
  return h;
}

// Rounds up to whole steps and keeps the block unless it must grow or has become much too large.
// With a capacity of 98304, a request for 100000 rounds to 114688, but half as much again, rounded
// down, is 147456, and that is taken. From 147456, a request for 100000 keeps the block, as grow
// is not below the capacity; one for 90000 has a grow of 131072 and shrinks the block to 98304.
void* TMemStream::Realloc(int64_t& newCapacity) {
  if (FAttached) {
    FAttached = false;
    return GlobalLock(FHandle);
  }
  QV_ASSERT(newCapacity >= 0, kModule, "TMemStream.Realloc: negative capacity");
  if (newCapacity == 0) {
    if (FHandle) {
      GlobalUnlock(FHandle);
      GlobalFree(FHandle);
      FHandle = nullptr;
    }
    return nullptr;
  }
  int64_t grow = (newCapacity + newCapacity / 2) / kStep * kStep;
  newCapacity = (newCapacity + kStep - 1) / kStep * kStep;
  bool grows = newCapacity > FCapacity;
  bool shrankBelowTwoThirds = grow < FCapacity && newCapacity < FCapacity;
  if (!(grows || shrankBelowTwoThirds)) {
    // The caller must learn the real capacity, not the rounded request.
    newCapacity = FCapacity;
    return FMemory;
  }
  if (FHandle) {
    if (newCapacity > FCapacity && newCapacity < grow) newCapacity = grow;
    // Unlocked so that the block can move; FMemory is stale from here until the GlobalLock at the
    // end.
    GlobalUnlock(FHandle);
    HGLOBAL h = GlobalReAllocRetry(FHandle, static_cast<size_t>(newCapacity), GMEM_MOVEABLE);
    if (!h) {
      // Saved before GlobalLock, which could overwrite it.
      int err = errno;
      GlobalLock(FHandle);  // the stream keeps its old memory
      throw EReallocException(FormatGlobalAllocError(FCapacity, newCapacity, err));
    }
    FHandle = h;
  } else {
    HGLOBAL h = GlobalAllocRetry(FAllocFlags, static_cast<size_t>(newCapacity));
    if (!h) throw EReallocException(FormatGlobalAllocError(0, newCapacity, errno));
    FHandle = h;
  }
  return GlobalLock(FHandle);
}

// --- tHeapMemStream -----------------------------------------------------------------

tHeapMemStream::~tHeapMemStream() {
  std::free(FMemory);
  FMemory = nullptr;
}

// Grows by at least about half and ignores shrinking, except to 0, which frees the block.
// Capacities are whole steps less 4 bytes: a first request for 100 gives 16380. From 131068, a
// request for 131069 rounds to 147452, but the growth rule gives 180220, which wins.
void* tHeapMemStream::Realloc(int64_t& newCapacity) {
  if (newCapacity > FCapacity) {
    newCapacity = (newCapacity + 4 + kStep - 1) / kStep * kStep - 4;
    if (FCapacity > 0) {
      int64_t g = (FCapacity + FCapacity / 2 + 4) / kStep * kStep - 4;
      newCapacity = std::max(newCapacity, g);
    }
  } else if (newCapacity > 0) {
    newCapacity = FCapacity;
  }
  if (newCapacity == FCapacity) return FMemory;
  if (newCapacity == 0) {
    std::free(FMemory);
    return nullptr;
  }
  // On failure realloc leaves the old block in place, so the stream still holds its data after the
  // throw.
  void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  if (!p)
    throw EReallocException(ClassName() +
                            FormatHeapAllocError(FCapacity, newCapacity, "Out of memory"));
  return p;
}

// --- tFixedMemStream -------------------------------------------------------------------

namespace {
[[noreturn]] void FixedSizing() { throw Exception("Fixed stream does not allow sizing"); }
}  // namespace

tFixedMemStream::tFixedMemStream(void* buffer, int64_t size) { SetBuffer(buffer, size); }

// The buffer belongs to the caller, so the pointer is dropped before the base class could treat it
// as its own.
tFixedMemStream::~tFixedMemStream() { FMemory = nullptr; }

void tFixedMemStream::SetBuffer(void* buffer, int64_t size) {
  QV_ASSERT(size >= 0, kModule, "tFixedMemStream: negative buffer size");
  SetPointer(buffer, size);
  FCapacity = size;
  FPosition = 0;
}

void tFixedMemStream::SetSize(int64_t) { FixedSizing(); }

int32_t tFixedMemStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  // Tested before copying: a write that doesn't fit fails as a whole and leaves buffer and
  // position unchanged.
  if (FPosition + count > FSize) FixedSizing();
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

// A request within the size answers with the fixed buffer and its unchanged capacity.
void* tFixedMemStream::Realloc(int64_t& newCapacity) {
  if (newCapacity > FSize) FixedSizing();
  newCapacity = FCapacity;
  return FMemory;
}

// --- tStringStream ----------------------------------------------------------------------

int32_t tStringStream::Write(const void* buffer, int32_t count) {
  // A write that stays inside the present text overwrites it in place; one that would lengthen it
  // goes to the base class.
  if (count > 0 && FPosition + count <= Size()) {
    std::memcpy(FDataString.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
  }
  return TStringStream::Write(buffer, count);
}

// --- TCacheStream ---------------------------------------------------------------------------

TCacheStream::TCacheStream(int handle, int64_t initialSize)
    : THandleStream(handle), FWindow(new uint8_t[kWindow]), FSize(initialSize) {}

TCacheStream::~TCacheStream() {
  try {
    Flush();
  } catch (...) {  // catch-all: no throw
    // A destructor cannot report; the data of the window is lost.
  }
}

// Stops at FSize, so the result may be less than asked, and 0 at the end. A request that crosses
// windows is copied in pieces, one window at a time.
int32_t TCacheStream::Read(void* buffer, int32_t count0) {
  int64_t count = std::min<int64_t>(count0, FSize - FPosition);
  int64_t done = 0;
  while (done < count) {
    // Windows start at multiples of kWindow, so the division finds the one that holds the
    // position.
    if (FPosition < FWinStart || FPosition >= FWinStart + kWindow)
      LoadWindow(FPosition / kWindow * kWindow);
    int64_t off = FPosition - FWinStart;
    int64_t n = std::min(count - done, kWindow - off);
    std::memcpy(static_cast<uint8_t*>(buffer) + done, FWindow.get() + off, static_cast<size_t>(n));
    FPosition += n;
    done += n;
  }
  return static_cast<int32_t>(std::max<int64_t>(done, 0));
}

int32_t TCacheStream::Write(const void* buffer, int32_t count) {
  int64_t done = 0;
  while (done < count) {
    if (FPosition < FWinStart || FPosition >= FWinStart + kWindow)
      LoadWindow(FPosition / kWindow * kWindow);
    int64_t off = FPosition - FWinStart;
    int64_t n = std::min<int64_t>(count - done, kWindow - off);
    std::memcpy(FWindow.get() + off, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(n));
    FDirty = true;
    FPosition += n;
    done += n;
    // Raised in each pass, not after the loop: the next LoadWindow flushes this window, and
    // WriteWindow writes only as far as FSize.
    if (FPosition > FSize) FSize = FPosition;
  }
  return std::max<int32_t>(count, 0);
}

int64_t TCacheStream::Seek(int64_t offset, TSeekOrigin origin) { return DoSeek(offset, origin); }

void TCacheStream::SetSize(int64_t newSize) { DoSetSize(newSize); }

void TCacheStream::Flush() {
  if (FDirty) {
    WriteWindow(FWinStart);
    // Cleared only after the write succeeded, so a flush that throws can be tried again.
    FDirty = false;
  }
}

void TCacheStream::LoadWindow(int64_t start) {
  // The buffer is about to be reused, so changed data has to reach the file first.
  Flush();
  if (start < FSize) {
    try {
      ReadWindow(start);
    } catch (...) {
      // The buffer may hold part of the new window: it no longer shows the old
      // one (which was clean after the flush).
      FWinStart = kNoWindow;
      throw;
    }
  } else {
    // A window at or past the end has nothing in the file to read; it starts as zeros for Write to
    // fill.
    std::memset(FWindow.get(), 0, kWindow);
  }
  FWinStart = start;
}

namespace {

// The failure of a window's transfer, with the error the system reported.
[[noreturn]] void RaiseCacheFileError(const char* verb) {
  // Read first, before formatting can change it.
  int err = errno;
  char msg[64];
  std::snprintf(msg, sizeof msg, "Can not %s cached file. Win err=%d", verb, err);
  throw csError(msg, err);
}

}  // namespace

void TCacheStream::ReadWindow(int64_t start) {
  if (start >= FSize) return;
  int64_t n = std::min(FSize - start, kWindow);
  // A short transfer need not set errno; clearing it keeps an older, unrelated error out of the
  // message.
  errno = 0;
  if (FileSeek(start, soBeginning) != start || THandleStream::Read(FWindow.get(), static_cast<int32_t>(n)) != n)
    RaiseCacheFileError("read");
  // Clears what the previous window left behind the end of the data.
  if (n < kWindow) std::memset(FWindow.get() + n, 0, static_cast<size_t>(kWindow - n));
}

void TCacheStream::WriteWindow(int64_t start) {
  // Only the part within FSize is written, so a last window doesn't pad the file to a full
  // kWindow.
  int64_t n = std::min(FSize - start, kWindow);
  if (n <= 0) return;
  errno = 0;
  if (FileSeek(start, soBeginning) != start || THandleStream::Write(FWindow.get(), static_cast<int32_t>(n)) != n)
    RaiseCacheFileError("write");
}

int64_t TCacheStream::DoSeek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = origin == soBeginning ? offset : origin == soCurrent ? FPosition + offset : FSize + offset;
  // Positions past the end are pulled back to it, so a write after a seek continues the data
  // without a gap.
  if (pos > FSize) pos = FSize;
  if (pos < 0) pos = 0;  // a negative position is clamped to the start
  FPosition = pos;
  return pos;
}

// Sets the file's length at once, while changed bytes in the window wait for the next flush. A
// window wholly past the new end is dropped together with its changes.
void TCacheStream::DoSetSize(int64_t newSize) {
  int64_t size = FileSeek(newSize, soBeginning);
  if (size < 0) RaiseLastOSError();
  if (IsValidHandle(FHandle) && !platform::TruncateFile(FHandle, size)) RaiseLastOSError();
  int64_t old = FSize;
  FSize = size;
  if (FWinStart != kNoWindow && FWinStart >= FSize) {
    FWinStart = kNoWindow;
    FDirty = false;
  } else if (FWinStart != kNoWindow && FSize > old) {
    // The grown part reads as zeros, also where the window covers it.
    int64_t from = std::max(old, FWinStart), to = std::min(FSize, FWinStart + kWindow);
    // Bytes from before an earlier shrink may still lie there. With a window at 0, growing from
    // 100 to 200 clears bytes 100 to 199.
    if (to > from) std::memset(FWindow.get() + (from - FWinStart), 0, static_cast<size_t>(to - from));
  }
  if (FPosition > FSize) FPosition = FSize;
}

int64_t TCacheStream::FileSeek(int64_t offset, TSeekOrigin origin) {
  return THandleStream::Seek(offset, origin);
}

TOwnFileCacheStream::~TOwnFileCacheStream() {
  try {
    // Must run before the handle is closed; the flush in the base destructor comes too late to
    // write.
    Flush();
  } catch (...) {  // catch-all: no throw
  }
  if (IsValidHandle(FHandle)) platform::CloseFile(FHandle);
  FHandle = -1;
}

// --- TTempOwnFileCacheStream -------------------------------------------------------

TTempOwnFileCacheStream::TTempOwnFileCacheStream(std::string prefix)
    : TCacheStream(-1, 0), FPrefix(std::move(prefix)) {}

TTempOwnFileCacheStream::~TTempOwnFileCacheStream() {
  // Also keeps the base destructor's flush from writing to the closed handle.
  FDirty = false;  // the data goes with the file
  if (FHandle >= 0) platform::CloseFile(FHandle);
  FHandle = -1;
}

void TTempOwnFileCacheStream::EnsureFile() {
  if (FHandle < 0) FHandle = CreateTempStreamFile(FPrefix);
}

void TTempOwnFileCacheStream::ReadWindow(int64_t start) {
  // Leaving a changed window writes it and so makes the file; a window to read without a file
  // means that order was broken.
  QV_ASSERT(FHandle >= 0, kModule, "Nothing to read, where were no writing");
  TCacheStream::ReadWindow(start);
}

void TTempOwnFileCacheStream::WriteWindow(int64_t start) {
  // The first window written is what brings the file into being.
  EnsureFile();
  TCacheStream::WriteWindow(start);
}

int64_t TTempOwnFileCacheStream::FileSeek(int64_t offset, TSeekOrigin origin) {
  if (FHandle < 0) return 0;
  return TCacheStream::FileSeek(offset, origin);
}

// Up to kWindow bytes the size changes in memory alone. Beyond that the file is made and sized,
// and the first window's changes follow at its next flush.
void TTempOwnFileCacheStream::DoSetSize(int64_t newSize) {
  if (FHandle >= 0 || newSize > kWindow) {
    EnsureFile();
    TCacheStream::DoSetSize(newSize);
    return;
  }
  // Without a file the whole stream lives in the first window.
  if (newSize < 0) newSize = 0;
  if (FWinStart == kNoWindow) {
    std::memset(FWindow.get(), 0, kWindow);
    FWinStart = 0;
  } else if (newSize > FSize) {
    std::memset(FWindow.get() + FSize, 0, static_cast<size_t>(newSize - FSize));
  }
  // The window holds the only copy of the new zeros; unmarked, they would be lost when another
  // window is loaded.
  if (newSize > FSize) FDirty = true;
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

// --- helpers ----------------------------------------------------------------------------

bool IsValidHandle(int64_t h) { return h >= 0; }

bool StreamAtEnd(TStream& s) { return s.Position() == s.Size(); }

// One length byte, then that many characters, so 255 at most. A null stream or one at its end
// gives an empty text.
void ReadShortString(TStream* s, std::string& text) {
  text.clear();
  if (!s || StreamAtEnd(*s)) return;
  uint8_t len = 0;
  s->ReadBuffer(&len, 1);
  text.resize(len);
  if (len) s->ReadBuffer(text.data(), len);
}

std::string GlobalToStr(HGLOBAL handle, int64_t len) {
  if (!handle || len <= 0) return {};
  // Limited to the block's real size, so a larger len doesn't read past it.
  len = std::min<int64_t>(len, static_cast<int64_t>(GlobalSize(handle)));
  const char* p = static_cast<const char*>(GlobalLock(handle));
  std::string r(p, static_cast<size_t>(len));
  GlobalUnlock(handle);
  return r;
}

int CreateTempStreamFile(const std::string& prefix) {
  // A folder of this account's own: one that another account made or linked
  // is never used (a private folder of a unique name serves instead), and the
  // account's own temporary folder is closed to others.
  // The name is made empty and exclusive: opened without truncation, since on
  // ext4 a truncation to nothing would flush the file to disk at its close.
  std::string name = MakePrivateTempFileName("qv7streams", prefix);
  int fd = platform::OpenFile(name, platform::ofReadWrite | platform::ofNoFollow);
  // Kept because removing the name may change errno before the failure is raised.
  int err = errno;
  platform::RemoveFile(name);  // the file goes when the descriptor is closed
  if (fd < 0) RaiseLastOSError(err);
  return fd;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EReallocException)
QV_CLASS_IMPL(csError)
QV_CLASS_IMPL(TToolMemoryStream)
QV_CLASS_IMPL(TMemStream)
QV_CLASS_IMPL(tHeapMemStream)
QV_CLASS_IMPL(tFixedMemStream)
QV_CLASS_IMPL(tStringStream)
QV_CLASS_IMPL(TCacheStream)
QV_CLASS_IMPL(TOwnFileCacheStream)
QV_CLASS_IMPL(TTempOwnFileCacheStream)
}  // namespace qv
