#pragma once
// The text of an INI file: lines, sections, keys and values. No I/O.
#include <optional>
#include <string>
#include <string_view>

namespace rt {

// The value of key in section, or nullopt where the section or the key is missing. A present
// empty value is "". Section and key names match without regard to case; a byte order mark,
// "\r\n" line ends and quotes that keep blanks at a value's ends are understood.
std::optional<std::string> ini_value(std::string_view content, std::string_view section,
                                     std::string_view key);

// Whether key and value in section would read back as themselves once stored: no line break,
// and no name that would read as a comment, a section header or a key ending early.
bool ini_storable(const std::string& section, const std::string& key, const std::string& value);

// content with key set to value in section (added at the section's end, or in a new section at
// the file's end), every other line kept as it was, in the file's own line ends.
std::string ini_with_entry(const std::string& content, const std::string& section,
                           const std::string& key, const std::string& value);

}  // namespace rt
