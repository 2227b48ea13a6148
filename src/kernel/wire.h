#pragma once
// The byte forms of the kernel protocol (docs/kernel-protocol.md): frames,
// tagged values, remote error records. Everything read here comes from
// another process and is treated as hostile: every length is checked against
// the bytes that are really there before anything is allocated, and a
// malformed input raises EKernelWire, never more.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/varrecut.h"

namespace qv::kestrix {

class EKernelWire : public std::runtime_error {
 public:
  explicit EKernelWire(const std::string& msg) : std::runtime_error(msg) {}
};

// ---- limits ------------------------------------------------------------------
inline constexpr uint32_t kMaxFrameBody = 16u << 20;     // an authenticated frame
inline constexpr uint32_t kMaxHandshakeBody = 1024;      // before authentication
inline constexpr uint32_t kMaxArgs = 65536;              // values in one argument array
inline constexpr size_t kMaxNameLength = 31;             // function names
inline constexpr size_t kMaxServerNameLength = 255;
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr size_t kMacSize = 32;
inline constexpr uint16_t kProtocolVersion = 1;

enum TFrameType : uint8_t {
  ftHello = 1,
  ftHelloReply = 2,
  ftAuth = 3,
  ftAuthOk = 4,
  ftCall = 10,
  ftResult = 11,
  ftPing = 12,
  ftPong = 13,
  ftSubscribe = 20,
  ftUnsubscribe = 21,
  ftPublish = 22,
  ftFire = 23,
};

// The kinds a CALL frame names: a function's tagged-value handler (4), its
// second tagged-value handler (6) or its plain one (2).
enum TCallKind : uint8_t { ckVarRec = 4, ckRaw = 2, ckKind6 = 6 };
enum TResultStatus : uint8_t { rsOk = 0, rsError = 1 };
// What the values of a served call's answer may take: a frame less the
// status byte before them.
inline constexpr uint32_t kMaxAnswerValuesBytes = kMaxFrameBody - 1;

struct TFrameHeader {
  uint32_t Length = 0;  // body bytes
  uint8_t Type = 0;
  uint8_t Flags = 0;
  uint16_t Reserved = 0;
  uint32_t RequestId = 0;
};
void EncodeFrameHeader(const TFrameHeader& h, uint8_t out[kFrameHeaderSize]);
TFrameHeader DecodeFrameHeader(const uint8_t in[kFrameHeaderSize]);

// ---- frame authentication --------------------------------------------------------
// HMAC-SHA256 whose key is set up once: the digest states after the key's
// inner and outer blocks are kept, and each message starts from a copy of
// them, so that a connection (one per direction) pays only for the bytes of
// each frame, not for the key schedule or a context's set-up. Without a key
// the key is empty.
class THmacSha256 {
 public:
  static constexpr size_t kSize = 32;
  THmacSha256() : THmacSha256(std::string_view()) {}
  explicit THmacSha256(std::string_view key);
  ~THmacSha256();
  THmacSha256(const THmacSha256&) = delete;
  THmacSha256& operator=(const THmacSha256&) = delete;
  void SetKey(std::string_view key);
  void Begin();  // a new message under the key
  void Update(const void* data, size_t n);
  void Update(std::string_view s) { Update(s.data(), s.size()); }
  void Final(uint8_t out[kSize]);
  // One message of several parts.
  std::string Mac(std::initializer_list<std::string_view> parts);

 private:
  struct TStates;  // the keyed inner and outer states and the message's
  std::unique_ptr<TStates> FStates;
};

// ---- byte writer and reader ------------------------------------------------------
class TWireWriter {
 public:
  std::string Out;
  void U8(uint8_t v) { Out.push_back(static_cast<char>(v)); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v);
  void Bytes(std::string_view b) { Out.append(b); }
  void ShortStr(std::string_view s);  // length byte; longer texts are cut at 255
  void LongStr(std::string_view s);   // 32-bit length
  void WideStr(std::u16string_view s);
};

class TWireReader {
 public:
  explicit TWireReader(std::string_view data) : FData(data) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  std::string_view Bytes(size_t n);
  std::string ShortStr();
  std::string LongStr();
  std::u16string WideStr();
  size_t Remaining() const { return FData.size() - FPos; }
  bool AtEnd() const { return FPos == FData.size(); }
  void ExpectEnd() const;

 private:
  void Need(size_t n) const;
  // The next sizeof(T) bytes as a little-endian unsigned value.
  template <class T>
  T Unsigned();
  std::string_view FData;
  size_t FPos = 0;
};

// ---- objects -------------------------------------------------------------------------
// How objects cross the wire: their class name and their "net" stream. The
// program hands these procedures to the kernel (SetReadWritePersistentProcs).
// Write: false when the object cannot be written. Read: the new object, or
// nullptr when the class is unknown or the stream is malformed.
using TWritePersistentProc = bool (*)(TObject* obj, std::string& className, std::string& stream);
using TReadPersistentProc = TObject* (*)(const std::string& className, std::string_view stream);
using TFreePersistentProc = void (*)(TObject* obj);
struct TPersistentProcs {
  TWritePersistentProc Write = nullptr;
  TReadPersistentProc Read = nullptr;
  TFreePersistentProc Free = nullptr;  // frees the objects of served arguments (unset: delete)
};

// ---- tagged values ---------------------------------------------------------------------
// Field by field: a type byte and the value in its own form; texts and
// objects by value, never addresses. Raises EKernelWire for values that
// cannot cross (non-nil pointers, interfaces, class references, objects
// without a write procedure).
void WriteTaggedValue(TWireWriter& w, const TVarRec& v, const TPersistentProcs& procs);
void WriteTaggedArray(TWireWriter& w, TOpenArray args, const TPersistentProcs& procs);
// The bytes WriteTaggedArray writes for values without objects (raises
// EKernelWire for one): what a function measures its answer by.
size_t TaggedArrayBytes(TOpenArray values);
// Where a caller wants the objects of its call's results to go: given the
// class name and the object's stream as they came, the object it read the
// stream into (it stays the caller's), or nullptr to have the object made as
// usual. It raises to refuse the object: the results are then malformed.
using TObjectFactory = std::function<TObject*(const std::string& className, std::string_view stream)>;

// Appends owned copies to `out`. Owned values hold no wide texts, so wide
// characters and texts arrive as variants of wide text. Objects are created through the read
// procedure (or the factory) and their pointers stored; `objects` receives
// each one the read procedure made (the receiver owns them).
void ReadTaggedValue(TWireReader& r, TArrayOfConst& out, const TPersistentProcs& procs,
                     std::vector<TObject*>* objects = nullptr, const TObjectFactory* factory = nullptr);
void ReadTaggedArray(TWireReader& r, TArrayOfConst& out, const TPersistentProcs& procs,
                     std::vector<TObject*>* objects = nullptr, const TObjectFactory* factory = nullptr);

// ---- remote errors ---------------------------------------------------------------------
// What a failed call sends back: the error number, the message, the message
// form with its arguments (the "VarArray" bytes of the error library), the
// handled exception's message, the chain of causes as XML lines and the code
// chain, newest first (the kernel's wrapper 232 first).
struct TRemoteError {
  int32_t Code = 0;
  std::string Message;
  std::string Form;
  std::string VarArray;
  std::string ExcMessage;
  std::vector<std::string> XmlErrorStack;
  std::vector<int32_t> Chain;
};
inline constexpr uint32_t kMaxErrorLines = 256;
inline constexpr uint32_t kMaxChain = 64;
std::string EncodeRemoteError(const TRemoteError& e);
// False when the bytes are not a remote error record.
bool DecodeRemoteError(std::string_view bytes, TRemoteError& e);

}  // namespace qv::kestrix
