/*
 * Lets a test run the reader and writer procedures of defined properties with no real stream
 * behind them. The reader answers with fixed values and the writer discards what it gets, so a
 * test overrides just the calls it cares about. The recording writer builds on the discarding one:
 * it turns property, list and string calls into text entries of one log, in call order, and hands
 * itself to the property's writer procedure so that nested writes land in the same log.
 */
#pragma once
// Filers that do nothing, for tests that drive defined properties by hand:
// derive and override only what the test looks at.
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/classes.h"

namespace qv::filertest {

// Reads every value as empty, except strings: ReadString returns Value.
class TStubReader : public TReader {
 public:
  std::string Value;
  void DefineProperty(const std::string&, const TReaderProc&, const TWriterProc&, bool) override {}
  void DefineBinaryProperty(const std::string&, const TStreamProc&, const TStreamProc&, bool) override {}
  // Agrees with ReadValue and ReadString: whoever asks for the type first is sent to the one call
  // that returns test data.
  TValueType NextValue() override { return vaString; }
  TValueType ReadValue() override { return vaString; }
  // True from the start, so a loop that reads items up to the end of the list runs zero times.
  bool EndOfList() override { return true; }
  void ReadListBegin() override {}
  void ReadListEnd() override {}
  int32_t ReadInteger() override { return 0; }
  int64_t ReadInt64() override { return 0; }
  double ReadFloat() override { return 0; }
  float ReadSingle() override { return 0; }
  double ReadDate() override { return 0; }
  int64_t ReadCurrency() override { return 0; }
  bool ReadBoolean() override { return false; }
  char ReadChar() override { return 0; }
  std::string ReadIdent() override { return ""; }
  std::string ReadString() override { return Value; }
  std::u16string ReadWideString() override { return u""; }
  Variant ReadVariant() override { return Variant(); }
  // The caller's buffer stays as it was; it is not filled with zeros.
  void Read(void*, int32_t) override {}
  void SkipValue() override {}
};

// Drops everything written.
class TStubWriter : public TWriter {
 public:
  void DefineProperty(const std::string&, const TReaderProc&, const TWriterProc&, bool) override {}
  void DefineBinaryProperty(const std::string&, const TStreamProc&, const TStreamProc&, bool) override {}
  void WriteValue(TValueType) override {}
  void WriteListBegin() override {}
  void WriteListEnd() override {}
  void WriteInteger(int64_t) override {}
  void WriteFloat(double) override {}
  void WriteSingle(float) override {}
  void WriteDate(double) override {}
  void WriteCurrency(int64_t) override {}
  void WriteBoolean(bool) override {}
  void WriteChar(char) override {}
  void WriteIdent(const std::string&) override {}
  void WriteString(const std::string&) override {}
  void WriteWideString(const std::u16string&) override {}
  void WriteVariant(const Variant&) override {}
  void Write(const void*, int32_t) override {}
};

// A filer that records what defined properties do.
class TRecordingWriter : public TStubWriter {
 public:
  std::vector<std::string> Log;
  void DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& w, bool hasData) override {
    Log.push_back("prop " + name + (hasData ? " data" : ""));
    // A property "Items" whose procedure writes a list holding the string "a" logs "prop Items
    // data", "[", "string a", "]". With no data or no procedure just the "prop" entry appears.
    if (w && hasData) w(*this);
  }
  void DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc&, bool) override {
    // The stream procedures are not run, so the log shows that the property was offered but
    // neither its content nor its data flag.
    Log.push_back("binary " + name);
  }
  void WriteListBegin() override { Log.push_back("["); }
  void WriteListEnd() override { Log.push_back("]"); }
  void WriteString(const std::string& v) override { Log.push_back("string " + v); }
};


}  // namespace qv::filertest
