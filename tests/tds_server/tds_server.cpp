/*
 * Runs a small TDS server over TCP that answers one fixed SELECT with draw rows, plus the session
 * statements and transaction requests a client sends around it. The constructor binds and listens,
 * and an acceptor thread then starts one serve thread per connection. Each serve thread reads
 * whole messages, waits while frozen, lets Shared::answer build a reply in a Writer, and sends it
 * split into packets of the session's size. Shared holds the configuration, the fault switches and
 * the counters that tests change while connections run, guarded by its mutex or by atomics. Until
 * a LOGIN7 succeeds, only PRELOGIN is answered.
 */
#include "tds_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace velmora::tds {

namespace {

// Packet types.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kLegacyLogin = 0x02;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kReply = 0x04;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kTransactionManager = 0x0E;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;

// Tokens.
constexpr std::uint8_t kColMetadata = 0x81;
constexpr std::uint8_t kError = 0xAA;
constexpr std::uint8_t kLoginAck = 0xAD;
constexpr std::uint8_t kRow = 0xD1;
constexpr std::uint8_t kEnvChange = 0xE3;
constexpr std::uint8_t kDone = 0xFD;

// DONE status bits.
constexpr std::uint16_t kDoneError = 0x0002;
constexpr std::uint16_t kDoneCount = 0x0010;
constexpr std::uint16_t kDoneAttention = 0x0020;

constexpr std::uint32_t kTds70 = 0x70000000;
constexpr std::uint32_t kTds71 = 0x71000000;
constexpr std::uint32_t kTds72 = 0x72090002;  // the lowest 7.2 variant
constexpr std::uint32_t kTds74 = 0x74000004;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDefaultPacketSize = 4096;
// A client message larger than this is not something our client sends.
constexpr std::size_t kMaxMessageSize = 1 << 20;

// SQL_Latin1_General_CP1_CI_AS; the data is NVARCHAR, so it only has to be valid.
constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// ---------------------------------------------------------------- text

std::u16string utf8_to_utf16(std::string_view s) {
  // Decodes by lead byte; a malformed or truncated sequence yields one U+FFFD and advances a
  // single byte, so the next byte is tried as a new lead.
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else {
      len = 0;  // stray continuation byte or invalid lead
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += len;
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D then 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Assembles chars little-endian code units; the caller must make sure 2*chars bytes are readable
// from p.
std::u16string utf16le_from_bytes(const std::uint8_t* p, std::size_t chars) {
  std::u16string out(chars, u'\0');
  for (std::size_t i = 0; i < chars; ++i)
    out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one joins into one code point; a surrogate of either kind
    // standing alone becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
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

// Lowers only A to Z, so the non-ASCII bytes of UTF-8 text pass through unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lower case, runs of white space collapsed to one blank, no blanks at the ends.
std::string normalise_statement(std::string_view text) {
  // Leading whitespace emits nothing because out is still empty, and trailing whitespace emits
  // nothing because a blank is only added before a later character: "  SELECT\tTOP 5 " becomes
  // "select top 5".
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return ascii_lower(std::move(out));
}

// ---------------------------------------------------------------- encoding

class Writer {
 public:
  // Reply bytes in wire order; every put_ function appends here, and serve sends the whole vector
  // once the answer is built.
  std::vector<std::uint8_t> bytes;

  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16le(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32le(std::uint32_t v) {
    u16le(static_cast<std::uint16_t>(v));
    u16le(static_cast<std::uint16_t>(v >> 16));
  }
  void u64le(std::uint64_t v) {
    u32le(static_cast<std::uint32_t>(v));
    u32le(static_cast<std::uint32_t>(v >> 32));
  }
  // Big-endian, unlike the rest of the encoder; used only for the two version fields of LOGINACK.
  void u32be(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(v >> shift));
  }
  void raw(const std::uint8_t* p, std::size_t n) { bytes.insert(bytes.end(), p, p + n); }
  void utf16(std::u16string_view s) {
    for (char16_t c : s) u16le(static_cast<std::uint16_t>(c));
  }
  // Length in characters as one byte, then the text (truncated at 255).
  void b_varchar(std::u16string_view s) {
    // The cut to 255 UTF-16 units keeps the one-byte count equal to the units that follow.
    s = s.substr(0, 255);
    u8(static_cast<std::uint8_t>(s.size()));
    utf16(s);
  }
  void us_varchar(std::u16string_view s) {
    s = s.substr(0, 0xFFFF);
    u16le(static_cast<std::uint16_t>(s.size()));
    utf16(s);
  }
  // Writes a zero length and returns the offset just after it; pass that offset to patch_u16 once
  // the token body is written.
  std::size_t mark_u16() {
    u16le(0);
    return bytes.size();
  }
  // Fills the u16 length placeholder with the byte count written after it.
  void patch_u16(std::size_t after_mark) {
    const auto len = static_cast<std::uint16_t>(bytes.size() - after_mark);
    bytes[after_mark - 2] = static_cast<std::uint8_t>(len);
    bytes[after_mark - 1] = static_cast<std::uint8_t>(len >> 8);
  }
};

std::uint16_t read_u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t read_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Per-connection protocol state, used only by its own serve thread; version stays at 7.4 until a
// login agrees another.
struct Session {
  std::uint32_t version = kTds74;
  std::size_t packet_size = kDefaultPacketSize;
  std::uint16_t spid = 0;
  bool logged_in = false;
  std::uint64_t transaction = 0;  // current descriptor, 0 = none

  bool tds71() const { return version >= kTds71; }
  bool tds72() const { return version >= kTds72; }
};

// From TDS 7.2 on, DONE's row count takes eight bytes and four before, so the same count is
// encoded by the agreed version.
void put_done(Writer& w, const Session& s, std::uint16_t status, std::uint16_t command,
              std::uint64_t count) {
  w.u8(kDone);
  w.u16le(status);
  w.u16le(command);
  if (s.tds72())
    w.u64le(count);
  else
    w.u32le(static_cast<std::uint32_t>(count));
}

// The ERROR body carries number, state, class, message, server name, an empty procedure name and a
// line number whose width also depends on 7.2; the body length is patched in at the end.
void put_error(Writer& w, const Session& s, std::int32_t number, std::uint8_t severity,
               std::string_view message) {
  w.u8(kError);
  const auto mark = w.mark_u16();
  w.u32le(static_cast<std::uint32_t>(number));
  w.u8(1);  // state
  w.u8(severity);
  w.us_varchar(utf8_to_utf16(message));
  w.b_varchar(u"VELMORA-TDS");
  w.b_varchar(u"");
  if (s.tds72())
    w.u32le(1);
  else
    w.u16le(1);
  w.patch_u16(mark);
}

void put_env_text(Writer& w, std::uint8_t type, std::u16string_view now,
                  std::u16string_view before) {
  w.u8(kEnvChange);
  const auto mark = w.mark_u16();
  w.u8(type);
  w.b_varchar(now);
  w.b_varchar(before);
  w.patch_u16(mark);
}

// Each value's length is a single byte; used for the collation and for transaction descriptors.
void put_env_bytes(Writer& w, std::uint8_t type, const std::vector<std::uint8_t>& now,
                   const std::vector<std::uint8_t>& before) {
  w.u8(kEnvChange);
  const auto mark = w.mark_u16();
  w.u8(type);
  w.u8(static_cast<std::uint8_t>(now.size()));
  w.raw(now.data(), now.size());
  w.u8(static_cast<std::uint8_t>(before.size()));
  w.raw(before.data(), before.size());
  w.patch_u16(mark);
}

// A transaction descriptor travels as its eight little-endian bytes.
std::vector<std::uint8_t> descriptor_bytes(std::uint64_t d) {
  Writer w;
  w.u64le(d);
  return w.bytes;
}

// Two NVARCHAR columns, ls_issue and ls_a1 (nullable), then the rows.
void put_draws(Writer& w, const Session& s, const std::vector<Draw>& rows) {
  // Each issue and text is converted and cut to 4000 UTF-16 units before the metadata is written,
  // so the widths announced there cover the longest row; they never drop below 20 and 50.
  constexpr std::size_t kMaxChars = 4000;  // NVARCHAR(4000) is the widest non-MAX column
  std::vector<std::u16string> issues;
  std::vector<std::optional<std::u16string>> texts;
  std::size_t issue_width = 20;
  std::size_t text_width = 50;
  for (const Draw& d : rows) {
    issues.push_back(utf8_to_utf16(d.issue).substr(0, kMaxChars));
    issue_width = std::max(issue_width, issues.back().size());
    if (d.text) {
      texts.emplace_back(utf8_to_utf16(*d.text).substr(0, kMaxChars));
      text_width = std::max(text_width, texts.back()->size());
    } else {
      texts.emplace_back(std::nullopt);
    }
  }

  w.u8(kColMetadata);
  w.u16le(2);
  // Per column: user type (four bytes from 7.2, two before), flags, the NVARCHAR type with its
  // maximum length in bytes, the collation from 7.1 on, then the name.
  const auto column = [&](std::u16string_view name, std::size_t width, std::uint16_t flags) {
    if (s.tds72())
      w.u32le(0);
    else
      w.u16le(0);
    w.u16le(flags);
    w.u8(0xE7);  // NVARCHAR
    // The width is counted in UTF-16 units and the length is in bytes, so 4000 units announce
    // 8000.
    w.u16le(static_cast<std::uint16_t>(2 * width));
    if (s.tds71()) w.raw(kCollation, sizeof kCollation);
    w.b_varchar(name);
  };
  column(u"ls_issue", issue_width, 0x0000);
  column(u"ls_a1", text_width, 0x0001);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.u8(kRow);
    w.u16le(static_cast<std::uint16_t>(2 * issues[i].size()));
    w.utf16(issues[i]);
    if (texts[i]) {
      w.u16le(static_cast<std::uint16_t>(2 * texts[i]->size()));
      w.utf16(*texts[i]);
    } else {
      // A length of 0xFFFF is how this row sends NULL for ls_a1.
      w.u16le(0xFFFF);
    }
  }
  // The count bit makes the client take rows.size() as the number of rows sent.
  put_done(w, s, kDoneCount, 0x00C1, rows.size());
}

// ---------------------------------------------------------------- sockets

bool send_all(int fd, const std::uint8_t* p, std::size_t n) {
  // MSG_NOSIGNAL turns a write to a peer that has hung up into an error return instead of SIGPIPE,
  // so a dropped client ends only its own serve loop.
  while (n > 0) {
    const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// recv returning zero means the peer closed; that and any error other than EINTR give false.
bool recv_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Splits one reply message into packets no larger than the session's size.
bool send_message(int fd, const Session& s, const std::vector<std::uint8_t>& payload) {
  // Each packet carries at most packet_size minus 8 payload bytes: at the default 4096 a
  // 10000-byte reply goes as 4088, 4088 and 1824 bytes with ids 1 to 3, and only the last has
  // status 0x01.
  const std::size_t chunk = s.packet_size - kHeaderSize;
  std::size_t offset = 0;
  std::uint8_t packet_id = 1;
  std::vector<std::uint8_t> packet;
  // The do/while sends one end-of-message packet even for an empty payload.
  do {
    const std::size_t n = std::min(chunk, payload.size() - offset);
    const bool last = offset + n == payload.size();
    const std::size_t len = n + kHeaderSize;
    // Header: type, status, big-endian total length, big-endian spid, packet id, then a zero byte.
    packet.assign({kReply, static_cast<std::uint8_t>(last ? 0x01 : 0x00),
                   static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len),
                   static_cast<std::uint8_t>(s.spid >> 8), static_cast<std::uint8_t>(s.spid),
                   packet_id++, 0});
    packet.insert(packet.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                  payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
    if (!send_all(fd, packet.data(), packet.size())) return false;
    offset += n;
  } while (offset < payload.size());
  return true;
}

struct Message {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// Reads packets until one ends a message. An attention packet ends whatever
// was being assembled: it is returned on its own.
bool read_message(int fd, Message& m) {
  // The message type is taken from its first packet; later packets only append. A length under the
  // 8-byte header, or growth past kMaxMessageSize, makes the read fail and the connection end.
  m.payload.clear();
  for (bool first = true;; first = false) {
    std::uint8_t header[kHeaderSize];
    if (!recv_all(fd, header, sizeof header)) return false;
    // The packet length is big-endian and includes the header.
    const std::size_t len = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    if (len < kHeaderSize) return false;
    const std::size_t old = m.payload.size();
    if (old + len - kHeaderSize > kMaxMessageSize) return false;
    m.payload.resize(old + len - kHeaderSize);
    if (!recv_all(fd, m.payload.data() + old, len - kHeaderSize)) return false;
    if (header[0] == kAttention) {
      m.type = kAttention;
      m.payload.clear();
      return true;
    }
    if (first) m.type = header[0];
    // Status bit 0x01 marks the last packet of a message.
    if (header[1] & 0x01) return true;
  }
}

// ---------------------------------------------------------------- requests

enum class Outcome { keep, close };

// Sent unchanged for every PRELOGIN that arrives before login, whatever the client offered.
std::vector<std::uint8_t> prelogin_reply() {
  // VERSION, ENCRYPTION = not supported (no TLS), MARS = off.
  return {0x00, 0x00, 0x10, 0x00, 0x06, 0x01, 0x00, 0x16, 0x00, 0x01, 0x04, 0x00,
          0x17, 0x00, 0x01, 0xFF, 0x10, 0x00, 0x10, 0x3E, 0x00, 0x00, 0x02, 0x00};
}

struct LoginRequest {
  std::uint32_t version = 0;
  std::uint32_t packet_size = 0;
  std::string user;
  std::string password;
  std::string database;
};

std::optional<LoginRequest> parse_login7(const std::vector<std::uint8_t>& p) {
  // 36 bytes of fixed fields and nine offset/length pairs of four bytes, 72 bytes in all; every
  // field offset is counted from the start of the payload.
  constexpr std::size_t kFixed = 36 + 9 * 4;
  if (p.size() < kFixed) return std::nullopt;
  LoginRequest r;
  r.version = read_u32le(&p[4]);
  r.packet_size = read_u32le(&p[8]);
  // Each field is a two-byte offset and a two-byte length in characters; a field that runs past
  // the payload makes the whole login unparseable.
  const auto field = [&](std::size_t at, bool obfuscated) -> std::optional<std::string> {
    const std::size_t offset = read_u16le(&p[at]);
    const std::size_t chars = read_u16le(&p[at + 2]);
    if (offset + 2 * chars > p.size()) return std::nullopt;
    std::vector<std::uint8_t> bytes(p.begin() + static_cast<std::ptrdiff_t>(offset),
                                    p.begin() + static_cast<std::ptrdiff_t>(offset + 2 * chars));
    // Reverses the per-byte transform the client applies to the password: each byte is XORed with
    // 0xA5 and its two nibbles are swapped.
    if (obfuscated)
      for (auto& b : bytes) {
        const auto x = static_cast<std::uint8_t>(b ^ 0xA5);
        b = static_cast<std::uint8_t>((x << 4) | (x >> 4));
      }
    return utf16_to_utf8(utf16le_from_bytes(bytes.data(), chars));
  };
  auto user = field(40, false);
  auto password = field(44, true);
  auto database = field(68, false);
  if (!user || !password || !database) return std::nullopt;
  r.user = std::move(*user);
  r.password = std::move(*password);
  r.database = std::move(*database);
  return r;
}

// The version we speak: the client's own, capped at 7.4 and floored at 7.0.
std::uint32_t agreed_version(std::uint32_t asked) {
  // A client asking for 7.3 keeps 7.3, anything from 7.4 up gets 7.4, and anything below 7.0 gets
  // 7.0.
  if (asked >= kTds74) return kTds74;
  if (asked < kTds70) return kTds70;
  return asked;
}

std::optional<std::size_t> parse_top_query(const std::string& normalised) {
  // Matched against the normalised text, so only case and spacing may vary; any other wording of
  // this statement is not served.
  static const std::regex pattern(
      R"(select top (\d+) \* from tab_bjpk10 order by tab_bjpk10\.ls_issue desc)");
  std::smatch m;
  if (!std::regex_match(normalised, m, pattern)) return std::nullopt;
  const std::string digits = m[1].str();
  const auto first = digits.find_first_not_of('0');
  // TOP 0, also written 000, asks for no rows.
  if (first == std::string::npos) return 0;
  // More than nine significant digits yields the largest size_t, which newest_first never
  // truncates to; nine digits always fit stoul.
  if (digits.size() - first > 9) return static_cast<std::size_t>(-1);
  return static_cast<std::size_t>(std::stoul(digits.substr(first)));
}

// The word must be followed by the end, a blank or a semicolon, so "settle" does not count as
// "set" but "set nocount on" does.
bool starts_with_word(const std::string& s, std::string_view word) {
  return s.starts_with(word) &&
         (s.size() == word.size() || s[word.size()] == ' ' || s[word.size()] == ';');
}

// Statements that only change session state: answered with a plain DONE.
bool is_session_statement(const std::string& s) {
  // Each of these gets a plain DONE and changes nothing in the session, transaction state
  // included.
  return starts_with_word(s, "set") || starts_with_word(s, "use") ||
         starts_with_word(s, "commit") || starts_with_word(s, "rollback") ||
         s.starts_with("begin tran") || s.starts_with("if @@trancount");
}

}  // namespace

// ---------------------------------------------------------------- server

struct TdsServer::Connection {
  int fd = -1;  // guarded by Shared::mutex once registered
  std::thread thread;
  // Set as serve's last step; reap_finished joins only the connections that carry it.
  std::atomic<bool> finished{false};
};

struct TdsServer::Shared {
  explicit Shared(ServerConfig c) : config(std::move(c)) {}

  mutable std::mutex mutex;
  ServerConfig config;  // draws, draws_file and drop_after change at run time
  // SELECTs answered since set_drop_after last armed drop_after.
  std::uint64_t selects_since_armed = 0;
  std::list<std::shared_ptr<Connection>> connections;

  std::atomic<bool> refuse_logins{false};
  std::atomic<bool> stall{false};
  bool frozen = false;  // guarded by mutex
  // Notified when frozen is cleared or when stop begins.
  std::condition_variable thawed;
  std::atomic<std::uint64_t> logins_accepted{0};
  std::atomic<std::uint64_t> logins_refused{0};
  std::atomic<std::uint64_t> queries_answered{0};
  std::atomic<std::uint64_t> selects_held{0};
  std::atomic<std::uint64_t> connections_open{0};
  // Each session takes the next spid, starting at 51.
  std::atomic<std::uint16_t> next_spid{51};
  std::atomic<std::uint64_t> next_transaction{1};

  // Each writes the reply to `w` and tells whether the connection goes on.
  Outcome answer(Session& session, const Message& m, Writer& w);
  // Holds the caller while the server is frozen; false when it stops meanwhile.
  bool wait_while_frozen(const std::atomic<bool>& stopping);
  Outcome login(Session& session, const std::vector<std::uint8_t>& payload, Writer& w);
  Outcome batch(Session& session, const std::vector<std::uint8_t>& payload, Writer& w);
  Outcome transaction_request(Session& session, const std::vector<std::uint8_t>& payload,
                              Writer& w);
};

TdsServer::TdsServer(ServerConfig config)
    : address_(config.address), shared_(std::make_unique<Shared>(std::move(config))) {
  // The fault switches are copied before the acceptor starts, so the very first connection already
  // sees them.
  shared_->refuse_logins = shared_->config.faults.refuse_logins;
  shared_->stall = shared_->config.faults.stall;
  shared_->frozen = shared_->config.faults.freeze;

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(shared_->config.port);
  // Only a dotted IPv4 address is accepted; anything else throws EINVAL rather than
  // address_in_use, so start_on_loopback does not retry it.
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1)
    throw std::system_error(EINVAL, std::generic_category(), "bad IPv4 address " + address_);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // errno is saved before close, which may change it.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    const int err = errno;
    ::close(listen_fd_);
    throw std::system_error(
        err, std::generic_category(),
        "cannot listen on " + address_ + ":" + std::to_string(shared_->config.port));
  }
  // Reads the bound port back, so a configured port of 0 yields the one the kernel picked.
  socklen_t addr_len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  port_ = ntohs(addr.sin_port);

  // Started last, once listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TdsServer::~TdsServer() { stop(); }

void TdsServer::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  // The exchange lets stop run once; a later call, such as the destructor after an explicit stop,
  // returns at once, and stop_mutex_ makes a concurrent caller wait until the first one has
  // finished.
  if (stopping_.exchange(true)) return;
  {
    // Taken so that no frozen connection misses the wake-up between its
    // test of stopping_ and its wait.
    std::lock_guard lock(shared_->mutex);
  }
  shared_->thawed.notify_all();
  // shutdown() wakes the blocked accept(); the fd is closed after the join.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;

  // Shutting down every socket wakes the serve threads blocked in recv, so the joins below can
  // end.
  drop_all_connections();
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(shared_->mutex);
    // Swapped out under the lock so the joins run without holding it; the acceptor has already
    // been joined and can add nothing more.
    all.swap(shared_->connections);
  }
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
}

void TdsServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED is a client gone before it was accepted; it is retried like EINTR.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) break;
      // Out of descriptors or similar: back off rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Joins connections that have ended before adding a new one, so the list holds only live
    // connections and those finished since the last accept.
    reap_finished();
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    ++shared_->connections_open;
    std::lock_guard lock(shared_->mutex);
    // A connection accepted after stop began is closed here instead of getting a thread.
    if (stopping_) {
      ::close(fd);
      --shared_->connections_open;
      break;
    }
    shared_->connections.push_back(connection);
    // The thread holds its own shared_ptr, so the Connection outlives its removal from the list.
    connection->thread = std::thread([this, connection] { serve(connection); });
  }
}

void TdsServer::reap_finished() {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto it = shared_->connections.begin(); it != shared_->connections.end();) {
      // next is taken first because after the splice the node belongs to done.
      auto next = std::next(it);
      if ((*it)->finished) done.splice(done.end(), shared_->connections, it);
      it = next;
    }
  }
  // The joins run outside the lock; finished is serve's last step, so each join returns promptly.
  for (auto& c : done) c->thread.join();
}

void TdsServer::drop_all_connections() {
  // Only shuts the sockets down; each serve thread then fails its read and closes its own fd. The
  // mutex keeps an fd from being closed and reused between the test and the shutdown.
  std::lock_guard lock(shared_->mutex);
  for (auto& c : shared_->connections)
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
}

void TdsServer::set_draws(std::vector<Draw> draws) {
  std::lock_guard lock(shared_->mutex);
  shared_->config.draws = std::move(draws);
  // Clearing the path makes later SELECTs serve these draws instead of a file.
  shared_->config.draws_file.clear();
}

void TdsServer::set_draws_file(std::filesystem::path path) {
  std::lock_guard lock(shared_->mutex);
  // A non-empty path wins over draws, and the file is read again on every SELECT.
  shared_->config.draws_file = std::move(path);
}

void TdsServer::set_refuse_logins(bool on) { shared_->refuse_logins = on; }

void TdsServer::set_drop_after(std::optional<std::uint64_t> n) {
  std::lock_guard lock(shared_->mutex);
  shared_->config.faults.drop_after = n;
  // Counting restarts now: with n = 2, two more SELECTs are answered and the third closes its
  // connection.
  shared_->selects_since_armed = 0;
}

void TdsServer::set_stall(bool on) { shared_->stall = on; }

void TdsServer::set_freeze(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->frozen = on;
  }
  // Notified after the lock is released; every waiter rechecks frozen under the mutex.
  shared_->thawed.notify_all();
}

bool TdsServer::Shared::wait_while_frozen(const std::atomic<bool>& stopping) {
  std::unique_lock lock(mutex);
  // Returns at once when not frozen; false tells the caller to end its connection.
  thawed.wait(lock, [&] { return !frozen || stopping; });
  return !stopping;
}

Counters TdsServer::counters() const {
  // Each atomic is read on its own, so the five values need not come from the same instant.
  return {shared_->logins_accepted, shared_->logins_refused, shared_->queries_answered,
          shared_->selects_held, shared_->connections_open};
}

void TdsServer::serve(const std::shared_ptr<Connection>& connection) {
  Shared& sh = *shared_;
  Session session;
  session.spid = sh.next_spid++;
  const int fd = connection->fd;  // stays valid: only this thread closes it

  Message m;
  // One request, one reply: the next message is not read before this reply has been sent.
  while (!stopping_ && read_message(fd, m)) {
    // A freeze holds back a message that was already read, before it is answered.
    if (!sh.wait_while_frozen(stopping_)) break;
    Writer w;
    const Outcome outcome = sh.answer(session, m, w);
    // An empty reply, as while stalled or holding SELECTs, sends nothing.
    if (!w.bytes.empty() && !send_message(fd, session, w.bytes)) break;
    if (outcome == Outcome::close) break;
  }

  {
    std::lock_guard lock(sh.mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // Cleared under the lock so drop_all_connections never shuts down a closed or reused
    // descriptor.
    connection->fd = -1;
  }
  --sh.connections_open;
  // Set after the socket is closed and the counter lowered, so a reaped thread has nothing left to
  // do but exit.
  connection->finished = true;
}

Outcome TdsServer::Shared::answer(Session& session, const Message& m, Writer& w) {
  if (m.type == kAttention) {
    // Nothing of ours is ever in flight when the next message is read,
    // so acknowledging is all there is to do.
    put_done(w, session, kDoneAttention, 0, 0);
    return Outcome::keep;
  }
  // A TDS 4.2/5.0 login is FreeTDS probing older protocols after a 7.x
  // attempt failed; a real server of ours drops it at once. Doing so even
  // when stalled matters: FreeTDS 1.3 never gives up on a stalled 5.0
  // login (it loops in its disconnect), so the client would hang for ever.
  if (m.type == kLegacyLogin) return Outcome::close;
  // While stall is on, every request other than a legacy login is read and left unanswered.
  if (stall) return Outcome::keep;  // swallowed: the client has to time out

  if (!session.logged_in) {
    if (m.type == kPrelogin) {
      const auto answer = prelogin_reply();
      w.raw(answer.data(), answer.size());
      return Outcome::keep;
    }
    // Before login, any type other than PRELOGIN and LOGIN7 closes the connection.
    return m.type == kLogin7 ? login(session, m.payload, w) : Outcome::close;
  }
  switch (m.type) {
    case kSqlBatch:
      return batch(session, m.payload, w);
    case kTransactionManager:
      return transaction_request(session, m.payload, w);
    case kRpc:
      put_error(w, session, 2812, 16, "Remote procedure calls are not served by this test server.");
      break;
    default:
      put_error(w, session, 102, 16, "Unsupported request type.");
      break;
  }
  // Both unsupported branches end with an error DONE and keep the session open.
  put_done(w, session, kDoneError, 0, 0);
  return Outcome::keep;
}

Outcome TdsServer::Shared::login(Session& session, const std::vector<std::uint8_t>& payload,
                                 Writer& w) {
  const auto request = parse_login7(payload);
  // An unparseable login closes the connection without a reply.
  if (!request) return Outcome::close;
  session.version = agreed_version(request->version);
  bool ok = !refuse_logins;
  bool known_database = true;
  std::string database = request->database;
  {
    std::lock_guard lock(mutex);
    // User names compare ignoring ASCII case, while passwords must match exactly.
    ok = ok && ascii_lower(request->user) == ascii_lower(config.login) &&
         request->password == config.password;
    // An empty requested database means the configured one; a named one must match it, ignoring
    // ASCII case.
    if (database.empty())
      database = config.database;
    else
      known_database = ascii_lower(database) == ascii_lower(config.database);
  }
  if (!ok || !known_database) {
    ++logins_refused;
    // A real server names the database only once the credentials held.
    if (ok)
      put_error(
          w, session, 4060, 11,
          "Cannot open database \"" + database + "\" requested by the login. The login failed.");
    put_error(w, session, 18456, 14, "Login failed for user '" + request->user + "'.");
    put_done(w, session, kDoneError, 0, 0);
    return Outcome::close;  // as a real server does after a failed login
  }

  // A requested size of 0 means the default 4096; others are clamped to 512 to 32767, so 100
  // becomes 512.
  std::size_t size = request->packet_size == 0 ? kDefaultPacketSize : request->packet_size;
  // The login reply is far smaller than any allowed size, so it may
  // already go out under the new one.
  session.packet_size = std::clamp<std::size_t>(size, 512, 32767);
  // Reply order: database change, collation from 7.1 on, language, LOGINACK, packet size change,
  // then DONE.
  put_env_text(w, 1, utf8_to_utf16(database), u"master");
  if (session.tds71())
    put_env_bytes(w, 7, std::vector<std::uint8_t>(std::begin(kCollation), std::end(kCollation)),
                  {});
  put_env_text(w, 2, u"us_english", u"");
  w.u8(kLoginAck);
  const auto mark = w.mark_u16();
  w.u8(1);  // T-SQL interface
  // The agreed version goes out big-endian.
  w.u32be(session.version);
  w.b_varchar(u"Velmora TDS");
  w.u32be(0x100003E8);  // program version 16.0.1000
  w.patch_u16(mark);
  put_env_text(w, 4, utf8_to_utf16(std::to_string(session.packet_size)),
               utf8_to_utf16(std::to_string(kDefaultPacketSize)));
  put_done(w, session, 0, 0, 0);
  // Set only once the whole successful reply has been written.
  session.logged_in = true;
  ++logins_accepted;
  return Outcome::keep;
}

Outcome TdsServer::Shared::batch(Session& session, const std::vector<std::uint8_t>& payload,
                                 Writer& w) {
  std::size_t start = 0;
  // From 7.2 on, the batch starts with ALL_HEADERS, whose first four bytes give its length, and
  // the SQL text follows; a length under 4 or past the payload closes the connection.
  if (session.tds72() && payload.size() >= 4) {
    start = read_u32le(payload.data());  // skip ALL_HEADERS
    if (start < 4 || start > payload.size()) return Outcome::close;
  }
  // An odd trailing byte is dropped by the division by two.
  const std::string text = normalise_statement(
      utf16_to_utf8(utf16le_from_bytes(payload.data() + start, (payload.size() - start) / 2)));

  const auto top = parse_top_query(text);
  if (!top) {
    if (is_session_statement(text)) {
      put_done(w, session, 0, 0, 0);
    } else {
      put_error(
          w, session, 102, 15,
          "Incorrect syntax near '" + text.substr(0, 40) + "' (not served by this test server).");
      put_done(w, session, kDoneError, 0, 0);
    }
    return Outcome::keep;
  }

  std::vector<Draw> draws;
  std::filesystem::path file;
  {
    std::lock_guard lock(mutex);
    // A held SELECT is counted and gets no reply, so the client waits; it does not count toward
    // drop_after.
    if (config.faults.hold_selects) {
      ++selects_held;
      return Outcome::keep;
    }
    auto& drop_after = config.faults.drop_after;
    // drop_after fires once: the SELECT that reaches the limit closes its connection without a
    // reply and disarms it.
    if (drop_after && selects_since_armed >= *drop_after) {
      drop_after.reset();
      return Outcome::close;
    }
    ++selects_since_armed;
    // The settings are copied under the lock and the file is read outside it, so a slow read
    // blocks neither other connections nor the setters.
    file = config.draws_file;
    if (file.empty()) draws = config.draws;
  }
  if (!file.empty()) {
    try {
      draws = read_draws_file(file);
    } catch (const std::exception&) {
      put_error(w, session, 208, 16, "Invalid object name 'tab_bjpk10'.");
      put_done(w, session, kDoneError, 0, 0);
      return Outcome::keep;
    }
  }
  // queries_answered counts only the SELECTs that sent rows.
  put_draws(w, session, newest_first(std::move(draws), *top));
  ++queries_answered;
  return Outcome::keep;
}

Outcome TdsServer::Shared::transaction_request(Session& session,
                                               const std::vector<std::uint8_t>& payload,
                                               Writer& w) {
  // ALL_HEADERS, then the request type and its fields.
  std::size_t at = payload.size() >= 4 ? read_u32le(payload.data()) : 0;
  // There must be room for the two-byte request type after ALL_HEADERS.
  if (at < 4 || at + 2 > payload.size()) return Outcome::close;
  const std::uint16_t request = read_u16le(&payload[at]);
  at += 2;

  // Reports the new descriptor together with the previous one, empty when there was none;
  // next_transaction is shared, so descriptors are unique across sessions.
  const auto begin = [&] {
    const std::uint64_t before = session.transaction;
    session.transaction = next_transaction++;
    put_env_bytes(w, 8, descriptor_bytes(session.transaction),
                  before ? descriptor_bytes(before) : std::vector<std::uint8_t>{});
  };
  constexpr std::uint16_t kBegin = 5, kCommit = 7, kRollback = 8;
  if (request == kBegin) {
    begin();
  } else if (request == kCommit || request == kRollback) {
    // Name (B_VARCHAR) then flags; bit 0 asks for a new transaction at once.
    bool chain = false;
    if (at < payload.size()) {
      // The name's one-byte length counts UTF-16 units, so the flags byte sits 1 + 2*length bytes
      // further on; if it is missing, no chain follows.
      const std::size_t flags_at = at + 1 + 2 * std::size_t{payload[at]};
      chain = flags_at < payload.size() && (payload[flags_at] & 0x01);
    }
    // Commit is change type 9 and rollback 10; each reports the ended descriptor as the old value.
    put_env_bytes(
        w, request == kCommit ? 9 : 10, {},
        session.transaction ? descriptor_bytes(session.transaction) : std::vector<std::uint8_t>{});
    session.transaction = 0;
    if (chain) begin();
  } else {
    // Any other request type gets an error and leaves the transaction unchanged.
    put_error(w, session, 8509, 16, "Transaction manager request not supported.");
    put_done(w, session, kDoneError, 0, 0);
    return Outcome::keep;
  }
  put_done(w, session, 0, 0, 0);
  return Outcome::keep;
}

}  // namespace velmora::tds
