#pragma once
// The contract between the device configuration list of stations and cash
// groups and its side tables (CASHCONFIG, CASHPARAMS): the item classes
// implement it, the storage (custprops.h) reads and fills it.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "base/object/typinfo.h"

namespace qv {

// The device configuration list of a station or a cash group. The
// configurations are objects of class TCashConfig (published FileName,
// ModIdent, Number), their parameter values of class TCashParamValue.
class ICashConfigList : public virtual IInterface {
 public:
  virtual bool HasConfigList() = 0;
  virtual void ClearConfigs() = 0;
  virtual int32_t ConfigCount() = 0;
  virtual TObject* ConfigAt(int32_t index) = 0;
  virtual TObject* AddConfig() = 0;
  virtual void SortConfigs() = 0;
  virtual TObject* FindConfig(const std::string& fileName, int32_t number) = 0;
  virtual int32_t ParamCount(TObject* config) = 0;
  virtual TObject* ParamAt(TObject* config, int32_t index) = 0;
  virtual int32_t ParamIdent(TObject* config, int32_t index) = 0;
  // The new parameter value, nil when none was created.
  virtual TObject* AddParam(TObject* config, int32_t ident) = 0;
  virtual void SortParams(TObject* config) = 0;
  virtual TClass ConfigClass() = 0;
  virtual TClass ParamClass() = 0;
};

}  // namespace qv
