#pragma once
// nvo_md5: the MD5 digest (RFC 1321) of a text as lower-case hexadecimal text, built on a small
// set of 32-bit word operations.
//
// A word is a 32-bit pattern that may hold no value (a cleared word). Every word operation
// reads a cleared operand as 0 and gives a word that holds a value, except a shift by 0, which
// hands its operand back as it is. Signed and unsigned parameters take the same bit pattern.
//
// Characters are UTF-16 code units, one byte position each; a code above 255 is OR-ed into its
// word whole, so its high byte lands on the next byte position of that word (or falls off the
// top of it). For texts of U+0000 to U+00FF the digest is the RFC 1321 digest of the Latin-1
// bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

class nvo_md5 {
 public:
  using word = std::optional<std::int32_t>;
  using uword = std::optional<std::uint32_t>;

  static constexpr std::int16_t bits_to_a_byte = 8;
  static constexpr std::int16_t bytes_to_a_word = 4;
  static constexpr std::int16_t bits_to_a_word = 32;
  // il_lonbits[i] = 2^(i+1) - 1 and il_l2power[i] = 2^i, for i = 0 to 30.
  static constexpr std::array<std::int32_t, 31> il_lonbits = [] {
    std::array<std::int32_t, 31> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int32_t>((2u << i) - 1u);
    return t;
  }();
  static constexpr std::array<std::int32_t, 31> il_l2power = [] {
    std::array<std::int32_t, 31> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int32_t>(1u << i);
    return t;
  }();

  std::uint32_t uf_and(uword ps_num1, uword ps_num2) const;
  std::uint32_t uf_or(uword ps_num1, uword ps_num2) const;
  std::int32_t uf_xor(word ps_num1, word ps_num2) const;
  std::uint32_t uf_not(uword ps_num) const;
  // Shifts take counts 0 to 31 (the right shift is logical). Any other count shows the message
  // box "Err" and gives -1.
  word uf_lshift(word ps_lvalue, std::int32_t ps_ishiftbits) const;
  word uf_rshift(word ps_lvalue, std::int32_t ps_ishiftbits) const;
  // Rotation by 1 to 31: the left shift by n or-ed with the right shift by 32 - n, so a count
  // outside that range shows one or two "Err" boxes and gives -1.
  std::int32_t uf_rotateleft(word ps_lvalue, std::int32_t ps_ishiftbits) const;
  // (ps_x + ps_y) modulo 2^32.
  std::int32_t uf_addunsigned(word ps_x, word ps_y) const;
  // The base-2 number the text's digits give, modulo 2^32; each character counts with its
  // str_to_long value, the last one weighing 1. A null text gives 0.
  std::int32_t uf_binary2long(const rt::Text& ps_binary) const;

  // The padded message words of the text (RFC 1321, 3.1 and 3.2): ps_wordarray[j] is word j.
  // The array grows to the word count if it is shorter; words after the end mark up to the
  // length words are cleared. A null text leaves the array as it is.
  void uf_converttowordarray(const rt::Text& ps_smessage, std::vector<word>& ps_wordarray) const;

  // RFC 1321's F, G, H, I and the step operations of its four rounds:
  // ps_a = ps_b + ((ps_a + AUX(ps_b, ps_c, ps_d) + ps_x + ps_ac) rotated left by ps_s).
  std::int32_t uf_md5_f(word ps_x, word ps_y, word ps_z) const;
  std::int32_t uf_md5_g(word ps_x, word ps_y, word ps_z) const;
  std::int32_t uf_md5_h(word ps_x, word ps_y, word ps_z) const;
  std::int32_t uf_md5_i(word ps_x, word ps_y, word ps_z) const;
  void uf_md5_ff(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d, word ps_x,
                 std::int16_t ps_s, word ps_ac) const;
  void uf_md5_gg(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d, word ps_x,
                 std::int32_t ps_s, word ps_ac) const;
  void uf_md5_hh(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d, word ps_x,
                 std::int32_t ps_s, word ps_ac) const;
  void uf_md5_ii(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d, word ps_x,
                 std::int32_t ps_s, word ps_ac) const;

  // Lower-case hex digits of a positive value, without leading zeros; "" for 0, negative
  // values and a cleared word.
  std::string uf_long2hex(word ps_long) const;
  // The word's four bytes as two hex digits each, lowest byte first.
  std::string uf_wordtohex(word ps_lvalue) const;

  // The 32 lower-case hex digits of the text's digest; null for a null text.
  rt::Text uf_md5(const rt::Text& ps_password) const;

 private:
  static std::uint32_t bits(const word& w) { return static_cast<std::uint32_t>(w.value_or(0)); }
  // Shows the "Err" box for a shift count outside 0 to 31 and gives -1.
  static std::int32_t bad_shift_count();
};

// The word operations and the steps are inline so that the digest's 64 steps per block compile
// to plain 32-bit arithmetic.

inline std::uint32_t nvo_md5::uf_and(uword ps_num1, uword ps_num2) const {
  return ps_num1.value_or(0) & ps_num2.value_or(0);
}

inline std::uint32_t nvo_md5::uf_or(uword ps_num1, uword ps_num2) const {
  return ps_num1.value_or(0) | ps_num2.value_or(0);
}

inline std::int32_t nvo_md5::uf_xor(word ps_num1, word ps_num2) const {
  return static_cast<std::int32_t>(bits(ps_num1) ^ bits(ps_num2));
}

inline std::uint32_t nvo_md5::uf_not(uword ps_num) const { return ~ps_num.value_or(0); }

inline nvo_md5::word nvo_md5::uf_lshift(word ps_lvalue, std::int32_t ps_ishiftbits) const {
  if (ps_ishiftbits == 0) return ps_lvalue;
  if (ps_ishiftbits < 0 || ps_ishiftbits > 31) return bad_shift_count();
  return static_cast<std::int32_t>(bits(ps_lvalue) << ps_ishiftbits);
}

inline nvo_md5::word nvo_md5::uf_rshift(word ps_lvalue, std::int32_t ps_ishiftbits) const {
  if (ps_ishiftbits == 0) return ps_lvalue;
  if (ps_ishiftbits < 0 || ps_ishiftbits > 31) return bad_shift_count();
  return static_cast<std::int32_t>(bits(ps_lvalue) >> ps_ishiftbits);
}

inline std::int32_t nvo_md5::uf_rotateleft(word ps_lvalue, std::int32_t ps_ishiftbits) const {
  const word left = uf_lshift(ps_lvalue, ps_ishiftbits);
  // 32 - n wraps like the 32-bit count it is, so even the lowest count stays defined.
  const auto rest = static_cast<std::int32_t>(32u - static_cast<std::uint32_t>(ps_ishiftbits));
  return static_cast<std::int32_t>(uf_or(left, uf_rshift(ps_lvalue, rest)));
}

inline std::int32_t nvo_md5::uf_addunsigned(word ps_x, word ps_y) const {
  return static_cast<std::int32_t>(bits(ps_x) + bits(ps_y));
}

inline std::int32_t nvo_md5::uf_md5_f(word ps_x, word ps_y, word ps_z) const {
  return static_cast<std::int32_t>(uf_or(uf_and(ps_x, ps_y), uf_and(uf_not(ps_x), ps_z)));
}

inline std::int32_t nvo_md5::uf_md5_g(word ps_x, word ps_y, word ps_z) const {
  return static_cast<std::int32_t>(uf_or(uf_and(ps_x, ps_z), uf_and(ps_y, uf_not(ps_z))));
}

inline std::int32_t nvo_md5::uf_md5_h(word ps_x, word ps_y, word ps_z) const {
  return uf_xor(uf_xor(ps_x, ps_y), ps_z);
}

inline std::int32_t nvo_md5::uf_md5_i(word ps_x, word ps_y, word ps_z) const {
  return uf_xor(ps_y, static_cast<std::int32_t>(uf_or(ps_x, uf_not(ps_z))));
}

inline void nvo_md5::uf_md5_ff(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d,
                               word ps_x, std::int16_t ps_s, word ps_ac) const {
  const std::int32_t t = uf_addunsigned(uf_addunsigned(uf_md5_f(ps_b, ps_c, ps_d), ps_x), ps_ac);
  ps_a = uf_addunsigned(uf_rotateleft(uf_addunsigned(ps_a, t), ps_s), ps_b);
}

inline void nvo_md5::uf_md5_gg(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d,
                               word ps_x, std::int32_t ps_s, word ps_ac) const {
  const std::int32_t t = uf_addunsigned(uf_addunsigned(uf_md5_g(ps_b, ps_c, ps_d), ps_x), ps_ac);
  ps_a = uf_addunsigned(uf_rotateleft(uf_addunsigned(ps_a, t), ps_s), ps_b);
}

inline void nvo_md5::uf_md5_hh(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d,
                               word ps_x, std::int32_t ps_s, word ps_ac) const {
  const std::int32_t t = uf_addunsigned(uf_addunsigned(uf_md5_h(ps_b, ps_c, ps_d), ps_x), ps_ac);
  ps_a = uf_addunsigned(uf_rotateleft(uf_addunsigned(ps_a, t), ps_s), ps_b);
}

inline void nvo_md5::uf_md5_ii(word& ps_a, const word& ps_b, const word& ps_c, const word& ps_d,
                               word ps_x, std::int32_t ps_s, word ps_ac) const {
  const std::int32_t t = uf_addunsigned(uf_addunsigned(uf_md5_i(ps_b, ps_c, ps_d), ps_x), ps_ac);
  ps_a = uf_addunsigned(uf_rotateleft(uf_addunsigned(ps_a, t), ps_s), ps_b);
}
