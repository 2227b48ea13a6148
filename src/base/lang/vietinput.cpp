/*
 * Turns plain keystrokes into Vietnamese letters and keeps the processor that does so for the
 * current layout language. A key is put into a form with one byte per letter, the text up to it is
 * widened, and a modifier rule, a tone rule or a plain append changes WorkText, which then goes
 * back to code page 1258. The rules judge by Last1 to Last3, so these must stay in step with the
 * end of WorkText. Composing goes on only while each key comes at LastPos + 1.
 */
#include "base/lang/vietinput.h"

#include <algorithm>
#include <string_view>

#include "base/lang/codepage_tables.h"
#include "base/lang/langconv.h"

namespace qv {

namespace {

// The 24 tone groups: a vowel and its forms with grave, acute, dot below,
// hook above and tilde (the order of the letter table).
constexpr std::u16string_view kGroupBases = u"aAăĂâÂeEêÊiIoOôÔơƠuUưƯyY";
constexpr std::u16string_view kModifiedBases = u"âÂăĂêÊôÔơƠưƯ";
constexpr std::u16string_view kAfterOBases = u"aAeE";
constexpr std::u16string_view kAfterUBases = u"yY";
constexpr std::u16string_view kFinals = u"cCgGhHmMnNpPtT";
constexpr std::u16string_view kBeforeFinal = u"nNcC";
constexpr std::u16string_view kModifierKeys = u"AaDdEeOoWw";

bool In(std::u16string_view set, char16_t c) { return c != 0 && set.find(c) != std::u16string_view::npos; }

// Group is 0 to 23 and tone -1 to 4, where -1 gives the bare base. Toned letters start at entry
// 14, five to a group: group 1 (A) with tone 1 (acute) reads entry 14 + 5 + 1 = 20.
char16_t Toned(int group, int tone) {
  return tone < 0 ? kGroupBases[group] : cptables::kVietLetters[14 + group * 5 + tone].Letter;
}

// Upper and lower case are separate groups, but the tone does not matter: a and á give 0, Á gives
// 1. An empty history slot (0) gives -1.
int GroupOf(char16_t c) {
  if (c == 0) return -1;
  for (int g = 0; g < static_cast<int>(kGroupBases.size()); ++g)
    for (int t = -1; t < 5; ++t)
      if (Toned(g, t) == c) return g;
  return -1;
}

bool GroupIn(std::u16string_view bases, char16_t c) {
  int g = GroupOf(c);
  return g >= 0 && In(bases, kGroupBases[g]);
}

bool IsVowel(char16_t c) { return GroupOf(c) >= 0; }
bool IsModifiedVowel(char16_t c) { return GroupIn(kModifiedBases, c); }

// Tone of a tone key: 0 grave, 1 acute, 2 dot below, 3 hook above, 4 tilde,
// -1 no tone; -2 for any other key.
int ToneOfKey(char16_t k) {
  switch (k) {
    case u'f': case u'F': return 0;
    case u's': case u'S': return 1;
    case u'j': case u'J': return 2;
    case u'r': case u'R': return 3;
    case u'x': case u'X': return 4;
    case u'z': case u'Z': return -1;
    default: return -2;
  }
}

std::string Insert(std::string s, int pos, char key) {
  size_t at = pos < 1 ? 0 : static_cast<size_t>(pos - 1);
  if (at > s.size()) at = s.size();
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), key);
  return s;
}

std::unique_ptr<tQV7KeyboardState> g_keyboardState;
std::unique_ptr<tVietnamTextProcessor> g_vietnamProcessor;

}  // namespace

// ---- plain processor ----

void tTextProcessor::InsertChar(char Key, std::string& Text, int& Pos) { Text = Insert(Text, Pos, Key); }

void tTextProcessor::DeleteChar(std::string& Text, int& Pos) {
  if (Pos >= 1 && Pos <= static_cast<int>(Text.size())) Text.erase(Pos - 1, 1);
}

void tTextProcessor::ResetHistory(const std::string& Text, int& Pos) {}

int tTextProcessor::BytePos(const std::string& Text, int Pos) {
  return std::min(static_cast<int>(Text.size()) + 1, Pos);
}

int tTextProcessor::LetterCount(const std::string& Text) { return static_cast<int>(Text.size()); }

// ---- Vietnamese processor ----

void tVietnamTextProcessor::Append(char16_t c) {
  WorkText.push_back(c);
  Last3 = Last2;
  Last2 = Last1;
  Last1 = c;
  Key = c;
}

// Needs n from 1 to 3 and at least n characters in WorkText. The history slot changes too, or the
// next key would be judged by the old letter.
void tVietnamTextProcessor::WriteAt(int n, char16_t c) {
  WorkText[WorkText.size() - n] = c;
  (n == 1 ? Last1 : n == 2 ? Last2 : Last3) = c;
  Key = c;
}

// A key that would change nothing is typed as itself: s after á gives ás, and z after a bare a
// gives az.
void tVietnamTextProcessor::Retone(char16_t x, int n, char16_t key) {
  int g = GroupOf(x);
  if (g < 0 || static_cast<int>(WorkText.size()) < n) return Append(key);
  char16_t target = Toned(g, ToneOfKey(key));
  if (target == x) return Append(key);
  WriteAt(n, target);
}

void tVietnamTextProcessor::HandleModifier(char16_t key) {
  const char16_t p1 = Last1;
  char16_t repl = 0;
  switch (key) {
    case u'a': if (p1 == u'a') repl = u'â'; break;
    case u'A': if (p1 == u'A') repl = u'Â'; break;
    case u'D': if (p1 == u'D') repl = u'Đ'; break;
    case u'd': if (p1 == u'd') repl = u'đ'; break;
    case u'E': if (p1 == u'E') repl = u'Ê'; break;
    case u'e': if (p1 == u'e') repl = u'ê'; break;
    case u'o': if (p1 == u'o') repl = u'ô'; break;
    case u'O': if (p1 == u'O') repl = u'Ô'; break;
    case u'w':
    case u'W':
      switch (p1) {
        case u'A': repl = u'Ă'; break;
        case u'a': repl = u'ă'; break;
        case u'o': repl = u'ơ'; break;
        case u'O': repl = u'Ơ'; break;
        case u'u': repl = u'ư'; break;
        case u'U': repl = u'Ư'; break;
        case u'Ư': repl = u'W'; break;
        // A lone w gives ư, and a second w turns that into a plain w.
        case u'ư': repl = u'w'; break;
        default: return Append(u'ư');
      }
      break;
  }
  if (repl && !WorkText.empty())
    WriteAt(1, repl);
  else
    Append(key);
}

void tVietnamTextProcessor::HandleTone(char16_t key) {
  const char16_t p1 = Last1, p2 = Last2, p3 = Last3;
  // Behind closing consonants the vowel is two or three places back: f after "hang" tones the a at
  // place 3 and gives "hàng", while in "nam" the a is at place 2.
  if (In(kFinals, p1)) {
    if (In(kBeforeFinal, p2)) {
      if (IsVowel(p3)) return Retone(p3, 3, key);
      return Append(key);
    }
    if (IsVowel(p2)) return Retone(p2, 2, key);
    return Append(key);
  }
  if (IsModifiedVowel(p1)) return Retone(p1, 1, key);
  if (IsVowel(p1)) {
    // The u of qu and the i of gi count with the consonant, so "qua" takes the tone on its a.
    if ((In(u"uU", p2) && In(u"qQ", p3)) || (In(u"iI", p2) && In(u"gG", p3))) return Retone(p1, 1, key);
    // The pairs oa, oe and uy take the tone on the last vowel; pairs that reach the end of this
    // block take it on the first, so "mai" with f gives "mài".
    if ((In(u"oO", p2) && GroupIn(kAfterOBases, p1)) || (In(u"uU", p2) && GroupIn(kAfterUBases, p1)))
      return Retone(p1, 1, key);
    if (!IsVowel(p2)) return Retone(p1, 1, key);
    return Retone(p2, 2, key);
  }
  Append(key);
}

void tVietnamTextProcessor::InsertChar(char KeyByte, std::string& Text, int& Pos) {
  const int old = LastPos;
  LastPos = Pos;
  const std::string b = Insert(CP1258ToVietBytes(Text), Pos, KeyByte);
  Text = VietBytesToCP1258(b);
  const int len = static_cast<int>(b.size());
  // Letters up to and including the new key: x put into "ab" at Pos 2 gives "axb", and c is 2. The
  // rest is the tail, added back after composing.
  const int c = Pos < len ? Pos : len;
  const std::string prefix = VietBytesToCP1258(std::string_view(b).substr(0, c));
  std::u16string w(static_cast<size_t>(c), u'\0');
  int got = CP1258DecomposedToWide(1258, 0, prefix.data(), static_cast<int>(prefix.size()), w.data(), c);
  w.resize(static_cast<size_t>(std::max(got, 0)));
  Key = w.empty() ? static_cast<unsigned char>(KeyByte) : w.back();

  // The key does not follow the previous one, so the history says nothing about the letters before
  // it. The key stays as typed and becomes the whole history.
  if (Pos != old + 1) {
    Last3 = Last2 = 0;
    Last1 = Key;
    return;
  }
  WorkText = w;
  if (!WorkText.empty()) WorkText.pop_back();
  const char16_t key = Key;
  if (In(kModifierKeys, key))
    HandleModifier(key);
  else if (ToneOfKey(key) != -2)
    HandleTone(key);
  else
    Append(key);

  Text = WideToCP1258(WorkText);
  if (c < len) Text += VietBytesToCP1258(std::string_view(b).substr(c));
  // Pos ends on the last composed letter, not behind it: a second a at Pos 2 makes â and sets Pos
  // to 1, so the next key must come at 2 to go on composing.
  Pos = static_cast<int>(WorkText.size());
  LastPos = Pos;
}

// With one byte per letter, a vowel goes together with its tone mark. A Pos outside the text
// removes nothing.
void tVietnamTextProcessor::DeleteChar(std::string& Text, int& Pos) {
  std::string b = CP1258ToVietBytes(Text);
  if (Pos >= 1 && Pos <= static_cast<int>(b.size())) b.erase(Pos - 1, 1);
  Text = VietBytesToCP1258(b);
}

// A key at Pos + 1 is still composed, but without history it cannot alter the letters already
// there.
void tVietnamTextProcessor::ResetHistory(const std::string& Text, int& Pos) {
  LastPos = Pos;
  Last1 = Last2 = Last3 = 0;
}

int tVietnamTextProcessor::BytePos(const std::string& Text, int Pos) {
  if (Pos <= 1) return 1;
  std::string b = CP1258ToVietBytes(Text);
  return static_cast<int>(VietBytesToCP1258(std::string_view(b).substr(0, std::min<size_t>(Pos - 1, b.size()))).size());
}

int tVietnamTextProcessor::LetterCount(const std::string& Text) {
  return static_cast<int>(CP1258ToVietBytes(Text).size());
}

// ---- keyboard state ----

tQV7KeyboardState::tQV7KeyboardState() : Layout(std::make_unique<tKeybLayout>()) { SetLayoutLang(25); }

void tQV7KeyboardState::SetLayoutLang(int LangID) {
  LayoutLang = LangID;
  UpdateTextProcessor();
}

// Replaces the processor even when the language stays Vietnamese, which drops its history and
// invalidates pointers got from VietnamTextProcessor(). A change of CompositionOff takes effect
// only through this call.
void tQV7KeyboardState::UpdateTextProcessor() {
  // Nine bits: the Vietnamese primary language 0x2A.
  if ((LayoutLang & 0x1FF) == 42 && !CompositionOff)
    g_vietnamProcessor = std::make_unique<tVietnamTextProcessor>();
  else
    g_vietnamProcessor.reset();
}

void VietInputInit() {
  VietInputDone();
  g_keyboardState = std::make_unique<tQV7KeyboardState>();
}

void VietInputDone() {
  g_keyboardState.reset();
  g_vietnamProcessor.reset();
}

tQV7KeyboardState* KeyboardState() { return g_keyboardState.get(); }
tVietnamTextProcessor* VietnamTextProcessor() { return g_vietnamProcessor.get(); }

}  // namespace qv
