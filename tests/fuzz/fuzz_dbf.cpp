// Opens arbitrary bytes as a dBase table and walks every record and field.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "fuzz/fuzzfile.h"
#include "shell/dbftable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = qv::fuzz::ScratchPath("fuzz_dbf", ".dbf");
  // The table is opened by file name, so the input goes through a file; "wb" truncates it, leaving
  // no tail of a longer earlier input.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  qv::TDbfTable t;
  t.SetFileName(path);
  try {
    t.Open();
    int steps = 0;
    // Stops after 1000 records, however many the input makes the table report.
    for (t.First(); !t.Eof() && steps < 1000; t.Next(), ++steps) {
      for (int i = 0; i < t.FieldCount(); ++i) {
        (void)t.Fields(i).AsString();
        // Caught per field, so one unreadable number does not end the walk.
        try {
          if (t.Fields(i).FieldType() == 'N') (void)t.Fields(i).AsInteger();
        } catch (const std::invalid_argument&) {
        }
      }
    }
  } catch (const qv::EDbfError&) {
  }
  return 0;
}
