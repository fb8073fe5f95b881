// The dropdown lists and the planner buttons: what the screen shows and what main.ini keeps.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <functional>

#include "window_fixture.h"

namespace {

// Picks an item the way a user does: open the list, go to the item, press Enter. (A click in
// the list is ignored for a moment after it opened, so the keyboard is the steadier way.)
void choose(mainwindow::DropDownList* list, const char* item) {
  const int index = list->findText(QString::fromUtf8(item));
  ASSERT_GE(index, 0) << item;
  list->showPopup();
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  view->setCurrentIndex(view->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_FALSE(view->isVisible());
}

// What the program itself said on standard error, without the platform plugin's remarks.
std::string program_lines(const std::string& err) {
  std::string out;
  for (std::size_t at = 0, end; at < err.size(); at = end + 1) {
    end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    if (err.compare(at, 9, "velmora: ") == 0) out += err.substr(at, end - at) + "\n";
  }
  return out;
}

// Another copy of the program, stopped in the middle of a write, holding the lock of main.ini.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& folder)
      : fd_(::open((folder / ".main.ini.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Milliseconds that body took.
qint64 ms_taken(const std::function<void()>& body) {
  QElapsedTimer timer;
  timer.start();
  body();
  return timer.elapsed();
}

}  // namespace

TEST_F(WindowTest, ChoosingAnItemStoresItsTextUnderTheListsOwnKeyOnly) {
  write_ini("[main]\ncbx_1=0\ncbx_7=1\nddlb_13=4\n");
  open_window();
  choose(ddlb(1), "5");  // whether its row is ticked or not
  choose(ddlb(23), "单双");
  choose(ddlb(14), "7");
  choose(ddlb(14), "7");  // the same item again is written again
  EXPECT_EQ(writes,
            (std::vector<std::string>{"ddlb_1=5", "ddlb_23=单双", "ddlb_14=7", "ddlb_14=7"}));
  EXPECT_EQ(ddlb(1)->text(), "5");
  EXPECT_EQ(ddlb(23)->text(), QString::fromUtf8("单双"));
  EXPECT_EQ(*read_ini(),
            "[main]\ncbx_1=0\ncbx_7=1\nddlb_13=4\nddlb_1=5\nddlb_23=单双\nddlb_14=7\n");
}

TEST_F(WindowTest, PlannerButtonsStoreAndShowTheirPlanner) {
  open_window();
  click("cb_9");
  EXPECT_EQ(writes, std::vector<std::string>{"st_4=H计划"});
  EXPECT_EQ(text_of("st_4"), QString::fromUtf8("H计划"));
  click("cb_9");
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(text_of("st_4"), QString::fromUtf8("H计划"));
  for (int button = 2; button <= 15; ++button) {
    click(("cb_" + std::to_string(button)).c_str());
    EXPECT_EQ(text_of("st_4"), QChar(u'A' + button - 2) + QString::fromUtf8("计划")) << button;
  }
  EXPECT_NE(read_ini()->find("st_4=N计划"), std::string::npos);
}

TEST_F(WindowTest, AnUnwritableFileLeavesTheScreenFollowingAndTheOldFileWhole) {
  const std::string stored = "[main]\ncbx_1=1\nddlb_2=3\nst_4=B计划\n";
  write_ini(stored);
  open_window();
  // Where writers take their turns (the lock file), a folder stands.
  const fs::path lock = home_ / "velmora" / ".main.ini.lock";
  fs::create_directory(lock);

  testing::internal::CaptureStderr();
  choose(ddlb(2), "8");
  click("cb_5");
  click(cbx(6));
  const std::string said = program_lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(ddlb(2)->text(), "8");  // what the next plan request reads
  EXPECT_EQ(text_of("st_4"), QString::fromUtf8("D计划"));
  EXPECT_TRUE(cbx(6)->isChecked());
  EXPECT_FALSE(cbx(1)->isChecked());
  EXPECT_EQ(writes.size(), 1u + 1u + 13u);  // every write was tried
  EXPECT_EQ(read_ini(), stored);
  // Each of the three actions says so on standard error, naming the lock file; the user is told
  // once.
  const std::string line =
      "velmora: a choice was not saved: " + lock.string() + ": not a regular file\n";
  EXPECT_EQ(said, line + line + line);
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|您的选择未能保存到 main.ini（不是普通文件），"
                                            "下次启动时不会恢复。"});
}

TEST_F(WindowTest, OneClickWithTheLockHeldElsewhereWaitsOnceAndIsSaidOnce) {
  write_ini("[main]\ncbx_1=1\n");
  open_window();
  HeldLock held(home_ / "velmora");
  testing::internal::CaptureStderr();
  // The focus unticks every row (twelve writes), the click ticks this one (one more): one action,
  // which waits once for the lock (2 s), not once a write (26 s).
  EXPECT_LT(ms_taken([&] { click(cbx(4)); }), 6000);
  const std::string said = program_lines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(writes.size(), 13u);
  EXPECT_TRUE(cbx(4)->isChecked());  // the window keeps the user's choice
  EXPECT_FALSE(cbx(1)->isChecked());
  EXPECT_EQ(said,
            "velmora: a choice was not saved: " + ini().string() + ": locked by another program\n");
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|您的选择未能保存到 main.ini（文件正被另一个"
                                            "程序占用），下次启动时不会恢复。"});
  EXPECT_EQ(read_ini(), "[main]\ncbx_1=1\n");
  // Free again: the next action saves.
  held.release();
  click("cb_3");
  EXPECT_EQ(read_ini(), "[main]\ncbx_1=1\nst_4=B计划\n");
  EXPECT_EQ(boxes.size(), 1u);
}

// Every handler the user sets off is one action, also where no mouse press holds one open: the
// keyboard's focus (twelve writes) and Space (one, then three) each wait once and say it once.
TEST_F(WindowTest, EachHandlerTheKeyboardSetsOffWaitsOnceAndIsSaidOnce) {
  write_ini("[main]\ncbx_1=1\n");
  open_window();
  HeldLock held(home_ / "velmora");
  const std::string line =
      "velmora: a choice was not saved: " + ini().string() + ": locked by another program\n";
  struct Case {
    const char* name;
    std::function<void()> act;
    std::size_t writes;
  };
  const Case cases[] = {
      {"the focus by the keyboard", [&] { cbx(4)->setFocus(Qt::TabFocusReason); }, 12},
      {"Space ticks", [&] { QTest::keyClick(cbx(4), Qt::Key_Space); }, 1},
      {"Space unticks", [&] { QTest::keyClick(cbx(4), Qt::Key_Space); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writes.clear();
    testing::internal::CaptureStderr();
    EXPECT_LT(ms_taken(c.act), 6000);
    EXPECT_EQ(program_lines(testing::internal::GetCapturedStderr()), line);
    EXPECT_EQ(writes.size(), c.writes);
  }
  EXPECT_FALSE(cbx(4)->isChecked());
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(read_ini(), "[main]\ncbx_1=1\n");
}

// A press on a plan checkbox holds its action open for the release; when the release never
// comes and the focus goes elsewhere, the action ends there, and what failed in it is said. Later
// actions are actions of their own.
TEST_F(WindowTest, APressWhoseReleaseNeverComesEndsItsActionWhenTheFocusLeaves) {
  open_window();
  HeldLock held(home_ / "velmora");
  const std::string line =
      "velmora: a choice was not saved: " + ini().string() + ": locked by another program\n";
  testing::internal::CaptureStderr();
  QTest::mousePress(cbx(4), Qt::LeftButton, {}, QPoint(8, cbx(4)->height() / 2));
  EXPECT_EQ(writes.size(), 12u);
  ddlb(1)->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(program_lines(testing::internal::GetCapturedStderr()), line);
  testing::internal::CaptureStderr();
  click("cb_3");
  EXPECT_EQ(program_lines(testing::internal::GetCapturedStderr()), line);
  EXPECT_EQ(boxes.size(), 1u);
}

// A main.ini that cannot be reached is said at the start, with its true cause, and then once for
// each action that could not save.
TEST_F(WindowTest, AnUnreachableSettingsFileIsSaidAtTheStartAndOncePerAction) {
  // A link whose way runs through a regular file.
  std::ofstream(home_ / "velmora" / "plain") << "a regular file\n";
  fs::create_symlink("plain/main.ini", ini());
  const std::string why = ": a folder on the way is missing or is not a folder";
  testing::internal::CaptureStderr();
  open_window();
  EXPECT_EQ(program_lines(testing::internal::GetCapturedStderr()),
            "velmora: " + ini().string() + why + "; read as missing\n");
  testing::internal::CaptureStderr();
  click(cbx(4));
  click("cb_3");
  const std::string line = "velmora: a choice was not saved: " + ini().string() + why + "\n";
  EXPECT_EQ(program_lines(testing::internal::GetCapturedStderr()), line + line);
  EXPECT_EQ(boxes, std::vector<std::string>{"提示！|您的选择未能保存到 main.ini（所在文件夹不存在"
                                            "或不是文件夹），下次启动时不会恢复。"});
}
