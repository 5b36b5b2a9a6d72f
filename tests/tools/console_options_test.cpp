// The console runner's command line: what each word sets, the faults it hands
// the simulated driver (the default error is the fault sweep's for the same
// index), and the words and values it refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "console_options.h"
#include "fault_plan.h"

namespace {

// A case's name in ctest's list: its words, letters and digits only.
std::string CaseName(const std::string& words) {
  // A run of other characters becomes one underscore, with none at the start and none left at the
  // end: "--fail-at 12x " gives fail_at_12x. GoogleTest refuses an empty or repeated parameter
  // name, so two rows that differ only in punctuation would clash.
  std::string name;
  for (const char c : words) {
    // isalnum is defined for unsigned char values and EOF only; a plain char may be negative,
    // hence the cast.
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (kept) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// One row of the accepted table: the words and the options they must leave. The failures stand in
// the order of their --fail-at words. unplugAt counts only when unplug is true, so the 0 in the
// other rows is a filler.
struct Accepted {
  const char* what;
  std::vector<std::string> args;
  std::vector<FailedRequest> failures;
  bool unplug;
  std::uint64_t unplugAt;
  ConsoleImage image;
  std::string scenario;
};

class ConsoleOptionsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ConsoleOptionsAccepted, SetsWhatItSays) {
  const Accepted& c = GetParam();
  ConsoleOptions options;
  std::string problem;
  ASSERT_TRUE(ParseConsoleOptions(c.args, options, problem)) << problem;
  // A fatal check, because the loop below indexes options.failures by the expected count and would
  // read past the end of a shorter list.
  ASSERT_EQ(options.failures.size(), c.failures.size());
  for (std::size_t i = 0; i < c.failures.size(); ++i) {
    EXPECT_EQ(options.failures[i].index, c.failures[i].index) << i;
    EXPECT_EQ(options.failures[i].error, c.failures[i].error) << i;
  }
  EXPECT_EQ(options.unplug, c.unplug);
  // Without an unplug the index has no meaning, so the test leaves its value open.
  if (c.unplug) {
    EXPECT_EQ(options.unplugAt, c.unplugAt);
  }
  EXPECT_EQ(options.image, c.image);
  EXPECT_EQ(options.scenario, c.scenario);
}

// Without --error, the index modulo five picks the error: 135 % 5 = 0 gives 31, 137 % 5 = 2 gives
// 995, and so does 12. The largest code, 4294967295, is the top of 32 bits; the refused table
// holds the next number up. Test names come from the what texts, which must stay distinct after
// CaseName.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOptionsAccepted,
    ::testing::Values(
        Accepted{"nothing: the default update", {}, {}, false, 0, ConsoleImage::StandIn, "success"},
        // The sweep's errors go round by index: 31, 121, 995, 1117, 1167.
        Accepted{"a failed request with the sweep's error for it", {"--fail-at", "135"}, {{135, 31}}, false, 0,
                 ConsoleImage::StandIn, "success"},
        Accepted{"the sweep's error for another index", {"--fail-at", "137"}, {{137, 995}}, false, 0,
                 ConsoleImage::StandIn, "success"},
        Accepted{"request 0", {"--fail-at", "0"}, {{0, 31}}, false, 0, ConsoleImage::StandIn, "success"},
        Accepted{"a chosen error", {"--fail-at", "7", "--error", "5"}, {{7, 5}}, false, 0, ConsoleImage::StandIn,
                 "success"},
        Accepted{"each --error belongs to the --fail-at before it",
                 {"--fail-at", "1", "--fail-at", "2", "--error", "87"}, {{1, 121}, {2, 87}}, false, 0,
                 ConsoleImage::StandIn, "success"},
        Accepted{"the largest error code", {"--fail-at", "3", "--error", "4294967295"}, {{3, 4294967295u}}, false,
                 0, ConsoleImage::StandIn, "success"},
        Accepted{"an unplug", {"--unplug-at", "500"}, {}, true, 500, ConsoleImage::StandIn, "success"},
        Accepted{"a sweep case replayed",
                 {"--scenario", "large-sectors", "--image", "short", "--unplug-at", "70", "--fail-at", "12"},
                 {{12, 995}}, true, 70, ConsoleImage::Short, "large-sectors"},
        Accepted{"the image by name", {"--image", "stand-in"}, {}, false, 0, ConsoleImage::StandIn, "success"}),
    [](const ::testing::TestParamInfo<Accepted>& param) { return CaseName(param.param.what); });

TEST(ConsoleOptions, ListsTracesAndRealTime) {
  ConsoleOptions options;
  std::string problem;
  ASSERT_TRUE(ParseConsoleOptions({"--trace", "t.txt", "--realtime", "--stages"}, options, problem)) << problem;
  EXPECT_EQ(options.tracePath, "t.txt");
  EXPECT_TRUE(options.realTime);
  EXPECT_TRUE(options.listStages);
  EXPECT_FALSE(options.listRequests);
  // The assignment yields options itself, so the parser fills an object that has just been reset.
  // Without the reset, flags from the parse before would still be set and could hide a word that
  // sets nothing.
  ASSERT_TRUE(ParseConsoleOptions({"--list-requests"}, options = ConsoleOptions{}, problem)) << problem;
  EXPECT_TRUE(options.listRequests);
  ASSERT_TRUE(ParseConsoleOptions({"--list"}, options = ConsoleOptions{}, problem)) << problem;
  EXPECT_TRUE(options.listScenarios);
}

// The program's questions get "Нет" unless the command line says otherwise;
// the last word counts.
TEST(ConsoleOptions, AnswerTheQuestionsNoUnlessToldYes) {
  struct Case {
    std::vector<std::string> args;
    bool yes;
  };
  // Each case starts from fresh options. In the last one the later "no" must replace the "yes"
  // before it; a parser that kept the first answer would fail there.
  for (const Case& c : {Case{{}, false}, Case{{"--answer", "yes"}, true}, Case{{"--answer", "no"}, false},
                        Case{{"--answer", "yes", "--answer", "no"}, false}}) {
    ConsoleOptions options;
    std::string problem;
    ASSERT_TRUE(ParseConsoleOptions(c.args, options, problem)) << problem;
    EXPECT_EQ(options.answerYes, c.yes) << testing::PrintToString(c.args);
  }
}

// One row of the refused table. problemHas is matched as a substring, so the rest of the message
// may be reworded without touching the row.
struct Refused {
  std::vector<std::string> args;
  const char* problemHas;  // part of the reason given
};

class ConsoleOptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ConsoleOptionsRefused, SaysWhy) {
  const Refused& c = GetParam();
  ConsoleOptions options;
  std::string problem;
  EXPECT_FALSE(ParseConsoleOptions(c.args, options, problem));
  EXPECT_NE(problem.find(c.problemHas), std::string::npos) << problem;
}

// The numbers sit just outside what is taken: 4294967296 is one more than 32 bits hold, and
// 99999999999999999999 is beyond the 64-bit maximum of 18446744073709551615. An --error needs a
// --fail-at that has none yet, so a second --error after the same --fail-at is refused like one
// with no --fail-at at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOptionsRefused,
    ::testing::Values(Refused{{"--error", "5"}, "follows the --fail-at"},
                      Refused{{"--unplug-at", "4", "--error", "5"}, "follows the --fail-at"},
                      Refused{{"--fail-at", "3", "--error", "5", "--error", "6"}, "follows the --fail-at"},
                      Refused{{"--fail-at"}, "--fail-at needs a value"},
                      Refused{{"--fail-at", "-1"}, "request index"},
                      Refused{{"--fail-at", "12x"}, "request index"},
                      Refused{{"--fail-at", ""}, "request index"},
                      Refused{{"--fail-at", "0x10"}, "request index"},
                      Refused{{"--unplug-at", "99999999999999999999"}, "request index"},
                      Refused{{"--fail-at", "3", "--error", "0"}, "Windows error code"},
                      Refused{{"--fail-at", "3", "--error", "4294967296"}, "Windows error code"},
                      Refused{{"--fail-at", "3", "--error", "five"}, "Windows error code"},
                      Refused{{"--image", "long"}, "stand-in or short"},
                      Refused{{"--answer", "maybe"}, "--answer takes yes or no"},
                      Refused{{"--answer", "YES"}, "--answer takes yes or no"},
                      Refused{{"--answer"}, "--answer needs a value"},
                      Refused{{"--scenario"}, "needs a value"},
                      Refused{{"--list-requests", "--stages"}, "one list at a time"},
                      Refused{{"--bogus"}, "unknown argument \"--bogus\""},
                      Refused{{"success"}, "unknown argument"}),
    [](const ::testing::TestParamInfo<Refused>& param) {
      // An empty argument is spelled out: otherwise the row with "--fail-at" and an empty value
      // would get the name fail_at, the same as the row with "--fail-at" alone.
      std::string words;
      for (const std::string& arg : param.param.args) words += (arg.empty() ? "empty" : arg) + " ";
      return CaseName(words);
    });

// The plan the driver gets: the failed requests once each with their errors,
// every request from the unplug on with the unplugged modem's error.
TEST(ConsoleFaults, ReachTheDriversFaultPlan) {
  ConsoleOptions options;
  std::string problem;
  ASSERT_TRUE(ParseConsoleOptions({"--fail-at", "3", "--error", "5", "--fail-at", "6", "--unplug-at", "9"}, options,
                                  problem))
      << problem;
  sim::FaultPlan plan;
  ArrangeFaults(options, plan);
  // Position is the request index. Request 3 has its chosen 5, request 6 the default for 6 % 5 =
  // 1, which is 121, and from 9 on the unplug answers 1167 each time.
  const std::uint32_t expected[] = {0, 0, 0, 5, 0, 0, 121, 0, 0, 1167, 1167, 1167};
  for (std::uint64_t index = 0; index < std::size(expected); ++index) {
    sim::RequestInfo request{index, sim::RequestKind::ReadWord, 0xAF003048, 4};
    EXPECT_EQ(plan.ErrorFor(request), expected[index]) << "request " << index;
  }
  // Index 3 was already asked in the loop, which used up its failure; the second question must get
  // 0. This has to come after the loop.
  sim::RequestInfo again{3, sim::RequestKind::ReadWord, 0xAF003048, 4};
  EXPECT_EQ(plan.ErrorFor(again), 0u) << "a failed request fails once";
}

}  // namespace
