#pragma once
// The station's keyboards as plain values, for the layers above the
// catalogue (the start-up's keyboard code): keyboard types (76), their
// layouts (30) and the keys of a layout, without the catalogue's classes.
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct TCatKbdKey {
  int Ident = 0;  // the key's number on the keyboard
  int TradeObject = 0, ObjectSifr = 0;
  int AltTradeObject = 0, AltObjectSifr = 0;
  int MainChar = 0, AltChar = 0;
  int Flags = 0;
};

// The keyboard type of a keyboard library: module name (case ignored) and
// module ident; none without one.
std::optional<int> CatalogueKeyboardType(const std::string& module, int modIdent);
// How many layouts of the type are active.
int CatalogueActiveLayoutCount(int keyboardType);
// The layout the keyboard-layout usage conditions choose for the type in
// the station's own situation, asked with the employee of that code (63,
// by Code) as the station's employee; empty code or none found: without
// one. None when no condition chooses one.
std::optional<int> CatalogueDefaultLayout(int keyboardType, const std::string& employeeCode);
// The first active layout of the type (ident order).
std::optional<int> CatalogueFirstLayout(int keyboardType);
// The keys of a layout in key order (none without the layout).
std::vector<TCatKbdKey> CatalogueLayoutKeys(int layout);

}  // namespace qv
