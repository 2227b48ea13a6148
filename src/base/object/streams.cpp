/*
 * Implements streams over memory, file handles and strings on top of a few shared operations.
 * Concrete classes supply Read, Write and Seek; TStream builds size measurement, all-or-nothing
 * transfers and copying from them. The memory stream separates bytes held from bytes allocated,
 * and its capacity changes pass through the virtual Realloc. Positions follow different rules: a
 * memory stream may stand before the start or beyond the end, while a string stream keeps its
 * position within the text.
 */
#include "base/object/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/object/oserror.h"
#include "platform/filehandle.h"

namespace qv {

namespace {

// Where a seek lands in a stream held in memory; an unknown origin leaves
// the position where it is.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      return offset;
    case soCurrent:
      return position + offset;
    case soEnd:
      // The offset is added, so reaching back from the end takes a negative one: -4 in a stream of
      // 100 bytes lands at 96.
      return size + offset;
  }
  return position;
}

}  // namespace

// --- TStream -------------------------------------------------------------

int64_t TStream::Size() {
  // Measuring moves the position, so it is remembered first and put back afterwards. A stream that
  // cannot seek needs its own Size.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero stands for the whole source, so a caller with a computed length of zero must not call
  // this if it wants nothing copied.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t kChunk = 61440;
  char buf[kChunk];
  int64_t done = 0;
  // Goes through a fixed buffer: 100000 bytes travel as 61440 and then 38560. If the source ends
  // early, ReadBuffer raises and the chunks already written stay in the target. A negative count
  // copies nothing.
  while (done < count) {
    int32_t n = static_cast<int32_t>(std::min(kChunk, count - done));
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

// --- TCustomMemoryStream ---------------------------------------------------

void TCustomMemoryStream::SetPointer(void* ptr, int64_t size) {
  FMemory = static_cast<uint8_t*>(ptr);
  FSize = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  // Seek does not limit the position, so both ends are checked here: a negative position gives 0,
  // and one beyond the end makes n negative and also gives 0.
  if (FPosition < 0 || count <= 0) return 0;
  int64_t n = std::min<int64_t>(FSize - FPosition, count);
  if (n <= 0) return 0;
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = SeekTarget(FPosition, FSize, offset, origin);
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  // Writes the whole block whatever the current position, which stays unchanged. The pieces of at
  // most 1 GB keep each length within the 32-bit count of WriteBuffer.
  for (int64_t done = 0; done < FSize;) {
    int32_t part = static_cast<int32_t>(std::min<int64_t>(FSize - done, 1 << 30));
    stream.WriteBuffer(FMemory + done, part);
    done += part;
  }
}

// --- TMemoryStream ----------------------------------------------------------

TMemoryStream::~TMemoryStream() {
  // Descendants free their own memory in their destructors; what is left here
  // is a plain heap block.
  if (FMemory) std::free(FMemory);
  FMemory = nullptr;
}

void* TMemoryStream::PlatformRealloc(int64_t& newCapacity) {
  const int64_t kDelta = 8192;
  // Rounds up to a multiple of 8192, except when the request equals the current size; setting the
  // capacity to the size therefore trims the block exactly.
  if (newCapacity > 0 && newCapacity != FSize) newCapacity = (newCapacity + kDelta - 1) & ~(kDelta - 1);
  void* result = FMemory;
  if (newCapacity != FCapacity) {
    if (newCapacity == 0) {
      std::free(FMemory);
      result = nullptr;
    } else {
      // When realloc fails it leaves the old block valid, and the exception leaves before any
      // field changes, so the stream keeps its data.
      result = std::realloc(FMemory, static_cast<size_t>(newCapacity));
      if (!result) throw EStreamError("Out of memory while expanding memory stream");
    }
  }
  return result;
}

void* TMemoryStream::Realloc(int64_t& newCapacity) {
  // An empty stream gets no headroom: a first write of 10 bytes allocates 8192. With 100 bytes
  // held, a write ending at 10000 that exceeds the capacity asks for 15000, which is rounded to
  // 16384.
  if (FSize > 0 && newCapacity > FSize) newCapacity += newCapacity / 2;
  return PlatformRealloc(newCapacity);
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  // Realloc adjusts newCapacity by reference, so FCapacity must be set from it afterwards to
  // record what was really allocated.
  void* p = Realloc(newCapacity);
  SetPointer(p, FSize);
  FCapacity = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  int64_t oldPosition = FPosition;
  // FSize still holds the old size during this call, and the growth rule depends on it. It must be
  // updated before the Seek below, which takes the end from it.
  SetCapacity(newSize);
  FSize = newSize;
  if (oldPosition > newSize) Seek(0, soEnd);
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  int64_t pos = FPosition + count;
  if (pos <= 0) return 0;
  // Overwriting within the current size leaves size and capacity alone; only a write that ends
  // beyond the size extends the stream.
  if (pos > FSize) {
    int64_t oldSize = FSize;
    if (pos > FCapacity) SetCapacity(pos);
    // A write after a seek beyond the end leaves no stale bytes in the gap.
    if (FPosition > oldSize) std::memset(FMemory + oldSize, 0, static_cast<size_t>(FPosition - oldSize));
    FSize = pos;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = pos;
  return count;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t n = stream.Size();
  // Makes room for everything at once, replacing the old contents; the position is kept unless it
  // now lies beyond the end.
  SetSize(n);
  for (int64_t done = 0; done < n;) {
    int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, 1 << 30));
    stream.ReadBuffer(FMemory + done, part);
    done += part;
  }
}

// --- THandleStream -------------------------------------------------------------

int32_t THandleStream::Read(void* buffer, int32_t count) {
  int32_t done = 0;
  // One system call may transfer less than asked, so the loop goes on until count is reached. End
  // of file and an error both end it with the bytes read so far; ReadBuffer turns such a short
  // result into an exception.
  while (done < count) {
    int64_t r = platform::ReadFile(FHandle, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
    if (r <= 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int64_t r = platform::WriteFile(FHandle, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
    if (r <= 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  platform::TFileOrigin from = origin == soBeginning  ? platform::TFileOrigin::Begin
                               : origin == soCurrent ? platform::TFileOrigin::Current
                                                     : platform::TFileOrigin::End;
  return platform::SeekFile(FHandle, offset, from);
}

int64_t THandleStream::Size() {
  platform::TFileInfo info;
  if (platform::FileInfo(FHandle, info) && info.IsRegular) return info.Size;
  return TStream::Size();
}

void THandleStream::SetSize(int64_t newSize) {
  // The position is left at the new end of the file, wherever it was before.
  Seek(newSize, soBeginning);
  if (!platform::TruncateFile(FHandle, newSize)) RaiseLastOSError();
}

// --- TStringStream ---------------------------------------------------------------

int32_t TStringStream::Read(void* buffer, int32_t count) {
  int64_t n = std::min<int64_t>(count, Size() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, FDataString.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Resizing first makes room for the copy and also cuts off the text behind it: writing "ab" at
  // position 1 of "hello" gives "hab".
  FDataString.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FDataString.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Clamping to 0 .. Size keeps the position valid for the pointer arithmetic in Read and for
  // substr in ReadString, which throws on a start beyond the end.
  FPosition = std::clamp<int64_t>(SeekTarget(FPosition, Size(), offset, origin), 0, Size());
  return FPosition;
}

void TStringStream::SetSize(int64_t newSize) {
  // A negative size counts as 0, and growth fills with zero bytes. The position is then pulled
  // back so that it never exceeds the text.
  FDataString.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  if (FPosition > Size()) FPosition = Size();
}

std::string TStringStream::ReadString(int64_t count) {
  // A count beyond the end is shortened to what remains, and a negative one yields an empty string
  // without moving the position.
  int64_t n = std::max<int64_t>(0, std::min(count, Size() - FPosition));
  std::string r = FDataString.substr(static_cast<size_t>(FPosition), static_cast<size_t>(n));
  FPosition += n;
  return r;
}

}  // namespace qv

namespace qv {
// TReadOnlyMemoryStream has no entry because it does not declare QV_CLASS.
QV_CLASS_IMPL(TStream)
QV_CLASS_IMPL(TCustomMemoryStream)
QV_CLASS_IMPL(TMemoryStream)
QV_CLASS_IMPL(THandleStream)
QV_CLASS_IMPL(TStringStream)
}  // namespace qv
