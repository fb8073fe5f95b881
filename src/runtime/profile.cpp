/*
 * Resolves profile names against the configuration folder and joins the INI text rules to the
 * settings-file layer. Reads go through read_profile, which reports a failed read once on standard
 * error. Writes check storability, then pass update_settings a function that rewrites the old
 * text.
 */
#include "profile.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "ini_text.h"

namespace rt {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME counts only when set and non-empty. Without HOME, the folder is
// "./.config/velmora", relative to the working directory.
fs::path config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return fs::path(xdg) / "velmora";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "velmora";
}

fs::path profile_path(const std::string& file) {
  const fs::path p(file);
  // "app.ini" resolves to config_dir()/"app.ini", while "./app.ini" has a parent path and is kept
  // as given.
  return p.has_parent_path() ? p : config_dir() / p;
}

namespace {

// Says once per file and cause why it cannot be read, so a FIFO or a folder without access cannot
// go unnoticed without flooding standard error on every read.
void report_unreadable(const fs::path& path, const SettingsText& text) {
  static std::mutex mutex;
  // Holds whole messages, so the same file failing for a new cause is reported again. The lock
  // also covers the write, keeping concurrent reports from interleaving.
  static std::set<std::string> reported;
  std::string line;
  if (text.why == WriteError::not_private) {
    // at_fault names the folder or link refused on the way; when it is empty, the file itself is
    // at fault.
    const fs::path& what = text.at_fault.empty() ? path : text.at_fault;
    line = "refusing " + path.string() + ": " + what.string() +
           " may be changed by another user; make it yours alone (chown, chmod go-w)";
  } else {
    line = (text.at_fault.empty() ? path : text.at_fault).string() + ": " +
           describe(text.why, text.error) + "; read as missing";
  }
  const std::lock_guard lock(mutex);
  if (reported.insert(line).second) std::cerr << "velmora: " << line << "\n";
}

}  // namespace

SettingsText read_profile(const std::string& file, Trust trust) {
  const fs::path path = profile_path(file);
  SettingsText text = read_settings(path, trust);
  // Only a failed read is reported; a missing file stays silent.
  if (text.got == SettingsText::kFailed) report_unreadable(path, text);
  return text;
}

std::string ini_read(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& def, Trust trust) {
  const SettingsText text = read_profile(file, trust);
  if (text.got != SettingsText::kFile) return def;
  return ini_value(text.content, section, key).value_or(def);
}

int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) {
  WriteBatch batch;
  return ini_write(file, section, key, value, batch);
}

int ini_write(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, WriteBatch& batch) {
  const fs::path path = profile_path(file);
  // Refused before the file is reached, so nothing is made, not even a folder or lock file.
  if (!ini_storable(section, key, value)) {
    fail(batch, WriteError::refused, path);
    return -1;
  }
  return update_settings(
      path, [&](const std::string& old) { return ini_with_entry(old, section, key, value); },
      batch);
}

}  // namespace rt
