#pragma once
// Registration of the display names and GUIDs of every enumerated and set
// type of the system, once per process at start.

namespace qv {

// Each registers its whole list.
struct TQV7SetsList {
  static void Register();
};
struct TQV7EnumsList {
  static void Register();
};

// The set list, then the enumeration list; later calls do nothing.
void InitQv7Enums();

}  // namespace qv
