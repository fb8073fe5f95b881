// One whole plan request on a history made for it, with the table worked out by hand.
#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace {

using namespace plantest;

// 300 draws, issue numbers 20240701 to 20241000 (row r is issue 20240700 + r), then the
// next-issue row 20241001. Place p draws p, except:
//   冠军: 08 before row 257, 03 from 257 to 279, 06 from 280 on;
//   亚军: 09 up to row 284, 04 from 285 on; but 10 at row 281 and 07 at rows 287 and 300;
//   季军: (r mod 10) + 1, so every ten consecutive rows draw each number once; but 07 at 265.
int golden_number(long r, int p) {
  switch (p) {
    case 1:
      return r < 257 ? 8 : r < 280 ? 3 : 6;
    case 2:
      if (r == 281) return 10;
      if (r == 287 || r == 300) return 7;
      return r <= 284 ? 9 : 4;
    case 3:
      return r == 265 ? 7 : static_cast<int>(r % 10) + 1;
    default:
      return p;
  }
}

TEST(PlanGolden, WholeTable) {
  const History h(20240701, 300, golden_number);
  PlanRequest req = request(h, "A计划");  // look-back depth 10
  tick(req, 3, "2", "3");                 // 季军, plan size 2 (ranks 3 then 2), period 3
  tick(req, 11, "大小", "4");             // 冠军 big/small, period 4
  tick(req, 12, "单双", "2");             // 亚军 odd/even, period 2

  // 季军, period 3: replay from row 256; cycles from row 260 (issue ...960) every 3 rows.
  // Each window of ten rows counts every number once (ranking 01 02 03 ..., plan "03 02"),
  // except the windows holding row 265 (plans at 266..275): 07 twice, 06 never, so the ranking
  // is 07 01 02 03 04 05 08 09 10 06 and the plan "02 01".
  // 冠军, period 4: replay from row 241; cycles from row 250 every 4 rows. The plan at 262
  // counts five 08 and five 03: the tie ranks 03 first.
  // 亚军, period 2: replay from row 271; cycles from row 280. The plan at 290 counts four 09
  // and four 04: 04 ranks first. The plan at 300 is tested against row 300 alone, and as the
  // last row of the request it reads 未完成.
  const std::vector<std::array<const char*, 4>> expected = {
      {"960 - 962", "季军", "03 02", "中"},   // draws 01 02
      {"963 - 965", "季军", "03 02", "错"},   // 04 05
      {"966 - 968", "季军", "02 01", "错"},   // 07 08
      {"969 - 971", "季军", "02 01", "中"},   // 10 01
      {"972 - 974", "季军", "02 01", "错"},   // 03 04
      {"975 - 977", "季军", "02 01", "错"},   // 06 07
      {"978 - 980", "季军", "03 02", "错"},   // 09 10
      {"981 - 983", "季军", "03 02", "中"},   // 02 03
      {"984 - 986", "季军", "03 02", "错"},   // 05 06
      {"987 - 989", "季军", "03 02", "错"},   // 08 09
      {"990 - 992", "季军", "03 02", "中"},   // 01 02
      {"993 - 995", "季军", "03 02", "错"},   // 04 05
      {"996 - 998", "季军", "03 02", "错"},   // 07 08
      {"999 - 1001", "季军", "03 02", "错"},  // 10 01
      {"950 - 953", "冠军", "大", "中"},      // window all 08; draws 08 08
      {"954 - 957", "冠军", "大", "中"},      // 08 08
      {"958 - 961", "冠军", "大", "错"},      // nine 08, one 03; draws 03 03
      {"962 - 965", "冠军", "小", "中"},      // five 08, five 03; draw 03
      {"966 - 969", "冠军", "小", "中"},
      {"970 - 973", "冠军", "小", "中"},
      {"974 - 977", "冠军", "小", "中"},
      {"978 - 981", "冠军", "小", "中"},
      {"982 - 985", "冠军", "小", "错"},  // eight 03, two 06; draws 06 06
      {"986 - 989", "冠军", "大", "中"},  // four 03, six 06
      {"990 - 993", "冠军", "大", "中"},
      {"994 - 997", "冠军", "大", "中"},
      {"998 - 1001", "冠军", "大", "中"},
      {"980 - 981", "亚军", "单", "中"},  // window all 09; draw 09
      {"982 - 983", "亚军", "单", "中"},
      {"984 - 985", "亚军", "单", "中"},
      {"986 - 987", "亚军", "单", "中"},  // draws 04 07
      {"988 - 989", "亚军", "单", "错"},  // six 09; draws 04 04
      {"990 - 991", "亚军", "双", "中"},  // four 04, four 09
      {"992 - 993", "亚军", "双", "中"},
      {"994 - 995", "亚军", "双", "中"},
      {"996 - 997", "亚军", "双", "中"},
      {"998 - 999", "亚军", "双", "中"},
      {"000 - 1", "亚军", "双", "未完成"},  // draw 07 alone: 错, then 未完成
  };

  const PlanResult r = planning::plan_request(req);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.rows.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("row " + std::to_string(k + 1));
    EXPECT_EQ(r.rows[k].ls_issue, expected[k][0]);
    EXPECT_EQ(r.rows[k].ls_a1, expected[k][1]);
    EXPECT_EQ(r.rows[k].ls_a2, expected[k][2]);
    EXPECT_EQ(r.rows[k].ls_a3, expected[k][3]);
    EXPECT_EQ(r.rows[k].ls_a4, expected[k][2]);
  }

  // The ranking grid keeps the ranking of the last plan: 04 ten times, the rest by number.
  ASSERT_TRUE(r.ranking);
  const std::vector<planning::RankEntry> ranking = {{"04", 10}, {"01", 0}, {"02", 0}, {"03", 0},
                                                    {"05", 0},  {"06", 0}, {"07", 0}, {"08", 0},
                                                    {"09", 0},  {"10", 0}};
  ASSERT_EQ(r.ranking->size(), ranking.size());
  for (std::size_t k = 0; k < ranking.size(); ++k) {
    EXPECT_EQ((*r.ranking)[k].number, ranking[k].number);
    EXPECT_EQ((*r.ranking)[k].count, ranking[k].count);
  }
}

}  // namespace
