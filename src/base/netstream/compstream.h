#pragma once
// The binary component stream ("TPF0"): a root component's published
// properties as tagged values, collections as lists of items, sub-objects as
// dotted property paths, defined properties through DefineProperties. Used
// where the suite exchanges components in that form (the job data of
// graphic layouts), behind an optional 16-bit resource header.
//
// Streams from outside are hostile: every length is checked against the bytes
// that remain before anything is allocated, nesting is capped, and a stream
// that ends early raises EReadError "Stream read error" whatever the error
// handler says. Errors of one property (a name the class lacks, a value of
// the wrong tag, an unknown enumeration name) go to the error handler, which
// may mark them handled: the value is then skipped.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"

namespace qv {

inline constexpr char kComponentSignature[4] = {'T', 'P', 'F', '0'};
inline constexpr const char* kInvalidStreamFormat = "Invalid stream format";

// Reads the 16-bit resource header of an RCDATA resource with a text name
// (0xFF, type 10 as 16 bits, the name and its 0 byte, 16-bit flags, 32-bit
// size): the first three bytes are checked, name, flags and size are not; the
// name's 0 byte must lie within the first 79 bytes. Leaves the stream after
// the header; anything else raises EReadError "Invalid stream format".
void ReadResHeader(TStream& stream);
// Writes the header of a resource of that name (upper-cased), flags 0x1030,
// holding size bytes of data.
void WriteResourceHeader(TStream& stream, std::string_view resName, uint32_t size);

class TComponentStreamReader : public TReader {
  QV_CLASS(TComponentStreamReader, TReader)
 public:
  // Handler of property errors: true marks the error handled (the value is
  // skipped and reading goes on), false lets it through.
  using TErrorHandler = std::function<bool(const Exception& error)>;

  explicit TComponentStreamReader(TStream& stream, int32_t bufferSize = 4096);
  // Puts the stream at the reader's position.
  ~TComponentStreamReader() override;

  TErrorHandler OnError;
  // Creates a child component the stream holds under parent (class and
  // component name as read) and answers it; the reader then reads its
  // properties and its own children into it. Unset, children are read past
  // (one level only). Whatever it raises ends the reading.
  using TCreateChildProc =
      std::function<TComponent*(TComponent* parent, const std::string& className, const std::string& name)>;
  TCreateChildProc OnCreateChild;

  // "TPF0" or EReadError "Invalid stream format".
  void ReadSignature();
  // The root record into root: prefix, class name (not checked), component
  // name (root's Name), properties, children (through OnCreateChild, else
  // read and dropped).
  void ReadRootComponent(TComponent* root);
  // Properties until the 0 that ends the list.
  void ReadProperties(TPersistent* instance);
  // Bytes that remain in the stream from the reader's position.
  int64_t BytesLeft() const;
  // The reading error of a truncated or inconsistent stream.
  [[noreturn]] static void ReadError();

  // TReader
  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  TValueType NextValue() override;
  TValueType ReadValue() override;
  bool EndOfList() override;
  void ReadListBegin() override;
  void ReadListEnd() override;
  int32_t ReadInteger() override;
  int64_t ReadInt64() override;
  double ReadFloat() override;
  float ReadSingle() override;
  double ReadDate() override;
  int64_t ReadCurrency() override;
  bool ReadBoolean() override;
  char ReadChar() override;
  std::string ReadIdent() override;
  std::string ReadString() override;
  std::u16string ReadWideString() override;
  Variant ReadVariant() override;
  void Read(void* buffer, int32_t count) override;
  void SkipValue() override;

 private:
  uint8_t ReadByte();
  std::string ReadStr();  // short text: length byte and bytes
  uint32_t ReadLength();  // 32-bit length, checked against what remains
  void ReadProperty(TPersistent* instance);
  void ReadPropValue(TPersistent* instance, const TPropInfo* prop);
  void ReadCollection(TCollection* collection);
  void SkipProperty();
  void SkipBytes(int64_t count);
  void ReadChildren(TComponent* parent);
  void ReadComponentHeader(std::string& className, std::string& name);
  void HandleException(const Exception& e);
  struct TDepthGuard;

  TStream& FStream;
  std::vector<uint8_t> FBuffer;
  int32_t FBufPos = 0;
  int32_t FBufEnd = 0;
  int64_t FStreamLeft = 0;  // bytes of the stream after the buffered ones
  std::string FPropName;    // the property being read (defined properties match it)
  bool FCanHandleExcepts = true;
  bool FValueRead = false;  // the current property's value is consumed
  int FDepth = 0;
};

class TComponentStreamWriter : public TWriter {
  QV_CLASS(TComponentStreamWriter, TWriter)
 public:
  explicit TComponentStreamWriter(TStream& stream);

  // The children a component streams, in order (unset: none).
  using TChildrenProc = std::function<void(TComponent* parent, std::vector<TComponent*>& children)>;
  TChildrenProc OnGetChildren;

  void WriteSignature();
  // Class name, component name, published properties, 0, the children each
  // in the same form, 0.
  void WriteRootComponent(TComponent* root);
  // The published properties that differ from their default (and are
  // stored), then the defined ones, without the ending 0.
  void WriteProperties(TPersistent* instance);

  // TWriter
  void DefineProperty(const std::string& name, const TReaderProc& readData, const TWriterProc& writeData,
                      bool hasData) override;
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc& writeData,
                            bool hasData) override;
  void WriteValue(TValueType value) override;
  void WriteListBegin() override;
  void WriteListEnd() override;
  void WriteInteger(int64_t value) override;
  void WriteFloat(double value) override;
  void WriteSingle(float value) override;
  void WriteDate(double value) override;
  void WriteCurrency(int64_t amountX10000) override;
  void WriteBoolean(bool value) override;
  void WriteChar(char value) override;
  void WriteIdent(const std::string& ident) override;
  void WriteString(const std::string& value) override;
  void WriteWideString(const std::u16string& value) override;
  void WriteVariant(const Variant& value) override;
  void Write(const void* buffer, int32_t count) override;

 private:
  void WriteStr(std::string_view s);  // short text
  void WritePropName(const std::string& name);
  void WriteProperty(TPersistent* instance, const TPropInfo* prop);
  void WriteCollection(TCollection* collection);
  void WriteComponent(TComponent* component, int depth);

  TStream& FStream;
  std::string FPropPath;  // "Sub." while a sub-object's properties are written
};

// The text form of the same stream: "object Name: TClass", one
// "Property = value" a line (integers, floats, 'texts' with #nn for other
// bytes, identifiers, ( lists ), [ sets ], < collections of item ... end >,
// { hex bytes }), nested objects, "end". ObjectTextToBinary writes the binary
// form ("TPF0" and the root component) of such a text; a text it cannot read
// raises EReadError "Invalid text form at line %d: %s". ObjectBinaryToText
// is the reverse, reading from the stream's position (the reading errors of
// the binary form).
void ObjectTextToBinary(std::string_view text, TStream& output);
void ObjectBinaryToText(TStream& input, std::string& output);

}  // namespace qv
