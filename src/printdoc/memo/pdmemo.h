#pragma once
// Memo text: a memo's content holds bracketed expressions ("[RecNo]",
// "[Price]", "[Orders.Sum]", "[Qty*Price]", "[SUM(Price)]") that stand for
// values of the running report, and printer tags ("<W1>") that stand for
// escape codes. Printing a memo expands the expressions, formats them,
// translates the tags, converts the character set, wraps, aligns and clips
// the lines and writes them into the current output buffer.
//
// Memo texts come from stored layouts: nothing here raises for an
// expression. A missing field or failed arithmetic gives "Error!", a missing
// data set the empty value.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "printdoc/data/pddb.h"
#include "printdoc/data/pdvalue.h"
#include "printdoc/layout/pdlayout.h"

namespace qv::printdoc {

// The shift values of the script host's layout functions; unset, the
// numbers are 0 and the date is empty.
struct TPDShiftHooks {
  std::function<int64_t()> CurShiftNum;
  std::function<double()> CurShiftDate;  // a date-time in days
  std::function<int64_t()> CurCashShiftNum;
};
void SetPDShiftHooks(TPDShiftHooks hooks);

// Runs the memo's script and, when it is visible, fills its working lines
// and, while the report is showing, writes them into the output buffer.
void PrintMemo(TPDMemo& memo);
// Fills the working lines from Content.
void ExpandContent(TPDMemo& memo);
// One content line with its bracketed expressions replaced by their texts.
std::string ExpandLine(TPDMemo& memo, std::string_view line);
// The bracketed expression that starts at start ("[" counted only outside
// quotes): end is the position after its closing "]" (the text's end when
// unmatched) and inner the text between. Without a "[" at start, end equals
// start and inner is empty.
void FindBracket(std::string_view text, size_t start, size_t& end, std::string& inner);
// Every tag "<...>" replaced by its escape code, up to a ">" that stands
// before the next "<".
std::string TranslateTags(std::string_view text);

// The value of a bracketed expression or variable.
void GetVariable(TPDReport& report, const std::string& name, VarType& value);
// A field, a data set and a field joined by ".", or a layout text.
void GetFieldValue(TPDReport& report, const std::string& name, VarType& value);
// The data set a name refers to from a band (nullptr when none).
TPDDataSet* ResolveDataSet(TPDReport& report, TPDBand* band, std::string_view name);
bool IsFieldRef(TPDReport& report, std::string_view text, TPDDataSet* ds);
bool IsArithmetic(TPDReport& report, std::string_view text, TPDDataSet* ds);
// Left to right without precedence, six-decimal fixed point; "Error!" on a
// division by zero or a result beyond 64 bits.
void EvalArithmetic(TPDReport& report, std::string_view text, TPDDataSet* ds, VarType& value);
bool DataSetMatches(TPDReport& report, std::string_view name, std::string_view other);
// The parts of a field path "[data set.]field" (trimmed; no data set: ""),
// and the data set it names, else ds.
std::string DataSetPart(std::string_view path);
std::string FieldPart(std::string_view path);
TPDDataSet* PathDataSet(TPDReport& report, std::string_view path, TPDDataSet* ds);
// The text a script reads as the memo's.
std::string MemoText(TPDMemo& memo);

// ---------------------------------------------------------------------------
// Band aggregates

// Recognises an aggregate call: "[ds.]SUM(field)", "COUNT(field)",
// "SUM(f1,f2)", "SUMIF(field;cond)", "COUNTIF(field;cond)", "SUMIF(f1,f2;cond)";
// field may be "*" or arithmetic.
bool ParseAggregate(TPDReport& report, std::string_view text, TPDDataSet* ds, std::string& condition,
                    std::string& field2, std::string& field, int& kind);
// One definition per aggregate call in the band's memos (name the call,
// section that of the memo's top row); existing definitions are kept.
void RegisterBandAggregates(TPDBand& band);
// Computes the definitions of the stage (0 header, 1 record, 2 footer).
void ComputeAggregates(TPDBand& band, int stage);
void AggregateResult(TPDBand& band, TAggrDef& def, TPDDataSet* ds, int stage, VarType& value);
// The value of the first definition of that name and section; "Error!".
void GetAggregate(const TAggrList& list, int section, std::string_view name, VarType& value);

}  // namespace qv::printdoc
