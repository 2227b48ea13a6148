/*
 * Decides whether a card reader's input fits a prefix or a mask and extracts the parameter from
 * it. The mask test checks the input character by character, then collects the groups and checks
 * the numeric ones with ParseMcrInt64. The overload without a code looks up the current restaurant
 * and passes its code on.
 */
#include "script/mcrmask.h"

#include <limits>

#include "refs/functions/qv7func.h"
#include "refs/model/referent.h"

namespace qv {

// On a mismatch `parameter` keeps its old value, whereas MatchMcrMask empties it.
bool MatchMcrPrefix(std::string_view prefix, std::string_view input, std::string& parameter) {
  if (!prefix.empty() && input.substr(0, prefix.size()) != prefix) return false;
  parameter = std::string(input.substr(prefix.size() <= input.size() ? prefix.size() : input.size()));
  return true;
}

bool ParseMcrInt64(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  if (text[0] == '$') {
    std::string_view digits = text.substr(1);
    // Sixteen digits fill all 64 bits, so "$FFFFFFFFFFFFFFFF" is accepted and gives -1.
    if (digits.empty() || digits.size() > 16) return false;
    uint64_t v = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    value = static_cast<int64_t>(v);
    return true;
  }
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return false;
  // Accumulated as a negative number so that the lowest value fits too.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    // Tests for overflow before multiplying. With v = -922337203685477580, the digit 8 still fits
    // and gives the lowest value, while 9 is refused.
    if (v < (kMin + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so it is accepted only with a minus sign.
    if (v == kMin) return false;
    v = -v;
  }
  value = v;
  return true;
}

namespace {

bool IsMaskLiteral(char c) {
  return c == '+' || c == '-' || c == '/' || c == '=' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool IsMaskPlaceholder(char c) { return c == '?' || (c >= 'a' && c <= 'f') || (c >= 'i' && c <= 'n') || c == 'r'; }

// Needs an input at least as long as the mask. The places of a letter need not be adjacent: mask
// "iaai" on "1XY2" gives "12" for i.
std::string GroupText(std::string_view mask, std::string_view input, char letter) {
  std::string text;
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i] == letter) text += input[i];
  return text;
}

}  // namespace

bool MatchMcrMask(std::string_view mask, std::string_view input, std::string& parameter,
                  std::optional<int64_t> restaurantCode) {
  parameter.clear();
  if (mask.empty()) {
    parameter = std::string(input);
    return true;
  }
  // A leading "*" accepts any input, with an empty parameter.
  if (mask[0] == '*') return true;
  size_t star = mask.find('*');
  std::string_view head = mask.substr(0, star);
  if (input.size() < head.size()) return false;
  std::string_view matched = star == std::string_view::npos ? input : input.substr(0, head.size());
  if (matched.size() != head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char m = head[i];
    if (IsMaskLiteral(m)) {
      if (matched[i] != m) return false;
    } else if (!IsMaskPlaceholder(m)) {
      // A character with no meaning in masks, such as "g", makes the match fail.
      return false;
    }
  }
  std::string texts, numbers;
  for (char letter = 'a'; letter <= 'f'; ++letter)
    if (head.find(letter) != std::string_view::npos) texts += GroupText(head, matched, letter) + ";";
  for (char letter = 'i'; letter <= 'n'; ++letter) {
    if (head.find(letter) == std::string_view::npos) continue;
    std::string group = GroupText(head, matched, letter);
    int64_t value = 0;
    if (!ParseMcrInt64(group, value)) return false;
    // The group's own text is kept, not the parsed value, so "007" keeps its zeros.
    numbers += group + ";";
  }
  if (head.find('r') != std::string_view::npos) {
    int64_t value = 0;
    if (!ParseMcrInt64(GroupText(head, matched, 'r'), value) || !restaurantCode || value != *restaurantCode)
      return false;
  }
  // Text groups come before number groups whatever their order in the mask: "iaai" on "1XY2" gives
  // "XY;12". The "r" places add nothing.
  parameter = texts + numbers;
  if (parameter.empty())
    parameter = std::string(matched);
  else
    parameter.pop_back();
  return true;
}

bool MatchMcrMask(std::string_view mask, std::string_view input, std::string& parameter) {
  std::optional<int64_t> code;
  // Without a current restaurant the code stays unset.
  if (TReferentItem* restaurant = GetCurrentRestaurant()) code = restaurant->GetCode();
  return MatchMcrMask(mask, input, parameter, code);
}

}  // namespace qv
