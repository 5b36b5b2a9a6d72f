// A simulated world attached to the platform seam, the engine's module state
// reset, and a dialog stand-in that records the log and the progress posts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"
#include "ui/notification_sinks.h"

struct ProgressPost {
  int kind;
  std::int32_t value;
  bool operator==(const ProgressPost&) const = default;
};

struct RunTimePost {
  std::uint32_t elapsedMs;
  std::int32_t leftMs;
  bool operator==(const RunTimePost&) const = default;
};

class RecordingDialog : public MainDialogSink {
 public:
  void AppendLogText(const char* text) override {
    lines.emplace_back(text);
    log += text;
  }
  void PostProgress(int kind, std::int32_t value) override { progress.push_back({kind, value}); }
  void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) override { times.push_back({elapsedMs, leftMs}); }
  // Answers with the next of answers, and "Нет" once they are spent.
  bool AskYesNo(const char* text) override {
    questions.emplace_back(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }

  // Position after the posts, and the range last set; -1 when none was set.
  std::int32_t ProgressPosition() const;
  std::int32_t ProgressRange() const;

  std::string log;
  std::vector<std::string> lines;
  std::vector<ProgressPost> progress;
  std::vector<RunTimePost> times;
  std::vector<std::string> questions;
  std::vector<bool> answers;
};

class SimFixture : public ::testing::Test {
 protected:
  SimFixture();
  ~SimFixture() override;

  // Opens the channel's device and begins chip access, asserting both.
  void OpenWithAccess();
  // Counts the log lines that contain text.
  int LogCount(const std::string& text) const;

  std::unique_ptr<sim::Simulator> world;
  RecordingDialog dialog;
};

// From now on every word read of address is served and then fails (error
// 31) with value in its output word, as a driver may fail a request after
// writing its output: a failure the channel's preset word cannot show. The
// next fixture puts the plain simulator side back.
void FailWordReadsLeaving(std::uint32_t address, std::uint32_t value);

// Formats bytes as lowercase hex.
std::string Hex(const void* data, std::size_t length);
