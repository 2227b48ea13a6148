// Feeds arbitrary bytes to the journal reader: as journal XML, and as a
// packed journal (a 7z archive, with and without the password it is
// encrypted with).
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/object/sysutils.h"
#include "base/object/streams.h"
#include "base/unpack/unpack.h"
#include "fuzz/fuzzfile.h"
#include "sync/dbsync/dbsyncjournal.h"

namespace {

qv::TDBSyncJournal& Journal() {
  static qv::TDBSyncJournal* journal = [] {
    // Keeps the sanitizers to the reading: no archive may unpack more than
    // a few megabytes.
    qv::SetUnpackLimit(uint64_t(8) << 20);
    // What the reader writes goes to the process's own folder, removed when
    // the process ends.
    static qv::fuzz::TScratchFolder folder;
    return new qv::TDBSyncJournal(folder.Path, "qv7", "Secret", "VERSION");
  }();
  return *journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the form; the rest is the file.
  const bool packed = data[0] & 1;
  qv::TStringStream stream(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    Journal().ReadFromStream(stream, packed);
  } catch (const qv::Exception&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
