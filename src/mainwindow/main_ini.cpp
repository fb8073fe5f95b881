#include "main_ini.h"

#include <iostream>

#include "runtime/error.h"
#include "runtime/ini_text.h"
#include "runtime/profile.h"
#include "runtime/services.h"

namespace mainwindow {

namespace {

int action_depth = 0;  // UserAction objects alive; one thread only
rt::WriteBatch action_batch;

// The cause as the user is told it.
const char* in_chinese(rt::WriteError error) {
  switch (error) {
    case rt::WriteError::locked:
      return "文件正被另一个程序占用";
    case rt::WriteError::disk_full:
      return "磁盘已满";
    case rt::WriteError::no_permission:
      return "没有写入权限";
    case rt::WriteError::no_folder:
      return "所在文件夹不存在或不是文件夹";
    case rt::WriteError::link_loop:
      return "链接形成循环";
    case rt::WriteError::not_regular:
      return "不是普通文件";
    case rt::WriteError::refused:
      return "无法保存的设置项";
    case rt::WriteError::ending:
      return "程序正在退出";
    case rt::WriteError::too_large:
      return "文件过大";
    case rt::WriteError::others_lock:
      return "锁文件属于另一个用户，可由该用户或 root 删除";
    case rt::WriteError::not_private:  // said of reads only
    case rt::WriteError::none:
    case rt::WriteError::other:
      break;
  }
  return "写入失败";
}

// Says that a choice of the action could not be saved, naming the file that failed (main.ini or
// its lock file) and the first cause. The window keeps showing the choice.
void say_unsaved(const rt::WriteBatch& batch) {
  std::cerr << "velmora: a choice was not saved: " << batch.file.string() << ": "
            << rt::describe(batch) << std::endl;
  if (told_of_unsaved_choice()) return;
  told_of_unsaved_choice() = true;
  rt::messagebox("提示！", std::string("您的选择未能保存到 main.ini（") + in_chinese(batch.error) +
                               "），下次启动时不会恢复。");
}

}  // namespace

MainIniWriter& main_ini_writer() {
  static MainIniWriter writer = [](const std::string& key, const std::string& value) {
    const UserAction action;  // joins the running one, if any
    rt::ini_write("main.ini", "main", key, value, action_batch);
  };
  return writer;
}

StoredChoices::StoredChoices() : content_(rt::read_profile("main.ini").content) {}

std::string StoredChoices::operator[](const std::string& key) const {
  return rt::ini_value(content_, "main", key).value_or("1");
}

bool& told_of_unsaved_choice() {
  static bool told = false;
  return told;
}

UserAction::UserAction() {
  if (action_depth++ == 0) action_batch = rt::WriteBatch{};
}

UserAction::~UserAction() {
  if (--action_depth == 0 && action_batch.error != rt::WriteError::none) {
    const rt::WriteBatch failed = action_batch;
    action_batch = rt::WriteBatch{};
    say_unsaved(failed);
  }
}

bool run_action(std::string_view name, const std::function<void()>& body) {
  const UserAction action;
  return rt::run_handler(name, body);
}

}  // namespace mainwindow
