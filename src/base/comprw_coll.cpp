#include "base/comprw_coll.h"

#include "base/comprw.h"

namespace qv {

namespace {
void CollectCodes(const std::exception& e, std::vector<int>& codes, int depth) {
  if (auto* c = dynamic_cast<const ECodedFailure*>(&e)) codes.push_back(c->Code);
  if (depth > 64) return;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    CollectCodes(inner, codes, depth + 1);
  } catch (...) {
  }
}
}  // namespace

std::vector<int> CodedErrorChain(const std::exception& e) {
  std::vector<int> codes;
  CollectCodes(e, codes, 0);
  return codes;
}

// Collections are not in place yet: nothing is a collection.
TSortCollection* AsSortCollection(TObject*) { return nullptr; }
TIdentItem* AsIdentItem(TObject*) { return nullptr; }
TCollection* AsPlatformCollection(TObject*) { return nullptr; }
bool ItemCanBeTransfered(TIdentItem*) { return true; }
bool IsIdentItemClass(TClass) { return false; }
int32_t IdentOf(TIdentItem*) { return 0; }

bool NetReaderMayCreate(TClass cls) {
  if (!cls || GetClass(cls->ClassName()) != cls) return false;  // registered data classes only
  return cls->InheritsFrom(tAutoCreatePersistent::ClassInfo()) && cls->CanCreate();
}

void TNetReader::ReadSortCollection(TSortCollection*) {}
void TNetReader::ReadItem(TSortCollection*, TIdentItem*, bool, TPropCache*) {}
TPersistent* TNetReader::ReadOneItemCollection(TIdentItem*, TClass) { return nullptr; }
void TNetReader::ReadCollection(TCollection*) {}

void TNetWriter::WriteSortCollection(TSortCollection*) {}
void TNetWriter::WriteOneItemCollection(TIdentItem*) {}
void TNetWriter::WriteCollectionProperty(TCollection*) {}
TIdentItem* TNetWriter::GetCollectionItem(TSortCollection*, int) { return nullptr; }

}  // namespace qv
