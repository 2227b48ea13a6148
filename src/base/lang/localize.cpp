/*
 * Loads translation dictionaries that lie beside the executable, looks program texts up in them,
 * and holds the choice between a main and an alternative language. LoadAll finds the files,
 * LoadFromFile picks a reader by the first bytes, and the readers store their pairs through
 * AddTranslate, which keeps the entries sorted for the binary search in Find. TranslateText goes
 * line by line through the list's current dictionary, while TranslateByLanguage asks the main or
 * alternative one for the whole text. LocalizeInit must run first: before it, and after
 * LocalizeDone, texts come back unchanged and the accessors return null.
 */
#include "base/lang/localize.h"
#include "platform/process.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/lang/langconv.h"
#include "base/object/sysutils.h"
#include "base/errors/errors.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"
#include "platform/tasklor32.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kLogArea = 7;         // dictionary loading
constexpr int kLogAreaOldForm = 99;

// Written and compared as plain bytes; everything after these four is stored with its bits
// inverted.
const unsigned char kOldSignature[4] = {0x04, 'L', 'N', 'G'};

// The extension with its dot, as the platform's file-name helpers see it.
std::string ExtOf(const std::string& name) {
  std::string file = fs::path(name).filename().string();
  // Only the last dot counts: "app.tar.gz" gives ".gz", and a name without a dot gives an empty
  // string.
  auto dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : file.substr(dot);
}

// The new extension must bring its own dot. Only the last extension is replaced, so
// "dir/app.v2.exe" with ".RUS" becomes "dir/app.v2.RUS".
std::string ChangeExt(const std::string& name, const std::string& ext) {
  fs::path p(name);
  std::string file = p.filename().string();
  auto dot = file.rfind('.');
  if (dot != std::string::npos) file.erase(dot);
  return (p.parent_path() / (file + ext)).string();
}

// The whole trimmed text must be a decimal number that fits in an int. On failure value keeps what
// it held, so callers can preset a default.
bool ParseInt(std::string_view s, int& value) {
  s = TrimView(s);
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    // Checked at each digit, so v cannot overflow however long the text is. 2147483648 itself may
    // pass here because "-2147483648" is valid; the check after the sign is applied rejects the
    // positive one.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

int AttrInt(const pugi::xml_node& node, const char* name, int def) {
  pugi::xml_attribute a = node.attribute(name);
  int v = def;
  if (a && ParseInt(a.value(), v)) return v;
  return def;
}

// All character data under a node, in document order.
std::string NodeText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      out += NodeText(c);
  }
  return out;
}

// The file is read as UTF-8 whatever its declaration says. A file that cannot be opened or parsed
// raises EDictionaryError, which LoadAll answers by dropping that dictionary.
void LoadXmlDocument(pugi::xml_document& doc, const std::string& name) {
  pugi::xml_parse_result r = doc.load_file(name.c_str(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) throw EDictionaryError("Localize: " + name + ": " + r.description());
}

// A file that cannot be opened gives an empty string and no error; LoadFromFile then recognises no
// format in it.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Process-wide objects.
std::unique_ptr<TDictList> g_dictList;
// These pointers own the objects, and the accessors below lend them out raw. A borrowed pointer is
// valid only until LocalizeDone, which LocalizeInit also calls.
std::unique_ptr<TDictionary> g_mainDictionary;
std::unique_ptr<TDictionary> g_altDictionary;
std::unique_ptr<tAltLanguageManager> g_altManager;
std::string g_executableName;

thread_local uint8_t t_threadLanguage = 0;  // 0 none, 1 main, 2 alternative
// A task chooses its thread's language for itself: the next task on a reused
// task thread starts with the process's choice again.
const bool g_threadLanguageResets =
    (tasklor32::AddTaskThreadReset([] { t_threadLanguage = 0; },
                                   [] {
                                     // Takes the thread's choice away, leaving 0, and returns a
                                     // closure that puts the same value back when it is called.
                                     return std::function<void()>(
                                         [saved = std::exchange(t_threadLanguage, 0)] { t_threadLanguage = saved; });
                                   }),
     true);

}  // namespace

// ---------------------------------------------------------------------------
// TDictionary

int TDictionary::LanguageId() const {
  // Reads LayoutID as a hexadecimal number: "00000409" gives 0x409, which is 1033. An empty
  // LayoutID or any character that is not a hex digit gives 0.
  unsigned long v = 0;
  std::string hex = "00" + LayoutID;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  return static_cast<int>(v);
}

// Adds a pair, or replaces the translation if the trimmed source is already there, and returns the
// entry's index. A line feed in the source is refused, by exception or by -1, because the saved
// form keeps one text per line.
int TDictionary::AddTranslate(std::string_view Source, std::string_view Translation, bool RaiseOnEol) {
  if (Source.find('\n') != std::string_view::npos) {
    if (!RaiseOnEol) return -1;
    throw EDictionaryError("TDictionary.AddTranslate: EOL symbols are not allowed (" +
                           std::string(Source) + ")");
  }
  int index;
  if (Find(Source, index)) {
    entries_[index].second.Translation.assign(Translation);
  } else {
    // After a failed Find, index is the place where the key belongs, so inserting there keeps the
    // order: "B" goes to index 1 between "A" and "C". Indexes of later entries move up by one.
    entries_.insert(entries_.begin() + index,
                    {std::string(TrimView(Source)), TDictValue{std::string(Translation)}});
  }
  return index;
}

bool TDictionary::Find(std::string_view Text, int& Index) const {
  std::string_view key = TrimView(Text);
  // The search compares bytes, so case matters, and it works only while entries_ is sorted by
  // trimmed key. Index is set on a miss too, and may then equal the number of entries.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
  Index = static_cast<int>(it - entries_.begin());
  return it != entries_.end() && it->first == key;
}

// Result is filled in either case: with the translation, or with Text itself when the entry is
// absent or its translation is empty. Whatever TrimView cut from the key is not put back around a
// translation.
bool TDictionary::Translate(std::string_view Text, std::string& Result) const {
  Result.assign(Text);
  int index;
  if (Find(Text, index) && !entries_[index].second.Translation.empty()) {
    Result = entries_[index].second.Translation;
    return true;
  }
  return false;
}

// Turns UTF-8 from an XML file into the dictionary's charset. ConvertHook points at the hook
// variable of the list, not at a copy, so a hook assigned there later still takes effect.
std::string TDictionary::ConvertValue(std::string_view Text, int Charset, int LanguageId) const {
  if (Charset == CharsetUtf8) return std::string(Text);
  if (ConvertHook && *ConvertHook) {
    std::u16string w = Utf8ToWide(Text);
    return (*ConvertHook)(w, Charset, LanguageId);
  }
  return Utf8ToAnsiCharset(Text, Charset);
}

// The format is chosen by content, not by extension. A missing file is only logged and leaves the
// dictionary, FileName and Ext as they were.
void TDictionary::LoadFromFile(const std::string& Name) {
  LogMessage(kLogArea, "Localize: TDictionary.LoadFromFile " + Name);
  std::error_code ec;
  if (!fs::is_regular_file(Name, ec)) {
    LogMessage(kLogArea, "Localize: File " + Name + " not exist");
    return;
  }
  std::string data = ReadFile(Name);
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  // The size test comes first because b is read up to index 3. XML is known by "<?xm" or by a
  // UTF-8 byte order mark followed by "<".
  if (data.size() >= 4 && (data.compare(0, 4, "<?xm") == 0 ||
                           (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF && b[3] == '<'))) {
    LogMessage(kLogArea, "Localize: xml format");
    // LoadFromXLIFF returns false only before it has set any field, so LoadFromXML starts with an
    // untouched dictionary.
    if (!LoadFromXLIFF(Name)) LoadFromXML(Name);
  } else if (data.size() >= 4 && std::equal(kOldSignature, kOldSignature + 4, b)) {
    LogMessage(kLogAreaOldForm, "Localize: Old format");
    LoadFromOldForm(std::string_view(data).substr(4));
  }
  FileName = Name;
  // Kept in upper case and cut to the dot and three characters, so "app.russian" gives ".RUS".
  Ext = UpperCase(ExtOf(Name)).substr(0, 4);
}

// After inversion the text is a language name line followed by pairs of lines. Up to three leading
// pairs whose first line is a single space hold LayoutID, ToCharset and FromCharset, in that
// order; the rest are source and translation.
void TDictionary::LoadFromOldForm(std::string_view Data) {
  std::string text(Data);
  for (auto& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
  struct Line {
    std::string_view text;
    bool ended;
  };
  // The lines are views into the local text, so anything kept must be copied out, as assign and
  // AddTranslate do.
  std::vector<Line> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({rest, false});
      break;
    }
    lines.push_back({rest.substr(0, lf), true});
    rest.remove_prefix(lf + 1);
  }
  if (lines.empty()) return;
  LangName.assign(lines[0].text);
  int header = 0;
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    const Line& first = lines[i];
    const Line& second = lines[i + 1];
    // A last line without its line feed may be cut short, so the pair it belongs to is dropped.
    if (!first.ended || !second.ended) break;
    if (header < 3 && first.text == " ") {
      int v;
      switch (header) {
        case 0: LayoutID.assign(second.text.substr(0, 8)); break;
        // A number that does not parse leaves the charset as it was, but the pair still counts, so
        // the next one is read as FromCharset.
        case 1: if (ParseInt(second.text, v)) ToCharset = v; break;
        case 2: if (ParseInt(second.text, v)) FromCharset = v; break;
      }
      ++header;
      continue;
    }
    // The first ordinary pair closes the header; a later single-space line is then skipped as an
    // empty source instead of being taken for a setting.
    header = 3;
    if (TrimView(first.text).empty()) continue;
    AddTranslate(first.text, second.text, true);
  }
}

// Writes exactly the layout that LoadFromOldForm reads, so the order of the three header pairs
// must match the switch there.
void TDictionary::SaveToStream(std::ostream& Stream) const {
  std::string text;
  text += LangName + "\n";
  text += " \n" + LayoutID + "\n";
  text += " \n" + std::to_string(ToCharset) + "\n";
  text += " \n" + std::to_string(FromCharset) + "\n";
  for (const auto& e : entries_) {
    text += e.first + "\n";
    text += e.second.Translation + "\n";
  }
  for (auto& c : text) c = static_cast<char>(~static_cast<unsigned char>(c));
  Stream.write(reinterpret_cast<const char*>(kOldSignature), 4);
  Stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void TDictionary::SaveToFile(const std::string& Name) {
  // A name whose extension already is Ext, in any case, is kept as it is:
  // the file it names is this dictionary's file.
  std::string target = SameText(ExtOf(Name), Ext) ? Name : ChangeExt(Name, Ext);
  std::ofstream f(target, std::ios::binary | std::ios::trunc);
  if (!f) throw EDictionaryError("Localize: cannot write " + target);
  SaveToStream(f);
  // Closing flushes the buffer, so the check after it also catches a write that fails only at that
  // point. FileName changes only when all went well.
  f.close();
  if (!f) throw EDictionaryError("Localize: cannot write " + target);
  FileName = target;
}

// Reads the first file element only. False means that this is not XLIFF or has no trans-unit,
// while broken XML raises from LoadXmlDocument.
bool TDictionary::LoadFromXLIFF(const std::string& Name) {
  pugi::xml_document doc;
  LoadXmlDocument(doc, Name);
  pugi::xml_node root = doc.document_element();
  if (!root || !SameText(root.name(), "xliff")) return false;
  pugi::xml_node file = root.child("file");
  if (!file) return false;
  pugi::xml_node body = file.child("body");
  std::vector<pugi::xml_node> units;
  if (body) {
    for (pugi::xpath_node n : body.select_nodes(".//trans-unit")) units.push_back(n.node());
  }
  if (units.empty()) return false;

  FromCharset = 204;
  ToCharset = AttrInt(file, "ynxlng:charset", CharsetUtf8);
  LayoutID = std::string(file.attribute("ynxlng:kbdname").value()).substr(0, 8);
  LangName = file.attribute("target-language").value();
  // Taken after LayoutID is set, since LanguageId is computed from it and ConvertValue passes the
  // result to the hook.
  const int lang = LanguageId();
  for (const auto& unit : units) {
    std::string source = ConvertValue(NodeText(unit.child("source")), FromCharset, lang);
    std::string target = ConvertValue(NodeText(unit.child("target")), ToCharset, lang);
    // Translate treats an empty translation as not found. Storing the source instead makes the
    // text count as translated, so it is not collected among the missing ones.
    if (target.empty()) target = source;
    AddTranslate(source, target, true);
  }
  return true;
}

void TDictionary::LoadFromXML(const std::string& Name) {
  LogMessage(kLogArea, "Localize: TDictionary.LoadFromXML " + fs::absolute(Name).string());
  pugi::xml_document doc;
  LoadXmlDocument(doc, Name);
  pugi::xml_node root = doc.document_element();
  if (!root) return;
  FromCharset = AttrInt(root, "fromCharset", 0);
  ToCharset = AttrInt(root, "toCharset", 0);
  LayoutID = std::string(root.attribute("layoutID").value()).substr(0, 8);
  const int lang = LanguageId();
  LangName = ConvertValue(root.attribute("langName").value(), ToCharset, lang);
  // Each child element is an entry whatever its name. Unlike in LoadFromXLIFF, an empty "to" stays
  // empty, and its text counts as untranslated.
  for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    std::string from = ConvertValue(e.attribute("from").value(), FromCharset, lang);
    std::string to = ConvertValue(e.attribute("to").value(), ToCharset, lang);
    AddTranslate(from, to, true);
  }
}

// ---------------------------------------------------------------------------
// TDictList

TDictList::TDictList() { MissingTexts.ConvertHook = &ConvertHook; }

bool TDictList::QueryFirst(void* A, void* B) { return QueryFirstHook ? QueryFirstHook(A, B) : true; }
bool TDictList::QuerySecond(void* A, void* B) { return QuerySecondHook ? QuerySecondHook(A, B) : true; }

void TDictList::Clear() {
  items_.clear();
  CurrentIndex = 0;
}

void TDictList::LoadAll(const std::string& ExecutableName) {
  // Must be in upper case with the dot, because ext is put in upper case before the comparison.
  static const char* const kNotDictionaries[] = {".EXE", ".DLL", ".DPR", ".DOF", ".CFG",
                                                 ".RES", ".INI", ".TXT", ".VMP", ".STK"};
  fs::path exe(ExecutableName);
  std::string stem = exe.filename().string();
  if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
  fs::path dir = exe.parent_path();
  if (dir.empty()) dir = ".";

  // Extension (upper case) -> file. Names are matched without regard to
  // case, as the program's dictionaries were named on a case-blind system.
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::string name = it->path().filename().string();
    // The name must be the stem, a dot and at least one more character: for "app", "app.rus"
    // passes while "app." and "apple.rus" do not.
    if (name.size() <= stem.size() + 1 || name[stem.size()] != '.') continue;
    if (!SameText(std::string_view(name).substr(0, stem.size()), stem)) continue;
    std::string ext = UpperCase(name.substr(stem.size()));
    // Only one extension is allowed, so "app.rus.bak" is passed over.
    if (ext.find('.', 1) != std::string::npos) continue;
    if (std::any_of(std::begin(kNotDictionaries), std::end(kNotDictionaries),
                    [&](const char* x) { return ext == x; }))
      continue;
    found.emplace_back(ext, it->path().string());
  }
  // Sorting by extension and then path makes the result independent of directory order. Of
  // "app.RUS" and "app.rus" the first in byte order, "app.RUS", is the one kept.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              found.end());
  std::stable_partition(found.begin(), found.end(), [&](const auto& f) { return f.first == DefaultExt; });

  for (const auto& [ext, path] : found) {
    auto dict = std::make_unique<TDictionary>();
    dict->ConvertHook = &ConvertHook;
    try {
      dict->LoadFromFile(path);
    } catch (...) {
      // The catch-all would also swallow the exception that ends a task, so that one gets its
      // chance to go on before the file is skipped.
      RethrowIfTaskTerminate();
      continue;  // an unreadable dictionary is dropped; texts stay as they are
    }
    // A file of no known format loads without error but has no LangName, and is left out here.
    if (!dict->LangName.empty()) items_.push_back(std::move(dict));
  }
  // Makes sure index 0 holds the DefaultExt dictionary. With no such file an empty one stands in,
  // which leaves texts as they are.
  if (items_.empty() || items_[0]->Ext != DefaultExt) {
    auto dict = std::make_unique<TDictionary>();
    dict->ConvertHook = &ConvertHook;
    dict->Ext = DefaultExt;
    dict->LangName = DefaultName;
    dict->LayoutID = "00000409";
    items_.insert(items_.begin(), std::move(dict));
  }
}

// With an empty text, an empty list or CurrentIndex out of range, Result is not touched, so
// callers must preset it.
bool TDictList::Translate(std::string_view Text, std::string& Result) {
  if (Text.empty() || items_.empty()) return false;
  if (CurrentIndex < 0 || CurrentIndex >= Count()) return false;
  bool found = items_[CurrentIndex]->Translate(Text, Result);
  // The lock covers MissingTexts only. Texts with a line feed are not collected, because
  // AddTranslate is told to refuse them quietly.
  if (!found && CollectMissing) {
    platform::TLockGuard guard(missingLock_);
    int index;
    if (!MissingTexts.Find(Text, index)) MissingTexts.AddTranslate(Text, "", false);
  }
  return found;
}

void TDictList::AddMissingTo(TDictionary& Dict) {
  platform::TLockGuard guard(missingLock_);
  for (int i = 0; i < MissingTexts.Count(); ++i)
    Dict.AddTranslate(MissingTexts.Source(i), MissingTexts.Translation(i), false);
}

// ---------------------------------------------------------------------------
// Language managers

bool tAltLanguageManager::GetAltLanguage() { return alt_.load(std::memory_order_relaxed); }
// Options has no effect here; only the per-thread manager looks at it.
void tAltLanguageManager::SetAltLanguage(bool Value, int Options) { alt_.store(Value, std::memory_order_relaxed); }

bool tThreadAltLanguageManager::GetAltLanguage() {
  if (t_threadLanguage != 0) return t_threadLanguage == 2;
  return alt_.load(std::memory_order_relaxed);
}

// With bit 0 of Options set, the choice holds for the calling thread alone. Otherwise it becomes
// the process's choice and the caller's own is dropped; other threads that chose for themselves
// keep theirs.
void tThreadAltLanguageManager::SetAltLanguage(bool Value, int Options) {
  if (Options & 1) {
    t_threadLanguage = static_cast<uint8_t>(Value ? 2 : 1);
  } else {
    t_threadLanguage = 0;
    alt_.store(Value, std::memory_order_relaxed);
  }
}

// ---------------------------------------------------------------------------
// Module

TDictList* DictList() { return g_dictList.get(); }
TDictionary* MainDictionary() { return g_mainDictionary.get(); }
TDictionary* AltDictionary() { return g_altDictionary.get(); }
tAltLanguageManager* AltLanguageManager() { return g_altManager.get(); }

std::string ExecutableFileName() {
  return platform::ExecutablePath();
}

namespace {
// The error library's messages go through the dictionaries too.
bool TranslateErrorText(int32_t code, std::string_view text, std::string& out) {
  // False tells the error library that nothing was translated, which includes a translation equal
  // to the text.
  if (!g_dictList) return false;
  out = TranslateText(text);
  return out != text;
}
}  // namespace

void LocalizeInit(const std::string& ExecutableName, bool ThreadLanguages) {
  // Makes a repeated call start afresh.
  LocalizeDone();
  IgnoreError(kLogArea);
  g_executableName = ExecutableName.empty() ? ExecutableFileName() : ExecutableName;
  g_dictList = std::make_unique<TDictList>();
  g_dictList->LoadAll(g_executableName);
  if (ThreadLanguages)
    g_altManager = std::make_unique<tThreadAltLanguageManager>();
  else
    g_altManager = std::make_unique<tAltLanguageManager>();
  // Both start empty, so TranslateByLanguage returns texts unchanged until someone fills them.
  g_mainDictionary = std::make_unique<TDictionary>();
  g_altDictionary = std::make_unique<TDictionary>();
  SetErrorTranslateProc(&TranslateErrorText);
}

void LocalizeDone() {
  // The callback goes first because it uses the dictionary list released below; LocalizeInit
  // installs it last for the same reason.
  SetErrorTranslateProc(nullptr);
  g_altManager.reset();
  g_mainDictionary.reset();
  g_altDictionary.reset();
  g_dictList.reset();
}

// Each line between CR LF breaks is looked up on its own and the breaks are kept:
// "Open\r\n\r\nClose" makes two lookups. A lone line feed does not split.
std::string TranslateText(std::string_view Text) {
  TDictList* list = g_dictList.get();
  if (!list) return std::string(Text);
  std::string out;
  out.reserve(Text.size());
  size_t start = 0;
  while (true) {
    size_t brk = Text.find("\r\n", start);
    std::string_view line = Text.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start);
    if (!line.empty()) {
      // Preset with the line, since the list may return false without writing to r.
      std::string r(line);
      list->Translate(line, r);
      out += r;
    }
    if (brk == std::string_view::npos) break;
    out += "\r\n";
    start = brk + 2;
  }
  return out;
}

// Looks the text up whole, without splitting it into lines. Before LocalizeInit it falls back to
// TranslateText, which then returns the text as it is.
std::string TranslateByLanguage(std::string_view Text, bool UseAlt) {
  TDictionary* d = UseAlt ? g_altDictionary.get() : g_mainDictionary.get();
  if (!d) return TranslateText(Text);
  std::string r;
  d->Translate(Text, r);
  return r;
}

std::string TranslateCurrent(std::string_view Text) { return TranslateByLanguage(Text, IsAltLanguage()); }

bool IsAltLanguage() { return g_altManager ? g_altManager->GetAltLanguage() : false; }

std::string Utf8ToCurrentCharset(std::string_view Text) { return Utf8ToCharset(Text, IsAltLanguage()); }

std::string CurrentCharsetToUtf8(std::string_view Text) { return CharsetToUtf8(Text, IsAltLanguage()); }

void SetAltLanguage(bool Value, int Options) {
  if (g_altManager) g_altManager->SetAltLanguage(Value, Options);
}

// Writes a .RUS dictionary of the known pairs plus the collected missing texts, these with empty
// translations to be filled in. The output is in the old form even if the dictionary was loaded
// from XML.
void SaveNewTranslations() {
  TDictList* list = g_dictList.get();
  if (!list || list->Count() == 0) return;
  TDictionary* taken = nullptr;
  for (int i = 0; i < list->Count(); ++i)
    if (list->Items(i).Ext == ".RUS") taken = &list->Items(i);
  const bool haveRus = taken != nullptr;
  if (!taken) taken = &list->Items(0);

  TDictionary fresh;
  // The missing texts go in first so that known pairs overwrite them: an empty "Open" is replaced
  // by the translation that taken has for it.
  list->AddMissingTo(fresh);
  for (int i = 0; i < taken->Count(); ++i) fresh.AddTranslate(taken->Source(i), taken->Translation(i), false);
  // Must be set before SaveToFile, which uses Ext to form the file name.
  fresh.Ext = ".RUS";
  fresh.LayoutID = taken->LayoutID;
  fresh.FromCharset = list->DefaultCharset;
  if (haveRus) {
    fresh.LangName = taken->LangName;
    fresh.ToCharset = taken->ToCharset;
    fresh.SaveToFile(taken->FileName);
  } else {
    fresh.LangName = "Russian";
    fresh.ToCharset = 204;
    // SaveToFile swaps the extension, so "dir/app.exe" is written as "dir/app.RUS" and the
    // executable is not touched.
    fresh.SaveToFile(g_executableName);
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EDictionaryError)
}  // namespace qv
