// The caption's run time: counted from the estimate's last post, and read as
// the user sees it (compared in UTF-8; the program's text is code page 1251).
#include <gtest/gtest.h>

#include <string>

#include "cp1251_utf8.h"
#include "ui/notification_sinks.h"
#include "ui/run_time_text.h"

namespace {

std::string Utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

struct CaptionCase {
  const char* name;
  std::uint32_t elapsedMs;  // as posted
  std::int32_t leftMs;
  std::uint64_t sinceMs;    // since the post
  std::u8string shown;
};

class RunTimeCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(RunTimeCaption, ReadsAsTheUserExpects) {
  const CaptionCase& c = GetParam();
  EXPECT_EQ(Cp1251ToUtf8(RunTimeCaptionPrefix(RunTimeAfter(c.elapsedMs, c.leftMs, c.sinceMs))), Utf8(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunTimeCaption,
    ::testing::Values(
        CaptionCase{"RunStarts", 0, RUN_TIME_UNKNOWN, 0, u8"Прошло 0:00 — "},
        CaptionCase{"NoEstimateYetTheClockRuns", 0, RUN_TIME_UNKNOWN, 61'999, u8"Прошло 1:01 — "},
        CaptionCase{"FirstEstimate", 4'200, 700'000, 0, u8"Осталось около 11:40, прошло 0:04 — "},
        CaptionCase{"CountedDownSincePost", 4'200, 700'000, 1'500, u8"Осталось около 11:39, прошло 0:05 — "},
        CaptionCase{"LeftRoundsDown", 83'000, 45'499, 0, u8"Осталось около 0:45, прошло 1:23 — "},
        CaptionCase{"LeftRoundsUp", 83'000, 45'500, 0, u8"Осталось около 0:46, прошло 1:23 — "},
        CaptionCase{"HalfASecondLeft", 83'000, 500, 0, u8"Осталось около 0:01, прошло 1:23 — "},
        // 0:00 never shows while the run goes on.
        CaptionCase{"UnderHalfASecondLeft", 83'000, 499, 0, u8"Прошло 1:23 — "},
        CaptionCase{"CountedDownToNothing", 83'000, 2'000, 2'000, u8"Прошло 1:25 — "},
        CaptionCase{"PastTheEstimate", 83'000, 2'000, 30'000, u8"Прошло 1:53 — "},
        CaptionCase{"ZeroLeftPosted", 83'000, 0, 0, u8"Прошло 1:23 — "},
        CaptionCase{"MinutesCarry", 59'999, 60'000, 0, u8"Осталось около 1:00, прошло 0:59 — "},
        CaptionCase{"AnHourOrMore", 3'723'000, 3'600'000, 0, u8"Осталось около 1:00:00, прошло 1:02:03 — "},
        CaptionCase{"LongestPost", UINT32_MAX, INT32_MAX, 0, u8"Осталось около 596:31:24, прошло 1193:02:47 — "}),
    [](const ::testing::TestParamInfo<CaptionCase>& param) { return std::string(param.param.name); });

TEST(RunTimeAfter, CountsUpAndDownFromThePost) {
  const RunTime later = RunTimeAfter(1'000, 5'000, 1'234);
  EXPECT_EQ(later.elapsedMs, 2'234u);
  EXPECT_EQ(later.leftMs, 3'766);
  EXPECT_EQ(RunTimeAfter(1'000, 5'000, 9'000).leftMs, 0) << "never below zero";
  EXPECT_LT(RunTimeAfter(1'000, RUN_TIME_UNKNOWN, 9'000).leftMs, 0) << "no estimate stays none";
  // A long wait after an elapsed time near the top of its range.
  EXPECT_EQ(RunTimeAfter(UINT32_MAX, RUN_TIME_UNKNOWN, 10'000).elapsedMs, std::uint64_t{UINT32_MAX} + 10'000);
}

}  // namespace
