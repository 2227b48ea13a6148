#include "remote/techdata/techreg.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/errors/coded.h"
#include "base/io/qvfileut.h"
#include "base/text/makeguid.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/process.h"

namespace qv {

QV_CLASS_IMPL(ETechDataException)

namespace {

namespace fs = std::filesystem;

constexpr int32_t kTechDataArea = 37;
constexpr char kSnapshotFolder[] = "log_snapshots";
constexpr char kCopyPrefix[] = "SNP";
constexpr uint16_t kTechFunctionVersion = 100;
constexpr uint32_t kTechVarRecMask = 0xFFFC;
constexpr int32_t kLogRegisterTimeoutMs = 300000;
// The largest monitoring agent's list read: the entries of all callers at
// their bound (kDefaultCallerLogBytes) and the station's own, several times over.
constexpr int64_t kMaxLogListBytes = 64LL << 20;

// The monitoring agent's list could not be written: it lists what it
// listed before, so the operator is told at error level.
tErrorDescriptor erLogListNotWritten{.Code = 6540, .SkipOSError = true,
                                     .Text = "The log list %s for the monitoring agent was not written: %s"};

// The length of the character at text[i] when it is one an XML document
// holds as it is, written as UTF-8 (no control character, no byte that
// begins or continues no well-formed sequence, no surrogate, no U+FFFE or
// U+FFFF); 0 when it is none.
size_t XmlCharLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return b >= 0x20 && b != 0x7F ? 1 : 0;
  size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) low = 0xA0;        // overlong
    if (b == 0xED) high = 0x9F;       // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) low = 0x90;        // overlong
    if (b == 0xF4) high = 0x8F;       // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < len || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no characters of XML.
  if (len == 3 && b == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) return 0;
  return len;
}

// Where text first holds what XML cannot (XmlCharLength), or npos.
size_t NonXmlTextAt(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = XmlCharLength(text, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string DocText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// The canonical form of path as far as it exists, with no ".." left; empty
// when it cannot be resolved.
std::string ResolvedPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  for (const fs::path& part : fs::path(path))
    if (part == "..") return {};
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? std::string() : p.string();
}

// The file the system opens for a configured name however it is written
// ("..", "." and doubled slashes, links on the way, a link as the file):
// its canonical form as far as it exists; empty when it cannot be resolved.
// Unlike ResolvedPath a ".." is followed: the name is the configuration's,
// and what it names is to be found, not refused.
std::string ResolvedConfiguredPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? std::string() : p.string();
}

bool Under(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

// The process-wide snapshots, by id: every snapshot made, whoever asked.
struct TSnapshotInfo {
  std::string Module;
  std::vector<std::string> Sources, Copies;
  // Per copy: its size, how far from its start it has been handed out, and
  // whether it is gone for that.
  std::vector<int64_t> Sizes, Delivered;
  std::vector<bool> Removed;
  int64_t MadeMs = 0, KeepMs = 0;
};
struct TTechState {
  platform::TMutex Lock;
  TTechDataRegistryPtr Registry GUARDED_BY(Lock);
  std::map<std::string, TSnapshotInfo> Snapshots GUARDED_BY(Lock);
  bool Stopping GUARDED_BY(Lock) = false;
  // The monitoring agent's list is to be written again / is being written
  // (by the sweeper thread: a caller's request does not wait for the disk).
  bool SavePending GUARDED_BY(Lock) = false;
  bool Saving GUARDED_BY(Lock) = false;
  platform::TCondVar Wake, Saved;
  // The thread that removes old copies, from the module start to its end.
  std::thread Sweeper;
};
// Never destroyed: the sweeper thread may be left running at an exit that
// skips the module end.
TTechState& TechState() {
  static TTechState& s = *new TTechState;
  return s;
}

void DeleteCopies(const std::vector<std::string>& copies) {
  for (const std::string& c : copies) {
    std::error_code ec;
    fs::remove(c, ec);
  }
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const size_t from = text.size() - end.size();
  for (size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[from + i])) != std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  return true;
}

// What CopyNoWider did: the bytes copied and the space the copy takes on
// disk, or that it left the file out (a text log that is not text), or that
// a stop ended it.
struct TCopied {
  int64_t Bytes = 0, DiskBytes = 0;
  bool LeftOut = false, Stopped = false;
};

// Copies at most size bytes of the file opened as in (closed here; source
// names it in messages; described by info as opened and judged a log of kind on that
// handle) into a new file copy whose permissions are the source's, never
// more than owner read-write and group read. A text log is judged as it is
// copied: at its first NUL byte the copy is removed and the file left out.
// stopping is asked once per kSnapshotStopLookBytes copied: at a stop the
// copy is removed. Raises on failure.
TCopied CopyNoWider(int in, const platform::TFileInfo& info, const std::string& source, const std::string& copy,
                    int64_t size, TTechDataRegistry::TLogKind kind, const std::function<bool()>& stopping) {
  struct TClose {
    int Fd;
    ~TClose() { platform::CloseFile(Fd); }
  } closeIn{in};
  const unsigned mode = info.Mode & 0640;
  const int out = platform::OpenFile(
      copy, platform::ofWrite | platform::ofCreate | platform::ofExclusive | platform::ofNoFollow, mode);
  if (out < 0) throw ETechDataException(FormatText("Cannot write %s: %s", copy.c_str(), std::strerror(errno)));
  TClose closeOut{out};
  bool ok = platform::SetFileMode(out, mode);
  std::vector<char> buffer(1 << 16);
  int64_t done = 0, nextLook = kSnapshotStopLookBytes;
  while (ok && done < size) {
    if (done >= nextLook) {
      nextLook = done + kSnapshotStopLookBytes;
      if (stopping && stopping()) {
        platform::RemoveFile(copy);
        return {0, 0, false, true};
      }
    }
    const int64_t n = platform::ReadFile(in, buffer.data(), static_cast<size_t>(std::min<int64_t>(
                                                                 static_cast<int64_t>(buffer.size()), size - done)));
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (kind == TTechDataRegistry::TLogKind::Text &&
        !IsTextContent(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      platform::RemoveFile(copy);
      return {0, 0, true};
    }
    for (int64_t w = 0; ok && w < n;) {
      const int64_t m = platform::WriteFile(out, buffer.data() + w, static_cast<size_t>(n - w));
      if (m <= 0) ok = false;
      else w += m;
    }
    done += n;
  }
  if (!ok) {
    const std::string why = std::strerror(errno);
    platform::RemoveFile(copy);
    throw ETechDataException(FormatText("Cannot copy %s: %s", source.c_str(), why.c_str()));
  }
  platform::TFileInfo written;
  return {done, platform::FileInfo(out, written) ? written.DiskBytes : done, false};
}

// What the files of the snapshot folder take: space on disk, and their number.
struct TFolderUse {
  int64_t DiskBytes = 0, Files = 0;
};

TFolderUse FolderUse(const std::string& folder) {
  TFolderUse use;
  for (const std::string& name : platform::FolderEntries(folder)) {
    platform::TFileInfo info;
    if (!platform::PathInfo(folder + "/" + name, info, false) || info.IsFolder) continue;
    use.DiskBytes += info.DiskBytes;
    ++use.Files;
  }
  return use;
}

// The space a copy of size bytes will take on a file system of blocks of
// block bytes: whole blocks, a small file one.
// (A sparse file may be as large as the type holds: the sums saturate.)
int64_t DiskBytesOf(int64_t size, int64_t block) {
  const int64_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return blocks > std::numeric_limits<int64_t>::max() / block ? std::numeric_limits<int64_t>::max() : blocks * block;
}

int64_t SaturatedSum(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The key a mask is known by: its file-name part without regard to case,
// as files are matched ("*.*" matches what "*" does).
std::string MaskKey(const std::string& normal) {
  const size_t slash = normal.rfind('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::string key = normal.substr(0, from);
  std::string name = normal.substr(from);
  if (name == "*.*") name = "*";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + name;
}

// Whether word stands alone in text (blanks or the ends around it).
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || text[at - 1] == ' ';
    const size_t end = at + word.size();
    const bool after = end == text.size() || text[end] == ' ';
    if (before && after) return true;
  }
  return false;
}

// A new GUID as plain hexadecimal digits (ids and copy names).
std::string NewSnapshotId() {
  std::string id;
  for (char c : TMakeGUID::NewGUIDString())
    if (std::isxdigit(static_cast<unsigned char>(c))) id += c;
  return id;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool IsLogFileName(const std::string& name) {
  if (EndsWithNoCase(name, ".log") || EndsWithNoCase(name, ".stk")) return true;
  // ".tx" and one to three digits: the numbered copies of a rotated log.
  size_t digits = 0;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[name.size() - 1 - digits]))) ++digits;
  return digits >= 1 && digits <= 3 && EndsWithNoCase(std::string_view(name).substr(0, name.size() - digits), ".tx");
}

bool IsTextContent(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos; }

std::string NormalLogMask(const std::string& mask) {
  if (mask.find('/') == std::string::npos) return mask;
  std::string out = mask[0] == '/' ? "/" : "";
  std::string_view last;
  for (size_t pos = 0; pos <= mask.size();) {
    size_t end = mask.find('/', pos);
    if (end == std::string::npos) end = mask.size();
    const std::string_view part(mask.data() + pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (!last.empty()) {
      out.append(last);
      out.push_back('/');
    }
    last = part;
  }
  // The file-name part: a run of "*" matches what one "*" does.
  for (size_t i = 0; i < last.size(); ++i)
    if (last[i] != '*' || i == 0 || last[i - 1] != '*') out.push_back(last[i]);
  return out;
}

std::string SecretNameStem(const std::string& name) {
  const size_t end = name.find_last_not_of(". ~");
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

bool IsSecretFileName(const std::string& fileName) {
  static const char* const kNames[] = {"kestrix.key", "users", "passwd", "shadow", ".htpasswd"};
  static const char* const kEnds[] = {".key", ".passwd", ".db",  ".udb", ".sqlite", ".sqlite3", "-wal",
                                      "-shm", "-journal", ".bak", ".pem", ".p12",    ".pfx"};
  const std::string name = SecretNameStem(fileName);
  for (const char* n : kNames)
    if (name.size() == std::strlen(n) && EndsWithNoCase(name, n)) return true;
  for (const char* e : kEnds)
    if (EndsWithNoCase(name, e)) return true;
  return false;
}

bool IsDatabaseContent(std::string_view head, int64_t size) {
  // The signatures the engines write at the start of their files.
  static constexpr std::string_view kSignatures[] = {
      {"SQLite format 3\0", 16},           // a SQLite database
      "\x37\x7f\x06\x82",                  // its write-ahead log (one checksum order)
      "\x37\x7f\x06\x83",                  // its write-ahead log (the other)
      "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7",  // its rollback journal
      "\x69\xc3\x52\xaf",                  // a UDB database (0xAF52C369, little-endian)
      "\xbd\xb0\xb3\xbd",                  // a UDB blob file (0xBDB3B0BD)
      "ABS0LUTEDATABASE",                  // the embedded engine's database
      "7DB3",                              // the encrypted kind, where its library marks it
  };
  for (std::string_view signature : kSignatures)
    if (head.substr(0, signature.size()) == signature) return true;
  // An encrypted SQLite database has no plain byte: a random salt, then
  // pages of ciphertext. What is reliably in it is whole pages (512 bytes
  // the smallest) whose bytes are spread evenly over all 256 values. The
  // chi-square of the byte counts of ciphertext is about 255 (the degrees
  // of freedom, give or take 23); a text, which uses a hundred values or
  // fewer, is far above (each value it never uses adds the expected count
  // alone). The bound is seven spreads above the mean: no real ciphertext
  // exceeds it, no log comes near it.
  constexpr int64_t kSmallestPage = 512;
  constexpr double kMostCiphertextChiSquare = 420;
  const size_t n = std::min<size_t>(head.size(), static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (size < kSmallestPage || size % kSmallestPage != 0 || n < static_cast<size_t>(kSmallestPage)) return false;
  std::array<int64_t, 256> counts{};
  for (size_t i = 0; i < n; ++i) ++counts[static_cast<unsigned char>(head[i])];
  const double expected = static_cast<double>(n) / 256;
  double chi = 0;
  for (int64_t c : counts) chi += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  return chi < kMostCiphertextChiSquare;
}

TTechDataRegistry::TTechDataRegistry(TTechDataEnv env) : FEnv(std::move(env)) {
  for (const std::string& root : FEnv.LogRoots) {
    const std::string r = ResolvedPath(root);
    if (!r.empty()) FRoots.push_back(r);
  }
  for (const std::string& file : FEnv.SecretFiles) {
    // A relative name is taken where the program runs, as it reads it.
    const std::string r =
        ResolvedConfiguredPath(file.empty() || file[0] == '/' ? file : platform::CurrentFolder() + "/" + file);
    if (r.empty()) continue;
    FSecretFiles.push_back(r);
    const fs::path f(r);
    FSecretStems.push_back((f.parent_path() / SecretNameStem(f.filename().string())).string());
    platform::TFileInfo info;
    if (platform::PathInfo(r, info) && !info.IsFolder) FSecretIds.emplace_back(info.Device, info.Inode);
  }
  for (const std::string& folder : FEnv.SecretFolders) {
    std::string r =
        ResolvedConfiguredPath(folder.empty() || folder[0] == '/' ? folder : platform::CurrentFolder() + "/" + folder);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (!r.empty()) FSecretFolders.push_back(r);
  }
  for (const std::string& mask : FEnv.ProgramLogs)
    if (!mask.empty()) FProgramLogs.push_back(NormalLogMask(mask[0] == '/' ? mask : platform::CurrentFolder() + "/" + mask));
  std::string base = FEnv.SnapshotBase;
  if (!base.empty() && base.back() != '/') base += '/';
  FSnapshotRoot = ResolvedPath(base + kSnapshotFolder);
  pugi::xml_node decl = FDoc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  FDoc.append_child("Logs");
}

bool TTechDataRegistry::InsideRoots(const std::string& path) const {
  const std::string resolved = ResolvedPath(path);
  if (resolved.empty()) return false;
  for (const std::string& root : FRoots)
    if (Under(resolved, root)) return true;
  return false;
}

bool TTechDataRegistry::Secret(const std::string& resolved) const {
  const fs::path p(resolved);
  if (IsSecretFileName(p.filename().string())) return true;
  const std::string stem = (p.parent_path() / SecretNameStem(p.filename().string())).string();
  for (size_t i = 0; i < FSecretFiles.size(); ++i)
    if (resolved == FSecretFiles[i] || stem == FSecretStems[i]) return true;
  for (const std::string& folder : FSecretFolders)
    if (Under(resolved, folder)) return true;
  return !FSnapshotRoot.empty() && Under(resolved, FSnapshotRoot);
}

bool TTechDataRegistry::MaskAllowed(const std::string& mask) const {
  std::unordered_map<std::string, std::string> folders;
  return MaskAllowedCached(NormalLogMask(mask), folders);
}

bool TTechDataRegistry::MaskAllowedCached(const std::string& mask,
                                          std::unordered_map<std::string, std::string>& folders) const {
  // The file-name part and the folder, as fs::path splits them (a mask is
  // absolute: one without a folder is refused below).
  const size_t slash = mask.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string name = mask.substr(slash + 1);
  if (name.empty() || IsSecretFileName(name)) return false;
  size_t end = slash;
  while (end > 0 && mask[end - 1] == '/') --end;
  const std::string parent = mask.substr(0, end == 0 ? 1 : end);
  auto known = folders.find(parent);
  if (known == folders.end()) {
    std::string folder;
    if (InsideRoots(parent)) {
      folder = ResolvedPath(parent);
      if (Secret(folder)) folder.clear();
    }
    known = folders.emplace(parent, std::move(folder)).first;
  }
  if (known->second.empty()) return false;
  // The name is judged already; the file itself may still be a configured
  // secret or the snapshot folder.
  const std::string folder = known->second == "/" ? std::string() : known->second;
  const std::string path = folder + "/" + name, stem = folder + "/" + SecretNameStem(name);
  for (size_t i = 0; i < FSecretFiles.size(); ++i)
    if (path == FSecretFiles[i] || stem == FSecretStems[i]) return false;
  return FSnapshotRoot.empty() || !Under(path, FSnapshotRoot);
}

TTechDataRegistry::TLogPatterns TTechDataRegistry::ProgramLogPatterns() const {
  std::vector<std::string> masks = FProgramLogs;
  {
    platform::TLockGuard g(FLock);
    masks.insert(masks.end(), FOwnMasks.begin(), FOwnMasks.end());
  }
  TLogPatterns patterns;
  std::unordered_map<std::string, std::string> folders;
  for (const std::string& mask : masks) {
    const size_t slash = mask.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string parent = slash == 0 ? "/" : mask.substr(0, slash);
    auto known = folders.find(parent);
    if (known == folders.end()) known = folders.emplace(parent, ResolvedPath(parent)).first;
    if (!known->second.empty()) patterns.emplace_back(known->second, mask.substr(slash + 1));
  }
  return patterns;
}

TTechDataRegistry::TLogKind TTechDataRegistry::LogKindOf(const std::string& resolved, const TLogPatterns& own) const {
  const fs::path p(resolved);
  const std::string folder = p.parent_path().string(), name = p.filename().string();
  for (const auto& [ownFolder, pattern] : own)
    if (folder == ownFolder && MatchesMask(name, pattern)) return TLogKind::Program;
  return IsLogFileName(name) ? TLogKind::Text : TLogKind::None;
}

bool TTechDataRegistry::FileAllowed(const std::string& path) const {
  TLogKind kind = TLogKind::None;
  platform::TFileInfo info;
  std::string resolved;
  return JudgeFile(path, ProgramLogPatterns(), kind, info, resolved);
}

int TTechDataRegistry::OpenInsideRoot(const std::string& resolved) const {
  for (const std::string& root : FRoots) {
    if (resolved == root || !Under(resolved, root)) continue;
    const size_t from = root.back() == '/' ? root.size() : root.size() + 1;
    return platform::OpenFileBeneath(root, resolved.substr(from));
  }
  return platform::kNoFile;
}

bool TTechDataRegistry::JudgeFile(const std::string& path, const TLogPatterns& own, TLogKind& kind,
                                  platform::TFileInfo& info, std::string& resolved) const {
  if (IsSecretFileName(fs::path(path).filename().string()) || !InsideRoots(path)) return false;
  resolved = ResolvedPath(path);
  if (resolved.empty() || Secret(resolved)) return false;
  // What is copied is the file the path leads to: that file must be a log.
  kind = LogKindOf(resolved, own);
  if (kind == TLogKind::None) return false;
  // Judged on what is opened at the resolved path, walked from its log root
  // without following a link: no link swapped in since it was resolved
  // leads elsewhere, and nothing that is no regular file is waited for.
  const int fd = OpenInsideRoot(resolved);
  if (fd < 0) return false;
  const bool allowed = platform::FileInfo(fd, info) && OpenedFileAllowed(fd, info, kind);
  platform::CloseFile(fd);
  return allowed;
}

bool TTechDataRegistry::OpenedFileAllowed(int fd, const platform::TFileInfo& info, TLogKind kind) const {
  if (kind == TLogKind::None || !info.IsRegular || info.Links > 1) return false;
  for (const auto& [device, inode] : FSecretIds)
    if (info.Device == device && info.Inode == inode) return false;
  // The start of the file, then back to it for the copy.
  std::string head(kDatabaseHeadBytes, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const int64_t n = platform::ReadFile(fd, head.data() + got, head.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  if (platform::SeekFile(fd, 0, platform::TFileOrigin::Begin) != 0) return false;
  if (kind == TLogKind::Text && !IsTextContent(head)) return false;
  return !IsDatabaseContent(head, info.Size);
}

std::string TTechDataRegistry::SnapshotCaption(const std::string& caption) {
  if (HasWord(caption, "Snapshot")) return caption;
  return Trimmed(Trimmed(caption) + " Snapshot");
}

void TTechDataRegistry::Init(const std::string& providerType, const std::string& serverName) {
  bool registerFunctions = false;
  {
    platform::TLockGuard g(FLock);
    FProviderType = providerType;
    if (serverName == FServerName) return;
    pugi::xml_node root = FDoc.document_element();
    if (root.first_child()) {
      if (!FServerName.empty())
        throw ETechDataException("TTechDataRegistry.Init: Can not reinitialize self name, logs already registered");
      for (pugi::xml_node log : root.children("Log")) {
        pugi::xml_attribute module = log.attribute("Module");
        module.set_value((serverName + module.value()).c_str());
      }
      RekeyLocked();
    }
    FServerName = serverName;
    if (root.first_child()) ChangedLocked();
    registerFunctions = FEnv.RegisterFunctions && !FFunctionsRegistered;
    FFunctionsRegistered = FFunctionsRegistered || registerFunctions;
  }
  if (registerFunctions) {
    modvane::RegisterVarRecServerFunction("LogMakeSnapshot", &VarRecLogMakeSnapshot, kTechFunctionVersion,
                                          kTechVarRecMask, 0);
    modvane::RegisterVarRecServerFunction("LogDeleteSnapshot", &VarRecLogDeleteSnapshot, kTechFunctionVersion,
                                          kTechVarRecMask, 0);
  }
  // Copies left by an earlier run are of snapshots nobody can fetch any more.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(SnapshotFolder(), ec))
    if (e.path().filename().string().rfind(kCopyPrefix, 0) == 0) fs::remove(e.path(), ec);
}

bool TTechDataRegistry::AddLocked(const std::string& module, const std::string& mask, const std::string& labels,
                                  bool own) {
  if (module.empty() || mask.empty()) return false;
  if (const std::string why = LogEntryTextError(module, mask, labels); !why.empty()) {
    // A name the station itself gives (its configuration, a module) that
    // cannot be listed: the operator is to mend it.
    LogWarning(kTechDataArea, "TTechDataRegistry: " + why);
    return false;
  }
  const std::string normal = NormalLogMask(mask);
  if (!MaskAllowed(normal)) {
    LogFormatted(kTechDataArea,
                 "TTechDataRegistry: the mask %s of module \"%s\" is outside the log folders or names secrets",
                 {mask, module});
    return false;
  }
  AppendLocked(module, normal, labels);
  if (own) FOwnMasks.insert(normal);
  return true;
}

namespace {

// A text quoted in a message (its start, when it is too long to be quoted
// whole), every byte that is no character of XML text written as "\xFF":
// the message goes into the caller's XML answer and the log.
std::string Quoted(const std::string& text) {
  constexpr size_t kQuoted = 64;
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size() && i < kQuoted) {
    const size_t len = XmlCharLength(text, i);
    if (len == 0) {
      out += FormatText("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out + (i < text.size() ? "...\"" : "\"");
}

// What an entry of a caller costs the registry.
int64_t EntryCost(const TLogProviderEntry& e) {
  return static_cast<int64_t>(e.Module.size() + e.Mask.size() + e.Labels.size()) + kLogEntryCostBytes;
}

std::string EntryKey(const std::string& module, const std::string& mask) {
  std::string key;
  key.reserve(module.size() + 1 + mask.size());
  key.append(module).push_back('\0');
  key.append(mask);
  return key;
}

}  // namespace

bool TTechDataRegistry::AppendLocked(const std::string& module, const std::string& mask, const std::string& labels) {
  const std::string name = FServerName + "/" + module;
  if (!FKeys.insert(EntryKey(name, MaskKey(mask))).second) return false;
  ChangedLocked();
  pugi::xml_node log = FDoc.document_element().append_child("Log");
  log.append_attribute("Module") = name.c_str();
  log.append_attribute("Labels") = labels.c_str();
  log.text().set(mask.c_str());
  return true;
}

void TTechDataRegistry::RekeyLocked() {
  FKeys.clear();
  for (pugi::xml_node log : FDoc.document_element().children("Log"))
    FKeys.insert(EntryKey(log.attribute("Module").value(), MaskKey(log.text().get())));
}

std::string TTechDataRegistry::LogEntryTextError(const std::string& module, const std::string& mask,
                                                 const std::string& labels) {
  const auto over = [&](const char* what, size_t size, size_t most) {
    return FormatText("The log entry of module %s has %s of %llu bytes, more than the %llu a log entry may have",
                      Quoted(module).c_str(), what, static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(most));
  };
  if (module.size() > kMaxLogModuleBytes) return over("a module name", module.size(), kMaxLogModuleBytes);
  if (mask.size() > kMaxLogMaskBytes) return over("a mask", mask.size(), kMaxLogMaskBytes);
  if (labels.size() > kMaxLogLabelsBytes) return over("labels", labels.size(), kMaxLogLabelsBytes);
  // The texts go into the "Logs" document and the monitoring agent's JSON
  // as they are: a byte that is no UTF-8 (or a control character) would
  // make neither readable again.
  const std::pair<const char*, const std::string*> texts[] = {
      {"a module name", &module}, {"a mask", &mask}, {"labels", &labels}};
  for (const auto& [what, text] : texts)
    if (const size_t at = NonXmlTextAt(*text); at != std::string_view::npos)
      return FormatText("The log entry of module %s has %s that is not UTF-8 text: byte 0x%02X at %llu is %s",
                        Quoted(module).c_str(), what,
                        static_cast<unsigned>(static_cast<unsigned char>((*text)[at])),
                        static_cast<unsigned long long>(at),
                        static_cast<unsigned char>((*text)[at]) < 0x80 ? "a control character"
                                                                          : "no character of UTF-8");
  return {};
}

void TTechDataRegistry::AddCallerLogProviders(const std::string& caller, const std::vector<TLogProviderEntry>& entries) {
  // The bounds first: a flood is refused before any of its masks costs a
  // look at the file system, and before its texts are copied anywhere.
  for (const TLogProviderEntry& e : entries)
    if (const std::string why = LogEntryTextError(e.Module, e.Mask, e.Labels); !why.empty())
      throw ETechDataException(why);
  const auto refuseOver = [&](int64_t held, int64_t more) {
    if (held + more <= FEnv.MaxCallerEntries) return;
    throw ETechDataException(FormatText(
        "The caller %s would have %lld log entries registered, more than the %lld one caller may register",
        caller.c_str(), static_cast<long long>(held + more), static_cast<long long>(FEnv.MaxCallerEntries)));
  };
  const auto refuseCostlier = [&](int64_t held, int64_t more) {
    if (held + more <= FEnv.MaxCallerBytes) return;
    throw ETechDataException(FormatText(
        "The log entries of all callers would take %lld bytes, more than the %lld the station keeps for them",
        static_cast<long long>(held + more), static_cast<long long>(FEnv.MaxCallerBytes)));
  };
  // What the entries not registered yet cost.
  const auto freshCost = [&](const std::vector<bool>& fresh) {
    int64_t cost = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (fresh[i]) cost += EntryCost(entries[i]);
    return cost;
  };
  // One mask, one entry: each in its normal form, known by its key.
  std::vector<std::string> masks, maskKeys;
  masks.reserve(entries.size());
  maskKeys.reserve(entries.size());
  for (const TLogProviderEntry& e : entries) {
    masks.push_back(NormalLogMask(e.Mask));
    maskKeys.push_back(MaskKey(masks.back()));
  }
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  uint64_t generation = 0;
  std::vector<bool> fresh;
  {
    platform::TLockGuard g(FLock);
    for (size_t i = 0; i < entries.size(); ++i) keys.push_back(EntryKey(FServerName + "/" + entries[i].Module, maskKeys[i]));
    generation = FGeneration;
    auto held = FCallerCounts.find(caller);
    refuseOver(held == FCallerCounts.end() ? 0 : held->second, CountNewLocked(keys, fresh));
    refuseCostlier(FCallerBytes, freshCost(fresh));
  }
  std::unordered_map<std::string, std::string> folders;
  for (size_t i = 0; i < entries.size(); ++i)
    if (const TLogProviderEntry& e = entries[i]; e.Module.empty() || e.Mask.empty() || !MaskAllowedCached(masks[i], folders))
      throw ETechDataException("The log " + e.Mask + " of module \"" + e.Module +
                               "\" is not in a log folder of this station or names files that are never handed out");
  platform::TLockGuard g(FLock);
  // Another call may have registered some meanwhile, or the station renamed.
  if (generation != FGeneration) {
    for (size_t i = 0; i < entries.size(); ++i) keys[i] = EntryKey(FServerName + "/" + entries[i].Module, maskKeys[i]);
    CountNewLocked(keys, fresh);
  }
  const int64_t added = static_cast<int64_t>(std::count(fresh.begin(), fresh.end(), true)), cost = freshCost(fresh);
  auto held = FCallerCounts.find(caller);
  refuseOver(held == FCallerCounts.end() ? 0 : held->second, added);
  refuseCostlier(FCallerBytes, cost);
  if (added == 0) return;
  FCallerCounts[caller] += added;
  FCallerBytes += cost;
  FKeys.reserve(FKeys.size() + entries.size());
  pugi::xml_node root = FDoc.document_element();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!fresh[i]) continue;
    const TLogProviderEntry& e = entries[i];
    FKeys.insert(std::move(keys[i]));
    pugi::xml_node log = root.append_child("Log");
    log.append_attribute("Module") = (FServerName + "/" + e.Module).c_str();
    log.append_attribute("Labels") = e.Labels.c_str();
    log.text().set(masks[i].c_str());
  }
  ChangedLocked();
}

int64_t TTechDataRegistry::CountNewLocked(const std::vector<std::string>& keys, std::vector<bool>& fresh) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(keys.size());
  fresh.assign(keys.size(), false);
  int64_t count = 0;
  for (size_t i = 0; i < keys.size(); ++i)
    if (!FKeys.contains(keys[i]) && seen.insert(keys[i]).second) {
      fresh[i] = true;
      ++count;
    }
  return count;
}

void TTechDataRegistry::ChangedLocked() {
  ++FGeneration;
  // The monitoring agent's list follows every change of the module's
  // registry (a registry of its own, as tests make, writes when asked).
  // Not before the station is named: the list is the station's.
  if (!FEnv.CommonAppDataFolder.empty() && !FServerName.empty()) SaveRegisteredDataToJSONLater();
}

void TTechDataRegistry::SaveRegisteredDataToJSONLater() {
  TTechState& st = TechState();
  platform::TLockGuard g(st.Lock);
  if (st.Registry.Get() != this) return;
  st.SavePending = true;
  st.Wake.notify_all();
}

void WaitTechDataSaved() {
  TTechState& st = TechState();
  platform::TUniqueLock<platform::TMutex> lk(st.Lock);
  while (st.SavePending || st.Saving) st.Saved.wait(lk);
}

int64_t TTechDataRegistry::CallerEntryCount(const std::string& caller) {
  platform::TLockGuard g(FLock);
  auto it = FCallerCounts.find(caller);
  return it == FCallerCounts.end() ? 0 : it->second;
}

int64_t TTechDataRegistry::CallerEntryBytes() {
  platform::TLockGuard g(FLock);
  return FCallerBytes;
}

bool TTechDataRegistry::AddLogProviderUtf8(const std::string& module, const std::string& mask,
                                           const std::string& labels) {
  platform::TLockGuard g(FLock);
  return AddLocked(module, mask, labels, true);
}

bool TTechDataRegistry::AddLogProvider(const std::string& module, const std::string& mask, const std::string& labels) {
  return AddLogProviderUtf8(module, mask, labels);
}

void TTechDataRegistry::RegisterLogFile(const std::string& module, const std::string& mask,
                                        const std::string& labels) {
  AddLogProvider(module, mask, labels);
}

void TTechDataRegistry::RegisterLogs(const std::string& lines) {
  // The station's configured masks name files as a caller does: their
  // files are handed out when they are logs by name and content.
  ForEachLogLine(lines, [this](const std::string& module, const std::string& mask) {
    platform::TLockGuard g(FLock);
    AddLocked(module, mask, "", false);
  });
}

void TTechDataRegistry::RegisterSnapshot(ISnapshotMakerPtr maker, const std::string& module,
                                         const std::string& caption, const std::string& mask) {
  const std::string labels = SnapshotCaption(caption);
  platform::TLockGuard g(FLock);
  if (!AddLocked(module, mask, labels, true)) return;
  LogFormatted(kTechDataArea, "TTechDataRegistry.RegisterSnapshot: module \"%s\"", {module});
  for (auto& entry : FMakers)
    if (entry.first == module) {
      entry.second = maker;
      return;
    }
  FMakers.emplace_back(module, maker);
}

std::string TTechDataRegistry::GetRegisteredData() {
  platform::TLockGuard g(FLock);
  if (FServerName.empty())
    throw ETechDataException("TTechDataRegistry.GetRegisteredData: Call TechDataRegistry.Init before receiving Logs XML");
  return DocText(FDoc);
}

std::string TTechDataRegistry::ServerName() {
  platform::TLockGuard g(FLock);
  return FServerName;
}

std::string TTechDataRegistry::SnapshotFolder() {
  std::string base = FEnv.SnapshotBase;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + kSnapshotFolder + "/" + ServerName();
}

std::string TTechDataRegistry::IntMakeSnapshot(const std::string& module, std::vector<std::string>& sources,
                                               std::vector<std::string>& copies) {
  sources.clear();
  copies.clear();
  ISnapshotMakerPtr maker;
  std::vector<std::string> masks;
  const std::string folder = SnapshotFolder();
  {
    platform::TLockGuard g(FLock);
    const size_t slash = module.find('/');
    if (slash != std::string::npos) {
      const std::string named = module.substr(0, slash);
      if (!SameText(named, FServerName))
        throw ETechDataException(FormatText("Illegal server name %s, should be %s", named.c_str(), FServerName.c_str()));
      const std::string name = module.substr(slash + 1);
      for (auto& entry : FMakers)
        if (entry.first == name) maker = entry.second;
    }
    for (pugi::xml_node log : FDoc.document_element().children("Log"))
      if (module == log.attribute("Module").value()) masks.push_back(log.text().get());
  }
  if (!maker && masks.empty()) throw ETechDataException(FormatText("Module \"%s\" is not registered", module.c_str()));
  // Old copies make room before the new ones are measured.
  SweepSnapshots();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::vector<int64_t> sizes;
  // The space copies take on disk and their number, both bounded.
  auto refuseOver = [&](const TFolderUse& held, const TFolderUse& more) {
    if (SaturatedSum(held.Files, more.Files) > FEnv.SnapshotMaxFiles)
      throw ETechDataException(FormatText(
          "The snapshot of module \"%s\" would make the snapshot folder hold %lld copies, more than the %lld it may hold",
          module.c_str(), static_cast<long long>(held.Files + more.Files), static_cast<long long>(FEnv.SnapshotMaxFiles)));
    if (SaturatedSum(held.DiskBytes, more.DiskBytes) > FEnv.SnapshotMaxBytes)
      throw ETechDataException(FormatText(
          "The snapshot of module \"%s\" needs %lld bytes on disk; the snapshot folder holds %lld of at most %lld",
          module.c_str(), static_cast<long long>(more.DiskBytes), static_cast<long long>(held.DiskBytes),
          static_cast<long long>(FEnv.SnapshotMaxBytes)));
  };
  // A stop ends the snapshot wherever it is (judging, between files, inside
  // one): none of its copies stays, not even one whole, and the caller is
  // told why.
  auto stopped = [&] { return FEnv.Stopping && FEnv.Stopping(); };
  auto refuseStopping = [&] {
    throw ETechDataException(
        FormatText("The program is stopping: the snapshot of module \"%s\" was not made", module.c_str()));
  };
  {
    platform::TLockGuard copying(FCopyLock);
    // (A snapshot may have waited here for another one's copies.)
    if (stopped()) refuseStopping();
    const TFolderUse held = FolderUse(folder);
    if (maker) {
      LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: call %s for module \"%s\"", {maker->Name(), module});
      maker->MakeSnapshot(folder, module, copies, sources);
      if (stopped()) {
        DeleteCopies(copies);
        refuseStopping();
      }
      for (const std::string& c : copies) {
        std::error_code fe;
        const uintmax_t size = fs::file_size(c, fe);
        sizes.push_back(fe ? 0 : static_cast<int64_t>(size));
      }
      const TFolderUse after = FolderUse(folder);
      try {
        refuseOver(held, {after.DiskBytes - held.DiskBytes, after.Files - held.Files});
      } catch (...) {
        DeleteCopies(copies);
        throw;
      }
    } else {
      // Each file once, however many masks (or links) name it.
      const TLogPatterns own = ProgramLogPatterns();
      // What the copies will take: whole blocks of the folder's file system.
      platform::TFileInfo folderInfo;
      const int64_t block =
          platform::PathInfo(folder, folderInfo) && folderInfo.BlockSize > 0 ? folderInfo.BlockSize : 4096;
      // What judging costs is bounded by the folder's bounds, not by the
      // folders the masks name: each file judged a log counts at once, and
      // the snapshot is refused as soon as its files would pass a bound. A
      // folder is walked one name at a time, a stop looked for at each.
      TFolderUse need;
      std::set<std::pair<uint64_t, uint64_t>> seen, taken;
      struct TJudged {
        std::string Source, Resolved;
        TLogKind Kind = TLogKind::None;
        platform::TFileInfo Info;
      };
      std::vector<TJudged> judged;
      for (const std::string& mask : masks) {
        if (stopped()) refuseStopping();
        std::vector<TJudged> found;
        int64_t named = 0;
        const auto judge = [&](const std::string& f) {
          ++named;
          TJudged j;
          j.Source = f;
          if (!JudgeFile(f, own, j.Kind, j.Info, j.Resolved)) {
            LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: %s left out: no log of this station",
                         {f});
            return true;
          }
          if (seen.emplace(j.Info.Device, j.Info.Inode).second) {
            ++need.Files;
            need.DiskBytes = SaturatedSum(need.DiskBytes, DiskBytesOf(j.Info.Size, block));
            refuseOver(held, need);
          }
          found.push_back(std::move(j));
          return true;
        };
        ForEachNameByMask(mask, judge, [&] {
          if (stopped()) refuseStopping();
          return true;
        });
        LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: %d files for \"%s\" module \"%s\"",
                     {static_cast<int32_t>(named), mask, module});
        // A mask's files in the order of their names; of two names of one
        // file the first.
        std::sort(found.begin(), found.end(), [](const TJudged& a, const TJudged& b) { return a.Source < b.Source; });
        for (TJudged& j : found)
          if (taken.emplace(j.Info.Device, j.Info.Inode).second) judged.push_back(std::move(j));
      }
      std::vector<TLogKind> kinds;
      std::vector<std::string> resolved;
      for (TJudged& j : judged) {
        sources.push_back(j.Source);
        sizes.push_back(j.Info.Size);
        kinds.push_back(j.Kind);
        resolved.push_back(std::move(j.Resolved));
      }
      if (FEnv.SnapshotJudged) FEnv.SnapshotJudged();
      refuseOver(held, need);
      // What a log grows by while it is copied is left for the next snapshot;
      // a text log found not to be text is left out.
      std::vector<std::string> copied;
      std::vector<int64_t> copiedSizes;
      TFolderUse made;
      for (size_t i = 0; i < sources.size(); ++i) {
        const std::string copy = folder + "/" + kCopyPrefix + NewSnapshotId() + ".tmp";
        try {
          if (stopped()) refuseStopping();
          // The file copied is the file judged: opened again from its log
          // root without following a link or waiting, and the same file
          // (device and inode) as when it was judged. A name swapped since
          // for a link, a FIFO or another file is left out.
          const int in = OpenInsideRoot(resolved[i]);
          platform::TFileInfo opened;
          const bool same = in >= 0 && platform::FileInfo(in, opened) && opened.Device == judged[i].Info.Device &&
                            opened.Inode == judged[i].Info.Inode && OpenedFileAllowed(in, opened, kinds[i]);
          if (!same) {
            if (in >= 0) platform::CloseFile(in);
            LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: %s left out: changed since it was judged",
                         {sources[i]});
            continue;
          }
          const TCopied done = CopyNoWider(in, opened, sources[i], copy, sizes[i], kinds[i], FEnv.Stopping);
          if (done.Stopped) refuseStopping();
          if (done.LeftOut) {
            LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: %s left out: no text", {sources[i]});
            continue;
          }
          copies.push_back(copy);
          copied.push_back(sources[i]);
          copiedSizes.push_back(done.Bytes);
          made.DiskBytes += done.DiskBytes;
          ++made.Files;
          // The file system may take more than was reckoned.
          refuseOver(held, made);
        } catch (...) {
          DeleteCopies(copies);
          throw;
        }
      }
      sources = std::move(copied);
      sizes = std::move(copiedSizes);
    }
  }
  const std::string id = NewSnapshotId();
  TSnapshotInfo info{module,
                     sources,
                     copies,
                     sizes,
                     std::vector<int64_t>(copies.size(), 0),
                     std::vector<bool>(copies.size(), false),
                     platform::Clock().NowMs(),
                     FEnv.SnapshotKeepMs};
  TTechState& st = TechState();
  platform::TLockGuard g(st.Lock);
  st.Snapshots[id] = std::move(info);
  st.Wake.notify_all();
  return id;
}

std::string TTechDataRegistry::MakeSnapshot(const std::string& module) {
  std::vector<std::string> sources, copies;
  IntMakeSnapshot(module, sources, copies);
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("Snapshots");
  root.append_attribute("Module") = module.c_str();
  for (size_t i = 0; i < copies.size(); ++i) {
    pugi::xml_node s = root.append_child("Snapshot");
    s.append_attribute("SourceDataName") = i < sources.size() ? sources[i].c_str() : "";
    s.text().set(copies[i].c_str());
  }
  return DocText(doc);
}

std::string TTechDataRegistry::DefaultJSONFile() const {
  std::string base = FEnv.CommonAppDataFolder;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "YNX/Korvexagent/Config/LogList.json";
}

void TTechDataRegistry::SaveRegisteredDataToJSON(const std::string& fileName) {
  const std::string file = fileName.empty() ? DefaultJSONFile() : fileName;
  LogFormatted(kTechDataArea, "TTechDataRegistry.SaveRegisteredDataToJSON(%s)...", {file});
  try {
    using TJson = nlohmann::ordered_json;
    TJson masks = TJson::array();
    std::string type, server;
    {
      platform::TLockGuard g(FLock);
      type = FProviderType;
      server = FServerName;
      for (pugi::xml_node log : FDoc.document_element().children("Log")) {
        const fs::path mask(log.text().get());
        masks.push_back({{"Mask", mask.filename().string()},
                         {"Directory", mask.parent_path().string()},
                         {"Module", log.attribute("Module").value()},
                         {"Labels", log.attribute("Labels").value()}});
      }
    }
    std::error_code ec;
    if (fileName.empty()) fs::create_directories(fs::path(file).parent_path(), ec);
    // The file is the agent's: whatever else it holds stays as it is, and
    // a file that does not read as JSON is left alone rather than replaced.
    // It lies where others may write: it is read only when it is a regular
    // file of a list's size (never a link's target, nothing that waits, such
    // as a FIFO), and a message about it never quotes what it holds.
    TJson doc = TJson::object();
    std::string text;
    switch (platform::ReadRegularFile(file, text, kMaxLogListBytes)) {
      case platform::TWholeFileRead::Read:
        doc = TJson::parse(text, nullptr, false);
        if (doc.is_discarded()) throw ETechDataException(file + " holds no JSON");
        if (!doc.is_object()) throw ETechDataException(file + " holds no JSON object");
        break;
      case platform::TWholeFileRead::Missing:
        break;
      case platform::TWholeFileRead::NotRegular:
        throw ETechDataException(file + " is no regular file (a link, a folder, a FIFO or a device)");
      case platform::TWholeFileRead::TooLarge:
        throw ETechDataException(FormatText("%s is larger than the %lld bytes a log list may have", file.c_str(),
                                            static_cast<long long>(kMaxLogListBytes)));
      case platform::TWholeFileRead::Failed:
        throw ETechDataException(FormatText("Cannot read %s: %s", file.c_str(), std::strerror(errno)));
    }
    text.clear();
    text.shrink_to_fit();
    TJson& providers = doc["Providers"];
    if (providers.is_null()) providers = TJson::array();
    if (!providers.is_array()) throw ETechDataException(file + ": \"Providers\" is no array");
    TJson* own = nullptr;
    for (TJson& p : providers)
      if (p.is_object() && p.value("Type", std::string()) == type && p.value("Name", std::string()) == server) {
        own = &p;
        break;
      }
    if (!own) {
      providers.push_back({{"Type", type}, {"Name", server}});
      own = &providers.back();
    }
    (*own)["Masks"] = std::move(masks);
    // Written beside the file and renamed over it, so that a failure midway
    // never leaves the agent a broken list. The name beside it is made anew,
    // never opened as it is: a link or a FIFO put there is removed, not
    // written through or waited for.
    const std::string temp = file + ".tmp";
    {
      // Texts that are no UTF-8 are refused when registered; a byte that
      // came by another way (a file of the agent's) is written as U+FFFD
      // rather than leaving the list unwritten.
      const std::string out = doc.dump(2, ' ', false, TJson::error_handler_t::replace) + "\n";
      platform::RemoveFile(temp);
      const int fd = platform::OpenFile(
          temp, platform::ofWrite | platform::ofCreate | platform::ofExclusive | platform::ofNoFollow, 0644);
      if (fd < 0) throw ETechDataException(FormatText("Cannot write %s: %s", temp.c_str(), std::strerror(errno)));
      bool ok = true;
      for (size_t done = 0; ok && done < out.size();) {
        const int64_t n = platform::WriteFile(fd, out.data() + done, out.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
      }
      const std::string why = std::strerror(errno);
      ok = platform::CloseFile(fd) && ok;
      if (!ok) {
        platform::RemoveFile(temp);
        throw ETechDataException(FormatText("Cannot write %s: %s", temp.c_str(), why.c_str()));
      }
    }
    fs::rename(temp, file, ec);
    if (ec) {
      fs::remove(temp);
      throw ETechDataException(FormatText("Cannot write %s: %s", file.c_str(), ec.message().c_str()));
    }
    LogFormatted(kTechDataArea, "TTechDataRegistry.SaveRegisteredDataToJSON saved", {});
  } catch (const std::exception& e) {
    LogFormatted(kTechDataArea, "TTechDataRegistry.SaveRegisteredDataToJSON exception: %s", {std::string(e.what())});
    ReportCodedError(erLogListNotWritten, {file, std::string(e.what())});
  }
}

void TTechDataRegistry::SendToServer(const std::string& server) {
  try {
    const std::string target = !server.empty() ? server : FEnv.CashServer ? FEnv.CashServer() : std::string();
    if (target.empty()) return;
    const std::string text = GetRegisteredData();
    TArrayOfConst results;
    if (!kestrix::RPCExecWArgsVarRec(nullptr, target, "LogRegister", TArrayOfConst{text}, results,
                                     kLogRegisterTimeoutMs, nullptr))
      LogFormatted(kTechDataArea, "TTechDataRegistry: LogRegister at %s failed", {target});
  } catch (const Exception& e) {
    LogFormatted(kTechDataArea, "TTechDataRegistry: LogRegister failed: %s", {e.Message()});
  }
}

// ---- the remote functions ----------------------------------------------------------------------

namespace {

// Bytes [offset, offset + bytes) of copy index of snapshot id have
// reached their caller: the copy goes once they have from its first byte
// to its last (an empty copy at its first answer).
void CopyHandedOut(const std::string& id, size_t index, int64_t offset, int64_t bytes) {
  TTechState& st = TechState();
  std::string copy;
  {
    platform::TLockGuard g(st.Lock);
    auto it = st.Snapshots.find(id);
    if (it == st.Snapshots.end() || index >= it->second.Copies.size() || it->second.Removed[index]) return;
    TSnapshotInfo& info = it->second;
    int64_t& delivered = info.Delivered[index];
    if (offset >= 0 && offset <= delivered) delivered = std::max(delivered, offset + bytes);
    if (delivered < info.Sizes[index]) return;
    info.Removed[index] = true;
    copy = info.Copies[index];
  }
  DeleteCopies({copy});
}

// count bytes of copy from offset (fewer at its end).
std::string ReadCopyChunk(const std::string& copy, int64_t offset, int64_t count) {
  const int in = platform::OpenFile(copy, platform::ofRead | platform::ofNoFollow);
  if (in < 0) throw ETechDataException(FormatText("Cannot read %s: %s", copy.c_str(), std::strerror(errno)));
  struct TClose {
    int Fd;
    ~TClose() { platform::CloseFile(Fd); }
  } closeIn{in};
  std::string data(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const int64_t n = platform::ReadFileAt(in, offset + static_cast<int64_t>(got), data.data() + got, data.size() - got);
    if (n < 0) throw ETechDataException(FormatText("Cannot read %s: %s", copy.c_str(), std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

void VarRecLogMakeSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string id = VarRecArrayStr(args, 0, "");
  const std::string module = VarRecArrayStr(args, 1, "");
  const int64_t index = VarRecArrayInt64(args, 2, 0);
  const int64_t offset = VarRecArrayInt64(args, 3, 0);
  TTechState& st = TechState();
  if (id.empty()) {
    TTechDataRegistryPtr registry;
    {
      platform::TLockGuard g(st.Lock);
      registry = st.Registry;
    }
    if (!registry) throw ETechDataException("The technical-data registry is not in place");
    std::vector<std::string> sources, copies;
    id = registry->IntMakeSnapshot(module, sources, copies);
  } else {
    SweepSnapshots();
  }
  std::string name, copy;
  int64_t size = 0, count = 0;
  bool handedOut = false;
  {
    platform::TLockGuard g(st.Lock);
    auto it = st.Snapshots.find(id);
    if (it == st.Snapshots.end()) throw ETechDataException(FormatText("No snapshot with id %s found", id.c_str()));
    const TSnapshotInfo& info = it->second;
    count = static_cast<int64_t>(info.Copies.size());
    if (index >= 0 && index < count) {
      const size_t i = static_cast<size_t>(index);
      name = i < info.Sources.size() ? fs::path(info.Sources[i]).filename().string() : std::string();
      copy = info.Copies[i];
      size = info.Sizes[i];
      handedOut = info.Removed[i];
    }
  }
  if (!copy.empty() && handedOut && offset >= 0 && offset < size)
    throw ETechDataException(FormatText("The file %lld of snapshot %s was fetched and removed",
                                        static_cast<long long>(index), id.c_str()));
  std::string data;
  if (!copy.empty() && !handedOut) {
    if (offset >= 0 && offset < size) {
      // The data fills what one kernel frame carries beside the answer's
      // other values, and no more is read: a fetch costs its chunk, read
      // into the answer's own text (the kernel copies it once, into the
      // frame). The chunks of earlier fetches, freed on whichever threads
      // served them, stay in those threads' heaps unless given back: they
      // are, so that fetches one after another do not add up.
      const TArrayOfConst others{id, name, std::string(), static_cast<long long>(size), static_cast<int32_t>(count)};
      const int64_t room =
          int64_t{kestrix::kMaxAnswerValuesBytes} - static_cast<int64_t>(kestrix::TaggedArrayBytes(others));
      const int64_t chunk = std::clamp<int64_t>(room, 0, kSnapshotChunkBytes);
      platform::ReturnFreeHeap();
      data = ReadCopyChunk(copy, offset, std::min(chunk, size - offset));
    }
    // The bytes count as handed out once the answer that holds them has
    // been written whole into the caller's connection: a copy goes only
    // after its last byte was, never for an answer the kernel could not
    // write. (A caller that closed its connection just before may still
    // miss it: the system takes the bytes all the same.)
    ctx.OnAnswerSent([id, i = static_cast<size_t>(index), offset, sent = static_cast<int64_t>(data.size())] {
      CopyHandedOut(id, i, offset, sent);
    });
  }
  TArrayOfConst answer{id, name};
  answer.AppendText(std::move(data));
  int64_t size64 = size;
  answer.Append(VarRecInt64(&size64));
  answer.Append(VarRecInt(static_cast<int32_t>(count)));
  results = std::move(answer);
}

void VarRecLogDeleteSnapshot(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  const std::string id = VarRecArrayStr(args, 0, "");
  std::vector<std::string> copies;
  {
    TTechState& st = TechState();
    platform::TLockGuard g(st.Lock);
    auto it = st.Snapshots.find(id);
    if (it == st.Snapshots.end()) return;
    copies = std::move(it->second.Copies);
    st.Snapshots.erase(it);
  }
  DeleteCopies(copies);
  results = TArrayOfConst{};
}

void SweepSnapshots() {
  TTechState& st = TechState();
  const int64_t now = platform::Clock().NowMs();
  std::vector<std::string> copies;
  {
    platform::TLockGuard g(st.Lock);
    for (auto it = st.Snapshots.begin(); it != st.Snapshots.end();) {
      if (now - it->second.MadeMs < it->second.KeepMs) {
        ++it;
        continue;
      }
      copies.insert(copies.end(), it->second.Copies.begin(), it->second.Copies.end());
      it = st.Snapshots.erase(it);
    }
  }
  DeleteCopies(copies);
}

namespace {

// The sweeper thread: wakes when the oldest snapshot comes due (or a new one
// is listed, or at least once a minute) and removes what has grown old.
// The thread also writes the monitoring agent's list when it is due.
void SweepLoop() {
  constexpr int64_t kMaxWaitMs = 60000;
  TTechState& st = TechState();
  for (;;) {
    int64_t waitMs = kMaxWaitMs;
    TTechDataRegistryPtr save;
    {
      platform::TUniqueLock<platform::TMutex> lk(st.Lock);
      if (st.Stopping) return;
      const int64_t now = platform::Clock().NowMs();
      for (const auto& [id, info] : st.Snapshots) waitMs = std::min(waitMs, info.MadeMs + info.KeepMs - now);
      if (waitMs > 0 && !st.SavePending) st.Wake.wait_for(lk, std::chrono::milliseconds(waitMs));
      if (st.Stopping) return;
      if (st.SavePending) {
        st.SavePending = false;
        st.Saving = true;
        save = st.Registry;
      }
    }
    if (save) {
      // One write for every request since the last: it takes the newest list.
      save->SaveRegisteredDataToJSON("");
      platform::TLockGuard g(st.Lock);
      st.Saving = false;
      st.Saved.notify_all();
      continue;
    }
    SweepSnapshots();
  }
}

}  // namespace

// ---- the module ----------------------------------------------------------------------------------

std::string InitTechDataModule(TTechDataEnv env) {
  TTechDataRegistryPtr registry(new TTechDataRegistry(std::move(env)));
  IgnoreError(kTechDataArea);
  // What modules registered before the registry was in place is kept.
  ITechDataRegistryPtr before = TechDataRegistry();
  if (auto* recorded = dynamic_cast<TRecordingTechDataRegistry*>(before.Get()))
    for (const TRecordingTechDataRegistry::TLogEntry& e : recorded->Logs())
      registry->AddLogProvider(e.Module, e.File, e.Labels);
  TTechState& st = TechState();
  {
    platform::TLockGuard g(st.Lock);
    st.Registry = registry;
    st.Stopping = false;
  }
  if (!st.Sweeper.joinable()) st.Sweeper = std::thread(SweepLoop);
  SetTechDataRegistry(ITechDataRegistryPtr(registry.Get()));
  return "technical-data registry, log snapshots in " + registry->SnapshotFolder();
}

void DoneTechDataModule() {
  TTechState& st = TechState();
  std::map<std::string, TSnapshotInfo> snapshots;
  TTechDataRegistryPtr registry;
  {
    platform::TLockGuard g(st.Lock);
    registry = std::move(st.Registry);
    st.Registry = nullptr;
    snapshots.swap(st.Snapshots);
    st.Stopping = true;
    st.Wake.notify_all();
  }
  if (st.Sweeper.joinable()) st.Sweeper.join();
  // A list still due is written before the end.
  bool save = false;
  {
    platform::TLockGuard g(st.Lock);
    save = st.SavePending;
    st.SavePending = st.Saving = false;
    st.Saved.notify_all();
  }
  if (save && registry) registry->SaveRegisteredDataToJSON("");
  for (auto& [id, info] : snapshots) DeleteCopies(info.Copies);
  SetTechDataRegistry(nullptr);
}

TTechDataRegistryPtr TechDataRegistryObject() {
  platform::TLockGuard g(TechState().Lock);
  return TechState().Registry;
}

}  // namespace qv
