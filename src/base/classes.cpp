/*
 * Keeps a mutex-guarded map from upper-cased names to classes, and supplies the default behaviour
 * of persistent objects and streams. Copying an object is handed from the target to the source,
 * and ends in an exception unless a class overrides one of the two steps. The stream helpers are
 * built on the virtual Read, Write and Seek, so they work for the memory stream, which keeps its
 * bytes in a string, as for other streams.
 */
#include "base/classes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace qv {

namespace {

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

struct TClassRegistry {
  std::mutex Lock;
  std::map<std::string, TClass> ByName;  // upper-case names
};

// Built on the first call, so classes can register during static initialization, whatever the
// order of the source files.
TClassRegistry& Registry() {
  static TClassRegistry r;
  return r;
}

}  // namespace

void RegisterClass(TClass cls) {
  if (!cls) return;
  auto& r = Registry();
  std::lock_guard g(r.Lock);
  // emplace leaves an existing entry alone, so a repeat of the same class passes and a different
  // one throws.
  auto [it, added] = r.ByName.emplace(UpperAscii(cls->ClassName()), cls);
  if (!added && it->second != cls)
    throw EFilerError(FormatText("A class named %s already exists", cls->ClassName().c_str()));
}

// Each class takes the lock separately; if one throws, those before it stay registered.
void RegisterClasses(std::initializer_list<TClass> classes) {
  for (TClass c : classes) RegisterClass(c);
}

void UnRegisterClass(TClass cls) {
  if (!cls) return;
  auto& r = Registry();
  std::lock_guard g(r.Lock);
  auto it = r.ByName.find(UpperAscii(cls->ClassName()));
  // A different class holding the same name keeps its entry.
  if (it != r.ByName.end() && it->second == cls) r.ByName.erase(it);
}

TClass GetClass(std::string_view name) {
  auto& r = Registry();
  std::lock_guard g(r.Lock);
  auto it = r.ByName.find(UpperAscii(name));
  return it == r.ByName.end() ? nullptr : it->second;
}

TClass FindClass(std::string_view name) {
  TClass c = GetClass(name);
  // The view need not end in a null, so its length is passed along.
  if (!c) throw EClassNotFound(FormatText("Class %.*s not found", int(name.size()), name.data()));
  return c;
}

// ---------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* source) {
  if (source) {
    source->AssignTo(this);
    return;
  }
  throw EConvertError(FormatText("Cannot assign a nil to a %s", ClassName().c_str()));
}

void TPersistent::AssignTo(TPersistent* dest) {
  throw EConvertError(FormatText("Cannot assign a %s to a %s", ClassName().c_str(),
                                 dest ? dest->ClassName().c_str() : "nil"));
}

void TPersistent::DefineProperties(TFiler&) {}

// ---------------------------------------------------------------------------

int64_t TStream::Size() {
  // Measures by seeking to the end, then restores the position.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A short read is not retried, and the bytes it took stay consumed.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t result = count;
  char buf[61440];
  while (count > 0) {
    // Copies in blocks: 100000 bytes go as 61440 and then 38560.
    int32_t n = int32_t(std::min<int64_t>(count, sizeof buf));
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    count -= n;
  }
  return result;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPos >= int64_t(FData.size())) return 0;
  int32_t n = int32_t(std::min<int64_t>(count, int64_t(FData.size()) - FPos));
  std::memcpy(buffer, FData.data() + FPos, size_t(n));
  FPos += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPos < 0) return 0;
  // Writing past the end fills the gap with zeros: 2 bytes at position 6 of a 4-byte stream make
  // it 8 long, with bytes 4 and 5 zero.
  if (FPos + count > int64_t(FData.size())) FData.resize(size_t(FPos + count));
  std::memcpy(FData.data() + FPos, buffer, size_t(count));
  FPos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPos = offset; break;
    case soCurrent: FPos += offset; break;
    case soEnd: FPos = int64_t(FData.size()) + offset; break;
  }
  return FPos;
}

void TMemoryStream::SetSize(int64_t newSize) {
  FData.resize(size_t(std::max<int64_t>(newSize, 0)));
  if (FPos > newSize) FPos = newSize;
}

}  // namespace qv
