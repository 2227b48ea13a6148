#include "sync/dbsync/dbsyncjournal.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/io/qvfileut.h"
#include "base/lang/langconv.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/object/variants.h"
#include "base/text/base64.h"
#include "base/text/format.h"
#include "base/unpack/sevenzip.h"
#include "base/unpack/unpack.h"
#include "db/dbintf.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "refs/values/propconv.h"

namespace qv {

QV_CLASS_IMPL(EDBSyncJournalError)

namespace {

constexpr const char* kJournalModule = "STANDART/dbsync/DBSyncJournal";

// The archive read where it lies in the stream, from the stream's position
// at the start of the read on.
class TStreamSevenZipSource : public TSevenZipSource {
 public:
  explicit TStreamSevenZipSource(TStream& stream) : FStream(stream), FStart(stream.Position()) {
    FSize = static_cast<uint64_t>(std::max<int64_t>(0, stream.Size() - FStart));
  }
  uint64_t Size() override { return FSize; }
  size_t ReadAt(uint64_t position, uint8_t* buffer, size_t count) override {
    if (position >= FSize) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, FSize - position));
    FStream.SetPosition(FStart + static_cast<int64_t>(position));
    size_t done = 0;
    while (done < count) {
      int32_t piece = static_cast<int32_t>(std::min<size_t>(count - done, 1 << 30));
      int32_t n = FStream.Read(buffer + done, piece);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  TStream& FStream;
  int64_t FStart;
  uint64_t FSize;
};

class TStringUnpackSink : public TUnpackSink {
 public:
  explicit TStringUnpackSink(std::string& target) : FTarget(target) {}
  size_t Write(const uint8_t* buffer, size_t count) override {
    FTarget.append(reinterpret_cast<const char*>(buffer), count);
    return count;
  }

 private:
  std::string& FTarget;
};

// What is left of the stream, up to the unpack limit: a journal is one
// transaction, never hundreds of megabytes.
std::string ReadRestOfStream(TStream& stream) {
  int64_t left = stream.Size() - stream.Position();
  if (left <= 0) return {};
  uint64_t limit = UnpackLimit();
  if (static_cast<uint64_t>(left) > limit)
    throw EDBSyncJournalError("The journal is larger than " + std::to_string(limit) + " bytes");
  std::string text(static_cast<size_t>(left), '\0');
  stream.ReadBuffer(text.data(), static_cast<int32_t>(left));
  return text;
}

// The 64-bit integer of a command's attribute cut to its low 32 bits, 0 when
// the attribute is missing.
int32_t CommandIntAttr(const pugi::xml_node& node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return 0;
  try {
    return static_cast<int32_t>(static_cast<uint32_t>(StrToInt64Strict(a.value())));
  } catch (const EConvertError&) {
    throw EDBSyncJournalError(Format("Attribute \"%s\" of \"%s\" is not an integer: \"%s\"",
                                     {name, node.name(), a.value()}));
  }
}

bool JournalStrToBool(std::string_view view) {
  const std::string text(view);
  std::string t = Trim(text);
  if (SameText(t, "True")) return true;
  if (SameText(t, "False")) return false;
  try {
    return StrToFloatDot(t) != 0;
  } catch (const EConvertError&) {
    throw EConvertError("'" + text + "' is not a valid boolean value");
  }
}

// Currency: a fixed point of four decimals, read exactly (a float would lose
// the last digits of large amounts); a fifth decimal rounds half away from
// zero, later ones are dropped.
int64_t JournalStrToCurrency(std::string_view view) {
  const std::string text(view);
  std::string t = Trim(text);
  auto bad = [&]() -> int64_t { throw EConvertError("'" + text + "' is not a valid floating point value"); };
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  __int128 value = 0;
  int decimals = 0, digits = 0;
  bool point = false, roundUp = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return bad();
    ++digits;
    if (!point || decimals < 4) {
      value = value * 10 + (c - '0');
      if (value > (static_cast<__int128>(1) << 64)) return bad();
      if (point) ++decimals;
    } else if (decimals++ == 4) {
      roundUp = c >= '5';
    }
  }
  if (digits == 0) return bad();
  for (int d = decimals; d < 4; ++d) value *= 10;
  if (roundUp) ++value;
  if (negative) value = -value;
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) return bad();
  return static_cast<int64_t>(value);
}

// The character data of an element (all its direct text and CDATA pieces):
// nearly always one piece, seen where the parse left it; several are joined
// in scratch.
std::string_view ElementText(const pugi::xml_node& node, std::string& scratch) {
  pugi::xml_node first = node.first_child();
  if (!first) return {};
  if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return first.value();
  scratch.clear();
  for (pugi::xml_node c = first; c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) scratch += c.value();
  return scratch;
}

// Text that is no UTF-8 would lose characters in every conversion below:
// XML never holds such text, the journal is damaged.
std::string_view Utf8Text(std::string_view text) {
  if (!IsAscii(text) && !IsValidUtf8(text)) throw EDBSyncJournalError("A journal parameter's text is not UTF-8");
  return text;
}

// Whether the 8-bit form of a UTF-8 text lost characters: each one its code
// page lacks became "?" (the only way a conversion loses one).
bool LostCharacters(std::string_view utf8, std::string_view converted) {
  return std::count(converted.begin(), converted.end(), '?') > std::count(utf8.begin(), utf8.end(), '?');
}

// UTF-8 text in the system code page; lost is set when characters were lost.
std::string SystemText(std::string_view text, bool& lost) {
  // ASCII (nearly every text) is the same in the system code page.
  if (IsAscii(text)) return std::string(text);
  std::string v = Utf8ToAnsi(Utf8Text(text));
  lost = lost || LostCharacters(text, v);
  return v;
}

// Appends the parameter of the given type and text to params; lost is set
// when a text lost characters its code page lacks.
void AppendParam(TArrayOfConst& params, std::string_view type, std::string_view text, bool& lost) {
  // The types journals carry most come first.
  if (SameText(type, "String")) {
    std::string v = SystemText(text, lost);
    params.Append(VarRecAnsiString(&v));
  } else if (SameText(type, "Integer")) {
    params.Append(VarRecInt(StrToIntStrict(text)));
  } else if (SameText(type, "Int64")) {
    int64_t v = StrToInt64Strict(text);
    params.Append(VarRecInt64(&v));
  } else if (SameText(type, "Boolean")) {
    params.Append(VarRecBool(JournalStrToBool(text)));
  } else if (SameText(type, "Extended")) {
    // Blanks are the writer's thousands separator.
    std::string digits(text);
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    long double v = StrToFloatDot(digits);
    params.Append(VarRecExtended(&v));
  } else if (SameText(type, "Currency")) {
    int64_t v = JournalStrToCurrency(text);
    params.Append(VarRecCurrency(&v));
  } else if (SameText(type, "Variant")) {
    Variant v(Utf8ToWide(Utf8Text(text)));
    params.Append(VarRecVariant(&v));
  } else if (SameText(type, "Char")) {
    std::string ansi = Utf8ToAnsi(Utf8Text(text));
    // Only the first character is kept, and only its loss counts.
    if (!ansi.empty() && ansi[0] == '?' && text[0] != '?') lost = true;
    params.Append(VarRecChar(ansi.empty() ? '\0' : ansi[0]));
  } else if (SameText(type, "AnsiString")) {
    std::string v = Utf8ToCurrentCharset(Utf8Text(text));
    if (!IsAscii(text)) lost = lost || LostCharacters(text, v);
    params.Append(VarRecAnsiString(&v));
  } else if (SameText(type, "BLOB")) {
    IDBBlobValuePtr blob = CreateBlobValue(Base64Decode(text));
    params.Append(VarRecInterface(blob.Get()));
  } else if (SameText(type, "Base64String")) {
    // The writer encodes the UTF-8 form of its text (so that characters XML
    // cannot carry travel too); bytes that are no UTF-8 come from an 8-bit
    // writer and are taken as they are.
    std::string v = Base64Decode(text);
    if (!IsAscii(v) && IsValidUtf8(v)) v = SystemText(v, lost);
    params.Append(VarRecAnsiString(&v));
  } else {
    AssertionFailed(std::string(type) + " not implemented", kJournalModule, __LINE__);
  }
}

}  // namespace

TSQLQueryInfo::TSQLQueryInfo(std::string sql, TOpenArray params, const std::vector<std::string>* names,
                             int32_t rowsUpdated, int32_t duration)
    : FSQL(std::move(sql)), FParams(params), FRowsUpdated(rowsUpdated), FDuration(duration) {
  if (names) {
    QV_ASSERT(names->size() == FParams.size(), kJournalModule,
              Format("%d<>%d, %s", {static_cast<int>(names->size()), static_cast<int>(FParams.size()), FSQL}));
    FParamNames = *names;
  } else {
    FParamNames.assign(FParams.size(), "?");
  }
}

TSQLQueryInfo::TSQLQueryInfo(std::string sql, TArrayOfConst&& params, std::vector<std::string>&& names,
                             int32_t rowsUpdated, int32_t duration)
    : FSQL(std::move(sql)),
      FParams(std::move(params)),
      FParamNames(std::move(names)),
      FRowsUpdated(rowsUpdated),
      FDuration(duration) {
  QV_ASSERT(FParamNames.size() == FParams.size(), kJournalModule,
            Format("%d<>%d, %s", {static_cast<int>(FParamNames.size()), static_cast<int>(FParams.size()), FSQL}));
}

TDBSyncJournal::TDBSyncJournal(const std::string& inputFolder, const std::string& alias, std::string password,
                               std::string versionRowName)
    : FJournalFolder(ExpandFileName(IncludeTrailingPathDelimiter(inputFolder) + alias + "/Journal/")),
      FPassword(std::move(password)),
      FVersionRowName(std::move(versionRowName)) {
  if (!ForceDirectories(FJournalFolder))
    throw EDBSyncJournalError("The journal folder " + FJournalFolder + " cannot be created");
}

void TSQLQueryInfo::Empty() {
  FParams.SetLength(0);
  FParamNames.clear();
  FSameSQLAsBefore = false;
}

void TDBSyncJournal::Clear() {
  // A rare journal of many commands does not keep them all.
  constexpr size_t kKeptCommands = 256;
  if (FCommands.size() > kKeptCommands) FCommands.resize(kKeptCommands);
  // The one after the last may hold what a failed read left in it.
  const size_t used = std::min(FCount + 1, FCommands.size());
  for (size_t i = 0; i < used; ++i) FCommands[i]->Empty();
  FCount = 0;
}

const TSQLQueryInfo& TDBSyncJournal::Items(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= FCount) throw std::out_of_range("TDBSyncJournal.Items");
  return *FCommands[static_cast<size_t>(index)];
}

TSQLQueryInfo& TDBSyncJournal::NextCommand() {
  if (FCount == FCommands.size()) FCommands.push_back(std::unique_ptr<TSQLQueryInfo>(new TSQLQueryInfo()));
  TSQLQueryInfo& cmd = *FCommands[FCount];
  cmd.Empty();
  return cmd;
}

void TDBSyncJournal::AddCommand(const std::string& sql, TOpenArray params, const std::vector<std::string>* names,
                                int32_t rowsUpdated, int32_t duration) {
  TSQLQueryInfo made(sql, params, names, rowsUpdated, duration);
  TSQLQueryInfo& cmd = NextCommand();
  cmd = std::move(made);
  cmd.FSameSQLAsBefore = FCount > 0 && FCommands[FCount - 1]->FSQL == cmd.FSQL;
  ++FCount;
}

void ReleaseLargeBuffer(std::string& buffer) {
  // Kept for the next journal unless one rare large journal would hold it.
  constexpr size_t kKeptBufferBytes = size_t(1) << 20;
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

void TDBSyncJournal::Unpack(TSevenZipSource& archive) {
  FUnpacked.clear();
  TStringUnpackSink sink(FUnpacked);
  try {
    SevenZipExtractFirst(archive, AnsiToWide(FPassword), sink);
  } catch (const std::runtime_error& e) {
    throw EDBSyncJournalError(e.what());
  }
}

void TDBSyncJournal::ReadFromStream(TStream& stream, bool packed) {
  Clear();
  FOldTransactionGUID.clear();
  FLostCharacters.clear();
  if (packed) {
    TStreamSevenZipSource archive(stream);
    Unpack(archive);
    ReadXml(FUnpacked);
    return;
  }
  std::string xml = ReadRestOfStream(stream);
  ReadXml(xml);
}

void TDBSyncJournal::ReadFromBuffer(std::string& content, bool packed) {
  Clear();
  FOldTransactionGUID.clear();
  FLostCharacters.clear();
  if (packed) {
    TMemSevenZipSource archive(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    Unpack(archive);
    ReadXml(FUnpacked);
    ReleaseLargeBuffer(FUnpacked);
    return;
  }
  ReadXml(content);
}

void TDBSyncJournal::ReadXml(std::string& xml) {
  pugi::xml_document doc;
  // Parsed where it lies: the text is read for this parse only.
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  if (!parsed)
    throw EDBSyncJournalError(std::string("Bad journal XML: ") + parsed.description() + " (offset " +
                              std::to_string(parsed.offset) + ")");
  pugi::xml_node root = doc.document_element();
  if (!root) throw EDBSyncJournalError("Bad journal XML: no document element");
  FOldTransactionGUID = root.attribute("OldTransactionGUID").value();

  std::string scratch;
  for (pugi::xml_node command = root.first_child(); command; command = command.next_sibling()) {
    if (command.type() != pugi::node_element) continue;
    // Filled where it is kept (its arrays keep their room from earlier
    // journals): the parameters are copied once, as they are read.
    TSQLQueryInfo& cmd = NextCommand();
    for (pugi::xml_node p = command.child("Param"); p; p = p.next_sibling("Param")) {
      pugi::xml_attribute name = p.attribute("Name");
      cmd.FParamNames.emplace_back(name ? name.value() : "?");
      bool lost = false;
      AppendParam(cmd.FParams, p.attribute("Type").value(), ElementText(p, scratch), lost);
      if (lost && std::find(FLostCharacters.begin(), FLostCharacters.end(), cmd.FParamNames.back()) ==
                      FLostCharacters.end())
        FLostCharacters.push_back(cmd.FParamNames.back());
    }
    cmd.FRowsUpdated = CommandIntAttr(command, "RowsUpdated");
    cmd.FDuration = CommandIntAttr(command, "Duration");
    cmd.FSQL.assign(ElementText(command.child("Text"), scratch));
    cmd.FSameSQLAsBefore = FCount > 0 && FCommands[FCount - 1]->FSQL == cmd.FSQL;
    ++FCount;
  }
}

// ---- reading ahead

TDBSyncJournalReadAhead::TDBSyncJournalReadAhead(const TMakeJournal& make) {
  for (TSlot& slot : FSlots) slot.Journal = make();
}

TDBSyncJournalReadAhead::~TDBSyncJournalReadAhead() { End(); }

bool TDBSyncJournalReadAhead::CanRead() const {
  if (FUnreadAt >= FNext) return false;
  const int64_t r = std::max(FReadNext, FNext);
  return r < FNext + kSlots && FState[r % kSlots] == TSlotState::Free && FBytesAhead < kMostBytes;
}

bool TDBSyncJournalReadAhead::WorthWaking() const {
  return FSleeping && CanRead() && std::max(FReadNext, FNext) <= FNext + kSlots - kRefill;
}

void TDBSyncJournalReadAhead::Request(int64_t n, const TPathOf& pathOf, bool packed, uint64_t limit) {
  if (FThread.joinable()) {
    bool same = false, wake = false;
    {
      platform::TLockGuard g(FLock);
      same = FNext == n;
      wake = same && WorthWaking();
    }
    if (wake) FCond.notify_all();
    if (same) return;
    End();
  }
  if (FRefused) return;
  FPathOf = pathOf;
  FPacked = packed;
  FLimit = std::min(limit, kMostBytes);
  {
    platform::TLockGuard g(FLock);
    FNext = FReadNext = n;
    FUnreadAt = -1;
    FBytesAhead = 0;
    for (TSlotState& state : FState) state = TSlotState::Free;
  }
  try {
    FThread = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    FRefused = true;  // no thread to be had: every journal is read at its turn
  }
}

bool TDBSyncJournalReadAhead::Take(int64_t n, const std::string& path, std::unique_ptr<TDBSyncJournal>& journal,
                                   int64_t& size) {
  if (!FThread.joinable()) return false;
  const size_t i = static_cast<size_t>(n % kSlots);
  TSlot& slot = FSlots[i];
  bool taken = false, wake = false;
  {
    platform::TLockGuard g(FLock);
    // Another journal than the one expected: the next request starts anew.
    if (FNext != n) return false;
    FNext = n + 1;
    taken = slot.N == n && FState[i] == TSlotState::Read;
    if (!taken) {
      // Not begun, or begun and not done: the caller reads sooner than the
      // thread would (it had no processor while the journal before was
      // applied); the thread drops its read when it is done.
      if (slot.N == n && FState[i] == TSlotState::Unread) FState[i] = TSlotState::Free;
      wake = WorthWaking();
    }
  }
  if (wake) FCond.notify_all();
  if (!taken) return false;
  // The slot is the caller's now: the thread touches no Read slot behind
  // FNext until it is Free.
  platform::TFileInfo now;
  const bool same = slot.AltLanguage == IsAltLanguage() && platform::PathInfo(path, now, false) && now.IsRegular &&
                    platform::SameFileState(now, slot.File);
  if (same) {
    journal.swap(slot.Journal);
    size = slot.File.Size;
  }
  {
    platform::TLockGuard g(FLock);
    FState[i] = TSlotState::Free;
    FBytesAhead -= std::min(FBytesAhead, static_cast<uint64_t>(slot.File.Size));
    wake = WorthWaking();
  }
  if (wake) FCond.notify_all();
  return same;
}

void TDBSyncJournalReadAhead::End() {
  if (FThread.joinable()) {
    {
      platform::TLockGuard g(FLock);
      FQuit = true;
      FCond.notify_all();
    }
    FThread.join();
  }
  {
    platform::TLockGuard g(FLock);
    FQuit = false;
    FNext = FReadNext = FUnreadAt = -1;
    FBytesAhead = 0;
    for (TSlotState& state : FState) state = TSlotState::Free;
  }
  for (TSlot& slot : FSlots) {
    slot.N = -1;
    if (slot.Journal) slot.Journal->Clear();
  }
  FPathOf = nullptr;
  FRefused = false;
}

bool TDBSyncJournalReadAhead::Quitting() {
  platform::TLockGuard g(FLock);
  return FQuit;
}

void TDBSyncJournalReadAhead::Loop() {
  platform::SetThreadName(0xFFFFFFFF, "DBSyncReadAhead");
  platform::TUniqueLock l(FLock);
  for (;;) {
    while (!FQuit && !CanRead()) {
      FSleeping = true;
      FCond.wait(l);
      FSleeping = false;
    }
    if (FQuit) return;
    const int64_t r = std::max(FReadNext, FNext);
    FReadNext = r + 1;
    TSlot& slot = FSlots[r % kSlots];
    FState[r % kSlots] = TSlotState::Reading;
    slot.N = r;
    l.unlock();
    platform::TFileInfo file;
    bool ok = false, altLanguage = false;
    try {
      // The commands of the journal handed over last from this slot go
      // here, where most of them were made.
      slot.Journal->Clear();
      if (platform::ReadRegularFile(FPathOf(r), FBuffer, FLimit, &file) == platform::TWholeFileRead::Read &&
          !Quitting()) {
        altLanguage = IsAltLanguage();
        slot.Journal->ReadFromBuffer(FBuffer, FPacked);
        ok = true;
      }
    } catch (...) {  // catch-all: no throw
      // The body of a thread of its own: the journal is read again at its
      // turn, where its failure is reported.
    }
    ReleaseLargeBuffer(FBuffer);
    slot.File = file;
    slot.AltLanguage = altLanguage;
    l.lock();
    if (r < FNext) {
      // The caller went past it meanwhile and read it itself.
      FState[r % kSlots] = TSlotState::Free;
    } else if (ok) {
      FState[r % kSlots] = TSlotState::Read;
      FBytesAhead += static_cast<uint64_t>(file.Size);
    } else {
      // Not there yet, or not to be read here: nothing after it is read
      // until the caller is past it.
      FState[r % kSlots] = TSlotState::Unread;
      FUnreadAt = r;
    }
  }
}

}  // namespace qv
