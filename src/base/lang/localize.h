#pragma once
// Dictionaries and translation of the program's built-in texts.
//
// Dictionaries lie beside the executable and are named like it with a
// language extension (morlex.RUS). A dictionary file is XML of the
// program's own, XLIFF, or the older line form with inverted bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/sysutils.h"
#include "platform/mutex.h"

namespace qv {

QV_EXCEPTION_CLASS(EDictionaryError, Exception)

// Wide text to the 8-bit text of a charset, given the charset and the
// language identifier.
using TDictConvertHook = std::function<std::string(const std::u16string& Text, int Charset, int LanguageId)>;

struct TDictValue {
  std::string Translation;
};

// Source texts (trimmed) with their translations, sorted by ordinal,
// case-sensitive comparison of the sources.
class TDictionary {
 public:
  TDictionary() = default;

  std::string FileName;
  std::string Ext;        // upper case with the dot, at most 4 characters
  std::string LangName;
  std::string LayoutID;   // up to 8 hexadecimal digits
  int ToCharset = 204;
  int FromCharset = 204;
  // Set by the owning list; used by ConvertValue.
  const TDictConvertHook* ConvertHook = nullptr;

  int Count() const { return static_cast<int>(entries_.size()); }
  const std::string& Source(int Index) const { return entries_.at(Index).first; }
  const std::string& Translation(int Index) const { return entries_.at(Index).second.Translation; }

  // Language identifier of the layout: hexadecimal "00" + LayoutID.
  int LanguageId() const;

  // -1 for a source with a line feed when RaiseOnEol is false; raises otherwise.
  int AddTranslate(std::string_view Source, std::string_view Translation, bool RaiseOnEol);
  bool Find(std::string_view Text, int& Index) const;
  bool Translate(std::string_view Text, std::string& Result) const;
  void Clear() { entries_.clear(); }

  void LoadFromFile(const std::string& Name);
  void LoadFromXML(const std::string& Name);
  bool LoadFromXLIFF(const std::string& Name);  // false when the file is not XLIFF
  // The old line form, after its 4 signature bytes; Data still inverted.
  void LoadFromOldForm(std::string_view Data);
  void SaveToStream(std::ostream& Stream) const;
  // Writes the old form; the file name is Name with Ext as extension.
  void SaveToFile(const std::string& Name);

  std::string ConvertValue(std::string_view Text, int Charset, int LanguageId) const;

 private:
  std::vector<std::pair<std::string, TDictValue>> entries_;
};

// The dictionaries found beside the executable; index 0 (the one used for
// translation) is always the ".ENG" dictionary, loaded or empty.
class TDictList {
 public:
  TDictList();
  TDictList(const TDictList&) = delete;
  TDictList& operator=(const TDictList&) = delete;
  virtual ~TDictList() = default;

  std::string DefaultExt = ".ENG";
  std::string DefaultName = "English";
  int DefaultCharset = 204;
  // The texts Translate found in no dictionary, while CollectMissing is on.
  TDictionary MissingTexts GUARDED_BY(missingLock_);
  int CurrentIndex = 0;
  std::function<bool(void*, void*)> QueryFirstHook;
  std::function<bool(void*, void*)> QuerySecondHook;
  TDictConvertHook ConvertHook;
  bool CollectMissing = false;

  virtual bool QueryFirst(void* A, void* B);
  virtual bool QuerySecond(void* A, void* B);

  int Count() const { return static_cast<int>(items_.size()); }
  TDictionary& Items(int Index) { return *items_.at(Index); }
  std::string GetExt(int Index) const { return items_.at(Index)->Ext; }
  void Clear();
  void LoadAll(const std::string& ExecutableName);
  // Leaves Result untouched for an empty Text or an empty list.
  bool Translate(std::string_view Text, std::string& Result);
  void Add(std::unique_ptr<TDictionary> Dict) { items_.push_back(std::move(Dict)); }
  // Adds every missing text to Dict, untranslated ones with "".
  void AddMissingTo(TDictionary& Dict) EXCLUDES(missingLock_);

 private:
  std::vector<std::unique_ptr<TDictionary>> items_;
  platform::TMutex missingLock_;  // texts may be translated on several threads
};

// Main and alternative language switch.
class tAltLanguageManager {
 public:
  virtual ~tAltLanguageManager() = default;
  virtual bool GetAltLanguage();
  virtual void SetAltLanguage(bool Value, int Options);

 protected:
  // Switched by a request while other threads (a journal read ahead)
  // convert texts in the language it names.
  std::atomic<bool> alt_{false};
};

// With option bit 0 the switch holds for the calling thread only.
class tThreadAltLanguageManager : public tAltLanguageManager {
 public:
  bool GetAltLanguage() override;
  void SetAltLanguage(bool Value, int Options) override;
};

// Process-wide objects (null before LocalizeInit and after LocalizeDone).
TDictList* DictList();
TDictionary* MainDictionary();
TDictionary* AltDictionary();
tAltLanguageManager* AltLanguageManager();

// Module start: creates the list and loads the dictionaries beside
// ExecutableName (the running program's full name when empty), the
// language manager and the two language dictionaries. With
// ThreadLanguages the manager is the per-thread one. Installs the
// dictionaries as the translator of the error library's messages.
void LocalizeInit(const std::string& ExecutableName = {}, bool ThreadLanguages = true);
void LocalizeDone();

std::string TranslateText(std::string_view Text);
std::string TranslateByLanguage(std::string_view Text, bool UseAlt);
std::string TranslateCurrent(std::string_view Text);
bool IsAltLanguage();
// UTF-8 to and from the charset of the current language (main or alternative).
std::string Utf8ToCurrentCharset(std::string_view Text);
std::string CurrentCharsetToUtf8(std::string_view Text);
void SetAltLanguage(bool Value, int Options);
// Writes the collected missing texts with the ".RUS" (or first) dictionary
// into the ".RUS" dictionary file beside the executable.
void SaveNewTranslations();

// The full file name of the running program.
std::string ExecutableFileName();

}  // namespace qv
