#pragma once
// Dataset links: a counted interface that hands a dataset to other code, in
// a variant that owns the dataset and one that does not; and dbUT, reading
// a field of a dataset with a default.
#include <memory>
#include <string>
#include <vector>

#include "base/collections/dataset.h"
#include "base/object/intfobj.h"

namespace qv {

// GUID {6E488679-422D-4EF0-87DC-D371863D34DC}
class IDataSetLnk : public virtual IInterface {
 public:
  virtual TDataSet* GetDataSet() = 0;
  virtual int GetRecordCount() = 0;
  virtual int GetRecNo() = 0;
  virtual TField* FieldByName(const std::string& Name) = 0;
  virtual TField* FindField(const std::string& Name) = 0;
  virtual int GetFieldCount() = 0;
  virtual std::vector<TField*> GetFields() = 0;
  virtual bool GetEof() = 0;
  virtual std::string GetName() = 0;
  virtual void Open() = 0;
  virtual void Next() = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual bool Locate(const std::string& KeyFields, const std::vector<TLocateValue>& KeyValues,
                      TLocateOptions Options) = 0;
};

// A link over a dataset it does not own (none allowed). Operations that need
// the dataset fail with an internal consistency error when there is none.
class TDataSetLink : public TInterfacedObject, public IDataSetLnk {
 public:
  explicit TDataSetLink(TDataSet* DataSet) : DataSet(DataSet) {}

  TDataSet* GetDataSet() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  TField* FieldByName(const std::string& Name) override;
  TField* FindField(const std::string& Name) override;
  int GetFieldCount() override;
  std::vector<TField*> GetFields() override;
  bool GetEof() override;
  std::string GetName() override;
  void Open() override;
  void Next() override;
  void First() override;
  void Last() override;
  void Edit() override;
  void Append() override;
  void Post() override;
  void Cancel() override;
  bool Locate(const std::string& KeyFields, const std::vector<TLocateValue>& KeyValues,
              TLocateOptions Options) override;

 protected:
  ~TDataSetLink() override = default;
  TDataSet* Need(int line);
  TDataSet* DataSet;
};

// A link that owns its dataset and frees it with itself.
class TDataSetOwnerLink : public TDataSetLink {
 public:
  explicit TDataSetOwnerLink(std::unique_ptr<TDataSet> DataSet) : TDataSetLink(DataSet.release()) {}

 protected:
  ~TDataSetOwnerLink() override;
};

class TdbUT {
 public:
  int FieldAsInteger(TDataSet* DataSet, const std::string& FieldName, int Default);
  void FieldAsString(TDataSet* DataSet, const std::string& FieldName, std::string& Result,
                     const std::string& Default);
};

extern TdbUT dbUT;

}  // namespace qv
