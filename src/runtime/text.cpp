/*
 * Converts between UTF-8 and UTF-16 and implements the runtime's text and number functions on top
 * of those conversions. Lengths and positions count UTF-16 units, so text that holds any byte of
 * 0x80 or above is converted to UTF-16, measured or cut there, and converted back, while pure
 * ASCII is handled byte by byte, since each byte is then one unit. Every public function checks
 * its optional arguments first and returns nullopt when any is empty. Whole-number parsing trims
 * blanks and uses from_chars, and the public converters turn malformed or out-of-range text into
 * 0.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace rt {

// Decodes one sequence per pass. A bad lead byte or a missing continuation byte yields one U+FFFD
// and advances one byte. An overlong or out-of-range sequence that is otherwise well formed yields
// one U+FFFD for the whole sequence: "\xE0\x80\x80" decodes to 0 (below 0x800), so it becomes one
// replacement and i advances by 3.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    auto cont = [&](std::size_t k) {
      return i + k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
      cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
      cp = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    // Splits into a surrogate pair. For U+1F600, cp becomes 0xF600, the high unit is 0xD800 + 0x3D
    // = 0xD83D, and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Only a high surrogate directly followed by a low one is combined. Either half found alone is
    // replaced.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Characters [start, start + count) of s, 0-based, in UTF-16 code units, clamped to the text.
std::string slice(const std::string& s, long start, long count) {
  // substr clamps count to the remaining text. A cut that falls between the two halves of a pair
  // leaves a lone half, and to_utf8 turns that half into U+FFFD.
  if (count <= 0 || start < 0) return {};
  if (is_ascii(s)) {
    if (static_cast<std::size_t>(start) >= s.size()) return {};
    return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  }
  const std::u16string w = to_utf16(s);
  if (static_cast<std::size_t>(start) >= w.size()) return {};
  return to_utf8(std::u16string_view(w).substr(static_cast<std::size_t>(start),
                                               static_cast<std::size_t>(count)));
}

// Optional sign and digits, surrounded by blanks at most.
std::optional<long long> parse_whole(std::string_view s) {
  s = trim_view(s);
  // from_chars accepts a leading '-' but not '+', so the '+' is removed here, and "+-5" is refused
  // so that only one sign is allowed.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Text str_trim(const Text& s) {
  if (!s) return std::nullopt;
  return std::string(trim_view(*s));
}

std::optional<long> str_len(const Text& s) {
  if (!s) return std::nullopt;
  if (is_ascii(*s)) return static_cast<long>(s->size());
  return static_cast<long>(to_utf16(*s).size());
}

Text str_left(const Text& s, std::optional<long> n) {
  if (!s || !n) return std::nullopt;
  return slice(*s, 0, *n);
}

Text str_right(const Text& s, std::optional<long> n) {
  if (!s || !n) return std::nullopt;
  // For "abcdef" with n = 2, len is 6 and count is 2, so the slice starts at 4 and gives "ef". A
  // negative n gives a negative count, which slice turns into "".
  const long len = *str_len(s);
  const long count = std::min(*n, len);
  return slice(*s, len - count, count);
}

Text str_mid(const Text& s, std::optional<long> start, std::optional<long> length) {
  if (!s || !start || !length) return std::nullopt;
  // Converts the 1-based start to 0-based. For "abcdef", start 3 and length 2 give from = 2 and
  // the result "cd". A start of 0 or below begins at the first character.
  const long from = std::max(*start, 1L) - 1;
  return slice(*s, from, *length);
}

Text str_mid(const Text& s, std::optional<long> start) {
  // The largest long stands for "to the end", because slice clamps the count.
  return str_mid(s, start, std::numeric_limits<long>::max());
}

std::optional<bool> str_match(const Text& s, const Text& pattern) {
  if (!s || !pattern) return std::nullopt;
  // An empty pattern is found at position 0, so it always matches.
  return s->find(*pattern) != std::string::npos;
}

namespace {

// A whole number that fits in T; 0 for any other text.
template <typename T>
std::optional<T> whole_in(const Text& s) {
  if (!s) return std::nullopt;
  const auto v = parse_whole(*s);
  // Only an input without a value stays nullopt. For example, "40000" converted to int16 gives 0,
  // and so does "abc".
  if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) return T{0};
  return static_cast<T>(*v);
}

}  // namespace

std::optional<std::int16_t> str_to_int(const Text& s) { return whole_in<std::int16_t>(s); }

std::optional<std::int32_t> str_to_long(const Text& s) { return whole_in<std::int32_t>(s); }

std::optional<double> str_to_double(const Text& s) {
  if (!s) return std::nullopt;
  std::string_view v = trim_view(*s);
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') return 0.0;
  }
  // Bad text gives 0.0 rather than nullopt, in the same way as the whole-number converters.
  if (v.empty()) return 0.0;
  // Only plain decimal notation counts; from_chars would also take "inf" and "nan".
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+'))
      return 0.0;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size()) return 0.0;
  return d;
}

Text value_to_string(std::optional<double> v) {
  if (!v) return std::nullopt;
  char buf[400];
  // %.0f writes whole values out in full, for example 1e20 as 21 digits. The 400-byte buffer holds
  // the largest double, which has 309 digits. -0.0 prints as "-0" and is changed to "0".
  if (std::isfinite(*v) && *v == std::floor(*v)) {
    std::snprintf(buf, sizeof buf, "%.0f", *v);
    std::string out(buf);
    if (out == "-0") out = "0";
    return out;
  }
  // Gives 15 significant digits, so 1.0/3 gives "0.333333333333333" and 0.1 gives "0.1".
  // Infinities and NaN also take this path.
  std::snprintf(buf, sizeof buf, "%.15g", *v);
  return std::string(buf);
}

}  // namespace rt
