// The text form of the component stream: every kind of value survives text
// -> binary -> text -> binary unchanged, and broken texts fail with their line.
#include <gtest/gtest.h>

#include "base/netstream/compstream.h"

namespace qv {
namespace {

// Parse errors pass through as exceptions, which the broken texts below rely on.
std::string ToBinary(std::string_view text) {
  TMemoryStream ms;
  ObjectTextToBinary(text, ms);
  return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.Size()));
}

std::string ToText(const std::string& binary) {
  TMemoryStream ms;
  ms.WriteBuffer(binary.data(), int32_t(binary.size()));
  // Writing leaves the position at the end; without going back the conversion would find nothing
  // to read.
  ms.SetPosition(0);
  std::string text;
  ObjectBinaryToText(ms, text);
  return text;
}

TEST(ComponentStreamText, EveryValueKindRoundTrips) {
  const char* text =
      "object Root: TThing\n"
      "  Small = -5\n"
      "  Wide = 70000\n"
      "  Huge = 9000000000\n"
      "  Hex = $FF\n"
      "  Ratio = 2.5\n"
      "  Joined = 'It''s'#13#10'two'\n"
      "  Plus = 'a' +\n"
      "    'b'\n"
      "  Kind = kdSecond\n"
      "  Flag = True\n"
      "  Nothing = nil\n"
      "  Options = [opA, opB]\n"
      "  Lines.Strings = (\n"
      "    'one'\n"
      "    'two')\n"
      "  Blob = {0A0B FF}\n"
      "  Items = <\n"
      "    item\n"
      "      Name = 'x'\n"
      "    end\n"
      "    item [3]\n"
      "    end>\n"
      "  object Child: TThing\n"
      "    object TThing\n"
      "    end\n"
      "  end\n"
      "end\n";
  // The sample mixes forms that have several spellings, an item with an explicit order and a
  // nested object without a name.
  std::string binary = ToBinary(text);
  EXPECT_EQ(binary.substr(0, 4), "TPF0");
  std::string again = ToText(binary);
  // The binaries are compared, not the texts, because the text may come back spelled differently:
  // 'a' + 'b' returns as 'ab'.
  EXPECT_EQ(ToBinary(again), binary) << again;
  // The doubled quote and the codes #13#10 must come back escaped; written raw, they would end the
  // string or break the line.
  EXPECT_NE(again.find("Joined = 'It''s'#13#10'two'"), std::string::npos) << again;
  EXPECT_NE(again.find("Plus = 'ab'"), std::string::npos) << again;
  EXPECT_NE(again.find("Options = [opA, opB]"), std::string::npos) << again;
  EXPECT_NE(again.find("Ratio = 2.5"), std::string::npos) << again;
  EXPECT_NE(again.find("object TThing"), std::string::npos) << again;
}

TEST(ComponentStreamText, BrokenTextsNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Invalid text form at line 1: \"object\" expected"},
      {"object A: TA\n  X = 1\n", "Invalid text form at line 3: property, \"object\" or \"end\" expected"},
      {"object A: TA\n  X = #300\nend\n", "Invalid text form at line 2: character code from 0 to 255 expected"},
      {"object A: TA\n  X = {ABC}\nend\n", "Invalid text form at line 2: an even number of hexadecimal digits expected"},
      {"object A: TA\nend\nend\n", "Invalid text form at line 3: end of text expected"},
      {"object A: TA\n  X = 99999999999999999999\nend\n", "Invalid text form at line 2: number expected"},
  };
  for (const Case& c : cases) {
    try {
      ToBinary(c.text);
      // Reached when the text was accepted. It records the failure and lets the loop go on to the
      // remaining cases.
      ADD_FAILURE() << c.text;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv
