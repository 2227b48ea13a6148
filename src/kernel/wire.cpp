/*
 * Turns frame headers, tagged values and remote error records into little-endian bytes and back,
 * and computes the keyed digest over message parts. Writing goes from array to value to variant
 * and ends in TWireWriter's primitives, which append to Out; reading mirrors it through
 * TWireReader, whose position moves only after a length check. Each writer and its reader share
 * one layout, so a change to one needs the same change in the other. Failures surface as
 * EKernelWire, except that DecodeRemoteError turns them into false.
 */
#include "kernel/wire.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

#include "base/errors/errors.h"

namespace qv::kestrix {

namespace {
// Raised for bad input. Being noreturn, it lets ReadVariant's default case end without a value and
// lets the code after a failed check rely on that check.
[[noreturn]] void Bad(const std::string& what) { throw EKernelWire("malformed kernel data: " + what); }
}  // namespace

// Fixed offsets, little-endian, byte by byte: the header is read and written
// several times per frame.
void EncodeFrameHeader(const TFrameHeader& h, uint8_t out[kFrameHeaderSize]) {
  // Lowest byte first: a Length of 0x00012345 is stored as 45 23 01 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(h.Length >> (8 * i));
  out[4] = h.Type;
  out[5] = h.Flags;
  out[6] = static_cast<uint8_t>(h.Reserved);
  out[7] = static_cast<uint8_t>(h.Reserved >> 8);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(h.RequestId >> (8 * i));
}

TFrameHeader DecodeFrameHeader(const uint8_t in[kFrameHeaderSize]) {
  auto u32 = [](const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  TFrameHeader h;
  h.Length = u32(in);
  h.Type = in[4];
  h.Flags = in[5];
  h.Reserved = static_cast<uint16_t>(in[6] | in[7] << 8);
  h.RequestId = u32(in + 8);
  return h;
}

// ---- HMAC ------------------------------------------------------------------------------
// Built on OpenSSL's SHA-256 digest state: the state after the key's inner
// block and the one after its outer block are plain structures, so a message
// starts with a copy of the first, where OpenSSL's MAC interface (version 3)
// frees and allocates digest contexts and builds parameter lists for every
// message, which cost several times the hashing of a small frame. The
// digest functions are the same (SHA extensions where the CPU has them).
// They are marked as superseded since version 3.0, but stay supported there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct THmacSha256::TStates {
  // SetKey fills Inner and Outer, which are then only copied from until the next SetKey. Msg is
  // the running state that Update and Final consume.
  SHA256_CTX Inner, Outer, Msg;
};

namespace {
constexpr size_t kHmacBlock = 64;  // SHA-256's block

// OpenSSL's digest calls return 1 on success; anything else becomes EKernelWire, with the step's
// name in the text.
void Require(int ok, const char* what) {
  if (ok != 1) throw EKernelWire(std::string("HMAC: ") + what + " failed");
}
}  // namespace

THmacSha256::THmacSha256(std::string_view key) : FStates(std::make_unique<TStates>()) { SetKey(key); }

// The states are derived from the key, so they are wiped while FStates still owns the memory,
// before the pointer frees it.
THmacSha256::~THmacSha256() { OPENSSL_cleanse(FStates.get(), sizeof(TStates)); }

// Pads the key to one 64-byte block and absorbs that block, XORed with 0x36 and with 0x5c, into
// the two kept states. It also drops a message in progress, since Msg restarts from the new inner
// state.
void THmacSha256::SetKey(std::string_view key) {
  uint8_t block[kHmacBlock] = {};
  // Exactly 64 bytes are used as they stand. A 65-byte key is replaced by its 32-byte digest, and
  // the other 32 bytes of the block stay zero, as they do after a short key.
  if (key.size() > kHmacBlock) {  // a longer key is hashed first
    SHA256_CTX k;
    Require(SHA256_Init(&k), "key");
    Require(SHA256_Update(&k, key.data(), key.size()), "key");
    Require(SHA256_Final(block, &k), "key");
    OPENSSL_cleanse(&k, sizeof k);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  uint8_t pad[kHmacBlock];
  for (size_t i = 0; i < kHmacBlock; ++i) pad[i] = block[i] ^ 0x36;
  Require(SHA256_Init(&FStates->Inner), "key");
  Require(SHA256_Update(&FStates->Inner, pad, kHmacBlock), "key");
  for (size_t i = 0; i < kHmacBlock; ++i) pad[i] = block[i] ^ 0x5c;
  Require(SHA256_Init(&FStates->Outer), "key");
  Require(SHA256_Update(&FStates->Outer, pad, kHmacBlock), "key");
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  // Leaves the object ready for a first message even without a call to Begin.
  FStates->Msg = FStates->Inner;
}

void THmacSha256::Begin() { FStates->Msg = FStates->Inner; }

void THmacSha256::Update(const void* data, size_t n) {
  // An empty part adds nothing to the digest, and skipping it keeps the null pointer of an empty
  // view away from OpenSSL.
  if (n) Require(SHA256_Update(&FStates->Msg, data, n), "update");
}

// Finishes the inner digest, then hashes its 32 bytes on top of the outer state. Msg is used up
// afterwards, so Begin must come before the next message's Update.
void THmacSha256::Final(uint8_t out[kSize]) {
  uint8_t inner[kSize];
  Require(SHA256_Final(inner, &FStates->Msg), "final");
  FStates->Msg = FStates->Outer;
  Require(SHA256_Update(&FStates->Msg, inner, kSize), "final");
  Require(SHA256_Final(out, &FStates->Msg), "final");
}

// The parts run together without separators or lengths: {"ab", "c"} and {"a", "bc"} give the same
// result. Begin discards whatever an unfinished message had added.
std::string THmacSha256::Mac(std::initializer_list<std::string_view> parts) {
  Begin();
  for (std::string_view p : parts) Update(p);
  std::string out(kSize, '\0');
  Final(reinterpret_cast<uint8_t*>(out.data()));
  return out;
}
#pragma GCC diagnostic pop

// ---- writer ----------------------------------------------------------------------------
namespace {
// Little-endian bytes of an unsigned value.
template <class T>
void PutUnsigned(TWireWriter& w, T v) {
  char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>(v >> (8 * i));
  w.Out.append(b, sizeof b);
}
}  // namespace

void TWireWriter::U16(uint16_t v) { PutUnsigned(*this, v); }
void TWireWriter::U32(uint32_t v) { PutUnsigned(*this, v); }
// The cast keeps the two's complement bits, so -2 goes out as FE followed by seven FF bytes, and
// TWireReader::I64 casts them back.
void TWireWriter::I64(int64_t v) { PutUnsigned(*this, static_cast<uint64_t>(v)); }
void TWireWriter::ShortStr(std::string_view s) {
  // The cut must come before the length byte: a size of 256 would wrap to 0 there while 256 bytes
  // followed, and the reader would lose its place.
  if (s.size() > 255) s = s.substr(0, 255);
  U8(static_cast<uint8_t>(s.size()));
  Bytes(s);
}
void TWireWriter::LongStr(std::string_view s) {
  // Bounds this one text, not the whole of Out, and keeps the size within the 32-bit length that
  // follows.
  if (s.size() > kMaxFrameBody) throw EKernelWire("text too long for the kernel");
  U32(static_cast<uint32_t>(s.size()));
  Bytes(s);
}
void TWireWriter::WideStr(std::u16string_view s) {
  // The length written is in 16-bit units, not bytes, hence half the limit: 8388608 units take 16
  // MiB.
  if (s.size() > kMaxFrameBody / 2) throw EKernelWire("text too long for the kernel");
  U32(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) U16(static_cast<uint16_t>(c));
}

// ---- reader ----------------------------------------------------------------------------
void TWireReader::Need(size_t n) const {
  // FPos never passes the end, so the subtraction cannot wrap, whereas FPos + n could for a huge
  // n.
  if (n > FData.size() - FPos) Bad("truncated");
}
uint8_t TWireReader::U8() {
  Need(1);
  return static_cast<uint8_t>(FData[FPos++]);
}
template <class T>
T TWireReader::Unsigned() {
  Need(sizeof(T));
  T v = 0;
  // The step through uint8_t matters where char is signed: byte 0x80 would otherwise be
  // sign-extended and set all the higher bits of v.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(FData[FPos + i])) << (8 * i);
  FPos += sizeof(T);
  return v;
}
uint16_t TWireReader::U16() { return Unsigned<uint16_t>(); }
uint32_t TWireReader::U32() { return Unsigned<uint32_t>(); }
int64_t TWireReader::I64() { return static_cast<int64_t>(Unsigned<uint64_t>()); }
// The result is a view into the reader's input, valid only as long as the caller's buffer;
// ShortStr and LongStr copy it.
std::string_view TWireReader::Bytes(size_t n) {
  Need(n);
  std::string_view v = FData.substr(FPos, n);
  FPos += n;
  return v;
}
std::string TWireReader::ShortStr() {
  uint8_t n = U8();
  return std::string(Bytes(n));
}
std::string TWireReader::LongStr() {
  uint32_t n = U32();
  return std::string(Bytes(n));  // checked against the real bytes first
}
std::u16string TWireReader::WideStr() {
  uint32_t n = U32();
  // Checked before the string is allocated. Dividing the remaining bytes avoids doubling n, which
  // could overflow in 32 bits; with 5 bytes left, at most 2 units are accepted.
  if (n > Remaining() / 2) Bad("wide text longer than its frame");
  std::u16string s(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(U16());
  return s;
}
// For records that must fill their input exactly; without it, extra bytes after a well-formed
// record would go unnoticed.
void TWireReader::ExpectEnd() const {
  if (!AtEnd()) Bad("trailing bytes");
}

// ---- tagged values -----------------------------------------------------------------------
namespace {

// Writes a 16-bit type and then a payload whose form depends on it. All integer types take 8 bytes
// whatever their own width, so a varByte of 5 is 10 bytes in all, while varEmpty and varNull are
// the type alone.
void WriteVariant(TWireWriter& w, const Variant& v) {
  w.U16(v.VarType());
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      break;
    case varBoolean:
      w.U8(v.AsBoolean() ? 1 : 0);
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      w.I64(v.AsInt64());
      break;
    case varCurrency:
      // The scaled integer crosses instead of a floating value, so no digits are lost to rounding.
      w.I64(v.CurrencyScaledValue());
      break;
    case varSingle:
    case varDouble:
    case varDate: {
      // varSingle and varDate also travel as the 8 bytes of a double; the type word tells the
      // reader which one to rebuild.
      double d = v.AsDouble();
      uint64_t u;
      std::memcpy(&u, &d, 8);
      w.I64(static_cast<int64_t>(u));
      break;
    }
    case varString:
      w.LongStr(v.AsString());
      break;
    case varOleStr:
      w.WideStr(v.AsWideString());
      break;
    default:
      throw EKernelWire("variant type " + std::to_string(v.VarType()) + " cannot cross the kernel");
  }
}

Variant ReadVariant(TWireReader& r) {
  uint16_t t = r.U16();
  switch (t) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    // Any byte other than 0 counts as true, though WriteVariant sends only 0 or 1.
    case varBoolean: return Variant(r.U8() != 0);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varCurrency:
      // One branch serves both groups because WriteVariant sends integers and the scaled currency
      // value alike as 8 bytes; t keeps them apart.
      return Variant::OfInt(static_cast<TVarType>(t), r.I64());
    case varSingle:
    case varDouble:
    case varDate: {
      uint64_t u = static_cast<uint64_t>(r.I64());
      double d;
      std::memcpy(&d, &u, 8);
      return Variant::OfFloat(static_cast<TVarType>(t), d);
    }
    case varString: return Variant(r.LongStr());
    case varOleStr: return Variant(r.WideStr());
    default: Bad("variant type " + std::to_string(t));
  }
}

}  // namespace

void WriteTaggedValue(TWireWriter& w, const TVarRec& v, const TPersistentProcs& procs) {
  // The type byte goes out before the value is examined, so when a case below raises, Out already
  // holds part of a value and must not be sent.
  w.U8(v.VType);
  VisitVarRec(v, overloaded{
      [&](vr::Integer i) { w.I32(i.Value); },
      [&](vr::Boolean b) { w.U8(b.Value ? 1 : 0); },
      [&](vr::Char c) { w.U8(static_cast<uint8_t>(c.Value)); },
      [&](vr::Extended e) {
        uint8_t b[10];
        EncodeExtended(e.Value, b);
        w.Bytes(std::string_view(reinterpret_cast<char*>(b), 10));
      },
      [&](vr::ShortString t) { w.ShortStr(t.Value); },
      [&](vr::Pointer p) {
        // A nil pointer is its type byte alone, and ReadTaggedValue rebuilds it without reading
        // further.
        if (p.Value) throw EKernelWire("a pointer cannot cross the kernel");
      },
      [&](vr::PChar t) { w.LongStr(t.Value); },
      [&](vr::Object o) {
        std::string cls, stream;
        // A nil object goes out as an empty class name and an empty stream, 5 bytes after the type
        // byte. That is why a real object with an empty class name is refused: the reader would
        // take it for nil.
        if (o.Value) {
          if (!procs.Write) throw EKernelWire("no persistence procedure to send an object");
          if (!procs.Write(o.Value, cls, stream)) throw EKernelWire("object cannot be written");
          if (cls.empty()) throw EKernelWire("object without a class name");
        }
        w.ShortStr(cls);
        w.LongStr(stream);
      },
      [&](vr::WideChar c) { w.U16(static_cast<uint16_t>(c.Value)); },
      [&](vr::PWideChar t) { w.WideStr(t.Value); },
      [&](vr::AnsiString t) { w.LongStr(t.Value); },
      [&](vr::Currency c) { w.I64(c.Scaled); },
      [&](vr::VariantRef var) {
        // A missing variant is sent as varEmpty, so the receiver gets an empty variant rather than
        // a null reference.
        if (var.Value) WriteVariant(w, *var.Value);
        else WriteVariant(w, Variant());
      },
      [&](vr::WideString t) { w.WideStr(t.Value); },
      [&](vr::Int64 i) { w.I64(i.Value); },
      [&](auto) {
        throw EKernelWire("tagged value type " + std::to_string(v.VType) + " cannot cross the kernel");
      }});
}

void WriteTaggedArray(TWireWriter& w, TOpenArray args, const TPersistentProcs& procs) {
  // The same limit ReadTaggedArray enforces, so an oversized array fails at the sender.
  if (args.size() > kMaxArgs) throw EKernelWire("too many arguments");
  w.U32(static_cast<uint32_t>(args.size()));
  for (const TVarRec& v : args) WriteTaggedValue(w, v, procs);
}

size_t TaggedArrayBytes(TOpenArray values) {
  // Measures by really encoding, so the cost grows with the data. The 4-byte count is included:
  // one integer gives 4 + 1 + 4 = 9. With no Write procedure set, a nil object is still counted
  // but any other raises.
  TWireWriter w;
  WriteTaggedArray(w, values, TPersistentProcs{});
  return w.Out.size();
}

void ReadTaggedValue(TWireReader& r, TArrayOfConst& out, const TPersistentProcs& procs,
                     std::vector<TObject*>* objects, const TObjectFactory* factory) {
  uint8_t tag = r.U8();
  switch (tag) {
    case vtInteger: out.Append(VarRecInt(r.I32())); break;
    case vtBoolean: out.Append(VarRecBool(r.U8() != 0)); break;
    case vtChar: out.Append(VarRecChar(static_cast<char>(r.U8()))); break;
    case vtExtended: {
      std::string_view b = r.Bytes(10);
      long double x = DecodeExtended(reinterpret_cast<const uint8_t*>(b.data()));
      out.Append(VarRecExtended(&x));
      break;
    }
    case vtString: {
      uint8_t n = r.U8();
      std::string_view b = r.Bytes(n);
      // Rebuilds the short string layout, a length byte and then the text; 256 bytes hold the
      // longest case, 1 + 255.
      unsigned char s[256];
      s[0] = n;
      std::memcpy(s + 1, b.data(), n);
      out.Append(VarRecShortString(s));
      break;
    }
    case vtPointer: out.Append(VarRecPointer(nullptr)); break;
    case vtPChar: {
      std::string s = r.LongStr();
      // The text is handed on as a C string, which would end at the first zero and silently lose
      // the rest.
      if (s.find('\0') != std::string::npos) Bad("zero in a zero-terminated text");
      out.Append(VarRecPChar(s.c_str()));
      break;
    }
    case vtObject: {
      std::string cls = r.ShortStr();
      std::string stream = r.LongStr();
      TObject* obj = nullptr;
      // The factory is asked first; a nullptr from it falls through to procs.Read. An empty class
      // name skips both, leaving obj nil.
      if (!cls.empty() && factory && *factory) {
        try {
          obj = (*factory)(cls, stream);
        } catch (const EKernelWire&) {
          throw;
        } catch (const std::exception& e) {
          // A factory's own exception types become EKernelWire, so callers see a refusal as
          // malformed data; an EKernelWire passes unchanged through the handler above.
          Bad("object of class " + cls + " refused: " + e.what());
        }
      }
      if (!cls.empty() && !obj) {
        if (!procs.Read) Bad("object of class " + cls + " without a persistence procedure");
        obj = procs.Read(cls, stream);
        if (!obj) Bad("object of class " + cls + " cannot be read");
        // Only objects made by procs.Read are listed, since the factory's stay with the caller.
        // Listing comes before the append, so the receiver can still free the object if a later
        // value proves malformed.
        if (objects) objects->push_back(obj);
      }
      out.Append(VarRecObject(obj));
      break;
    }
    // Owned tagged values hold no wide texts: they arrive as variants.
    case vtWideChar: {
      Variant v(std::u16string(1, static_cast<char16_t>(r.U16())));
      out.Append(VarRecVariant(&v));
      break;
    }
    case vtPWideChar: {
      std::u16string s = r.WideStr();
      if (s.find(u'\0') != std::u16string::npos) Bad("zero in a zero-terminated text");
      Variant v(std::move(s));
      out.Append(VarRecVariant(&v));
      break;
    }
    case vtAnsiString:
      // The text read goes into the array as it is: a call's text of
      // megabytes is not copied a second time.
      out.AppendText(r.LongStr());
      break;
    case vtCurrency: {
      int64_t c = r.I64();
      out.Append(VarRecCurrency(&c));
      break;
    }
    case vtVariant: {
      Variant v = ReadVariant(r);
      out.Append(VarRecVariant(&v));
      break;
    }
    case vtWideString: {
      Variant v(r.WideStr());
      out.Append(VarRecVariant(&v));
      break;
    }
    case vtInt64: {
      int64_t i = r.I64();
      out.Append(VarRecInt64(&i));
      break;
    }
    default: Bad("tagged value type " + std::to_string(tag));
  }
}

void ReadTaggedArray(TWireReader& r, TArrayOfConst& out, const TPersistentProcs& procs,
                     std::vector<TObject*>* objects, const TObjectFactory* factory) {
  // Values are added behind whatever out already holds, and those read before a failure stay
  // there. The reader is left just after the last value, so bytes that follow are for the caller
  // to judge.
  uint32_t n = r.U32();
  if (n > kMaxArgs) Bad("too many arguments");
  // Stops a small frame from announcing a huge array: a count of 10 with 6 bytes left is refused
  // before any value is read.
  if (n > r.Remaining()) Bad("more arguments than bytes");  // every value takes at least its type byte
  for (uint32_t i = 0; i < n; ++i) ReadTaggedValue(r, out, procs, objects, factory);
}

// ---- remote errors ---------------------------------------------------------------------
std::string EncodeRemoteError(const TRemoteError& e) {
  TWireWriter w;
  w.I32(e.Code);
  w.LongStr(e.Message);
  w.LongStr(e.Form);
  w.LongStr(e.VarArray);
  w.LongStr(e.ExcMessage);
  // With 300 lines, 256 are written, and the loop below starts at index 44, which drops the 44
  // oldest.
  uint32_t lines = static_cast<uint32_t>(std::min<size_t>(e.XmlErrorStack.size(), kMaxErrorLines));
  w.U32(lines);
  // Keep the newest lines (the chain is oldest first).
  for (size_t i = e.XmlErrorStack.size() - lines; i < e.XmlErrorStack.size(); ++i) w.LongStr(e.XmlErrorStack[i]);
  // The chain is ordered newest first, so the opposite of the lines above holds: taking the first
  // 64 codes keeps the newest.
  uint32_t codes = static_cast<uint32_t>(std::min<size_t>(e.Chain.size(), kMaxChain));
  w.U32(codes);
  for (uint32_t i = 0; i < codes; ++i) w.I32(e.Chain[i]);
  // Out is a member of a local, which return would copy; the explicit move hands its buffer over.
  return std::move(w.Out);
}

bool DecodeRemoteError(std::string_view bytes, TRemoteError& e) {
  try {
    TWireReader r(bytes);
    // Everything is read into x and moved to e only after ExpectEnd, so e is untouched when the
    // result is false.
    TRemoteError x;
    x.Code = r.I32();
    x.Message = r.LongStr();
    x.Form = r.LongStr();
    x.VarArray = r.LongStr();
    x.ExcMessage = r.LongStr();
    uint32_t lines = r.U32();
    // Matches the cap in EncodeRemoteError, and the chain's check below does the same; raising a
    // limit makes records that receivers with the lower one reject.
    if (lines > kMaxErrorLines) return false;
    for (uint32_t i = 0; i < lines; ++i) x.XmlErrorStack.push_back(r.LongStr());
    uint32_t codes = r.U32();
    if (codes > kMaxChain) return false;
    for (uint32_t i = 0; i < codes; ++i) x.Chain.push_back(r.I32());
    r.ExpectEnd();
    e = std::move(x);
    return true;
  } catch (const EKernelWire&) {
    return false;
  }
}

}  // namespace qv::kestrix
