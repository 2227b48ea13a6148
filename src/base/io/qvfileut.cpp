#include "base/io/qvfileut.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/object/assertion.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/mutex.h"
#include "platform/process.h"

namespace qv {

std::string TempFolder;

namespace {

const char* const kFileUtModule = "STANDART/qvFileUt";

struct TIdleHookSlot {
  platform::TMutex Lock;
  TIdleWaitHook Hook GUARDED_BY(Lock);
};
TIdleHookSlot& IdleHook() {
  static TIdleHookSlot slot;
  return slot;
}
TIdleWaitHook CurrentHook() {
  platform::TLockGuard g(IdleHook().Lock);
  return IdleHook().Hook;
}

std::string EscapePercent(const std::string& s) {
  std::string r;
  for (char c : s) {
    r += c;
    if (c == '%') r += '%';
  }
  return r;
}

std::string WithCode(const char* fmt, const std::string& name, int code) {
  // fmt holds "%s" then "%d"; the name is inserted as it is.
  std::string f(fmt);
  auto s = f.find("%s");
  auto d = f.find("%d");
  return f.substr(0, s) + name + f.substr(s + 2, d - s - 2) + std::to_string(code) + f.substr(d + 2);
}

bool LstatOk(const std::string& path, platform::TFileInfo& st) { return platform::PathInfo(path, st, false); }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool GlobMatch(const char* n, const char* p) {
  // Iterative wildcard match with backtracking on the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '?' || (*p && *p != '*' && Lower(*p) == Lower(*n))) {
      ++n;
      ++p;
    } else if (*p == '*') {
      star = p++;
      resume = n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

struct TEntry {
  std::string Name;
  TSearchRec Rec;
  bool IsDir = false;  // a real folder (symbolic links are not followed)
};

std::vector<TEntry> ListFolder(const std::string& folder, const std::string& pattern,
                               bool allFolders) {
  std::vector<TEntry> out;
  for (const std::string& name : platform::FolderEntries(folder)) {
    platform::TFileInfo lst;
    std::string full = folder + name;
    if (!LstatOk(full, lst)) continue;
    bool isDir = lst.IsFolder;
    bool match = MatchesMask(name, pattern);
    if (!match && !(allFolders && isDir)) continue;
    platform::TFileInfo st = lst;
    if (lst.IsLink) platform::PathInfo(full, st);
    TEntry en;
    en.Name = name;
    en.IsDir = isDir;
    en.Rec.Name = name;
    en.Rec.Size = st.IsFolder ? 0 : st.Size;
    en.Rec.Time = st.WriteSeconds;
    en.Rec.Attr = (st.IsFolder ? faDirectory : faArchive) | (name[0] == '.' ? faHidden : 0) |
                  ((st.Mode & 0200) ? 0 : faReadOnly) | (lst.IsLink ? faSymLink : 0);
    en.Rec.Reserved0 = match ? 1u : 0u;  // marks a match of the pattern; replaced below
    out.push_back(std::move(en));
  }
  std::sort(out.begin(), out.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
  return out;
}

void Walk(const std::string& folder, const std::string& pattern, uint32_t options,
          const TForEachFileCallback& callback, void* data) {
  bool recursive = options & fefRecursive;
  for (TEntry& e : ListFolder(folder, pattern, recursive)) {
    bool match = e.Rec.Reserved0 != 0;
    e.Rec.Reserved0 = options;
    if (e.IsDir) {
      if (recursive) Walk(folder + e.Name + "/", "*.*", options, callback, data);
      if ((options & fefFolders) && match) callback(folder, e.Rec, data);
    } else if (match) {
      callback(folder, e.Rec, data);
    }
  }
}

void SplitMask(const std::string& mask, std::string& folder, std::string& pattern) {
  folder = ExtractFilePath(mask);
  pattern = mask.substr(folder.size());
  if (pattern.empty()) pattern = "*.*";
}

}  // namespace

void SetIdleWaitHook(TIdleWaitHook hook) {
  platform::TLockGuard g(IdleHook().Lock);
  IdleHook().Hook = std::move(hook);
}

bool HasIdleWaitHook() {
  platform::TLockGuard g(IdleHook().Lock);
  return static_cast<bool>(IdleHook().Hook);
}

// --- names and folders ----------------------------------------------------------

std::string ExtractFilePath(const std::string& fileName) {
  auto p = fileName.rfind('/');
  return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size()) + ext;
}

std::string ExpandFileName(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    full = platform::CurrentFolder() + "/" + full;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= full.size()) {
    size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    std::string part = full.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string r;
  for (const auto& p : parts) r += "/" + p;
  if (r.empty()) r = "/";
  if (!path.empty() && path.back() == '/' && r != "/") r += '/';
  return r;
}

std::string IncludeTrailingPathDelimiter(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

bool FileExists(const std::string& fileName) {
  platform::TFileInfo st;
  return platform::PathInfo(fileName, st) && !st.IsFolder;
}

bool ForceDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path;
  size_t i = 0;
  while (i <= folder.size()) {
    size_t next = folder.find('/', i);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    if (!path.empty() && !platform::MakeFolder(path, 0700) && errno != EEXIST) return false;
    i = next + 1;
  }
  platform::TFileInfo st;
  return platform::PathInfo(folder, st) && st.IsFolder;
}

std::string FormatOneText(const std::string& format, const std::string& text) {
  std::string r;
  bool done = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        r += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && !done) {
        r += text;
        done = true;
        ++i;
        continue;
      }
    }
    r += format[i];
  }
  return r;
}

void RaiseLastOSErrorFmt(const std::string& format) {
  int code = GetLastOSError();
  throw EOSError(FormatOneText(format, SysErrorMessage(code)), code);
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  return GlobMatch(name.c_str(), pattern.c_str());
}

// --- walking ----------------------------------------------------------------------

void ForEachFile(const std::string& mask, uint32_t options, const TForEachFileCallback& callback,
                 void* data) {
  std::string folder, pattern;
  SplitMask(mask, folder, pattern);
  Walk(folder, pattern, options, callback, data);
}

bool FileExistsByMask(const std::string& mask) {
  std::string name;
  return FindFirstName(mask, name);
}

bool FindFirstName(const std::string& mask, std::string& name) {
  std::string folder, pattern;
  SplitMask(mask, folder, pattern);
  auto entries = ListFolder(folder, pattern, false);
  name = entries.empty() ? std::string() : entries.front().Name;
  return !entries.empty();
}

int FindFilesToList(const std::string& mask, std::vector<std::string>& list) {
  std::string folder, pattern;
  SplitMask(mask, folder, pattern);
  list.clear();
  for (const TEntry& e : ListFolder(folder, pattern, false)) list.push_back(folder + e.Name);
  return static_cast<int>(list.size());
}

bool ForEachNameByMask(const std::string& mask, const std::function<bool(const std::string& path)>& take,
                       const std::function<bool()>& more) {
  std::string folder, pattern;
  SplitMask(mask, folder, pattern);
  return platform::ForEachFolderEntry(folder, [&](const std::string& name) {
    if (more && !more()) return false;
    return !MatchesMask(name, pattern) || take(folder + name);
  });
}

// --- temporary files ------------------------------------------------------------------

std::string GetTempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  return IncludeTrailingPathDelimiter(dir);
}

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder (not a symbolic link) of this account that no other account may
// write to.
bool IsOwnClosedFolder(const std::string& path) {
  platform::TFileInfo st;
  return !path.empty() && platform::PathInfo(WithoutTrailingSlash(path), st, false) && st.IsFolder &&
         st.Owner == platform::EffectiveUserId() && (st.Mode & 022) == 0;
}

// The first folder of a list such as $RUNTIME_DIRECTORY ("a:b").
std::string FirstOfList(const char* value) {
  if (!value) return {};
  std::string v = value;
  return v.substr(0, v.find(':'));
}

[[noreturn]] void RaiseNotPrivate(const std::string& folder) {
  throw EOSError("Folder " + folder + " is not a private folder of this user", EACCES);
}

// Opens one level below dir: created with mode 0700 when missing (create),
// never through a symbolic link, and only a folder of this account; one that
// others may write to is closed to them. -1 with errno set on failure.
int OpenOwnSubFolder(int dir, const std::string& name, bool create) {
  if (name == "..") {
    errno = EACCES;
    return -1;
  }
  if (create && !platform::MakeFolderAt(dir, name, 0700) && errno != EEXIST) return -1;
  int fd = platform::OpenFileAt(dir, name, platform::ofRead | platform::ofFolder | platform::ofNoFollow);
  if (fd < 0) return -1;
  platform::TFileInfo st;
  if (!platform::FileInfo(fd, st) || st.Owner != platform::EffectiveUserId()) {
    platform::CloseFile(fd);
    errno = EACCES;
    return -1;
  }
  if ((st.Mode & 077) != 0 && !platform::SetFileMode(fd, st.Mode & 0700)) {
    int e = errno;
    platform::CloseFile(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Opens folder, then subFolder below it one level at a time as
// OpenOwnSubFolder does. -1 with errno set on failure.
int OpenTempFolder(const std::string& folder, const std::string& subFolder, bool create) {
  int fd = platform::OpenFile(folder, platform::ofRead | platform::ofFolder);
  size_t i = 0;
  while (fd >= 0 && i < subFolder.size()) {
    size_t next = subFolder.find('/', i);
    if (next == std::string::npos) next = subFolder.size();
    std::string part = subFolder.substr(i, next - i);
    i = next + 1;
    if (part.empty() || part == ".") continue;
    int sub = OpenOwnSubFolder(fd, part, create);
    int e = errno;
    platform::CloseFile(fd);
    errno = e;
    fd = sub;
  }
  return fd;
}

// The private folders made once for the process: the temporary folder of last
// resort, and the folders that stand in for a shared name another account holds.
struct TPrivateFolders {
  platform::TMutex Lock;
  std::string Unique GUARDED_BY(Lock);
  std::map<std::string, std::string> Own GUARDED_BY(Lock);  // base and subfolder -> leaf name in base
};

TPrivateFolders& PrivateFolders() {
  static TPrivateFolders f;
  return f;
}

}  // namespace

std::string PrivateTempDir() {
  // The service's runtime folder (the unit's RuntimeDirectory=), else the
  // account's runtime folder: both belong to this account alone.
  for (const char* var : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    std::string dir = FirstOfList(std::getenv(var));
    if (IsOwnClosedFolder(dir)) return IncludeTrailingPathDelimiter(dir);
  }
  // A folder with a name of its own, once another account held the usual one.
  TPrivateFolders& folders = PrivateFolders();
  platform::TLockGuard g(folders.Lock);
  std::string& unique = folders.Unique;
  if (!unique.empty() && IsOwnClosedFolder(unique)) return unique;
  std::string dir = GetTempDir() + "qv7-" + std::to_string(platform::EffectiveUserId());
  if (platform::MakeFolder(dir, 0700) || errno == EEXIST) {
    platform::TFileInfo st;
    if (platform::PathInfo(dir, st, false) && st.IsFolder && st.Owner == platform::EffectiveUserId() &&
        ((st.Mode & 077) == 0 || platform::SetPathMode(dir, 0700)))
      return IncludeTrailingPathDelimiter(dir);
  }
  std::string pattern = dir + "-XXXXXX";
  if (!platform::MakeUniqueFolder(pattern)) RaiseLastOSError();  // created with mode 0700
  unique = IncludeTrailingPathDelimiter(pattern);
  return unique;
}

namespace {
std::string BaseTempFolder(const std::string& folder) {
  return !folder.empty() ? folder : !TempFolder.empty() ? TempFolder : PrivateTempDir();
}

std::string WithSubFolder(std::string f, const std::string& subFolder) {
  if (!subFolder.empty()) {
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    f += "/" + subFolder;
  }
  return f;
}
}  // namespace

namespace {

// A new empty file (mode 0600) of a unique name in the open folder dir
// (named folderName), which it closes; answers the file's full name.
std::string NewTempFileIn(int dir, const std::string& folderName, const std::string& prefix) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6];
    if (!platform::RandomBytes(random, sizeof random)) break;
    std::string name = prefix.substr(0, 3);
    for (uint8_t r : random) name += kChars[r % (sizeof kChars - 1)];
    name += ".tmp";
    int fd = platform::OpenFileAt(dir, name,
                                  platform::ofReadWrite | platform::ofCreate | platform::ofExclusive |
                                      platform::ofNoFollow,
                                  0600);
    if (fd >= 0) {
      platform::CloseFile(fd);
      platform::CloseFile(dir);
      return IncludeTrailingPathDelimiter(folderName) + name;
    }
    if (errno != EEXIST) break;
  }
  int e = errno;
  platform::CloseFile(dir);
  RaiseLastOSError(e);
}

bool NotPrivateError(int e) { return e == EACCES || e == ELOOP || e == ENOTDIR; }

}  // namespace

std::string MakeTempFileName(const std::string& folder, const std::string& subFolder,
                             const std::string& prefix) {
  std::string base = BaseTempFolder(folder);
  std::string f = WithSubFolder(base, subFolder);
  // The subfolder is walked without following links and must belong to this
  // account: another account's folder (or a link it planted) would let it see
  // or swap the file.
  int dir = OpenTempFolder(base, subFolder, true);
  if (dir < 0) {
    if (NotPrivateError(errno)) RaiseNotPrivate(f);
    RaiseLastOSError();
  }
  return NewTempFileIn(dir, f, prefix);
}

std::string MakePrivateTempFileName(const std::string& subFolder, const std::string& prefix) {
  const std::string base = BaseTempFolder("");
  int dir = OpenTempFolder(base, subFolder, true);
  if (dir >= 0) return NewTempFileIn(dir, WithSubFolder(base, subFolder), prefix);
  if (!NotPrivateError(errno)) RaiseLastOSError();
  // Another account holds the name (or planted a link there): a folder of
  // this account's own with a unique name beside it, made once for the process
  // and again when it went away. It is opened as the shared name is, without
  // following a link and only when it is this account's.
  std::string leaf = subFolder;
  std::replace(leaf.begin(), leaf.end(), '/', '-');
  TPrivateFolders& folders = PrivateFolders();
  platform::TLockGuard g(folders.Lock);
  std::map<std::string, std::string>& own = folders.Own;
  const std::string key = base + '\n' + subFolder;
  auto it = own.find(key);
  if (it != own.end()) {
    dir = OpenTempFolder(base, it->second, false);
    if (dir >= 0) return NewTempFileIn(dir, WithSubFolder(base, it->second), prefix);
    own.erase(it);
  }
  std::string pattern = WithSubFolder(base, leaf + "-XXXXXX");
  if (!platform::MakeUniqueFolder(pattern)) RaiseLastOSError();  // created with mode 0700
  const std::string made = pattern.substr(pattern.rfind('/') + 1);
  dir = OpenTempFolder(base, made, false);
  if (dir < 0) {
    if (NotPrivateError(errno)) RaiseNotPrivate(pattern);
    RaiseLastOSError();
  }
  own[key] = made;
  return NewTempFileIn(dir, pattern, prefix);
}

void DeleteTempFiles(const std::string& folder, const std::string& subFolder,
                     const std::string& prefix) {
  // Without a prefix every temporary file of the folder would match, those of
  // other programs included.
  if (prefix.empty()) throw EqvFileUtError("DeleteTempFiles: an empty prefix is refused");
  // A subfolder that is a link, or another account's, is left alone: what
  // lies there is not ours to delete.
  int dir = OpenTempFolder(BaseTempFolder(folder), subFolder, false);
  if (dir < 0) return;
  std::vector<std::string> entries;
  if (!platform::FolderEntriesOf(dir, entries)) {
    platform::CloseFile(dir);
    return;
  }
  // Only names of the form MakeTempFileName gives ("<prefix>....tmp"), so that
  // other programs' files in a shared folder are never touched; a link is
  // removed itself, never what it points to.
  std::string pattern = prefix.substr(0, 3) + "*.tmp";
  std::vector<std::string> names;
  for (const std::string& name : entries) {
    platform::TFileInfo st;
    if (MatchesMask(name, pattern) && platform::PathInfoAt(dir, name, st, false) && !st.IsFolder)
      names.push_back(name);
  }
  for (const std::string& name : names) platform::RemoveFileAt(dir, name);
  platform::CloseFile(dir);
}

// --- durable steps ---------------------------------------------------------------------

namespace {

struct TDurableHookSlot {
  platform::TMutex Lock;
  TDurableStepHook Hook GUARDED_BY(Lock);
};
TDurableHookSlot& DurableHook() {
  static TDurableHookSlot slot;
  return slot;
}

// Runs one step after the hook had its say; 0 or the system error.
template <class F>
int DurableStep(TDurableStep step, const std::string& path, F run) {
  TDurableStepHook hook;
  {
    platform::TLockGuard g(DurableHook().Lock);
    hook = DurableHook().Hook;
  }
  if (hook)
    if (int e = hook(step, path)) return e;
  return run() == 0 ? 0 : errno;
}

int SyncFileByName(const std::string& path) {
  return DurableStep(TDurableStep::SyncFile, path, [&] {
    int fd = platform::OpenFile(path, platform::ofRead);
    if (fd < 0) return -1;
    int r = platform::SyncFile(fd) ? 0 : -1;
    int e = errno;
    platform::CloseFile(fd);
    errno = e;
    return r;
  });
}

}  // namespace

int SyncFolderOf(const std::string& path) {
  std::string folder = ExtractFilePath(path);
  if (folder.empty()) folder = "./";
  return DurableStep(TDurableStep::SyncFolder, folder, [&] {
    int fd = platform::OpenFile(folder, platform::ofRead | platform::ofFolder);
    if (fd < 0) return -1;
    int r = platform::SyncFile(fd) ? 0 : -1;
    int e = errno;
    platform::CloseFile(fd);
    // A file system that cannot sync folders has nothing more to write.
    if (r != 0 && e == EINVAL) r = 0;
    errno = e;
    return r;
  });
}

namespace {

int DurableRename(const std::string& from, const std::string& to, bool noReplace) {
  return DurableStep(TDurableStep::Rename, to, [&] {
    return (noReplace ? platform::RenamePathNoReplace(from, to) : platform::RenamePath(from, to)) ? 0 : -1;
  });
}

}  // namespace

void SetDurableStepHook(TDurableStepHook hook) {
  platform::TLockGuard g(DurableHook().Lock);
  DurableHook().Hook = std::move(hook);
}

// --- deleting and replacing ----------------------------------------------------------

bool DeleteFileIfExists(const std::string& fileName, bool quiet) {
  platform::TFileInfo st;
  if (!LstatOk(fileName, st) || st.IsFolder) return true;
  if (platform::RemoveFile(fileName)) return true;
  if (quiet) return false;
  RaiseLastOSErrorFmt<EqvFileUtError>(
      FormatOneText("Can not delete file %s due to error %%s", EscapePercent(fileName)));
}

bool DeleteFiles(std::vector<std::string>& files) {
  bool result = true;
  for (size_t i = files.size(); i-- > 0;) {
    result = DeleteFileIfExists(files[i], true);
    if (result) files.erase(files.begin() + static_cast<ptrdiff_t>(i));
  }
  return result;
}

bool ReplaceFile(const std::string& fileName, const std::string& source, const std::string& backup,
                 bool useCopy) {
  if (!backup.empty() && FileExists(backup) && !platform::RemoveFile(backup))
    throw EqvFileUtError(WithCode("Can not delete file %s due to error with code %d", backup, errno));
  // The old file stays in place until the new one replaces it: the backup is
  // a second name of it (a hard link), or a copy where the file system cannot
  // link, so that a failed move or copy never leaves no file at all.
  bool backedUp = false;
  platform::TFileInfo old;
  if (!backup.empty() && FileExists(fileName) && platform::PathInfo(fileName, old)) {
    if (!platform::LinkPath(fileName, backup) && !CopyFileSafe(fileName, backup, cfViaTemp))
      throw EqvFileUtError(WithCode("Can not rename file %s due to error with code %d", fileName, errno));
    backedUp = true;
  }
  // The new file takes the old one's place in one step: a rename over it, or
  // with a copy a complete temporary file beside it renamed over it.
  // A moved file's data is synced before the rename, so that the name never
  // reaches the disk ahead of the content (the copy syncs its own).
  int err = 0;
  bool ok = useCopy ? CopyFileSafe(source, fileName, cfViaTemp)
                    : (err = SyncFileByName(source)) == 0 && (err = DurableRename(source, fileName, false)) == 0;
  if (!ok) {
    if (useCopy) err = errno;
    // While the old file is still in place the backup made of it goes, so
    // that it is not left as a second name through which the file could
    // change; once the copy had replaced it (only its folder could not be
    // synced) the backup is all that is left of the old file and stays.
    platform::TFileInfo now;
    if (backedUp && platform::PathInfo(fileName, now) && now.Inode == old.Inode && now.Device == old.Device)
      platform::RemoveFile(backup);
    throw EqvFileUtError(WithCode("Can not rename file %s due to error with code %d", source, err));
  }
  // The folders whose names changed are synced, so that the new name (and
  // the backup) survive a power loss; the copy synced the target's folder.
  std::vector<std::string> folders;
  if (!useCopy) folders = {ExtractFilePath(fileName), ExtractFilePath(source)};
  if (backedUp) folders.push_back(ExtractFilePath(backup));
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders)
    if (int e = SyncFolderOf(folder.empty() ? "./" : folder))
      throw EqvFileUtError(WithCode("Can not write folder %s due to error with code %d", folder, e));
  return true;
}

// --- copying -------------------------------------------------------------------------------

namespace {

// Copies source onto target (refusing an existing target with failIfExists),
// keeping the modification time and permission bits; a failed copy removes
// the partial target. The system error stays in errno.
// With sync the data is on the disk before the copy answers.
bool PlainCopy(const std::string& source, const std::string& target, bool failIfExists, bool sync) {
  int in = platform::OpenFile(source, platform::ofRead);
  if (in < 0) return false;
  platform::TFileInfo st;
  if (!platform::FileInfo(in, st)) {
    int e = errno;
    platform::CloseFile(in);
    errno = e;
    return false;
  }
  unsigned flags = platform::ofWrite | platform::ofCreate | platform::ofTruncate |
                   (failIfExists ? platform::ofExclusive : 0u);
  int out = platform::OpenFile(target, flags, st.Mode & 0777);
  if (out < 0) {
    int e = errno;
    platform::CloseFile(in);
    errno = e;
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    int64_t r = platform::ReadFile(in, buf, sizeof buf);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    int64_t off = 0;
    while (off < r) {
      int64_t w = platform::WriteFile(out, buf + off, static_cast<size_t>(r - off));
      if (w <= 0) {
        if (w == 0) errno = EIO;
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  int e = errno;
  if (ok) {
    platform::SetFileTimes(out, st.AccessSeconds, st.AccessNanoseconds, st.WriteSeconds, st.WriteNanoseconds);
    platform::SetFileMode(out, st.Mode & 0777);
    if (sync &&
        (e = DurableStep(TDurableStep::SyncFile, target, [&] { return platform::SyncFile(out) ? 0 : -1; })) != 0)
      ok = false;
  }
  if (!platform::CloseFile(out) && ok) {
    ok = false;
    e = errno;
  }
  platform::CloseFile(in);
  if (!ok) platform::RemoveFile(target);
  errno = ok ? 0 : e;
  return ok;
}

// Runs the copy in a thread of its own while the calling task waits through
// the idle-wait hook; the parameters live on this frame until the thread ended.
bool CopyInThread(const TIdleWaitHook& hook, const std::string& source, const std::string& target,
                  bool failIfExists, bool sync) {
  struct {
    bool Ok = false;
    int Err = 0;
  } result;
  int done = platform::OpenWakeHandle();
  if (done < 0) return false;
  std::thread t([&] {
    platform::SetThreadName(0xFFFFFFFF, "CopyFileThread");
    result.Ok = PlainCopy(source, target, failIfExists, sync);
    result.Err = errno;
    platform::SignalWakeHandle(done);
  });
  struct TJoin {
    std::thread& T;
    int Fd;
    ~TJoin() {
      if (T.joinable()) T.join();  // a time-out or failed wait falls back to a plain wait
      platform::CloseFile(Fd);
    }
  } join{t, done};
  int fds[1] = {done};
  hook(std::span<const int>(fds, 1), INFINITE_WAIT);
  t.join();
  errno = result.Err;
  return result.Ok;
}

}  // namespace

bool CopyFileSafe(const std::string& source, const std::string& dest, uint32_t options) {
  bool viaTemp = options & cfViaTemp;
  bool failIfExists = options & cfFailIfExists;
  std::string target = dest;
  if (viaTemp) {
    if (failIfExists && FileExists(dest)) {
      errno = EEXIST;
      return false;
    }
    // Dest stays as it is until the copy is complete; the move then replaces
    // it in one step.
    try {
      std::string folder = ExtractFilePath(dest);
      target = MakeTempFileName(folder.empty() ? "./" : folder, "", "");
    } catch (const EOSError& e) {
      errno = e.ErrorCode;
      return false;
    }
  }
  try {
    TIdleWaitHook hook = (options & cfCallIdle) ? CurrentHook() : TIdleWaitHook();
    // The temporary target exists already; the existence test was against Dest.
    bool refuse = failIfExists && !viaTemp;
    // Via a temporary file the data is synced before the rename and the
    // folder after it, so that a power loss leaves the old file or the new.
    bool ok = hook ? CopyInThread(hook, source, target, refuse, viaTemp)
                   : PlainCopy(source, target, refuse, viaTemp);
    if (viaTemp) {
      int err = errno;
      if (ok && (err = DurableRename(target, dest, failIfExists)) != 0) ok = false;
      if (ok && (err = SyncFolderOf(dest)) != 0) {
        errno = err;
        return false;  // the copy is in place, but not known to be on the disk
      }
      if (!ok) {
        platform::RemoveFile(target);
        errno = err;
      }
    }
    return ok;
  } catch (...) {
    if (viaTemp) {
      int err = errno;
      platform::RemoveFile(target);
      errno = err;
    }
    throw;
  }
}

// --- processes --------------------------------------------------------------------------------

namespace {

// Waits for the child to end: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED
// (errno set).
int PlainWait(int endHandle, int pid, int64_t timeoutMs) {
  int r = platform::WaitProcessEnd(endHandle, pid, timeoutMs);
  return r < 0 ? WAIT_FAILED : r == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

}  // namespace

int qvExecuteProcess(const std::string& applicationName, const std::string& currentFolder,
                     const std::vector<std::string>& commandLine, TOpenArray waitArgs,
                     uint32_t options) {
  // Programming errors are found before anything starts.
  TIdleWaitHook hook;
  int64_t timeout = 0;
  if (options & epfWait) {
    QV_ASSERT(!waitArgs.empty(), kFileUtModule, "qvExecuteProcess: missing wait timeout parameter");
    timeout = VarRecToInt64(waitArgs[0]);
    // The platform's time-outs are unsigned: 0xFFFFFFFF waits without limit.
    if (timeout < 0 || timeout == 0xFFFFFFFFLL) timeout = INFINITE_WAIT;
    if (options & epfCallIdle) {
      hook = CurrentHook();
      QV_ASSERT(static_cast<bool>(hook), kFileUtModule, "qvExecuteProcess: epfCallIdle is not supported");
    }
  }

  std::vector<std::string> args = commandLine;
  if (args.empty()) args.push_back(applicationName);
  if (args[0].empty()) RaiseLastOSError(ENOENT);
  // Handles are not inherited.
  int pid = 0;
  int rc = applicationName.empty() ? platform::SpawnProcess(args[0], true, currentFolder, args, pid)
                                   : platform::SpawnProcess(applicationName, false, currentFolder, args, pid);
  if (rc != 0) RaiseLastOSError(rc);

  if (!(options & epfWait)) {
    platform::ReapChildLater(pid);
    return pid;
  }
  int pidfd = platform::ProcessEndHandle(pid);
  int r;
  int err = 0;
  try {
    if (hook && pidfd >= 0) {
      int fds[1] = {pidfd};
      r = hook(std::span<const int>(fds, 1), timeout);
    } else {
      r = PlainWait(pidfd, pid, timeout);
    }
    err = errno;
  } catch (...) {
    if (pidfd >= 0) platform::CloseFile(pidfd);
    platform::ReapChildLater(pid);
    throw;
  }
  if (pidfd >= 0) platform::CloseFile(pidfd);
  if (r == WAIT_OBJECT_0) {
    platform::ReapChild(pid);
    return pid;
  }
  platform::ReapChildLater(pid);  // the process is not stopped
  if (r == WAIT_FAILED) RaiseLastOSError(err);
  char msg[96];
  std::snprintf(msg, sizeof msg, "qvExecuteProcess: waiting for process failed with code %d", r);
  throw EqvFileUtError(msg, r);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EqvFileUtError)
}  // namespace qv
