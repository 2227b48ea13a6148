/*
 * Hands out an owned temporary stream through a counted interface and provides a sorted file
 * search and whole-stream copies to a file or a string. The holder deletes its stream on
 * destruction, so a pointer taken from it must not outlive the last reference.
 */
#include "base/io/tempstream.h"

#include "platform/filesys.h"

#include <algorithm>

#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/io/qvfileut.h"

namespace qv {

TTempStream::TTempStream(TStream* stream, int64_t size) : FStream(stream) {
  if (size != -1) FStream->SetSize(size);
}

TTempStream::~TTempStream() { delete FStream; }

TStream* TTempStream::GetStreamFromStart() {
  FStream->SetPosition(0);
  return FStream;
}

void* TTempStream::RAWPTR() {
  if (auto* m = dynamic_cast<TMemoryStream*>(FStream)) return m->Memory();
  throw Exception("TTempStream.RAWPTR: unable to load RAWPTR");
}

int FindFiles(const std::string& mask, std::vector<std::string>* list) {
  if (!list) AssertionFailed("FindFiles: no list", "common.lib/queuedFile", __LINE__);
  list->clear();
  // The cut falls after the last slash: "a/b*.txt" gives the folder "a/" and the pattern "b*.txt".
  // Without a slash the folder is empty and bare names come back.
  size_t slash = mask.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  std::vector<std::string> names;
  for (std::string& name : platform::FolderEntries(folder))
    if (MatchesMask(name, pattern)) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) list->push_back(folder + n);
  return static_cast<int>(list->size());
}

void SaveStreamToFile(TStream& stream, const std::string& fileName) {
  int64_t pos = stream.Position();
  try {
    TFileStream f(fileName, fmCreate);
    if (stream.Size() > 0) f.CopyFrom(stream, 0);
  } catch (...) {
    // A failed create or copy puts the position back too, before the exception goes on to the
    // caller.
    stream.SetPosition(pos);
    throw;
  }
  stream.SetPosition(pos);
}

std::string StreamToString(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

}  // namespace qv
