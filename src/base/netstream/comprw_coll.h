#pragma once
// The collection classes as the net stream sees them: recognising sorted
// collections, identified items and platform collections among objects.
#include "base/object/classes.h"

namespace qv {

class TSortCollection;
class TIdentItem;
class TCollection;

TSortCollection* AsSortCollection(TObject* obj);
TIdentItem* AsIdentItem(TObject* obj);
TCollection* AsPlatformCollection(TObject* obj);
bool ItemCanBeTransfered(TIdentItem* item);
bool IsIdentItemClass(TClass cls);
int32_t IdentOf(TIdentItem* item);
// The transfer filter every writer installs first: a writer whose chain is
// this filter alone asks the items directly.
const void* NetTransferFilterIdentity();
// True when obj's class is known to define no properties of its own: its
// DefineProperties is TPersistent's (told where the compiler can tell it).
bool DefinesNothing(TPersistent* obj);
// NetReaderMayCreate for a class known to be the registered one of its name.
bool NetReaderMayCreateRegistered(TClass cls);

}  // namespace qv
