/*
 * Tests the nullable text functions. A null argument gives a null result, while the empty text is
 * an ordinary value. Positions and lengths count UTF-16 units, so each Chinese character is one
 * position and a four-byte UTF-8 character is two. Number parsing gives 0 for malformed or
 * out-of-range input, with str_to_int held to 16 bits and str_to_long to 32. value_to_string
 * writes whole numbers without a decimal point.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <limits>

using rt::Text;

namespace {
// A default-built Text is null; it is the expected value for every null case below.
const Text null;
}

TEST(Text, NullInGivesNullOut) {
  EXPECT_EQ(rt::str_trim(null), null);
  EXPECT_EQ(rt::str_left(null, 2), null);
  // A missing count also makes the result null.
  EXPECT_EQ(rt::str_left(Text("ab"), std::nullopt), null);
  EXPECT_EQ(rt::str_right(null, 2), null);
  EXPECT_EQ(rt::str_mid(null, 1, 2), null);
  EXPECT_EQ(rt::str_mid(Text("ab"), std::nullopt, 2), null);
  EXPECT_EQ(rt::str_mid(Text("ab"), 1, std::nullopt), null);
  EXPECT_EQ(rt::str_len(null), std::nullopt);
  EXPECT_EQ(rt::str_match(null, Text("1")), std::nullopt);
  EXPECT_EQ(rt::str_match(Text("1"), null), std::nullopt);
  EXPECT_EQ(rt::str_to_int(null), std::nullopt);
  EXPECT_EQ(rt::str_to_long(null), std::nullopt);
  EXPECT_EQ(rt::str_to_double(null), std::nullopt);
  EXPECT_EQ(rt::value_to_string(std::optional<double>()), null);
  // The empty text is a value, not null.
  EXPECT_EQ(rt::str_trim(Text("")), Text(""));
  EXPECT_EQ(rt::str_to_int(Text("")), 0);
}

TEST(Text, PositionsCountCharactersNotBytes) {
  struct Case {
    const char* what;
    Text got, want;
  };
  // Positions are 1-based: starting at 4 with length 2, "01 02 03" gives "02". A start past the
  // end gives the empty text, and a length that runs past the end stops there.
  const Case cases[] = {
      {"trim", rt::str_trim(Text("  A计划 \t")), Text("A计划")},
      {"left ascii", rt::str_left(Text("01,02"), 2), Text("01")},
      {"left chinese", rt::str_left(Text("冠军亚军"), 2), Text("冠军")},
      {"left zero", rt::str_left(Text("abc"), 0), Text("")},
      {"left negative", rt::str_left(Text("abc"), -1), Text("")},
      {"left beyond", rt::str_left(Text("abc"), 10), Text("abc")},
      {"right", rt::str_right(Text("2024730"), 3), Text("730")},
      {"right chinese", rt::str_right(Text("A计划"), 2), Text("计划")},
      {"right beyond", rt::str_right(Text("ab"), 5), Text("ab")},
      {"mid", rt::str_mid(Text("01 02 03"), 4, 2), Text("02")},
      {"mid chinese", rt::str_mid(Text("大小单双"), 3, 1), Text("单")},
      {"mid beyond end", rt::str_mid(Text("abc"), 4, 2), Text("")},
      {"mid far beyond", rt::str_mid(Text("abc"), 100, 2), Text("")},
      {"mid partly beyond", rt::str_mid(Text("abc"), 3, 5), Text("c")},
      {"mid to end", rt::str_mid(Text("abcdef"), 3), Text("cdef")},
      {"mid zero length", rt::str_mid(Text("abc"), 1, 0), Text("")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(rt::str_len(Text("A计划")), 3);
  EXPECT_EQ(rt::str_len(Text("")), 0);
  // A character outside the basic plane is two positions, as in UTF-16.
  EXPECT_EQ(rt::str_len(Text("\xF0\x9F\x98\x80x")), 3);
  // Taking one unit from the right gives only the x, never half of the pair.
  EXPECT_EQ(rt::str_right(Text("\xF0\x9F\x98\x80x"), 1), Text("x"));
}

TEST(Text, Match) {
  EXPECT_EQ(rt::str_match(Text("2024730"), Text("730")), true);
  EXPECT_EQ(rt::str_match(Text("2024730"), Text("731")), false);
  EXPECT_EQ(rt::str_match(Text("A计划"), Text("计划")), true);
  // The empty pattern matches any text.
  EXPECT_EQ(rt::str_match(Text("abc"), Text("")), true);
}

TEST(Text, WholeNumbers) {
  struct Case {
    const char* in;
    std::int16_t as_int;
    std::int32_t as_long;
  };
  // Out-of-range input gives 0 rather than wrapping: 32768 is too big for the 16-bit result but
  // fits the 32-bit one, and 2147483648 fits neither.
  const Case cases[] = {
      {"05", 5, 5},
      {"10", 10, 10},
      {" 7 ", 7, 7},
      {"-3", -3, -3},
      {"+4", 4, 4},
      {"", 0, 0},
      {"  ", 0, 0},
      {"abc", 0, 0},
      {"1a", 0, 0},
      {"3.5", 0, 0},
      {"0x10", 0, 0},
      {"大小", 0, 0},
      {"32767", 32767, 32767},
      {"32768", 0, 32768},
      {"-32768", -32768, -32768},
      {"2147483648", 0, 0},
      {"--1", 0, 0},
      {"+-1", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::str_to_int(Text(c.in)), c.as_int) << '"' << c.in << '"';
    EXPECT_EQ(rt::str_to_long(Text(c.in)), c.as_long) << '"' << c.in << '"';
  }
}

TEST(Text, DecimalsAndBack) {
  struct Case {
    const char* in;
    double value;
  };
  const Case cases[] = {{"41", 41}, {"041", 41}, {"2.5", 2.5}, {" -1e3 ", -1000}, {"", 0},
                        {"x", 0},   {"inf", 0},  {"nan", 0},   {"+-1", 0}};
  for (const Case& c : cases) EXPECT_EQ(rt::str_to_double(Text(c.in)), c.value) << c.in;

  EXPECT_EQ(rt::value_to_string(std::optional<double>(42.0)), Text("42"));
  EXPECT_EQ(rt::value_to_string(std::optional<double>(20240731.0)), Text("20240731"));
  EXPECT_EQ(rt::value_to_string(std::optional<double>(1e15)), Text("1000000000000000"));
  // Negative zero is written as 0, with no sign.
  EXPECT_EQ(rt::value_to_string(std::optional<double>(-0.0)), Text("0"));
  EXPECT_EQ(rt::value_to_string(std::optional<double>(2.5)), Text("2.5"));
}

TEST(Text, Utf16RoundTripAndInvalidBytes) {
  const std::string s = "期号 01 \xF0\x9F\x98\x80";
  EXPECT_EQ(rt::to_utf8(rt::to_utf16(s)), s);
  // An invalid byte becomes U+FFFD, and decoding goes on with the next byte.
  EXPECT_EQ(rt::to_utf16("\xFF"
                         "a"),
            std::u16string(u"\uFFFDa"));
  // An incomplete sequence gives one replacement for each of its bytes.
  EXPECT_EQ(rt::to_utf16("\xE6\x9C"), std::u16string(u"\uFFFD\uFFFD"));
}
