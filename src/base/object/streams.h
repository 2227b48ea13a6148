#pragma once
// The stream model every byte stream of the program follows: size, position,
// read, write, seek and set size, with ReadBuffer/WriteBuffer that fail on a
// short transfer. Memory, handle (file descriptor) and string streams.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/sysutils.h"
#include "base/object/typinfo.h"

namespace qv {

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
  QV_CLASS(TStream, TObject)
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; answers the number read (0 at the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes count bytes; answers the number written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // Exactly count bytes or EReadError "Stream read error".
  void ReadBuffer(void* buffer, int32_t count);
  // Exactly count bytes or EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies count bytes from source's position; count 0 copies the whole
  // source from its beginning. Answers the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a block of memory that it does not manage.
class TCustomMemoryStream : public TStream {
  QV_CLASS(TCustomMemoryStream, TStream)
 public:
  TCustomMemoryStream() = default;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  void* Memory() const { return FMemory; }
  void SaveToStream(TStream& stream);

 protected:
  void SetPointer(void* ptr, int64_t size);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A read-only stream over memory it neither copies nor manages (a text, a
// block received); writing changes nothing.
class TReadOnlyMemoryStream : public TCustomMemoryStream {
 public:
  TReadOnlyMemoryStream(const void* data, int64_t size) { SetPointer(const_cast<void*>(data), size); }
  explicit TReadOnlyMemoryStream(std::string_view text) : TReadOnlyMemoryStream(text.data(), int64_t(text.size())) {}
  int32_t Write(const void*, int32_t) override { return 0; }
  void SetSize(int64_t) override {}
};

// A growing memory stream. Its capacity rule: a request for more room than
// the stream holds data for gets half of the request again on top (once the
// stream holds data), rounded up to the 8 KB allocation step, so that a growing
// stream is reallocated rarely. Descendants change the rule by overriding
// Realloc.
class TMemoryStream : public TCustomMemoryStream {
  QV_CLASS(TMemoryStream, TCustomMemoryStream)
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();
  void LoadFromStream(TStream& stream);
  int64_t Capacity() const { return FCapacity; }
  void SetCapacity(int64_t newCapacity);

 protected:
  // Answers the memory for newCapacity (which it may adjust) and frees or
  // moves the old block as needed; raises on failure, keeping the old block.
  virtual void* Realloc(int64_t& newCapacity);
  // The platform's allocation step (8 KB), without the growth headroom.
  void* PlatformRealloc(int64_t& newCapacity);
  int64_t FCapacity = 0;
};

// A stream over an open file descriptor, which it does not close.
class THandleStream : public TStream {
  QV_CLASS(THandleStream, TStream)
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // A regular file's size in one call; other handles measure by seeking.
  int64_t Size() override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle;
};

// A stream over a text held by the stream.
class TStringStream : public TStream {
  QV_CLASS(TStringStream, TStream)
 public:
  TStringStream() = default;
  explicit TStringStream(std::string s) : FDataString(std::move(s)) {}
  int32_t Read(void* buffer, int32_t count) override;
  // Writes at the position; the text then ends at position + count.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return static_cast<int64_t>(FDataString.size()); }
  const std::string& DataString() const { return FDataString; }
  std::string ReadString(int64_t count);
  void WriteString(const std::string& s) { Write(s.data(), static_cast<int32_t>(s.size())); }

 protected:
  std::string FDataString;
  int64_t FPosition = 0;
};

}  // namespace qv
