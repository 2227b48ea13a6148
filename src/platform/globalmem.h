#pragma once
// Global memory blocks: movable heap blocks reached through a handle and
// locked to get their address, with the allocation calls of the platform.
// Failures answer nil and leave ENOMEM as the last system error.
#include <cstddef>

namespace qv {

struct TGlobalBlock;
using HGLOBAL = TGlobalBlock*;

constexpr unsigned GMEM_FIXED = 0x0000;
constexpr unsigned GMEM_MOVEABLE = 0x0002;
constexpr unsigned GMEM_ZEROINIT = 0x0040;

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);
// Keeps the handle; on failure answers nil and the block stays as it was.
HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, unsigned flags);
// Answers nil on success.
HGLOBAL GlobalFree(HGLOBAL h);
void* GlobalLock(HGLOBAL h);
// Answers whether the block is still locked.
bool GlobalUnlock(HGLOBAL h);
size_t GlobalSize(HGLOBAL h);

}  // namespace qv
