/*
 * Packs values into three parallel arrays, where the form byte tells how the payload is read. Set
 * chooses the form after Release has given up what the old value held; Get and Text decode it.
 * Arena texts are only appended, and replaced ones count as garbage until CompactArena rewrites
 * the arena.
 */
#include "printdoc/data/pdcells.h"

#include <cstring>
#include <utility>

namespace qv::printdoc {

void TPDCells::Resize(size_t count) {
  // Released before the cut, so that no entry in FAside outlives its index.
  for (size_t i = count; i < FKinds.size(); ++i) Release(i);
  FKinds.resize(count, uint8_t(vtNone));
  FForms.resize(count, kNumber);
  FPayloads.resize(count, 0);
  if (count == 0) Clear();
}

void TPDCells::Clear() {
  FKinds.clear();
  FForms.clear();
  FPayloads.clear();
  FArena.clear();
  FGarbage = 0;
  FAside.clear();
  FKinds.shrink_to_fit();
  FForms.shrink_to_fit();
  FPayloads.shrink_to_fit();
  FArena.shrink_to_fit();
}

VarType TPDCells::Get(size_t i) const {
  VarType v;
  v.Kind = TVarType(FKinds[i]);
  const uint8_t form = FForms[i];
  const uint64_t p = FPayloads[i];
  if (form == kNumber) {
    v.Number = int64_t(p);
  } else if (form == kArena) {
    v.Text.assign(FArena, size_t(p >> 32), size_t(p & 0xFFFFFFFFu));
  } else if (form == kAside) {
    v = FAside.at(i);
  } else {
    char b[kInlineMax];
    std::memcpy(b, &p, sizeof b);
    v.Text.assign(b, size_t(form - kInline));
  }
  return v;
}

std::string TPDCells::Text(size_t i) const {
  const uint8_t form = FForms[i];
  const uint64_t p = FPayloads[i];
  if (form == kNumber) return {};
  if (form == kArena) return FArena.substr(size_t(p >> 32), size_t(p & 0xFFFFFFFFu));
  if (form == kAside) return FAside.at(i).Text;
  char b[kInlineMax];
  std::memcpy(b, &p, sizeof b);
  return std::string(b, size_t(form - kInline));
}

void TPDCells::Release(size_t i) {
  if (FForms[i] == kArena) FGarbage += size_t(FPayloads[i] & 0xFFFFFFFFu);
  else if (FForms[i] == kAside) FAside.erase(i);
  FForms[i] = kNumber;
  FPayloads[i] = 0;
}

void TPDCells::Set(size_t i, const VarType& v) {
  Release(i);
  FKinds[i] = uint8_t(v.Kind);
  if (v.Text.empty()) {
    FPayloads[i] = uint64_t(v.Number);
    return;
  }
  // A text of 3 bytes gets form 4 (kInline + 3), and one of 8 bytes form 9, just below kArena.
  if (v.Number == 0 && v.Text.size() <= kInlineMax) {
    uint64_t p = 0;
    std::memcpy(&p, v.Text.data(), v.Text.size());
    FForms[i] = uint8_t(kInline + v.Text.size());
    FPayloads[i] = p;
    return;
  }
  if (v.Number == 0 && v.Text.size() <= 0xFFFFFFFFu) {
    // The old value is released by now, so its text is not carried over.
    if (FGarbage > (size_t(1) << 20) && FGarbage > FArena.size() / 2) CompactArena();
    if (FArena.size() + v.Text.size() <= 0xFFFFFFFFu) {
      FForms[i] = kArena;
      // The offset is taken before the append: 20 bytes added to an arena of 100 are stored as 100
      // << 32 | 20.
      FPayloads[i] = uint64_t(FArena.size()) << 32 | uint64_t(v.Text.size());
      FArena += v.Text;
      return;
    }
  }
  FForms[i] = kAside;
  FAside[i] = v;
}

void TPDCells::Swap(size_t a, size_t b) {
  if (a == b) return;
  std::swap(FKinds[a], FKinds[b]);
  std::swap(FForms[a], FForms[b]);
  std::swap(FPayloads[a], FPayloads[b]);
  if (FForms[a] != kAside && FForms[b] != kAside) return;
  // The forms have changed places already, but the map still has each entry under its old index.
  auto ia = FAside.find(b), ib = FAside.find(a);  // the entries under their old places
  VarType va, vb;
  const bool hasA = ia != FAside.end(), hasB = ib != FAside.end();
  if (hasA) va = std::move(ia->second);
  if (hasB) vb = std::move(ib->second);
  FAside.erase(a);
  FAside.erase(b);
  if (hasA) FAside[a] = std::move(va);
  if (hasB) FAside[b] = std::move(vb);
}

void TPDCells::Copy(size_t to, size_t from) {
  if (to == from) return;
  if (FForms[from] == kAside) {
    // Erasing or inserting another key of an unordered_map leaves the reference to this entry
    // valid.
    Set(to, FAside.at(from));
    return;
  }
  Release(to);
  // An arena text is shared: the copy names the same bytes.
  FKinds[to] = FKinds[from];
  FForms[to] = FForms[from];
  FPayloads[to] = FPayloads[from];
}

void TPDCells::CompactArena() {
  std::string arena;
  // Copies share bytes and each release counts them, so FGarbage can exceed the arena's size;
  // without the min the difference would wrap.
  arena.reserve(FArena.size() - std::min(FGarbage, FArena.size()));
  for (size_t i = 0; i < FForms.size(); ++i) {
    if (FForms[i] != kArena) continue;
    const uint64_t p = FPayloads[i];
    const size_t length = size_t(p & 0xFFFFFFFFu);
    FPayloads[i] = uint64_t(arena.size()) << 32 | length;
    arena.append(FArena, size_t(p >> 32), length);
  }
  FArena = std::move(arena);
  FGarbage = 0;
}

}  // namespace qv::printdoc
