/*
 * Lets code work with a dataset through a link that may be empty. Queries with a neutral answer
 * test the pointer themselves and give zero, null, false or an empty value, while calls that
 * cannot be answered without a dataset go through Need, which ends in an assertion failure. The
 * owning variant differs only in its destruction, and the field readers take a plain dataset
 * without a link.
 */
#include "base/collections/dbutils.h"

#include "base/object/assertion.h"

namespace qv {

TdbUT dbUT;

namespace {
[[noreturn]] void NoDataSet(int line) { AssertionFailed("no dataset", "common.lib/dbutils", line); }
}  // namespace

// The caller passes its own __LINE__, so the failure points at the operation that was called, not
// at this helper.
TDataSet* TDataSetLink::Need(int line) {
  if (!DataSet) NoDataSet(line);
  return DataSet;
}

TDataSet* TDataSetLink::GetDataSet() { return DataSet; }
int TDataSetLink::GetRecordCount() { return DataSet ? DataSet->RecordCount() : 0; }
int TDataSetLink::GetRecNo() { return DataSet ? DataSet->RecNo() : 0; }
TField* TDataSetLink::FieldByName(const std::string& Name) { return Need(__LINE__)->FieldByName(Name); }
TField* TDataSetLink::FindField(const std::string& Name) { return DataSet ? DataSet->FindField(Name) : nullptr; }
int TDataSetLink::GetFieldCount() { return DataSet ? DataSet->FieldCount() : 0; }
std::vector<TField*> TDataSetLink::GetFields() { return DataSet ? DataSet->Fields() : std::vector<TField*>{}; }
bool TDataSetLink::GetEof() { return Need(__LINE__)->Eof(); }
std::string TDataSetLink::GetName() { return DataSet ? DataSet->Name() : std::string(); }
void TDataSetLink::Open() { Need(__LINE__)->Open(); }
void TDataSetLink::Next() { Need(__LINE__)->Next(); }
void TDataSetLink::First() { Need(__LINE__)->First(); }
void TDataSetLink::Last() { Need(__LINE__)->Last(); }
void TDataSetLink::Edit() { Need(__LINE__)->Edit(); }
void TDataSetLink::Append() { Need(__LINE__)->Append(); }
void TDataSetLink::Post() { Need(__LINE__)->Post(); }
// Does nothing on an empty link, whereas Post fails there.
void TDataSetLink::Cancel() {
  if (DataSet) DataSet->Cancel();
}
bool TDataSetLink::Locate(const std::string& KeyFields, const std::vector<TLocateValue>& KeyValues,
                          TLocateOptions Options) {
  return DataSet ? DataSet->Locate(KeyFields, KeyValues, Options) : false;
}

TDataSetOwnerLink::~TDataSetOwnerLink() {
  delete DataSet;
  DataSet = nullptr;
}

// Default covers a missing dataset or field only; a field that is null still answers through
// AsInteger.
int TdbUT::FieldAsInteger(TDataSet* DataSet, const std::string& FieldName, int Default) {
  TField* f = DataSet ? DataSet->FindField(FieldName) : nullptr;
  return f ? f->AsInteger() : Default;
}

void TdbUT::FieldAsString(TDataSet* DataSet, const std::string& FieldName, std::string& Result,
                          const std::string& Default) {
  // Set before the look-up, so Result holds Default even when AsString throws.
  Result = Default;
  if (TField* f = DataSet ? DataSet->FindField(FieldName) : nullptr) Result = f->AsString();
}

}  // namespace qv
