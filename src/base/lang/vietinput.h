#pragma once
// Text-input processors. The plain processor inserts keys as typed; the
// Vietnamese processor composes Vietnamese letters from plain keys in the
// Telex manner (aa â, aw ă, dd đ, ee ê, oo ô, ow ơ, uw/w ư; the keys f s r x
// j put a tone on the right vowel of the syllable, z takes it away). Its text
// is code page 1258 with tones as separate marks; positions count letters
// (a base letter with its tone mark is one letter).
#include <memory>
#include <string>

namespace qv {

class tTextProcessor {
 public:
  virtual ~tTextProcessor() = default;
  // Inserts Key before the 1-based position Pos (past the end appends).
  virtual void InsertChar(char Key, std::string& Text, int& Pos);
  virtual void DeleteChar(std::string& Text, int& Pos);
  virtual void ResetHistory(const std::string& Text, int& Pos);
  virtual int BytePos(const std::string& Text, int Pos);
  virtual int LetterCount(const std::string& Text);
};

class tVietnamTextProcessor : public tTextProcessor {
 public:
  void InsertChar(char Key, std::string& Text, int& Pos) override;
  void DeleteChar(std::string& Text, int& Pos) override;
  void ResetHistory(const std::string& Text, int& Pos) override;
  int BytePos(const std::string& Text, int Pos) override;
  int LetterCount(const std::string& Text) override;

  char16_t Key = 0;          // the key, then the character it produced
  std::u16string WorkText;   // the processed part of the text
  char16_t Last1 = 0;        // history: last, second-last, third-last
  char16_t Last2 = 0;        //   characters composed since the history
  char16_t Last3 = 0;        //   was cleared; 0 means none
  int LastPos = 0;           // the position of the previous InsertChar

 private:
  void HandleModifier(char16_t key);
  void HandleTone(char16_t key);
  void Append(char16_t c);
  void WriteAt(int n, char16_t c);
  // Re-tones the vowel X, n-th character from the end, by the tone key.
  void Retone(char16_t x, int n, char16_t key);
};

// Keyboard layout data; nothing in the program fills it.
class tKeybLayout {
 public:
  std::unique_ptr<tKeybLayout> Owned;
  void* Data1 = nullptr;
  void* Data2 = nullptr;
};

class tQV7KeyboardState {
 public:
  tQV7KeyboardState();
  void SetLayoutLang(int LangID);
  void UpdateTextProcessor();

  bool CompositionOff = false;
  bool Flag1 = true;
  int LangID = 9;
  int LayoutLang = 25;
  std::unique_ptr<tKeybLayout> Layout;
  void* Reserved = nullptr;
  bool Flag2 = true;
};

// Module objects: the keyboard state (layout language 25, so no Vietnamese
// processor) and the Vietnamese processor while the layout is Vietnamese.
void VietInputInit();
void VietInputDone();
tQV7KeyboardState* KeyboardState();
tVietnamTextProcessor* VietnamTextProcessor();

}  // namespace qv
