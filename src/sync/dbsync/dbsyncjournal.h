#pragma once
// A replication journal: one numbered file that carries one transaction of
// the replication source, a list of SQL commands with typed parameters and
// the number of rows each command changed there. The source writes journals;
// this side reads them (plain XML, or that XML as the first item of a 7z
// archive opened with the database password) and the applier runs their
// commands in one transaction of the local database.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "base/text/varrecut.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"

namespace qv {

class TSevenZipSource;

// A journal that cannot be read: bad XML, a parameter that does not convert,
// an unknown parameter type, an archive that does not open. The journal then
// holds the commands read before the failure.
QV_EXCEPTION_CLASS(EDBSyncJournalError, Exception)

// One command of a journal.
class TSQLQueryInfo {
 public:
  // The parameters are deep-copied. names, when given, holds one name per
  // parameter ("?" for a parameter without one); a count that differs is an
  // assertion failure "%d<>%d, %s" (names, parameters, SQL). Without names,
  // every parameter is named "?".
  TSQLQueryInfo(std::string sql, TOpenArray params, const std::vector<std::string>* names, int32_t rowsUpdated,
                int32_t duration);
  // Takes over parameters that are already owned copies (a journal being
  // read), with one name per parameter.
  TSQLQueryInfo(std::string sql, TArrayOfConst&& params, std::vector<std::string>&& names, int32_t rowsUpdated,
                int32_t duration);

  const std::string& SQL() const { return FSQL; }
  const TArrayOfConst& Params() const { return FParams; }
  const std::vector<std::string>& ParamNames() const { return FParamNames; }
  // How many rows the command must affect.
  int32_t RowsUpdated() const { return FRowsUpdated; }
  // What the command took at the source (informative only).
  int32_t Duration() const { return FDuration; }
  // Whether the command before it in its journal has the same text (false
  // for the first and for a command made on its own): compared where the
  // journal was read, so that a run of commands sharing a text is seen
  // without reading their texts again.
  bool SameSQLAsBefore() const { return FSameSQLAsBefore; }

 private:
  friend class TDBSyncJournal;
  // A command the journal fills as it reads, kept from journal to journal.
  TSQLQueryInfo() = default;
  // No parameter left (their values released); the room stays.
  void Empty();

  std::string FSQL;
  TArrayOfConst FParams;
  std::vector<std::string> FParamNames;
  int32_t FRowsUpdated = 0;
  int32_t FDuration = 0;
  bool FSameSQLAsBefore = false;
};

// Frees a buffer kept from file to file once a large file has grown it.
void ReleaseLargeBuffer(std::string& buffer);

class TDBSyncJournal {
 public:
  // The journal folder is inputFolder/alias/Journal/ made absolute; it is
  // created here. password opens packed journals; versionRowName is kept for
  // the applier.
  TDBSyncJournal(const std::string& inputFolder, const std::string& alias, std::string password,
                 std::string versionRowName);

  void Clear();
  int Count() const { return static_cast<int>(FCount); }
  // std::out_of_range for an index outside 0 .. Count() - 1.
  const TSQLQueryInfo& Items(int index) const;
  void AddCommand(const std::string& sql, TOpenArray params, const std::vector<std::string>* names,
                  int32_t rowsUpdated, int32_t duration);

  // Replaces the content with a journal file's, read from the stream's
  // position: plain XML, or when packed a 7z archive whose first item is that
  // XML. Raises EDBSyncJournalError (EConvertError for a value that does not
  // convert, EAssertionFailed "<type> not implemented" for an unknown type).
  void ReadFromStream(TStream& stream, bool packed);
  // The same for a file's bytes already read: a plain journal is parsed
  // where it lies (the parse overwrites content), a packed one is unpacked
  // into a buffer the journal keeps from file to file.
  void ReadFromBuffer(std::string& content, bool packed);

  const std::string& OldTransactionGUID() const { return FOldTransactionGUID; }
  // The names of the parameters of the file read last whose text lost
  // characters the code page it was converted to lacks (each became "?"),
  // once each, in the order met.
  const std::vector<std::string>& LostCharacters() const { return FLostCharacters; }
  const std::string& JournalFolder() const { return FJournalFolder; }
  const std::string& VersionRowName() const { return FVersionRowName; }

 private:
  void ReadXml(std::string& xml);

  void Unpack(TSevenZipSource& archive);
  // The command after the journal's last, emptied: one kept from an earlier
  // journal when there is one. It counts once FCount is raised.
  TSQLQueryInfo& NextCommand();

  // The journal's commands are the first FCount; the rest, emptied, are
  // kept for the next journal with their room, so that a station applying
  // journal after journal does not allocate every command anew.
  std::vector<std::unique_ptr<TSQLQueryInfo>> FCommands;
  size_t FCount = 0;
  std::string FUnpacked;  // the XML of the last packed journal
  std::string FOldTransactionGUID;
  std::vector<std::string> FLostCharacters;
  std::string FJournalFolder;
  std::string FPassword;
  std::string FVersionRowName;
};

// Reads and parses the journal files after the one being applied on a thread
// of its own, up to kSlots of them (and no further once kMostBytes of files
// wait), so that each journal's commands are ready at its turn. The thread
// reads on from one file to the next without being asked for each: it sleeps
// only when every slot is taken, or at a file it could not read (missing,
// failed, too large), and is woken once half the slots are free again or the
// applier has passed that file. A journal that is not read at its turn (the
// thread had no processor, or is still on it) is never waited for: the caller
// reads it itself, and the thread drops its own read of it. What was read is
// used only while the file under its name is still the one read (device,
// inode, size and time of the last write: the downloader puts every copy in
// place with a rename) and the current language (which converts AnsiString
// parameters) is still the reader's. A failure to read or parse is never
// reported here: the applier reads the file itself at its turn and reports as
// it always does. A file above kMostBytes is left for its turn. One thread
// (the applier's) calls it; End and the destructor end the reading thread.
class TDBSyncJournalReadAhead {
 public:
  static constexpr uint64_t kMostBytes = uint64_t(1) << 20;
  // Journals read ahead at most, and how many slots must be free before a
  // thread that filled them all is woken: one wake-up for a batch of
  // journals, not one for each: on a virtual machine, waking a thread that
  // sleeps on another processor costs the waking thread several per cent of
  // a small journal's applying. Woken with a quarter of the slots still read,
  // the thread has the applying of those journals to read the rest in (a
  // journal is read and parsed several times faster than it is applied).
  static constexpr int64_t kSlots = 32;
  static constexpr int64_t kRefill = kSlots * 3 / 4;

  using TMakeJournal = std::function<std::unique_ptr<TDBSyncJournal>()>;
  using TPathOf = std::function<std::string(int64_t)>;

  // make: a journal made as the applier's own, called once for each slot;
  // the caller's journal and a slot's change hands at Take.
  explicit TDBSyncJournalReadAhead(const TMakeJournal& make);
  ~TDBSyncJournalReadAhead();
  TDBSyncJournalReadAhead(const TDBSyncJournalReadAhead&) = delete;
  TDBSyncJournalReadAhead& operator=(const TDBSyncJournalReadAhead&) = delete;

  // Whether the reading thread runs.
  bool Running() const { return FThread.joinable(); }
  // Asks for the journals from n on to be read, journal k from the file at
  // pathOf(k) (packed as the applier's; limit the most bytes the applier
  // reads of a journal file). While the thread reads this run already (n is
  // the journal it hands over next) nothing changes; otherwise what was read
  // is dropped and a thread starts at n. Without a thread to be had nothing
  // is read ahead.
  void Request(int64_t n, const TPathOf& pathOf, bool packed, uint64_t limit);
  // At journal n's turn: when n was read, and the file at path is still the
  // one read, swaps journal with the one read ahead and answers the file's
  // size; the journal handed over is emptied by the thread. False otherwise,
  // at once: the caller reads the file. Either way the thread moves past n.
  bool Take(int64_t n, const std::string& path, std::unique_ptr<TDBSyncJournal>& journal, int64_t& size);
  // Forgets what was asked and read, and ends the thread (a file being read
  // is not parsed).
  void End();

 private:
  enum class TSlotState { Free, Reading, Read, Unread };
  struct TSlot {
    int64_t N = -1;
    // The journal read ahead: the thread's while the slot is Reading, the
    // caller's once the slot's number is behind FNext.
    std::unique_ptr<TDBSyncJournal> Journal;
    // What the read found: the file read and the language it was parsed in.
    platform::TFileInfo File;
    bool AltLanguage = false;
  };
  void Loop();
  bool Quitting() EXCLUDES(FLock);
  // Whether the thread has a journal to read: a free slot for the next
  // number, room under kMostBytes, no unread file before it still to come.
  bool CanRead() const REQUIRES(FLock);
  // Whether a sleeping thread is worth waking: it can read, and a batch of
  // slots is free (or the file it stopped at is passed).
  bool WorthWaking() const REQUIRES(FLock);

  platform::TMutex FLock;
  platform::TCondVar FCond;
  // The run being read; set before the thread starts, read by it only.
  TPathOf FPathOf;
  bool FPacked = false;
  uint64_t FLimit = 0;
  TSlot FSlots[kSlots];
  TSlotState FState[kSlots] GUARDED_BY(FLock) = {};
  bool FQuit GUARDED_BY(FLock) = false;
  bool FSleeping GUARDED_BY(FLock) = false;
  // The journal the caller takes next, and the next the thread reads.
  int64_t FNext GUARDED_BY(FLock) = -1;
  int64_t FReadNext GUARDED_BY(FLock) = -1;
  // The file the thread could not read, until the caller is past it.
  int64_t FUnreadAt GUARDED_BY(FLock) = -1;
  uint64_t FBytesAhead GUARDED_BY(FLock) = 0;
  std::string FBuffer;  // the thread's: the bytes of the file it reads
  bool FRefused = false;  // no thread to be had: nothing is read ahead
  std::thread FThread;
};

}  // namespace qv
