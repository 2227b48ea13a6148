// Feeds arbitrary bytes to the text conversions and the old dictionary form.
// Every 8-bit page must give the bytes back; wide text read from UTF-8 must
// come back the same from the UTF-8 it is written as (a surrogate pair read
// in its two-sequence form is written as one 4-byte sequence, so the bytes
// themselves may differ).
#include <cstdint>
#include <string>

#include "base/lang/langconv.h"
#include "base/lang/localize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 866, 42}) {
    if (qv::WideToAnsiCP(cp, qv::AnsiToWideCP(cp, text)) != text) __builtin_trap();
  }
  const std::u16string wide = qv::Utf8ToWide(text);
  if (!wide.empty()) {
    const std::string utf8 = qv::WideToUtf8(wide);
    if (qv::Utf8ToWide(utf8) != wide) __builtin_trap();
    if (utf8 != text && qv::WideToUtf8(qv::Utf8ToWide(utf8)) != utf8) __builtin_trap();
  }
  qv::AnsiToWideCP(qv::CodePageUtf8, text);
  qv::CP1258ToWide(qv::VietBytesToCP1258(qv::CP1258ToVietBytes(text)));
  for (int kind = 0; kind <= 4; ++kind) qv::WideToAnsiLang(204, kind, qv::AnsiToWideLang(204, kind, text));
  qv::TDictionary dict;
  dict.LoadFromOldForm(text);
  return 0;
}
