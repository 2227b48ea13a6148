#pragma once
// Status entries: one line each for the settings the replication read at
// start and the states it switched on or off. They go to the process's status
// log once an owner has installed one; until then (and the program installs
// none) they have no effect.
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

// Where status entries go.
class IStatusLog {
 public:
  virtual ~IStatusLog() = default;
  virtual void Add(const std::string& line) = 0;
};

class TStatusLogs {
 public:
  // Puts log in place for the whole process (an earlier one is freed);
  // nullptr is Release.
  static void Install(std::unique_ptr<IStatusLog> log);
  // Frees the installed log, if any.
  static void Release();
  static bool Installed();

  static void Add(const std::string& text);
  // "name: ON" (index not 0) or "name: OFF".
  static void AddOnOff(const std::string& name, int index);
  // "name = True" or "name = False".
  static void AddBool(const std::string& name, bool value);
  // "name = value".
  static void AddInt(const std::string& name, int64_t value);
};

}  // namespace qv
