/*
 * Implements the sorted, owning lists of module descriptions and the checksums that are compared
 * with them. A description creates its parameter list on demand, and each parameter its value
 * list, while the setters copy what they are given. Lookups in TWModDescList build a temporary key
 * and rely on the same Compare that orders the items. The file and stream checksums feed block
 * after block into a running value, so block sizes do not affect the result.
 */
#include "shell/wmodules.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/netstream/comprw.h"
#include "base/object/oserror.h"
#include "base/object/textutils.h"
#include "platform/filesys.h"
#include "shell/shellsvc.h"

namespace qv {

// ---- parameters

TWModParValueList::TWModParValueList() { SetItemClass(TWModParValue::ClassInfo()); }
TWModParValueList::~TWModParValueList() { FreeAll(); }

TWModParameter::~TWModParameter() = default;

// The parameter owns the list; callers must not free it, and SetValues(nullptr) makes the pointer
// invalid.
TWModParValueList* TWModParameter::GetValues() {
  if (!FValues) FValues = std::make_unique<TWModParValueList>();
  return FValues.get();
}

void TWModParameter::SetValues(TWModParValueList* values) {
  // Handing back the parameter's own list changes nothing and avoids assigning a list to itself.
  if (values == FValues.get()) return;
  if (!values) {
    FValues.reset();
    return;
  }
  // The values are copied into the own list, so the caller keeps ownership of the one passed in.
  GetValues()->Assign(values);
}

TWModParamList::TWModParamList() { SetItemClass(TWModParameter::ClassInfo()); }
TWModParamList::~TWModParamList() { FreeAll(); }

// ---- descriptions

TWModDescript::~TWModDescript() = default;

TWModParamList* TWModDescript::GetParams() {
  if (!FParams) FParams = std::make_unique<TWModParamList>();
  return FParams.get();
}

void TWModDescript::SetParams(TWModParamList* params) {
  if (params == FParams.get()) return;
  // Null drops the list; the next GetParams starts with an empty one.
  if (!params) {
    FParams.reset();
    return;
  }
  GetParams()->Assign(params);
}

void TWModDescript::LoadFromStream(TStream& stream) {
  // Tests the field, not GetParams, so that no list is created just to be emptied.
  if (FParams) FParams->FreeAll();
  ReadObjectFromStreams(this, nullptr, stream);
}

void TWModDescript::SaveToStream(TStream& stream) { WriteObjectToStreams(this, nullptr, stream, "*"); }

void TWModDescript::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead);
  // LoadFromStream is virtual, so a class that overrides it changes the file form as well.
  LoadFromStream(f);
}

void TWModDescript::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---- lists

TWModDescList::TWModDescList() : TSortCollection() {
  SetCapacity(4);
  SetDelta(32);
  SetItemClass(TWModDescript::ClassInfo());
}
TWModDescList::~TWModDescList() { FreeAll(); }

// Names are compared first, ignoring case, and idents only break a tie: ("A.DLL", 2) and ("a.dll",
// 5) have equal names, so 2 < 5 gives -1. Idents are compared, not subtracted, which could
// overflow.
int32_t TWModDescList::Compare(void* a, void* b) {
  // The list stores TIdentItem pointers as void*, so the cast must go back through TIdentItem; Add
  // and Search are given that same type.
  auto* x = static_cast<TWModDescript*>(static_cast<TIdentItem*>(a));
  auto* y = static_cast<TWModDescript*>(static_cast<TIdentItem*>(b));
  int c = CompareText(x->FFileName, y->FFileName);
  if (c != 0) return c < 0 ? -1 : 1;
  return x->FModIdent < y->FModIdent ? -1 : x->FModIdent > y->FModIdent ? 1 : 0;
}

void TWModDescList::Assign(TPersistent* source) {
  auto* src = dynamic_cast<TWModDescList*>(source);
  if (!src) return TSortCollection::Assign(source);
  FreeAll();
  FVersion = src->FVersion;
  for (int32_t i = 0; i < src->Count(); ++i) {
    TWModDescript* from = src->Items(i);
    // Created from the item's runtime class, so a TWMFile stays a TWMFile in the copy. The
    // unique_ptr frees the copy if Assign throws.
    std::unique_ptr<TWModDescript> copy(static_cast<TWModDescript*>(from->ClassType()->Create(0)));
    // The fields are filled before Add, because the file name and ident decide the item's place in
    // the order.
    copy->Assign(from);
    Add(static_cast<TIdentItem*>(copy.release()));
  }
}

int32_t TWModDescList::IndexOfModule(const std::string& fileName, int32_t modIdent) {
  // Only the two fields that Compare reads are set in this temporary key. Should Compare ever use
  // another field, it must be set here too.
  TWModDescript key;
  key.FFileName = fileName;
  key.FModIdent = modIdent;
  int32_t index = 0;
  if (!Search(static_cast<TIdentItem*>(&key), index)) return -1;
  return index;
}

// The result still belongs to the list and is valid only as long as the item stays in it.
TWModDescript* TWModDescList::FindModule(const std::string& fileName, int32_t modIdent) {
  int32_t i = IndexOfModule(fileName, modIdent);
  return i < 0 ? nullptr : Items(i);
}

TWModDescCloneList::TWModDescCloneList() = default;
// The list must be emptied here: the base destructor runs next and calls FreeAll, and by then the
// FreeItem override below no longer applies, so borrowed items still in the list would be freed.
TWModDescCloneList::~TWModDescCloneList() { DeleteAll(); }
void TWModDescCloneList::FreeItem(void*) {}

namespace wmconf {
TCashConfList::TCashConfList() { SetItemClass(TCashConfig::ClassInfo()); }
TCashConfList::~TCashConfList() { FreeAll(); }
}  // namespace wmconf

void RegisterWorkModuleClasses() {
  static std::once_flag once;
  // Concurrent callers wait until the first registration has finished; if it throws, the next call
  // tries again.
  std::call_once(once, [] {
    RegisterClasses({TWModParValue::ClassInfo(), TWModParValueList::ClassInfo(), TWModParameter::ClassInfo(),
                     TWModParamList::ClassInfo(), TWModDescript::ClassInfo(), TWMFile::ClassInfo(),
                     TWModDescList::ClassInfo(), TWModDescCloneList::ClassInfo(), wmconf::TCashConfig::ClassInfo(),
                     wmconf::TCashConfList::ClassInfo()});
  });
}

// ---- checksums

namespace {

constexpr int32_t kChecksumBlock = 16384;

const uint32_t* CRCTable() {
  static const uint32_t* table = reinterpret_cast<const uint32_t*>(get_crc_table());
  return table;
}

template <class F>
void ReadStreamBlocks(TStream& stream, F take) {
  // The checksum covers the whole stream wherever it stood before; afterwards the stream is left
  // where reading ended, not at its old position.
  stream.SetPosition(0);
  std::array<char, kChecksumBlock> buf;
  // A short read passes on just the n bytes read. The view points into buf, which the next read
  // overwrites, so take must not keep it.
  for (int32_t n; (n = stream.Read(buf.data(), kChecksumBlock)) > 0;) take(std::string_view(buf.data(), size_t(n)));
}

template <class F>
void ReadFileBlocks(const std::string& fileName, F take) {
  // A read error raises, so no checksum of a partly read file is returned.
  if (int e = platform::ReadFileChunks(fileName, take)) RaiseLastOSError(e);
}

}  // namespace

// The whole state is in h, so passing one piece's result as h for the next equals a single call
// over the joined bytes.
uint32_t StringROL32(std::string_view bytes, uint32_t h) {
  const uint32_t* table = CRCTable();
  for (unsigned char b : bytes) {
    // With h = 0x1234 and b = 0x81, t is 0x12 and r is 2; the byte rotated left by 2 is 0x06, and
    // 0x06 ^ 0x34 selects table entry 0x32, which is XORed with 0x12.
    uint32_t t = h >> 8;
    unsigned r = t & 7;
    unsigned char rb = r ? static_cast<unsigned char>((b << r) | (b >> (8 - r))) : b;
    h = t ^ table[(rb ^ h) & 0xFF];
  }
  return h;
}

uint32_t StreamCRC32(TStream& stream) {
  // The seed is 0, and an empty stream returns it unchanged.
  uint32_t c = 0;
  ReadStreamBlocks(stream, [&](std::string_view piece) { c = StringCRC32(piece, c); });
  return c;
}

uint32_t FileCRC32(const std::string& fileName) {
  uint32_t c = 0;
  ReadFileBlocks(fileName, [&](std::string_view piece) { c = StringCRC32(piece, c); });
  return c;
}

uint32_t FileROL32(const std::string& fileName) {
  uint32_t h = 0;
  ReadFileBlocks(fileName, [&](std::string_view piece) { h = StringROL32(piece, h); });
  return h;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TWModParValue)
QV_CLASS_IMPL(TWModParValueList)
QV_CLASS_IMPL(TWModParameter)
QV_CLASS_IMPL(TWModParamList)
QV_CLASS_IMPL(TWModDescript)
QV_CLASS_IMPL(TWMFile)
QV_CLASS_IMPL(TWModDescList)
QV_CLASS_IMPL(TWModDescCloneList)
QV_CLASS_IMPL(wmconf::TCashConfig)
QV_CLASS_IMPL(wmconf::TCashConfList)
}  // namespace qv
