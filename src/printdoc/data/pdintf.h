#pragma once
// The flat interfaces of layout data that other modules (the report
// library's side) use. They are not counted: add-reference and release
// answer -1 and the objects live as long as their data source. No method
// raises into its caller: a failed conversion answers 0. Texts handed out
// stay valid until the next call on the same object.
#include <cstdint>

#include "base/object/intf.h"

namespace qv {
class TObject;
}

namespace qv::printdoc {

// Interfaces whose objects the data source owns.
class IPDUncounted : public virtual IInterface {
 public:
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
};

class IPDFieldDef : public IPDUncounted {
 public:
  static constexpr const char* IID = "{9308CC22-73D0-479E-B672-D71A25D08152}";
  virtual const char* GetFieldName() = 0;
  virtual uint8_t GetVarType() = 0;
  virtual int32_t GetRefColNum() = 0;
};

class IPDFieldDefs : public IPDUncounted {
 public:
  static constexpr const char* IID = "{D5B9D75E-F962-4E16-8671-30E4B22ED925}";
  virtual int32_t GetCount() = 0;
  virtual IPDFieldDef* GetItem(int32_t index) = 0;
  // The field by name (the name cut at " DESC"), -1 when none.
  virtual int32_t IndexOf(const char* name) = 0;
};

class IPDDataSet : public IPDUncounted {
 public:
  static constexpr const char* IID = "{18A2F0A8-D425-4157-807D-AA701350BF90}";
  virtual const char* GetName() = 0;
  virtual IPDFieldDefs* GetFieldDefs() = 0;
  virtual int32_t GetRecCount() = 0;
  virtual int64_t GetInt64ByName(int32_t pos, const char* field) = 0;
  virtual void SetInt64ByName(int32_t pos, const char* field, int64_t value) = 0;
  virtual int64_t GetInt64(int32_t pos, int32_t field) = 0;
  virtual void SetInt64(int32_t pos, int32_t field, int64_t value) = 0;
  virtual const char* GetTextByName(int32_t pos, const char* field) = 0;
  virtual void SetTextByName(int32_t pos, const char* field, const char* text) = 0;
  virtual const char* GetText(int32_t pos, int32_t field) = 0;
  virtual void SetText(int32_t pos, int32_t field, const char* text) = 0;
};

class IPDDataSourceObject : public IPDUncounted {
 public:
  static constexpr const char* IID = "{6B58EF40-85D7-424B-B36F-FE38197C47C8}";
  virtual TObject* GetObject() = 0;
};

class IPDDataSource : public IPDUncounted {
 public:
  static constexpr const char* IID = "{2F7800A1-93D0-4707-A89D-23260BDEBE1D}";
  virtual int32_t GetCount() = 0;
  // nullptr when the index holds none.
  virtual IPDDataSet* GetDataSet(int32_t index) = 0;
  virtual IPDDataSet* GetDataSetByName(const char* name) = 0;
};

}  // namespace qv::printdoc
