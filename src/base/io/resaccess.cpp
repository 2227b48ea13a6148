/*
 * Finds named resources of a module and type in two places: data registered in memory and files in
 * a folder per type below the module's resource folder. Names are compared in upper case. A load
 * tries the registered data first and reads the disk only when that has no match, while listing
 * merges both sources. One lock guards the shared maps but is not held while folders are walked or
 * files read.
 */
#include "base/io/resaccess.h"
#include "platform/process.h"

#include "base/object/oserror.h"
#include "base/object/sysutils.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>
#include "platform/mutex.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string TypeFolder(int resType) { return resType == RT_RCDATA ? "RCDATA" : std::to_string(resType); }

struct Store {
  platform::TMutex lock;
  std::map<TModuleHandle, std::string> folders GUARDED_BY(lock);
  std::map<std::tuple<TModuleHandle, int, std::string>, std::string> compiled GUARDED_BY(lock);
};

Store& St() {
  // Built on first use, so it is ready even for registrations made during static initialisation.
  static Store s;
  return s;
}

std::string DefaultProgramFolder() {
  std::string exe = platform::ExecutablePath();
  return exe.empty() ? std::string("resources") : (fs::path(exe).parent_path() / "resources").string();
}

// Files of the type folder by upper-case name.
std::map<std::string, fs::path> FileResources(TModuleHandle module, int resType) {
  std::map<std::string, fs::path> out;
  std::string folder = GetResourceFolder(module);
  if (folder.empty()) return out;
  std::error_code ec;
  // A missing or unreadable type folder sets ec and ends the loop, giving no files instead of an
  // exception.
  for (fs::directory_iterator it(fs::path(folder) / TypeFolder(resType), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code fec;
    // emplace keeps the first entry met, so of "a.txt" and "A.TXT" only one is reachable.
    if (it->is_regular_file(fec)) out.emplace(UpperCase(it->path().filename().string()), it->path());
  }
  return out;
}

}  // namespace

void SetResourceFolder(TModuleHandle Module, const std::string& Folder) {
  platform::TLockGuard g(St().lock);
  St().folders[Module] = Folder;
}

std::string GetResourceFolder(TModuleHandle Module) {
  {
    platform::TLockGuard g(St().lock);
    auto it = St().folders.find(Module);
    // A folder set to "" is returned as it is, which turns off file lookup, even for module 0.
    if (it != St().folders.end()) return it->second;
  }
  return Module == 0 ? DefaultProgramFolder() : std::string();
}

void RegisterResource(TModuleHandle Module, int ResType, std::string_view Name, std::string_view Data) {
  platform::TLockGuard g(St().lock);
  St().compiled[{Module, ResType, UpperCase(Name)}] = std::string(Data);
}

void ClearRegisteredResources() {
  platform::TLockGuard g(St().lock);
  St().compiled.clear();
}

void ResourceNames(TModuleHandle Module, int ResType, TStrings& List) {
  std::vector<std::string> names;
  // Runs before the lock is taken, because FileResources locks the store itself through
  // GetResourceFolder.
  for (auto& [name, path] : FileResources(Module, ResType)) names.push_back(name);
  {
    platform::TLockGuard g(St().lock);
    for (auto& [key, data] : St().compiled)
      if (std::get<0>(key) == Module && std::get<1>(key) == ResType) names.push_back(std::get<2>(key));
  }
  if (names.empty())
    RaiseLastOSError(ENOENT);
  std::sort(names.begin(), names.end());
  // unique drops only adjacent equals, hence the sort; a name both registered and on disk is
  // listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const auto& n : names) List.Add(n);
}

void LoadResourceText(TModuleHandle Module, int ResType, const std::string& Name, std::string& Text,
                      bool MustExist) {
  Text.clear();
  const std::string key = UpperCase(Name);
  {
    platform::TLockGuard g(St().lock);
    auto it = St().compiled.find({Module, ResType, key});
    if (it != St().compiled.end()) {
      Text = it->second;
      return;
    }
  }
  auto files = FileResources(Module, ResType);
  auto it = files.find(key);
  if (it != files.end()) {
    std::ifstream f(it->second, std::ios::binary);
    // A file that cannot be opened counts as not found.
    if (f) {
      Text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      return;
    }
  }
  if (MustExist) throw EResNotFound("Resource " + Name + " not found");
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EResNotFound)
}  // namespace qv
