#pragma once
// The code page of the texts scripts hand to HttpGet and HttpPost: their
// URL and post text are 8-bit texts of the main language, chosen by the
// cash state's parameters 82 (the main charset), 83 (the alternative
// charset), 4 and 5 (the two languages). Charset 1 is the process's own
// code page.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct THttpTextCodePage {
  int32_t Charset = 1;
  int32_t AltCharset = 0;
  int32_t MainLangId = 0;
  int32_t AltLangId = 0;
};

// The current cash state's choice; charset 1 without a cash state. The
// state is task data: a thread outside the task thread has a task read it
// and waits.
THttpTextCodePage CurrentHttpTextCodePage();

// The text as UTF-8. Raises EOSError for a charset without a code page.
std::string HttpTextToUtf8(std::string_view text, const THttpTextCodePage& codePage);

}  // namespace qv
