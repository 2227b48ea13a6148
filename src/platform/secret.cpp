/*
 * Keeps secret bytes from outliving their use: assignment, Clear and the destructor wipe the
 * buffer through WipeMemory.
 */
#include "platform/secret.h"

#include <sys/prctl.h>

#include <cstring>

namespace qv::platform {

void WipeMemory(void* data, size_t size) {
  if (data && size) ::explicit_bzero(data, size);
}

TSecret& TSecret::operator=(const TSecret& other) {
  if (this != &other) {
    // Wiped first, because the assignment may free the old buffer with its bytes still in it.
    Clear();
    FBytes = other.FBytes;
  }
  return *this;
}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
  if (this != &other) {
    Clear();
    FBytes.swap(other.FBytes);
    // Short strings live inside the object, so the swap can leave their bytes behind in other.
    other.Clear();
  }
  return *this;
}

TSecret::~TSecret() { Clear(); }

void TSecret::Clear() {
  // The whole buffer: bytes beyond the size may still hold an earlier value.
  WipeMemory(FBytes.data(), FBytes.capacity());
  FBytes.clear();
}

void TSecret::TrimLineEnd() {
  size_t n = FBytes.size();
  while (n > 0 && (FBytes[n - 1] == '\n' || FBytes[n - 1] == '\r')) FBytes[--n] = '\0';
  FBytes.resize(n);
}

bool operator==(const TSecret& a, const TSecret& b) {
  // Compared without stopping at the first difference.
  if (a.FBytes.size() != b.FBytes.size()) return false;
  // Differences gather over all bytes, so the time does not show where the first one lies.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.FBytes.size(); ++i)
    diff |= static_cast<unsigned char>(a.FBytes[i] ^ b.FBytes[i]);
  return diff == 0;
}

bool KeepSecretsFromDumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace qv::platform
