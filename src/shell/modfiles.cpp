/*
 * Checks relative names against a base folder and puts files in place by writing a temporary file
 * and renaming it. SplitRelativePath judges the text of a name and ConfinedPath then walks its
 * parts on disk; during extraction the resulting path goes to WriteReplacing, which plain writes
 * and copies use too. Archives are read front to back through libarchive, so Extract7z opens its
 * archive twice, first to judge the entries and then to write them. Failures come back as false
 * with a text in error, but Validate7z throws when the archive itself can't be read.
 */
#include "shell/modfiles.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "base/unpack/unpack.h"
#include "shell/wmodules.h"

namespace qv {

namespace {

std::string SysText(int e) { return std::strerror(e); }

// An empty folder stays empty instead of becoming "/", so a path built on it remains relative to
// the current directory.
std::string WithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Keeps the trailing slash: "/m/a.7z" gives "/m/" and a bare "a.7z" gives an empty string, so
// FolderOf(path) + NameOf(path) yields path again.
std::string FolderOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string NameOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// A fresh temporary name beside path.
std::string TempNameBeside(const std::string& path) {
  // Six bytes become twelve hex digits: "/m/a.so" gets a name like "/m/.~a.so.0f3c21a98b04".
  // Staying in the target's folder keeps the later rename within one folder.
  uint8_t r[6] = {};
  platform::RandomBytes(r, sizeof r);
  std::string hex;
  for (uint8_t b : r) hex += FormatText("%.2x", b);
  return FolderOf(path) + ".~" + NameOf(path) + "." + hex;
}

// The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky. Anything
// but a regular file at path counts as no old file.
unsigned ModeForReplacing(const std::string& path) {
  platform::TFileInfo old;
  if (platform::PathInfo(path, old, false) && old.IsRegular) return old.Mode & 0777;
  return 0644;
}

// Writes a temporary file beside path through fill, then renames it over path.
template <class F>
bool WriteReplacing(const std::string& path, F fill, std::string& error) {
  std::string temp = TempNameBeside(path);
  // Exclusive creation makes a name collision fail here instead of overwriting another file. Mode
  // 0600 keeps the unfinished file private until the final mode is set.
  int h = platform::OpenFile(temp, platform::ofWrite | platform::ofCreate | platform::ofExclusive |
                                       platform::ofNoFollow, 0600);
  if (h == platform::kNoFile) {
    error = FormatText("Can not create %s: %s", temp.c_str(), SysText(errno).c_str());
    return false;
  }
  // A write may take fewer bytes than asked for, so the loop goes on from where the last one
  // stopped.
  auto write = [&](const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      int64_t w = platform::WriteFile(h, p, n);
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  };
  bool ok = fill(write, error);
  // errno is saved after each failing step, because the close and the removal below may change it.
  // Once ok is false the remaining steps are skipped, except the close, which runs in every case.
  int e = errno;
  if (ok && !platform::SetFileMode(h, ModeForReplacing(path))) ok = false, e = errno;
  // The data are synced before the rename, so that the new name does not come to stand for
  // contents that never reached the disk.
  if (ok && !platform::SyncFile(h)) ok = false, e = errno;
  if (!platform::CloseFile(h) && ok) ok = false, e = errno;
  if (ok && !platform::RenamePath(temp, path)) ok = false, e = errno;
  if (!ok) {
    // A reason already set by fill is kept; the errno text only fills an empty error. Callers
    // should therefore pass error in empty.
    if (error.empty()) error = FormatText("Can not write %s: %s", path.c_str(), SysText(e).c_str());
    platform::RemoveFile(temp);
    return false;
  }
  return true;
}

struct TArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveCloser>;

// The error text is copied before the handle is freed on return, since libarchive owns that
// string. Only the 7-Zip format is enabled, so other archive formats are not recognised.
TArchivePtr Open7z(const std::string& file, std::string& error) {
  TArchivePtr a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 65536) != ARCHIVE_OK) {
    error = FormatText("Can not open archive %s: %s", file.c_str(), archive_error_string(a.get()));
    return nullptr;
  }
  return a;
}

// Falls back to the name as stored when it can't be given as UTF-8. The pointer belongs to the
// entry, so it must be copied before the next header is read.
const char* EntryName(archive_entry* e) {
  const char* n = archive_entry_pathname_utf8(e);
  return n ? n : archive_entry_pathname(e);
}

// Reads the current entry's data into take; false with the archive's error.
template <class F>
bool ReadEntryData(archive* a, F take, std::string& error) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) {
      error = archive_error_string(a) ? archive_error_string(a) : "archive data error";
      return false;
    }
    // When take stops the reading, error is left as take set it, possibly empty.
    if (!take(static_cast<const char*>(buf), size)) return false;
  }
}

}  // namespace

bool SplitRelativePath(std::string_view path, std::vector<std::string>& parts, std::string& error) {
  parts.clear();
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    error = FormatText("absolute path \"%s\"", std::string(path).c_str());
    return false;
  }
  std::string part;
  // Ends the current part. Empty parts pass silently, so "lib\sub//a.so" gives lib, sub and a.so,
  // and a trailing separator adds nothing.
  auto flush = [&] {
    if (part.empty()) return true;
    if (part == "." || part == "..") {
      error = FormatText("path \"%s\" leaves its folder", std::string(path).c_str());
      return false;
    }
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':') {
      error = FormatText("path \"%s\" holds a drive or a control character", std::string(path).c_str());
      return false;
    }
    part += c;
  }
  // The last part has no separator after it and is checked only here.
  if (!flush()) return false;
  if (parts.empty()) {
    error = "empty path";
    return false;
  }
  return true;
}

std::string ModuleRelPath(const std::string& subDir, const std::string& fileName) {
  return subDir.empty() ? fileName : subDir + "\\" + fileName;
}

// With base "/m" and rel "a\b.so" the walk looks at "/m/a" and then "/m/a/b.so". The base itself
// is neither checked nor made, and path is set only on success. Without makeFolders a missing
// folder is no error, so the caller must still test whether the file exists. Folders made before a
// later part fails stay.
bool ConfinedPath(const std::string& base, std::string_view rel, bool makeFolders, std::string& path,
                  std::string& error) {
  std::vector<std::string> parts;
  if (!SplitRelativePath(rel, parts, error)) return false;
  std::string cur = WithSlash(base);
  for (size_t i = 0; i < parts.size(); ++i) {
    cur += parts[i];
    bool last = i + 1 == parts.size();
    platform::TFileInfo info;
    if (platform::PathInfo(cur, info, false)) {
      if (info.IsLink) {
        error = FormatText("\"%s\" is a symbolic link", cur.c_str());
        return false;
      }
      if (!last && !info.IsFolder) {
        error = FormatText("\"%s\" is not a folder", cur.c_str());
        return false;
      }
    } else if (!last && makeFolders) {
      // EEXIST is accepted because something else may have made the folder since the look-up
      // above.
      if (!platform::MakeFolder(cur, 0755) && errno != EEXIST) {
        error = FormatText("Can not create directory: %s (%s)", cur.c_str(), SysText(errno).c_str());
        return false;
      }
    }
    if (!last) cur += '/';
  }
  path = cur;
  return true;
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string& error) {
  return WriteReplacing(
      path, [&](auto& write, std::string&) { return write(bytes.data(), bytes.size()); }, error);
}

bool CopyFileReplacing(const std::string& source, const std::string& path, std::string& error) {
  return WriteReplacing(
      path,
      [&](auto& write, std::string& err) {
        bool ok = true;
        int e = platform::ReadFileChunks(source, [&](std::string_view piece) {
          // After a failed write the remaining pieces are ignored, so no later piece lands behind
          // a gap.
          if (ok && !write(piece.data(), piece.size())) ok = false;
        });
        if (e != 0) {
          err = FormatText("Can not read %s: %s", source.c_str(), SysText(e).c_str());
          return false;
        }
        return ok;
      },
      error);
}

// Packs year-1980, month, day, hour, minute and half seconds into 7, 4, 5, 5, 6 and 5 bits:
// 2024-03-15 13:45:30 gives 0x586F6DAF. Odd seconds are rounded down, years before 1980 give 0,
// and from 2044 on the top bit makes the result negative.
int32_t DateTimeToDosDateTime(double dateTime) {
  platform::TLocalTime t = platform::DecodeLocalTime(dateTime);
  if (t.Year < 1980) return 0;
  uint32_t v = uint32_t(t.Year - 1980) << 25 | uint32_t(t.Month) << 21 | uint32_t(t.Day) << 16 |
               uint32_t(t.Hour) << 11 | uint32_t(t.Minute) << 5 | uint32_t(t.Second / 2);
  return static_cast<int32_t>(v);
}

int32_t DosDateTimeOf(int64_t unixSeconds) {
  return DateTimeToDosDateTime(platform::LocalDateTimeOf(unixSeconds));
}

bool LocalFileInfo(const std::string& path, int64_t& size, int32_t& dosTime) {
  platform::TFileInfo info;
  if (!platform::PathInfo(path, info, false) || !info.IsRegular) return false;
  size = info.Size;
  dosTime = DosDateTimeOf(info.WriteSeconds);
  return true;
}

bool Extract7z(const std::string& archiveFile, const std::string& folder, std::string& error) {
  // First every name: an archive with one bad entry writes nothing at all.
  {
    TArchivePtr a = Open7z(archiveFile, error);
    if (!a) return false;
    archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
      auto type = archive_entry_filetype(e);
      if (type != AE_IFREG && type != AE_IFDIR) {
        error = FormatText("archive entry \"%s\" is neither a file nor a folder", EntryName(e));
        return false;
      }
      // Checked apart from the type, because a hard link entry can carry the type of a regular
      // file.
      if (archive_entry_hardlink(e) || archive_entry_symlink(e)) {
        error = FormatText("archive entry \"%s\" is a link", EntryName(e));
        return false;
      }
      std::vector<std::string> parts;
      if (!SplitRelativePath(EntryName(e), parts, error)) return false;
    }
    if (r != ARCHIVE_EOF) {
      error = FormatText("Can not read archive %s: %s", archiveFile.c_str(), archive_error_string(a.get()));
      return false;
    }
  }
  // A fresh handle is needed, since the first pass has read to the end. Links on disk, the size
  // limit and damaged data only show up in this pass; files written before such a failure stay in
  // the folder.
  TArchivePtr a = Open7z(archiveFile, error);
  if (!a) return false;
  archive_entry* e = nullptr;
  int r;
  uint64_t limit = UnpackLimit();
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    std::string name = EntryName(e);
    if (archive_entry_filetype(e) == AE_IFDIR) {
      std::string dir;
      // ConfinedPath makes only the folders above the last part, so the dummy "x" has the entry's
      // own folder made; no file x is written.
      if (!ConfinedPath(folder, name + "/x", true, dir, error)) return false;
      continue;
    }
    std::string target;
    if (!ConfinedPath(folder, name, true, target, error)) return false;
    bool ok = WriteReplacing(
        target,
        [&](auto& write, std::string& err) {
          // Counted anew for each entry, so the limit holds for a single file, not for the
          // archive's total.
          uint64_t total = 0;
          return ReadEntryData(
              a.get(),
              [&](const char* p, size_t n) {
                total += n;
                if (total > limit) {
                  err = FormatText("Unpacked data exceed the limit of %llu bytes", (unsigned long long)limit);
                  return false;
                }
                return write(p, n);
              },
              err);
        },
        error);
    if (!ok) return false;
  }
  if (r != ARCHIVE_EOF) {
    error = FormatText("Can not read archive %s: %s", archiveFile.c_str(), archive_error_string(a.get()));
    return false;
  }
  return true;
}

bool Validate7z(const std::string& archiveFile, std::string& error) {
  TArchivePtr a = Open7z(archiveFile, error);
  if (!a) throw std::runtime_error(error);
  std::string folder = FolderOf(archiveFile);
  struct TItem {
    std::string Name;
    int64_t Size;
    uint32_t CRC;
  };
  std::vector<TItem> items;
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    // Folder entries are not compared; an archive without files validates as true.
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    TItem item{EntryName(e), archive_entry_size(e), 0};
    std::string err;
    uint32_t crc = 0;
    if (!ReadEntryData(
            a.get(),
            [&](const char* p, size_t n) {
              // The running value is passed back in, so the checksum of all pieces equals that of
              // the whole data.
              crc = StringCRC32(std::string_view(p, n), crc);
              return true;
            },
            err))
      throw std::runtime_error(err);
    item.CRC = crc;
    items.push_back(std::move(item));
  }
  if (r != ARCHIVE_EOF) throw std::runtime_error(archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
  // Sizes first, then the contents.
  std::vector<std::string> paths;
  for (const TItem& item : items) {
    std::string path;
    int64_t size = 0;
    int32_t age = 0;
    if (!ConfinedPath(folder, item.Name, false, path, error) || !LocalFileInfo(path, size, age) ||
        size != item.Size) {
      // A reason given by ConfinedPath is kept; this text covers a missing file or a differing
      // size.
      if (error.empty()) error = FormatText("%s: missing or of another size", item.Name.c_str());
      return false;
    }
    paths.push_back(path);
  }
  // Reached only when every size matches, so local files are not read in full for a mismatch that
  // their sizes already show.
  for (size_t i = 0; i < items.size(); ++i)
    if (FileCRC32(paths[i]) != items[i].CRC) {
      error = FormatText("%s: checksum differs", items[i].Name.c_str());
      return false;
    }
  return true;
}

}  // namespace qv
