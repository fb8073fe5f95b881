#include "app/nvo_md5.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "runtime/services.h"

namespace {

using word = nvo_md5::word;

std::int32_t as_word(std::uint32_t u) { return static_cast<std::int32_t>(u); }

// Character codes: UTF-16 code units, or the bytes of an all-ASCII text (the same codes).
std::uint32_t code(char c) { return static_cast<unsigned char>(c); }
std::uint32_t code(char16_t c) { return c; }

// Whole 16-word blocks for the text, its end mark and its 64-bit bit length.
std::size_t word_count(std::size_t length) { return 16 * ((length + 8) / 64 + 1); }

// Message word j of n: four characters to a word, the first in the low byte, each code OR-ed
// in whole; the end mark 0x80 right after the last character; the bit length, low word first,
// in the last two words.
template <class CharT>
std::uint32_t message_word(std::basic_string_view<CharT> units, std::size_t n, std::size_t j) {
  const std::size_t length = units.size();
  if (j == n - 2) return static_cast<std::uint32_t>(length << 3);
  if (j == n - 1) return static_cast<std::uint32_t>(length >> 29);
  std::uint32_t w = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t c = 4 * j + k;
    if (c < length) {
      w |= code(units[c]) << (8 * k);
    } else {
      if (c == length) w |= 0x80u << (8 * k);
      break;
    }
  }
  return w;
}

// RFC 1321, 3.4: T[i] = floor(2^32 * |sin(i)|), i = 1 to 64.
constexpr std::array<std::uint32_t, 64> kT = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation counts of the four rounds, for step j mod 4.
constexpr std::int16_t kS[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

template <class CharT>
std::string digest(const nvo_md5& md5, std::basic_string_view<CharT> units) {
  std::array<word, 4> st = {as_word(0x67452301), as_word(0xefcdab89), as_word(0x98badcfe),
                            as_word(0x10325476)};
  // Step j of a round passes the state as (a, b, c, d), (d, a, b, c), (c, d, a, b), (b, c, d, a).
  const auto at = [&st](int j, int i) -> word& {
    return st[static_cast<std::size_t>((i - j) & 3)];
  };
  std::array<word, 16> x;
  const std::size_t n = word_count(units.size());
  for (std::size_t block = 0; block < n; block += 16) {
    for (std::size_t i = 0; i < 16; ++i) x[i] = as_word(message_word(units, n, block + i));
    const std::array<word, 4> saved = st;
    // Unrolled, every rotation count is a constant and its range check folds away.
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
      md5.uf_md5_ff(at(j, 0), at(j, 1), at(j, 2), at(j, 3), x[j], kS[0][j & 3], as_word(kT[j]));
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
      md5.uf_md5_gg(at(j, 0), at(j, 1), at(j, 2), at(j, 3), x[(1 + 5 * j) & 15], kS[1][j & 3],
                    as_word(kT[16 + j]));
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
      md5.uf_md5_hh(at(j, 0), at(j, 1), at(j, 2), at(j, 3), x[(5 + 3 * j) & 15], kS[2][j & 3],
                    as_word(kT[32 + j]));
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
      md5.uf_md5_ii(at(j, 0), at(j, 1), at(j, 2), at(j, 3), x[(7 * j) & 15], kS[3][j & 3],
                    as_word(kT[48 + j]));
    for (std::size_t i = 0; i < 4; ++i) st[i] = md5.uf_addunsigned(st[i], saved[i]);
  }
  std::string hex;
  hex.reserve(32);
  for (const word& w : st) hex += md5.uf_wordtohex(w);
  return hex;
}

}  // namespace

std::int32_t nvo_md5::bad_shift_count() {
  rt::messagebox("Err", "Err");
  return -1;
}

std::int32_t nvo_md5::uf_binary2long(const rt::Text& ps_binary) const {
  if (!ps_binary) return 0;
  const std::u16string units = rt::to_utf16(*ps_binary);
  std::uint32_t result = 0;
  // From the 33rd character from the right on, the weight 2^i is 0 modulo 2^32.
  const std::size_t counted = std::min<std::size_t>(units.size(), 32);
  for (std::size_t i = 0; i < counted; ++i) {
    const char16_t c = units[units.size() - 1 - i];
    const auto digit = rt::str_to_long(rt::to_utf8(std::u16string_view(&c, 1))).value_or(0);
    result += (1u << i) * static_cast<std::uint32_t>(digit);
  }
  return as_word(result);
}

void nvo_md5::uf_converttowordarray(const rt::Text& ps_smessage,
                                    std::vector<word>& ps_wordarray) const {
  if (!ps_smessage) return;
  const std::u16string text = rt::to_utf16(*ps_smessage);
  const std::u16string_view units = text;
  const std::size_t n = word_count(units.size());
  const std::size_t end_mark_word = units.size() / 4;
  if (ps_wordarray.size() < n) ps_wordarray.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const bool cleared = j > end_mark_word && j < n - 2;
    ps_wordarray[j] = cleared ? word{} : word{as_word(message_word(units, n, j))};
  }
}

std::string nvo_md5::uf_long2hex(word ps_long) const {
  const std::int32_t v = ps_long.value_or(0);
  if (v <= 0) return {};
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);  // lower-case digits
  return std::string(buf, r.ptr);
}

std::string nvo_md5::uf_wordtohex(word ps_lvalue) const {
  static constexpr char digits[] = "0123456789abcdef";
  const std::uint32_t v = bits(ps_lvalue);
  std::string hex(8, '0');
  for (int count = 0; count < bytes_to_a_word; ++count) {
    const std::uint32_t byte = (v >> (count * bits_to_a_byte)) & 0xFFu;
    hex[2 * count] = digits[byte >> 4];
    hex[2 * count + 1] = digits[byte & 0xFu];
  }
  return hex;
}

rt::Text nvo_md5::uf_md5(const rt::Text& ps_password) const {
  if (!ps_password) return std::nullopt;
  const std::string_view text = *ps_password;
  // An all-ASCII text is its own code units; anything else goes through UTF-16.
  if (std::all_of(text.begin(), text.end(), [](char c) { return code(c) < 0x80; }))
    return digest(*this, text);
  const std::u16string units = rt::to_utf16(text);
  return digest(*this, std::u16string_view(units));
}
