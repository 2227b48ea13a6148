/*
 * Edits string lists as sets, splits, joins and filters them, and wraps one list for use by
 * several threads. The set functions look texts up with IndexOf, so the list searched decides what
 * counts as equal. Loops that delete while walking a list run from its end, since a deletion
 * shifts only the entries behind it. The lockable owner guards its list with one section, held per
 * operation or from Lock to Unlock.
 */
#include "refs/values/strlstut.h"

#include <memory>
#include <mutex>

#include "base/object/assertion.h"
#include "base/text/format.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// Begin/end update on every path out.
class TUpdateScope {
 public:
  explicit TUpdateScope(TStrings& list) : FList(list) { FList.BeginUpdate(); }
  ~TUpdateScope() { FList.EndUpdate(); }

 private:
  TStrings& FList;
};

// Whether list holds text, compared as `list` compares.
bool Contains(const TStrings& list, const std::string& text) { return list.IndexOf(text) >= 0; }

}  // namespace

void KeepStringsFound(TStrings& target, const TStrings& source) {
  TUpdateScope update(target);
  for (int i = target.Count() - 1; i >= 0; --i)
    if (!Contains(source, target.Get(i))) target.Delete(i);
}

// Source is walked from its end, so an unsorted target gets new entries in reverse order. With
// target {a, b} and source {b, c}, c is added, then b deleted, leaving {a, c}. A text target lacks
// and source holds twice is added, then deleted again.
void ToggleStrings(TStrings& target, const TStrings& source) {
  TUpdateScope update(target);
  for (int i = source.Count() - 1; i >= 0; --i) {
    const std::string& s = source.Get(i);
    int at = target.IndexOf(s);
    if (at < 0)
      target.Add(s);
    else
      target.Delete(at);
  }
}

void mergeStrings(TStrings& target, const TStrings* source, int operation) {
  // Without a source nothing happens, and the operation is not even checked.
  if (!source) return;
  switch (operation) {
    case msoKeepFound:
      KeepStringsFound(target, *source);
      break;
    case msoToggle:
      ToggleStrings(target, *source);
      break;
    default:
      AssertionFailed("strLstUT.mergeStrings: usupported operation type", "STANDART/strLstUT", __LINE__);
  }
}

// After the counts agree, b is toggled into a copy of a: {x, y} against {y, x} empties the copy,
// while {x, y} against {y, z} leaves x and z. Neither argument is changed.
bool SameStringSets(const TStrings& a, const TStrings& b) {
  if (a.Count() != b.Count()) return false;
  TStringList copy;
  copy.AddStrings(a);
  ToggleStrings(copy, b);
  return copy.Count() == 0;
}

void RemoveStringsFound(TStrings& list, const TStrings& other) {
  for (int i = list.Count() - 1; i >= 0; --i)
    if (Contains(other, list.Get(i))) list.Delete(i);
}

bool RemoveString(TStrings& list, const std::string& text) {
  int at = list.IndexOf(text);
  if (at < 0) return false;
  list.Delete(at);
  return true;
}

void RemoveAllOf(TStrings& list, const std::string& text) {
  while (RemoveString(list, text)) {
  }
}

void DeleteStringAt(TStrings& list, int index) { list.Delete(index); }

void FilterStrings(TStrings& list, const TStringsFilterCallback& callback, void* data) {
  if (!callback) return;
  for (int i = list.Count() - 1; i >= 0; --i)
    if (!callback(data, list, i)) list.Delete(i);
}

void WrapStrings(TStrings& list, const std::string& prefix, const std::string& suffix) {
  for (int i = 0; i < list.Count(); ++i) list.Put(i, prefix + list.Get(i) + suffix);
}

std::string JoinStrings(const TStrings& list, const std::string& separator) {
  std::string r;
  for (int i = 0; i < list.Count(); ++i) {
    // Tests the text built so far, not the index: with "," the entries "", "a", "b" give "a,b",
    // but "a", "", "b" give "a,,b".
    if (!r.empty()) r += separator;
    r += list.Get(i);
  }
  return r;
}

void SplitToStrings(TStrings& list, const std::string& text, char delimiter) {
  TUpdateScope update(list);
  list.Clear();
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      // What follows the last delimiter is an entry even when empty: "a;" split at ';' gives "a"
      // and "".
      list.Add(text.substr(start));
      break;
    }
    list.Add(text.substr(start, at - start));
    start = at + 1;
  }
}

void StringsToArray(const TStrings& list, std::vector<std::string>& out) {
  out.clear();
  out.reserve(size_t(list.Count()));
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
}

void SplitToStringArray(const std::string& text, char delimiter, std::vector<std::string>& out) {
  TStringList tmp;
  SplitToStrings(tmp, text, delimiter);
  StringsToArray(tmp, out);
}

void FreeStringListObjects(TStrings* list) {
  if (!list) return;
  while (list->Count() > 0) {
    int last = list->Count() - 1;
    TObject* obj = list->GetObject(last);
    // The entry goes first, so the list no longer points at the object while its destructor runs.
    list->Delete(last);
    delete obj;
  }
}

void AddFormatted(TStrings& list, std::string_view format, TOpenArray args) { list.Add(Format(format, args)); }

// ---------------------------------------------------------------------------

TLockableStringsOwner::TLockableStringsOwner(TStrings* list) : FList(list ? list : new TStringList) {}
TLockableStringsOwner::TLockableStringsOwner() : FList(new TStringList) {}
TLockableStringsOwner::~TLockableStringsOwner() { delete FList; }

// The section stays held from Lock to Unlock, across calls: beyond what the
// thread-safety analysis follows.
TStrings& TLockableStringsOwner::Lock() NO_THREAD_SAFETY_ANALYSIS {
  // The section is recursive: its holder may call the other methods before Unlock. Each Lock needs
  // its own Unlock on the same thread.
  FSection.lock();
  return *FList;
}

void TLockableStringsOwner::Unlock() NO_THREAD_SAFETY_ANALYSIS { FSection.unlock(); }

void TLockableStringsOwner::AddObject(const std::string& text, TObject* obj) {
  platform::TLockGuard g(FSection);
  FList->AddObject(text, obj);
}

bool TLockableStringsOwner::IsEmpty() {
  platform::TLockGuard g(FSection);
  return FList->Count() == 0;
}

TObject* TLockableStringsOwner::FindObject(const std::string& text) {
  platform::TLockGuard g(FSection);
  int at = FList->IndexOf(text);
  // Null means no such text or an entry without an object. The section is released on return and
  // does not keep the object alive.
  return at < 0 ? nullptr : FList->GetObject(at);
}

void TLockableStringsOwner::RemoveObject(TObject* obj) {
  platform::TLockGuard g(FSection);
  int at = FList->IndexOfObject(obj);
  if (at >= 0) FList->Delete(at);
}

void TLockableStringsOwner::Clear() {
  platform::TLockGuard g(FSection);
  FList->Clear();
}

void TLockableStringsOwner::FreeObjects() {
  platform::TLockGuard g(FSection);
  for (int i = 0; i < FList->Count(); ++i) {
    TObject* obj = FList->GetObject(i);
    // Cleared before the delete, so a destructor that looks into the list on this thread meets no
    // dangling pointer; the texts stay.
    FList->PutObject(i, nullptr);
    delete obj;
  }
}

TIntfPtr<IStringsLockable> MakeLockableStrings(TStrings* list) {
  return TIntfPtr<IStringsLockable>(new TLockableStringsOwner(list));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TLockableStringsOwner)
}  // namespace qv
