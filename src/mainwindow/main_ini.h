#pragma once
// main.ini, section main: the user's choices in the main window, one key per control.
#include <functional>
#include <string>
#include <string_view>

namespace mainwindow {

// Every write of main.ini goes through this writer, one key at a time; a test may wrap it to
// see which keys are written and in what order. Its result is never looked at: a write that
// fails is said (see UserAction) and the window keeps showing the choice.
using MainIniWriter = std::function<void(const std::string& key, const std::string& value)>;
MainIniWriter& main_ini_writer();

inline void write_main_ini(const std::string& key, const std::string& value) {
  main_ini_writer()(key, value);
}

// The stored keys of main.ini as one reading of it found them, so that restoring many controls
// reads the file once.
class StoredChoices {
 public:
  StoredChoices();
  // A stored key, or "1" when the file, the section or the key is missing.
  std::string operator[](const std::string& key) const;

 private:
  std::string content_;
};

// One user action, from its first handler to its last: the writes of main.ini made while one or
// more of these live share one bounded wait for another writer's lock, so the action holds the
// window no longer than that. When the last one ends and a write failed, a line on standard
// error says why, and the first time in a run a message box tells the user as well. A write made
// outside any action is an action of its own.
class UserAction {
 public:
  UserAction();
  ~UserAction();
  UserAction(const UserAction&) = delete;
  UserAction& operator=(const UserAction&) = delete;
};

// Whether the user has been told this run that a choice was not saved (the message box comes
// once); a test starts afresh by clearing it.
bool& told_of_unsaved_choice();

// Runs a handler of the window (rt::run_handler) as a user action, or as a part of the one that
// runs already.
bool run_action(std::string_view name, const std::function<void()>& body);

}  // namespace mainwindow
