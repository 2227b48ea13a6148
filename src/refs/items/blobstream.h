#pragma once
// A stream over one named blob of an item: reads go to the item's blob in
// parts of at most BlobPartSize, writes go to the item's blob-part write
// (refs/refblobs.h). A buffered stream collects writes at the end of the blob
// into one part before it sends them; the last flush (at the latest when the
// stream is freed) marks the end of the blob.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "base/object/streams.h"
#include "refs/model/referent.h"

namespace qv {

class TRefBlobStream : public TStream {
  QV_CLASS(TRefBlobStream, TStream)
 public:
  TRefBlobStream(TReferentItem* item, bool buffered, const std::string& blobName);
  // Flushes what is buffered as the end of the blob; a failure there is
  // logged (call Flush(true) first to see it).
  ~TRefBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // A size beyond the current one is ignored.
  void SetSize(int64_t newSize) override;
  int64_t Size() override;
  // Writes the buffer; final marks the end of the blob.
  void Flush(bool final);

 private:
  int32_t ReadParts(char* buffer, int32_t count);
  void WriteParts(int32_t position, const char* data, bool bufferedPart, bool final, int32_t count);
  void CheckWritable();

  TIntfPtr<IReferentItem> FHold;
  TReferentItem* FItem;
  std::string FBlobName;
  int32_t FPosition = 0;
  int32_t FSize = -1;
  int32_t FBufferStart = -1;
  std::string FBuffer;
  bool FBuffered;
  bool FOpenWrite = false;
  bool FWritten = false;
};

}  // namespace qv
