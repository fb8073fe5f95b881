#include "planning/plan_request.h"

#include <gtest/gtest.h>

#include <numeric>

#include "plan_fixture.h"
#include "planning/plan_rules.h"

namespace {

using namespace plantest;
using planning::plan_request;
using planning::RankEntry;

long count_sum(const PlanResult& r) {
  long sum = 0;
  for (const RankEntry& e : *r.ranking) sum += e.count;
  return sum;
}

std::vector<std::string> ranking_numbers(const PlanResult& r) {
  std::vector<std::string> out;
  for (const RankEntry& e : *r.ranking) out.push_back(e.number);
  return out;
}

// ---- planner and plan rows --------------------------------------------------------------

TEST(PlanRequest, PlannerLetterGivesTheLookBackDepth) {
  const History h = history_301();
  const struct {
    const char* planner;
    long depth;
  } cases[] = {{"1", 0},      {"N计划", 140}, {" C计划", 30},    {"", 0},
               {"A计划", 10}, {"M计划", 130}, {"\tB计划\n", 20}, {"O计划", 0},
               {"c计划", 0},  {"计划", 0},    {"   ", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planner);
    PlanRequest req = request(h, c.planner);
    tick(req, 1, "3", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_TRUE(r.ranking);
    // Every field of a look-back window is counted once: the counts add up to the depth.
    EXPECT_EQ(count_sum(r), c.depth);
  }
}

TEST(PlanRequest, NoRowTickedGivesAnEmptyTable) {
  PlanRequest req = request(history_301(), "C计划");
  // Lists filled in but unticked rows are not read.
  req.rows[0].list1 = "3";
  req.rows[0].list2 = "2";
  const PlanResult r = plan_request(req);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_FALSE(r.ranking);
  EXPECT_FALSE(r.error);
}

TEST(PlanRequest, HighestTickedPlaceRowDecides) {
  // Place 3 always draws 02, place 7 always 05: a plan of size 1 shows whose field is counted.
  const History h = history_301([](long, int p) { return p == 3 ? 2 : p == 7 ? 5 : p; });
  {
    PlanRequest req = request(h, "A计划");
    tick(req, 3, "4", "3");
    tick(req, 7, "1", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.rows.size(), 11u);  // period 2: rows 280, 282, ..., 300
    for (const PlanRow& row : r.rows) {
      EXPECT_EQ(row.ls_a1, "七位");
      EXPECT_EQ(row.ls_a2, "05");
    }
  }
  // Row 7's lists give 0: no number plans, although row 3 is filled in.
  for (const auto& [size, period] :
       {std::pair{"", ""}, {"5", ""}, {"", "3"}, {"0", "3"}, {"5", "abc"}, {"-2", "3"}}) {
    SCOPED_TRACE(std::string(size) + "/" + period);
    PlanRequest req = request(h, "A计划");
    tick(req, 3, "4", "3");
    tick(req, 7, size, period);
    const PlanResult r = plan_request(req);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.error);
  }
}

TEST(PlanRequest, AllTwelveRowsTicked) {
  PlanRequest req = request(history_301(), "A计划");
  for (int k = 1; k <= 10; ++k) tick(req, k, "3", "8");
  tick(req, 10, "3", "2");
  tick(req, 11, "大小", "4");
  tick(req, 12, "单双", "2");
  req.rows[9].caption = " 十位 ";  // the place name is the trimmed caption
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  // Place 10 with period 2: 11 rows; 冠军 with period 4: 13 rows; 亚军 with period 2: 11 rows.
  const std::vector<std::string> places = column(r, &PlanRow::ls_a1);
  ASSERT_EQ(places.size(), 35u);
  EXPECT_EQ(std::count(places.begin(), places.begin() + 11, "十位"), 11);
  EXPECT_EQ(std::count(places.begin() + 11, places.begin() + 24, "冠军"), 13);
  EXPECT_EQ(std::count(places.begin() + 24, places.end(), "亚军"), 11);
  // Place 10 always draws 10, counted at characters 28-29: the top rank.
  EXPECT_EQ(r.rows[0].ls_a2, "10 01 08");
}

// ---- frequency ranking and rank table -----------------------------------------------------

TEST(PlanRequest, RankTableForEverySize) {
  // 冠军 draws a sequence of period 20, so every look-back window of depth 20 counts
  // 07 six times, 03 five, 01 four, 05 three, 10 twice: the ranking 07 03 01 05 10 02 04 06 08 09.
  static const int kCycle[20] = {7, 3, 1, 5, 10, 7, 3, 1, 5, 10, 7, 3, 1, 5, 7, 3, 1, 7, 3, 7};
  const History h = history_301([](long r, int p) { return p == 1 ? kCycle[r % 20] : p; });
  const struct {
    const char* size;
    const char* plan;
  } cases[] = {{"1", "07"},
               {"2", "01 03"},
               {"3", "07 03 08"},
               {"4", "07 03 04 09"},
               {"5", "07 03 01 09 10"},
               {"6", "07 03 01 05 10 02"},
               {"7", "07 03 01 08 10 02 04"},
               {"8", "07 03 09 05 10 02 04 06"},
               {"9", "07 03 01 05 09 02 04 06 08"},
               {"10", ""},
               {"99", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    PlanRequest req = request(h, "B计划");
    tick(req, 1, c.size, "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.rows.size(), 11u);
    for (const PlanRow& row : r.rows) {
      EXPECT_EQ(row.ls_a2, c.plan);
      EXPECT_EQ(row.ls_a4, c.plan);
    }
    if (*c.plan == '\0') {  // an empty plan never hits
      for (std::size_t k = 0; k + 1 < r.rows.size(); ++k) EXPECT_EQ(r.rows[k].ls_a3, "错");
    }
    const std::vector<RankEntry> expected = {{"07", 6}, {"03", 5}, {"01", 4}, {"05", 3}, {"10", 2},
                                             {"02", 0}, {"04", 0}, {"06", 0}, {"08", 0}, {"09", 0}};
    ASSERT_TRUE(r.ranking);
    for (std::size_t k = 0; k < 10; ++k) {
      EXPECT_EQ((*r.ranking)[k].number, expected[k].number);
      EXPECT_EQ((*r.ranking)[k].count, expected[k].count);
    }
  }
}

TEST(PlanRequest, RankingCountsTheWindowBeforeThePlanOnly) {
  // The ten draws before every plan hold 03 07 03 10 03 07 01 05 03 07 at 冠军.
  static const int kCycle[10] = {3, 7, 3, 10, 3, 7, 1, 5, 3, 7};
  History h = history_301([](long r, int p) { return p == 1 ? kCycle[r % 10] : p; });
  PlanRequest req = request(h, "A计划");
  tick(req, 1, "3", "2");
  const PlanResult before = plan_request(req);
  ASSERT_TRUE(before.ranking);
  const std::vector<std::string> expected = {"03", "07", "01", "05", "10",
                                             "02", "04", "06", "08", "09"};
  EXPECT_EQ(ranking_numbers(before), expected);
  const std::vector<long> counts = {4, 3, 1, 1, 1, 0, 0, 0, 0, 0};
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ((*before.ranking)[k].count, counts[k]);

  // The last plan starts at row 300; its own draw is not in its window.
  h.set_field(300, 1, "09");
  req.draws = h.draws;
  const PlanResult after = plan_request(req);
  EXPECT_EQ(ranking_numbers(after), expected);
}

TEST(PlanRequest, CountsAboveNineSortAsNumbers) {
  // Depth 30: 02 twelve times, 01 nine times, 04 nine times.
  static const int kCycle[30] = {2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 1, 4,
                                 2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 4, 1, 2, 2, 2};
  const History h = history_301([](long r, int p) { return p == 2 ? kCycle[r % 30] : p; });
  PlanRequest req = request(h, "C计划");
  tick(req, 2, "1", "2");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  const std::vector<std::string> expected = {"02", "01", "04", "03", "05",
                                             "06", "07", "08", "09", "10"};
  EXPECT_EQ(ranking_numbers(r), expected);
  EXPECT_EQ((*r.ranking)[0].count, 12);
  EXPECT_EQ(r.rows[0].ls_a2, "02");
}

TEST(PlanRequest, SecondPlaceIsReadWhateverTheSeparator) {
  History h = history_301();
  for (long row = 1; row <= 300; ++row) h.draw(row) = "03 07|01-05/02*04+06:08;09.10";
  PlanRequest req = request(h, "A计划");
  tick(req, 2, "1", "2");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.rows[0].ls_a2, "07");
  EXPECT_EQ((*r.ranking)[0].count, 10);
}

TEST(PlanRequest, DepthZeroRanksByNumberAlone) {
  PlanRequest req = request(history_301(), "1");
  tick(req, 5, "9", "2");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(ranking_numbers(r),
            (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));
  EXPECT_EQ(count_sum(r), 0);
  EXPECT_EQ(r.rows[0].ls_a2, "01 02 03 04 10 06 07 08 09");
}

// ---- replay -------------------------------------------------------------------------------

TEST(PlanRequest, CyclesStartAtTheFirstIssueEndingInZero) {
  // Period 3 replays rows 256..301; issue numbers here make row 256's end in 4, so the first
  // cycle starts at row 262 (issue ...270), and the last at the next-issue row 301.
  const History h(1000009, 300, [](long, int p) { return p; });
  PlanRequest req = request(h, "A计划");
  tick(req, 1, "3", "3");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  const std::vector<std::string> spans = {
      "270 - 272", "273 - 275", "276 - 278", "279 - 281", "282 - 284", "285 - 287", "288 - 290",
      "291 - 293", "294 - 296", "297 - 299", "300 - 302", "303 - 305", "306 - 308", "309 - 311"};
  EXPECT_EQ(column(r, &PlanRow::ls_issue), spans);
  EXPECT_EQ(r.rows.back().ls_a3, "未完成");
}

TEST(PlanRequest, SpanTexts) {
  using planning::detail::span_text;
  const struct {
    Text issue;
    int period;
    Text span;
  } cases[] = {
      {"20240730", 3, "730 - 732"},
      {"20240998", 3, "998 - 1000"},
      {"20240005", 3, "005 - 7"},
      {"20240998", 5, "998 - 1002"},
      {"20240010", 3, "010 - 12"},
      {"20240999", 2, "999 - 1000"},
      {"5", 2, "5 - 6"},
      {"期730", 3, "730 - 732"},
      {"7期30", 2, "期30 - 1"},
      {"12a", 2, "12a - 1"},
      {"", 2, " - 1"},
      {"1.5", 2, "1.5 - 2.5"},
      {std::nullopt, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue.value_or("<null>"));
    EXPECT_EQ(span_text(c.issue, c.period), c.span);
  }
}

TEST(PlanRequest, PeriodOneYieldsNothing) {
  PlanRequest req = request(history_301(), "A计划");
  tick(req, 4, "5", "1");
  tick(req, 11, "大小", "1");
  tick(req, 12, "单双", "1");
  const PlanResult r = plan_request(req);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_FALSE(r.ranking);
  EXPECT_FALSE(r.error);
}

TEST(PlanRequest, HitWindowIsTheFirstTwoIssues) {
  // Depth 0 ranks 01 first, so a plan of size 1 is "01"; 冠军 draws 05 unless set here.
  // Period 5 starts plans at rows 230, 235, ..., 300.
  History h = history_301([](long, int p) { return p == 1 ? 5 : p; });
  h.set_field(232, 1, "01");  // third issue only
  h.set_field(236, 1, "01");  // second issue
  h.set_field(240, 1, "01");  // first issue
  h.set_field(245, 1, "10");  // a drawn 10 is not the 01 of the plan
  h.set_field(300, 1, "01");  // newest draw: its plan is marked by that draw alone
  PlanRequest req = request(h, "1");
  tick(req, 1, "1", "5");
  tick(req, 12, "单双", "2");  // keeps 未完成 off the number rows
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  const std::vector<std::string> marks(column(r, &PlanRow::ls_a3));
  ASSERT_GE(marks.size(), 15u);
  const std::vector<std::string> number_marks(marks.begin(), marks.begin() + 15);
  EXPECT_EQ(number_marks, (std::vector<std::string>{"错", "中", "中", "错", "错", "错", "错", "错",
                                                    "错", "错", "错", "错", "错", "错", "中"}));
  EXPECT_EQ(r.rows[14].ls_issue, "300 - 304");
}

TEST(PlanRequest, PlanAtTheNextIssueRow) {
  // Period 3 with these issue numbers starts the last plan of a section at the next-issue row
  // (row 301, no draw text): never a number hit; a 小 or 双 pick is one.
  const History h(1000009, 300, [](long, int p) { return p; });
  struct Case {
    int row;
    const char* kind;
    const char* pick;
    const char* mark;
  };
  for (const Case& c : {Case{3, "", "01 02 03", "错"}, Case{11, "大小", "小", "中"},
                        Case{11, "单双", "单", "错"}}) {
    SCOPED_TRACE(std::to_string(c.row) + c.kind);
    PlanRequest req = request(h, "1");
    if (c.row == 3) {
      tick(req, 3, "9", "3");
    } else {
      tick(req, c.row, c.kind, "3");
    }
    tick(req, 12, "大小", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error);
    const auto last_of_section = std::find_if(r.rows.begin(), r.rows.end(),
                                              [](const PlanRow& x) { return x.ls_a1 == "亚军"; }) -
                                 1;
    EXPECT_EQ(last_of_section->ls_issue, "309 - 311");
    if (c.row == 3) {
      EXPECT_EQ(last_of_section->ls_a2, "01 02 03 04 10 06 07 08 09");
    } else {
      EXPECT_EQ(last_of_section->ls_a2, c.pick);
    }
    EXPECT_EQ(last_of_section->ls_a3, c.mark);
    EXPECT_EQ(r.rows.back().ls_a3, "未完成");
  }
  // Alone, the next-issue row's plan is the last row and reads 未完成.
  PlanRequest req = request(h, "1");
  tick(req, 3, "1", "3");
  const PlanResult r = plan_request(req);
  EXPECT_EQ(r.rows.back().ls_issue, "309 - 311");
  EXPECT_EQ(r.rows.back().ls_a3, "未完成");
}

TEST(PlanRequest, DrawTextCutShortInTheHitWindow) {
  // The hit test looks for the place's field, as str_mid cuts it, in the plan text: a field
  // cut short to one character or to nothing is found in any plan holding it, the empty one
  // in every plan, even an empty plan text. Only a draw text without a value never hits.
  // Depth 0 ranks 01 first; period 2 starts the first plan at row 280; 季军 draws 03 elsewhere.
  const struct {
    Text draw280;
    const char* size;
    const char* mark;
  } cases[] = {{"01,02,03", "1", "错"}, {"01,02,01", "1", "中"},   {"01,02,0", "1", "中"},
               {"01,02,1", "1", "中"},  {"01,02,3", "1", "错"},    {"01,02", "1", "中"},
               {"", "1", "中"},         {std::nullopt, "1", "错"}, {"01,02", "10", "中"},
               {"01,02,01", "10", "错"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draw280.value_or("<null>") + " size " + c.size);
    History h = history_301();
    h.draw(280) = c.draw280;
    PlanRequest req = request(h, "1");
    tick(req, 3, c.size, "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_EQ(r.rows.size(), 11u);
    EXPECT_EQ(r.rows[0].ls_issue, "280 - 281");
    EXPECT_EQ(r.rows[0].ls_a3, c.mark);
  }
  // The odd/even class of a draw whose units digit is cut off is 单 (the empty text occurs in
  // "13579"); without a value it is 双. The pick of 01 is 单; 亚军 draws 02 (双) elsewhere.
  const struct {
    Text draw280;
    const char* mark;
  } picks[] = {
      {"01,02", "错"}, {"01,03", "中"}, {"01,0", "中"}, {"01", "中"}, {std::nullopt, "错"}};
  for (const auto& c : picks) {
    SCOPED_TRACE(c.draw280.value_or("<null>"));
    History h = history_301();
    h.draw(280) = c.draw280;
    PlanRequest req = request(h, "1");
    tick(req, 12, "单双", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_EQ(r.rows.size(), 11u);
    EXPECT_EQ(r.rows[0].ls_a2, "单");
    EXPECT_EQ(r.rows[0].ls_a3, c.mark);
  }
}

// ---- big/small and odd/even picks ------------------------------------------------------------

TEST(PlanRequest, PickOfTheTopRankedNumber) {
  const struct {
    int top;
    const char* big_small;
    const char* odd_even;
  } cases[] = {
      {5, "大", "单"}, {4, "小", "双"}, {10, "大", "双"}, {9, "大", "单"}, {1, "小", "单"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    // The place always draws the same number: it ranks first, and every plan hits.
    const History h = history_301([&](long, int p) { return p <= 2 ? c.top : p; });
    PlanRequest req = request(h, "A计划");
    tick(req, 11, "大小", "2");
    tick(req, 12, "单双", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.rows.size(), 22u);
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
      EXPECT_EQ(r.rows[k].ls_a1, k < 11 ? "冠军" : "亚军");
      EXPECT_EQ(r.rows[k].ls_a2, k < 11 ? c.big_small : c.odd_even);
      EXPECT_EQ(r.rows[k].ls_a4, r.rows[k].ls_a2);
      EXPECT_EQ(r.rows[k].ls_a3, k + 1 < r.rows.size() ? "中" : "未完成");
    }
  }
}

TEST(PlanRequest, ClassOfTheDrawsInTheHitWindow) {
  // 冠军 draws 07 (pick 大) and 亚军 09 (pick 单), except in the hit windows set here.
  // Period 2: plans at rows 280, 282, ..., 300.
  History h = history_301([](long, int p) { return p == 1 ? 7 : p == 2 ? 9 : p; });
  h.set_field(280, 1, "03");  // 小, then 05 大: a hit
  h.set_field(281, 1, "05");
  h.set_field(282, 1, "03");  // 小 and 04 小: the threshold is 4
  h.set_field(283, 1, "04");
  h.set_field(280, 2, "10");  // the fifth character is the units digit: 0 is 双
  h.set_field(281, 2, "10");
  h.set_field(282, 2, "10");  // 双, then 01 单
  h.set_field(283, 2, "01");
  PlanRequest req = request(h, "A计划");
  tick(req, 11, "大小", "2");
  tick(req, 12, "单双", "2");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.rows.size(), 22u);
  EXPECT_EQ(r.rows[0].ls_a3, "中");
  EXPECT_EQ(r.rows[1].ls_a3, "错");
  EXPECT_EQ(r.rows[11].ls_a3, "错");
  EXPECT_EQ(r.rows[12].ls_a3, "中");
}

TEST(PlanRequest, KindListText) {
  const struct {
    const char* kind;
    std::size_t rows;
    const char* pick;
  } cases[] = {{" 大小 ", 11, "小"}, {"大小", 11, "小"}, {"单双", 11, "单"}, {"1", 11, "单"},
               {"大 小", 11, "单"},  {"", 0, ""},        {"  ", 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    PlanRequest req = request(history_301(), "A计划");  // 冠军 always draws 01
    tick(req, 11, c.kind, "2");
    const PlanResult r = plan_request(req);
    ASSERT_EQ(r.rows.size(), c.rows);
    for (const PlanRow& row : r.rows) EXPECT_EQ(row.ls_a2, c.pick);
  }
  for (const char* period : {"", "0", "1", "x"}) {
    SCOPED_TRACE(period);
    PlanRequest req = request(history_301(), "A计划");
    tick(req, 12, "大小", period);
    EXPECT_TRUE(plan_request(req).rows.empty());
  }
}

TEST(PlanRequest, OnlyPickRowTwelve) {
  PlanRequest req = request(history_301(), "A计划");
  tick(req, 12, "大小", "3");
  req.rows[10].list1 = "大小";  // row 11 filled in but not ticked
  req.rows[10].list2 = "2";
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  ASSERT_FALSE(r.rows.empty());
  for (const PlanRow& row : r.rows) EXPECT_EQ(row.ls_a1, "亚军");
  EXPECT_EQ(r.rows.back().ls_a3, "未完成");
}

TEST(PlanRequest, OnlyTheNewestRowOfTheRequestIsUnfinished) {
  PlanRequest req = request(history_301(), "A计划");
  tick(req, 6, "2", "2");
  tick(req, 11, "单双", "2");
  tick(req, 12, "大小", "2");
  const PlanResult r = plan_request(req);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.rows.size(), 33u);
  const std::vector<std::string> marks = column(r, &PlanRow::ls_a3);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "未完成"), 1);
  EXPECT_EQ(marks.back(), "未完成");
  EXPECT_EQ(r.rows.back().ls_a1, "亚军");
  // The newest rows of the other sections keep their own marks.
  EXPECT_EQ(r.rows[10].ls_a1, "六位");
  EXPECT_EQ(r.rows[10].ls_a3, "错");  // plan 02 01 against a draw of 06
  EXPECT_EQ(r.rows[21].ls_a1, "冠军");
  EXPECT_EQ(r.rows[21].ls_a3, "中");  // 单 against a draw of 01
}

// ---- faults -------------------------------------------------------------------------------

TEST(PlanRequest, FieldOutsideOneToTenInALookBackWindowStops) {
  // Depth 10: the place rows (period 4, plans at rows 250..298) count rows 240..297, and the
  // 冠军 rows (period 2, plans at 280..300) rows 270..299; row 299 is read by the last alone.
  const struct {
    Text draw;
    const char* found;
  } cases[] = {{"0x,02,03,04,05,06,07,08,09,10", "\"0x\""},
               {"11,02,03,04,05,06,07,08,09,10", "\"11\""},
               {"00,02,03,04,05,06,07,08,09,10", "\"00\""},
               {"-1,02,03,04,05,06,07,08,09,10", "\"-1\""},
               {"", "\"\""},
               {"①2,02", "\"①2\""},
               {std::nullopt, "NULL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    History h = history_301();
    h.draw(299) = c.draw;
    PlanRequest req = request(h, "A计划");
    tick(req, 5, "3", "4");
    tick(req, 11, "大小", "2");
    tick(req, 12, "单双", "2");
    const PlanResult r = plan_request(req);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find("1000299"), std::string::npos) << *r.error;
    EXPECT_NE(r.error->find(c.found), std::string::npos) << *r.error;
    // 13 place rows and the 冠军 plans up to row 298 stay; no 亚军 rows, no 未完成.
    ASSERT_EQ(r.rows.size(), 23u);
    EXPECT_EQ(r.rows.back().ls_issue, "298 - 299");
    EXPECT_EQ(r.rows.back().ls_a3, "中");
    ASSERT_TRUE(r.ranking);  // the ranking of the plan at row 298
    EXPECT_EQ((*r.ranking)[0].number, "01");
    EXPECT_EQ((*r.ranking)[0].count, 10);
  }
}

TEST(PlanRequest, FieldsThatReadAsANumberCount) {
  // str_to_int reads blanks around a number and a plus sign; such fields count as that number.
  for (const char* field : {" 5", "5 ", "+5", "05"}) {
    SCOPED_TRACE(field);
    History h = history_301();
    for (long row = 270; row < 280; ++row) h.set_field(row, 1, field);
    PlanRequest req = request(h, "A计划");
    tick(req, 1, "1", "2");
    const PlanResult r = plan_request(req);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.rows[0].ls_a2, "05");
    EXPECT_EQ(r.rows[0].ls_a3, "错");
  }
}

TEST(PlanRequest, BadFieldsOutsideEveryWindowAreNotRead) {
  History h = history_301();
  h.draw(1) = std::nullopt;    // far before the replay
  h.set_field(285, 2, "xx");   // another place
  h.draw(290) = "01,02,03,0";  // place 1 readable, the rest cut short
  PlanRequest req = request(h, "A计划");
  tick(req, 1, "2", "2");
  const PlanResult r = plan_request(req);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.rows.size(), 11u);
}

TEST(PlanRequest, HistoryTooShortForThePeriodStops) {
  // 301 rows: period 20 replays from row 1; period 21 would start before it.
  {
    PlanRequest req = request(history_301(), "1");
    tick(req, 2, "3", "20");
    const PlanResult r = plan_request(req);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.rows.empty());
  }
  PlanRequest req = request(history_301(), "A计划");
  tick(req, 2, "3", "2");
  tick(req, 11, "大小", "21");
  tick(req, 12, "单双", "2");
  const PlanResult r = plan_request(req);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("period 21"), std::string::npos) << *r.error;
  EXPECT_EQ(r.rows.size(), 11u);  // the place rows stay; 亚军 never runs
  for (const PlanRow& row : r.rows) EXPECT_EQ(row.ls_a1, "亚军");
  EXPECT_NE(r.rows.back().ls_a3, "未完成");
}

TEST(PlanRequest, LookBackBeforeTheFirstRowStops) {
  // Depth 140, period 11: replay from row 136, first cycle at row 140, window from row 0.
  PlanRequest req = request(history_301(), "N计划");
  tick(req, 8, "3", "2");
  tick(req, 12, "单双", "11");
  const PlanResult r = plan_request(req);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("1000140"), std::string::npos) << *r.error;
  EXPECT_EQ(r.rows.size(), 11u);
  // Period 10 starts at row 160: its windows fit.
  tick(req, 12, "单双", "10");
  EXPECT_FALSE(plan_request(req).error);
}

TEST(PlanRequest, ColumnsOfDifferentLengthsStop) {
  PlanRequest req = request(history_301(), "A计划");
  req.draws.pop_back();
  tick(req, 1, "3", "2");
  const PlanResult r = plan_request(req);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.rows.empty());
}

}  // namespace
