#pragma once
// Typed values of the print-document engine: field values of data sets,
// layout variables, expression and script values. A value is a text, a
// 64-bit integer, a double, a Boolean, a six-decimal fixed-point number or a
// date-time in milliseconds, with conversions between the kinds, formatting,
// comparison and arithmetic operators and a compact stream form (the values
// of the job data).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/typinfo.h"
#include "printdoc/data/pdtext.h"

namespace qv {
class TStream;
}

namespace qv::printdoc {

QV_ENUM(TVarType, vtNone, vtString, vtInteger, vtFloat, vtBoolean, vtFrac, vtDateTime, vtLongString)

// One value. Setting a value of one kind clears what the kind does not use
// (number 0 for texts, an empty text for numbers). vtLongString occurs only
// in streams: reading makes it vtString.
struct VarType {
  int64_t Number = 0;  // integer, Boolean, fixed point, milliseconds; a double's bits for vtFloat
  std::string Text;
  TVarType Kind = vtNone;

  void Clear() { *this = VarType(); }
  void SetInteger(int64_t v);
  void SetText(std::string v);
  void SetBoolean(bool v);
  void SetFrac(int64_t v);
  void SetDateTimeMs(int64_t ms);
  void SetDateTime(double dateTime);
  // Stores vtFrac with round(v x 1,000,000): a float becomes fixed point.
  void SetFloat(double v);
  // The raw double of kind vtFloat (read from streams and scripts).
  void SetDouble(double v);
  double Double() const;
  // The text read as the given kind.
  void SetFromTextAs(std::string_view text, TVarType kind);
  // The kind detected from the text: empty, integer, fixed point, Boolean
  // ("true"/"false"), the empty value ("vnull") or the text itself.
  void SetFromText(std::string_view text);

  static VarType Integer(int64_t v) {
    VarType r;
    r.SetInteger(v);
    return r;
  }
  static VarType Str(std::string v) {
    VarType r;
    r.SetText(std::move(v));
    return r;
  }
  static VarType Frac(int64_t v) {
    VarType r;
    r.SetFrac(v);
    return r;
  }
  static VarType Boolean(bool v) {
    VarType r;
    r.SetBoolean(v);
    return r;
  }
};

// The empty value and the integer zero.
const VarType& EmptyValue();
const VarType& IntegerZero();

// Names of kinds in script declarations ("" for vtNone) and of operators
// 1..15 ("" for others).
const char* VarTypeDeclName(TVarType kind);
const char* OperatorName(int op);

enum TPDOperator : int {
  opAdd = 1, opSub, opMul, opDiv, opGreater, opLess, opEqual, opNotEqual, opGreaterEq, opLessEq,
  opInt, opFrac, opRound, opAbs, opNot
};

// Readers. ValueToInt64 and ValueToDateTimeMs raise EConvertError for a text
// that is not an integer / a date; ValueToFloat and ValueToFrac answer 0
// where a conversion fails.
std::string ValueToText(const VarType& v);
int64_t ValueToInt64(const VarType& v);
double ValueToFloat(const VarType& v);
bool ValueToBoolean(const VarType& v);
int64_t ValueToFrac(const VarType& v);
int64_t ValueToDateTimeMs(const VarType& v);
double ValueToDateTime(const VarType& v);

// The value formatted by a format name ("Date", "Time", "LongDate",
// "DateTime", "Unsigned", ...) or format text; "Error!" when it fails.
std::string FormatValue(const VarType& v, std::string_view format);
bool ValuesEqual(const VarType& a, const VarType& b);
// result := a op b (unary operators 11..15 take a, with b the empty value);
// the empty value where the operator has no meaning for the working kind.
// 64-bit overflow raises EConvertError.
void ApplyOperator(const VarType& a, const VarType& b, int op, VarType& result);

// Stream form: a kind byte and its payload. Reading a stream that ends
// early raises EReadError "Stream read error".
void ReadValue(TStream& stream, VarType& v);
void WriteValue(TStream& stream, const VarType& v);
// The same over a block of memory: p advances past the value.
void ReadValue(const uint8_t*& p, const uint8_t* end, VarType& v);
void AppendValue(std::string& out, const VarType& v);

}  // namespace qv::printdoc
