#pragma once
// The system's objects as libraries hold them: a library receives a counted
// interface that stands for an object by its handle (base/object/objhandles.h),
// never the object's address, so a stale one answers nothing instead of
// reaching freed memory. One stands-for object per object, kept until the
// module's end.
#include "devices/qv7intf.h"

namespace qv {

class TObject;

// The interface a library receives for obj (nil for nil).
IQvUnknown* ObjectToLibrary(TObject* obj);
// The object a library's interface stands for; nil for nil, for an
// interface that is not one of ours and for an object freed since.
TObject* ObjectFromLibrary(IQvUnknown* intf);
// Forgets every stands-for object (the module's end).
void ReleaseLibraryObjects();

}  // namespace qv
