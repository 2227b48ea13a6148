/*
 * Builds small objects with published properties and turns what the net stream makes of them into
 * values a test can compare. An object goes through OneStream to a byte string, which Hex makes
 * readable and Bytes can spell out as the expected value, while SameAs compares two TAllKinds
 * objects. ChainOf reduces a failure to its error codes, and XorShift supplies repeatable damage.
 * RegisterTestClasses hands the four classes to the registry and marks TTestNote as
 * self-describing, which TTestFont is not.
 */
#pragma once
// Classes and helpers shared by the net stream and XML tests.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/netstream/comprw.h"
#include "base/netstream/comprw_errors.h"

namespace qv::nettest {

// The loop variable is unsigned, since a signed byte of 0x80 or more would give a negative index
// into the digits. The bytes 0A FF come out as "0A FF", an empty string as "".
inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// The codes of the coded error f raises and of its causes, outermost first;
// empty when f returns.
inline std::vector<int> ChainOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    // The chain is read while the exception is still being handled. Anything not derived from
    // std::exception passes through to the caller.
    return CodedErrorChain(e);
  }
  return {};
}

// A reproducible xorshift64 sequence, for mutating streams.
inline auto XorShift(uint64_t seed) {
  // The state is held by value, so a copied generator goes on separately from the same point. A
  // seed of 0 yields nothing but zeros.
  return [state = seed]() mutable {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
}

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  // Values are cut to eight bits, and zero bytes are kept, which a string built from a plain
  // literal would lose.
  for (int x : b) s.push_back(char(uint8_t(x)));
  return s;
}

class TFoo : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TFoo, tAutoCreatePersistent)
 public:
  TFoo() = default;
  int32_t Width = 0;

 private:
  QV_PROPERTIES { QV_PROP(Width, Width, Width); }
};

QV_ENUM(TTestColor, tcRed, tcGreen, tcBlue)
QV_SET_NAME(TTestColors, TTestColor)

class TTestFont : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTestFont, tAutoCreatePersistent)
 public:
  TTestFont() = default;
  // Equal to the Default(10) declared below; change both together.
  int32_t Size = 10;
  std::string Name;
  TTestColor Color = tcRed;

 private:
  QV_PROPERTIES {
    QV_PROP(Size, Size, Size).Default(10);
    QV_PROP(Name, Name, Name);
    QV_PROP(Color, Color, Color).Default(tcRed);
  }
};

// A class written inline (self-describing) when nested.
class TTestNote : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTestNote, tAutoCreatePersistent)
 public:
  TTestNote() = default;
  std::string Text;
  int32_t Priority = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Text, Text, Text);
    QV_PROP(Priority, Priority, Priority);
  }
};

// One published property of every kind the stream carries, a nested plain
// object, a nested self-describing object and two defined properties.
class TAllKinds : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TAllKinds, tAutoCreatePersistent)
 public:
  TAllKinds() = default;
  int32_t Int = 0;
  int8_t Small = 0;
  char Ch = 'a';
  TTestColor Color = tcRed;
  bool Flag = false;
  TTestColors Colors;
  double Real = 0;
  float Single = 0;
  TDateTime When;
  std::string Text;
  std::u16string Wide;
  int64_t Big = 0;
  Variant Var;
  TMethod OnChange;
  char16_t WideCh = u'x';
  std::string Extra;  // defined property "Extra"
  std::string Blob;   // defined binary property "Blob"
  TTestFont* GetFont() const { return FFont.get(); }
  TTestNote* GetNote() const { return FNote.get(); }
  int32_t GetReadOnly() const { return 42; }

  // Reals are compared exactly, so a stream that rounds them fails the comparison.
  bool SameAs(const TAllKinds& o) const {
    auto varEq = [](const Variant& a, const Variant& b) {
      if (a.VarType() != b.VarType()) return false;
      // Empty and null carry no value, so equal types are enough; other kinds are compared by
      // their text.
      if (a.IsEmpty() || a.IsNull()) return true;
      return a.AsString() == b.AsString();
    };
    return Int == o.Int && Small == o.Small && Ch == o.Ch && Color == o.Color && Flag == o.Flag &&
           Colors == o.Colors && Real == o.Real && Single == o.Single && When.Value == o.When.Value &&
           Text == o.Text && Wide == o.Wide && Big == o.Big && varEq(Var, o.Var) && Extra == o.Extra &&
           Blob == o.Blob && FFont->Size == o.FFont->Size && FFont->Name == o.FFont->Name &&
           FFont->Color == o.FFont->Color && FNote->Text == o.FNote->Text &&
           FNote->Priority == o.FNote->Priority;
  }

 protected:
  // The last argument of both definitions says whether there is something to store: it is false
  // while the string is empty.
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [this](TReader& r) { Extra = r.ReadString(); }, [this](TWriter& w) { w.WriteString(Extra); },
        !Extra.empty());
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          // The string gets its full size first because ReadBuffer fills it in place.
          Blob.assign(size_t(s.Size()), '\0');
          if (!Blob.empty()) s.ReadBuffer(Blob.data(), int32_t(Blob.size()));
        },
        [this](TStream& s) {
          if (!Blob.empty()) s.WriteBuffer(Blob.data(), int32_t(Blob.size()));
        },
        !Blob.empty());
  }

 private:
  QV_PROPERTIES {
    QV_PROP(Int, Int, Int).Default(0);
    QV_PROP(Small, Small, Small);
    QV_PROP(Ch, Ch, Ch);
    QV_PROP(Color, Color, Color).Default(tcRed);
    QV_PROP(Flag, Flag, Flag).Default(0);
    QV_PROP(Colors, Colors, Colors).Default(0);
    QV_PROP(Real, Real, Real);
    QV_PROP(Single, Single, Single);
    QV_PROP(When, When, When);
    QV_PROP(Text, Text, Text);
    QV_PROP(Wide, Wide, Wide);
    QV_PROP(Big, Big, Big);
    QV_PROP(Var, Var, Var);
    QV_PROP(OnChange, OnChange, OnChange);
    QV_PROP(WideCh, WideCh, WideCh);
    QV_PROP_RO(Font, GetFont);
    QV_PROP_RO(Note, GetNote);
    QV_PROP_RO(ReadOnly, GetReadOnly);
  }
  // Created with the owner and never replaced, as the properties have getters alone; SameAs relies
  // on this when it dereferences both without a check.
  std::unique_ptr<TTestFont> FFont = std::make_unique<TTestFont>();
  std::unique_ptr<TTestNote> FNote = std::make_unique<TTestNote>();
};

// Registers the test classes once.
inline void RegisterTestClasses() {
  // Initialising a function's static runs the lambda once, even with several threads calling.
  static bool done = [] {
    RegisterClasses({TFoo::ClassInfo(), TTestFont::ClassInfo(), TTestNote::ClassInfo(), TAllKinds::ClassInfo()});
    RegisterSelfDescribingClass(TTestNote::ClassInfo());
    return true;
  }();
  (void)done;
}

inline std::string OneStream(TPersistent* obj, std::string_view mask = "*") {
  TMemoryStream ms;
  WriteObjectToStreams(obj, nullptr, ms, mask);
  return StreamBytes(ms);
}

}  // namespace qv::nettest
