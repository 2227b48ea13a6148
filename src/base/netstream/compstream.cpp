/*
 * Reads and writes objects as a tagged binary stream: a component is its class name, its name, a
 * list of properties and a list of children, each list closed by vaNull. The reader looks at a
 * value's tag before taking it, so a property that does not fit can be skipped whole and reading
 * can go on when OnError agrees. Reading runs through one buffer whose fill level, together with
 * the bytes still in the stream, bounds each length before it is used. The writer goes straight to
 * its stream, leaves out default values and names the properties of sub-objects by dotted paths,
 * which the reader follows back through the objects. Resource headers around such a stream are
 * handled by two separate functions.
 */
#include "base/netstream/compstream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/netstream/comprw_codec.h"
#include "base/netstream/compstream_le.h"
#include "base/object/variants.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// Nesting of collections and sub-objects a stream may ask for.
constexpr int kMaxDepth = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Resource header

void ReadResHeader(TStream& stream) {
  // More is fetched than a short header needs, because the name's length is not known beforehand;
  // SetPosition below puts the stream back to the first byte after the header. The terminating 0
  // must lie within these 79 bytes, which leaves room for a name of 75 characters.
  uint8_t head[79];
  int64_t start = stream.Position();
  int32_t got = stream.Read(head, sizeof head);
  if (got < 3 || head[0] != 0xFF || head[1] != 10 || head[2] != 0) {
    throw EReadError(kInvalidStreamFormat);
  }
  // The name starts at byte 3 and ends with a 0 byte inside what was read.
  for (int32_t i = 3; i < got; ++i) {
    if (head[i] == 0) {
      // The 6 bytes after the name are the two-byte flags and the four-byte size, which are passed
      // over unread. With the name "ABC" the 0 is at i = 6, so the data starts at start + 13.
      int64_t after = start + i + 1 + 6;
      if (after > stream.Size()) throw EReadError(kInvalidStreamFormat);
      stream.SetPosition(after);
      return;
    }
  }
  throw EReadError(kInvalidStreamFormat);
}

// Writes the layout ReadResHeader expects: the bytes FF 0A 00, the name in upper case with its 0,
// two bytes of flags, then the size. The size goes in front of the data, so the caller must know
// it before writing the data.
void WriteResourceHeader(TStream& stream, std::string_view resName, uint32_t size) {
  WriteStreamLE(stream, 0xFF, 1);
  WriteStreamLE(stream, 10, 2);
  std::string name = UpperCase(resName);
  name.push_back('\0');
  stream.WriteBuffer(name.data(), int32_t(name.size()));
  WriteStreamLE(stream, 0x1030, 2);
  WriteStreamLE(stream, size, 4);
}

// ---------------------------------------------------------------------------
// Reader

TComponentStreamReader::TComponentStreamReader(TStream& stream, int32_t bufferSize)
    : FStream(stream), FBuffer(size_t(std::max(bufferSize, 16))) {
  // Counts only the bytes not yet fetched into the buffer. It is taken once here and then lowered
  // by Read and SkipBytes, so nothing else may move the stream while this reader is in use.
  FStreamLeft = std::max<int64_t>(0, stream.Size() - stream.Position());
}

TComponentStreamReader::~TComponentStreamReader() {
  // Give back what was buffered and not read.
  if (FBufEnd > FBufPos) {
    try {
      // The buffer usually runs ahead of what was read. Seeking back leaves the stream right after
      // the last byte taken, so that its owner can go on from there.
      FStream.Seek(-int64_t(FBufEnd - FBufPos), soCurrent);
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
}

void TComponentStreamReader::ReadError() { throw EReadError("Stream read error"); }

int64_t TComponentStreamReader::BytesLeft() const { return FStreamLeft + (FBufEnd - FBufPos); }

// Copies count bytes, refilling the buffer as often as needed. The whole count is checked first,
// so a request beyond the end fails before a single byte is taken.
void TComponentStreamReader::Read(void* buffer, int32_t count) {
  if (count < 0 || count > BytesLeft()) ReadError();
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (FBufPos == FBufEnd) {
      int32_t want = int32_t(std::min<int64_t>(int64_t(FBuffer.size()), FStreamLeft));
      int32_t got = FStream.Read(FBuffer.data(), want);
      if (got <= 0) ReadError();
      FStreamLeft -= got;
      FBufPos = 0;
      FBufEnd = got;
    }
    int32_t n = std::min(count, FBufEnd - FBufPos);
    std::memcpy(out, FBuffer.data() + FBufPos, size_t(n));
    FBufPos += n;
    out += n;
    count -= n;
  }
}

// The byte comes out of the buffer on both paths, so FBufPos is at least 1 afterwards. NextValue
// relies on this when it steps back.
uint8_t TComponentStreamReader::ReadByte() {
  if (FBufPos < FBufEnd) return FBuffer[size_t(FBufPos++)];
  uint8_t b;
  Read(&b, 1);
  return b;
}

void TComponentStreamReader::SkipBytes(int64_t count) {
  if (count < 0 || count > BytesLeft()) ReadError();
  int64_t inBuf = std::min<int64_t>(count, FBufEnd - FBufPos);
  FBufPos += int32_t(inBuf);
  count -= inBuf;
  if (count > 0) {
    // Reached only when the buffer is used up, so the stream's own position is the reading
    // position and a relative seek lands correctly.
    FStream.Seek(count, soCurrent);
    FStreamLeft -= count;
  }
}

std::string TComponentStreamReader::ReadStr() {
  uint8_t n = ReadByte();
  std::string s(n, '\0');
  if (n) Read(s.data(), n);
  return s;
}

// A four-byte length, lowest byte first. It is checked against the bytes left before anyone
// allocates by it, so a corrupt length ends in a read error instead of a huge string.
uint32_t TComponentStreamReader::ReadLength() {
  uint8_t b[4];
  Read(b, 4);
  uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (int64_t(n) > BytesLeft()) ReadError();
  return n;
}

TValueType TComponentStreamReader::ReadValue() { return TValueType(ReadByte()); }

TValueType TComponentStreamReader::NextValue() {
  TValueType v = ReadValue();
  --FBufPos;  // the byte just read is still in the buffer
  return v;
}

// Only looks at the next byte; the vaNull stays in the stream and ReadListEnd must still take it.
// In property and child lists the same byte is otherwise the length of a name, so an empty name
// ends the list.
bool TComponentStreamReader::EndOfList() { return NextValue() == vaNull; }

void TComponentStreamReader::ReadListBegin() {
  if (ReadValue() != vaList) throw EReadError("Invalid property value");
}

void TComponentStreamReader::ReadListEnd() {
  if (ReadValue() != vaNull) throw EReadError("Invalid property value");
}

void TComponentStreamReader::ReadSignature() {
  char sig[4];
  // Checked here so that a stream too short for a signature is reported as a wrong format, not as
  // the read error that Read would raise.
  if (BytesLeft() < 4) throw EReadError(kInvalidStreamFormat);
  Read(sig, 4);
  if (std::memcmp(sig, kComponentSignature, 4) != 0) throw EReadError(kInvalidStreamFormat);
}

// Takes an integer of whichever width the tag names and extends its sign: the vaInt16 bytes FE FF
// give -2, not 65534. Any other tag raises an error after the tag has been consumed.
int64_t TComponentStreamReader::ReadInt64() {
  TValueType t = ReadValue();
  switch (t) {
    case vaInt8: return int8_t(ReadByte());
    case vaInt16: {
      uint8_t b[2];
      Read(b, 2);
      return int16_t(uint16_t(b[0] | b[1] << 8));
    }
    case vaInt32: {
      uint8_t b[4];
      Read(b, 4);
      return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
    case vaInt64: {
      uint8_t b[8];
      Read(b, 8);
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
      return int64_t(v);
    }
    default: throw EReadError("Invalid property value");
  }
}

int32_t TComponentStreamReader::ReadInteger() {
  // A 64-bit value is refused by its tag, even if the number itself would fit, and is still whole
  // in the stream when the error is raised.
  if (NextValue() == vaInt64) throw EReadError("Invalid property value");
  return int32_t(ReadInt64());
}

// Accepts integers as well as the float forms. Currency is held as a count of ten-thousandths, so
// a stored 125000 comes back as 12.5; a date comes back as its plain number.
double TComponentStreamReader::ReadFloat() {
  switch (NextValue()) {
    case vaExtended: {
      ReadValue();
      uint8_t b[10];
      Read(b, 10);
      return ExtendedToDouble(b);
    }
    case vaSingle: return ReadSingle();
    case vaDate: return ReadDate();
    case vaCurrency: return double(ReadCurrency()) / 10000.0;
    default: return double(ReadInt64());
  }
}

float TComponentStreamReader::ReadSingle() {
  if (ReadValue() != vaSingle) throw EReadError("Invalid property value");
  float f;
  Read(&f, 4);
  return f;
}

double TComponentStreamReader::ReadDate() {
  if (ReadValue() != vaDate) throw EReadError("Invalid property value");
  double d;
  Read(&d, 8);
  return d;
}

int64_t TComponentStreamReader::ReadCurrency() {
  if (ReadValue() != vaCurrency) throw EReadError("Invalid property value");
  int64_t c;
  Read(&c, 8);
  return c;
}

bool TComponentStreamReader::ReadBoolean() {
  TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  throw EReadError("Invalid property value");
}

char TComponentStreamReader::ReadChar() {
  std::string s = ReadString();
  // The length is tested after ReadString has converted the text to the 8-bit page, so a wide or
  // UTF-8 character passes if it becomes one byte there.
  if (s.size() != 1) throw EReadError("Invalid property value");
  return s[0];
}

// WriteIdent stores four words as bare tags without text, and here they become names again.
// ReadPropValue can therefore look up a boolean's "True" or "False" like any other enumeration
// name.
std::string TComponentStreamReader::ReadIdent() {
  switch (ReadValue()) {
    case vaIdent: return ReadStr();
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default: throw EReadError("Invalid property value");
  }
}

// Takes any of the four string forms and answers in the 8-bit page; UTF-8 and UTF-16 texts are
// converted on the way. The vaString form has a one-byte length, the others a four-byte one.
std::string TComponentStreamReader::ReadString() {
  switch (ReadValue()) {
    case vaString: return ReadStr();
    case vaLString: {
      uint32_t n = ReadLength();
      std::string s(n, '\0');
      if (n) Read(s.data(), int32_t(n));
      return s;
    }
    case vaUTF8String: {
      uint32_t n = ReadLength();
      std::string s(n, '\0');
      if (n) Read(s.data(), int32_t(n));
      return WideToAnsi(Utf8ToUtf16(s));
    }
    case vaWString: {
      uint8_t b[4];
      Read(b, 4);
      // This length counts UTF-16 units, not bytes: 3 units take 6 bytes. It is held in 64 bits so
      // that doubling the largest 32-bit count cannot wrap round and slip past the check.
      uint64_t units = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      if (int64_t(units * 2) > BytesLeft()) ReadError();
      std::u16string w(size_t(units), u'\0');
      for (auto& c : w) {
        uint8_t u[2];
        Read(u, 2);
        c = char16_t(u[0] | u[1] << 8);
      }
      return WideToAnsi(w);
    }
    default: throw EReadError("Invalid property value");
  }
}

std::u16string TComponentStreamReader::ReadWideString() { return AnsiToWide(ReadString()); }

// The tag decides the variant's type, and it is only looked at here because the method called for
// it reads the tag itself. vaNil gives an empty variant and vaNull a Null one, so the two stay
// distinct.
Variant TComponentStreamReader::ReadVariant() {
  switch (NextValue()) {
    case vaNil: ReadValue(); return Variant();
    case vaNull: ReadValue(); return Variant::Null();
    case vaFalse:
    case vaTrue: return Variant(ReadBoolean());
    case vaInt8:
    case vaInt16:
    case vaInt32: return Variant(int(ReadInteger()));
    case vaInt64: return Variant(ReadInt64());
    case vaExtended:
    case vaSingle: return Variant(ReadFloat());
    case vaDate: return Variant::Date(ReadDate());
    case vaCurrency: return Variant::CurrencyScaled(ReadCurrency());
    case vaString:
    case vaLString:
    case vaUTF8String:
    case vaWString: return Variant(ReadString());
    default: throw EReadError("Invalid property value");
  }
}

// Counts nesting for SkipValue, ReadChildren and ReadCollection together, so that mixed nesting
// cannot exhaust the call stack either. Level 64 is still accepted, level 65 is a read error.
struct TComponentStreamReader::TDepthGuard {
  explicit TDepthGuard(TComponentStreamReader* r) : R(r) {
    if (++R->FDepth > kMaxDepth) {
      // A constructor that throws gets no destructor call, so the count must be taken back here.
      --R->FDepth;
      ReadError();
    }
  }
  ~TDepthGuard() { --R->FDepth; }
  TComponentStreamReader* R;
};

// Passes over one value, tag included, without building it. Lists and collections are walked
// element by element, since they carry no total length.
void TComponentStreamReader::SkipValue() {
  switch (ReadValue()) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: return;
    case vaList: {
      TDepthGuard guard(this);
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      return;
    }
    case vaInt8: return SkipBytes(1);
    case vaInt16: return SkipBytes(2);
    case vaInt32: return SkipBytes(4);
    case vaExtended: return SkipBytes(10);
    case vaString:
    case vaIdent: return SkipBytes(ReadByte());
    case vaBinary:
    case vaLString:
    case vaUTF8String: return SkipBytes(ReadLength());
    case vaWString: {
      uint8_t b[4];
      Read(b, 4);
      uint64_t units = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      return SkipBytes(int64_t(units * 2));
    }
    case vaSet: {
      // Element names, each a short text, until an empty one.
      for (uint8_t n; (n = ReadByte()) != 0;) SkipBytes(n);
      return;
    }
    case vaCollection: {
      TDepthGuard guard(this);
      while (!EndOfList()) {
        TValueType t = NextValue();
        // An item may have its order number in front of its property list; it is a plain integer
        // value and is skipped as one.
        if (t == vaInt8 || t == vaInt16 || t == vaInt32) SkipValue();
        ReadListBegin();
        while (!EndOfList()) SkipProperty();
        ReadListEnd();
      }
      ReadListEnd();
      return;
    }
    case vaSingle: return SkipBytes(4);
    case vaCurrency:
    case vaDate:
    case vaInt64: return SkipBytes(8);
    // The size of a value with an unknown tag cannot be told, so there is no place to go on from.
    // This is the error that HandleException never offers to OnError.
    default: ReadError();
  }
}

void TComponentStreamReader::SkipProperty() {
  ReadStr();
  SkipValue();
}

// Must be called from inside a catch block, as the bare throw passes on the exception being
// handled. It returns only when OnError has answered true; the caller then goes on with the next
// property.
void TComponentStreamReader::HandleException(const Exception& e) {
  // A stream that ends early or lies about its lengths cannot be read on.
  if (e.InheritsFrom(EReadError::ClassInfo()) && e.Message() == "Stream read error") throw;
  if (!FCanHandleExcepts || !OnError || !OnError(e)) throw;
}

void TComponentStreamReader::ReadComponentHeader(std::string& className, std::string& name) {
  // A byte of 0xF0 or more is a set of flags before the class name; a lower one is already the
  // length byte of that name. With 0xF2 an integer follows the flags, with 0xF1 none does.
  uint8_t prefix = uint8_t(NextValue());
  if (prefix >= 0xF0) {
    ReadByte();
    if (prefix & 2) ReadInteger();  // child position
  }
  className = ReadStr();
  name = ReadStr();
}

// Fills a root that the caller has already created. The class name in the stream is read to get
// past it and is not compared with the root's class.
void TComponentStreamReader::ReadRootComponent(TComponent* root) {
  ReadSignature();
  std::string className, name;
  ReadComponentHeader(className, name);
  root->SetName(name);
  ReadProperties(root);
  ReadChildren(root);
}

void TComponentStreamReader::ReadChildren(TComponent* parent) {
  TDepthGuard guard(this);
  while (!EndOfList()) {
    std::string className, name;
    ReadComponentHeader(className, name);
    if (OnCreateChild) {
      TComponent* child = OnCreateChild(parent, className, name);
      ReadProperties(child);
      ReadChildren(child);
      continue;
    }
    // Without a creator the children are read past, one level only.
    while (!EndOfList()) SkipProperty();
    ReadListEnd();
    // The child's own list of children must be empty here. A grandchild raises a read error.
    if (!EndOfList()) ReadError();
    ReadListEnd();
  }
  ReadListEnd();
}

void TComponentStreamReader::ReadProperties(TPersistent* instance) {
  while (!EndOfList()) ReadProperty(instance);
  ReadListEnd();
}

// Reads one name and its value into instance. If that fails and HandleException returns, the
// stream must stand at the next property, which is what FValueRead decides: an untouched value is
// skipped, a consumed one is not.
void TComponentStreamReader::ReadProperty(TPersistent* instance) {
  FValueRead = false;
  try {
    FPropName = ReadStr();
    // A path "A.B.C": follow the object properties A and B.
    TPersistent* target = instance;
    std::string_view rest = FPropName;
    size_t dot;
    // Each part before a dot must be an object property that already holds an object; none is
    // created. For "A.B.C" the loop ends with target at B's object and rest as "C".
    while ((dot = rest.find('.')) != std::string_view::npos) {
      const TPropInfo* p = GetPropInfo(target, rest.substr(0, dot));
      TObject* sub = (p && p->Kind() == tkClass) ? GetObjectProp(target, p) : nullptr;
      auto* next = dynamic_cast<TPersistent*>(sub);
      if (!next) throw EReadError("Error reading " + FPropName + ": Property does not exist");
      target = next;
      rest = rest.substr(dot + 1);
    }
    std::string name(rest);
    if (const TPropInfo* p = GetPropInfo(target, name)) {
      ReadPropValue(target, p);
    } else {
      // A defined property: the object's DefineProperties calls back with
      // its names. A failure inside one cannot be skipped reliably.
      FCanHandleExcepts = false;
      std::string full = FPropName;
      // DefineProperty and DefineBinaryProperty compare with the last part of the path only. They
      // clear FPropName once they have taken the value, so a name left over means that nobody knew
      // it and the value is still unread.
      FPropName = name;
      target->CallDefineProperties(*this);
      FCanHandleExcepts = true;
      if (!FPropName.empty()) {
        FPropName = full;
        throw EReadError("Error reading " + full + ": Property " + name + " does not exist");
      }
    }
  } catch (const Exception& e) {
    HandleException(e);
    if (!FValueRead) SkipValue();
  }
}

// The reading half of an object's DefineProperties. Names that do not match are passed by, and
// after a match the cleared FPropName keeps later definitions from reading again. readData must
// take exactly the one value stored.
void TComponentStreamReader::DefineProperty(const std::string& name, const TReaderProc& readData,
                                            const TWriterProc&, bool) {
  if (readData && !FPropName.empty() && SameText(name, FPropName)) {
    readData(*this);
    FPropName.clear();
  }
}

void TComponentStreamReader::DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                                  const TStreamProc&, bool) {
  if (readData && !FPropName.empty() && SameText(name, FPropName)) {
    if (ReadValue() != vaBinary) throw EReadError("Invalid property value");
    uint32_t n = ReadLength();
    if (int64_t(n) > BytesLeft()) ReadError();
    // The procedure reads only inside the declared length. A stream in
    // memory hands it the bytes where they lie (a job's records are most of
    // the job: never copied), any other a copy.
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&FStream); memory && memory->Memory()) {
      // The stream stands at the end of what was buffered, so the unread bytes are subtracted to
      // get the true position. With a 4096-byte buffer filled from position 0 and 100 bytes taken,
      // this is 4096 - 3996 = 100.
      const int64_t at = FStream.Position() - (FBufEnd - FBufPos);
      TReadOnlyMemoryStream view(static_cast<const uint8_t*>(memory->Memory()) + at, n);
      // Done before the call, so the reader stands behind the block however little of it readData
      // takes. The view lives only for that call.
      SkipBytes(n);
      readData(view);
    } else {
      TMemoryStream ms;
      ms.SetSize(n);
      if (n) Read(ms.Memory(), int32_t(n));
      ms.SetPosition(0);
      readData(ms);
    }
    FPropName.clear();
  }
}

// The vaCollection tag has already been taken by the caller. The items in the stream replace those
// the collection held, in the order they come.
void TComponentStreamReader::ReadCollection(TCollection* collection) {
  TDepthGuard guard(this);
  collection->BeginUpdate();
  try {
    collection->Clear();
    while (!EndOfList()) {
      TValueType t = NextValue();
      // The number is read and dropped; it does not move the item.
      if (t == vaInt8 || t == vaInt16 || t == vaInt32) ReadInteger();  // the item's order
      TCollectionItem* item = collection->Add();
      ReadListBegin();
      while (!EndOfList()) ReadProperty(item);
      ReadListEnd();
    }
    ReadListEnd();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The update must be closed after a failed read too, or the collection would stay in its
    // updating state.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

void TComponentStreamReader::ReadPropValue(TPersistent* instance, const TPropInfo* prop) {
  // An object property needs no setter, because a collection is filled in place. The error comes
  // before the value is touched, so ReadProperty can skip it.
  if (!prop->HasSetter() && prop->Kind() != tkClass) throw EReadError("Property " + prop->Name + " is read-only");
  const TTypeInfo* type = prop->PropType;
  // The tag is checked before the value is consumed, so that a value of the
  // wrong kind is skipped whole.
  const TValueType t = NextValue();
  // vaInt64 is left out on purpose: ReadInteger refuses it, so only tkInt64 and tkFloat properties
  // take it.
  const bool isInt = t == vaInt8 || t == vaInt16 || t == vaInt32;
  const bool isStr = t == vaString || t == vaLString || t == vaWString || t == vaUTF8String;
  bool fits = false;
  switch (prop->Kind()) {
    case tkInteger: fits = isInt || (t == vaIdent && FindIdentToInt(type)); break;
    case tkChar: fits = isStr; break;
    case tkEnumeration: fits = t == vaIdent || t == vaFalse || t == vaTrue; break;
    case tkInt64: fits = isInt || t == vaInt64; break;
    case tkFloat: fits = isInt || t == vaInt64 || t == vaExtended || t == vaSingle || t == vaDate || t == vaCurrency; break;
    case tkString:
    case tkLString:
    case tkWString: fits = isStr; break;
    case tkVariant: fits = t != vaList && t != vaCollection && t != vaBinary && t != vaSet; break;
    // The collection must already exist in the object; the reader only fills it.
    case tkClass: fits = t == vaCollection && dynamic_cast<TCollection*>(GetObjectProp(instance, prop)); break;
    default: break;
  }
  if (!fits) throw EReadError("Invalid property value");
  // From here ReadProperty takes the value as consumed. An unknown enumeration name, for example,
  // has been read whole when its error is raised, and skipping again would eat the next property.
  FValueRead = true;
  switch (prop->Kind()) {
    case tkInteger: {
      if (t == vaIdent) {
        std::string ident = ReadIdent();
        int32_t v = 0;
        if (!FindIdentToInt(type)(ident, v)) throw EReadError("Invalid property value");
        SetOrdProp(instance, prop, v);
      } else {
        SetOrdProp(instance, prop, ReadInteger());
      }
      break;
    }
    // The cast keeps characters above 127 positive: the byte E9 is set as 233, not as -23.
    case tkChar: SetOrdProp(instance, prop, uint8_t(ReadChar())); break;
    case tkEnumeration: {
      int64_t v = GetEnumValue(type, ReadIdent());
      if (v < 0) throw EReadError("Invalid property value");
      SetOrdProp(instance, prop, v);
      break;
    }
    case tkInt64: SetInt64Prop(instance, prop, ReadInt64()); break;
    case tkFloat: SetFloatProp(instance, prop, ReadFloat()); break;
    case tkString:
    case tkLString: SetStrProp(instance, prop, ReadString()); break;
    case tkWString: SetWideStrProp(instance, prop, ReadWideString()); break;
    case tkVariant: SetVariantProp(instance, prop, ReadVariant()); break;
    case tkClass: {
      ReadValue();
      // A collection that breaks off in its structure cannot be read on.
      try {
        ReadCollection(static_cast<TCollection*>(GetObjectProp(instance, prop)));
      } catch (const Exception& e) {
        if (e.Message() == "Stream read error") throw;
        // The properties of the items went through ReadProperty and have changed FValueRead, so it
        // no longer tells where this value stands. Turning the error into a read error makes
        // HandleException pass it on instead of resuming at an unknown place.
        ReadError();
      }
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Writer

TComponentStreamWriter::TComponentStreamWriter(TStream& stream) : FStream(stream) {}

void TComponentStreamWriter::Write(const void* buffer, int32_t count) { FStream.WriteBuffer(buffer, count); }

void TComponentStreamWriter::WriteValue(TValueType value) {
  uint8_t b = value;
  Write(&b, 1);
}

// The length is a single byte, so a longer text is cut to its first 255 bytes. This also limits a
// property name together with its path.
void TComponentStreamWriter::WriteStr(std::string_view s) {
  uint8_t n = uint8_t(std::min<size_t>(s.size(), 255));
  Write(&n, 1);
  if (n) Write(s.data(), n);
}

void TComponentStreamWriter::WriteSignature() { Write(kComponentSignature, 4); }
void TComponentStreamWriter::WriteListBegin() { WriteValue(vaList); }
void TComponentStreamWriter::WriteListEnd() { WriteValue(vaNull); }

// Takes the narrowest form that holds the value: 127 goes as vaInt8, 128 as vaInt16 with the bytes
// 80 00. ReadInteger can thus read back everything within 32 bits.
void TComponentStreamWriter::WriteInteger(int64_t value) {
  if (value >= -128 && value <= 127) {
    WriteValue(vaInt8);
    WriteStreamLE(FStream, uint64_t(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    WriteValue(vaInt16);
    WriteStreamLE(FStream, uint64_t(value), 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteValue(vaInt32);
    WriteStreamLE(FStream, uint64_t(value), 4);
  } else {
    WriteValue(vaInt64);
    WriteStreamLE(FStream, uint64_t(value), 8);
  }
}

void TComponentStreamWriter::WriteFloat(double value) {
  WriteValue(vaExtended);
  uint8_t b[10];
  DoubleToExtended(value, b);
  Write(b, 10);
}

void TComponentStreamWriter::WriteSingle(float value) {
  WriteValue(vaSingle);
  Write(&value, 4);
}

void TComponentStreamWriter::WriteDate(double value) {
  WriteValue(vaDate);
  Write(&value, 8);
}

// The amount is already scaled by the caller: 12.5 is passed as 125000.
void TComponentStreamWriter::WriteCurrency(int64_t amountX10000) {
  WriteValue(vaCurrency);
  Write(&amountX10000, 8);
}

void TComponentStreamWriter::WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }
void TComponentStreamWriter::WriteChar(char value) { WriteString(std::string(1, value)); }

// These four words become single tags, compared without regard to case, so "TRUE" is read back as
// "True".
void TComponentStreamWriter::WriteIdent(const std::string& ident) {
  if (SameText(ident, "False")) return WriteValue(vaFalse);
  if (SameText(ident, "True")) return WriteValue(vaTrue);
  if (SameText(ident, "nil")) return WriteValue(vaNil);
  if (SameText(ident, "Null")) return WriteValue(vaNull);
  WriteValue(vaIdent);
  WriteStr(ident);
}

void TComponentStreamWriter::WriteString(const std::string& value) {
  // 255 bytes is the most a one-byte length can state; a text of 256 takes the four-byte form.
  if (value.size() <= 255) {
    WriteValue(vaString);
    WriteStr(value);
  } else {
    WriteValue(vaLString);
    WriteStreamLE(FStream, value.size(), 4);
    Write(value.data(), int32_t(value.size()));
  }
}

void TComponentStreamWriter::WriteWideString(const std::u16string& value) {
  WriteValue(vaWString);
  // The count is in UTF-16 units, as ReadString expects, and not in bytes.
  WriteStreamLE(FStream, value.size(), 4);
  for (char16_t c : value) WriteStreamLE(FStream, c, 2);
}

void TComponentStreamWriter::WriteVariant(const Variant& value) {
  if (value.IsEmpty()) return WriteValue(vaNil);
  // Only emptiness keeps its own tag. Other values go out as text, so an integer 5 is read back by
  // ReadVariant as the string "5".
  WriteString(value.AsString());
}

void TComponentStreamWriter::WritePropName(const std::string& name) { WriteStr(FPropPath + name); }

void TComponentStreamWriter::WriteRootComponent(TComponent* root) {
  WriteSignature();
  WriteComponent(root, 0);
}

// Both list ends are needed even when the lists are empty: the first closes the properties, the
// second the children. ReadRootComponent and ReadChildren expect them in this order.
void TComponentStreamWriter::WriteComponent(TComponent* component, int depth) {
  WriteStr(component->ClassName());
  WriteStr(component->GetName());
  WriteProperties(component);
  WriteListEnd();
  if (OnGetChildren) {
    std::vector<TComponent*> children;
    OnGetChildren(component, children);
    for (TComponent* child : children) WriteComponent(child, depth + 1);
  }
  WriteListEnd();
}

// Writes no list end, since a sub-object's properties go into the list of the object around it;
// the caller closes the list. Properties without a getter are left out, and so are read-only ones
// unless they are objects, whose contents can be filled in place.
void TComponentStreamWriter::WriteProperties(TPersistent* instance) {
  for (const TPropInfo* p : instance->ClassType()->Props()) {
    if (!p->HasGetter()) continue;
    if (p->IsReadOnly() && p->Kind() != tkClass) continue;
    if (!IsStoredProp(instance, p)) continue;
    WriteProperty(instance, p);
  }
  instance->CallDefineProperties(*this);
}

void TComponentStreamWriter::WriteCollection(TCollection* collection) {
  WriteValue(vaCollection);
  std::string path = std::move(FPropPath);
  // The names inside an item are relative to that item, so the path must not go before them;
  // ReadCollection starts again from the item. The clear is needed because a moved-from string may
  // still hold text.
  FPropPath.clear();
  for (int i = 0; i < collection->Count(); ++i) {
    WriteListBegin();
    WriteProperties(collection->Items(i));
    WriteListEnd();
  }
  WriteListEnd();
  FPropPath = std::move(path);
}

void TComponentStreamWriter::WriteProperty(TPersistent* instance, const TPropInfo* p) {
  const TTypeInfo* type = p->PropType;
  switch (p->Kind()) {
    case tkInteger:
    case tkChar:
    case tkEnumeration: {
      int64_t v = GetOrdProp(instance, p);
      // An omitted property is not touched on reading, so it keeps the value the object was
      // created with. Ordinals are omitted only against a declared default, while zero numbers and
      // empty texts further down are omitted without one.
      if (p->HasDefault() && v == p->Default) return;
      WritePropName(p->Name);
      if (p->Kind() == tkEnumeration) {
        if (type == TypeInfo<bool>()) WriteBoolean(v != 0);
        else WriteIdent(GetEnumName(type, v));
      } else if (p->Kind() == tkChar) {
        WriteChar(char(v));
      } else {
        std::string ident;
        TIntToIdent map = FindIntToIdent(type);
        // A value that the map has no name for is written as a number; ReadPropValue accepts
        // either form.
        if (map && map(int32_t(v), ident)) WriteIdent(ident);
        else WriteInteger(v);
      }
      return;
    }
    case tkInt64: {
      int64_t v = GetInt64Prop(instance, p);
      if (v == 0) return;
      WritePropName(p->Name);
      WriteInteger(v);
      return;
    }
    case tkFloat: {
      double v = GetFloatProp(instance, p);
      if (v == 0) return;
      WritePropName(p->Name);
      WriteFloat(v);
      return;
    }
    case tkString:
    case tkLString: {
      std::string v = GetStrProp(instance, p);
      if (v.empty()) return;
      WritePropName(p->Name);
      WriteString(v);
      return;
    }
    case tkWString: {
      std::u16string v = GetWideStrProp(instance, p);
      if (v.empty()) return;
      WritePropName(p->Name);
      WriteWideString(v);
      return;
    }
    case tkClass: {
      TObject* obj = GetObjectProp(instance, p);
      if (auto* coll = dynamic_cast<TCollection*>(obj)) {
        // An empty collection is the default and is left out.
        if (coll->Count() == 0) return;
        // The name goes first, while FPropPath is still set; WriteCollection empties the path for
        // its items.
        WritePropName(p->Name);
        WriteCollection(coll);
      } else if (auto* sub = dynamic_cast<TPersistent*>(obj); sub && !dynamic_cast<TComponent*>(obj)) {
        // A sub-object's properties under the path "Name.".
        std::string saved = FPropPath;
        // Size inside Font is written as "Font.Size", and deeper objects lengthen the path
        // further. Components are kept out by the condition above, so a reference to one is not
        // written as if it were a part of this object.
        FPropPath += p->Name + ".";
        WriteProperties(sub);
        FPropPath = std::move(saved);
      }
      return;
    }
    default: return;
  }
}

// The writing half of DefineProperties. writeData must write one complete value with its tag,
// because a reader that does not know the name skips exactly one value.
void TComponentStreamWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& writeData,
                                            bool hasData) {
  if (!writeData || !hasData) return;
  WritePropName(name);
  writeData(*this);
}

void TComponentStreamWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&,
                                                  const TStreamProc& writeData, bool hasData) {
  if (!writeData || !hasData) return;
  WritePropName(name);
  // The length stands before the bytes, so the data is collected in memory first to learn its
  // size.
  TMemoryStream ms;
  writeData(ms);
  WriteValue(vaBinary);
  WriteStreamLE(FStream, uint64_t(ms.Size()), 4);
  if (ms.Size()) Write(ms.Memory(), int32_t(ms.Size()));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TComponentStreamReader)
QV_CLASS_IMPL(TComponentStreamWriter)
}  // namespace qv
