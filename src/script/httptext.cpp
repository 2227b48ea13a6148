/*
 * Reads the code page settings of script texts from the current cash state and converts such texts
 * to UTF-8 with them. SimpleRequest fetches the settings once and uses them for both URL and post
 * text.
 */
#include "script/httptext.h"

#include "base/lang/langconv.h"
#include "base/tasks/tasks.h"
#include "orders/cashstate.h"

namespace qv {

namespace {

THttpTextCodePage ReadCodePage() {
  THttpTextCodePage cp;
  TCashState* state = GetCurrentCashState();
  if (!state) return cp;
  cp.Charset = static_cast<int32_t>(state->GetParamValue(82));
  cp.AltCharset = static_cast<int32_t>(state->GetParamValue(83));
  cp.MainLangId = static_cast<int32_t>(state->GetParamValue(4));
  cp.AltLangId = static_cast<int32_t>(state->GetParamValue(5));
  return cp;
}

}  // namespace

THttpTextCodePage CurrentHttpTextCodePage() {
  if (IsInTrustedThread()) return ReadCodePage();
  THttpTextCodePage cp;
  // Capturing `cp` by reference relies on this call waiting until the task has finished.
  RunInTrustedTask("Script HTTP text code page", {}, [&cp](tDynIntegerArray&) { cp = ReadCodePage(); });
  return cp;
}

std::string HttpTextToUtf8(std::string_view text, const THttpTextCodePage& codePage) {
  // For charset 1 the other three fields have no effect.
  if (codePage.Charset == 1) return AnsiToUtf8(text);
  return WideToUtf8(ConvertTextToWideByLanguage(codePage.Charset, text, codePage.AltCharset, codePage.MainLangId,
                                                codePage.AltLangId));
}

}  // namespace qv
