/*
 * Parses and edits INI text held in memory. split_lines cuts the text into lines that keep their
 * own endings, and section_name and key_value classify each line. ini_value scans forward,
 * tracking whether it is inside the asked section, and returns the first matching key's value.
 * ini_with_entry first finds the section's extent and any existing key line, then copies every
 * line back. It either replaces the key line, adds the entry after the section's last non-blank
 * line, or appends a new section at the end.
 */
#include "ini_text.h"

#include <optional>
#include <string_view>
#include <vector>

namespace rt {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed, so a lone "\r" at a line's end stays part of the text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only ASCII A-Z, so other bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One line of the file, without its line break.
struct Line {
  std::string_view text;
  std::string_view eol;  // "\n", "\r\n" or "" for a last line without a break
};

// "a\r\nb" gives {"a","\r\n"} and {"b",""}. A final "\n" adds no empty line, and empty content
// gives no lines at all.
std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = nl == std::string_view::npos ? content : content.substr(0, nl);
    std::string_view eol;
    if (nl != std::string_view::npos) {
      eol = content.substr(nl, 1);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        eol = content.substr(nl - 1, 2);
      }
    }
    lines.push_back({line, eol});
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
  }
  return lines;
}

// Text after the first "]" is ignored, so "[main] ; x" names "main". "[]" gives an empty name, and
// a line without "]" is no header.
std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// The key ends at the first "=", so "k = a=b" gives key "k" and value "a=b".
std::optional<KeyValue> key_value(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#') return std::nullopt;
  std::string_view value = trim(line.substr(eq + 1));
  // Quotes keep blanks at the ends of a value.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return KeyValue{trim(line.substr(0, eq)), value};
}

std::string_view strip_bom(std::string_view s) {
  if (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  return s;
}

// Quotes a value that starts or ends with a blank, or is itself quoted, so key_value's unquoting
// returns it unchanged. For example, "x" is written as ""x"".
std::string encode_value(const std::string& value) {
  const bool needs_quotes =
      !value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                         (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return needs_quotes ? "\"" + value + "\"" : value;
}

}  // namespace

// A later header for the same section switches matching back on, so a section split in two is
// searched in both parts. The first match wins.
std::optional<std::string> ini_value(std::string_view content, std::string_view section,
                                     std::string_view key) {
  bool in_section = false;
  for (const Line& line : split_lines(strip_bom(content))) {
    if (const auto name = section_name(line.text)) {
      in_section = same_name(*name, section);
    } else if (in_section) {
      if (const auto kv = key_value(line.text); kv && same_name(kv->key, key))
        return std::string(kv->value);
    }
  }
  return std::nullopt;
}

// Rejects what key_value or section_name would cut short. A key "a=b" would read back as "a", and
// a section holding "]" would end early.
bool ini_storable(const std::string& section, const std::string& key, const std::string& value) {
  const auto has = [](const std::string& s, std::string_view forbidden) {
    return s.find_first_of(forbidden) != std::string::npos;
  };
  return !has(value, "\r\n") && !has(section, "\r\n]") && !has(key, "\r\n=") &&
         !trim(key).empty() && trim(key) == key && trim(section) == section && key.front() != ';' &&
         key.front() != '#' && key.front() != '[';
}

// content with key set to value in section, every other line kept as it was.
std::string ini_with_entry(const std::string& content, const std::string& section,
                           const std::string& key, const std::string& value) {
  const std::string_view body = strip_bom(content);
  // The byte order mark that strip_bom removed, so the output starts with it again.
  const std::string_view bom = std::string_view(content).substr(0, content.size() - body.size());
  const std::vector<Line> lines = split_lines(body);
  // Added lines use the first line's ending. A file without lines gets "\n".
  const std::string_view eol =
      !lines.empty() && lines.front().eol == "\r\n" ? std::string_view("\r\n") : "\n";
  const std::string entry = key + "=" + encode_value(value);

  // Where the section starts and ends, and which line holds the key.
  std::optional<std::size_t> sec_begin, key_line;
  std::size_t sec_end = lines.size();  // one past the section's last non-blank line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = section_name(lines[i].text)) {
      // Only the first section of that name is edited; the scan stops at the next header after it.
      if (sec_begin) break;
      // sec_end starts just past the header, so an empty section gets its entry right after the
      // header.
      if (same_name(*name, section)) sec_begin = sec_end = i + 1;
    } else if (sec_begin) {
      // Blank lines do not move sec_end. With "[a]","x=1","","[b]", the entry goes after "x=1",
      // ahead of the blank line.
      if (!trim(lines[i].text).empty()) sec_end = i + 1;
      if (const auto kv = key_value(lines[i].text); kv && !key_line && same_name(kv->key, key))
        key_line = i;
    }
  }

  std::string out(bom);
  auto put = [&](std::string_view text, std::string_view line_eol) {
    out.append(text);
    out.append(line_eol);
  };
  // A last line that gets a break: a stray "\r" at its end must not become part of a "\r\n".
  const auto break_after = [&](std::string_view text) {
    return !text.empty() && text.back() == '\r' ? std::string_view("\r\n") : eol;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line_eol = lines[i].eol;
    const bool insert_after = !key_line && sec_begin && i + 1 == sec_end;
    // A last line without a break gets one before the entry. For example, "[a]\nx=1" becomes
    // "[a]\nx=1\nk=v\n".
    if (line_eol.empty() && insert_after) line_eol = break_after(lines[i].text);
    put(key_line == i ? std::string_view(entry) : lines[i].text, line_eol);
    if (insert_after) put(entry, eol);
  }
  // Empty content becomes "[section]" plus the entry, each ending in "\n".
  if (!sec_begin) {
    if (!lines.empty() && lines.back().eol.empty()) out.append(break_after(lines.back().text));
    put("[" + section + "]", eol);
    put(entry, eol);
  }
  return out;
}

}  // namespace rt
