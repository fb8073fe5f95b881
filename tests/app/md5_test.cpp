#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/nvo_md5.h"
#include "runtime/services.h"

namespace {

using word = nvo_md5::word;

// The same 32 bits as a signed word, so expected values can be written as the unsigned numbers.
constexpr word bits(std::uint32_t u) { return static_cast<std::int32_t>(u); }

std::string hex_of(const unsigned char* p, unsigned n) {
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

// OpenSSL's MD5 of the given bytes, as lower-case hex.
std::string openssl_md5(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr), 1);
  return hex_of(md, n);
}

// Latin-1 bytes (codes 0 to 255) as UTF-8.
std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Counts the message boxes shown while a test runs.
class Md5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = rt::services();
    rt::services().message_box = [this](const std::string& title, const std::string& text) {
      boxes_.push_back(title + "/" + text);
    };
  }
  void TearDown() override { rt::services() = saved_; }

  nvo_md5 md5;
  std::vector<std::string> boxes_;

 private:
  rt::Services saved_;
};

struct WordCase {
  const char* call;
  std::function<word(const nvo_md5&)> run;
  word expected;
  int err_boxes;
};

// clang-format off
#define WORD_CASE(call, expected, boxes) \
  WordCase { #call, [](const nvo_md5& m) { return word(m.call); }, expected, boxes }
// clang-format on

TEST_F(Md5Test, WordOperationsNullOperandsAndCountChecks) {
  const word null;
  const WordCase cases[] = {
      WORD_CASE(uf_and(4294967295u, 2147483648u), bits(2147483648u), 0),
      WORD_CASE(uf_or(0, 0), 0, 0),
      WORD_CASE(uf_xor(-1, 1), -2, 0),
      WORD_CASE(uf_not(0), bits(4294967295u), 0),
      WORD_CASE(uf_not(4294967295u), 0, 0),
      WORD_CASE(uf_addunsigned(2147483647, 1), INT32_MIN, 0),
      WORD_CASE(uf_addunsigned(-1, 1), 0, 0),
      WORD_CASE(uf_addunsigned(-1073741824, 1073741824), 0, 0),
      WORD_CASE(uf_addunsigned(-1, -1), -2, 0),
      WORD_CASE(uf_lshift(1, 31), INT32_MIN, 0),
      WORD_CASE(uf_lshift(1073741825, 1), -2147483646, 0),
      WORD_CASE(uf_lshift(-1, 0), -1, 0),
      WORD_CASE(uf_lshift(-1, 4), -16, 0),
      WORD_CASE(uf_rshift(INT32_MIN, 31), 1, 0),
      WORD_CASE(uf_rshift(-1, 1), 2147483647, 0),
      WORD_CASE(uf_rshift(-1, 4), 268435455, 0),
      WORD_CASE(uf_rshift(-1, 0), -1, 0),
      WORD_CASE(uf_rotateleft(1, 8), 256, 0),
      WORD_CASE(uf_rotateleft(-2147483647, 1), 3, 0),
      WORD_CASE(uf_rotateleft(INT32_MIN, 4), 8, 0),
      WORD_CASE(uf_rotateleft(0x12345678, 31), bits(0x091a2b3c), 0),
      // A cleared operand reads as 0; only a shift by 0 hands it back cleared.
      WORD_CASE(uf_or(std::nullopt, 7), 7, 0),
      WORD_CASE(uf_and(std::nullopt, 7), 0, 0),
      WORD_CASE(uf_xor(std::nullopt, 5), 5, 0),
      WORD_CASE(uf_not(std::nullopt), bits(4294967295u), 0),
      WORD_CASE(uf_addunsigned(9, std::nullopt), 9, 0),
      WORD_CASE(uf_rshift(std::nullopt, 8), 0, 0),
      WORD_CASE(uf_lshift(std::nullopt, 8), 0, 0),
      WORD_CASE(uf_rotateleft(std::nullopt, 5), 0, 0),
      WORD_CASE(uf_lshift(std::nullopt, 0), null, 0),
      WORD_CASE(uf_rshift(std::nullopt, 0), null, 0),
      // Counts outside 0 to 31: one "Err" box per shift that gets one, and -1.
      WORD_CASE(uf_rshift(5, 32), -1, 1),
      WORD_CASE(uf_lshift(5, -1), -1, 1),
      WORD_CASE(uf_lshift(std::nullopt, 32), -1, 1),
      WORD_CASE(uf_rotateleft(5, 0), -1, 1),
      WORD_CASE(uf_rotateleft(5, 32), -1, 1),
      WORD_CASE(uf_rotateleft(5, 33), -1, 2),
      WORD_CASE(uf_rotateleft(5, -1), -1, 2),
      WORD_CASE(uf_rotateleft(5, INT32_MIN), -1, 2),
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.call);
    boxes_.clear();
    EXPECT_EQ(c.run(md5), c.expected);
    EXPECT_EQ(boxes_, std::vector<std::string>(static_cast<std::size_t>(c.err_boxes), "Err/Err"));
  }
}

TEST_F(Md5Test, Binary2LongReadsDigitsFromTheRight) {
  const struct {
    rt::Text text;
    std::int32_t expected;
  } cases[] = {
      {"101", 5},
      {"", 0},
      {std::string(32, '1'), -1},
      {std::string("1").append(32, '0'), 0},
      {std::string(40, '1'), -1},  // weights beyond bit 31 are 0
      {"12", 4},                   // a digit counts with its value
      {"1x1", 5},                  // a character that is not a number counts 0
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    EXPECT_EQ(md5.uf_binary2long(c.text), c.expected);
  }
}

// The words of a padded message: the given leading words, cleared words up to the two length
// words, then the bit length (low word) and 0.
std::vector<word> padded(std::vector<word> head, std::size_t n, std::uint32_t bit_length) {
  head.resize(n - 2);
  head.push_back(bits(bit_length));
  head.push_back(0);
  return head;
}

std::vector<word> repeat_then(std::size_t count, word w, std::vector<word> tail) {
  std::vector<word> out(count, w);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST_F(Md5Test, MessageWords) {
  const word a4 = bits(0x61616161);
  const struct {
    const char* what;
    std::string text;
    std::vector<word> expected;
  } cases[] = {
      {"empty", "", padded({0x80}, 16, 0)},
      {"abc", "abc", padded({bits(0x80636261)}, 16, 24)},
      {"55 characters: end mark in the top byte of word 13", std::string(55, 'a'),
       padded(repeat_then(13, a4, {bits(0x80616161)}), 16, 440)},
      {"56 characters: a second block", std::string(56, 'a'),
       padded(repeat_then(14, a4, {0x80}), 32, 448)},
      {"376 characters, beyond the old work array", std::string(376, 'a'),
       padded(repeat_then(94, a4, {0x80}), 112, 3008)},
      // U+0100: its high byte and the end mark share byte 1.
      {"U+0100", "\u0100", padded({0x8100}, 16, 8)},
      // U+0141 at byte 3: its high byte falls off the word.
      {"abc U+0141", "abc\u0141", padded({bits(0x41636261), 0x80}, 16, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<word> words;
    md5.uf_converttowordarray(c.text, words);
    EXPECT_EQ(words, c.expected);
  }
}

TEST_F(Md5Test, StepChangesOnlyItsFirstWordAndReadsAClearedMessageWordAsZero) {
  word a = 0x67452301, b = bits(0xefcdab89), c = bits(0x98badcfe), d = 0x10325476;
  word a_zero = a;
  md5.uf_md5_ff(a, b, c, d, std::nullopt, 7, bits(0xd76aa478));
  md5.uf_md5_ff(a_zero, b, c, d, 0, 7, bits(0xd76aa478));
  // b + ((a + F(b, c, d) + 0 + T1) <<< 7), F(b, c, d) = 0x98badcfe.
  EXPECT_EQ(a, bits(0xa51fe774));
  EXPECT_EQ(a_zero, a);
  EXPECT_EQ(b, bits(0xefcdab89));
  EXPECT_EQ(c, bits(0x98badcfe));
  EXPECT_EQ(d, 0x10325476);
}

TEST_F(Md5Test, HexText) {
  EXPECT_EQ(md5.uf_long2hex(0), "");
  EXPECT_EQ(md5.uf_long2hex(-1), "");
  EXPECT_EQ(md5.uf_long2hex(std::nullopt), "");
  EXPECT_EQ(md5.uf_long2hex(255), "ff");
  EXPECT_EQ(md5.uf_long2hex(2147483647), "7fffffff");

  EXPECT_EQ(md5.uf_wordtohex(0), "00000000");
  EXPECT_EQ(md5.uf_wordtohex(258), "02010000");
  EXPECT_EQ(md5.uf_wordtohex(256), "00010000");
  EXPECT_EQ(md5.uf_wordtohex(10), "0a000000");
  EXPECT_EQ(md5.uf_wordtohex(bits(0x89abcdef)), "efcdab89");
  EXPECT_EQ(md5.uf_wordtohex(std::nullopt), "00000000");
}

TEST_F(Md5Test, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md5.uf_md5(c.text), c.digest);
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Md5Test, NullTextGivesNull) { EXPECT_EQ(md5.uf_md5(std::nullopt), std::nullopt); }

// Random Latin-1 texts of every length up to 1,000 characters, across the lengths where the old
// work array ran out (376 characters on) and where 16-bit counters would wrap (32,768 on).
TEST_F(Md5Test, MatchesOpenSslOnLatin1Texts) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> length(0, 1000);
  std::uniform_int_distribution<int> code(0, 255);
  std::vector<std::size_t> lengths = {55, 56, 63, 64, 119, 120, 375, 376, 403, 404, 40000};
  for (int i = 0; i < 3000; ++i) lengths.push_back(static_cast<std::size_t>(length(rng)));
  for (std::size_t len : lengths) {
    std::string bytes(len, '\0');
    for (char& b : bytes) b = static_cast<char>(code(rng));
    // Some texts all ASCII, the others with codes 128 to 255.
    if (len % 3 == 0)
      for (char& b : bytes) b = static_cast<char>(b & 0x7F);
    SCOPED_TRACE("length " + std::to_string(len));
    ASSERT_EQ(md5.uf_md5(latin1_to_utf8(bytes)), openssl_md5(bytes));
  }
  EXPECT_TRUE(boxes_.empty());
}

// Above U+00FF a code unit is OR-ed in whole: its high byte lands on the next byte of the same
// word, or is lost at the top of it. The digest is that of the bytes so formed.
TEST_F(Md5Test, CodesAbove255FollowTheirOredBytes) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"\u0100b", std::string("\x00\x63", 2)},  // 0x62 | 0x01
      {"abc\u0141", "abcA"},                    // high byte 0x01 lost
      {"\u4e2da", "-o"},                        // 0x2d, 0x61 | 0x4e
      {"\U0001F600a", "\x3d\xd8\xff"},          // surrogates D83D DE00, then 0x61 | 0xde
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(md5.uf_md5(c.text), openssl_md5(c.bytes));
  }
}

}  // namespace
