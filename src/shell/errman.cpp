/*
 * Forwards error-manager calls to the coded-error library, adding no state.
 */
#include "shell/errman.h"

#include "base/errors/errors.h"

namespace qv {

// Without qv:: the member would call itself endlessly.
void TCodedErrorManager::ApplyErrorCodeList(const std::string& list) { qv::ApplyErrorCodeList(list); }

void TCodedErrorManager::GetLastError(int& number, std::string& text) {
  number = LastError();
  text = LastErrorMessage();
}

}  // namespace qv
