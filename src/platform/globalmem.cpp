/*
 * Each handle points to a small record with the data pointer, the requested size and a lock count,
 * so the data can move while the handle stays the same. GlobalLock gives the current address; the
 * count does not pin it.
 */
#include "platform/globalmem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {

struct TGlobalBlock {
  void* Data = nullptr;
  size_t Size = 0;
  int Locks = 0;
};

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
  auto* b = new (std::nothrow) TGlobalBlock;
  if (!b) {
    errno = ENOMEM;
    return nullptr;
  }
  // Zero bytes still allocates one, so a null pointer always means failure.
  b->Data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!b->Data) {
    delete b;
    errno = ENOMEM;
    return nullptr;
  }
  b->Size = bytes;
  return b;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, unsigned flags) {
  if (!h) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = std::realloc(h->Data, bytes ? bytes : 1);
  if (!p) {
    errno = ENOMEM;
    return nullptr;
  }
  // Only the grown tail is cleared: from 10 to 16 bytes, offsets 10 to 15.
  if ((flags & GMEM_ZEROINIT) && bytes > h->Size)
    std::memset(static_cast<char*>(p) + h->Size, 0, bytes - h->Size);
  h->Data = p;
  h->Size = bytes;
  return h;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (h) {
    std::free(h->Data);
    delete h;
  }
  return nullptr;
}

void* GlobalLock(HGLOBAL h) {
  if (!h) {
    errno = EINVAL;
    return nullptr;
  }
  ++h->Locks;
  return h->Data;
}

bool GlobalUnlock(HGLOBAL h) {
  if (!h) return false;
  if (h->Locks > 0) --h->Locks;
  return h->Locks > 0;
}

size_t GlobalSize(HGLOBAL h) { return h ? h->Size : 0; }

}  // namespace qv
