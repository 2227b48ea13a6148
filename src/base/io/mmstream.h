#pragma once
// Memory streams in which serialisation, blobs and remote-call data are
// staged, and a file stream with a 1 MB write-back window for data too large
// to keep in memory.
#include <cstdint>
#include <memory>
#include <string>

#include "base/object/stdtypes.h"
#include "base/object/streams.h"
#include "platform/globalmem.h"

namespace qv {

// A transport stream with 64-bit offsets and sizes.
class ITransportStream64 : public virtual IInterface {
 public:
  static constexpr const char* IID = "{EC68AD0A-0626-4524-8658-81CC038306CE}";
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // origin: 0 beginning, 1 current, 2 end; answers the new position.
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
};

// The transport interfaces of a stream: each operation calls the stream's
// own operation of the same meaning. They are not counted (adding and
// releasing a reference answer -1); the stream's owner frees the stream.
class TStreamTransport final : public ITransportStream, public ITransportStream64 {
 public:
  explicit TStreamTransport(TStream& owner) : FOwner(owner) {}
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  int32_t Read(void* buffer, int32_t count) override { return FOwner.Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FOwner.Write(buffer, count); }
  int32_t Seek(int32_t offset, uint16_t origin) override;
  void SetSize(int32_t newSize) override { FOwner.SetSize(newSize); }
  int64_t Seek(int64_t offset, uint16_t origin) override;
  void SetSize(int64_t newSize) override { FOwner.SetSize(newSize); }

 private:
  TStream& FOwner;
};

// Failed memory growth; the stream keeps its old memory and size.
QV_EXCEPTION_CLASS(EReallocException, EStreamError)

// Failed input or output of a cached file; ErrorCode is the system error.
class csError : public Exception {
  QV_CLASS(csError, Exception)
 public:
  csError(const std::string& msg, int code) : Exception(msg), ErrorCode(code) {}
  int ErrorCode;
};

// The growing memory stream (capacity rule of TMemoryStream).
class TToolMemoryStream : public TMemoryStream {
  QV_CLASS(TToolMemoryStream, TMemoryStream)
 public:
  TToolMemoryStream() : FTransport(*this) {}
  // The first Size bytes of the memory as a text.
  std::string AsString() const;
  // The interface query: the stream as ITransportStream.
  virtual ITransportStream* TransportStream() { return &FTransport; }

 private:
  TStreamTransport FTransport;
};

// A memory stream on a global memory block, growing in 16 KB steps with 50 %
// headroom and shrinking when less than two thirds are used.
class TMemStream : public TToolMemoryStream {
  QV_CLASS(TMemStream, TToolMemoryStream)
 public:
  TMemStream();  // later allocations are movable
  ~TMemStream() override;
  // Clears the stream, takes over handle and sets the size to its allocated
  // size.
  void Attach(HGLOBAL handle);
  // A stream that attaches handle; size >= 0 then sets the stream size.
  static std::unique_ptr<TMemStream> CreateOnHandle(HGLOBAL handle, int64_t size);
  // Unlocks and detaches the handle, frees the stream and hands the handle to
  // the caller, who then owns the memory. Nil gives nil.
  static HGLOBAL ReleaseHandle(std::unique_ptr<TMemStream> stream);
  HGLOBAL Handle() const { return FHandle; }

 protected:
  void* Realloc(int64_t& newCapacity) override;

 private:
  HGLOBAL FHandle = nullptr;
  bool FAttached = false;
  unsigned FAllocFlags = GMEM_MOVEABLE;
};

// A memory stream on the process heap; its block plus the memory manager's
// 4-byte header stays a multiple of 16 KB, and it never shrinks except to 0.
class tHeapMemStream : public TToolMemoryStream {
  QV_CLASS(tHeapMemStream, TToolMemoryStream)
 public:
  tHeapMemStream() = default;
  ~tHeapMemStream() override;

 protected:
  void* Realloc(int64_t& newCapacity) override;
};

// A stream over a caller's buffer of fixed size, which it never frees.
// Sizing it raises "Fixed stream does not allow sizing".
class tFixedMemStream : public TToolMemoryStream {
  QV_CLASS(tFixedMemStream, TToolMemoryStream)
 public:
  tFixedMemStream(void* buffer, int64_t size);
  ~tFixedMemStream() override;
  void SetBuffer(void* buffer, int64_t size);
  void SetSize(int64_t newSize) override;
  int32_t Write(const void* buffer, int32_t count) override;

 protected:
  void* Realloc(int64_t& newCapacity) override;
};

// A string stream whose writes inside the text overwrite it in place.
class tStringStream : public TStringStream {
  QV_CLASS(tStringStream, TStringStream)
 public:
  using TStringStream::TStringStream;
  tStringStream() = default;
  int32_t Write(const void* buffer, int32_t count) override;
};

// A file stream that keeps one 1 MB window of the file in memory and reads or
// writes whole windows. The file handle (descriptor) is not closed.
class TCacheStream : public THandleStream {
  QV_CLASS(TCacheStream, THandleStream)
 public:
  static constexpr int64_t kWindow = 1048576;
  static constexpr int64_t kNoWindow = -1048576;

  TCacheStream(int handle, int64_t initialSize);
  ~TCacheStream() override;  // writes a dirty window back

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return FSize; }

  void Flush();
  // The interface queries: the stream as ITransportStream and
  // ITransportStream64.
  virtual ITransportStream* TransportStream() { return &FTransport; }
  ITransportStream64* TransportStream64() { return &FTransport; }
  int64_t WindowStart() const { return FWinStart; }
  bool Dirty() const { return FDirty; }

 protected:
  void LoadWindow(int64_t start);
  virtual void ReadWindow(int64_t start);
  virtual void WriteWindow(int64_t start);
  virtual void DoSetSize(int64_t newSize);
  virtual int64_t DoSeek(int64_t offset, TSeekOrigin origin);
  virtual int64_t FileSeek(int64_t offset, TSeekOrigin origin);

  int64_t FWinStart = kNoWindow;
  bool FDirty = false;
  std::unique_ptr<uint8_t[]> FWindow;
  int64_t FSize = 0;
  int64_t FPosition = 0;

 private:
  TStreamTransport FTransport{*this};
};

// A cached stream that closes its file when destroyed.
class TOwnFileCacheStream : public TCacheStream {
  QV_CLASS(TOwnFileCacheStream, TCacheStream)
 public:
  using TCacheStream::TCacheStream;
  ~TOwnFileCacheStream() override;
};

// A cached stream over a temporary file that is created only when the first
// window is written back; the file disappears when the stream is destroyed.
class TTempOwnFileCacheStream : public TCacheStream {
  QV_CLASS(TTempOwnFileCacheStream, TCacheStream)
 public:
  explicit TTempOwnFileCacheStream(std::string prefix);
  ~TTempOwnFileCacheStream() override;
  bool HasFile() const { return FHandle >= 0; }

 protected:
  void ReadWindow(int64_t start) override;
  void WriteWindow(int64_t start) override;
  void DoSetSize(int64_t newSize) override;
  int64_t FileSeek(int64_t offset, TSeekOrigin origin) override;

 private:
  void EnsureFile();
  std::string FPrefix;
};

// --- helpers ----------------------------------------------------------------

// The transport interface of a memory or cached stream; nil for other streams.
ITransportStream* GetTransportStream(TStream* stream);
bool IsValidHandle(int64_t h);
bool StreamAtEnd(TStream& s);
// Empty when s is nil or at its end; else one length byte and that many bytes.
void ReadShortString(TStream* s, std::string& text);
std::string GlobalToStr(HGLOBAL handle, int64_t len);
// Global allocation retried while memory is short (every 500 ms, for up to
// 5 s after the first failure, both by platform::Clock()).
HGLOBAL GlobalAllocRetry(unsigned flags, size_t bytes);
HGLOBAL GlobalReAllocRetry(HGLOBAL handle, size_t bytes, unsigned flags);


// A new temporary file in the private folder "qv7streams" of the temporary
// folder (MakePrivateTempFileName: a folder of a unique name when another
// account holds that one), open for reading and writing and already unlinked,
// so that it goes when closed. Answers the descriptor; failure raises EOSError.
int CreateTempStreamFile(const std::string& prefix);

std::string FormatGlobalAllocError(int64_t oldCapacity, int64_t newCapacity, int error);
std::string FormatHeapAllocError(int64_t oldCapacity, int64_t newCapacity, const std::string& error);

}  // namespace qv
