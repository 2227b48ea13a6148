#pragma once
// The dataset and field classes of the database layer, as the foundation
// sees them: abstract classes the database adapters implement.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qv {

class TField {
 public:
  virtual ~TField() = default;
  virtual std::string FieldName() const = 0;
  virtual bool IsNull() const = 0;
  virtual int32_t AsInteger() const = 0;
  virtual std::string AsString() const = 0;
};

// A value given to Locate: null, integer, floating or text.
using TLocateValue = std::variant<std::monostate, int64_t, double, std::string>;

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

class TDataSet {
 public:
  virtual ~TDataSet() = default;
  virtual std::string Name() const = 0;
  virtual int RecordCount() = 0;
  virtual int RecNo() = 0;
  // Raises when the dataset has no field of that name.
  virtual TField* FieldByName(const std::string& Name) = 0;
  virtual TField* FindField(const std::string& Name) = 0;
  virtual int FieldCount() = 0;
  virtual std::vector<TField*> Fields() = 0;
  virtual bool Eof() = 0;
  virtual void Open() = 0;
  virtual void Next() = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  // KeyFields separated by ";", one value per key field.
  virtual bool Locate(const std::string& KeyFields, const std::vector<TLocateValue>& KeyValues,
                      TLocateOptions Options) = 0;
};

}  // namespace qv
