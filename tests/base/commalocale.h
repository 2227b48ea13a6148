#pragma once
// For a test's scope, a C library locale whose decimal separator is a comma,
// so that number texts can be shown not to follow it. An installed locale is
// taken first; failing that, one is built with localedef into a temporary
// folder (LOCPATH); failing that too, Active() is false and Why() says why, for
// the test's skip message.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace qv::localetest {

class TCommaLocale {
 public:
  TCommaLocale() : FSaved(std::setlocale(LC_ALL, nullptr)) {
    const char* savedPath = std::getenv("LOCPATH");
    FHadPath = savedPath != nullptr;
    if (FHadPath) FSavedPath = savedPath;
    if (TryInstalled() || TryBuilt()) return;
    Restore();
  }
  ~TCommaLocale() { Restore(); }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;

  bool Active() const { return FActive; }
  const std::string& Why() const { return FWhy; }

 private:
  static bool IsComma() { return std::localeconv()->decimal_point[0] == ','; }

  bool TryInstalled() {
    for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "ru_RU.UTF-8"})
      if (std::setlocale(LC_ALL, n) && IsComma()) return FActive = true;
    FWhy = "no comma-decimal locale installed";
    return false;
  }

  bool TryBuilt() {
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
      FWhy += ", and no localedef to build one";
      return false;
    }
    FDir = std::filesystem::temp_directory_path() / ("qv-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (FDir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(FDir / "de_DE.UTF-8")) {
      FWhy += ", and localedef could not build de_DE (package locales missing?)";
      return false;
    }
    ::setenv("LOCPATH", FDir.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") && IsComma()) return FActive = true;
    FWhy += ", and the locale built with localedef did not load";
    return false;
  }

  void Restore() {
    std::setlocale(LC_ALL, FSaved.c_str());
    if (FHadPath)
      ::setenv("LOCPATH", FSavedPath.c_str(), 1);
    else
      ::unsetenv("LOCPATH");
    if (!FDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(FDir, ec);
      FDir.clear();
    }
    FActive = false;
  }

  std::string FSaved, FSavedPath, FWhy;
  bool FHadPath = false;
  bool FActive = false;
  std::filesystem::path FDir;
};

}  // namespace qv::localetest
