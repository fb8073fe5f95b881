#pragma once
// Text and number functions of the host runtime. Texts are UTF-8; positions and lengths
// count UTF-16 code units from 1. A value that holds no value (std::nullopt) is distinct
// from "" and from 0, and any function given one gives one back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

using Text = std::optional<std::string>;

// Remove leading and trailing blanks (spaces, tabs and line breaks).
Text str_trim(const Text& s);
// The first / last n characters; n <= 0 gives "", n beyond the length the whole text.
Text str_left(const Text& s, std::optional<long> n);
Text str_right(const Text& s, std::optional<long> n);
// length characters from position start (1-based); "" beyond the end; a start below 1 counts as 1.
// Without a length the rest of the text.
Text str_mid(const Text& s, std::optional<long> start, std::optional<long> length);
Text str_mid(const Text& s, std::optional<long> start);
// Number of characters (UTF-16 code units).
std::optional<long> str_len(const Text& s);
// True when pattern occurs in s (plain text, no wildcards).
std::optional<bool> str_match(const Text& s, const Text& pattern);
// A whole number in 16 bits; 0 for a text that is not one (the empty text included).
std::optional<std::int16_t> str_to_int(const Text& s);
// A whole number in 32 bits; 0 for a text that is not one.
std::optional<std::int32_t> str_to_long(const Text& s);
// A decimal number; 0 for a text that is not one.
std::optional<double> str_to_double(const Text& s);
// A whole-valued number as plain decimal digits (no fraction, no exponent); other numbers
// with up to 15 significant digits.
Text value_to_string(std::optional<double> v);

// UTF-8 <-> UTF-16 helpers shared by the runtime (invalid UTF-8 bytes become U+FFFD).
std::u16string to_utf16(std::string_view s);
std::string to_utf8(std::u16string_view s);

}  // namespace rt
