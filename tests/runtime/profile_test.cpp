#include "runtime/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velmora-profile-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return root_ / "velmora" / "main.ini"; }
  void put(const std::string& content) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string read(const std::string& key, const std::string& section = "main") {
    return rt::ini_read("main.ini", section, key, "1");
  }

  fs::path root_;
};

}  // namespace

TEST_F(Profile, LivesInTheConfigurationFolder) {
  EXPECT_EQ(rt::profile_path("main.ini"), file());
  EXPECT_EQ(rt::profile_path("/etc/x.ini"), fs::path("/etc/x.ini"));
}

TEST_F(Profile, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(read("cbx_1"), "1");
  EXPECT_FALSE(fs::exists(file()));  // reading creates nothing
  put("[other]\ncbx_1=0\n");
  EXPECT_EQ(read("cbx_1"), "1");
  put("[main]\ncbx_2=0\n");
  EXPECT_EQ(read("cbx_1"), "1");
}

TEST_F(Profile, ReadsWhatWasWrittenEmptyAndChineseIncluded) {
  const std::pair<const char*, const char*> values[] = {
      {"ddlb_23", "单双"}, {"st_4", "H计划"}, {"ddlb_9", ""}, {"cbx_5", "0"},
      {"ddlb_1", " 3 "}, {"ddlb_2", "\"q\""}, {"ddlb_3", "a=b;c"}};
  for (const auto& [key, value] : values) EXPECT_EQ(rt::ini_write("main.ini", "main", key, value), 1);
  for (const auto& [key, value] : values) EXPECT_EQ(read(key), value) << key;
  EXPECT_EQ(read("ddlb_10"), "1");  // missing stays apart from empty
  // Replacing keeps one line per key.
  rt::ini_write("main.ini", "main", "st_4", "A计划");
  EXPECT_EQ(read("st_4"), "A计划");
  EXPECT_EQ(content().find("H计划"), std::string::npos);
}

TEST_F(Profile, WriteKeepsEveryOtherLine) {
  const std::string before =
      "; kept comment\n"
      "[main]\n"
      "cbx_1=1\n"
      "garbage line without equals\n"
      "ddlb_1=5\n"
      "\n"
      "[other]\n"
      "cbx_1=keep\n";
  put(before);
  rt::ini_write("main.ini", "main", "ddlb_1", "7");
  rt::ini_write("main.ini", "main", "ddlb_2", "3");  // new key goes into its section
  rt::ini_write("main.ini", "extra", "k", "v");      // new section at the end
  EXPECT_EQ(content(),
            "; kept comment\n"
            "[main]\n"
            "cbx_1=1\n"
            "garbage line without equals\n"
            "ddlb_1=7\n"
            "ddlb_2=3\n"
            "\n"
            "[other]\n"
            "cbx_1=keep\n"
            "[extra]\n"
            "k=v\n");
  EXPECT_EQ(read("cbx_1", "other"), "keep");
}

TEST_F(Profile, WindowsLineEndingsByteOrderMarkAndCase) {
  put("\xEF\xBB\xBF[Main]\r\nCBX_3 = 1\r\nddlb_9=大小\r\nlast=x");
  EXPECT_EQ(read("cbx_3"), "1");
  EXPECT_EQ(read("ddlb_9"), "大小");
  EXPECT_EQ(read("last"), "x");
  rt::ini_write("main.ini", "main", "ddlb_9", "单双");
  rt::ini_write("main.ini", "main", "new", "n");
  EXPECT_EQ(content(), "\xEF\xBB\xBF[Main]\r\nCBX_3 = 1\r\nddlb_9=单双\r\nlast=x\r\nnew=n\r\n");
}

TEST_F(Profile, StrayCarriageReturnOnTheLastLineIsKept) {
  // Giving the last line its break must not turn "y\r" into "y" (nor another value into it).
  for (const char* section : {"main", "other"}) {
    put("[main]\nx=y\r");
    ASSERT_EQ(rt::ini_write("main.ini", section, "k", "v"), 1);
    EXPECT_EQ(read("x"), "y\r") << section;
    EXPECT_EQ(read("k", section), "v") << section;
  }
}

TEST_F(Profile, FailedWriteLeavesTheOldFileWhole) {
  put("[main]\ncbx_1=1\n");
  // A folder where the new file must be written: the write cannot complete, even as root.
  fs::create_directories(file().string() + ".tmp");
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), -1);
  EXPECT_EQ(content(), "[main]\ncbx_1=1\n");
  EXPECT_EQ(read("cbx_1"), "1");

  // Values and names that cannot be stored are refused, not written half.
  EXPECT_EQ(rt::ini_write("main.ini", "main", "k", "two\nlines"), -1);
  EXPECT_EQ(rt::ini_write("main.ini", "main", "a=b", "v"), -1);
  EXPECT_EQ(rt::ini_write("main.ini", "ma]in", "k", "v"), -1);
}

TEST_F(Profile, FolderInPlaceOfTheFile) {
  fs::create_directories(file());
  EXPECT_EQ(read("cbx_1"), "1");
  EXPECT_EQ(rt::ini_write("main.ini", "main", "cbx_1", "0"), -1);
  EXPECT_TRUE(fs::is_directory(file()));
}
