/*
 * Turns a caught exception into a list of error codes and gives the net reader and writer their
 * answers about collections, which here come down to no collection at all. NetReaderMayCreate
 * decides from a class reference whether the reader may create an object of it.
 */
#include "base/comprw_coll.h"

#include "base/comprw.h"

#include <cstdlib>

namespace qv {

// The error's own code comes first in the result, because tVarRecsStorage adds its own line last
// and the loop walks backwards. An exception of another class gives an empty list.
std::vector<int> CodedErrorChain(const std::exception& e) {
  std::vector<int> codes;
  auto* pe = dynamic_cast<const ProcessErrorException*>(&e);
  if (!pe) return codes;
  if (TStringList* stack = pe->GetXmlErrorStack()) {
    // Lines '<e code="%d" .../>', the oldest cause first.
    for (int i = stack->Count() - 1; i >= 0; --i) {
      const std::string& line = stack->Get(i);
      size_t p = line.find("code=\"");
      // The 6 skips code=" and atoi stops at the closing quote.
      if (p != std::string::npos) codes.push_back(std::atoi(line.c_str() + p + 6));
    }
  }
  if (codes.empty()) codes.push_back(pe->ErrorCode);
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
  // A name registered for another class is refused too.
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
