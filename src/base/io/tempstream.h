#pragma once
// Small stream utilities beside the queued files: a holder that owns a
// temporary stream and hands it out as a counted interface, a file search,
// and whole-stream copies to a file or a text.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/streams.h"

namespace qv {

class ITempStream : public virtual IInterface {
 public:
  static constexpr const char* IID = "{C6928FDE-E474-4140-8E4C-FF193BDDDA6C}";
  virtual TStream* GetStream() = 0;
  // The stream moved to position 0.
  virtual TStream* GetStreamFromStart() = 0;
  // The memory block of a memory stream; raises for other streams.
  virtual void* RAWPTR() = 0;
  virtual int64_t GetSize() = 0;
};

// Owns its stream and frees it when the last reference goes.
class TTempStream : public TCountedIntf<ITempStream> {
 public:
  // Takes stream over; a size other than -1 is set at once.
  explicit TTempStream(TStream* stream, int64_t size = -1);
  ~TTempStream() override;
  TTempStream(const TTempStream&) = delete;
  TTempStream& operator=(const TTempStream&) = delete;

  TStream* GetStream() override { return FStream; }
  TStream* GetStreamFromStart() override;
  void* RAWPTR() override;
  int64_t GetSize() override { return FStream->Size(); }

 private:
  TStream* FStream;
};

// Clears list and adds the mask's folder followed by the name of every file
// or folder matching the mask; answers the number added. A missing list is
// an assertion failure.
int FindFiles(const std::string& mask, std::vector<std::string>* list);
// Creates (replaces) the file with the whole stream; the position stays.
void SaveStreamToFile(TStream& stream, const std::string& fileName);
// The whole content from position 0.
std::string StreamToString(TMemoryStream& stream);

}  // namespace qv
