// The caption's run time: the elapsed time as the dialog's clock gives it,
// the time left counted down from the estimate's last post, and read as the
// user sees it (compared in UTF-8; the program's text is code page 1251).
#include <gtest/gtest.h>

#include <string>

#include "cp1251_utf8.h"
#include "ui/notification_sinks.h"
#include "ui/run_time_text.h"

namespace {

std::string Utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

struct CaptionCase {
  const char* name;
  std::uint64_t elapsedMs;  // on the dialog's clock
  std::int32_t leftMs;      // as posted
  std::uint64_t sinceMs;    // since the post
  std::u8string shown;
};

class RunTimeCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(RunTimeCaption, ReadsAsTheUserExpects) {
  const CaptionCase& c = GetParam();
  const RunTime time{c.elapsedMs, TimeLeftAfter(c.leftMs, c.sinceMs)};
  EXPECT_EQ(Cp1251ToUtf8(RunTimeCaptionPrefix(time)), Utf8(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTimeCaption,
    ::testing::Values(
        CaptionCase{"RunStarts", 0, RUN_TIME_UNKNOWN, 0, u8"Прошло 0:00 — "},
        CaptionCase{"NoEstimateYetTheClockRuns", 61'999, RUN_TIME_UNKNOWN, 61'999, u8"Прошло 1:01 — "},
        // Never a clock's reading: 11:40 left would read as twenty to twelve.
        CaptionCase{"FirstEstimate", 4'200, 700'000, 0, u8"Осталось около 12 мин, прошло 0:04 — "},
        CaptionCase{"CountedDownSincePost", 5'700, 700'000, 1'500, u8"Осталось около 12 мин, прошло 0:05 — "},
        CaptionCase{"MinutesRoundDown", 83'000, 149'999, 0, u8"Осталось около 2 мин, прошло 1:23 — "},
        CaptionCase{"MinutesRoundUp", 83'000, 150'000, 0, u8"Осталось около 3 мин, прошло 1:23 — "},
        CaptionCase{"AMinute", 83'000, 60'000, 0, u8"Осталось около 1 мин, прошло 1:23 — "},
        CaptionCase{"UnderAMinute", 83'000, 59'999, 0, u8"Осталось меньше минуты, прошло 1:23 — "},
        CaptionCase{"AMomentLeft", 83'000, 1, 0, u8"Осталось меньше минуты, прошло 1:23 — "},
        CaptionCase{"CountedDownBelowAMinute", 100'000, 61'000, 2'000, u8"Осталось меньше минуты, прошло 1:40 — "},
        // Nothing left never shows while the run goes on.
        CaptionCase{"CountedDownToNothing", 85'000, 2'000, 2'000, u8"Прошло 1:25 — "},
        CaptionCase{"PastTheEstimate", 113'000, 2'000, 30'000, u8"Прошло 1:53 — "},
        CaptionCase{"ZeroLeftPosted", 83'000, 0, 0, u8"Прошло 1:23 — "},
        CaptionCase{"AnHour", 3'723'000, 3'600'000, 0, u8"Осталось около 1 ч, прошло 1:02:03 — "},
        CaptionCase{"HoursAndMinutes", 10'000, 3'900'000, 0, u8"Осталось около 1 ч 5 мин, прошло 0:10 — "},
        CaptionCase{"LongestPost", 4'294'967'295, INT32_MAX, 0, u8"Осталось около 596 ч 31 мин, прошло 1193:02:47 — "}),
    [](const ::testing::TestParamInfo<CaptionCase>& param) { return std::string(param.param.name); });

TEST(TimeLeftAfter, CountsDownFromThePost) {
  EXPECT_EQ(TimeLeftAfter(5'000, 1'234), 3'766);
  EXPECT_EQ(TimeLeftAfter(5'000, 9'000), 0) << "never below zero";
  EXPECT_LT(TimeLeftAfter(RUN_TIME_UNKNOWN, 9'000), 0) << "no estimate stays none";
  EXPECT_EQ(TimeLeftAfter(INT32_MAX, 0), INT32_MAX);
}

}  // namespace
