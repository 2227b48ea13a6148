/*
 * Gives a caller one blob of an item as a seekable stream. Reads fetch parts from the item at
 * FPosition and, in a buffered stream, take the tail from bytes not yet sent. Writes go out
 * directly in parts or gather in one contiguous region that starts at FBufferStart, where -1 means
 * there is no region. Flush sends that region, and the final flush, made at the latest by the
 * destructor, marks the end of the blob. FSize caches the length, with -1 for not yet asked.
 */
#include "refs/items/blobstream.h"

#include <algorithm>
#include <cstring>

#include "base/tasks/tasks.h"
#include "refs/model/refblobs.h"
#include "refs/model/refmanager.h"

namespace qv {

TRefBlobStream::TRefBlobStream(TReferentItem* item, bool buffered, const std::string& blobName)
    : FHold(item), FItem(item), FBlobName(blobName), FBuffered(buffered) {}

TRefBlobStream::~TRefBlobStream() {
  try {
    Flush(true);
    if (FOpenWrite) {
      // The record lock that the blob write took for this stream.
      TReferentCollection* c = FItem->Collection();
      if (c && c->IsRemote())
        c->Synchronizer()->UnlockRecord(FItem, 0);
      else
        FItem->UnlockRecordBy(RefManager().ServerName, 0);
    }
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LogRefArea(33, "TRefBlobStream.Destroy %s(%s)", {FBlobName, std::string(e.what())});
  }
}

int64_t TRefBlobStream::Size() {
  // A region is started just where a write reaches the end of the blob, so the end of the region
  // is the size.
  if (FBuffered && FBufferStart >= 0) return FBufferStart + static_cast<int64_t>(FBuffer.size());
  if (FSize == -1) FSize = std::max(GetBLOBLength(FItem, FBlobName), 0);
  return FSize;
}

int32_t TRefBlobStream::ReadParts(char* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    bool more = false;
    std::string part;
    ReadBlobPart(FItem, FBlobName, more, part, std::min(count - done, RefManager().BlobPartSize), FPosition + done);
    int32_t n = std::min(static_cast<int32_t>(part.size()), count - done);
    if (n > 0) std::memcpy(buffer + done, part.data(), static_cast<size_t>(n));
    done += n;
    // An empty part ends the loop even when more is reported, otherwise it would never finish.
    if (!more || n == 0) break;
  }
  FPosition += done;
  return done;
}

int32_t TRefBlobStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  // Without a region, or when the read ends at or before it, the stored blob alone can answer.
  if (!(FBuffered && FBufferStart >= 0 && FBufferStart < FPosition + count)) return ReadParts(out, count);
  int32_t done = 0;
  if (FPosition < FBufferStart) {
    // With FPosition 90, a region at 100 and count 30, 10 bytes come from the stored blob and 20
    // from the buffer. A short stored read returns at once, since buffered bytes would land at the
    // wrong offset.
    int32_t want = FBufferStart - FPosition;
    done = ReadParts(out, want);
    if (done < want) return done;
  }
  int32_t end = FBufferStart + static_cast<int32_t>(FBuffer.size());
  int32_t n = std::min(count - done, end - FPosition);
  if (n > 0) {
    std::memcpy(out + done, FBuffer.data() + (FPosition - FBufferStart), static_cast<size_t>(n));
    FPosition += n;
    done += n;
  }
  return done;
}

void TRefBlobStream::CheckWritable() {
  FItem->CheckCanEdit(7);
  if (FItem->HasFlag(rifNew)) RaiseRefError(418, "Can not store Blob of the new item before post.", {});
}

void TRefBlobStream::WriteParts(int32_t position, const char* data, bool bufferedPart, bool final, int32_t count) {
  CheckWritable();
  int32_t written = 0;
  // The body runs once even for count 0, so that a final flush can send an empty part carrying
  // pfLast. With a part size of 4 and count 10 the parts are 4, 4 and 2, and just the third can
  // get pfLast.
  do {
    int32_t n = std::min(count - written, RefManager().BlobPartSize);
    uint8_t flags = 0;
    if (!FWritten) flags |= pfFirst;
    if (bufferedPart) flags |= pfCut;
    if (final && written + n == count) flags |= pfLast | pfCut;
    bool newly = false;
    PutBlobPart(FItem, FBlobName, std::string(data + written, static_cast<size_t>(n)), "", newly, flags,
                position + written);
    if (newly) FOpenWrite = true;
    FWritten = true;
    written += n;
  } while (written < count);
}

int32_t TRefBlobStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const char* data = static_cast<const char*>(buffer);
  int32_t regionEnd = FBufferStart + static_cast<int32_t>(FBuffer.size());
  bool touches = FBufferStart >= 0 && FPosition <= regionEnd && FPosition + count >= FBufferStart;
  if (FBuffered && (FPosition + count >= Size() || touches)) {
    // The region may not outgrow one part: it is sent first, and the new bytes then start a region
    // of their own or, if too long for that, go out directly.
    if (FBufferStart >= 0 && static_cast<int64_t>(FBuffer.size()) + count > RefManager().BlobPartSize) {
      Flush(false);
      touches = false;
    }
    if (count > RefManager().BlobPartSize) {
      WriteParts(FPosition, data, false, false, count);
    } else if (!touches) {
      FBufferStart = FPosition;
      FBuffer.assign(data, static_cast<size_t>(count));
    } else if (FPosition < FBufferStart) {
      // The new bytes, then what they leave of the old region.
      size_t covered = static_cast<size_t>(FPosition + count - FBufferStart);
      // With a region of 50 bytes at 100 and 30 bytes written at 80, covered is 10: the last 40
      // old bytes stay and the region becomes 70 bytes at 80.
      std::string front(data, static_cast<size_t>(count));
      if (covered < FBuffer.size()) front.append(FBuffer, covered, std::string::npos);
      FBuffer.swap(front);
      FBufferStart = FPosition;
    } else {
      size_t at = static_cast<size_t>(FPosition - FBufferStart);
      if (FBuffer.size() < at + static_cast<size_t>(count)) FBuffer.resize(at + static_cast<size_t>(count));
      FBuffer.replace(at, static_cast<size_t>(count), data, static_cast<size_t>(count));
    }
  } else {
    WriteParts(FPosition, data, false, false, count);
  }
  FPosition += count;
  if (FSize >= 0 && FPosition > FSize) FSize = FPosition;
  return count;
}

void TRefBlobStream::Flush(bool final) {
  if (FBufferStart >= 0) {
    FSize = FBufferStart + static_cast<int32_t>(FBuffer.size());
    int32_t start = FBufferStart;
    std::string buffer;
    // The region is emptied before the send, so a later flush does not send the same bytes again
    // if this one throws.
    buffer.swap(FBuffer);
    FBufferStart = -1;
    if (!buffer.empty() || final) WriteParts(start, buffer.data(), true, final, static_cast<int32_t>(buffer.size()));
    return;
  }
  // A stream that wrote nothing sends no end mark, so mere reading leaves the blob as it is.
  if (final && FWritten) WriteParts(FPosition, "", false, true, 0);
}

int64_t TRefBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  int64_t pos = std::clamp<int64_t>(base + offset, 0, Size());
  FPosition = static_cast<int32_t>(pos);
  return pos;
}

void TRefBlobStream::SetSize(int64_t newSize) {
  if (newSize > Size() || newSize < 0) return;
  int32_t size = static_cast<int32_t>(newSize);
  if (FBuffered) {
    if (FBufferStart < 0 || FBufferStart >= size) {
      FBuffer.clear();
    } else {
      FBuffer.resize(static_cast<size_t>(size - FBufferStart));
      Flush(false);
    }
    // An empty region stays at the new end: the next write there joins it, and a final flush sends
    // it with pfCut even if it is still empty.
    FBufferStart = size;
    FBuffer.clear();
  } else {
    CheckWritable();
    bool newly = false;
    PutBlobPart(FItem, FBlobName, "", "", newly, FWritten ? pfCut : pfCut | pfFirst, size);
    if (newly) FOpenWrite = true;
    FWritten = true;
  }
  FSize = size;
  if (FPosition > size) FPosition = size;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TRefBlobStream)
}  // namespace qv
