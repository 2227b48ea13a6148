#pragma once
// String-list utilities shared by the reference framework and its neighbours,
// and the lockable string list with which a collection keeps the items held
// by running remote calls. Every function compares entries as the list does
// (plain lists ignore case).
#include <functional>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intfobj.h"
#include "base/text/varrecut.h"
#include "platform/mutex.h"

namespace qv {

enum TMergeStringsOperation : int { msoKeepFound = 1, msoToggle = 3 };

// Intersection: deletes the entries of target that source lacks.
void KeepStringsFound(TStrings& target, const TStrings& source);
// Symmetric difference: adds what target lacks, deletes what both have.
void ToggleStrings(TStrings& target, const TStrings& source);
// Operation 1 keeps the entries found, 3 toggles; nothing without source.
void mergeStrings(TStrings& target, const TStrings* source, int operation);
bool SameStringSets(const TStrings& a, const TStrings& b);
void RemoveStringsFound(TStrings& list, const TStrings& other);
bool RemoveString(TStrings& list, const std::string& text);
void RemoveAllOf(TStrings& list, const std::string& text);
void DeleteStringAt(TStrings& list, int index);

// Keeps the entries for which callback answers true (last to first).
using TStringsFilterCallback = std::function<bool(void* data, TStrings& list, int index)>;
void FilterStrings(TStrings& list, const TStringsFilterCallback& callback, void* data);
void WrapStrings(TStrings& list, const std::string& prefix, const std::string& suffix);
// The entries joined; the separator goes only after a non-empty text so far.
std::string JoinStrings(const TStrings& list, const std::string& separator);
// Every piece between delimiters, empty pieces included; "" gives no entry.
void SplitToStrings(TStrings& list, const std::string& text, char delimiter);
void SplitToStringArray(const std::string& text, char delimiter, std::vector<std::string>& out);
void StringsToArray(const TStrings& list, std::vector<std::string>& out);
// Frees the entries' objects and empties the list.
void FreeStringListObjects(TStrings* list);
void AddFormatted(TStrings& list, std::string_view format, TOpenArray args);

// A string list shared between threads: every operation runs under the
// owner's section; Lock hands the list out with the section held, for
// several steps at once, until Unlock.
class IStringsLockable : public virtual IInterface {
 public:
  virtual TStrings& Lock() = 0;
  virtual void Unlock() = 0;
  virtual void AddObject(const std::string& text, TObject* obj) = 0;
  virtual bool IsEmpty() = 0;
  virtual TObject* FindObject(const std::string& text) = 0;
  virtual void RemoveObject(TObject* obj) = 0;
  virtual void Clear() = 0;
  virtual void FreeObjects() = 0;
};

class TLockableStringsOwner : public TInterfacedObject, public IStringsLockable {
  QV_CLASS(TLockableStringsOwner, TInterfacedObject)
 public:
  // Takes ownership of list (not of the objects in it).
  explicit TLockableStringsOwner(TStrings* list);
  TLockableStringsOwner();
  ~TLockableStringsOwner() override;

  TStrings& Lock() override;
  void Unlock() override;
  void AddObject(const std::string& text, TObject* obj) override;
  bool IsEmpty() override;
  TObject* FindObject(const std::string& text) override;
  void RemoveObject(TObject* obj) override;
  void Clear() override;
  void FreeObjects() override;

 private:
  TStrings* FList;
  platform::TRecursiveMutex FSection;
};

TIntfPtr<IStringsLockable> MakeLockableStrings(TStrings* list);

}  // namespace qv
