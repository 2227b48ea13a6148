#pragma once
// Numbers that stand for in-process objects where a caller can only hold a
// 64-bit value (a script's integer, a plug-in's handle, an order line's
// "Order" and "Visit" values). A handle is an entry of one table, never an
// address: an unknown or stale number answers nil instead of reaching freed
// memory. Every object drops its handle when it is freed.
#include <cstdint>

namespace qv {

class TObject;

// The handle of obj, made on first request (numbers count up from 1 and are
// never reused); 0 for nil.
int64_t ObjectHandle(TObject* obj);
// The object of a handle; nil for 0, an unknown number or a dropped object.
TObject* ObjectOfHandle(int64_t handle);
// Forgets obj's handle (nothing when it has none). Cheap while the table is
// empty, so destructors may call it unconditionally.
void DropObjectHandle(TObject* obj);

}  // namespace qv
