#pragma once
// The card-reader algorithms that need no script: a prefix test and a mask.
// Each decides whether it accepts a device input and, when it does, which
// parameter it takes from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Accepts an input that begins with `prefix` (exact, letter case counts);
// the parameter is the input after it (the whole input for an empty prefix).
bool MatchMcrPrefix(std::string_view prefix, std::string_view input, std::string& parameter);

// Matches `input` against a card mask. Literals "+", "-", "/", "=", digits
// and A..Z must equal the input; "?" takes any character; a..f collect text
// groups, i..n number groups (64-bit integers), "r" the restaurant's code;
// "*" ends the mask and lets the rest of the input be anything. The
// parameter joins the groups with ";" (the matched part of the input when
// the mask has no groups). `restaurantCode` is the code "r" must equal
// (none: "r" never matches).
bool MatchMcrMask(std::string_view mask, std::string_view input, std::string& parameter,
                  std::optional<int64_t> restaurantCode);
// The same with the code of the current restaurant.
bool MatchMcrMask(std::string_view mask, std::string_view input, std::string& parameter);

// A 64-bit integer as the masks read it: decimal with an optional sign, or
// "$" and hexadecimal digits.
bool ParseMcrInt64(std::string_view text, int64_t& value);

}  // namespace qv
