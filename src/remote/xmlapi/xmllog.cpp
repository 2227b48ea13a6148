#include "remote/xmlapi/xmllog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "base/errors/coded.h"
#include "base/lang/langconv.h"
#include "base/log/queuedfile.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/text/makeguid.h"
#include "base/text/xmldepth.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmlscan.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kXmlLogArea = 99;
constexpr int32_t kCannotCreateFolder = 703;
constexpr int kPackAbove = 2000;
// Where old files are packed, under the log folder.
constexpr char kPackedFolder[] = "PackedLogs/";
constexpr int kPackPerPass = 1000;
constexpr int kPackPasses = 10;
constexpr int kArchiveKeepDays = 30;
constexpr int kThreadWaitMs = 60000;
// Requests whose secrets are kept for their answers' masking: more than
// interleave in one log.
constexpr size_t kPendingAnswers = 256;
// A request or answer text of at least this size is written before its
// request goes on.
constexpr size_t kWaitWrittenBytes = 4u << 20;

struct TMaskPairs {
  platform::TMutex Lock;
  std::vector<std::pair<std::string, std::string>> Pairs GUARDED_BY(Lock);
};
TMaskPairs& MaskPairs() {
  static TMaskPairs p;
  return p;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The file's modification time as a local date-time (0 when it is gone).
double FileTime(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  return platform::LocalDateTimeOf(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

void MakeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) LogFormatted(kCannotCreateFolder, "Can not create directory: '%s' (error code: %s)", {folder, std::to_string(ec.value())});
}

// The "_out.xml" twin of a request file ("" when the name has no "_in.xml").
std::string AnswerName(const std::string& requestFile) {
  const size_t at = requestFile.find("_in.xml");
  if (at == std::string::npos) return {};
  return requestFile.substr(0, at) + "_out.xml" + requestFile.substr(at + 7);
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Where upper (upper case) is in text from from on, case ignored; npos when not.
size_t FindNoCase(std::string_view text, std::string_view upper, size_t from) {
  if (upper.empty() || text.size() < upper.size()) return std::string_view::npos;
  const char first = upper[0];
  const char lower = first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : first;
  for (size_t at = from; at + upper.size() <= text.size(); ++at) {
    const char c = text[at];
    if (c != first && c != lower) continue;
    size_t i = 1;
    while (i < upper.size() && UpperAscii(text[at + i]) == upper[i]) ++i;
    if (i == upper.size()) return at;
  }
  return std::string_view::npos;
}

// Every place in a text where any of a request's secrets stands (ASCII
// letter case ignored), found in one pass whatever their number: one
// automaton of all the secrets, each byte of the text taken once. A request
// may hold tens of thousands of secrets; searching the text for each in
// turn took their number times its length, on the task thread.
class TSecretFinder {
 public:
  // values: in any order, repeated or empty ones too.
  explicit TSecretFinder(const std::vector<std::string>& values) {
    std::vector<std::string> keys;
    keys.reserve(values.size());
    for (const std::string& v : values) {
      if (v.empty()) continue;
      std::string& key = keys.emplace_back(v);
      for (char& c : key) c = UpperAscii(c);
      FLongestValue = std::max(FLongestValue, key.size());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The trie of the keys level by level: the keys that share a node's
    // bytes lie together once sorted, so a node's children are made one
    // after another (in byte order) and are found between its first child
    // and the next node's.
    struct TPart {
      size_t Lo, Hi, Depth;  // the node's keys: [Lo, Hi), sharing their first Depth bytes
    };
    std::deque<TPart> parts{{0, keys.size(), 0}};
    FByte.push_back(0);
    FLongest.push_back(0);
    for (; !parts.empty(); parts.pop_front()) {
      const TPart part = parts.front();
      const uint32_t node = static_cast<uint32_t>(FFirst.size());
      FFirst.push_back(static_cast<uint32_t>(FByte.size()));
      size_t lo = part.Lo;
      // Sorted and without repeats: a key that ends here comes first.
      if (lo < part.Hi && keys[lo].size() == part.Depth) {
        FLongest[node] = static_cast<uint32_t>(part.Depth);
        ++lo;
      }
      while (lo < part.Hi) {
        const char byte = keys[lo][part.Depth];
        size_t hi = lo + 1;
        while (hi < part.Hi && keys[hi][part.Depth] == byte) ++hi;
        FByte.push_back(static_cast<unsigned char>(byte));
        FLongest.push_back(0);
        parts.push_back({lo, hi, part.Depth + 1});
        lo = hi;
      }
    }
    FFirst.push_back(static_cast<uint32_t>(FByte.size()));
    // Each node's fall-back: the node of the longest end of its bytes that
    // begins a key; and the longest key that ends with its bytes. Level by
    // level, so a fall-back (of fewer bytes) is always complete first.
    FFail.assign(FByte.size(), 0);
    FRoot.fill(0);
    for (uint32_t c = FFirst[0]; c < FFirst[1]; ++c) FRoot[FByte[c]] = c;
    for (uint32_t node = 1; node < FByte.size(); ++node)
      for (uint32_t c = FFirst[node]; c < FFirst[node + 1]; ++c) {
        FFail[c] = Next(FFail[node], FByte[c]);
        if (FLongest[c] == 0) FLongest[c] = FLongest[FFail[c]];
      }
  }

  bool Empty() const { return FLongestValue == 0; }

  // Hands found(begin, end) every stretch of text the secrets stand in,
  // overlapping and touching places joined: ascending, each once no later
  // place can join it, so that found may mask what lies before the bytes
  // still to be read.
  template <class TFound>
  void Find(std::string_view text, TFound&& found) const {
    if (Empty()) return;
    std::deque<std::pair<size_t, size_t>> open;
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      state = Next(state, static_cast<unsigned char>(UpperAscii(text[i])));
      const uint32_t length = FLongest[state];
      if (length == 0) continue;
      // The longest key ending here covers every shorter one that does.
      size_t begin = i + 1 - length;
      const size_t end = i + 1;
      while (!open.empty() && open.back().second >= begin) {
        begin = std::min(begin, open.back().first);
        open.pop_back();
      }
      open.emplace_back(begin, end);
      // A later place begins at most FLongestValue bytes before its end.
      while (open.front().second + FLongestValue <= end) {
        found(open.front().first, open.front().second);
        open.pop_front();
      }
    }
    for (const auto& [begin, end] : open) found(begin, end);
  }

 private:
  // The node after node's bytes and byte: the longest end of them that
  // begins a key (the root when none does).
  uint32_t Next(uint32_t node, unsigned char byte) const {
    for (;;) {
      if (node == 0) return FRoot[byte];
      const auto first = FByte.begin() + FFirst[node], last = FByte.begin() + FFirst[node + 1];
      const auto child = std::lower_bound(first, last, byte);
      if (child != last && *child == byte) return static_cast<uint32_t>(child - FByte.begin());
      node = FFail[node];
    }
  }

  // Per node: the byte that leads to it, its first child (one more entry:
  // the end of the last node's children), its fall-back, and the length of
  // the longest key its bytes end with (0: none).
  std::vector<unsigned char> FByte;
  std::vector<uint32_t> FFirst, FFail, FLongest;
  std::array<uint32_t, 256> FRoot{};
  size_t FLongestValue = 0;
};

// How a text spells what it stands for: an attribute's value, an element's
// text or character data as the executor's reader reads them, or any text
// the log writes (Escaped): references replaced, their names and a
// number's "x" in any letter case too (a secret written escaped by a
// client, by the XML library in the answer, in a comment), line ends and a
// NUL's reference kept.
enum class TSpelling { Attribute, Text, CharacterData, Escaped };

// The reference at raw[i] ("&") as the reader reads it, what it stands for
// appended to out ("&#0;": a NUL); the bytes it takes, 0 when the reader
// takes none there (the "&" stands for itself).
size_t ReferenceAt(std::string_view raw, size_t i, bool anyCase, std::string& out) {
  static constexpr std::string_view kNames[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
  std::string spelled;
  if (i + 1 < raw.size() && raw[i + 1] == '#') {
    size_t j = i + 2;
    if (j < raw.size() && (raw[j] == 'x' || (anyCase && raw[j] == 'X'))) ++j;
    while (j < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[j]))) ++j;
    if (j >= raw.size() || raw[j] != ';') return 0;
    spelled.assign(raw.substr(i, j + 1 - i));
    if (spelled[2] == 'X') spelled[2] = 'x';
  } else {
    for (const std::string_view name : kNames) {
      const std::string_view at = raw.substr(i, name.size());
      if (at.size() == name.size() &&
          std::equal(at.begin(), at.end(), name.begin(), [anyCase](char a, char b) {
            return a == b || (anyCase && UpperAscii(a) == UpperAscii(b));
          })) {
        spelled = name;
        break;
      }
    }
    if (spelled.empty()) return 0;
  }
  // The reader's own reading of it (a number in 32 bits, past U+10FFFF).
  const std::string value = DecodeXmlValue(spelled, TXmlValueKind::Text);
  if (value == spelled) return 0;
  out += value.empty() ? std::string(1, '\0') : value;
  return spelled.size();
}

// One step of reading raw at i as spelled: what it stands for appended to
// out; the bytes it takes.
size_t ReadStep(std::string_view raw, size_t i, TSpelling spelling, std::string& out) {
  const char c = raw[i];
  if (c == '&' && spelling != TSpelling::CharacterData) {
    if (const size_t used = ReferenceAt(raw, i, spelling == TSpelling::Escaped, out)) return used;
  } else if (c == '\r' && spelling != TSpelling::Escaped) {
    out += spelling == TSpelling::Attribute ? ' ' : '\n';
    return i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
  } else if (spelling == TSpelling::Attribute && (c == '\n' || c == '\t')) {
    out += ' ';
    return 1;
  }
  out += c;
  return 1;
}

// What raw stands for as spelled; a value the reader reads ends at a NUL.
std::string ReadSpelled(std::string_view raw, TSpelling spelling) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    i += ReadStep(raw, i, spelling, out);
    if (spelling != TSpelling::Escaped && !out.empty() && out.back() == '\0') {
      out.pop_back();
      break;
    }
  }
  return out;
}

// Stretches of what raw stands for (ascending, disjoint) made the bytes of
// raw that spell them, whole: a reference or line end a stretch begins,
// ends or takes part of goes entirely. One pass over raw for all of them.
class TSpellingMap {
 public:
  TSpellingMap(std::string_view raw, TSpelling spelling) : FRaw(raw), FSpelling(spelling) {}
  std::pair<size_t, size_t> Spelling(size_t begin, size_t end) {
    const size_t from = StepOf(begin);
    StepOf(end - 1);
    return {from, FAt < FRaw.size() ? FAt + FUsed : FRaw.size()};
  }

 private:
  // Goes to the step that gives the byte at offset; where it begins.
  size_t StepOf(size_t offset) {
    while (FAt < FRaw.size()) {
      if (!FRead) {
        FStep.clear();
        FUsed = ReadStep(FRaw, FAt, FSpelling, FStep);
        FRead = true;
      }
      if (FGiven + FStep.size() > offset) break;
      FGiven += FStep.size();
      FAt += FUsed;
      FRead = false;
    }
    return FAt;
  }
  std::string_view FRaw;
  TSpelling FSpelling;
  size_t FAt = 0, FGiven = 0, FUsed = 0;
  bool FRead = false;
  std::string FStep;
};

// The bytes of a text to be masked. Every search reads the text as it came
// and marks what it finds; the text is masked once all have read it, so
// that no search finds a secret cut by another's "X" (the place of a
// shorter secret inside the written form of a longer one).
class TMasks {
 public:
  // The bits (an eighth of the text's size) are made at the first mark: a
  // text that holds no secret costs none.
  explicit TMasks(size_t size) : FSize(size) {}
  void Mark(size_t begin, size_t end) {
    if (begin < end && FWords.empty()) FWords.resize((FSize + 63) / 64);
    for (size_t i = begin; i < end; ++i) FWords[i / 64] |= uint64_t{1} << (i % 64);
  }
  bool Empty() const { return FWords.empty(); }
  void Apply(std::string& text) const {
    for (size_t w = 0; w < FWords.size(); ++w)
      for (uint64_t bits = FWords[w]; bits != 0; bits &= bits - 1)
        text[w * 64 + static_cast<size_t>(std::countr_zero(bits))] = 'X';
  }

 private:
  size_t FSize;
  std::vector<uint64_t> FWords;
};

// Marks (from offset at) every place raw, spelled so, holds a secret: all
// the bytes of its spelling.
void MarkSpellings(TMasks& masks, size_t at, std::string_view raw, TSpelling spelling, const TSecretFinder& finder) {
  const std::string read = ReadSpelled(raw, spelling);
  TSpellingMap map(raw, spelling);
  finder.Find(read, [&](size_t begin, size_t end) {
    const auto [from, to] = map.Spelling(begin, end);
    masks.Mark(at + from, at + to);
  });
}

// Marks every occurrence of a secret in text (case ignored): as it was
// read, and however references spell it (the answer's copy of a request,
// an error text, a comment). Two passes over the text, whatever the number
// of secrets.
void MarkEverywhere(TMasks& masks, std::string_view text, const TSecretFinder& finder) {
  // No secret: not even the escaped spelling's reading (a copy of the text) is made.
  if (finder.Empty()) return;
  finder.Find(text, [&masks](size_t begin, size_t end) { masks.Mark(begin, end); });
  if (text.find('&') != std::string_view::npos) MarkSpellings(masks, 0, text, TSpelling::Escaped, finder);
}

bool XmlNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80 || c == '_' || c == '-' || c == '.' || c == ':';
}

// A request that does not read as XML, or that no reader walks: where
// clients meant its attributes to be is unsure, so from the first place a
// secret attribute's name stands as a name of its own (case ignored, the
// name alone, whether "=" and a quoted value follow or not) to its end the
// text is masked. A text of another encoding than ASCII's (NUL bytes,
// UTF-16) cannot be searched so: only its length is logged.
std::string UnreadMasked(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return text;
  if (text.find('\0') != std::string::npos)
    return "<!-- The request of " + std::to_string(text.size()) +
           " bytes does not read as XML in an encoding the log masks: it is not logged, for it may hold secrets -->";
  size_t from = text.size();
  for (const auto& pair : pairs) {
    const std::string name = Upper(pair.second);
    if (name.empty()) continue;
    for (size_t at = FindNoCase(text, name, 0); at != std::string::npos && at < from;
         at = FindNoCase(text, name, at + 1)) {
      const size_t end = at + name.size();
      if ((at > 0 && XmlNameChar(text[at - 1])) || (end < text.size() && XmlNameChar(text[end]))) continue;
      from = end;
      break;
    }
  }
  if (from < text.size()) text.replace(from, text.size() - from, text.size() - from, 'X');
  return text;
}

// The text with what it holds as values masked, its markup kept: every
// attribute value (between its quotes), element text, character data,
// comment, processing instruction and document type. For a text whose
// secrets are not all known (the read ended at a stop or at more secrets
// than the log searches for) while its commands may have run on it: a
// copy of a secret may stand anywhere, before the first secret attribute's
// name too (another attribute, a text), in the request and in the answer's
// copy of it. One pass, whether the text reads as XML or not.
std::string ValuesMasked(std::string text) {
  const auto maskTo = [&text](size_t from, std::string_view end) {
    const size_t at = std::min(text.find(end, from), text.size());
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(at), 'X');
    return std::min(at + end.size(), text.size());
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      if (text[i] != '\r' && text[i] != '\n') text[i] = 'X';
      ++i;
    } else if (text.compare(i, 4, "<!--") == 0) {
      i = maskTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = maskTo(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      i = maskTo(i + 2, "?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      // A document type, its internal subset (brackets) whole.
      const size_t open = text.find_first_of("[>", i + 2);
      i = open != std::string::npos && text[open] == '[' ? maskTo(maskTo(i + 2, "]"), ">") : maskTo(i + 2, ">");
    } else {
      // A tag: its names kept, what stands between quotes masked.
      for (++i; i < text.size() && text[i] != '>';) {
        const char quote = text[i];
        i = quote == '"' || quote == '\'' ? maskTo(i + 1, std::string_view(&quote, 1)) : i + 1;
      }
      ++i;
    }
  }
  return text;
}

// A text whose secrets are not all known: its values, and from the first
// secret attribute's name on all of it (one with a NUL byte: its length).
std::string UnknownSecretsMasked(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty() || text.find('\0') != std::string::npos) return UnreadMasked(std::move(text), pairs);
  return UnreadMasked(ValuesMasked(std::move(text)), pairs);
}

// Counts a read's nodes and tells, once in kXmlStopLookNodes of them,
// whether the program is stopping: the read of a large request then ends,
// and the request is masked as one that does not read.
class TStopLook {
 public:
  bool StopNow() {
    if (++FNodes % kXmlStopLookNodes != 0 || !XmlProgramStopping()) return false;
    Stopped = true;
    return true;
  }
  bool Stopped = false;

 private:
  int64_t FNodes = 0;
};

// The request's secrets: the value of each secret attribute (every one,
// an attribute given twice too), as the executor's reader gives it, each
// once. Secrets of more than kMostSecretBytes in all (what no client's
// passwords take, and what the log's search of them would hold over ten
// times over) end the read: the request is masked as one that does not read.
constexpr size_t kMostSecretBytes = 8u << 20;
class TSecretCollector : public IXmlScanVisitor, public TStopLook {
 public:
  TSecretCollector(const std::vector<std::pair<std::string, std::string>>& pairs,
                   std::unordered_set<std::string>& values)
      : FPairs(pairs), FValues(values) {}
  // Past the executor's bound of nodes (the request was refused) the read
  // ends: the text is masked as one that does not read, and the read's
  // list of an element's attribute names stays within the bound.
  bool Element(std::string_view, int) override { return ++FNodes <= FMostNodes && !StopNow(); }
  bool Attribute(std::string_view element, std::string_view name, std::string_view raw, size_t) override {
    if (++FNodes > FMostNodes || StopNow()) return false;
    for (const auto& [e, a] : FPairs)
      if (element == e && name == a) {
        std::string value = DecodeXmlValue(raw, TXmlValueKind::Attribute);
        // Counted with what keeping one more value costs.
        const size_t bytes = value.size() + 32;
        if (!value.empty() && FValues.insert(std::move(value)).second && (FBytes += bytes) > kMostSecretBytes) {
          TooMany = true;
          return false;
        }
        break;
      }
    return true;
  }
  bool Text(std::string_view, size_t, bool) override { return ++FNodes <= FMostNodes && !StopNow(); }
  bool TooMany = false;

 private:
  const std::vector<std::pair<std::string, std::string>>& FPairs;
  std::unordered_set<std::string>& FValues;
  int64_t FNodes = 0;
  size_t FBytes = 0;
  const int64_t FMostNodes = XmlMaxRequestNodes();
};

// Marks every place where an attribute's value, a text or character data
// holds a secret as the reader gives it, however the request spells it
// (references, line ends): the whole spelling.
class TSecretMasker : public IXmlScanVisitor, public TStopLook {
 public:
  TSecretMasker(TMasks& masks, const TSecretFinder& finder) : FMasks(masks), FFinder(finder) {}
  bool Element(std::string_view, int) override { return !StopNow(); }
  bool Attribute(std::string_view, std::string_view, std::string_view raw, size_t at) override {
    MaskIn(raw, at, TSpelling::Attribute);
    return !StopNow();
  }
  bool Text(std::string_view raw, size_t at, bool cdata) override {
    MaskIn(raw, at, cdata ? TSpelling::CharacterData : TSpelling::Text);
    return !StopNow();
  }

 private:
  void MaskIn(std::string_view raw, size_t at, TSpelling spelling) {
    // Text without references or line ends reads as it is written
    // (character data has no references).
    const char* changed = spelling == TSpelling::Attribute ? "&\r\n\t" : spelling == TSpelling::Text ? "&\r" : "\r";
    if (raw.find_first_of(changed) != std::string_view::npos)
      MarkSpellings(FMasks, at, raw, spelling, FFinder);
    else
      FFinder.Find(raw, [this, at](size_t begin, size_t end) { FMasks.Mark(at + begin, at + end); });
  }

  TMasks& FMasks;
  const TSecretFinder& FFinder;
};

// The request's text with every secret masked: the values of the secret
// attributes, read as the executor's reader reads them, wherever an
// attribute, a text or character data holds them however spelled, and
// wherever else the text spells them as written or escaped. values: the
// secrets as read (the answer may repeat them). The text is read without a
// document, and masked once read. unread: the secrets are not known, for the
// read ended at a stop of the program (or at more secrets than the log
// searches for); the answer, which may copy a command, is masked as a text
// that does not read too.
std::string MaskedRequest(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs,
                          std::vector<std::string>& values, bool& unread) {
  values.clear();
  unread = false;
  if (pairs.empty()) return text;
  std::unordered_set<std::string> found;
  TSecretCollector collector(pairs, found);
  std::string error;
  if (!ScanXml(text, collector, error)) {
    unread = collector.Stopped || collector.TooMany;
    return unread ? UnknownSecretsMasked(std::move(text), pairs) : UnreadMasked(std::move(text), pairs);
  }
  if (found.empty()) return text;
  values.reserve(found.size());
  while (!found.empty()) values.push_back(std::move(found.extract(found.begin()).value()));
  const TSecretFinder finder(values);
  TMasks masks(text.size());
  TSecretMasker masker(masks, finder);
  ScanXml(text, masker, error);
  MarkEverywhere(masks, text, finder);
  masks.Apply(text);
  if (masker.Stopped) text = UnknownSecretsMasked(std::move(text), pairs);
  return text;
}

}  // namespace

void RegisterXmlLogMaskPair(const std::string& element, const std::string& attribute) {
  platform::TLockGuard g(MaskPairs().Lock);
  MaskPairs().Pairs.emplace_back(element, attribute);
}

void ClearXmlLogMaskPairs() {
  platform::TLockGuard g(MaskPairs().Lock);
  MaskPairs().Pairs.clear();
}

// ---- the files list ------------------------------------------------------------------------------

TLogFilesList::TLogFilesList(const TXmlLogParams& params) : FParams(params) {
  FBase = WithSlash(params.LogDir) + params.LogFilePref;
  if (params.LogDir.empty()) return;
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  std::vector<TEntry> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(params.LogDir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || name.rfind(params.LogFilePref, 0) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".xml") != 0)
      continue;
    files.push_back({name, e.path().string(), FileTime(e.path())});
  }
  MakeFolder(params.LogDir);
  std::sort(files.begin(), files.end(),
            [](const TEntry& a, const TEntry& b) { return a.Time != b.Time ? a.Time < b.Time : a.Name < b.Name; });
  int64_t last = 0;
  if (!files.empty() && params.FilesNumRule == TXmlLogFileNumRule::nrNum) {
    const std::string rest = files.back().Name.substr(params.LogFilePref.size());
    const std::string digits = rest.substr(0, rest.find('_'));
    if (!digits.empty() && digits.size() < 18 && std::all_of(digits.begin(), digits.end(), ::isdigit))
      last = std::stoll(digits);
  }
  {
    platform::TLockGuard g(FLock);
    FFiles = std::move(files);
    FLastNumber = last;
  }
  StopXmlProfile(profile, 1000, "TLogFilesList.FillFilesList");
}

int TLogFilesList::Count() {
  platform::TLockGuard g(FLock);
  return static_cast<int>(FFiles.size());
}

int64_t TLogFilesList::LastNumber() {
  platform::TLockGuard g(FLock);
  return FLastNumber;
}

void TLogFilesList::Add(const std::string& fileName) {
  platform::TLockGuard g(FLock);
  FFiles.push_back({fs::path(fileName).filename().string(), fileName, platform::Clock().Now()});
}

std::string TLogFilesList::NewFileName(const std::string& namePart) {
  std::string name;
  for (;;) {
    name = FBase;
    if (!namePart.empty()) name += namePart + "_";
    if (FParams.FilesNumRule == TXmlLogFileNumRule::nrNum) {
      platform::TLockGuard g(FLock);
      name += std::to_string(++FLastNumber);
    } else {
      for (char c : TMakeGUID::NewGUIDString())
        if (c != '-' && c != '{' && c != '}') name += c;
    }
    name += "_in.xml";
    std::error_code ec;
    if (FParams.FilesNumRule != TXmlLogFileNumRule::nrNum || !fs::exists(name, ec)) break;
  }
  Add(name);
  return name;
}

void TLogFilesList::DeleteOldFiles() {
  if (FParams.MaxLogFiles <= 0) return;
  std::vector<std::string> drop;
  {
    platform::TLockGuard g(FLock);
    // Requests are counted; each goes with its answer.
    auto isRequest = [](const TEntry& e) { return e.Name.find("_in.xml") != std::string::npos; };
    int requests = static_cast<int>(std::count_if(FFiles.begin(), FFiles.end(), isRequest));
    while (requests > FParams.MaxLogFiles) {
      auto oldest = std::find_if(FFiles.begin(), FFiles.end(), isRequest);
      const std::string path = oldest->Path, answer = AnswerName(oldest->Path);
      drop.push_back(path);
      FFiles.erase(oldest);
      std::erase_if(FFiles, [&answer](const TEntry& e) { return e.Path == answer; });
      --requests;
    }
  }
  for (const std::string& path : drop) TXmlLogThread::Instance().Queue([path] { RunXmlLogDelete(path); });
}

void TLogFilesList::Clear() {
  platform::TLockGuard g(FLock);
  FFiles.clear();
}

// ---- the tasks -----------------------------------------------------------------------------------

void RunXmlLogWrite(const std::string& fileName, const std::string& text) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  MakeFolder(fs::path(fileName).parent_path().string());
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    std::error_code ec;
    // Requests may hold what only the station's operators should read.
    fs::permissions(fileName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, ec);
    out << text;
    out.close();
    if (!out) LogFormatted(kXmlLogArea, "Error writing file %s: %s", {fileName, std::string(std::strerror(errno))});
  }
  StopXmlProfile(profile, 1000, "TXmlLogWriteFileTask.RunTask: " + fileName);
}

void RunXmlLogDelete(const std::string& fileName) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  for (const std::string& name : {fileName, AnswerName(fileName)}) {
    std::error_code ec;
    if (name.empty() || !fs::exists(name, ec)) continue;
    if (!fs::remove(name, ec) && ec) LogFormatted(kXmlLogArea, "Cannot delete file %s: %s", {name, ec.message()});
  }
  StopXmlProfile(profile, 1000, "TXmlLogDeleteFileTask.RunTask: " + fileName);
}

void RunXmlLogPack(const std::string& logFolder, const std::string& packFolder) {
  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  try {
    for (int pass = 0; pass < kPackPasses; ++pass) {
      std::vector<std::pair<double, std::string>> files;
      std::error_code ec;
      for (const fs::directory_entry& e : fs::directory_iterator(logFolder, ec))
        if (e.is_regular_file(ec) && e.path().extension() == ".xml")
          files.emplace_back(FileTime(e.path()), e.path().string());
      if (static_cast<int>(files.size()) < kPackAbove) break;
      std::sort(files.begin(), files.end());
      MakeFolder(packFolder);
      const platform::TLocalTime t = platform::DecodeLocalTime(platform::Clock().Now());
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%02d%02d%02d_%02d%02d%02d", t.Year % 100, t.Month, t.Day, t.Hour, t.Minute,
                    t.Second);
      const std::string base = FormatText("%s%s_%s", packFolder.c_str(), "QvArch", stamp);
      std::string archive = base + ".zip";
      for (int i = 1; fs::exists(archive, ec); ++i) {
        if (i == 100) throw Exception("Can't create archive with name " + base);
        archive = FormatText("%s_%d.zip", base.c_str(), i);
      }
      std::vector<std::string> pass1;
      for (size_t i = 0; i < files.size() && static_cast<int>(i) < kPackPerPass; ++i) pass1.push_back(files[i].second);
      ZipFilesInto(archive, pass1, [](const std::string& file) {
        std::error_code gone;
        fs::remove(file, gone);
      });
    }
  } catch (const std::exception& e) {
    LogFormatted(kXmlLogArea, "Cannot pack log files: %s", {std::string(e.what())});
  }
  try {
    const double oldest = platform::Clock().Now() - kArchiveKeepDays;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(packFolder, ec))
      if (e.path().extension() == ".zip" && FileTime(e.path()) < oldest) fs::remove(e.path(), ec);
  } catch (const std::exception& e) {
    LogFormatted(kXmlLogArea, "Cannot delete old packed log files: %s", {std::string(e.what())});
  }
  StopXmlProfile(profile, 10000, "TXmlLogPackLogFiles.RunTask");
}

// ---- the writer thread ---------------------------------------------------------------------------

struct TXmlLogThread::TState {
  platform::TMutex Lock;
  platform::TCondVar Wake, Idle;
  std::deque<TTask> Tasks GUARDED_BY(Lock);
  bool Running GUARDED_BY(Lock) = false;
  bool Stop GUARDED_BY(Lock) = false;
  std::map<std::string, std::unique_ptr<TLogFilesList>> Lists GUARDED_BY(Lock);
  std::thread Worker;
};

TXmlLogThread& TXmlLogThread::Instance() {
  static TXmlLogThread thread;
  return thread;
}

TXmlLogThread::TXmlLogThread() : FState(new TState) {
  FState->Worker = std::thread([s = FState.get()] {
    for (;;) {
      TTask task;
      {
        platform::TUniqueLock<platform::TMutex> lock(s->Lock);
        if (s->Tasks.empty() && !s->Stop) s->Wake.wait_for(lock, std::chrono::milliseconds(kThreadWaitMs));
        if (s->Tasks.empty()) {
          if (s->Stop) return;
          continue;
        }
        task = std::move(s->Tasks.front());
        s->Tasks.pop_front();
        s->Running = true;
      }
      try {
        task();
      } catch (const std::exception& e) {
        LogMessage(kXmlLogArea, std::string("Error in TXmlLogThread.ProcessOneTask: ") + e.what());
      }
      platform::TLockGuard g(s->Lock);
      s->Running = false;
      s->Idle.notify_all();
    }
  });
}

TXmlLogThread::~TXmlLogThread() {
  {
    platform::TLockGuard g(FState->Lock);
    FState->Stop = true;
  }
  FState->Wake.notify_all();
  if (FState->Worker.joinable()) FState->Worker.join();
}

void TXmlLogThread::Queue(TTask task) {
  {
    platform::TLockGuard g(FState->Lock);
    FState->Tasks.push_back(std::move(task));
  }
  FState->Wake.notify_all();
}

void TXmlLogThread::Flush() {
  platform::TUniqueLock<platform::TMutex> lock(FState->Lock);
  while (!FState->Tasks.empty() || FState->Running) FState->Idle.wait(lock);
}

TLogFilesList& TXmlLogThread::FilesList(const TXmlLogParams& params) {
  const std::string key = WithSlash(params.LogDir) + params.LogFilePref;
  platform::TLockGuard g(FState->Lock);
  std::unique_ptr<TLogFilesList>& list = FState->Lists[key];
  if (!list) list = std::make_unique<TLogFilesList>(params);
  return *list;
}

// ---- the logger ----------------------------------------------------------------------------------

TXmlLogger::TXmlLogger(TXmlLogParams params) : FParams(std::move(params)) {}

bool TXmlLogger::NeedLog(const pugi::xml_document& request) {
  if (FParams.LogDir.empty()) return false;
  const std::string skipped = ";" + Upper(FParams.NoLogQueries) + ";";
  for (pugi::xml_node c : request.document_element().children()) {
    const std::string tag = Upper(c.name());
    if (tag != "QV7COMMAND" && tag != "QV7COMMAND2" && tag != "QV7CMD") continue;
    const std::string name = c.attribute("CMD").value();
    TXMLCommandEntry entry;
    if (FindXMLCommand(name, entry) && (entry.Flags & kXmlCmdHidden)) continue;
    if (skipped.find(";" + Upper(name) + ";") == std::string::npos) return true;
  }
  return false;
}

void TXmlLogger::CollectMaskedValues(const pugi::xml_document& request) {
  if (Pairs().empty()) return;
  // The masking's walk takes one call per level: a request nested deeper
  // than any reader takes is refused (the executor refuses it before).
  if (!XmlNestingWithinLimit(request))
    throw EXMLError("The request nests its elements deeper than " + std::to_string(kMaxXmlNesting) + " levels");
}

std::vector<std::pair<std::string, std::string>> TXmlLogger::Pairs() {
  platform::TLockGuard g(MaskPairs().Lock);
  return MaskPairs().Pairs;
}

void TXmlLogger::WriteLog(const std::string& fileName, std::string masked, TLogFilesList& list) {
  if (masked.size() < kWaitWrittenBytes) {
    TXmlLogThread::Instance().Queue([fileName, masked = std::move(masked)] { RunXmlLogWrite(fileName, masked); });
    Written(list);
  } else {
    // A large text is written before the request goes on: its copy is then
    // not held while the request makes its next ones (its document, its
    // answer), nor are the copies of several requests queued at once.
    WriteLogOf(fileName, masked, list);
  }
}

void TXmlLogger::WriteLogOf(const std::string& fileName, const std::string& text, TLogFilesList& list) {
  if (text.size() < kWaitWrittenBytes) {
    WriteLog(fileName, text, list);
    return;
  }
  // The writer's thread reads the text where it is: the request waits for
  // the end of the write, so the text outlives it.
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  TXmlLogThread::Instance().Queue([&fileName, &text, written] {
    // The writer's thread reports a failure; the request waits for the end alone.
    try {
      RunXmlLogWrite(fileName, text);
    } catch (...) {
      written->set_value();
      throw;
    }
    written->set_value();
  });
  done.wait();
  Written(list);
}

void TXmlLogger::Written(TLogFilesList& list) {
  TXmlLogThread& thread = TXmlLogThread::Instance();
  if (!FParams.NeedPackLogs) {
    list.DeleteOldFiles();
  } else if (list.Count() > kPackAbove) {
    const std::string folder = WithSlash(FParams.LogDir);
    thread.Queue([folder] { RunXmlLogPack(folder, folder + kPackedFolder); });
    list.Clear();
  }
}

std::string TXmlLogger::LogRequestNamed(std::string request, const std::string& namePart) {
  if (FParams.LogDir.empty()) return {};
  TLogFilesList& list = TXmlLogThread::Instance().FilesList(FParams);
  const std::string name = list.NewFileName(namePart);
  std::vector<std::string> values;
  bool unread = false;
  std::string masked = MaskedRequest(std::move(request), Pairs(), values, unread);
  {
    // The answer comes later, maybe after other requests of this log.
    platform::TLockGuard g(FPendingLock);
    if (FPending.size() >= kPendingAnswers) FPending.pop_front();
    FPending.push_back({name, std::move(values), unread});
  }
  WriteLog(name, std::move(masked), list);
  return name;
}

std::string TXmlLogger::LogRequest(std::string request) { return LogRequestNamed(std::move(request), ""); }

void TXmlLogger::LogResponse(const std::string& response, const std::string& requestFile) {
  if (requestFile.empty() || FParams.LogDir.empty()) return;
  const std::string answer = AnswerName(requestFile);
  if (answer.empty()) return;
  TLogFilesList& list = TXmlLogThread::Instance().FilesList(FParams);
  list.Add(answer);
  // Masked as the commands wrote it, then made valid UTF-8 as the client
  // got it: the repair turns a secret's bytes that begin no character into
  // U+FFFD, after which the secret would no longer be found.
  TPending pending = TakePending(requestFile);
  TMasks masks(response.size());
  MarkEverywhere(masks, response, TSecretFinder(pending.Values));
  // Nothing to mask or repair: the answer is logged as the client gets it,
  // no copy of it made beside it.
  if (masks.Empty() && !pending.Unread && IsValidUtf8(response)) {
    WriteLogOf(answer, response, list);
    return;
  }
  std::string masked = response;
  masks.Apply(masked);
  if (pending.Unread) masked = UnknownSecretsMasked(std::move(masked), Pairs());
  WriteLog(answer, ValidUtf8(std::move(masked)), list);
}

TXmlLogger::TPending TXmlLogger::TakePending(const std::string& requestFile) {
  platform::TLockGuard g(FPendingLock);
  for (auto it = FPending.begin(); it != FPending.end(); ++it)
    if (it->File == requestFile) {
      TPending pending = std::move(*it);
      FPending.erase(it);
      return pending;
    }
  return {};
}

void TXmlLogger::DeleteLog(const std::string& requestFile) {
  if (requestFile.empty()) return;
  TakePending(requestFile);
  TXmlLogThread::Instance().Queue([requestFile] { RunXmlLogDelete(requestFile); });
}

std::vector<std::string> XmlLogFileMasks(const TXmlLogParams& params) {
  if (params.LogDir.empty()) return {};
  const std::string base = WithSlash(params.LogDir) + params.LogFilePref;
  return {base + "*_in.xml", base + "*_out.xml", WithSlash(params.LogDir) + kPackedFolder + "QvArch_*.zip"};
}

std::string InitXmlLogModule(const TXmlLogParams& params) {
  if (params.LogDir.empty()) {
    SetXmlRequestLogFactory({});
    return "XML request log off";
  }
  SetXmlRequestLogFactory([params](TXMLExecutor&) -> std::unique_ptr<IXmlRequestLog> {
    return std::make_unique<TXmlLogger>(params);
  });
  return "XML request log in " + params.LogDir;
}

}  // namespace qv
